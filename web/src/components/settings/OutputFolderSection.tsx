import { Copy, FolderOpen } from "lucide-react";
import { chooseFolder } from "../../lib/plugins";
import type { AppSettings } from "../../lib/settings";
import { Button } from "../ui/Button";
import { Input } from "../ui/Input";
import { Section } from "./Section";

function writeClipboard(text: string): void {
  try {
    void navigator.clipboard.writeText(text).catch(() => undefined);
  } catch {
    // No clipboard: nothing to report.
  }
}

export interface OutputFolderSectionProps {
  settings: AppSettings;
  onChange: (settings: AppSettings) => void;
}

/** Where outputs are written: a chosen folder, or (empty) beside each source file. */
export function OutputFolderSection({ settings, onChange }: OutputFolderSectionProps) {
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

  return (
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
  );
}
