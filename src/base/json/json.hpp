// JSON for records: writers that lay records out in field order, and strict readers whose
// messages match the wording the page and the stored files have always seen
// ("missing field `preset`", "invalid type: integer `5`, expected a string", ...).
//
// Two kinds of input reach the readers:
//  * a parsed `Value` (command arguments, tool output): keys are unique (a repeated key kept its
//    last value when the text was parsed) and come in ascending byte order; messages carry no
//    position. A record array that is too long is "invalid length N, expected fewer elements in
//    array".
//  * a document text (resume-state files, the analysis cache, the loudnorm summary): it is
//    parsed into a `Node` tree that keeps members in document order WITH repeats and the
//    position of every token, so a repeat is "duplicate field `x`" and every message ends with
//    " at line L column C" (L from 1; C = bytes of line L consumed when the reader stopped).
//    A record array that is too long is the "trailing characters" error.
// Both go through the same readers: a `Value` is turned into a position-less `Node` first.
//
// Writing a record reader takes a few lines. Fields are listed in field order (the order of the
// array form); keys are compared byte for byte; unknown keys are skipped:
//
//   struct Example { std::string name; std::optional<std::string> dir; std::int32_t boost = 0;
//                    Stage stage{}; Inner inner; };
//
//   json::ReadResult<Inner> read_inner(const json::Node& node);  // a RecordReader, or by hand
//
//   const json::RecordReader<Example>& example_reader() {
//     static const auto reader = json::RecordReader<Example>("Example")
//         .required("name", &Example::name, json::read_string)         // must be present
//         .optional("dir", &Example::dir, json::read_optional_string)  // object: may be absent
//                                                                      // (none); array: needed
//         .defaulted("boost", &Example::boost, json::read_i32, 50)     // absent anywhere: 50
//         .required("stage", &Example::stage,
//                   json::variant_reader<Stage>({{"awaiting_encode", Stage::AwaitingEncode}}))
//         .required("inner", &Example::inner, read_inner);            // nested record
//     return reader;
//   }
//
//   example_reader()(value)              // a Value: object or array, else
//                                        // "invalid type: ..., expected struct Example"
//   example_reader().from_object(value)  // only the object form (from_array: only the array)
//   json::read_document(text, example_reader())  // a file: syntax errors, then the record's,
//                                                // then only white space may follow
//   json::read_document(text, [](const json::Node& n) {        // a file holding a list
//     return json::read_vector(n, example_reader()); });
//   json::read_vector(requests_value, example_reader())        // a list in a command argument
//   json::read_u64(value), json::read_string(value)            // one argument value
//
// A field reader is any callable `ReadResult<F>(const Node&)`. A hand-written one should make
// its errors with the builders below (invalid_type, invalid_value, unknown_variant, or
// error_at(message, node.end)), which add the node's position when it has one; errors of inner
// readers already carry theirs, so readers nest without further work. Records must be
// default-constructible; a field reader's error ends the reading and the partial record is
// dropped.
//
// Writing: build an `Ordered` (keys stay in insertion order), then write_compact (the page)
// or write_pretty (files); a record with a field table (fields.hpp) is read and written from
// that table instead. Floats are written in the shortest round-trip form, integral ones
// with ".0"; non-finite floats as null.
//
// Everything here is a pure function of its arguments, safe from any thread, and never throws
// (apart from std::bad_alloc).
#pragma once

#include <nlohmann/json.hpp>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "base/errors/error.hpp"

