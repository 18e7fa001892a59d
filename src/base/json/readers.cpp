// The strict readers: their error messages, the primitive field readers and enumerations.
#include <cstddef>
#include <cstdint>
#include <limits>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>

#include "base/json/detail.hpp"
#include "base/json/json.hpp"

namespace qdrc::json {

namespace {

// A text quoted the way our reader messages quote it: double quotes, with \" \\ \n
// \r \t \0 and other control characters as \u{hex}.
std::string debug_quoted(std::string_view text) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out = "\"";
  for (char c : text) {
    // Plain char may be signed, and a byte from 0x80 up would then be negative and pass the `<
    // 0x20` test. The cast lets UTF-8 sequences through unchanged.
    const auto byte = static_cast<unsigned char>(c);
    switch (c) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      case '\0':
        out += "\\0";
        break;
      default:
        if (byte < 0x20 || byte == 0x7f) {
          out += "\\u{";
          if (byte >= 0x10) out += kHex[byte >> 4];
          out += kHex[byte & 0xf];
          out += '}';
        } else {
          out += c;
        }
    }
  }
  out += '"';
  return out;
}

bool is_container(const Node& node) {
  return node.type == Node::Type::Array || node.type == Node::Type::Object;
}

// start lies before the node's first byte, so one more column is the place just after it. An
// unknown start stays unknown, and error_at then adds no place.
Position after_first_byte(const Node& node) {
  if (!node.start.known()) return {};
  return {node.start.line, node.start.column + 1};
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// Public: errors

JsonError error_at(std::string message, Position at) {
  // Nodes converted from a Value carry no position, and their messages end without a place.
  if (at.known())
    message += " at line " + std::to_string(at.line) + " column " + std::to_string(at.column);
  return JsonError{std::move(message)};
}

// Scalars are described with their value, such as integer `-3`, but containers only by kind, so
// this never looks at items or members.
std::string describe(const Node& found) {
  switch (found.type) {
    case Node::Type::Null:
      return "null";
    case Node::Type::Bool:
      return found.boolean ? "boolean `true`" : "boolean `false`";
    case Node::Type::Unsigned:
      return "integer `" + std::to_string(found.unsigned_value) + "`";
    case Node::Type::Signed:
      return "integer `" + std::to_string(found.signed_value) + "`";
    case Node::Type::Float:
      return "floating point `" + detail::float_text(found.float_value) + "`";
    case Node::Type::String:
      return "string " + debug_quoted(found.string);
    case Node::Type::Array:
      return "sequence";
    case Node::Type::Object:
      return "map";
  }
  return "null";
}

// A scalar is reported at its end, where a reader going through the text would have finished it; a
// container is reported at its start, before its contents.
JsonError invalid_type(const Node& found, std::string_view expected) {
  return error_at("invalid type: " + describe(found) + ", expected " + std::string(expected),
                  is_container(found) ? found.start : found.end);
}

// Containers get only their type set, which is all describe needs. That avoids copying a whole
// tree and keeps the depth limit out of it; the result of convert can be ignored because a scalar
// cannot fail.
JsonError invalid_type(const Value& found, std::string_view expected) {
  Node node;
  if (found.is_array()) {
    node.type = Node::Type::Array;
  } else if (found.is_object()) {
    node.type = Node::Type::Object;
  } else {
    detail::convert(found, node, 0);
  }
  return invalid_type(node, expected);
}

JsonError invalid_value(const Node& found, std::string_view expected) {
  return error_at("invalid value: " + describe(found) + ", expected " + std::string(expected),
                  is_container(found) ? found.start : found.end);
}

JsonError invalid_length(std::size_t length, std::string_view expected, Position at) {
  return error_at(
      "invalid length " + std::to_string(length) + ", expected " + std::string(expected), at);
}

JsonError missing_field(std::string_view field, Position at) {
  return error_at("missing field `" + std::string(field) + "`", at);
}

JsonError duplicate_field(std::string_view field, Position at) {
  return error_at("duplicate field `" + std::string(field) + "`", at);
}

// The wording depends on how many names there are: a and b give "expected `a` or `b`", while a
// third name switches to "expected one of `a`, `b`, `c`". The names keep the caller's order.
JsonError unknown_variant(std::string_view found, std::span<const std::string_view> expected,
                          Position at) {
  std::string message = "unknown variant `" + std::string(found) + "`, ";
  if (expected.empty()) {
    message += "there are no variants";
  } else if (expected.size() == 1) {
    message += "expected `" + std::string(expected[0]) + "`";
  } else if (expected.size() == 2) {
    message += "expected `" + std::string(expected[0]) + "` or `" + std::string(expected[1]) + "`";
  } else {
    message += "expected one of ";
    for (std::size_t i = 0; i < expected.size(); ++i) {
      if (i > 0) message += ", ";
      // Appended piece by piece: GCC 12 warns falsely (-Wrestrict) on "`" + std::string(...).
      message += '`';
      message += expected[i];
      message += '`';
    }
  }
  return error_at(std::move(message), at);
}

JsonError trailing_characters(Position at) {
  return error_at("trailing characters", at);
}

// ---------------------------------------------------------------------------------------------
// Public: primitive readers

namespace detail {

ReadResult<std::string> string_from(const Node& node) {
  if (node.type != Node::Type::String) return invalid_type(node, "a string");
  return node.string;
}

ReadResult<std::optional<std::string>> optional_string_from(const Node& node) {
  // Only null means no value; an empty string is still a value, and every other type is refused
  // with the same words as in string_from.
  if (node.is_null()) return std::optional<std::string>();
  if (node.type != Node::Type::String) return invalid_type(node, "a string");
  return std::optional<std::string>(node.string);
}

ReadResult<bool> bool_from(const Node& node) {
  if (node.type != Node::Type::Bool) return invalid_type(node, "a boolean");
  return node.boolean;
}

namespace {

// An integer of type T; floats, non-numbers: invalid type; out of range: invalid value.
template <class T>
ReadResult<T> integer_from(const Node& node, std::string_view expected) {
  using Limits = std::numeric_limits<T>;
  if (node.type == Node::Type::Unsigned) {
    // The limit is widened to 64 bits, so both sides are unsigned and nothing is cut off before
    // the test. For i32, 2147483647 passes and 2147483648 is an invalid value.
    if (node.unsigned_value > static_cast<std::uint64_t>(Limits::max()))
      return invalid_value(node, expected);
    return static_cast<T>(node.unsigned_value);
  }
  if (node.type == Node::Type::Signed) {
    // A Signed node is negative, so an unsigned T refuses it without looking at the value: -1 read
    // as u32 is an invalid value, not an invalid type.
    if constexpr (!Limits::is_signed) {
      return invalid_value(node, expected);
    } else {
      // Being negative, the value cannot exceed the maximum, so the lower bound is enough. For
      // i32, -2147483649 is refused.
      if (node.signed_value < static_cast<std::int64_t>(Limits::min()))
        return invalid_value(node, expected);
      return static_cast<T>(node.signed_value);
    }
  }
  // Floats end here even when they are whole, so 1.0 is refused, and so is a parsed -0, which the
  // parser stores as a float.
  return invalid_type(node, expected);
}

}  // namespace

ReadResult<std::int32_t> i32_from(const Node& node) {
  return integer_from<std::int32_t>(node, "i32");
}
ReadResult<std::int64_t> i64_from(const Node& node) {
  return integer_from<std::int64_t>(node, "i64");
}
ReadResult<std::uint32_t> u32_from(const Node& node) {
  return integer_from<std::uint32_t>(node, "u32");
}
ReadResult<std::uint64_t> u64_from(const Node& node) {
  return integer_from<std::uint64_t>(node, "u64");
}

ReadResult<std::optional<std::uint64_t>> optional_u64_from(const Node& node) {
  if (node.is_null()) return std::optional<std::uint64_t>();
  auto value = u64_from(node);
  // The error is moved out and returned anew because the two result types differ; its message and
  // place stay those of u64_from.
  if (!value) return std::move(value).error();
  return std::optional<std::uint64_t>(*value);
}

ReadResult<double> f64_from(const Node& node) {
  switch (node.type) {
    case Node::Type::Unsigned:
      // Integers beyond 2^53 may be rounded: 9007199254740993 becomes 9007199254740992.
      return static_cast<double>(node.unsigned_value);
    case Node::Type::Signed:
      return static_cast<double>(node.signed_value);
    case Node::Type::Float:
      return node.float_value;
    default:
      return invalid_type(node, "f64");
  }
}

ReadResult<std::map<std::string, std::string>> string_map_from(const Node& node) {
  if (node.type != Node::Type::Object) return invalid_type(node, "a map");
  std::map<std::string, std::string> out;
  for (const Member& member : node.members) {
    // The first value that is not a string ends the read, and the error carries that value's
    // position, not the map's.
    auto value = string_from(member.value);
    if (!value) return std::move(value).error();
    // A repeated key keeps its last value, and the result is ordered by key, not by position in
    // the text.
    out[member.key] = std::move(*value);
  }
  return out;
}

}  // namespace detail

// ---------------------------------------------------------------------------------------------
// Public: enumerations

ReadResult<std::size_t> read_variant(const Node& node, std::span<const std::string_view> names) {
  // Answers names.size() when nothing matches, which no valid index can equal.
  const auto index_of = [&](std::string_view text) {
    for (std::size_t i = 0; i < names.size(); ++i)
      if (names[i] == text) return i;
    return names.size();
  };
  // A known start means the node was parsed from text. The same mistake is then worded and placed
  // as a syntax error, while a converted node gets a message about its type or shape.
  const bool from_text = node.start.known();

  if (node.type == Node::Type::String) {
    const std::size_t index = index_of(node.string);
    if (index == names.size()) return unknown_variant(node.string, names, node.end);
    return index;
  }
  if (node.type != Node::Type::Object) {
    if (from_text) return error_at("expected value", after_first_byte(node));
    return invalid_type(node, "string or map");
  }
  if (node.members.empty()) {
    // An empty object fails where a key was due, so the error sits at its closing bracket.
    if (from_text) return error_at("expected value", node.close);
    return error_at("invalid value: map, expected map with a single key", {});
  }
  // Only converted nodes are checked for extra members up front. For parsed text the check waits
  // until the first key and value have been judged, so errors come in reading order: {"x":1,"b":2}
  // with x unknown reports the variant, not the second member.
  if (!from_text && node.members.size() > 1)
    return error_at("invalid value: map, expected map with a single key", {});
  const Member& member = node.members.front();
  const std::size_t index = index_of(member.key);
  if (index == names.size()) return unknown_variant(member.key, names, member.key_end);
  // The object form carries no data: {"a":null} means the same as "a", and any other value is
  // refused.
  if (!member.value.is_null()) return invalid_type(member.value, "unit");
  // Only a parsed node can still have a second member here; the error is placed right after the
  // first value, where the closing bracket was expected.
  if (node.members.size() > 1) return error_at("expected value", member.value.end);
  return index;
}

}  // namespace qdrc::json
