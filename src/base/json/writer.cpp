// The writers: compact and pretty layout, string escaping and the shortest round-trip float text.
#include <charconv>
#include <cmath>
#include <cstdint>
#include <string>
#include <string_view>

#include "base/json/detail.hpp"
#include "base/json/json.hpp"
#include "base/text/utf8.hpp"

namespace qdrc::json {

namespace {

// The sign, digits and exponent are kept apart so that float_text can place the point itself.
// 1234.5 is held as digits "12345" and exponent 4, that is 0.12345 * 10^4.
struct Decimal {
  bool negative = false;
  std::string digits;  // significant digits, no leading zeros (just "0" for zero)
  int exponent = 0;    // the value is 0.d1d2... * 10^exponent
};

// The shortest digits that read back to `value` (finite).
Decimal shortest_decimal(double value) {
  char buf[64];
  // Without a precision argument, to_chars writes the fewest digits that still read back to the
  // same double: 1234.5 gives "1.2345e+03".
  const auto [end, ec] = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::scientific);
  (void)ec;  // cannot fail: the buffer holds any double in scientific form
  std::string_view text(buf, static_cast<std::size_t>(end - buf));
  Decimal d;
  if (!text.empty() && text.front() == '-') {
    d.negative = true;
    text.remove_prefix(1);
  }
  const std::size_t e = text.find('e');
  for (char c : text.substr(0, e))
    if (c != '.') d.digits.push_back(c);
  int exp10 = 0;
  std::string_view exp_text = text.substr(e + 1);
  // from_chars takes a minus sign but no plus, so "+03" would fail to parse and leave exp10 at 0.
  if (!exp_text.empty() && exp_text.front() == '+') exp_text.remove_prefix(1);
  std::from_chars(exp_text.data(), exp_text.data() + exp_text.size(), exp10);
  // Scientific form has one digit before the point and Decimal has none, so the exponent grows by
  // one: 1.2345e+03 becomes 0.12345 * 10^4.
  d.exponent = exp10 + 1;
  return d;
}

}  // namespace

namespace detail {

// Chooses among four layouts by where the point falls relative to the digits. Each finite result
// holds a point or an exponent, so it can't be mistaken for an integer.
std::string float_text(double value) {
  if (std::isnan(value)) return "NaN";
  if (std::isinf(value)) return value < 0 ? "-inf" : "inf";
  // -0.0 compares equal to 0.0, so only signbit can tell the two apart.
  if (value == 0.0) return std::signbit(value) ? "-0.0" : "0.0";
  const Decimal d = shortest_decimal(value);
  const int length = static_cast<int>(d.digits.size());
  const int kk = d.exponent;  // 10^(kk-1) <= |value| < 10^kk
  std::string out = d.negative ? "-" : "";
  // All digits lie before the point: 1500 has digits "15" and kk 4, so two zeros are added, giving
  // "1500.0".
  if (length <= kk && kk <= 16) {
    out += d.digits;
    out.append(static_cast<std::size_t>(kk - length), '0');
    out += ".0";
  } else if (0 < kk && kk <= 16) {
    // The point falls among the digits: 1234.5 has kk 4, giving "1234", the point and "5". The
    // first branch took length <= kk, so at least one digit is left for the fraction.
    out += d.digits.substr(0, static_cast<std::size_t>(kk));
    out += '.';
    out += d.digits.substr(static_cast<std::size_t>(kk));
  } else if (-5 < kk && kk <= 0) {
    // Small fractions: 0.00012 has digits "12" and kk -3, so three zeros go between the point and
    // the digits.
    out += "0.";
    out.append(static_cast<std::size_t>(-kk), '0');
    out += d.digits;
  } else {
    // Everything else takes an exponent, written without a plus or padding: 1e16 gives "1e16" and
    // 0.00000015 gives "1.5e-7".
    out += d.digits.front();
    if (length > 1) {
      out += '.';
      out += d.digits.substr(1);
    }
    out += 'e';
    out += std::to_string(kk - 1);
  }
  return out;
}

}  // namespace detail

