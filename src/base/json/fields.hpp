// One field table per record, from which its reader and its writer are both made, so that a
// record's keys, their order and each value's form are written down once.
//
//   struct Example { std::string name; std::optional<std::string> dir; std::int32_t boost = 0;
//                    Stage stage{}; std::vector<Inner> inners; std::optional<Inner> extra; };
//
//   const json::Fields<Example>& example_fields() {
//     using E = Example;
//     static const json::Fields<E> fields(
//         "Example",                                            // as the reader's messages say
//         json::required("name", &E::name, json::as_text),
//         json::optional("dir", &E::dir, json::nullable_of(json::as_text)),  // written as null
//         json::defaulted("boost", &E::boost, json::as_i32, 50),
//         json::required("stage", &E::stage, json::enumeration<Stage>({{"done", Stage::Done}})),
//         json::required("inners", &E::inners, json::list_of(json::record_of(inner_fields()))),
//         json::optional("extra", &E::extra, json::nullable_of(json::record_of(inner_fields())))
//             .when_set());                                     // left out when none
//     return fields;
//   }
//
//   example_fields().reader()           // the json::RecordReader (json.hpp): object or array,
//                                       // with exactly the rules and messages described there
//   example_fields().text(e)            // compact text; text(e, json::Layout::Pretty) for files
//   example_fields().tree(e)            // the same as an Ordered tree
//   json::write_text(json::list_of(json::record_of(example_fields())), list, layout)
//
// A record that keeps some of its flat keys in a value of its own names them by
// `json::member_of(&R::settings, &Settings::name)` in place of `&R::name`; a file's nested
// object whose values the record holds elsewhere is `json::inline_record("key", other_table)`,
// another table over the same record; a key that repeats a value another key holds is
// `json::read_and_dropped(access)` (checked when read, written from `access`).
//
// The writer walks the table in its order and writes every member as an object member (the
// array form is only ever read). Presence is the reader's affair (json.hpp's Presence); the
// writer writes every field, except one marked `when_set()`, which it leaves out while the
// value is empty (an empty std::optional, an empty list).
//
// A codec is how one value is read and written: `value_type`, `ReadResult<value_type>
// read(const Node&) const` and `template <class W> void write(W&, const value_type&) const`
// for W = TextWriter and TreeWriter (token_writer.hpp). Those below cover the plain values;
// `named` and a hand-written codec struct cover the rest (a record whose writer adds a member
// of its own calls write_members between begin_object and end_object).
//
// Tables are built once (function statics) and then only read: safe from any thread.
#pragma once

#include <concepts>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "base/json/json.hpp"
#include "base/json/token_writer.hpp"

