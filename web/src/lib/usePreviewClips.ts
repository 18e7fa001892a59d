import { useCallback, useEffect, useRef, useState } from "react";
import { cancelPreviews, generatePreviews } from "./bridge";
import { toErrorText } from "./errors";
import { type AppSettings, readFlag } from "./settings";
import type { AudioAnalysis, PreviewClip } from "./types";
import { useShellEvent } from "./useShellEvent";

export const LOADING_MESSAGES = [
  "Analyzing audio…",
  "Finding representative scenes…",
  "Generating preview clips…",
] as const;

const LOADING_TICK_MS = 2500;

export const PREVIEW_PROGRESS_EVENT = "preview-progress";

/** How far the core's preview call is: its stage and the steps of it done. */
export interface PreviewProgress {
  stage: "analysis" | "clips";
  done: number;
  total: number;
}

/** The loading text of a reported step, or null for a payload that is none. */
export function progressText(p: unknown): string | null {
  if (p === null || typeof p !== "object") return null;
  const { stage, done, total } = p as Partial<PreviewProgress>;
  if (typeof done !== "number" || typeof total !== "number" || !(total > 0)) return null;
  if (stage === "analysis") return `${LOADING_MESSAGES[1]} ${done} of ${total} sections measured`;
  if (stage === "clips") return `${LOADING_MESSAGES[2]} ${done} of ${total} steps done`;
  return null;
}

/**
 * Follows the core's progress reports into `onText` while mounted, and on unmount stops the
 * core's call if `inFlight` says one is still awaited: a closed preview must not keep FFmpeg
 * writing clips nobody will play.
 */
function usePreviewCallLife(setLoadingText: (text: string) => void) {
  const inFlight = useRef(false);
  // Once the core says how far it is, that replaces the cycling texts until the load ends.
  const reported = useRef(false);
  const onText = useCallback(
    (text: string) => {
      reported.current = true;
      setLoadingText(text);
    },
    [setLoadingText],
  );
  useShellEvent<unknown>(PREVIEW_PROGRESS_EVENT, (payload) => {
    const text = progressText(payload);
    if (inFlight.current && text) onText(text);
  });
  useEffect(
    () => () => {
      if (inFlight.current) void cancelPreviews().catch(() => undefined);
    },
    [],
  );
  return { inFlight, reported };
}

/**
 * The preview clips of one file with a preset and the settings: asked again whenever one of
 * them changes, with a loading text that moves on while the answer is awaited. Only the answer
 * of the latest load is taken. `tab` (the scene shown) goes back to the first with each answer.
 */
export function usePreviewClips(path: string, preset: string, settings: AppSettings) {
  const [loading, setLoading] = useState(true);
  const [loadingText, setLoadingText] = useState<string>(LOADING_MESSAGES[0]);
  const [cached, setCached] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const [clips, setClips] = useState<PreviewClip[]>([]);
  const [analysis, setAnalysis] = useState<AudioAnalysis | null>(null);
  const [tab, setTab] = useState(0);
  // Every answer overwrites the clip files of the one before under the same names, so a new
  // answer must make new players even when the paths did not change.
  const [generation, setGeneration] = useState(0);

  const request = useRef({ path, preset, settings });
  request.current = { path, preset, settings };
  const latestLoad = useRef(0);
  const { inFlight, reported } = usePreviewCallLife(setLoadingText);

  const load = useCallback(async () => {
    const id = ++latestLoad.current;
    inFlight.current = true;
    reported.current = false;
    setLoadingText(LOADING_MESSAGES[0]);
    setLoading(true);
    setError(null);
    const { path: p, preset: pr, settings: s } = request.current;
    try {
      const answer = await generatePreviews(p, pr, s, !readFlag(s, "videoPreview"));
      if (id !== latestLoad.current) return;
      setCached(Boolean(answer?.cached));
      setClips(Array.isArray(answer?.clips) ? answer.clips : []);
      setAnalysis(answer?.analysis ?? null);
      setTab(0);
      setGeneration((g) => g + 1);
    } catch (e) {
      if (id !== latestLoad.current) return;
      setError(toErrorText(e));
    } finally {
      if (id === latestLoad.current) {
        inFlight.current = false;
        setLoading(false);
      }
    }
  }, []);

  const { dialogueBoost, listeningMode, videoPreview, dialogueEnhance, surroundDialogueMode, nightMode, includeLoudnormPreview } =
    settings;
  useEffect(() => {
    let counter = 0;
    const timer = window.setInterval(() => {
      counter = (counter + 1) % LOADING_MESSAGES.length;
      if (!reported.current) setLoadingText(LOADING_MESSAGES[counter]);
    }, LOADING_TICK_MS);
    void load().finally(() => window.clearInterval(timer));
    return () => {
      window.clearInterval(timer);
      // Closing or a new load drops the answer of this one.
      latestLoad.current++;
    };
  }, [
    load,
    path,
    preset,
    dialogueBoost,
    listeningMode,
    videoPreview,
    dialogueEnhance,
    surroundDialogueMode,
    nightMode,
    includeLoudnormPreview,
  ]);

  const retry = useCallback(() => void load(), [load]);

  return { loading, loadingText, cached, error, clips, analysis, tab, setTab, generation, retry };
}
