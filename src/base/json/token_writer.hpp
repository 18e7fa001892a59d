// Token writers: what a record's field table writes into. Both take the same calls (a value,
// or begin/key.../end of an object or array), so one walk over a table gives either
//  * TextWriter: the text itself, appended to a string as it goes, with no tree in between
//    (the page is sent every job after each change to the queue), in the layout of
//    write_compact or write_pretty (json.hpp), byte for byte; or
//  * TreeWriter: an `Ordered` tree, for callers that still embed or compare trees.
//
// The caller keeps the calls well nested: a key before every member value, one root value. A
// writer is a plain value for one thread; it never throws (apart from std::bad_alloc).
#pragma once

#include <charconv>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/json/json.hpp"

namespace qdrc::json {

enum class Layout { Compact, Pretty };

class TextWriter {
 public:
  // Appends to `out`, which must outlive the writer.
  TextWriter(std::string& out, Layout layout) : out_(out), pretty_(layout == Layout::Pretty) {}

  // Defined here, so that a record's walk compiles into plain appends.
  void null() {
    next_item();
    out_ += "null";
  }
  void boolean(bool value) {
    next_item();
    out_ += value ? "true" : "false";
  }
  void integer(std::int64_t value) {
    next_item();
    append_integer(value);
  }
  void unsigned_integer(std::uint64_t value) {
    next_item();
    append_integer(value);
  }
  // format_float's text: shortest round trip, ".0" kept, null when not finite.
  void number(double value) {
    next_item();
    append_float(out_, value);
  }
  void string(std::string_view text) {
    next_item();
    append_string(out_, text);
  }

  void begin_object() { open('{'); }
  // A member's key; its value follows.
  void key(std::string_view name) {
    next_item();
    append_string(out_, name);
    end_key();
  }
  // The same for a key made ready once as `,"name":` (the key as a JSON string between a comma
  // and a colon): a record's member then costs one append.
  void prepared_key(std::string_view comma_quoted_colon) {
    if (pretty_ || after_key_ || depth_ == 0) {
      key_slowly(comma_quoted_colon);
      return;
    }
    out_.append(filled_ ? comma_quoted_colon : comma_quoted_colon.substr(1));
    filled_ = true;
    after_key_ = true;
  }
  void end_object() { close('}'); }
  void begin_array() { open('['); }
  void end_array() { close(']'); }

 private:
  // Before a value or a key: the separator from the previous item and, pretty, the line break.
  void next_item() {
    if (after_key_) {
      after_key_ = false;
      return;
    }
    if (depth_ == 0) return;
    if (filled_) out_ += ',';
    filled_ = true;
    if (pretty_) new_line(depth_);
  }
  void end_key() {
    out_ += pretty_ ? ": " : ":";
    after_key_ = true;
  }
  void key_slowly(std::string_view comma_quoted_colon);
  void open(char bracket);
  void close(char bracket);
  void new_line(std::size_t level);
  template <class Integer>
  void append_integer(Integer value) {
    char digits[24];
    const auto [end, ec] = std::to_chars(digits, digits + sizeof digits, value);
    (void)ec;  // cannot fail: the buffer holds any 64-bit integer
    out_.append(digits, end);
  }

  std::string& out_;
  bool pretty_;
  bool after_key_ = false;
  std::size_t depth_ = 0;  // open containers
  bool filled_ = false;    // the innermost one holds an item
  // The same for each enclosing container, outermost first.
  std::vector<bool> outer_filled_;
};

class TreeWriter {
 public:
  void null();
  void boolean(bool value);
  void integer(std::int64_t value);
  void unsigned_integer(std::uint64_t value);
  void number(double value);  // kept as a float (also when not finite: the writers make it null)
  void string(std::string_view text);

  void begin_object();
  void key(std::string_view name);
  void end_object();
  void begin_array();
  void end_array();

  // The value written; the writer is empty afterwards.
  Ordered take();

 private:
  // Puts `value` where the next value goes and answers where it now is.
  Ordered& put(Ordered value);

  Ordered root_;
  // The open containers, outermost first; each points into its parent, which is not written
  // to while it is open, so the pointers stay valid.
  std::vector<Ordered*> open_;
  std::string key_;
};

}  // namespace qdrc::json
