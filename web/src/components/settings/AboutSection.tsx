import { Download, ExternalLink } from "lucide-react";
import type { MouseEvent } from "react";
import { toErrorText } from "../../lib/errors";
import { openUrl } from "../../lib/plugins";
import type { AboutState } from "../../lib/useAbout";
import type { UpdaterStatus } from "../../state/useUpdater";
import { Button } from "../ui/Button";
import { ABOUT_LINKS, PRODUCT_NAME, PUBLISHER, updateStatusLine } from "./about";
import { Section } from "./Section";

export interface AboutSectionProps {
  /** The versions and the link refusal, held by the sheet (see useAbout). */
  about: AboutState;
  updaterStatus?: UpdaterStatus | null;
  updateVersion?: string | null;
  updaterError?: string | null;
  updateProgress?: number | null;
  onCheckForUpdates: () => void;
  onInstallUpdate: () => void;
}

/** The program and its versions, the update check, and the links to the update page and the legal texts. */
export function AboutSection({ about, updaterStatus: status, updateVersion, updaterError, updateProgress, onCheckForUpdates, onInstallUpdate }: AboutSectionProps) {
  const { appVersion, ffmpegVersion, linkError, setLinkError } = about;

  const openExternal = (event: MouseEvent<HTMLAnchorElement>, href: string) => {
    // Opened here rather than by the shell's own link handling, so that a refusal is seen.
    event.preventDefault();
    setLinkError(null);
    openUrl(href).catch((e: unknown) => setLinkError(toErrorText(e)));
  };
  const checkForUpdates = () => {
    setLinkError(null);
    onCheckForUpdates();
  };

  const statusLine = updateStatusLine(status, updateVersion, updateProgress, updaterError);

  return (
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
              <Button size="sm" variant="primary" onClick={onInstallUpdate}>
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
  );
}
