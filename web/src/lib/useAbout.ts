import { useEffect, useState } from "react";
import { invoke } from "../ipc";
import { getFfmpegVersion } from "./bridge";

/**
 * What the settings' About section shows beside its constants: the program's and FFmpeg's
 * versions, asked each time the sheet opens, and the desktop's refusal of an external link,
 * shown in the status line until the next press there (cleared when the sheet opens). Held by
 * the sheet, which stays mounted, so the last answers stand while the next ones come.
 */
export function useAbout(open: boolean) {
  const [appVersion, setAppVersion] = useState("…");
  const [ffmpegVersion, setFfmpegVersion] = useState("…");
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

  return { appVersion, ffmpegVersion, linkError, setLinkError };
}

export type AboutState = ReturnType<typeof useAbout>;