namespace qdrc::json {

// Parsed command arguments and tool output: object keys in ascending byte order, unique.
using Value = nlohmann::json;
// Records being built for writing: keys in insertion (= field) order.
using Ordered = nlohmann::ordered_json;

template <class T>
using ReadResult = Expected<T, JsonError>;

// ---------------------------------------------------------------------------------------------
// Writing

// The shortest text that reads back to the same double, laid out like this: integral values
// keep ".0" ("1.0", "-0.0", "1000000000000000.0"); plain decimals from 1e-5 up to below 1e16
// ("0.1", "0.00001", "123.456"); otherwise an exponent without "+" or leading zeros ("1e16",
// "1.5e21", "1e-6", "5e-324"). Non-finite values give "null".
std::string format_float(double value);

// No white space between tokens.
std::string write_compact(const Ordered& value);
std::string write_compact(const Value& value);

// Two spaces of indent per level, each member and element on its own line, one space after each
// colon, empty containers as [] and {}, no line feed at the end.
std::string write_pretty(const Ordered& value);
std::string write_pretty(const Value& value);
// Both writers escape strings alike: " and \ with a backslash, below U+0020 as \b \t \n \f \r or
// \u00xx (lower-case hex), everything else as its UTF-8 bytes ("/" unescaped). A byte sequence
// that is not UTF-8 is written as U+FFFD.

// The pieces of the writers, for records written straight into one text: `text` as a JSON
// string (quotes included, escaped as above) and format_float(value), appended to `out`.
void append_string(std::string& out, std::string_view text);
void append_float(std::string& out, double value);

// An optional member value for writing: null when empty. (nullable(reader) below is the
// reading counterpart.)
template <class T>
Ordered nullable(const std::optional<T>& value) {
  return value ? Ordered(*value) : Ordered(nullptr);
}

// ---------------------------------------------------------------------------------------------
// Positions and the node tree

// A place in a document text; line 0 means "unknown" (a node made from a Value).
struct Position {
  std::size_t line = 0;
  std::size_t column = 0;
  bool known() const { return line != 0; }
  friend bool operator==(const Position&, const Position&) = default;
};

struct Member;

// One JSON value as the strict readers see it.
struct Node {
  enum class Type { Null, Bool, Unsigned, Signed, Float, String, Array, Object };

  Type type = Type::Null;
  bool boolean = false;
  std::uint64_t unsigned_value = 0;  // Unsigned: an integer written without fraction/exponent, >= 0
  std::int64_t signed_value = 0;     // Signed: such an integer below 0
  double float_value = 0.0;          // Float: written with a fraction or exponent, beyond 64-bit
                                     // integers, or "-0"
  std::string string;
  std::vector<Node> items;      // Array
  std::vector<Member> members;  // Object: in document order, repeated keys kept
  Position start;               // just before the value's first byte
  Position end;                 // just after its first token (a scalar: the whole value)
  Position close;               // Array/Object: just after the closing bracket

