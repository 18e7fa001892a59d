// The tokenizer is nlohmann's (its SAX interface); this file adds the layout of our writers, the
// node tree with positions that the strict readers need, and the readers' messages.
#include "json/json.hpp"

#include <charconv>
#include <cmath>
#include <cstring>
#include <iterator>
#include <limits>

namespace qdrc::json {

namespace {

// Deeper nesting than this is refused, so that nothing recursive here can exhaust the stack.
constexpr std::size_t kMaxDepth = 128;

bool is_json_space(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}
bool is_digit(char c) {
  return c >= '0' && c <= '9';
}

// ---------------------------------------------------------------------------------------------
// Float text

struct Decimal {
  bool negative = false;
  std::string digits;  // significant digits, no leading zeros (just "0" for zero)
  int exponent = 0;    // the value is 0.d1d2... * 10^exponent
};

// The shortest digits that read back to `value` (finite).
Decimal shortest_decimal(double value) {
  char buf[64];
  const auto [end, ec] = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::scientific);
  (void)ec;  // cannot fail: the buffer holds any double in scientific form
  std::string_view text(buf, static_cast<std::size_t>(end - buf));
  Decimal d;
  if (!text.empty() && text.front() == '-') {
    d.negative = true;
    text.remove_prefix(1);
  }
  // Scientific form has an 'e' for any finite value, so the search succeeds; a NaN or an infinity
  // has none, which is why float_text deals with those before it calls here.
  const std::size_t e = text.find('e');
  for (char c : text.substr(0, e))
    if (c != '.') d.digits.push_back(c);
  int exp10 = 0;
  std::string_view exp_text = text.substr(e + 1);
  // std::from_chars accepts a minus sign but not a plus sign, so the plus has to go first.
  if (!exp_text.empty() && exp_text.front() == '+') exp_text.remove_prefix(1);
  std::from_chars(exp_text.data(), exp_text.data() + exp_text.size(), exp10);
  // Scientific form has one digit before the point and Decimal has none, hence the one more: 125
  // is "1.25e+02", which gives the digits "125" and the exponent 3, that is 0.125 * 10^3.
  d.exponent = exp10 + 1;
  return d;
}

// Picks plain or exponent notation by where the decimal point falls among the shortest digits.
// Plain whole numbers get ".0", so they still read as floats. The words for NaN and the infinities
// can reach messages through describe, but not written JSON, because format_float and append_float
// answer null before they call this.
std::string float_text(double value) {
  if (std::isnan(value)) return "NaN";
  if (std::isinf(value)) return value < 0 ? "-inf" : "inf";
  if (value == 0.0) return std::signbit(value) ? "-0.0" : "0.0";
  const Decimal d = shortest_decimal(value);
  const int length = static_cast<int>(d.digits.size());
  const int kk = d.exponent;  // 10^(kk-1) <= |value| < 10^kk
  std::string out = d.negative ? "-" : "";
  // A whole number whose digits end at or before the point: 1500 has the digits "15" and kk 4, so
  // two zeros are added and the text is "1500.0". The largest power of ten written this way is
  // 10^15 (kk 16); 10^16 becomes "1e16".
  if (length <= kk && kk <= 16) {
    out += d.digits;
    out.append(static_cast<std::size_t>(kk - length), '0');
    out += ".0";
  } else if (0 < kk && kk <= 16) {
    // The point falls inside the digits: 12.5 has the digits "125" and kk 2, which gives "12" and
    // "5" around the point.
    out += d.digits.substr(0, static_cast<std::size_t>(kk));
    out += '.';
    out += d.digits.substr(static_cast<std::size_t>(kk));
  } else if (-5 < kk && kk <= 0) {
    // Small values keep plain notation down to kk -4: 0.00125 has the digits "125" and kk -2, so
    // two zeros follow "0.". The value 0.00001 is still plain, while 0.000001 (kk -5) becomes
    // "1e-6".
    out += "0.";
    out.append(static_cast<std::size_t>(-kk), '0');
    out += d.digits;
  } else {
    out += d.digits.front();
    if (length > 1) {
      out += '.';
      out += d.digits.substr(1);
    }
    out += 'e';
    // kk puts the point before the first digit and this notation puts it after, so the exponent is
    // one less: the digits "15" with kk 21 give "1.5e20".
    out += std::to_string(kk - 1);
  }
  return out;
}

// ---------------------------------------------------------------------------------------------
// Writers

constexpr std::string_view kReplacement = "\xEF\xBF\xBD";  // U+FFFD

// The length of the well-formed UTF-8 sequence that starts `text` (a byte of 0x80 or more), or
// of its longest start that could still become one (a "maximal subpart"), with `complete`
// telling which. A byte that can start no sequence counts as a subpart of one byte.
std::size_t utf8_sequence(std::string_view text, bool& complete) {
  const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
  const unsigned char lead = byte(0);
  std::size_t length = 0;
  unsigned char low = 0x80;  // the range of the first continuation byte
  unsigned char high = 0xBF;
  // 0xC0 and 0xC1 could only start overlong forms, so they end in the last branch together with
  // stray continuation bytes and everything from 0xF5 up.
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
    if (lead == 0xE0) low = 0xA0;   // no overlong forms
    if (lead == 0xED) high = 0x9F;  // no surrogates
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
    if (lead == 0xF0) low = 0x90;   // no overlong forms
    if (lead == 0xF4) high = 0x8F;  // nothing beyond U+10FFFF
  } else {
    complete = false;
    return 1;
  }
  for (std::size_t i = 1; i < length; ++i) {
    // Only the second byte has a narrowed range; later ones take the full 0x80 to 0xBF. On a
    // mismatch the bytes before it form the broken part: E2 82 followed by "A" answers 2, and the
    // "A" is left to be read afresh. The answer is at least 1, which append_string needs in order
    // to move on.
    const bool fits =
        i < text.size() && byte(i) >= (i == 1 ? low : 0x80) && byte(i) <= (i == 1 ? high : 0xBF);
    if (!fits) {
      complete = false;
      return i;
    }
  }
  complete = true;
  return length;
}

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

