// Text services shared by every layer: number formatting for FFmpeg argument and filter texts,
// and the Unicode-aware text operations the path, preset and tool-output checks need.
//
// All functions are pure, thread-safe and never fail: text is UTF-8; an ill-formed byte
// sequence is never white space and is passed through unchanged where text is copied.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace qdrc {

// `value` in fixed-point form with exactly `decimals` digits after the point, correctly rounded
// from the exact binary value with ties to the even digit (1.45 -> "1.4", 2.25 -> "2.2",
// 0.125 with 2 -> "0.12"). Non-finite values are written as "inf", "-inf" or "NaN".
std::string format_fixed(double value, int decimals);

// Full Unicode lower-casing with the root (language-neutral) rules: every cased letter, not
// only A to Z; one character may become several ("İ" -> "i̇") and a capital sigma at the end of
// a word becomes the final form "ς".
std::string unicode_to_lower(std::string_view text);

// Only the ASCII letters A to Z lowered; every other byte kept.
std::string ascii_to_lower(std::string_view text);

// True for a code point with the Unicode White_Space property (space, tab, line feed, carriage
// return, form feed, vertical tab, U+0085, U+00A0, U+1680, U+2000..U+200A, U+2028, U+2029,
// U+202F, U+205F, U+3000).
bool is_unicode_whitespace(char32_t code_point);

// `text` without Unicode white space at either end (a view into `text`).
std::string_view trim_unicode_whitespace(std::string_view text);

// The runs of non-white-space characters of `text`, in order (views into `text`); white space
// as in is_unicode_whitespace. An empty or all-space text gives an empty list.
std::vector<std::string_view> split_unicode_whitespace(std::string_view text);

// Reads the WHOLE text as a decimal 64-bit float, nothing trimmed:
//   [+-]? ( inf | infinity | nan )                     letters in any case, or
//   [+-]? digits [. digits?] | [+-]? . digits,  then optionally  (e|E) [+-]? digits
// i.e. at least one digit before or after the point. Hexadecimal forms, "nan(...)", white space
// and trailing characters are rejected. A value too large for a double reads as an infinity and
// one too small as a (signed) zero, like the correctly rounded conversion it is.
std::optional<double> parse_decimal_float(std::string_view text);

// A text from outside (a feed's field, a signature's comment) as an error message quotes it:
// whole up to `max_bytes`, else its first bytes up to a character boundary and "…", so that a
// hostile text of any length gives a message of a readable size.
std::string quoted_excerpt(std::string_view text, std::size_t max_bytes = 80);

}  // namespace qdrc
