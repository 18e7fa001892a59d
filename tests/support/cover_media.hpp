// Files with a cover (an attached picture) as other writers lay them out, made with the
// system's ffmpeg.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "generated_media.hpp"
#include "support.hpp"

namespace qdrc::test {

// A one-frame JPEG picture for a cover.
inline std::filesystem::path make_cover(const std::filesystem::path& folder) {
  const std::filesystem::path cover = folder / "cover.jpg";
  make_media({"-f", "lavfi", "-i", "color=c=red:s=64x64:d=1", "-frames:v", "1", cover.string()});
  return cover;
}

// The boxes of an ISO media file (or of one box's body), as (type, offset, size).
struct Box {
  std::string type;
  std::size_t offset = 0;
  std::size_t size = 0;
};

inline std::vector<Box> boxes_in(const std::string& data, std::size_t begin, std::size_t end) {
  std::vector<Box> boxes;
  std::size_t at = begin;
  while (at + 8 <= end) {
    const auto byte = [&](std::size_t i) { return static_cast<std::uint8_t>(data[at + i]); };
    const std::size_t size = (std::size_t{byte(0)} << 24) | (std::size_t{byte(1)} << 16) |
                             (std::size_t{byte(2)} << 8) | std::size_t{byte(3)};
    if (size < 8 || at + size > end) break;
    boxes.push_back({data.substr(at + 4, 4), at, size});
    at += size;
  }
  return boxes;
}

// An MP4 with an H.264 film, a cover and two AAC tracks (ger, then eng), in which the cover is
// the first stream of the file: FFmpeg writes the cover's box after the tracks', so the movie
// box's children are put in the order other writers use, the cover's box first.
inline void make_cover_first_mp4(const std::filesystem::path& folder,
                                 const std::filesystem::path& file, double seconds) {
  const std::filesystem::path cover = make_cover(folder);
  const std::filesystem::path written = folder / "cover-last.mp4";
  make_media(joined(
      joined({"-f",   "lavfi",
              "-i",   video_source(seconds),
              "-f",   "lavfi",
              "-i",   noise_source(seconds),
              "-f",   "lavfi",
              "-i",   "sine=frequency=330:sample_rate=48000:duration=" + std::to_string(seconds),
              "-i",   cover.string(),
              "-map", "0:v",
              "-map", "3:v",
              "-map", "1:a",
              "-map", "2:a"},
             fast_video_codec_args()),
      {"-c:v:1", "copy", "-disposition:v:1", "attached_pic", "-c:a", "aac", "-b:a", "128k", "-ac",
       "2", "-metadata:s:a:0", "language=ger", "-metadata:s:a:1", "language=eng",
       "-disposition:a:1", "0", written.string()}));
  std::string data = read_file(written);
  for (const Box& top : boxes_in(data, 0, data.size())) {
    if (top.type != "moov") continue;
    std::vector<Box> children = boxes_in(data, top.offset + 8, top.offset + top.size);
    std::string header;
    std::string udta;
    std::string rest;
    for (const Box& child : children) {
      std::string bytes = data.substr(child.offset, child.size);
      if (child.type == "mvhd") {
        header += bytes;
      } else if (child.type == "udta") {
        udta += bytes;
      } else {
        rest += bytes;
      }
    }
    data.replace(top.offset + 8, top.size - 8, header + udta + rest);
  }
  write_file(file, data);
}

}  // namespace qdrc::test