namespace {

// Appends the escape of an ASCII byte that needs one (a control character, '"' or '\\').
void append_escape(std::string& out, char c) {
  static constexpr char kHex[] = "0123456789abcdef";
  switch (c) {
    case '"':
      out += "\\\"";
      return;
    case '\\':
      out += "\\\\";
      return;
    case '\b':
      out += "\\b";
      return;
    case '\t':
      out += "\\t";
      return;
    case '\n':
      out += "\\n";
      return;
    case '\f':
      out += "\\f";
      return;
    case '\r':
      out += "\\r";
      return;
    default: {
      const auto byte = static_cast<unsigned char>(c);
      const char escape[] = {'\\', 'u', '0', '0', kHex[byte >> 4], kHex[byte & 0xf]};
      out.append(escape, sizeof escape);
    }
  }
}

// Tells append_string where its bulk copy must stop. Bytes from 0x80 up count too, because their
// UTF-8 sequence has to be checked first. The cast matters where char is signed: such bytes would
// be negative and pass for control characters.
bool needs_care(char c) {
  const auto byte = static_cast<unsigned char>(c);
  return byte < 0x20 || byte >= 0x80 || c == '"' || c == '\\';
}

void newline(std::string& out, std::size_t level) {
  out += '\n';
  out.append(level * 2, ' ');
}

// Recurses once per nesting level, appending to the one shared string. Object members come out in
// the container's own iteration order, so that order is decided by the type J.
template <class J>
void write_value(std::string& out, const J& value, bool pretty, std::size_t level) {
  using Type = nlohmann::detail::value_t;
  switch (value.type()) {
    case Type::boolean:
      out += value.template get<bool>() ? "true" : "false";
      return;
    case Type::number_integer:
      out += std::to_string(value.template get<std::int64_t>());
      return;
    case Type::number_unsigned:
      out += std::to_string(value.template get<std::uint64_t>());
      return;
    case Type::number_float:
      out += format_float(value.template get<double>());
      return;
    case Type::string:
      append_string(out, value.template get_ref<const std::string&>());
      return;
    case Type::array: {
      // Empty containers are finished here, otherwise the pretty layout would put a line break
      // between the brackets.
      if (value.empty()) {
        out += "[]";
        return;
      }
      out += '[';
      bool first = true;
      for (const auto& item : value) {
        if (!first) out += ',';
        first = false;
        if (pretty) newline(out, level + 1);
        write_value(out, item, pretty, level + 1);
      }
      // The closing bracket returns to the container's own indent, one level less than its items.
      if (pretty) newline(out, level);
      out += ']';
      return;
    }
    case Type::object: {
      if (value.empty()) {
        out += "{}";
        return;
      }
      out += '{';
      bool first = true;
      for (auto it = value.begin(); it != value.end(); ++it) {
        if (!first) out += ',';
        first = false;
        if (pretty) newline(out, level + 1);
        append_string(out, it.key());
        out += pretty ? ": " : ":";
        write_value(out, it.value(), pretty, level + 1);
      }
      if (pretty) newline(out, level);
      out += '}';
      return;
    }
    case Type::null:
    case Type::binary:
    case Type::discarded:
      out += "null";
      return;
  }
  out += "null";
}

template <class J>
std::string write_text(const J& value, bool pretty) {
  std::string out;
  write_value(out, value, pretty, 0);
  return out;
}

}  // namespace

std::string format_float(double value) {
  // JSON has no NaN or infinity, so they must be caught before float_text, which would write them
  // as words.
  if (!std::isfinite(value)) return "null";
  return detail::float_text(value);
}

// At the top of each turn i stands at the start of a character. A turn copies a plain run, then
// handles one escape or one multi-byte sequence; the sequence's length must be at least 1 or the
// loop would not end.
void append_string(std::string& out, std::string_view text) {
  out += '"';
  std::size_t i = 0;
  while (i < text.size()) {
    // Runs of bytes that stand for themselves are copied whole.
    std::size_t plain = i;
    while (plain < text.size() && !needs_care(text[plain])) ++plain;
    out.append(text.data() + i, plain - i);
    i = plain;
    if (i == text.size()) break;
    // An ASCII byte that stopped the run is a control character, a quote or a backslash, which is
    // what append_escape expects.
    if (static_cast<unsigned char>(text[i]) < 0x80) {
      append_escape(out, text[i]);
      ++i;
      continue;
    }
    const Utf8Sequence sequence = utf8_sequence_at(text.substr(i));
    if (sequence.well_formed) {
      out.append(text.data() + i, sequence.length);
    } else {
      // The ill-formed bytes are skipped and a single replacement stands for the whole sequence,
      // so they never reach the output.
      out += kReplacementCharacter;
    }
    i += sequence.length;
  }
  out += '"';
}

void append_float(std::string& out, double value) {
  if (!std::isfinite(value)) {
    out += "null";
    return;
  }
  out += detail::float_text(value);
}

std::string write_compact(const Ordered& value) {
  return write_text(value, false);
}
std::string write_compact(const Value& value) {
  return write_text(value, false);
}
std::string write_pretty(const Ordered& value) {
  return write_text(value, true);
}
std::string write_pretty(const Value& value) {
  return write_text(value, true);
}

}  // namespace qdrc::json
