// Field tables: the reader made from a table is the RecordReader the same fields would make by
// hand, and the writer streams the bytes write_compact / write_pretty give for the tree.
#include "base/json/fields.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

namespace qdrc::json {
namespace {

enum class Colour { Red, Green };

struct Inner {
  std::string name;
  double level = 0.0;
  friend bool operator==(const Inner&, const Inner&) = default;
};

// The members cover required, optional and defaulted fields, nullable and list values, and fields
// left out when empty. The initial values are not the reader's defaults: boost starts at 0 here,
// while a record read without it gets 50.
struct Outer {
  std::string id;
  std::optional<std::string> note;
  std::int32_t boost = 0;
  std::uint64_t size = 0;
  Colour colour = Colour::Red;
  bool flag = false;
  std::vector<Inner> inners;
  std::optional<Inner> extra;
  std::optional<std::uint64_t> index;
  std::vector<Inner> dropped;
  friend bool operator==(const Outer&, const Outer&) = default;
};

// The table is built on first use and then lives for the rest of the run. outer_fields calls this
// function while building its own table, so the inner one is ready by then.
const Fields<Inner>& inner_fields() {
  static const Fields<Inner> fields("Inner", required("name", &Inner::name, as_text),
                                    defaulted("level", &Inner::level, as_f64, 1.5));
  return fields;
}

const Fields<Outer>& outer_fields() {
  using O = Outer;
  // Row order is the key order in written text and the element order in the array form. boost
  // falls back to 50 and index to no value. extra and dropped carry when_set, so the writer leaves
  // them out when they are empty.
  static const Fields<O> fields(
      "Outer", required("id", &O::id, as_text), optional("note", &O::note, nullable_of(as_text)),
      defaulted("boost", &O::boost, as_i32, 50), required("size", &O::size, as_u64),
      required("colour", &O::colour,
               enumeration<Colour>({{"red", Colour::Red}, {"green", Colour::Green}})),
      optional("flag", &O::flag, as_bool),
      required("inners", &O::inners, list_of(record_of(inner_fields()))),
      optional("extra", &O::extra, nullable_of(record_of(inner_fields()))).when_set(),
      defaulted("index", &O::index, nullable_of(as_u64), std::optional<std::uint64_t>()),
      optional("dropped", &O::dropped, list_of(record_of(inner_fields()))).when_set());
  return fields;
}

// The same record read by a reader written the long way.
const RecordReader<Outer>& hand_reader() {
  using O = Outer;
  // Being static, it can be named by the lambdas below without a capture, and it lives as long as
  // the reader that stores them.
  static const auto inner = RecordReader<Inner>("Inner")
                                .required("name", &Inner::name, read_string)
                                .defaulted("level", &Inner::level, read_f64, 1.5);
  static const auto reader =
      RecordReader<O>("Outer")
          .required("id", &O::id, read_string)
          .optional("note", &O::note, read_optional_string)
          .defaulted("boost", &O::boost, read_i32, 50)
          .required("size", &O::size, read_u64)
          .required("colour", &O::colour,
                    variant_reader<Colour>({{"red", Colour::Red}, {"green", Colour::Green}}))
          .optional("flag", &O::flag, read_bool)
          .required("inners", &O::inners, [](const Node& node) { return read_vector(node, inner); })
          .optional("extra", &O::extra, nullable(inner))
          .defaulted("index", &O::index, read_optional_u64, std::optional<std::uint64_t>())
          .optional("dropped", &O::dropped,
                    [](const Node& node) { return read_vector(node, inner); });
  return reader;
}

Outer full_record() {
  Outer outer;
  // Sixteen bytes: fifteen written ones, with é counting as two, plus the literal's own
  // terminating zero. The id thus holds quotes, a backslash, control characters, a NUL and one
  // byte that is not valid UTF-8.
  outer.id = std::string("a \"q\" \\ \x01\n é \xff", 16);
  outer.note = "note";
  // The lowest i32 and, below, the highest u64, which does not fit a signed 64-bit integer, so a
  // writer that mixed up the kinds would show different digits.
  outer.boost = std::numeric_limits<std::int32_t>::min();
  outer.size = std::numeric_limits<std::uint64_t>::max();
  outer.colour = Colour::Green;
  outer.flag = true;
  // Levels that strain the float text: a short fraction, a value large enough for an exponent, a
  // negative zero and the smallest positive double.
  outer.inners = {{"one", 0.1}, {"two", 1e16}, {"three", -0.0}, {"four", 5e-324}};
  outer.extra = Inner{"x", 100.0};
  outer.index = 7;
  outer.dropped = {{"gone", 2.0}};
  return outer;
}

// The tree written the way the modules wrote their records before the tables.
Ordered hand_tree(const Outer& outer) {
  const auto inner_tree = [](const Inner& inner) {
    Ordered out = Ordered::object();
    out["name"] = inner.name;
    out["level"] = inner.level;
    return out;
  };
  // Ordered keeps keys as they are added, so these assignments must follow the row order of
  // outer_fields, or the texts differ although the values agree. extra and dropped are added at
  // their own place, and only when they hold something.
  Ordered out = Ordered::object();
  out["id"] = outer.id;
  out["note"] = nullable(outer.note);
  out["boost"] = outer.boost;
  out["size"] = outer.size;
  out["colour"] = outer.colour == Colour::Red ? "red" : "green";
  out["flag"] = outer.flag;
  Ordered inners = Ordered::array();
  for (const Inner& inner : outer.inners) inners.push_back(inner_tree(inner));
  out["inners"] = std::move(inners);
  if (outer.extra) out["extra"] = inner_tree(*outer.extra);
  out["index"] = nullable(outer.index);
  if (!outer.dropped.empty()) {
    Ordered dropped = Ordered::array();
    for (const Inner& inner : outer.dropped) dropped.push_back(inner_tree(inner));
    out["dropped"] = std::move(dropped);
  }
  return out;
}

// An untouched record, a full one, and one with NaN and infinity whose optional values are all
// empty. The last is compared as text, since NaN never equals itself.
std::vector<Outer> sample_records() {
  Outer empty;
  Outer nan = full_record();
  nan.inners = {{"nan", std::numeric_limits<double>::quiet_NaN()},
                {"inf", -std::numeric_limits<double>::infinity()}};
  nan.extra.reset();
  nan.dropped.clear();
  nan.note.reset();
  nan.index.reset();
  return {empty, full_record(), nan};
}

TEST(FieldsWriter, SameBytesAsTheTreeInBothLayouts) {
  for (const Outer& outer : sample_records()) {
    const Ordered tree = hand_tree(outer);
    EXPECT_EQ(outer_fields().text(outer), write_compact(tree));
    EXPECT_EQ(outer_fields().text(outer, Layout::Pretty), write_pretty(tree));
    EXPECT_EQ(write_compact(outer_fields().tree(outer)), write_compact(tree));
  }
  // The tree's values keep their kinds (signed, unsigned, float), as the hand-built one's.
  EXPECT_EQ(outer_fields().tree(full_record()), hand_tree(full_record()));
}

TEST(FieldsWriter, ListsOfRecordsAndEmptyContainers) {
  // A table becomes the element of a list here, so whole records are nested one level deeper than
  // when written alone.
  const auto list = list_of(record_of(outer_fields()));
  const std::vector<Outer> records = sample_records();
  Ordered tree = Ordered::array();
  for (const Outer& outer : records) tree.push_back(hand_tree(outer));
  EXPECT_EQ(write_text(list, records), write_compact(tree));
  EXPECT_EQ(write_text(list, records, Layout::Pretty), write_pretty(tree));
  EXPECT_EQ(write_compact(write_tree(list, records)), write_compact(tree));
  EXPECT_EQ(write_text(list, {}), "[]");
  EXPECT_EQ(write_text(list, {}, Layout::Pretty), "[]");
  EXPECT_EQ(write_text(list_of(as_u64), {}, Layout::Pretty), "[]");
  EXPECT_EQ(write_text(list_of(as_u64), {1, 2}, Layout::Pretty), "[\n  1,\n  2\n]");
}

TEST(FieldsWriter, WhenSetLeavesOutOnlyEmptyValues) {
  Outer outer;
  const std::string text = outer_fields().text(outer);
  EXPECT_EQ(text.find("\"extra\""), std::string::npos) << text;
  EXPECT_EQ(text.find("\"dropped\""), std::string::npos) << text;
  EXPECT_NE(text.find("\"note\":null"), std::string::npos) << text;
  // The closing brace in the searched text shows that index comes last, with dropped gone from
  // behind it. note and index have no when_set, so they are written as null.
  EXPECT_NE(text.find("\"index\":null}"), std::string::npos) << text;
}

TEST(FieldsReader, ReadsBackWhatItWrites) {
  Outer full = full_record();
  full.id = "a \"q\" \\ \x01\n é";  // valid UTF-8: bad bytes are written as U+FFFD
  // The untouched record has boost 0, not the reader's default of 50. It reads back equal because
  // the writer puts `"boost":0` in the text; extra and dropped are missing there and read as
  // empty.
  for (const Outer& outer : {Outer(), full}) {
    for (Layout layout : {Layout::Compact, Layout::Pretty}) {
      auto read = read_document(outer_fields().text(outer, layout), outer_fields().reader());
      ASSERT_TRUE(read) << read.error().message;
      EXPECT_EQ(*read, outer);
    }
  }
}

// Every answer, record or message, is the one of the reader written by hand.
TEST(FieldsReader, AcceptsAndRefusesAsTheHandWrittenReader) {
  // Objects come first, then arrays, then texts that are neither. No outcome is written down: a
  // case may be accepted or refused, as long as both readers answer alike. The row ending in
  // `surplus` has eleven elements for ten fields.
  const std::string cases[] = {
      R"({"id":"a","size":1,"colour":"red","inners":[]})",
      R"({"id":"a","size":1,"colour":{"green":null},"inners":[{"name":"n"}],"extra":null})",
      R"({"size":1,"colour":"red","inners":[]})",
      R"({"id":"a","id":"b","size":1,"colour":"red","inners":[]})",
      R"({"id":"a","size":-1,"colour":"red","inners":[]})",
      R"({"id":"a","size":1,"colour":"blue","inners":[]})",
      R"({"id":"a","size":1,"colour":"red","inners":[{"level":1}]})",
      R"({"id":"a","size":1,"colour":"red","inners":{}})",
      R"({"id":"a","note":5,"size":1,"colour":"red","inners":[]})",
      R"({"id":"a","boost":50.0,"size":1,"colour":"red","inners":[]})",
      R"({"id":"a","size":1,"colour":"red","inners":[],"flag":null})",
      R"({"id":"a","size":1,"colour":"red","inners":[],"index":-2,"unknown":[1]})",
      R"(["a",null,5,1,"red",true,[["n",2]],null,null,[]])",
      R"(["a",null,5,1,"red",true,[["n"]],null])",
      R"(["a",null,5,1,"red",true,[],null,null,[],"surplus"])",
      R"(["a",null])",
      R"("a")",
      R"(null)",
  };
  for (const std::string& text : cases) {
    SCOPED_TRACE(text);
    const auto table = read_document(text, outer_fields().reader());
    const auto hand = read_document(text, hand_reader());
    ASSERT_EQ(table.ok(), hand.ok());
    if (table) {
      EXPECT_EQ(*table, *hand);
    } else {
      EXPECT_EQ(table.error().message, hand.error().message);
    }
    // The second route can answer differently from the first: a parsed Value keeps just the last
    // of two `id` members, so a repeat can no longer be seen in it. Each text must be valid JSON
    // for this step.
    const auto value = parse(text);
    ASSERT_TRUE(value);
    const auto from_value = outer_fields().reader()(*value);
    const auto hand_value = hand_reader()(*value);
    ASSERT_EQ(from_value.ok(), hand_value.ok());
    if (from_value) {
      EXPECT_EQ(*from_value, *hand_value);
    } else {
      EXPECT_EQ(from_value.error().message, hand_value.error().message);
    }
  }
}

TEST(TextWriter, TokensLaidOutAsTheTreeWriters) {
  std::string out;
  TextWriter writer(out, Layout::Pretty);
  // Nothing here asks for commas, line breaks or indentation; the writer has to place them from
  // the order of the calls. Both empty containers must close on the line they open on.
  writer.begin_object();
  writer.key("a");
  writer.begin_object();
  writer.end_object();
  writer.key("b");
  writer.begin_array();
  writer.begin_array();
  writer.end_array();
  writer.integer(-3);
  writer.end_array();
  writer.end_object();
  const Ordered tree = {{"a", Ordered::object()}, {"b", Ordered::array({Ordered::array(), -3})}};
  EXPECT_EQ(out, write_pretty(tree));
}

}  // namespace
}  // namespace qdrc::json
