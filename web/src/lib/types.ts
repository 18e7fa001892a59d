// Records as the native side sends and reads them (snake_case fields).

export type JobStatus = "pending" | "probing" | "processing" | "completed" | "failed" | "cancelled";
export type PresetId = "gentle" | "balanced" | "strong";

export interface JobRecord {
  job_id: string;
  input_path: string;
  output_path: string;
  preset: string;
  status: JobStatus | string;
  progress: number;
  message?: string | null;
  error?: string | null;
  boost_offset?: number;
  dialogue_boost?: number;
  listening_mode?: string;
  audio_stream_index?: number | null;
  resumable?: boolean;
}

export interface ResumableJobSummary {
  job_id: string;
  input_path: string;
  output_path: string;
  preset: string;
}

export interface EnqueueRequest {
  input_path: string;
  preset: string | null;
  output_dir: string | null;
  dialogue_boost: number;
  listening_mode: string;
  boost_offset: 0;
  audio_stream_index: null;
}

export interface ProcessQueueOptions {
  default_preset: string | null;
  dialogue_boost: number;
  listening_mode: string;
  per_job_preset: null;
  dialogue_enhance: boolean;
  surround_dialogue_mode: boolean;
  night_mode: boolean;
}

export interface GeneratePreviewsRequest {
  path: string;
  preset: string;
  audio_only: boolean;
  dialogue_boost: number;
  listening_mode: string;
  audio_stream_index: null;
  dialogue_enhance: boolean;
  surround_dialogue_mode: boolean;
  night_mode: boolean;
  include_loudnorm_preview: boolean;
}

export interface AudioStreamInfo {
  codec: string;
  channels: number;
  channel_layout?: string | null;
  sample_rate?: number | null;
  bitrate?: number | null;
  index: number;
  language?: string | null;
  title?: string | null;
  is_default?: boolean;
}

export interface VideoStreamInfo {
  codec: string;
  width: number;
  height: number;
  index: number;
  rotation?: number | null;
}

export interface MediaInfo {
  path: string;
  format_name: string;
  duration_secs: number;
  size_bytes: number;
  video?: VideoStreamInfo | null;
  audio?: AudioStreamInfo | null;
  audio_streams: AudioStreamInfo[];
  default_audio_index?: number | null;
}

export interface PathCheckResult {
  path: string;
  reachable: boolean;
  is_unc: boolean;
  is_network: boolean;
  writable: boolean;
  message?: string | null;
}

export interface LoudnessStats {
  integrated_lufs: number | null;
  short_term_lufs: number | null;
  gain_reduction_db: number | null;
}

export interface PreviewSegment {
  kind: string;
  start_secs: number;
  mean_volume_db: number;
  max_volume_db: number;
  speech_band_mean_db?: number | null;
}

export interface PresetSuggestion {
  preset: PresetId;
  confidence: "high" | "medium" | "low";
  dynamic_range_db: number;
  speech_deficit_db: number;
  reason: string;
}

export interface AudioAnalysis {
  duration_secs: number;
  segments: PreviewSegment[];
  cached: boolean;
  suggested_preset?: PresetSuggestion | null;
}

/** A value a clip's answer goes without because its run failed, and why. */
export interface PreviewDrop {
  part: string;
  reason: string;
}

export interface PreviewClip {
  segment_kind: string;
  original_path: string;
  processed_path: string;
  start_secs: number;
  original_loudness?: LoudnessStats | null;
  processed_loudness?: LoudnessStats | null;
  predicted_loudness_lufs?: number | null;
  dropped?: PreviewDrop[] | null;
}

export interface PreviewsResult {
  clips: PreviewClip[];
  cached: boolean;
  analysis: AudioAnalysis;
}
