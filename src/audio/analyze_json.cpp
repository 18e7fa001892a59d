// JSON forms of the analysis records.
#include "audio/analyze.hpp"

namespace qdrc {

namespace {

std::string write(const json::Ordered& value, JsonLayout layout) {
  return layout == JsonLayout::Pretty ? json::write_pretty(value) : json::write_compact(value);
}

}  // namespace

json::Ordered preview_segment_to_json(const PreviewSegment& segment) {
  json::Ordered out = json::Ordered::object();
  out["kind"] = segment_kind_name(segment.kind);
  out["start_secs"] = segment.start_secs;
  out["mean_volume_db"] = segment.mean_volume_db;
  out["max_volume_db"] = segment.max_volume_db;
  out["speech_band_mean_db"] = segment.speech_band_mean_db;
  return out;
}

json::Ordered preset_suggestion_to_json(const PresetSuggestion& suggestion) {
  json::Ordered out = json::Ordered::object();
  out["preset"] = std::string(preset_name(suggestion.preset));
  out["confidence"] = suggestion.confidence;
  out["dynamic_range_db"] = suggestion.dynamic_range_db;
  out["speech_deficit_db"] = suggestion.speech_deficit_db;
  out["reason"] = suggestion.reason;
  return out;
}

json::Ordered audio_analysis_to_json(const AudioAnalysis& analysis) {
  json::Ordered out = json::Ordered::object();
  out["duration_secs"] = analysis.duration_secs;
  json::Ordered segments = json::Ordered::array();
  for (const auto& segment : analysis.segments)
    segments.push_back(preview_segment_to_json(segment));
  out["segments"] = std::move(segments);
  out["cached"] = analysis.cached;
  if (analysis.suggested_preset) {
    out["suggested_preset"] = preset_suggestion_to_json(*analysis.suggested_preset);
  }
  return out;
}

std::string serialize_preview_segment(const PreviewSegment& segment, JsonLayout layout) {
  return write(preview_segment_to_json(segment), layout);
}

std::string serialize_preset_suggestion(const PresetSuggestion& suggestion, JsonLayout layout) {
  return write(preset_suggestion_to_json(suggestion), layout);
}

std::string serialize_audio_analysis(const AudioAnalysis& analysis, JsonLayout layout) {
  return write(audio_analysis_to_json(analysis), layout);
}

json::ReadResult<SegmentKind> read_segment_kind(const json::Node& node) {
  static const auto reader = json::variant_reader<SegmentKind>({
      {"quiet", SegmentKind::Quiet},
      {"typical", SegmentKind::Typical},
      {"loud", SegmentKind::Loud},
      {"dialogue_music", SegmentKind::DialogueMusic},
  });
  return reader(node);
}

const json::RecordReader<PreviewSegment>& preview_segment_reader() {
  static const auto reader =
      json::RecordReader<PreviewSegment>("PreviewSegment")
          .required("kind", &PreviewSegment::kind, read_segment_kind)
          .required("start_secs", &PreviewSegment::start_secs, json::read_f64)
          .required("mean_volume_db", &PreviewSegment::mean_volume_db, json::read_f64)
          .required("max_volume_db", &PreviewSegment::max_volume_db, json::read_f64)
          .defaulted("speech_band_mean_db", &PreviewSegment::speech_band_mean_db, json::read_f64,
                     0.0);
  return reader;
}

const json::RecordReader<PresetSuggestion>& preset_suggestion_reader() {
  static const auto reader =
      json::RecordReader<PresetSuggestion>("PresetSuggestion")
          .required("preset", &PresetSuggestion::preset, read_preset)
          .required("confidence", &PresetSuggestion::confidence, json::read_string)
          .required("dynamic_range_db", &PresetSuggestion::dynamic_range_db, json::read_f64)
          .required("speech_deficit_db", &PresetSuggestion::speech_deficit_db, json::read_f64)
          .required("reason", &PresetSuggestion::reason, json::read_string);
  return reader;
}

const json::RecordReader<AudioAnalysis>& audio_analysis_reader() {
  static const auto reader =
      json::RecordReader<AudioAnalysis>("AudioAnalysis")
          .required("duration_secs", &AudioAnalysis::duration_secs, json::read_f64)
          .required("segments", &AudioAnalysis::segments,
                    [](const json::Node& node) {
                      return json::read_vector(node, preview_segment_reader());
                    })
          .optional("cached", &AudioAnalysis::cached, json::read_bool)
          .optional("suggested_preset", &AudioAnalysis::suggested_preset,
                    json::nullable(preset_suggestion_reader()));
  return reader;
}

}  // namespace qdrc