  bool is_null() const { return type == Type::Null; }
  bool is_number() const {
    return type == Type::Unsigned || type == Type::Signed || type == Type::Float;
  }
  // The first member with this key, or nullptr (also when this is no object).
  const Node* find(std::string_view key) const;
};

struct Member {
  std::string key;
  Position key_end;  // just after the key's closing quote
  Node value;
};

// The node tree of a parsed value, without positions. Fails only beyond 128 levels of nesting
// ("recursion limit exceeded"). Binary and discarded values become null.
ReadResult<Node> to_node(const Value& value);

// ---------------------------------------------------------------------------------------------
// Parsing texts

// One JSON document; white space (space, tab, line feed, carriage return) may follow it, anything
// else is "trailing characters". Repeated keys keep their last value. Errors end with
// " at line L column C". A leading byte-order mark is refused. Nesting is limited to 128.
ReadResult<Value> parse(std::string_view text);

// The document as a node tree with positions; same rules as `parse`.
ReadResult<Node> parse_document(std::string_view text);

namespace detail {
// The tree and the byte offset just after the root value; no check of what follows.
ReadResult<std::pair<Node, std::size_t>> parse_prefix(std::string_view text);
// Nothing but JSON white space from `offset` on, else the trailing-characters error.
Expected<void, JsonError> check_trailing(std::string_view text, std::size_t offset);
}  // namespace detail

// Parses `text`, reads its root with `read` (a callable `ReadResult<T>(const Node&)`), then
// checks that only white space follows: a syntax error first, then the reader's error, then
// trailing characters.
template <class Read>
auto read_document(std::string_view text, Read&& read) -> std::invoke_result_t<Read&, const Node&> {
  auto parsed = detail::parse_prefix(text);
  if (!parsed) return std::move(parsed).error();
  auto result = read(parsed->first);
  if (!result) return result;
  if (auto rest = detail::check_trailing(text, parsed->second); !rest)
    return std::move(rest).error();
  return result;
}

// ---------------------------------------------------------------------------------------------
// Errors, in the reader's own wording. Each adds " at line L column C" when it has a position.

// `message` plus the position suffix when `at` is known.
JsonError error_at(std::string message, Position at);

// How a message names a value found: "null", "boolean `true`", "integer `5`", "integer `-1`",
// "floating point `50.0`", "string \"abc\"", "sequence", "map".
std::string describe(const Node& found);

// "invalid type: {found}, expected {expected}", at the end of a scalar or at the start of a
// container.
JsonError invalid_type(const Node& found, std::string_view expected);
JsonError invalid_type(const Value& found, std::string_view expected);
// "invalid value: {found}, expected {expected}", at the end of the value.
JsonError invalid_value(const Node& found, std::string_view expected);
// "invalid length {length}, expected {expected}".
JsonError invalid_length(std::size_t length, std::string_view expected, Position at = {});
// "missing field `{field}`".
JsonError missing_field(std::string_view field, Position at = {});
// "duplicate field `{field}`".
JsonError duplicate_field(std::string_view field, Position at = {});
// "unknown variant `{found}`, expected `a`" / "expected `a` or `b`" /
// "expected one of `a`, `b`, `c`".
JsonError unknown_variant(std::string_view found, std::span<const std::string_view> expected,
                          Position at = {});
// "trailing characters".
JsonError trailing_characters(Position at = {});

// ---------------------------------------------------------------------------------------------
// Primitive readers. Each is a callable object taking a `const Node&` or a `const Value&`, so it
// can be passed as a field reader. Numbers follow the integer rules: a number written with a
// fraction or exponent is floating point even when whole (invalid type); an integer out of the
// type's range, or negative for an unsigned type, is an invalid value.

namespace detail {
ReadResult<std::string> string_from(const Node& node);                          // "a string"
ReadResult<std::optional<std::string>> optional_string_from(const Node& node);  // null: none
ReadResult<bool> bool_from(const Node& node);                                   // "a boolean"
ReadResult<std::int32_t> i32_from(const Node& node);                            // "i32"
ReadResult<std::int64_t> i64_from(const Node& node);                            // "i64"
ReadResult<std::uint32_t> u32_from(const Node& node);                           // "u32"
ReadResult<std::uint64_t> u64_from(const Node& node);                           // "u64"
ReadResult<std::optional<std::uint64_t>> optional_u64_from(const Node& node);   // null: none
ReadResult<double> f64_from(const Node& node);  // "f64"; any number, 12 reads as 12.0
// "a map" whose values are strings ("a string"); a repeated key keeps its last value.
ReadResult<std::map<std::string, std::string>> string_map_from(const Node& node);

template <class>
struct result_value;
template <class T, class E>
struct result_value<Expected<T, E>> {
  using type = T;
};

template <auto Read>
struct Reader {
  auto operator()(const Node& node) const { return Read(node); }
  auto operator()(const Value& value) const -> decltype(Read(std::declval<const Node&>())) {
    auto node = to_node(value);
    if (!node) return std::move(node).error();
    return Read(*node);
  }
};
}  // namespace detail

// The value type T of a reader that returns ReadResult<T>.
template <class Read>
using read_type_t =
    typename detail::result_value<std::invoke_result_t<const Read&, const Node&>>::type;

inline constexpr detail::Reader<&detail::string_from> read_string{};
inline constexpr detail::Reader<&detail::optional_string_from> read_optional_string{};
inline constexpr detail::Reader<&detail::bool_from> read_bool{};
inline constexpr detail::Reader<&detail::i32_from> read_i32{};
inline constexpr detail::Reader<&detail::i64_from> read_i64{};
inline constexpr detail::Reader<&detail::u32_from> read_u32{};
inline constexpr detail::Reader<&detail::u64_from> read_u64{};
inline constexpr detail::Reader<&detail::optional_u64_from> read_optional_u64{};
inline constexpr detail::Reader<&detail::f64_from> read_f64{};
inline constexpr detail::Reader<&detail::string_map_from> read_string_map{};

// Reads a Value with any Node reader.
template <class Read>
auto read_value(const Value& value, const Read& read)
    -> std::invoke_result_t<const Read&, const Node&> {
  auto node = to_node(value);
  if (!node) return std::move(node).error();
  return read(*node);
}

// A reader of std::optional<T> from a reader of T: null reads as none. (The overload taking an
// std::optional is the writer's counterpart above.)
template <class Read>
auto nullable(Read read) {
  using T = read_type_t<Read>;
  return [read = std::move(read)](const Node& node) -> ReadResult<std::optional<T>> {
    if (node.is_null()) return std::optional<T>();
    auto value = read(node);
    if (!value) return std::move(value).error();
    return std::optional<T>(std::move(value).value());
  };
}

// A JSON array read element by element; anything else is "invalid type: ..., expected a
// sequence". The first failing element ends the reading.
template <class Read>
auto read_vector(const Node& node, const Read& read) -> ReadResult<std::vector<read_type_t<Read>>> {
  if (node.type != Node::Type::Array) return invalid_type(node, "a sequence");
  std::vector<read_type_t<Read>> out;
  out.reserve(node.items.size());
  for (const Node& item : node.items) {
    auto value = read(item);
    if (!value) return std::move(value).error();
    out.push_back(std::move(value).value());
  }
  return out;
}
template <class Read>
auto read_vector(const Value& value, const Read& read)
    -> ReadResult<std::vector<read_type_t<Read>>> {
  return read_value(value, [&](const Node& node) { return read_vector(node, read); });
}

// An enumeration written as one of `names` (a string, or an object whose one member has such a
// key and the value null); the answer is the index into `names`. Other texts and keys:
// "unknown variant `x`, expected ...". From a document, any other shape is the syntax error
// "expected value" (an empty object, a second member) or "invalid type: ..., expected unit" (a
// member value other than null); from a Value, "invalid type: ..., expected string or map" or
// "invalid value: map, expected map with a single key".
ReadResult<std::size_t> read_variant(const Node& node, std::span<const std::string_view> names);

// A field reader for an enum from (text, value) pairs, e.g.
// variant_reader<Kind>({{"quiet", Kind::Quiet}, {"loud", Kind::Loud}}).
template <class E>
auto variant_reader(std::initializer_list<std::pair<std::string_view, E>> table) {
  std::vector<std::string_view> names;
  std::vector<E> values;
  for (const auto& [name, value] : table) {
    names.push_back(name);
    values.push_back(value);
  }
  return [names = std::move(names), values = std::move(values)](const Node& node) -> ReadResult<E> {
    auto index = read_variant(node, names);
    if (!index) return std::move(index).error();
    return values[*index];
  };
}

// ---------------------------------------------------------------------------------------------
// Records

// Where a field's value lives in its record. A plain member (`&R::name`) needs none of these;
// `member_of(&R::settings, &Settings::name)` is a member of a member, for a record that keeps
// some of its flat keys in a value of their own; `read_and_dropped(access)` is read and checked
// like any field and then dropped, for a key that repeats a value another key holds (its writer
// writes it from `access`).
template <class R, class F>
struct MemberAccess {
  using record_type = R;
  using value_type = F;
  F R::*member;
  const F& get(const R& record) const { return record.*member; }
  void set(R& record, F value) const { record.*member = std::move(value); }
};

template <class R, class M, class F>
struct NestedAccess {
  using record_type = R;
  using value_type = F;
  M R::*outer;
  F M::*inner;
  const F& get(const R& record) const { return (record.*outer).*inner; }
  void set(R& record, F value) const { (record.*outer).*inner = std::move(value); }
};

template <class Access>
struct DroppedAccess {
  using record_type = typename Access::record_type;
  using value_type = typename Access::value_type;
  Access written_from;
  const value_type& get(const record_type& record) const { return written_from.get(record); }
  void set(record_type&, value_type) const {}
};

template <class A>
concept FieldAccess = requires {
  typename A::record_type;
  typename A::value_type;
};

template <class R, class M, class F>
constexpr NestedAccess<R, M, F> member_of(M R::*outer, F M::*inner) {
  return {outer, inner};
}
template <class Access>
constexpr DroppedAccess<Access> read_and_dropped(Access written_from) {
  return {written_from};
}

// How a missing field is treated.
enum class Presence {
  Required,   // object: "missing field"; array: "invalid length"
  Optional,   // object: the member's value-initialised F{} (none for std::optional); array:
              // "invalid length" (it must be given, null for none)
  Defaulted,  // object and array: the given default
};

// Reads a record R (default-constructible) from a JSON object or a JSON array of its field
// values in field order, with the rules in this file's header comment:
//  object: members in container order; a known key's value is read at once (its error ends the
//   reading); unknown keys are skipped; a known key seen twice is "duplicate field" (documents
//   only); after the last member, missing fields in field order: "missing field `k`" at the
//   closing brace.
//  array: element i is field i; when the array ends, a defaulted field takes its default and
//   any other field is "invalid length i, expected struct R with N elements" at the closing
//   bracket; surplus elements: "trailing characters" at the first surplus element (documents)
//   or "invalid length M, expected fewer elements in array" (Values).
//  anything else: "invalid type: {found}, expected struct R".
template <class R>
class RecordReader {
 public:
  // `name` as messages show it, e.g. "EnqueueRequest".
  explicit RecordReader(std::string name) : name_(std::move(name)) {}

