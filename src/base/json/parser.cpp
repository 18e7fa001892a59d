// The parser: the tokenizer is nlohmann's (its SAX interface); this file builds from its events
// the node tree with the position of every token, and words its syntax errors as our readers do.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <iterator>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/json/detail.hpp"
#include "base/json/json.hpp"

namespace qdrc::json {

namespace {

bool is_json_space(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}
bool is_digit(char c) {
  return c >= '0' && c <= '9';
}

Position position_of(std::string_view text, std::size_t offset) {
  Position at{1, 0};
  for (std::size_t i = 0; i < offset && i < text.size(); ++i) {
    if (text[i] == '\n') {
      ++at.line;
      at.column = 0;
    } else {
      ++at.column;
    }
  }
  return at;
}

// Turns increasing byte offsets into positions, scanning each byte once.
class Cursor {
 public:
  explicit Cursor(std::string_view text) : text_(text) {}
  Position at(std::size_t offset) {
    for (; offset_ < offset && offset_ < text_.size(); ++offset_) {
      if (text_[offset_] == '\n') {
        ++line_;
        column_ = 0;
      } else {
        ++column_;
      }
    }
    return {line_, column_};
  }

 private:
  std::string_view text_;
  std::size_t offset_ = 0;
  std::size_t line_ = 1;
  std::size_t column_ = 0;
};

// The input iterator handed to the tokenizer; it counts the bytes taken, so every SAX event
// knows how far the text has been read.
class CountingIterator {
 public:
  using iterator_category = std::input_iterator_tag;
  using value_type = char;
  using difference_type = std::ptrdiff_t;
  using pointer = const char*;
  using reference = const char&;

  CountingIterator(const char* at, std::size_t* taken) : at_(at), taken_(taken) {}
  reference operator*() const { return *at_; }
  CountingIterator& operator++() {
    ++at_;
    ++*taken_;
    return *this;
  }
  CountingIterator operator++(int) {
    CountingIterator before = *this;
    ++*this;
    return before;
  }
  friend bool operator==(const CountingIterator& a, const CountingIterator& b) {
    return a.at_ == b.at_;
  }

