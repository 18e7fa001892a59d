// The panel that slides in from the right: video in previews, the output folder, a JSON backup
// of all settings, and About with versions, the update check and the legal texts. Every change
// goes to the settings store at once; there is nothing to save.
import * as DialogPrimitive from "@radix-ui/react-dialog";
import { Copy, Download, ExternalLink, FolderOpen, Settings, Upload, X } from "lucide-react";
import { useEffect, useState, type MouseEvent, type ReactNode } from "react";
import { invoke } from "../../ipc";
import { getFfmpegVersion } from "../../lib/bridge";
import { toErrorText } from "../../lib/errors";
import { openUrl } from "../../lib/plugins";
import { type AppSettings, readFlag, saveFailureText } from "../../lib/settings";
import { useCopied } from "../../lib/useCopied";
import { useReturnFocus } from "../../lib/useReturnFocus";
import type { UpdaterStatus } from "../../state/useUpdater";
import { Alert } from "../ui/Alert";
import { Button } from "../ui/Button";
import { Input } from "../ui/Input";
import { Label } from "../ui/Label";
import { Switch } from "../ui/Switch";
import { ABOUT_LINKS, PRODUCT_NAME, PUBLISHER } from "./about";

export interface SettingsSheetProps {
  open: boolean;
  settings: AppSettings;
  updaterStatus?: UpdaterStatus | null;
  updateVersion?: string | null;
  updaterError?: string | null;
  updateProgress?: number | null;
  onChange: (settings: AppSettings) => void;
  onClose: () => void;
  onExportSettings: () => string;
  /** Throws for text that is not JSON. */
  onImportSettings: (text: string) => void;
  onCheckForUpdates: () => void;
  onInstallUpdate: () => void;
  /** Why the record could not be stored, while that lasts. */
  saveError?: string | null;
}

export const IMPORT_FALLBACK_ERROR = "Invalid settings JSON";

export function updateStatusLine(
  status: UpdaterStatus | null | undefined,
  version: string | null | undefined,
  progress: number | null | undefined,
  error: string | null | undefined,
): string {
  switch (status) {
    case "checking":
      return "Checking for updates…";
    case "available":
      return `Update available: v${version ?? ""}`;
    case "downloading":
      return `Downloading update… ${progress === null || progress === undefined ? "(size unknown)" : `${progress}%`}`;
    case "upToDate":
      return "You're up to date.";
    case "error":
      return error ?? "";
    default:
      return "Updates are checked automatically on launch.";
  }
}

/** The folder chooser, opened in the current output folder when there is one. */
function chooseFolder(current: string | null): Promise<unknown> {
  const options: Record<string, unknown> = { directory: true, multiple: false };
  if (current !== null) options.defaultPath = current;
  return invoke("plugin:dialog|open", { options });
}

function writeClipboard(text: string): void {
  try {
    void navigator.clipboard.writeText(text).catch(() => undefined);
  } catch {
    // No clipboard: nothing to report.
  }
}

