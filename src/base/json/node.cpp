// The node tree: lookups, and the conversions between a parsed Value and a position-less Node.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>

#include "base/json/detail.hpp"
#include "base/json/json.hpp"

namespace qdrc::json {

namespace detail {

// Copies trees between the two representations in opposite directions. convert walks a Value
// recursively and fills a fresh Node in place; to_value walks a Node and moves its strings out, so
// the source is used up. to_node enters the first direction at depth 0 and turns a false result,
// which only the depth check causes, into an error without a position. Scalars cannot fail.
bool convert(const Value& value, Node& out, std::size_t depth) {
  using Type = nlohmann::detail::value_t;
  switch (value.type()) {
    case Type::boolean:
      out.type = Node::Type::Bool;
      out.boolean = value.get<bool>();
      return true;
    case Type::number_integer: {
      const auto v = value.get<std::int64_t>();
      // Non-negative integers are filed as Unsigned however the Value stored them: 5 becomes
      // Unsigned, -5 Signed. The integer readers rely on Signed meaning negative.
      if (v < 0) {
        out.type = Node::Type::Signed;
        out.signed_value = v;
      } else {
        out.type = Node::Type::Unsigned;
        out.unsigned_value = static_cast<std::uint64_t>(v);
      }
      return true;
    }
    case Type::number_unsigned:
      out.type = Node::Type::Unsigned;
      out.unsigned_value = value.get<std::uint64_t>();
      return true;
    case Type::number_float:
      out.type = Node::Type::Float;
      out.float_value = value.get<double>();
      return true;
    case Type::string:
      out.type = Node::Type::String;
      out.string = value.get_ref<const std::string&>();
      return true;
    case Type::array:
      // depth counts the enclosing containers. With a limit of 4, containers at depths 0, 1 and 2
      // pass and one at depth 3 fails, the same bound the parser applies.
      if (depth + 1 >= kMaxDepth) return false;
      out.type = Node::Type::Array;
      out.items.resize(value.size());
      for (std::size_t i = 0; i < value.size(); ++i)
        if (!convert(value[i], out.items[i], depth + 1)) return false;
      return true;
    case Type::object:
      if (depth + 1 >= kMaxDepth) return false;
      out.type = Node::Type::Object;
      out.members.reserve(value.size());
      for (auto it = value.begin(); it != value.end(); ++it) {
        // The member is added first so that its value is built in place; the recursion only
        // touches that value's own subtree, so the reference stays valid.
        out.members.push_back(Member{it.key(), {}, Node{}});
        if (!convert(it.value(), out.members.back().value, depth + 1)) return false;
      }
      return true;
    case Type::null:
    case Type::binary:
    case Type::discarded:
      out.type = Node::Type::Null;
      return true;
  }
  return true;
}

Value to_value(Node&& node) {
  switch (node.type) {
    case Node::Type::Null:
      return Value(nullptr);
    case Node::Type::Bool:
      return Value(node.boolean);
    case Node::Type::Unsigned:
      return Value(node.unsigned_value);
    case Node::Type::Signed:
      return Value(node.signed_value);
    case Node::Type::Float:
      return Value(node.float_value);
    case Node::Type::String:
      return Value(std::move(node.string));
    case Node::Type::Array: {
      Value out = Value::array();
      for (Node& item : node.items) out.push_back(to_value(std::move(item)));
      return out;
    }
    case Node::Type::Object: {
      Value out = Value::object();
      // With a repeated key the last value wins here, whereas find answers the first.
      for (Member& member : node.members) out[member.key] = to_value(std::move(member.value));
      return out;
    }
  }
  return Value(nullptr);
}

}  // namespace detail

// Gives null when the key is absent; the pointer refers into this node and lives no longer than
// it.
const Node* Node::find(std::string_view key) const {
  for (const Member& member : members)
    if (member.key == key) return &member.value;
  return nullptr;
}

ReadResult<Node> to_node(const Value& value) {
  Node node;
  if (!detail::convert(value, node, 0)) return JsonError{"recursion limit exceeded"};
  return node;
}

}  // namespace qdrc::json
