/*
 * Cuts a byte stream into pieces that end at a line terminator or a size limit, and keeps a
 * bounded excerpt of a long text. For the pieces, call feed, then next_piece until it returns
 * nothing, and finish once at the end of the stream. The excerpt fills a fixed head first, then a
 * sliding tail, which take joins.
 */
#include "ffmpeg/process_output.hpp"

#include <algorithm>

namespace qdrc {

// Invalidates views returned earlier: they point into buffer_, which is shifted or may be
// reallocated here.
void PieceSplitter::feed(std::string_view bytes) {
  compact();
  buffer_.append(bytes);
}

// Erases only when the consumed part outweighs the rest, so each move is cheaper than what it
// frees: with 6000 of 10000 bytes consumed, 4000 move.
void PieceSplitter::compact() {
  if (start_ == 0) return;
  if (start_ == buffer_.size()) {
    buffer_.clear();
  } else if (start_ > 4096 && start_ * 2 > buffer_.size()) {
    buffer_.erase(0, start_);
  } else {
    return;
  }
  scanned_ = scanned_ > start_ ? scanned_ - start_ : 0;
  start_ = 0;
}

std::optional<std::string_view> PieceSplitter::next_piece() {
  const std::string_view all(buffer_);
  std::size_t end = all.find_first_of("\r\n", std::max(start_, scanned_));
  if (end == std::string_view::npos) {
    // These bytes hold no terminator, so the next call searches only what is fed later.
    scanned_ = all.size();
    if (all.size() - start_ < kMaxPieceBytes) return std::nullopt;
    // A stream without terminators is cut, so the buffer stays small; never inside a character
    // (each piece is decoded on its own).
    std::size_t cut = start_ + kMaxPieceBytes;
    for (int i = 0; i < 3 && (static_cast<unsigned char>(all[cut]) & 0xC0) == 0x80; ++i) --cut;
    std::string_view piece = all.substr(start_, cut - start_);
    start_ = cut;
    return piece;
  }
  if (all[end] == '\r' && end + 1 < all.size() && all[end + 1] == '\n') ++end;  // CRLF
  std::string_view piece = all.substr(start_, end + 1 - start_);
  start_ = end + 1;
  return piece;
}

// Returns everything unconsumed as one piece, terminators included, so drain next_piece first.
std::optional<std::string_view> PieceSplitter::finish() {
  if (start_ == buffer_.size()) return std::nullopt;
  std::string_view rest = std::string_view(buffer_).substr(start_);
  start_ = buffer_.size();
  return rest;
}

namespace {

bool is_continuation(unsigned char byte) {
  return (byte & 0xC0) == 0x80;
}

}  // namespace

void KeptText::append(std::string_view text) {
  if (head_.size() < head_limit_) {
    const std::size_t room = head_limit_ - head_.size();
    head_.append(text.substr(0, room));
    if (text.size() <= room) return;
    text.remove_prefix(room);
  }
  tail_.append(text);
  // Trimming at twice the limit spreads the cost of erasing: with a limit of 100, 201 bytes shrink
  // to 100.
  if (tail_.size() > 2 * tail_limit_) {
    const std::size_t extra = tail_.size() - tail_limit_;
    tail_.erase(0, extra);
    dropped_ += extra;
  }
}

namespace {

// The length of `text` without an incomplete UTF-8 sequence at its end.
std::size_t complete_prefix_length(std::string_view text) {
  std::size_t back = 0;
  while (back < text.size() && back < 4) {
    const auto byte = static_cast<unsigned char>(text[text.size() - 1 - back]);
    ++back;
    if (is_continuation(byte)) continue;
    // For E2 80 at the end, need is 3 but back is 2, so both bytes are left out.
    std::size_t need = byte < 0x80 ? 1 : byte >= 0xF0 ? 4 : byte >= 0xE0 ? 3 : byte >= 0xC0 ? 2 : 1;
    return need > back ? text.size() - back : text.size();
  }
  return text.size();
}

}  // namespace

std::string KeptText::take() {
  // If nothing was dropped yet, a tail over its limit is returned whole.
  if (tail_.size() > tail_limit_ && dropped_ > 0) {
    const std::size_t extra = tail_.size() - tail_limit_;
    tail_.erase(0, extra);
    dropped_ += extra;
  }
  if (dropped_ == 0) {
    std::string all = std::move(head_);
    all += tail_;
    return all;
  }
  // Neither part starts or ends inside a character.
  const std::size_t head_kept = complete_prefix_length(head_);
  std::size_t tail_start = 0;
  while (tail_start < tail_.size() &&
         is_continuation(static_cast<unsigned char>(tail_[tail_start])))
    ++tail_start;
  const std::uint64_t dropped = dropped_ + (head_.size() - head_kept) + tail_start;
  std::string all = head_.substr(0, head_kept);
  all += "\n[\u2026 " + std::to_string(dropped) + " bytes of output dropped \u2026]\n";
  all.append(tail_, tail_start);
  return all;
}

}  // namespace qdrc