  template <class F, class Read>
  RecordReader& required(std::string key, F R::*member, Read read) {
    return required(std::move(key), MemberAccess<R, F>{member}, std::move(read));
  }
  template <class F, class Read>
  RecordReader& optional(std::string key, F R::*member, Read read) {
    return optional(std::move(key), MemberAccess<R, F>{member}, std::move(read));
  }
  template <class F, class Read, class D>
  RecordReader& defaulted(std::string key, F R::*member, Read read, D value) {
    return defaulted(std::move(key), MemberAccess<R, F>{member}, std::move(read), std::move(value));
  }
  template <FieldAccess A, class Read>
  RecordReader& required(std::string key, A access, Read read) {
    using F = typename A::value_type;
    return add(std::move(key), access, std::move(read), Presence::Required, F{});
  }
  template <FieldAccess A, class Read>
  RecordReader& optional(std::string key, A access, Read read) {
    using F = typename A::value_type;
    return add(std::move(key), access, std::move(read), Presence::Optional, F{});
  }
  template <FieldAccess A, class Read, class D>
  RecordReader& defaulted(std::string key, A access, Read read, D value) {
    using F = typename A::value_type;
    return add(std::move(key), access, std::move(read), Presence::Defaulted, F(std::move(value)));
  }
  // A member whose value is an object (or array) of more of this record's own fields, read by
  // `inner` into the same record: a file keeps a nested object whose values the record holds
  // elsewhere. `inner` must outlive this reader (tables are function statics).
  RecordReader& inline_record(std::string key, const RecordReader<R>& inner, Presence presence) {
    Field field{std::move(key), presence, {}, {}};
    field.read = [&inner](const Node& node, R& record) { return inner.fill(node, record); };
    field.assign_default = [](R&) {};
    fields_.push_back(std::move(field));
    return *this;
  }

