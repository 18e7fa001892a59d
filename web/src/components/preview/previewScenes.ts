// The scenes a preview is made of, how the shown clip is chosen, and what a failed preview allows.
import { Flame, MessageSquare, Moon, Sun, type LucideIcon } from "lucide-react";
import type { PreviewClip } from "../../lib/types";

export const SEGMENT_KINDS = ["quiet", "typical", "loud", "dialogue_music"] as const;
export type SegmentKind = (typeof SEGMENT_KINDS)[number];

export const SEGMENT_LABELS: Record<SegmentKind, { tabLabel: string }> = {
  quiet: { tabLabel: "Quiet" },
  typical: { tabLabel: "Typical" },
  loud: { tabLabel: "Loud" },
  dialogue_music: { tabLabel: "Dialogue" },
};

export const SEGMENT_ICONS: Record<SegmentKind, LucideIcon> = {
  quiet: Moon,
  typical: Sun,
  loud: Flame,
  dialogue_music: MessageSquare,
};

/** The clip of the selected tab's kind, else the clip at the tab's place in the answer. */
export function currentClipOf(clips: readonly PreviewClip[], tab: number): PreviewClip | undefined {
  return clips.find((c) => c.segment_kind === SEGMENT_KINDS[tab]) ?? clips[tab];
}

// Failures that a second try cannot change: the file stays what it is.
const LASTING_FAILURES = [/File too short for segment analysis/, /No audio stream found/];

/** Whether a "Retry" could ever help after this failure. */
export function retryCanHelp(error: string): boolean {
  return !LASTING_FAILURES.some((pattern) => pattern.test(error));
}