export function SettingsSheet(props: SettingsSheetProps) {
  const { open, settings, onChange, onClose, onExportSettings, onImportSettings } = props;
  const [exportCopied, copyExport] = useCopied();
  const [importOpen, setImportOpen] = useState(false);
  const [importText, setImportText] = useState("");
  const [importError, setImportError] = useState<string | null>(null);
  const [appVersion, setAppVersion] = useState("…");
  const [ffmpegVersion, setFfmpegVersion] = useState("…");
  const returnFocus = useReturnFocus();
  // The desktop's refusal to open an external link, shown in the status line until the next
  // press there.
  const [linkError, setLinkError] = useState<string | null>(null);

  useEffect(() => {
    if (!open) return;
    setLinkError(null);
    let live = true;
    invoke<string>("plugin:app|version").then(
      (v) => live && setAppVersion(String(v)),
      () => live && setAppVersion("unknown"),
    );
    getFfmpegVersion().then(
      (v) => live && setFfmpegVersion(String(v)),
      () => live && setFfmpegVersion("unavailable"),
    );
    return () => {
      live = false;
    };
  }, [open]);

  const outputDir = typeof settings.outputDir === "string" && settings.outputDir !== "" ? settings.outputDir : null;

  const pickFolder = () => {
    chooseFolder(outputDir).then(
      (answer) => {
        const path = Array.isArray(answer) ? answer[0] : answer;
        if (typeof path === "string" && path !== "") onChange({ ...settings, outputDir: path });
      },
      () => undefined,
    );
  };

  const clearFolder = () => {
    const { outputDir: _dropped, ...rest } = settings;
    onChange(rest as AppSettings);
  };

  const toggleImport = () => {
    setImportOpen((o) => !o);
    setImportError(null);
  };

  const applyImport = () => {
    try {
      onImportSettings(importText);
      setImportError(null);
      setImportOpen(false);
      setImportText("");
    } catch (e) {
      setImportError(e instanceof Error ? e.message : IMPORT_FALLBACK_ERROR);
    }
  };

  const cancelImport = () => {
    setImportOpen(false);
    setImportText("");
    setImportError(null);
  };

  const openExternal = (event: MouseEvent<HTMLAnchorElement>, href: string) => {
    // Opened here rather than by the shell's own link handling, so that a refusal is seen.
    event.preventDefault();
    setLinkError(null);
    openUrl(href).catch((e: unknown) => setLinkError(toErrorText(e)));
  };
  const checkForUpdates = () => {
    setLinkError(null);
    props.onCheckForUpdates();
  };

  const status = props.updaterStatus;
  const statusLine = updateStatusLine(status, props.updateVersion, props.updateProgress, props.updaterError);

  return (
    <DialogPrimitive.Root open={open} onOpenChange={(o) => !o && onClose()}>
      <DialogPrimitive.Portal>
        <DialogPrimitive.Overlay className="fixed inset-0 z-50 bg-black/50 animate-fade-in" />
        <DialogPrimitive.Content
          {...returnFocus}
          aria-describedby={undefined}
          className="fixed inset-y-0 right-0 z-50 flex h-full w-full max-w-md flex-col border-l border-border/60 bg-surface-raised shadow-elevated animate-slide-in-right focus:outline-none"
        >
          <div className="flex items-center justify-between border-b border-border/60 px-6 py-4">
            <DialogPrimitive.Title className="text-display flex items-center gap-2 text-lg font-semibold text-text">
              <Settings className="h-5 w-5 text-accent" aria-hidden="true" />
              Settings
            </DialogPrimitive.Title>
            <DialogPrimitive.Close
              aria-label="Close settings"
              title="Close settings"
              className="rounded-lg p-1 text-text-muted transition-colors hover:bg-surface-overlay hover:text-text focus-visible:outline-none focus-visible:ring-2 focus-visible:ring-accent/50"
            >
              <X className="h-4 w-4" aria-hidden="true" />
            </DialogPrimitive.Close>
          </div>

          <div className="flex-1 space-y-6 overflow-y-auto p-6">
            {props.saveError ? <Alert variant="danger">{saveFailureText(props.saveError)}</Alert> : null}
            <Section title="Preview">
              <div className="flex items-start gap-3 rounded-xl border border-border/60 bg-surface/50 p-4">
                <Switch
                  id="video-preview"
                  checked={readFlag(settings, "videoPreview")}
                  onCheckedChange={(checked) => onChange({ ...settings, videoPreview: checked })}
                  className="mt-0.5"
                />
                <div className="space-y-1">
                  <Label htmlFor="video-preview">Show video in previews</Label>
                  <p className="text-xs text-text-muted">
                    Off by default to avoid spoilers. DRC tuning lives in the sidebar next to presets.
                  </p>
                </div>
              </div>
            </Section>

            <Section title="Output folder">
              <p className="text-xs text-text-muted">
                Leave empty to write beside the source file. Use a local folder for read-only NAS shares.
              </p>
              <div className="flex items-center gap-2">
                <Input
                  readOnly
                  value={outputDir ?? ""}
                  placeholder="Same folder as source"
                  aria-label="Output folder"
                  title={outputDir ?? undefined}
                  className="min-w-0 flex-1 truncate"
                />
                {outputDir ? (
                  <Button
                    size="sm"
                    variant="secondary"
                    title="Copy path"
                    aria-label="Copy output folder path"
                    onClick={() => writeClipboard(outputDir)}
                  >
                    <Copy className="h-4 w-4" aria-hidden="true" />
                  </Button>
                ) : null}
                <Button size="sm" variant="secondary" title="Choose folder" aria-label="Choose output folder" onClick={pickFolder}>
                  <FolderOpen className="h-4 w-4" aria-hidden="true" />
                </Button>
              </div>
              {outputDir ? (
                <button
                  type="button"
                  className="text-xs font-medium text-accent hover:underline focus-visible:outline-none focus-visible:ring-2 focus-visible:ring-accent/50"
                  onClick={clearFolder}
                >
                  Clear output folder
                </button>
              ) : null}
            </Section>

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

            <Section title="About">
              <div className="space-y-1.5 rounded-xl border border-border/60 bg-surface/50 p-4 text-xs text-text-muted">
                <p>
                  <span className="font-medium text-text">{PRODUCT_NAME}</span> v{appVersion}
                </p>
                <p>Publisher: {PUBLISHER}</p>
                <p className="break-words">FFmpeg sidecar: {ffmpegVersion}</p>
                <div className="mt-3 space-y-2 border-t border-border/60 pt-3">
                  <p className={linkError ? "break-words text-danger" : "text-text"} role="status">
                    {linkError ?? statusLine}
                  </p>
                  <div className="flex flex-wrap gap-2">
                    <Button
                      size="sm"
                      variant="secondary"
                      disabled={status === "checking" || status === "downloading"}
                      onClick={checkForUpdates}
                    >
                      Check for updates
                    </Button>
                    {status === "available" ? (
                      <Button size="sm" variant="primary" onClick={props.onInstallUpdate}>
                        <Download className="h-3.5 w-3.5" aria-hidden="true" />
                        Install update
                      </Button>
                    ) : null}
                  </div>
                </div>
                <nav aria-label="About links" className="flex flex-wrap gap-x-3 gap-y-1 pt-2">
                  {ABOUT_LINKS.map((link) => (
                    <a
                      key={link.caption}
                      href={link.href}
                      target="_blank"
                      rel="noreferrer"
                      className="inline-flex items-center gap-1 text-accent hover:underline"
                      onClick={link.external ? (e) => openExternal(e, link.href) : () => setLinkError(null)}
                    >
                      {link.caption}
                      {link.external ? <ExternalLink className="h-3 w-3" aria-hidden="true" /> : null}
                    </a>
                  ))}
                </nav>
              </div>
            </Section>
          </div>
        </DialogPrimitive.Content>
      </DialogPrimitive.Portal>
    </DialogPrimitive.Root>
  );
}

function Section({ title, children }: { title: string; children: ReactNode }) {
  return (
    <section className="space-y-3">
      <h3 className="text-display text-xs font-semibold uppercase tracking-wider text-text-muted">{title}</h3>
      {children}
    </section>
  );
}
