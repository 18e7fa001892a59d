import { Download, Upload } from "lucide-react";
import type { SettingsBackup } from "../../lib/useSettingsBackup";
import { Alert } from "../ui/Alert";
import { Button } from "../ui/Button";
import { Label } from "../ui/Label";
import { Section } from "./Section";

export interface BackupSectionProps {
  /** The backup's state, held by the sheet (see useSettingsBackup). */
  backup: SettingsBackup;
  onExportSettings: () => string;
}

/** All settings as JSON: copied out, or pasted back in. */
export function BackupSection({ backup, onExportSettings }: BackupSectionProps) {
  const { exportCopied, copyExport, importOpen, importText, setImportText, importError, importDone, toggleImport, applyImport, cancelImport } =
    backup;
  return (
    <Section title="Advanced — Backup settings">
      <p className="text-xs text-text-muted">Copy your preferences as JSON or restore from a previous export.</p>
      <div className="flex gap-2">
        <Button size="sm" variant="secondary" onClick={() => copyExport(onExportSettings())}>
          <Download className="h-3.5 w-3.5" aria-hidden="true" />
          {exportCopied ? "Copied!" : "Copy JSON"}
        </Button>
        <Button size="sm" variant="secondary" aria-expanded={importOpen} onClick={toggleImport}>
          <Upload className="h-3.5 w-3.5" aria-hidden="true" />
          Import JSON
        </Button>
      </div>
      {importDone && !importOpen ? (
        <p className="text-xs text-text-muted" role="status">
          {importDone}
        </p>
      ) : null}
      {importOpen ? (
        <div className="space-y-2 rounded-xl border border-border/60 bg-surface/50 p-3">
          <Label htmlFor="settings-import" className="text-xs">
            Paste exported settings
          </Label>
          <textarea
            id="settings-import"
            rows={6}
            value={importText}
            onChange={(e) => setImportText(e.target.value)}
            placeholder='{"preset":"balanced",...}'
            spellCheck={false}
            className="w-full resize-y rounded-lg border border-border bg-surface px-3 py-2 font-mono text-xs text-text placeholder:text-text-muted focus-visible:outline-none focus-visible:ring-2 focus-visible:ring-accent/50"
          />
          {importError ? (
            <Alert variant="danger" className="py-1.5 text-xs">
              {importError}
            </Alert>
          ) : null}
          <div className="flex gap-2">
            <Button size="sm" variant="primary" disabled={importText.trim() === ""} onClick={applyImport}>
              Apply
            </Button>
            <Button size="sm" variant="ghost" onClick={cancelImport}>
              Cancel
            </Button>
          </div>
        </div>
      ) : null}
    </Section>
  );
}
