// Channel layout names as they may appear inside an FFmpeg filter graph.
//
// A channel layout read from ffprobe ends up in filter-graph text, so only a short text over a
// fixed alphabet that is a known layout name ("5.1(side)") or has the shape of a numeric layout
// ("22.2", "6.1(back)") passes; everything else becomes "no layout". Pure functions, any thread,
// never fail. Part of qdrc_tools (the probe uses it); no dependency on the audio layer.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace qdrc {

// The trimmed (Unicode white space), ASCII-lower-cased layout when it is acceptable, else none.
// Idempotent: a normalised layout comes back unchanged.
// Takes an optional<string>, a string, a string_view or a literal alike.
std::optional<std::string> normalize_channel_layout(std::optional<std::string_view> layout);

// True when `text` is not empty and consists only of 'a'..'z' and '-' (the part of a numeric
// layout between parentheses, as in "6.1(back)").
bool is_layout_suffix(std::string_view text);

// The layout FFmpeg takes for a stream of `channels` channels that states none (it warns
// "Guessed Channel Layout" and decodes it so): the first of its standard layouts with that
// many channels. mono, stereo, 2.1, 4.0, 5.0, 5.1, 6.1, 7.1, hexadecagonal (16) and 22.2 (24);
// none for other counts, which FFmpeg leaves without a layout. "hexadecagonal" does not pass
// normalize_channel_layout, so only the filter graph uses it.
std::optional<std::string_view> guessed_channel_layout(std::uint32_t channels);

}  // namespace qdrc
