import { Copy } from "lucide-react";
import { DialogDescription } from "../ui/Dialog";

export interface PreviewPathLineProps {
  path: string;
  copied: boolean;
  onCopy: (path: string) => void;
}

/** The previewed file's whole path under the dialog's title, with a button that copies it. */
export function PreviewPathLine({ path, copied, onCopy }: PreviewPathLineProps) {
  return (
    <div className="flex min-w-0 items-center gap-2">
      <DialogDescription className="min-w-0 flex-1" title={path}>
        {path}
      </DialogDescription>
      <button
        type="button"
        className="inline-flex shrink-0 items-center gap-1 rounded text-xs font-medium text-accent hover:underline focus-visible:outline-none focus-visible:ring-2 focus-visible:ring-accent/50"
        onClick={() => onCopy(path)}
      >
        <Copy className="h-3 w-3" aria-hidden="true" />
        {copied ? "Copied" : "Copy path"}
      </button>
    </div>
  );
}
