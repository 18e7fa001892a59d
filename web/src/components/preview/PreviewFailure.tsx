import { Alert } from "../ui/Alert";
import { Button } from "../ui/Button";
import { retryCanHelp } from "./previewScenes";

export interface PreviewFailureProps {
  error: string;
  onRetry: () => void;
}

/** Why the clips could not be made, with a "Retry" where another try could help. */
export function PreviewFailure({ error, onRetry }: PreviewFailureProps) {
  return (
    <div className="space-y-3 py-4">
      <Alert variant="danger">{error}</Alert>
      {retryCanHelp(error) ? (
        <Button size="sm" onClick={onRetry}>
          Retry
        </Button>
      ) : null}
    </div>
  );
}
