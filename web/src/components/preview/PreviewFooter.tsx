import { Bookmark } from "lucide-react";
import { formatDuration } from "../../lib/format";
import { Button } from "../ui/Button";
import { DialogFooter } from "../ui/Dialog";

export interface PreviewFooterProps {
  /** Where the shown scene starts in the file, in seconds. */
  startSecs: number;
  bookmarkCopied: boolean;
  onCopyBookmark: (timestamp: string) => void;
  onClose: () => void;
}

export function PreviewFooter({ startSecs, bookmarkCopied, onCopyBookmark, onClose }: PreviewFooterProps) {
  return (
    <DialogFooter>
      <Button variant="ghost" size="sm" className="mr-auto" onClick={() => onCopyBookmark(formatDuration(startSecs))}>
        <Bookmark className="h-4 w-4" aria-hidden="true" />
        {bookmarkCopied ? "Copied!" : "Bookmark timestamp"}
      </Button>
      <Button variant="secondary" onClick={onClose}>
        Close
      </Button>
    </DialogFooter>
  );
}