  const std::string& name() const { return name_; }

  // Object or array.
  ReadResult<R> operator()(const Node& node) const {
    if (node.type == Node::Type::Object) return from_object(node);
    if (node.type == Node::Type::Array) return from_array(node);
    return invalid_type(node, "struct " + name_);
  }
  ReadResult<R> operator()(const Value& value) const {
    return read_value(value, [this](const Node& node) { return (*this)(node); });
  }

  // Object or array, read into `record`: the fields of this reader are set, the rest is left.
  Expected<void, JsonError> fill(const Node& node, R& record) const {
    if (node.type == Node::Type::Object) return fill_object(node, record);
    if (node.type == Node::Type::Array) return fill_array(node, record);
    return invalid_type(node, "struct " + name_);
  }

  // Only the object form; anything else is "invalid type: ..., expected struct R".
  ReadResult<R> from_object(const Node& node) const {
    if (node.type != Node::Type::Object) return invalid_type(node, "struct " + name_);
    R record{};
    if (auto done = fill_object(node, record); !done) return std::move(done).error();
    return record;
  }
  ReadResult<R> from_object(const Value& value) const {
    return read_value(value, [this](const Node& node) { return from_object(node); });
  }

  // Only the array form; anything else is "invalid type: ..., expected struct R".
  ReadResult<R> from_array(const Node& node) const {
    if (node.type != Node::Type::Array) return invalid_type(node, "struct " + name_);
    R record{};
    if (auto done = fill_array(node, record); !done) return std::move(done).error();
    return record;
  }
  ReadResult<R> from_array(const Value& value) const {
    return read_value(value, [this](const Node& node) { return from_array(node); });
  }

