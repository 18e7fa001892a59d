// How a tool's output stream is cut into pieces and turned into text.
//
// A piece ends at a line feed, or at a carriage return that is not the first half of a CRLF:
// FFmpeg ends its status lines with a lone carriage return and its last one with a line feed,
// so each status line is a piece of its own even when several arrive in one read. A carriage
// return that is the last byte read so far ends a piece too (the tool may be waiting before
// its next line); a line feed that then arrives is a piece of its own. Bytes after the last
// terminator stay buffered until more arrive or the stream ends, but no more than
// kMaxPieceBytes of them: a longer run without a terminator is handed out in pieces of about
// that size (cut before a UTF-8 character, never inside one). The pieces joined are always
// exactly the stream. Pure code, no I/O; one splitter per stream, not thread-safe.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/text/utf8.hpp"  // decode_utf8_lossy, which the runs apply to the output

namespace qdrc {

class PieceSplitter {
 public:
  static constexpr std::size_t kMaxPieceBytes = 64 * 1024;

  // Appends bytes read from the stream.
  void feed(std::string_view bytes);
  // The next complete piece (terminator included), or nothing until more bytes arrive. The view
  // stays valid until the next call of feed() or finish().
  std::optional<std::string_view> next_piece();
  // At the end of the stream: what is left after the last terminator, if anything (valid until
  // the next call of feed()).
  std::optional<std::string_view> finish();

 private:
  void compact();

  // Offsets into buffer_. Each byte is searched once, so a long run of bytes without a
  // terminator costs linear time however it is fed.
  std::string buffer_;
  std::size_t start_ = 0;    // consumed prefix, dropped lazily
  std::size_t scanned_ = 0;  // no terminator in [start_, scanned_)
};

// What a run keeps of one output stream: all of it while it is short; once longer, its beginning
// (the banner, ffprobe's answer) and its end (where the tools report results and failures),
// so a tool flooding a stream cannot grow the program. Not thread-safe.
class KeptText {
 public:
  KeptText(std::size_t head_limit, std::size_t tail_limit)
      : head_limit_(head_limit), tail_limit_(tail_limit) {}

  void append(std::string_view text);
  // Bytes held now (at most head_limit + 2 * tail_limit).
  std::size_t held_size() const { return head_.size() + tail_.size(); }
  // True once some of the text has been dropped (take() will not give it whole).
  bool dropped_any() const { return dropped_ > 0 || tail_.size() > tail_limit_; }
  // The whole text when nothing was dropped; else the beginning, a line
  // "[… {N} bytes of output dropped …]" and the end, each cut at a character boundary.
  std::string take();

 private:
  std::size_t head_limit_;
  std::size_t tail_limit_;
  std::string head_;
  // The most recent bytes after the head; trimmed to tail_limit_ once it holds twice that, so
  // the trimming costs linear time.
  std::string tail_;
  std::uint64_t dropped_ = 0;
};

}  // namespace qdrc