// Marks where append_string must stop copying a run. Bytes from 0x80 up stop it because their
// UTF-8 form has to be checked, not because valid ones are escaped; 0x7f passes as it is.
bool needs_care(char c) {
  const auto byte = static_cast<unsigned char>(c);
  return byte < 0x20 || byte >= 0x80 || c == '"' || c == '\\';
}

void newline(std::string& out, std::size_t level) {
  out += '\n';
  out.append(level * 2, ' ');
}

// One recursive writer for both tree types, so their texts differ only in the order in which the
// container yields its members. `level` is the depth of the value itself: its items are indented
// one level deeper and its closing bracket stands at `level`.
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
    // A NaN or an infinity comes out as null here, since JSON has no number for it.
    case Type::number_float:
      out += format_float(value.template get<double>());
      return;
    case Type::string:
      append_string(out, value.template get_ref<const std::string&>());
      return;
    case Type::array: {
      // Without this early return, the pretty form of an empty container would have a line break
      // between its brackets.
      if (value.empty()) {
        out += "[]";
        return;
      }
      out += '[';
      bool first = true;
      for (const auto& item : value) {
        if (!first) out += ',';
        first = false;
        // The break comes after the comma and before the item, so no line ends in trailing white
        // space; the last break, before the closing bracket, goes back to the container's own
        // level.
        if (pretty) newline(out, level + 1);
        write_value(out, item, pretty, level + 1);
      }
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
    // Binary and discarded values have no JSON form, so they are written as null instead of
    // failing the whole text.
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

// ---------------------------------------------------------------------------------------------
// Positions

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
  // Offsets must not go down between calls: a smaller one does not move the cursor back but
  // answers the position already reached. place keeps to this by asking for a token's start before
  // its end.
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

  // The counter lives outside the iterator because the tokenizer works on copies of its own;
  // through the pointer, their steps all reach the one count that TreeBuilder reads.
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
  // The counter is left out of the comparison, because reaching the end depends on the place in
  // the text alone.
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
  // Walks the number grammar without checking it, as the tokenizer has accepted the token. For
  // "-0.5e+3," from offset 0 the answer is 7, the offset of the comma.
  if (i < text.size() && text[i] == '-') ++i;
  // A leading zero is the whole integer part in JSON, so digits after it belong to whatever comes
  // next, not to this number.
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
  // The byte that broke the literal has been read too. In "nul]" the offset is 4, the bracket is
  // dropped and the walk back finds "nul"; in "nx" the breaking byte is itself a letter and stays
  // in the word.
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
  // The tests run from the particular to the general: a tokenizer message can name both the place
  // ("parsing array") and the cause ("invalid literal"), so the causes are looked for first and
  // the place decides only when no cause matches.
  const std::string what = ex.what();
  const auto has = [&](std::string_view part) { return what.find(part) != std::string::npos; };
  // The tokenizer's error for a number too large for a double, such as 1e999. It is told by its
  // id, not by its text.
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
    // A word that starts like true, false or null counts as a misspelt literal, so "tru]" gives
    // "expected ident", while a word such as "xyz" gives "expected value". The empty word is
    // handled apart because front() on it is undefined.
    const char first = word.empty() ? '\0' : word.front();
    return first == 't' || first == 'f' || first == 'n' ? "expected ident" : "expected value";
  }
  // A closing bracket right after a comma.
  const auto trailing_comma = [&] {
    // In "[1,]" the tokenizer stops after the bracket at offset 4; the walk back from there skips
    // white space and finds the comma.
    if (offset == 0 || (text[offset - 1] != '}' && text[offset - 1] != ']')) return false;
    std::size_t i = offset - 1;
    while (i > 0 && is_json_space(text[i - 1])) --i;
    return i > 0 && text[i - 1] == ',';
  };
  // Must come before the tests by place: in an object, a bracket after a comma is met where a key
  // is due, and would otherwise be reported as "key must be a string".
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
  // `taken` is held by reference and read at each event, so it must be the counter that the
  // iterators advance and must outlive the builder.
  TreeBuilder(std::string_view text, const std::size_t& taken)
      : text_(text), taken_(taken), cursor_(text) {}

  // This and the other handlers are called by the tokenizer as it reads; answering true lets it go
  // on, and false ends the parse.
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
  // Integers that do not fit in 64 bits also arrive here, so the integer readers refuse
  // 18446744073709551616 as a wrong type (a float) and not as out of range.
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
    // Taken for its effect on prev_end_ as well: without it, the search for the value's start
    // would begin before the key.
    const auto [start, end] = token(taken_);
    (void)start;
    // The member goes in with an empty value, which slot hands out for the next event. A repeated
    // key is kept as a further member, so that later stages can decide what a duplicate means.
    open_.back()->members.push_back(Member{std::move(value), cursor_.at(end), Node{}});
    return true;
  }

  bool parse_error(std::size_t offset, const std::string& /*last_token*/,
                   const nlohmann::detail::exception& ex) {
    // At the end of the input the tokenizer can count one byte more than there is, and
    // syntax_message looks at the byte before the offset.
    offset = std::min(offset, text_.size());
    // Uses position_of, which scans from the beginning, so the answer does not depend on how far
    // cursor_ has moved.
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
    // In {"a" : 1} the key ends at offset 4; the space, the colon and the second space are
    // skipped, and the value starts at 7.
    std::size_t start = prev_end_;
    while (start < text_.size() && is_json_space(text_[start])) ++start;
    if (start < text_.size() && (text_[start] == ':' || text_[start] == ',')) {
      ++start;
      while (start < text_.size() && is_json_space(text_[start])) ++start;
    }
    return start;
  }

  // Every token must pass through here once, brackets and keys included, because the next token's
  // start is searched from the end stored here. The start is worked out before prev_end_ moves.
  std::pair<std::size_t, std::size_t> token(std::size_t end) {
    const std::size_t start = token_start();
    prev_end_ = end;
    return {start, end};
  }

  Node& slot() {
    if (open_.empty()) return root_;
    Node* top = open_.back();
    // An array grows by an item for each value, whereas in an object the key event has already
    // added the member whose value is due.
    if (top->type == Node::Type::Array) return top->items.emplace_back();
    return top->members.back().value;
  }

  Node& place(std::size_t start, std::size_t end) {
    Node& node = slot();
    node.start = cursor_.at(start);
    node.end = cursor_.at(end);
    // Final for a scalar root. For a container it is just the end of the opening bracket, and
    // close overwrites it.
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
    // The root container counts as one level, so 127 nested containers are accepted and the 128th
    // is refused. convert applies the same limit to trees built in code.
    if (open_.size() + 1 >= kMaxDepth) {
      error_ = error_at("recursion limit exceeded", cursor_.at(end));
      return false;
    }
    // The node must be placed before it is pushed, because slot takes the top of open_ as the
    // parent.
    Node& node = place(start, end);
    node.type = type;
    open_.push_back(&node);
    return true;
  }

  bool close() {
    const auto [start, end] = token(taken_);
    (void)start;
    // `end` keeps the position just after the opening bracket; the one after the closing bracket
    // goes into `close`.
    open_.back()->close = cursor_.at(end);
    open_.pop_back();
    if (open_.empty()) root_end_ = end;
    return true;
  }

  std::string_view text_;
  const std::size_t& taken_;
  Cursor cursor_;
  std::size_t prev_end_ = 0;
  // The containers still open, from the root inwards, as pointers into their parents' vectors.
  // They stay valid because only the innermost one grows: a parent gets its next item or member
  // after the child has been closed and popped. The builder must not be moved during a parse,
  // since the first pointer leads to root_.
  std::vector<Node*> open_;
  Node root_;
  // Kept apart from the count of bytes taken, which runs one further when the root is a number
  // followed by other text.
  std::size_t root_end_ = 0;
  std::optional<JsonError> error_;
};

