// The string escaper against nlohmann's own dump (UTF-8 kept, bad bytes replaced), which the
// writers used to call for every string: the bytes must not change.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/json/json.hpp"

namespace qdrc::json {
namespace {

std::string reference(const std::string& text) {
  return Value(text).dump(-1, ' ', false, Value::error_handler_t::replace);
}

std::string escaped(const std::string& text) {
  std::string out;
  append_string(out, text);
  return out;
}

TEST(Escaper, TrickyTextsAsBefore) {
  const std::vector<std::string> texts = {
      "",
      "/films/a \"b\".mkv",
      "C:\\films\\a.mkv",
      std::string("nul \0 inside", 12),
      "\x01\x08\x09\x0a\x0b\x0c\x0d\x1f\x20\x7f",
      "é ✓ 𝄞 日本語",
      "\xff",
      "bad \xfe\xff end",
      "\xc3",              // cut short at the end
      "\xe2\x9c",          // cut short at the end
      "\xe2\x9c x",        // cut short before a space
      "\xc0\xaf",          // overlong "/"
      "\xe0\x80\xaf",      // overlong
      "\xed\xa0\x80",      // a surrogate
      "\xf4\x90\x80\x80",  // beyond U+10FFFF
      "\xf0\x9f\x98",      // four-byte sequence cut short
      "\x80\xbf lone continuations",
      "\xe2\x28\xa1",  // second byte not a continuation
      "mixed \xe2\x9c\x93\xff\xf0\x9f\x8e\xac\"\\\n",
  };
  for (const std::string& text : texts) EXPECT_EQ(escaped(text), reference(text)) << text;
}

// Every text of up to three bytes over an alphabet that reaches each branch: ASCII that stands
// for itself and that is escaped, every kind of lead byte, both ends of the continuation ranges.
TEST(Escaper, EveryShortByteSequenceAsBefore) {
  const std::string alphabet =
      std::string("a\"\\\n\x01\x7f", 6) +
      "\x80\x8f\x90\x9f\xa0\xbf\xc0\xc2\xdf\xe0\xe1\xed\xef\xf0\xf4\xf5\xff";
  std::vector<std::string> texts = {""};
  for (int length = 1; length <= 3; ++length) {
    std::vector<std::string> longer;
    for (const std::string& start : texts) {
      if (start.size() != static_cast<std::size_t>(length - 1)) continue;
      for (char c : alphabet) longer.push_back(start + c);
    }
    texts.insert(texts.end(), longer.begin(), longer.end());
  }
  int mismatches = 0;
  for (const std::string& text : texts) {
    if (escaped(text) != reference(text) && ++mismatches <= 5) {
      ADD_FAILURE() << "differs for bytes of length " << text.size();
    }
  }
  EXPECT_EQ(mismatches, 0);
}

TEST(Escaper, AppendsToWhatIsThere) {
  std::string out = "[";
  append_string(out, "x");
  out += ',';
  append_float(out, 45.0);
  out += ',';
  append_float(out, 1.0 / 0.0);
  EXPECT_EQ(out, "[\"x\",45.0,null");
}

}  // namespace
}  // namespace qdrc::json
