// The token writers: the text one lays its tokens out exactly as write_compact and write_pretty
// do (writer.cpp); the tree one builds the Ordered those writers would be given.
#include "base/json/token_writer.hpp"

#include <utility>

namespace qdrc::json {

// ---------------------------------------------------------------------------------------------
// TextWriter

void TextWriter::key_slowly(std::string_view comma_quoted_colon) {
  next_item();
  // The prepared comma and colon are cut off, leaving the quoted name, because next_item and
  // end_key write the separators that suit the layout and depth.
  out_.append(comma_quoted_colon.substr(1, comma_quoted_colon.size() - 2));
  end_key();
}

void TextWriter::open(char bracket) {
  next_item();
  out_ += bracket;
  // The outermost container has no outer flag to save, so the stack holds one entry fewer than
  // depth_; close mirrors this.
  if (depth_ > 0) outer_filled_.push_back(filled_);
  ++depth_;
  filled_ = false;
}

void TextWriter::close(char bracket) {
  --depth_;
  // depth_ is already lowered, so the bracket lines up with the line that opened it. An empty
  // container gets no break and stays {} or [].
  if (filled_ && pretty_) new_line(depth_);
  out_ += bracket;
  if (depth_ > 0) {
    filled_ = outer_filled_.back();
    outer_filled_.pop_back();
  } else {
    filled_ = false;
  }
}

void TextWriter::new_line(std::size_t level) {
  out_ += '\n';
  out_.append(level * 2, ' ');
}

// ---------------------------------------------------------------------------------------------
// TreeWriter

Ordered& TreeWriter::put(Ordered value) {
  if (open_.empty()) {
    root_ = std::move(value);
    return root_;
  }
  Ordered& parent = *open_.back();
  if (parent.is_object()) {
    // Writing a key twice replaces the earlier value.
    Ordered& slot = parent[key_];
    slot = std::move(value);
    return slot;
  }
  parent.push_back(std::move(value));
  return parent.back();
}

void TreeWriter::null() {
  put(Ordered(nullptr));
}

void TreeWriter::boolean(bool value) {
  put(Ordered(value));
}

void TreeWriter::integer(std::int64_t value) {
  put(Ordered(value));
}

void TreeWriter::unsigned_integer(std::uint64_t value) {
  put(Ordered(value));
}

void TreeWriter::number(double value) {
  put(Ordered(value));
}

void TreeWriter::string(std::string_view text) {
  put(Ordered(std::string(text)));
}

void TreeWriter::begin_object() {
  open_.push_back(&put(Ordered::object()));
}

void TreeWriter::key(std::string_view name) {
  // One key is enough: put uses it up when the value begins, before a nested object can set its
  // own.
  key_.assign(name);
}

void TreeWriter::end_object() {
  open_.pop_back();
}

void TreeWriter::begin_array() {
  open_.push_back(&put(Ordered::array()));
}

void TreeWriter::end_array() {
  open_.pop_back();
}

Ordered TreeWriter::take() {
  Ordered out = std::move(root_);
  root_ = Ordered();
  // Any pointers left here would refer into the tree just moved out.
  open_.clear();
  return out;
}

}  // namespace qdrc::json