// ---------------------------------------------------------------------------------------------
// Conversions between Value and Node

bool convert(const Value& value, Node& out, std::size_t depth) {
  using Type = nlohmann::detail::value_t;
  switch (value.type()) {
    case Type::boolean:
      out.type = Node::Type::Bool;
      out.boolean = value.get<bool>();
      return true;
    case Type::number_integer: {
      const auto v = value.get<std::int64_t>();
      // Signed is kept for negative numbers, as in the tokenizer's tree, so 5 has the same node
      // type whichever integer type the value holds. integer_from relies on this when it checks
      // only the lower bound of a Signed node.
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
      if (depth + 1 >= kMaxDepth) return false;
      out.type = Node::Type::Array;
      // Sized once, so that the items are filled in place and no finished subtree is moved.
      out.items.resize(value.size());
      for (std::size_t i = 0; i < value.size(); ++i)
        if (!convert(value[i], out.items[i], depth + 1)) return false;
      return true;
    case Type::object:
      if (depth + 1 >= kMaxDepth) return false;
      out.type = Node::Type::Object;
      out.members.reserve(value.size());
      for (auto it = value.begin(); it != value.end(); ++it) {
        // The positions stay unset, by which error_at leaves out the place and read_variant tells
        // a node made from a value from one read from a text.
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
      // With a repeated key the last value wins: {"a":1,"a":2} becomes a = 2, while Node::find on
      // the same tree answers the first.
      for (Member& member : node.members) out[member.key] = to_value(std::move(member.value));
      return out;
    }
  }
  return Value(nullptr);
}

// ---------------------------------------------------------------------------------------------
// Message parts

// A text quoted the way our reader messages quote it: double quotes, with \" \\ \n
// \r \t \0 and other control characters as \u{hex}.
std::string debug_quoted(std::string_view text) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out = "\"";
  for (char c : text) {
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

Position after_first_byte(const Node& node) {
  // An unset position must stay unset: adding one to its column would make up a place for a node
  // that came from no text.
  if (!node.start.known()) return {};
  return {node.start.line, node.start.column + 1};
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// Public: writing

std::string format_float(double value) {
  if (!std::isfinite(value)) return "null";
  return float_text(value);
}

// Broken UTF-8 does not fail the write: each broken part, as utf8_sequence cuts it, becomes one
// U+FFFD, so the bytes appended here are valid UTF-8 whatever `text` holds.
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
    if (static_cast<unsigned char>(text[i]) < 0x80) {
      append_escape(out, text[i]);
      ++i;
      continue;
    }
    bool complete = false;
    const std::size_t length = utf8_sequence(text.substr(i), complete);
    if (complete) {
      out.append(text.data() + i, length);
    } else {
      out += kReplacement;
    }
    i += length;
  }
  out += '"';
}

void append_float(std::string& out, double value) {
  if (!std::isfinite(value)) {
    out += "null";
    return;
  }
  out += float_text(value);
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

// ---------------------------------------------------------------------------------------------
// Public: nodes and parsing

const Node* Node::find(std::string_view key) const {
  // The first of several members with the same key wins. A node that is not an object has no
  // members and so answers null, like an absent key.
  for (const Member& member : members)
    if (member.key == key) return &member.value;
  return nullptr;
}

ReadResult<Node> to_node(const Value& value) {
  Node node;
  // The message has no place in it, because the value was not read from a text.
  if (!convert(value, node, 0)) return JsonError{"recursion limit exceeded"};
  return node;
}

namespace detail {

ReadResult<std::pair<Node, std::size_t>> parse_prefix(std::string_view text) {
  // The tokenizer would skip a byte-order mark silently; a document must not start with one.
  if (text.substr(0, 3) == "\xEF\xBB\xBF") return error_at("expected value", Position{1, 1});
  // Declared before the builder and the iterators, which all refer to it.
  std::size_t taken = 0;
  TreeBuilder builder(text, taken);
  bool ok = false;
  try {
    // Not strict, so the tokenizer stops after one value and does not object to what follows; that
    // is left to the caller, with the offset returned here.
    ok = Value::sax_parse(CountingIterator(text.data(), &taken),
                          CountingIterator(text.data() + text.size(), &taken), &builder,
                          Value::input_format_t::json, /*strict=*/false);
  } catch (const nlohmann::json::exception& ex) {
    return JsonError{ex.what()};
  }
  // Asked before `ok`, because both a syntax error and the depth limit leave their worded error in
  // the builder and also make the parse answer false.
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

// Goes through the node tree instead of nlohmann's own parser, so that its errors have the same
// wording and positions as those of the strict readers and the same depth limit holds.
ReadResult<Value> parse(std::string_view text) {
  auto node = parse_document(text);
  if (!node) return std::move(node).error();
  return to_value(std::move(*node));
}

// ---------------------------------------------------------------------------------------------
// Public: errors

JsonError error_at(std::string message, Position at) {
  // An unknown position leaves the message bare, which lets one set of readers serve texts and
  // values built in code.
  if (at.known())
    message += " at line " + std::to_string(at.line) + " column " + std::to_string(at.column);
  return JsonError{std::move(message)};
}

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
      // float_text and not format_float, so that a NaN is named as such and not shown as null.
      return "floating point `" + float_text(found.float_value) + "`";
    case Node::Type::String:
      return "string " + debug_quoted(found.string);
    case Node::Type::Array:
      return "sequence";
    case Node::Type::Object:
      return "map";
  }
  return "null";
}

JsonError invalid_type(const Node& found, std::string_view expected) {
  return error_at("invalid type: " + describe(found) + ", expected " + std::string(expected),
                  is_container(found) ? found.start : found.end);
}

JsonError invalid_type(const Value& found, std::string_view expected) {
  Node node;
  // describe needs no more than the kind of a container, so its content is not converted; this
  // also keeps a deeply nested value away from the depth limit. For the scalars left to convert,
  // that limit plays no part, so its answer can be ignored.
  if (found.is_array()) {
    node.type = Node::Type::Array;
  } else if (found.is_object()) {
    node.type = Node::Type::Object;
  } else {
    convert(found, node, 0);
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

JsonError unknown_variant(std::string_view found, std::span<const std::string_view> expected,
                          Position at) {
  std::string message = "unknown variant `" + std::string(found) + "`, ";
  // The wording depends on how many names there are: one gives "expected `a`", two give "expected
  // `a` or `b`", and three give "expected one of `a`, `b`, `c`".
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
  if (node.is_null()) return std::optional<std::string>();
  // Null has been dealt with above, yet the message for other types asks for "a string" and does
  // not mention that null would do.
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
    // The maximum is not negative, so it converts to the 64-bit unsigned type unchanged and the
    // comparison is exact: for an unsigned 32-bit T, 4294967295 passes and 4294967296 is refused.
    if (node.unsigned_value > static_cast<std::uint64_t>(Limits::max()))
      return invalid_value(node, expected);
    return static_cast<T>(node.unsigned_value);
  }
  if (node.type == Node::Type::Signed) {
    // A Signed node is below zero by construction, so no unsigned type can hold it; for signed
    // types the lower bound alone needs a check, and -2147483649 fails it for 32 bits.
    if constexpr (!Limits::is_signed) {
      return invalid_value(node, expected);
    } else {
      if (node.signed_value < static_cast<std::int64_t>(Limits::min()))
        return invalid_value(node, expected);
      return static_cast<T>(node.signed_value);
    }
  }
  // Floats end here even when they are whole, so 2.0 is not accepted as an integer.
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
  if (!value) return std::move(value).error();
  return std::optional<std::uint64_t>(*value);
}

ReadResult<double> f64_from(const Node& node) {
  switch (node.type) {
    case Node::Type::Unsigned:
      // Whole numbers are accepted as floats, so a writer may leave out the ".0". Beyond 2^53 the
      // conversion can round: 9007199254740993 becomes 9007199254740992.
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
    auto value = string_from(member.value);
    if (!value) return std::move(value).error();
    // A repeated key keeps its last value. One value that is not a string fails the whole map,
    // with that value's position.
    out[member.key] = std::move(*value);
  }
  return out;
}

}  // namespace detail

// ---------------------------------------------------------------------------------------------
// Public: enumerations

ReadResult<std::size_t> read_variant(const Node& node, std::span<const std::string_view> names) {
  const auto index_of = [&](std::string_view text) {
    for (std::size_t i = 0; i < names.size(); ++i)
      if (names[i] == text) return i;
    // The count of names stands for "not found", as no valid index can equal it.
    return names.size();
  };
  // Nodes read from a text have positions and nodes made from a value have none; the two get
  // different messages and a different order of checks below.
  const bool from_text = node.start.known();

  if (node.type == Node::Type::String) {
    const std::size_t index = index_of(node.string);
    if (index == names.size()) return unknown_variant(node.string, names, node.end);
    return index;
  }
  if (node.type != Node::Type::Object) {
    // The place is just after the first byte, where it is already clear that neither a name nor an
    // object begins.
    if (from_text) return error_at("expected value", after_first_byte(node));
    return invalid_type(node, "string or map");
  }
  if (node.members.empty()) {
    if (from_text) return error_at("expected value", node.close);
    return error_at("invalid value: map, expected map with a single key", {});
  }
  // A value is refused for its extra keys before any key is looked at. For a text the checks
  // follow reading order instead, so an unknown first key is reported ahead of a second member.
  if (!from_text && node.members.size() > 1)
    return error_at("invalid value: map, expected map with a single key", {});
  const Member& member = node.members.front();
  const std::size_t index = index_of(member.key);
  if (index == names.size()) return unknown_variant(member.key, names, member.key_end);
  // The object form carries the name as its single key, and the names read here have no content,
  // so {"name": null} is accepted and {"name": 1} is not.
  if (!member.value.is_null()) return invalid_type(member.value, "unit");
  // The first value is known to be null here, so its `end` is the true end of the member, the
  // place where the closing brace was due.
  if (node.members.size() > 1) return error_at("expected value", member.value.end);
  return index;
}

}  // namespace qdrc::json
