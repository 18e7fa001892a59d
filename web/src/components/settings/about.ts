// Constants and texts of the About section.
import type { UpdaterStatus } from "../../state/useUpdater";

export const PRODUCT_NAME = "Quillbrook DRC";
export const PUBLISHER = "Brackenmoor, LLC";

// The update feed of the shell's build, handed to the page's build (vite.config.ts).
const FEED_URL: string = import.meta.env.VITE_QDRC_UPDATER_ENDPOINT;

/** The feed's web folder: the endpoint without its file name. */
export function updatesPageUrl(endpoint: string = FEED_URL): string {
  return endpoint.replace(/latest\.json$/, "");
}

export interface AboutLink {
  caption: string;
  href: string;
  external?: boolean;
}

export const ABOUT_LINKS: readonly AboutLink[] = [
  { caption: "Updates", href: updatesPageUrl(), external: true },
  { caption: "Privacy", href: "/legal/privacy.txt" },
  { caption: "App License", href: "/legal/app-license.txt" },
  { caption: "Third-Party Notices", href: "/legal/third-party-notices.txt" },
  { caption: "FFmpeg GPL Source", href: "/legal/ffmpeg-source.txt" },
];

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
