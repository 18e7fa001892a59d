import { useState } from "react";
import { toErrorText } from "../../lib/errors";

/**
 * Opens a job's output through `call` ("Open", "Show in folder"). The desktop's refusal (no
 * default application, no file manager) is kept as `openError`, shown in the row until the next
 * such press.
 */
export function useOutputLaunch(outputPath: string) {
  const [openError, setOpenError] = useState<string | null>(null);
  const launch = (call: (path: string) => Promise<unknown>) => {
    setOpenError(null);
    call(outputPath).catch((e: unknown) => setOpenError(toErrorText(e)));
  };
  return { openError, launch };
}
