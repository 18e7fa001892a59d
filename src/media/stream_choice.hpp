// Which audio track of a file a job or a preview hears: the one the page chose, else the
// file's default. Pure, any thread.
#pragma once

#include <cstdint>
#include <optional>

#include "media/probe.hpp"

namespace qdrc {

// The stream of `media` with index `wanted`, else the default audio stream; none only when the
// media has no default audio stream.
std::optional<AudioStreamInfo> choose_audio_stream(const MediaInfo& media,
                                                   std::optional<std::uint64_t> wanted);

}  // namespace qdrc