namespace qdrc::json {

// ---------------------------------------------------------------------------------------------
// Codecs

namespace detail {

template <class F, class Read, class Write>
struct BasicCodec {
  using value_type = F;
  Read reader;
  Write writer;
  ReadResult<F> read(const Node& node) const { return reader(node); }
  template <class W>
  void write(W& out, const F& value) const {
    writer(out, value);
  }
};

template <class F, class Read, class Write>
constexpr BasicCodec<F, Read, Write> make_codec(Read read, Write write) {
  return {read, write};
}

}  // namespace detail

// The primitive readers of json.hpp (their messages: "a string", "i32", ...) with the
// matching writer.
inline constexpr auto as_text = detail::make_codec<std::string>(
    read_string, [](auto& out, const std::string& value) { out.string(value); });
inline constexpr auto as_bool =
    detail::make_codec<bool>(read_bool, [](auto& out, bool value) { out.boolean(value); });
inline constexpr auto as_i32 = detail::make_codec<std::int32_t>(
    read_i32, [](auto& out, std::int32_t value) { out.integer(value); });
inline constexpr auto as_i64 = detail::make_codec<std::int64_t>(
    read_i64, [](auto& out, std::int64_t value) { out.integer(value); });
inline constexpr auto as_u32 = detail::make_codec<std::uint32_t>(
    read_u32, [](auto& out, std::uint32_t value) { out.unsigned_integer(value); });
inline constexpr auto as_u64 = detail::make_codec<std::uint64_t>(
    read_u64, [](auto& out, std::uint64_t value) { out.unsigned_integer(value); });
// Any number reads (12 as 12.0); written in the shortest round-trip form, null when not finite.
inline constexpr auto as_f64 =
    detail::make_codec<double>(read_f64, [](auto& out, double value) { out.number(value); });

// std::optional of the inner codec's value: null reads as none and none is written as null
// (the same reading as json::nullable).
template <class Codec>
struct NullableCodec {
  using value_type = std::optional<typename Codec::value_type>;
  Codec inner;
  ReadResult<value_type> read(const Node& node) const {
    if (node.is_null()) return value_type();
    auto value = inner.read(node);
    if (!value) return std::move(value).error();
    return value_type(std::move(value).value());
  }
  template <class W>
  void write(W& out, const value_type& value) const {
    if (value) {
      inner.write(out, *value);
    } else {
      out.null();
    }
  }
};
template <class Codec>
constexpr NullableCodec<Codec> nullable_of(Codec inner) {
  return {std::move(inner)};
}

// A std::vector written as an array; read as json::read_vector does ("a sequence").
template <class Codec>
struct ListCodec {
  using value_type = std::vector<typename Codec::value_type>;
  Codec inner;
  ReadResult<value_type> read(const Node& node) const {
    return read_vector(node, [this](const Node& item) { return inner.read(item); });
  }
  template <class W>
  void write(W& out, const value_type& values) const {
    out.begin_array();
    for (const auto& value : values) inner.write(out, value);
    out.end_array();
  }
};
template <class Codec>
constexpr ListCodec<Codec> list_of(Codec inner) {
  return {std::move(inner)};
}

// A value read by `read` (any field reader) and written as the text `name_of(value)` gives:
// enumerations that have their own reader and name function.
template <class Read, class Name>
struct NamedCodec {
  using value_type = read_type_t<Read>;
  Read reader;
  Name name_of;
  ReadResult<value_type> read(const Node& node) const { return reader(node); }
  template <class W>
  void write(W& out, const value_type& value) const {
    out.string(name_of(value));
  }
};
template <class Read, class Name>
NamedCodec<Read, Name> named(Read read, Name name_of) {
  return {std::move(read), std::move(name_of)};
}

// An enumeration from (text, value) pairs: read as variant_reader reads it, written as its text.
template <class E>
struct EnumerationCodec {
  using value_type = E;
  std::vector<std::string_view> names;
  std::vector<E> values;
  ReadResult<E> read(const Node& node) const {
    auto index = read_variant(node, names);
    if (!index) return std::move(index).error();
    return values[*index];
  }
  template <class W>
  void write(W& out, E value) const {
    for (std::size_t i = 0; i < values.size(); ++i) {
      if (values[i] == value) {
        out.string(names[i]);
        return;
      }
    }
    out.null();  // not in the table: a value the record's type does not have
  }
};
template <class E>
EnumerationCodec<E> enumeration(std::span<const std::pair<std::string_view, E>> table) {
  EnumerationCodec<E> codec;
  for (const auto& [name, value] : table) {
    codec.names.push_back(name);
    codec.values.push_back(value);
  }
  return codec;
}
template <class E>
EnumerationCodec<E> enumeration(std::initializer_list<std::pair<std::string_view, E>> table) {
  return enumeration<E>(
      std::span<const std::pair<std::string_view, E>>(table.begin(), table.size()));
}

// ---------------------------------------------------------------------------------------------
// Fields

namespace detail {
template <class F>
concept Emptiable = requires(const F& value) {
  { value.empty() } -> std::convertible_to<bool>;
}
|| requires(const F& value) {
  { value.has_value() } -> std::convertible_to<bool>;
};

template <class F>
bool is_empty(const F& value) {
  if constexpr (requires { value.has_value(); }) {
    return !value.has_value();
  } else {
    return value.empty();
  }
}
}  // namespace detail

// One entry of a table; made by required, optional and defaulted below. `member` is where the
// value lives (json.hpp's MemberAccess, NestedAccess or DroppedAccess).
template <class R, class F, class Codec, class Access = MemberAccess<R, F>>
struct Field {
  std::string key;
  std::string prepared_key;  // `,"key":`, made once (TextWriter::prepared_key)
  Access member;
  Codec codec;
  Presence presence;
  F fallback{};
  bool written_when_set = false;

