import { type RefObject } from "react";
import { Alert } from "../components/ui/Alert";
import { RefusalList } from "./RefusalList";
import type { IntakeMessage } from "./usePathIntake";

export interface IntakeMessagesProps {
  boxRef: RefObject<HTMLDivElement | null>;
  success: string | null;
  error: IntakeMessage | null;
  ignored: IntakeMessage | null;
}

/** What the last intake came to: the files added, the ones refused and the drops not taken. */
export function IntakeMessages({ boxRef, success, error, ignored }: IntakeMessagesProps) {
  return (
    <div ref={boxRef} className="space-y-2 empty:hidden">
      {success ? (
        <Alert variant="success" className="py-1.5 text-xs">
          {success}
        </Alert>
      ) : null}
      {error ? (
        <Alert variant="danger" className="py-1.5 text-xs">
          <RefusalList headline={error.headline} refused={error.refused} />
        </Alert>
      ) : null}
      {ignored ? (
        <Alert variant="warning" className="py-1.5 text-xs">
          <RefusalList headline={ignored.headline} refused={ignored.refused} />
        </Alert>
      ) : null}
    </div>
  );
}
