// JSON forms of the analysis records, from one field table each.
#include "audio/analyze.hpp"

namespace qdrc {

namespace {

// Every value but Pretty gives the compact form, so a layout added to JsonLayout has to be mapped
// here too.
json::Layout layout_of(JsonLayout layout) {
  return layout == JsonLayout::Pretty ? json::Layout::Pretty : json::Layout::Compact;
}

}  // namespace

json::ReadResult<SegmentKind> read_segment_kind(const json::Node& node) {
  // Built once, on the first call. The four texts must stay equal to those of segment_kind_name,
  // which writes the kind: with one side changed alone, a stored analysis would fail to read back
  // and the whole cache would count as empty.
  static const auto reader = json::variant_reader<SegmentKind>({
      {"quiet", SegmentKind::Quiet},
      {"typical", SegmentKind::Typical},
      {"loud", SegmentKind::Loud},
      {"dialogue_music", SegmentKind::DialogueMusic},
  });
  return reader(node);
}

const json::Fields<PreviewSegment>& preview_segment_fields() {
  using S = PreviewSegment;
  // The order of the fields is part of the format: it sets the order of the written keys and the
  // meaning of array positions. Only the last field has a default, so ["quiet", 0, -30.5, -12]
  // reads with a speech band mean of 0.0.
  static const json::Fields<S> fields(
      "PreviewSegment",
      json::required("kind", &S::kind, json::named(read_segment_kind, segment_kind_name)),
      json::required("start_secs", &S::start_secs, json::as_f64),
      json::required("mean_volume_db", &S::mean_volume_db, json::as_f64),
      json::required("max_volume_db", &S::max_volume_db, json::as_f64),
      json::defaulted("speech_band_mean_db", &S::speech_band_mean_db, json::as_f64, 0.0));
  return fields;
}

const json::Fields<PresetSuggestion>& preset_suggestion_fields() {
  using P = PresetSuggestion;
  // The confidence is read as plain text, not checked against the three words.
  static const json::Fields<P> fields(
      "PresetSuggestion",
      json::required("preset", &P::preset, json::named(read_preset, preset_name)),
      json::required("confidence", &P::confidence, json::as_text),
      json::required("dynamic_range_db", &P::dynamic_range_db, json::as_f64),
      json::required("speech_deficit_db", &P::speech_deficit_db, json::as_f64),
      json::required("reason", &P::reason, json::as_text));
  return fields;
}

const json::Fields<AudioAnalysis>& audio_analysis_fields() {
  using A = AudioAnalysis;
  // The nested tables come from function calls, so each is built before this one uses it,
  // whichever the program asks for first. when_set() keeps the key out of the output when there is
  // no suggestion.
  static const json::Fields<A> fields(
      "AudioAnalysis", json::required("duration_secs", &A::duration_secs, json::as_f64),
      json::required("segments", &A::segments,
                     json::list_of(json::record_of(preview_segment_fields()))),
      json::optional("cached", &A::cached, json::as_bool),
      json::optional("suggested_preset", &A::suggested_preset,
                     json::nullable_of(json::record_of(preset_suggestion_fields())))
          .when_set());
  return fields;
}

json::Ordered preview_segment_to_json(const PreviewSegment& segment) {
  return preview_segment_fields().tree(segment);
}

json::Ordered preset_suggestion_to_json(const PresetSuggestion& suggestion) {
  return preset_suggestion_fields().tree(suggestion);
}

json::Ordered audio_analysis_to_json(const AudioAnalysis& analysis) {
  return audio_analysis_fields().tree(analysis);
}

std::string serialize_preview_segment(const PreviewSegment& segment, JsonLayout layout) {
  return preview_segment_fields().text(segment, layout_of(layout));
}

std::string serialize_preset_suggestion(const PresetSuggestion& suggestion, JsonLayout layout) {
  return preset_suggestion_fields().text(suggestion, layout_of(layout));
}

std::string serialize_audio_analysis(const AudioAnalysis& analysis, JsonLayout layout) {
  return audio_analysis_fields().text(analysis, layout_of(layout));
}

// The reader belongs to the function's static table, which also writes the record, so a field
// added there reaches both directions.
const json::RecordReader<PreviewSegment>& preview_segment_reader() {
  return preview_segment_fields().reader();
}

const json::RecordReader<PresetSuggestion>& preset_suggestion_reader() {
  return preset_suggestion_fields().reader();
}

const json::RecordReader<AudioAnalysis>& audio_analysis_reader() {
  return audio_analysis_fields().reader();
}

}  // namespace qdrc