  // The writer leaves the member out while the value is empty.
  Field when_set() const requires detail::Emptiable<F> {
    Field copy = *this;
    copy.written_when_set = true;
    return copy;
  }
};

namespace detail {
inline std::string prepared(std::string_view key) {
  std::string out = ",";
  append_string(out, key);
  out += ':';
  return out;
}
}  // namespace detail

template <FieldAccess A, class Codec>
using FieldAt = Field<typename A::record_type, typename A::value_type, Codec, A>;

template <FieldAccess A, class Codec>
FieldAt<A, Codec> required(std::string key, A access, Codec codec) {
  std::string prepared = detail::prepared(key);
  return {std::move(key), std::move(prepared), access, std::move(codec), Presence::Required};
}
template <FieldAccess A, class Codec>
FieldAt<A, Codec> optional(std::string key, A access, Codec codec) {
  std::string prepared = detail::prepared(key);
  return {std::move(key), std::move(prepared), access, std::move(codec), Presence::Optional};
}
template <FieldAccess A, class Codec, class D>
FieldAt<A, Codec> defaulted(std::string key, A access, Codec codec, D value) {
  std::string prepared = detail::prepared(key);
  return {std::move(key),   std::move(prepared), access,
          std::move(codec), Presence::Defaulted, typename A::value_type(std::move(value))};
}
template <class R, class F, class Codec>
Field<R, F, Codec> required(std::string key, F R::*member, Codec codec) {
  return required(std::move(key), MemberAccess<R, F>{member}, std::move(codec));
}
template <class R, class F, class Codec>
Field<R, F, Codec> optional(std::string key, F R::*member, Codec codec) {
  return optional(std::move(key), MemberAccess<R, F>{member}, std::move(codec));
}
template <class R, class F, class Codec, class D>
Field<R, F, Codec> defaulted(std::string key, F R::*member, Codec codec, D value) {
  return defaulted(std::move(key), MemberAccess<R, F>{member}, std::move(codec), std::move(value));
}

template <class R>
class Fields;

// A member whose value is an object of more of the record's own fields, written by `inner`
// from the same record and read into it (RecordReader::inline_record): a file's nested object
// whose values the record holds elsewhere. `inner` must outlive the table.
template <class R>
struct InlineField {
  std::string key;
  std::string prepared_key;
  const Fields<R>* inner;
  Presence presence;
};
template <class R>
InlineField<R> inline_record(std::string key, const Fields<R>& inner,
                             Presence presence = Presence::Required) {
  std::string prepared = detail::prepared(key);
  return {std::move(key), std::move(prepared), &inner, presence};
}

namespace detail {
template <class W, class R>
void write_field(W& out, const InlineField<R>& field, const R& record) {
  if constexpr (std::is_same_v<W, TextWriter>) {
    out.prepared_key(field.prepared_key);
  } else {
    out.key(field.key);
  }
  field.inner->write(out, record);
}

template <class W, class R, class F, class Codec, class Access>
void write_field(W& out, const Field<R, F, Codec, Access>& field, const R& record) {
  const F& value = field.member.get(record);
  if constexpr (Emptiable<F>) {
    if (field.written_when_set && is_empty(value)) return;
  }
  if constexpr (std::is_same_v<W, TextWriter>) {
    out.prepared_key(field.prepared_key);
  } else {
    out.key(field.key);
  }
  field.codec.write(out, value);
}
}  // namespace detail

// A record's table: its reader and its writer.
template <class R>
class Fields {
 public:
  // `name` as the reader's messages show it, e.g. "JobResumeState".
  template <class... F>
  explicit Fields(std::string name, F... fields) : reader_(std::move(name)) {
    (add_to_reader(fields), ...);
    // The walk is typed out for each writer, so each member's write is a direct call.
    text_members_ = [fields...](TextWriter& out, const R& record) {
      (detail::write_field(out, fields, record), ...);
    };
    tree_members_ = [fields...](TreeWriter& out, const R& record) {
      (detail::write_field(out, fields, record), ...);
    };
  }

  const RecordReader<R>& reader() const { return reader_; }

  // The record as an object.
  template <class W>
  void write(W& out, const R& record) const {
    out.begin_object();
    write_members(out, record);
    out.end_object();
  }

  // Only the members, in table order, for a writer that adds some of its own.
  void write_members(TextWriter& out, const R& record) const { text_members_(out, record); }
  void write_members(TreeWriter& out, const R& record) const { tree_members_(out, record); }

  std::string text(const R& record, Layout layout = Layout::Compact) const {
    std::string out;
    TextWriter writer(out, layout);
    write(writer, record);
    return out;
  }

  Ordered tree(const R& record) const {
    TreeWriter writer;
    write(writer, record);
    return writer.take();
  }

 private:
  void add_to_reader(const InlineField<R>& field) {
    reader_.inline_record(field.key, field.inner->reader(), field.presence);
  }

  template <class F, class Codec, class Access>
  void add_to_reader(const Field<R, F, Codec, Access>& field) {
    auto read = [codec = field.codec](const Node& node) { return codec.read(node); };
    switch (field.presence) {
      case Presence::Required:
        reader_.required(field.key, field.member, std::move(read));
        return;
      case Presence::Optional:
        reader_.optional(field.key, field.member, std::move(read));
        return;
      case Presence::Defaulted:
        reader_.defaulted(field.key, field.member, std::move(read), field.fallback);
        return;
    }
  }

  RecordReader<R> reader_;
  std::function<void(TextWriter&, const R&)> text_members_;
  std::function<void(TreeWriter&, const R&)> tree_members_;
};

// A nested record: read by its table's reader (object or array), written as its object.
template <class R>
struct RecordCodec {
  using value_type = R;
  const Fields<R>* fields;
  ReadResult<R> read(const Node& node) const { return fields->reader()(node); }
  template <class W>
  void write(W& out, const R& record) const {
    fields->write(out, record);
  }
};
// `fields` must outlive the codec (tables are function statics).
template <class R>
RecordCodec<R> record_of(const Fields<R>& fields) {
  return {&fields};
}

// Any value through its codec: the text (write_compact's or write_pretty's bytes) or the tree.
template <class Codec>
std::string write_text(const Codec& codec, const typename Codec::value_type& value,
                       Layout layout = Layout::Compact) {
  std::string out;
  TextWriter writer(out, layout);
  codec.write(writer, value);
  return out;
}
template <class Codec>
Ordered write_tree(const Codec& codec, const typename Codec::value_type& value) {
  TreeWriter writer;
  codec.write(writer, value);
  return writer.take();
}

}  // namespace qdrc::json
