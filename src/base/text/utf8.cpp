/*
 * Checks and repairs UTF-8 by stepping through the bytes with utf8_sequence_at, whose length is at
 * least 1, so both loops advance on every pass and end.
 */
#include "base/text/utf8.hpp"

namespace qdrc {

bool is_well_formed_utf8(std::string_view text) {
  for (std::size_t i = 0; i < text.size();) {
    const Utf8Sequence sequence = utf8_sequence_at(text.substr(i));
    if (!sequence.well_formed) return false;
    i += sequence.length;
  }
  return true;
}

void append_utf8_lossy(std::string& out, std::string_view bytes) {
  // Well-formed runs are copied whole; only the ill-formed parts are looked at twice.
  std::size_t clean_start = 0;
  for (std::size_t i = 0; i < bytes.size();) {
    if (static_cast<unsigned char>(bytes[i]) < 0x80) {
      ++i;
      continue;
    }
    const Utf8Sequence sequence = utf8_sequence_at(bytes.substr(i));
    if (!sequence.well_formed) {
      // For "a", 0xFF, "b" this appends "a" and the replacement, then clean_start becomes 2 and
      // "b" is copied after the loop.
      out.append(bytes.substr(clean_start, i - clean_start));
      out.append(kReplacementCharacter);
      clean_start = i + sequence.length;
    }
    i += sequence.length;
  }
  // Appends nothing when the input ends in an ill-formed part.
  out.append(bytes.substr(clean_start));
}

std::string decode_utf8_lossy(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  append_utf8_lossy(out, bytes);
  return out;
}

}  // namespace qdrc
