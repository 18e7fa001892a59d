import { Copy } from "lucide-react";
import { useState } from "react";
import { cn } from "../../lib/cn";
import { useCopied } from "../../lib/useCopied";
import { ownPress } from "./rowEvents";

/** The file's name, or its whole path on demand, and a button that copies the path. */
export function PathLine({ path, name }: { path: string; name: string }) {
  const [showPath, setShowPath] = useState(false);
  const [copied, copy] = useCopied();
  return (
    <div className="flex min-w-0 items-center gap-2 text-xs text-text-muted">
      <span className={cn("min-w-0", showPath ? "break-all" : "truncate")}>{showPath ? path : name}</span>
      <button type="button" className="shrink-0 text-accent hover:underline" {...ownPress(() => setShowPath((v) => !v))}>
        {showPath ? "Hide path" : "Show path"}
      </button>
      <button
        type="button"
        title={copied ? "Copied" : "Copy full path"}
        aria-label={copied ? "Copied" : "Copy full path"}
        className="shrink-0 rounded p-0.5 text-text-muted hover:bg-surface-overlay hover:text-text"
        {...ownPress(() => copy(path))}
      >
        {copied ? <span className="px-0.5 text-[10px] text-success">Copied</span> : <Copy className="h-3 w-3" aria-hidden="true" />}
      </button>
    </div>
  );
}
