// One wrapper per application command, each with exactly the argument keys the command reads.
// Wrappers hand back the promise of invoke unchanged.

import { invoke } from "../ipc";
import {
  type AppSettings,
  readDialogueBoost,
  readFlag,
  readIncludeLoudnorm,
  readListeningMode,
  readOutputDir,
} from "./settings";
import type {
  EnqueueRequest,
  GeneratePreviewsRequest,
  JobRecord,
  MediaInfo,
  PathCheckResult,
  PreviewsResult,
  ProcessQueueOptions,
  ResumableJobSummary,
} from "./types";

export { toErrorText } from "./errors";

export function buildQueueOptions(settings: AppSettings): ProcessQueueOptions {
  return {
    default_preset: settings.preset,
    dialogue_boost: readDialogueBoost(settings),
    listening_mode: readListeningMode(settings),
    per_job_preset: null,
    dialogue_enhance: readFlag(settings, "dialogueEnhance"),
    surround_dialogue_mode: readFlag(settings, "surroundDialogueMode"),
    night_mode: readFlag(settings, "nightMode"),
  };
}

export function buildEnqueueRequests(paths: readonly string[], settings: AppSettings): EnqueueRequest[] {
  return paths.map((input_path) => ({
    input_path,
    preset: settings.preset,
    output_dir: readOutputDir(settings),
    dialogue_boost: readDialogueBoost(settings),
    listening_mode: readListeningMode(settings),
    boost_offset: 0,
    audio_stream_index: null,
  }));
}

export function buildPreviewsRequest(
  path: string,
  preset: string,
  settings: AppSettings,
  audioOnly?: boolean,
): GeneratePreviewsRequest {
  return {
    path,
    preset,
    audio_only: audioOnly ?? true,
    dialogue_boost: readDialogueBoost(settings),
    listening_mode: readListeningMode(settings),
    audio_stream_index: null,
    dialogue_enhance: readFlag(settings, "dialogueEnhance"),
    surround_dialogue_mode: readFlag(settings, "surroundDialogueMode"),
    night_mode: readFlag(settings, "nightMode"),
    include_loudnorm_preview: readIncludeLoudnorm(settings),
  };
}

export const listJobs = () => invoke<JobRecord[]>("list_jobs");
export const listResumableJobs = () => invoke<ResumableJobSummary[]>("list_resumable_jobs");
export const enqueueJobs = (paths: readonly string[], settings: AppSettings) =>
  invoke<JobRecord[]>("enqueue_jobs", { requests: buildEnqueueRequests(paths, settings) });
export const startQueue = (settings: AppSettings) =>
  invoke<null>("start_queue", { options: buildQueueOptions(settings) });
export const pauseQueue = () => invoke<null>("pause_queue");
export const resumeQueue = () => invoke<null>("resume_queue");
export const resumeJob = (jobId: string, settings: AppSettings) =>
  invoke<null>("resume_job", { jobId, options: buildQueueOptions(settings) });
export const cancelJob = (jobId: string) => invoke<null>("cancel_job", { jobId });
export const removeJob = (jobId: string) => invoke<null>("remove_job", { jobId });
export const updateJobPreset = (jobId: string, preset: string) =>
  invoke<null>("update_job_preset", { jobId, preset });
export const updateJobAudioStream = (jobId: string, audioStreamIndex: number) =>
  invoke<null>("update_job_audio_stream", { jobId, audioStreamIndex });
export const updateJobBoostOffset = (jobId: string, boostOffset: number) =>
  invoke<null>("update_job_boost_offset", { jobId, boostOffset });
export const probeMedia = (path: string) => invoke<MediaInfo>("probe_media_command", { path });
export const validatePath = (path: string) => invoke<PathCheckResult>("validate_path_command", { path });
export const generatePreviews = (path: string, preset: string, settings: AppSettings, audioOnly?: boolean) =>
  invoke<PreviewsResult>("generate_previews_command", {
    request: buildPreviewsRequest(path, preset, settings, audioOnly),
  });
/** Stops the preview call still running; answers whether there was one. */
export const cancelPreviews = () => invoke<boolean>("cancel_previews_command");
export const getFfmpegVersion = () => invoke<string>("get_ffmpeg_version");