 private:
  const char* at_;
  std::size_t* taken_;
};

// The end of an already validated number token starting at `start`.
std::size_t number_end(std::string_view text, std::size_t i) {
  const auto digits = [&] {
    while (i < text.size() && is_digit(text[i])) ++i;
  };
  if (i < text.size() && text[i] == '-') ++i;
  if (i < text.size() && text[i] == '0')
    ++i;
  else
    digits();
  if (i < text.size() && text[i] == '.') {
    ++i;
    digits();
  }
  if (i < text.size() && (text[i] == 'e' || text[i] == 'E')) {
    ++i;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) ++i;
    digits();
  }
  return i;
}

bool is_letter(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

// The letters of the literal that the tokenizer gave up on, which ends at `offset` with the
// byte that broke it (or at the end of the text).
std::string_view broken_literal(std::string_view text, std::size_t offset) {
  std::size_t end = offset;
  if (end > 0 && !is_letter(text[end - 1])) --end;
  std::size_t start = end;
  while (start > 0 && is_letter(text[start - 1])) --start;
  return text.substr(start, end - start);
}

// The message for a syntax error found by the tokenizer, in our reader's wording. The
// tokenizer's own text says where it was (value, object key, ...); `offset` is just after the
// byte at which it stopped.
std::string syntax_message(const nlohmann::detail::exception& ex, std::string_view text,
                           std::size_t offset) {
  const std::string what = ex.what();
  const auto has = [&](std::string_view part) { return what.find(part) != std::string::npos; };
  if (ex.id == 406) return "number out of range";
  if (has("unexpected end of input")) {
    if (has("parsing object")) return "EOF while parsing an object";
    if (has("parsing array")) return "EOF while parsing a list";
    return "EOF while parsing a value";
  }
  if (has("missing closing quote")) return "EOF while parsing a string";
  if (has("control character"))
    return "control character (\\u0000-\\u001F) found while parsing a string";
  if (has("surrogate")) return "lone leading surrogate in hex escape";
  if (has("forbidden character after backslash") || has("must be followed by 4 hex digits"))
    return "invalid escape";
  if (has("ill-formed UTF-8")) return "invalid unicode code point";
  if (has("invalid number")) return "invalid number";
  if (has("invalid literal")) {
    const std::string_view word = broken_literal(text, offset);
    const char first = word.empty() ? '\0' : word.front();
    return first == 't' || first == 'f' || first == 'n' ? "expected ident" : "expected value";
  }
  // A closing bracket right after a comma.
  const auto trailing_comma = [&] {
    if (offset == 0 || (text[offset - 1] != '}' && text[offset - 1] != ']')) return false;
    std::size_t i = offset - 1;
    while (i > 0 && is_json_space(text[i - 1])) --i;
    return i > 0 && text[i - 1] == ',';
  };
  if (trailing_comma()) return "trailing comma";
  if (has("parsing object key")) return "key must be a string";
  if (has("parsing object separator")) return "expected `:`";
  if (has("parsing object -")) return "expected `,` or `}`";
  if (has("parsing array")) return "expected `,` or `]`";
  return "expected value";
}

// Builds the node tree from the tokenizer's events, with the position of every token.
class TreeBuilder {
 public:
  TreeBuilder(std::string_view text, const std::size_t& taken)
      : text_(text), taken_(taken), cursor_(text) {}

  bool null() {
    Node& node = scalar(taken_);
    node.type = Node::Type::Null;
    return true;
  }
  bool boolean(bool value) {
    Node& node = scalar(taken_);
    node.type = Node::Type::Bool;
    node.boolean = value;
    return true;
  }
  bool number_integer(std::int64_t value) {
    Node& node = number();
    if (value < 0) {
      node.type = Node::Type::Signed;
      node.signed_value = value;
    } else {  // "-0": the tokenizer's only non-negative signed integer; it reads as a float
      node.type = Node::Type::Float;
      node.float_value = -0.0;
    }
    return true;
  }
  bool number_unsigned(std::uint64_t value) {
    Node& node = number();
    node.type = Node::Type::Unsigned;
    node.unsigned_value = value;
    return true;
  }
  bool number_float(double value, const std::string&) {
    Node& node = number();
    node.type = Node::Type::Float;
    node.float_value = value;
    return true;
  }
  bool string(std::string& value) {
    Node& node = scalar(taken_);
    node.type = Node::Type::String;
    node.string = std::move(value);
    return true;
  }
  bool binary(nlohmann::json::binary_t&) { return true; }  // never produced by a JSON text

  bool start_object(std::size_t) { return open(Node::Type::Object); }
  bool start_array(std::size_t) { return open(Node::Type::Array); }
  bool end_object() { return close(); }
  bool end_array() { return close(); }

  bool key(std::string& value) {
    const auto [start, end] = token(taken_);
    (void)start;
    open_.back()->members.push_back(Member{std::move(value), cursor_.at(end), Node{}});
    return true;
  }

  bool parse_error(std::size_t offset, const std::string& /*last_token*/,
                   const nlohmann::detail::exception& ex) {
    offset = std::min(offset, text_.size());
    error_ = error_at(syntax_message(ex, text_, offset), position_of(text_, offset));
    return false;
  }

  std::optional<JsonError>& error() { return error_; }
  Node& root() { return root_; }
  std::size_t root_end() const { return root_end_; }

 private:
  // The extent of the token the tokenizer has just read and that ends at `end`: between two
  // events there is only white space and at most one ':' or ','.
  std::size_t token_start() const {
    std::size_t start = prev_end_;
    while (start < text_.size() && is_json_space(text_[start])) ++start;
    if (start < text_.size() && (text_[start] == ':' || text_[start] == ',')) {
      ++start;
      while (start < text_.size() && is_json_space(text_[start])) ++start;
    }
    return start;
  }

  std::pair<std::size_t, std::size_t> token(std::size_t end) {
    const std::size_t start = token_start();
    prev_end_ = end;
    return {start, end};
  }

  Node& slot() {
    if (open_.empty()) return root_;
    Node* top = open_.back();
    if (top->type == Node::Type::Array) return top->items.emplace_back();
    return top->members.back().value;
  }

  Node& place(std::size_t start, std::size_t end) {
    Node& node = slot();
    node.start = cursor_.at(start);
    node.end = cursor_.at(end);
    if (open_.empty()) root_end_ = end;
    return node;
  }

  Node& scalar(std::size_t end) {
    const auto [start, stop] = token(end);
    return place(start, stop);
  }

  // The tokenizer reads one byte past a number before the event; find the number's own end.
  Node& number() { return scalar(number_end(text_, token_start())); }

  bool open(Node::Type type) {
    const auto [start, end] = token(taken_);
    if (open_.size() + 1 >= detail::kMaxDepth) {
      error_ = error_at("recursion limit exceeded", cursor_.at(end));
      return false;
    }
    Node& node = place(start, end);
    node.type = type;
    open_.push_back(&node);
    return true;
  }

  bool close() {
    const auto [start, end] = token(taken_);
    (void)start;
    open_.back()->close = cursor_.at(end);
    open_.pop_back();
    if (open_.empty()) root_end_ = end;
    return true;
  }

  std::string_view text_;
  const std::size_t& taken_;
  Cursor cursor_;
  std::size_t prev_end_ = 0;
  std::vector<Node*> open_;
  Node root_;
  std::size_t root_end_ = 0;
  std::optional<JsonError> error_;
};

}  // namespace

namespace detail {

ReadResult<std::pair<Node, std::size_t>> parse_prefix(std::string_view text) {
  // The tokenizer would skip a byte-order mark silently; a document must not start with one.
  if (text.substr(0, 3) == "\xEF\xBB\xBF") return error_at("expected value", Position{1, 1});
  std::size_t taken = 0;
  TreeBuilder builder(text, taken);
  bool ok = false;
  try {
    ok = Value::sax_parse(CountingIterator(text.data(), &taken),
                          CountingIterator(text.data() + text.size(), &taken), &builder,
                          Value::input_format_t::json, /*strict=*/false);
  } catch (const nlohmann::json::exception& ex) {
    return JsonError{ex.what()};
  }
  if (builder.error()) return std::move(*builder.error());
  if (!ok) return error_at("expected value", position_of(text, taken));
  return std::pair<Node, std::size_t>(std::move(builder.root()), builder.root_end());
}

Expected<void, JsonError> check_trailing(std::string_view text, std::size_t offset) {
  for (std::size_t i = offset; i < text.size(); ++i)
    if (!is_json_space(text[i])) return trailing_characters(position_of(text, i + 1));
  return {};
}

}  // namespace detail

ReadResult<Node> parse_document(std::string_view text) {
  auto parsed = detail::parse_prefix(text);
  if (!parsed) return std::move(parsed).error();
  if (auto rest = detail::check_trailing(text, parsed->second); !rest)
    return std::move(rest).error();
  return std::move(parsed->first);
}

ReadResult<Value> parse(std::string_view text) {
  auto node = parse_document(text);
  if (!node) return std::move(node).error();
  return detail::to_value(std::move(*node));
}

}  // namespace qdrc::json
