// UTF-8 as every layer takes it: strict (no overlong forms, no surrogates, nothing beyond
// U+10FFFF), with ill-formed bytes replaced the way the Unicode standard recommends, one U+FFFD
// per maximal ill-formed subpart. Paths and tool output on Linux are bytes; the page and the
// state files are UTF-8 text.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace qdrc {

inline constexpr std::string_view kReplacementCharacter = "\xEF\xBF\xBD";  // U+FFFD

struct Utf8Sequence {
  std::size_t length;  // at least 1
  bool well_formed;
};

// The sequence that `text` (not empty) begins with: an ASCII byte or a well-formed multi-byte
// sequence, or else the maximal ill-formed subpart there (the longest start that could still
// have become a sequence; a byte that starts none is a subpart of one byte). Inline: the JSON
// writer asks it for every byte of 0x80 or above.
inline Utf8Sequence utf8_sequence_at(std::string_view text) {
  const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
  const unsigned char lead = byte(0);
  if (lead < 0x80) return {1, true};
  std::size_t length = 0;
  unsigned char low = 0x80;  // the range of the first continuation byte
  unsigned char high = 0xBF;
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
    if (lead == 0xE0) low = 0xA0;   // no overlong forms
    if (lead == 0xED) high = 0x9F;  // no surrogates
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
    if (lead == 0xF0) low = 0x90;   // no overlong forms
    if (lead == 0xF4) high = 0x8F;  // nothing beyond U+10FFFF
  } else {
    return {1, false};
  }
  for (std::size_t i = 1; i < length; ++i) {
    const bool fits =
        i < text.size() && byte(i) >= (i == 1 ? low : 0x80) && byte(i) <= (i == 1 ? high : 0xBF);
    if (!fits) return {i, false};
  }
  return {length, true};
}

bool is_well_formed_utf8(std::string_view text);

// `bytes` as UTF-8 text with every ill-formed sequence replaced by U+FFFD.
std::string decode_utf8_lossy(std::string_view bytes);
// The same, appended to `out`.
void append_utf8_lossy(std::string& out, std::string_view bytes);

}  // namespace qdrc
