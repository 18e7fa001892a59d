// The bar under the header that offers a known update, shows its download and any failure.
import { Download, X } from "lucide-react";
import type { UpdaterStatus } from "../../state/useUpdater";
import { Button } from "../ui/Button";

export interface UpdateBannerProps {
  version: string;
  status: UpdaterStatus;
  progress?: number | null;
  error?: string | null;
  onInstall: () => void;
  onDismiss: () => void;
}

export function UpdateBanner({ version, status, progress, error, onInstall, onDismiss }: UpdateBannerProps) {
  const downloading = status === "downloading";
  // null: the server announced no size, so there is no percentage to show.
  const known = progress !== null && progress !== undefined;
  const percent = Math.min(100, Math.max(0, progress ?? 0));
  return (
    <div role="status" className="flex w-full items-center gap-3 border-b border-accent/30 bg-accent/10 px-6 py-2.5 text-sm">
      <div className="min-w-0 flex-1">
        {error ? (
          <p className="text-danger">{error}</p>
        ) : downloading ? (
          <div className="space-y-1.5">
            <p className="text-text">Downloading update… {known ? `${percent}%` : "(size unknown)"}</p>
            {known ? (
              <div className="h-1 w-full max-w-md overflow-hidden rounded-full bg-surface">
                <div className="h-full rounded-full bg-accent transition-[width] duration-300" style={{ width: `${percent}%` }} />
              </div>
            ) : null}
          </div>
        ) : (
          <p className="text-text">
            Quillbrook DRC <span className="font-medium">v{version}</span> is available.
          </p>
        )}
      </div>
      {!downloading && !error ? (
        <Button variant="primary" size="sm" onClick={onInstall}>
          <Download className="h-3.5 w-3.5" aria-hidden="true" />
          Update now
        </Button>
      ) : null}
      {!downloading ? (
        <Button
          variant="ghost"
          size="sm"
          aria-label="Dismiss update notification"
          title="Dismiss update notification"
          onClick={onDismiss}
        >
          <X className="h-4 w-4" aria-hidden="true" />
        </Button>
      ) : null}
    </div>
  );
}
