#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "ffmpeg/process_output.hpp"

namespace qdrc {
namespace {

// Feeds the chunks one after another, taking every complete piece after each, then finishes.
std::vector<std::string> split(const std::vector<std::string>& chunks) {
  PieceSplitter splitter;
  std::vector<std::string> pieces;
  for (const std::string& chunk : chunks) {
    splitter.feed(chunk);
    while (auto piece = splitter.next_piece()) pieces.emplace_back(*piece);
  }
  if (auto rest = splitter.finish()) pieces.emplace_back(*rest);
  return pieces;
}

using Pieces = std::vector<std::string>;

TEST(PieceSplitter, LineFeeds) {
  EXPECT_EQ(split({"a\nbb\n"}), (Pieces{"a\n", "bb\n"}));
  EXPECT_EQ(split({"a\n\n"}), (Pieces{"a\n", "\n"}));
}

TEST(PieceSplitter, LoneCarriageReturnsEndPieces) {
  EXPECT_EQ(split({"frame=1\rframe=2\r"}), (Pieces{"frame=1\r", "frame=2\r"}));
}

TEST(PieceSplitter, StatusLinesReadTogetherStaySeparate) {
  // FFmpeg's last status line before its summary ends with a line feed; read in one go with
  // the status line before it, each must still be a piece (each carries its own time stamp).
  EXPECT_EQ(split({"time=00:00:01.00\rtime=00:00:04.00\n"}),
            (Pieces{"time=00:00:01.00\r", "time=00:00:04.00\n"}));
  EXPECT_EQ(split({"a\rb\rc\n"}), (Pieces{"a\r", "b\r", "c\n"}));
}

TEST(PieceSplitter, CrLfIsOneTerminator) {
  EXPECT_EQ(split({"line\r\nnext\r\n"}), (Pieces{"line\r\n", "next\r\n"}));
  EXPECT_EQ(split({"\r\n"}), (Pieces{"\r\n"}));
  EXPECT_EQ(split({"\r\r\n"}), (Pieces{"\r", "\r\n"}));
}

TEST(PieceSplitter, CarriageReturnLastInWhatWasReadEndsAPiece) {
  // Nothing is known yet of what follows, so the piece is handed on at once; a line feed that
  // comes next is a piece of its own.
  EXPECT_EQ(split({"a\r", "b\n"}), (Pieces{"a\r", "b\n"}));
  EXPECT_EQ(split({"a\r", "\nb"}), (Pieces{"a\r", "\n", "b"}));
}

TEST(PieceSplitter, RestAtTheEndIsAPiece) {
  EXPECT_EQ(split({"done\nno terminator"}), (Pieces{"done\n", "no terminator"}));
  EXPECT_EQ(split({}), Pieces{});
  EXPECT_EQ(split({"", ""}), Pieces{});
}

TEST(PieceSplitter, PiecesAcrossChunks) {
  EXPECT_EQ(split({"ab", "c", "d\ne", "f\r"}), (Pieces{"abcd\n", "ef\r"}));
}

TEST(PieceSplitter, ManyPiecesAndCompaction) {
  std::vector<std::string> chunks;
  Pieces expected;
  for (int i = 0; i < 5000; ++i) {
    std::string piece = "time=" + std::to_string(i) + (i % 3 == 0 ? "\n" : "\r");
    expected.push_back(piece);
    // Cut every piece in two so each chunk ends in the middle of a piece.
    chunks.push_back(piece.substr(0, 3));
    chunks.push_back(piece.substr(3));
  }
  EXPECT_EQ(split(chunks), expected);
}

TEST(PieceSplitter, LongRunWithoutTerminatorComesInBoundedPiecesCutBetweenCharacters) {
  // "é" is two bytes: with an odd offset, some cut would fall inside one if unchecked.
  std::string run = "x";
  while (run.size() < 2'000'000) run += "\xC3\xA9";
  std::vector<std::string> chunks;
  for (std::size_t at = 0; at < run.size(); at += 1000) chunks.push_back(run.substr(at, 1000));
  chunks.push_back("\n");
  std::string joined;
  for (const std::string& piece : split(chunks)) {
    EXPECT_LE(piece.size(), PieceSplitter::kMaxPieceBytes);
    EXPECT_NE(static_cast<unsigned char>(piece.front()) & 0xC0, 0x80);
    joined += piece;
  }
  EXPECT_EQ(joined, run + "\n");
}

TEST(PieceSplitter, PiecesJoinedAreTheStreamHoweverItIsCut) {
  std::mt19937 random(12345);
  const char alphabet[] = {'a', 'b', '\r', '\n'};
  for (int round = 0; round < 300; ++round) {
    std::string stream;
    const int length = static_cast<int>(random() % 200);
    for (int i = 0; i < length; ++i) stream += alphabet[random() % 4];
    std::vector<std::string> chunks;
    for (std::size_t at = 0; at < stream.size();) {
      std::size_t size = 1 + random() % 17;
      chunks.push_back(stream.substr(at, size));
      at += size;
    }
    std::string joined;
    for (const std::string& piece : split(chunks)) {
      ASSERT_FALSE(piece.empty());
      // A terminator only ever stands at the end of a piece (or as the CR of its final CRLF).
      std::string body = piece.substr(0, piece.size() - 1);
      if (body.size() >= 1 && piece.back() == '\n' && body.back() == '\r') body.pop_back();
      EXPECT_EQ(body.find_first_of("\r\n"), std::string::npos) << testing::PrintToString(piece);
      joined += piece;
    }
    EXPECT_EQ(joined, stream);
  }
}

TEST(KeptText, ShortTextIsKeptWhole) {
  KeptText kept(8, 4);
  kept.append("abcdefgh");
  kept.append("1234");
  kept.append("5678");  // the tail may hold up to twice its limit before anything goes
  EXPECT_EQ(kept.take(), "abcdefgh12345678");
}

TEST(KeptText, LongTextKeepsItsBeginningAndItsEndWithTheDroppedCount) {
  KeptText kept(4, 4);
  for (int i = 0; i < 100000; ++i) kept.append("0123456789");
  kept.append("end!");
  EXPECT_LE(kept.held_size(), 4u + 2 * 4u);
  EXPECT_EQ(kept.take(), "0123\n[\u2026 999996 bytes of output dropped \u2026]\nend!");
}

TEST(KeptText, CutsFallBetweenCharacters) {
  // Both limits fall inside a two-byte "é"; the split halves are counted as dropped.
  KeptText kept(3, 3);
  const std::string text = "ab\xC3\xA9xxxxxxxxxx\xC3\xA9\xC3\xA9";
  kept.append(text);
  EXPECT_EQ(kept.take(), "ab\n[\u2026 " + std::to_string(text.size() - 4) +
                             " bytes of output dropped \u2026]\n\xC3\xA9");
}

TEST(DecodeUtf8Lossy, ValidTextUnchanged) {
  const std::string text = "plain, \xC3\xA9t\xC3\xA9, \xE2\x80\xA6, \xF0\x9F\x8E\xAC";
  EXPECT_EQ(decode_utf8_lossy(text), text);
  EXPECT_EQ(decode_utf8_lossy(""), "");
}

TEST(DecodeUtf8Lossy, IllFormedSequencesBecomeReplacementCharacters) {
  const std::string r = "\xEF\xBF\xBD";
  struct Case {
    std::string in, out;
  };
  for (const Case& c : std::vector<Case>{
           {"a\xFF"
            "b",
            "a" + r + "b"},
           {"\x80", r},                          // lone continuation byte
           {"\xC3", r},                          // truncated at the end
           {"\xC3(", r + "("},                   // lead byte without continuation
           {"\xE2\x82", r},                      // truncated three-byte: one maximal subpart
           {"\xE2\x82\n", r + "\n"},             // ... cut by a line feed
           {"\xC0\xAF", r + r},                  // overlong: each byte on its own
           {"\xE0\x80\xAF", r + r + r},          // overlong three-byte
           {"\xED\xA0\x80", r + r + r},          // surrogate
           {"\xF4\x90\x80\x80", r + r + r + r},  // above U+10FFFF
           {"\xF0\x9F\x8E", r},                  // truncated four-byte
           {"\xF0\x9F\x8E"
            "x",
            r + "x"},
           {"\xF8\x88\x80\x80\x80", r + r + r + r + r},  // five-byte forms do not exist
       }) {
    EXPECT_EQ(decode_utf8_lossy(c.in), c.out) << testing::PrintToString(c.in);
  }
}

// Well-formed exactly when the lossy decode would change nothing.
TEST(WellFormedUtf8, AgreesWithTheLossyDecode) {
  for (const std::string& text : std::vector<std::string>{
           "", "plain", "\xC3\xA9t\xC3\xA9", "\xF0\x9F\x8E\xAC", "\xEF\xBF\xBD", "a\xFF", "\x80",
           "\xC3", "\xE2\x82", "\xC0\xAF", "\xED\xA0\x80", "\xED\x9F\xBF", "\xF4\x8F\xBF\xBF",
           "\xF4\x90\x80\x80", std::string("nul\0inside", 10)}) {
    EXPECT_EQ(is_well_formed_utf8(text), decode_utf8_lossy(text) == text)
        << testing::PrintToString(text);
  }
  EXPECT_TRUE(is_well_formed_utf8("\xF4\x8F\xBF\xBF"));  // U+10FFFF, the last code point
  EXPECT_FALSE(is_well_formed_utf8("\xED\xA0\x80"));     // a surrogate
}

TEST(DecodeUtf8Lossy, AppendsAfterExistingText) {
  std::string out = "x";
  append_utf8_lossy(out, "y\xFFz");
  EXPECT_EQ(out, "xy\xEF\xBF\xBDz");
}

}  // namespace
}  // namespace qdrc