 private:
  Expected<void, JsonError> fill_object(const Node& node, R& record) const {
    std::vector<bool> seen(fields_.size(), false);
    for (const Member& member : node.members) {
      const std::size_t index = find(member.key);
      if (index == fields_.size()) continue;
      if (seen[index]) return duplicate_field(member.key, member.key_end);
      seen[index] = true;
      if (auto done = fields_[index].read(member.value, record); !done)
        return std::move(done).error();
    }
    for (std::size_t i = 0; i < fields_.size(); ++i) {
      if (seen[i]) continue;
      if (fields_[i].presence == Presence::Required)
        return missing_field(fields_[i].key, node.close);
      fields_[i].assign_default(record);
    }
    return {};
  }

  Expected<void, JsonError> fill_array(const Node& node, R& record) const {
    for (std::size_t i = 0; i < fields_.size(); ++i) {
      if (i < node.items.size()) {
        if (auto done = fields_[i].read(node.items[i], record); !done)
          return std::move(done).error();
      } else if (fields_[i].presence == Presence::Defaulted) {
        fields_[i].assign_default(record);
      } else {
        return invalid_length(i, length_expectation(), node.close);
      }
    }
    if (node.items.size() > fields_.size()) {
      const Node& surplus = node.items[fields_.size()];
      if (surplus.start.known())
        return trailing_characters(Position{surplus.start.line, surplus.start.column + 1});
      return invalid_length(node.items.size(), "fewer elements in array");
    }
    return {};
  }

  struct Field {
    std::string key;
    Presence presence;
    std::function<Expected<void, JsonError>(const Node&, R&)> read;
    std::function<void(R&)> assign_default;
  };

  template <FieldAccess A, class Read, class F = typename A::value_type>
  RecordReader& add(std::string key, A access, Read read, Presence presence, F fallback) {
    Field field{std::move(key), presence, {}, {}};
    field.read = [access, read = std::move(read)](const Node& node,
                                                  R& record) -> Expected<void, JsonError> {
      auto value = read(node);
      if (!value) return std::move(value).error();
      access.set(record, std::move(value).value());
      return {};
    };
    field.assign_default = [access, fallback = std::move(fallback)](R& record) {
      access.set(record, fallback);
    };
    fields_.push_back(std::move(field));
    return *this;
  }

  std::size_t find(std::string_view key) const {
    for (std::size_t i = 0; i < fields_.size(); ++i)
      if (fields_[i].key == key) return i;
    return fields_.size();
  }

  std::string length_expectation() const {
    return "struct " + name_ + " with " + std::to_string(fields_.size()) + " elements";
  }

  std::string name_;
  std::vector<Field> fields_;
};

}  // namespace qdrc::json
