// The audio track a job or a preview hears.
#include <gtest/gtest.h>

#include "media/stream_choice.hpp"

namespace qdrc {
namespace {

AudioStreamInfo stream(std::uint64_t index, std::uint32_t channels = 2) {
  AudioStreamInfo s;
  s.index = index;
  s.channels = channels;
  return s;
}

TEST(ChooseAudioStream, ByIndexElseTheDefault) {
  MediaInfo media;
  media.audio_streams = {stream(1), stream(3, 6)};
  media.audio = media.audio_streams[1];
  media.default_audio_index = 3;
  EXPECT_EQ(choose_audio_stream(media, std::nullopt)->index, 3u);
  EXPECT_EQ(choose_audio_stream(media, 1)->index, 1u);
  EXPECT_EQ(choose_audio_stream(media, 0)->index, 3u);  // no such audio stream: the default
  media.audio.reset();
  EXPECT_EQ(choose_audio_stream(media, 0), std::nullopt);
}

}  // namespace
}  // namespace qdrc
