// Pieces shared by more than one part of the JSON module: the nesting limit, the float text the
// writers and the reader messages both use, and the conversions between Value and Node that the
// parser and the messages need. Not part of the module's face (json.hpp).
#pragma once

#include <cstddef>
#include <string>

#include "base/json/json.hpp"

namespace qdrc::json::detail {

// Deeper nesting than this is refused, so that nothing recursive here can exhaust the stack.
constexpr std::size_t kMaxDepth = 128;

// The shortest round-trip text of `value`, laid out as format_float describes; non-finite values
// give "NaN", "inf" and "-inf" (for messages; the writers write null).
std::string float_text(double value);

// Fills `out` from `value` without positions; false beyond kMaxDepth levels of nesting.
bool convert(const Value& value, Node& out, std::size_t depth);

// The Value of a node tree; a repeated key keeps its last value.
Value to_value(Node&& node);

}  // namespace qdrc::json::detail
