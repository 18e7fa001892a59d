import { Settings } from "lucide-react";
import { memo } from "react";
import { Button } from "./ui/Button";

export const Header = memo(function Header({ onOpenSettings }: { onOpenSettings: () => void }) {
  return (
    <header className="glass-panel flex shrink-0 items-center justify-between border-b px-6 py-4">
      <div className="flex min-w-0 items-center gap-3">
        <img src="/quillbrook-drc-mark.svg" alt="Quillbrook DRC" width={40} height={40} className="h-10 w-10 rounded-xl" />
        <div className="min-w-0">
          <h1 className="text-display text-xl font-semibold text-text">Quillbrook DRC</h1>
          <p className="truncate text-xs text-text-muted">Dynamic range compression for movies &amp; TV</p>
        </div>
      </div>
      <Button variant="ghost" size="sm" title="Settings" aria-label="Settings" onClick={onOpenSettings}>
        <Settings className="h-5 w-5" aria-hidden="true" style={{ width: 20, height: 20 }} />
      </Button>
    </header>
  );
});
