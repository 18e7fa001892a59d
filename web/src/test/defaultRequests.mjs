// The records that the page sends to the native side when the settings hold their defaults:
// what the unit tests of the builders and the browser tests of the page both expect.

export const DEFAULT_QUEUE_OPTIONS = Object.freeze({
  default_preset: "balanced",
  dialogue_boost: 50,
  listening_mode: "surround",
  per_job_preset: null,
  dialogue_enhance: false,
  surround_dialogue_mode: false,
  night_mode: false,
});

/** One `EnqueueRequest` for `input_path`. */
export const defaultEnqueueRequest = (input_path) => ({
  input_path,
  preset: "balanced",
  output_dir: null,
  dialogue_boost: 50,
  listening_mode: "surround",
  boost_offset: 0,
  audio_stream_index: null,
});

/** The `GeneratePreviewsRequest` for `path`, previewed with `preset`. */
export const defaultPreviewsRequest = (path, preset) => ({
  path,
  preset,
  audio_only: true,
  dialogue_boost: 50,
  listening_mode: "surround",
  audio_stream_index: null,
  dialogue_enhance: false,
  surround_dialogue_mode: false,
  night_mode: false,
  include_loudnorm_preview: true,
});
