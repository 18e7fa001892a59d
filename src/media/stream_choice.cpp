/*
 * Looks up the chosen or default index in the probed list; an index no listed stream carries gives
 * `media.audio`.
 */
#include "media/stream_choice.hpp"

namespace qdrc {

std::optional<AudioStreamInfo> choose_audio_stream(const MediaInfo& media,
                                                   std::optional<std::uint64_t> wanted) {
  const std::uint64_t index = wanted.value_or(media.default_audio_index);
  for (const auto& stream : media.audio_streams) {
    if (stream.index == index) return stream;
  }
  return media.audio;
}

}  // namespace qdrc
