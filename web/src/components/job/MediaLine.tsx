import type { MediaInfo } from "../../lib/types";
import { mediaLine } from "./jobText";

export interface MediaLineProps {
  info: MediaInfo | null;
  /** Why the file could not be read, when it could not. */
  failure: string | null;
  /** The probe has been asked and has not answered yet. */
  waiting: boolean;
}

/** What the file holds (duration, picture, audio, size), or why that is not known. */
export function MediaLine({ info, failure, waiting }: MediaLineProps) {
  return (
    <>
      {failure !== null ? <p className="text-xs text-warning">{failure}</p> : null}
      {info ? <p className="text-xs text-text-muted">{mediaLine(info)}</p> : null}
      {waiting ? <p className="text-xs text-text-muted/70">Waiting for its media details…</p> : null}
    </>
  );
}
