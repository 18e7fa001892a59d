// The standard channel layouts of three or more channels that Debian's FFmpeg knows, with
// their channels in FFmpeg's order, as `ffmpeg -layouts` lists them. The unit tests check the
// stereo fold against it; an integration test checks it against the installed ffmpeg, so a
// layout FFmpeg adds is noticed.
#pragma once

#include <string_view>
#include <vector>

namespace qdrc::test {

struct FfmpegLayout {
  std::string_view name;
  std::vector<std::string_view> channels;
};

inline const std::vector<FfmpegLayout>& ffmpeg_layouts_of_three_or_more() {
  static const std::vector<FfmpegLayout> layouts = {
      {"2.1", {"FL", "FR", "LFE"}},
      {"3.0", {"FL", "FR", "FC"}},
      {"3.0(back)", {"FL", "FR", "BC"}},
      {"4.0", {"FL", "FR", "FC", "BC"}},
      {"quad", {"FL", "FR", "BL", "BR"}},
      {"quad(side)", {"FL", "FR", "SL", "SR"}},
      {"3.1", {"FL", "FR", "FC", "LFE"}},
      {"5.0", {"FL", "FR", "FC", "BL", "BR"}},
      {"5.0(side)", {"FL", "FR", "FC", "SL", "SR"}},
      {"4.1", {"FL", "FR", "FC", "LFE", "BC"}},
      {"5.1", {"FL", "FR", "FC", "LFE", "BL", "BR"}},
      {"5.1(side)", {"FL", "FR", "FC", "LFE", "SL", "SR"}},
      {"6.0", {"FL", "FR", "FC", "BC", "SL", "SR"}},
      {"6.0(front)", {"FL", "FR", "FLC", "FRC", "SL", "SR"}},
      {"hexagonal", {"FL", "FR", "FC", "BL", "BR", "BC"}},
      {"6.1", {"FL", "FR", "FC", "LFE", "BC", "SL", "SR"}},
      {"6.1(back)", {"FL", "FR", "FC", "LFE", "BL", "BR", "BC"}},
      {"6.1(front)", {"FL", "FR", "LFE", "FLC", "FRC", "SL", "SR"}},
      {"7.0", {"FL", "FR", "FC", "BL", "BR", "SL", "SR"}},
      {"7.0(front)", {"FL", "FR", "FC", "FLC", "FRC", "SL", "SR"}},
      {"7.1", {"FL", "FR", "FC", "LFE", "BL", "BR", "SL", "SR"}},
      {"7.1(wide)", {"FL", "FR", "FC", "LFE", "BL", "BR", "FLC", "FRC"}},
      {"7.1(wide-side)", {"FL", "FR", "FC", "LFE", "FLC", "FRC", "SL", "SR"}},
      {"octagonal", {"FL", "FR", "FC", "BL", "BR", "BC", "SL", "SR"}},
      {"hexadecagonal",
       {"FL", "FR", "FC", "BL", "BR", "BC", "SL", "SR", "TFL", "TFC", "TFR", "TBL", "TBC", "TBR",
        "WL", "WR"}},
      {"22.2",
       {"FL",  "FR",  "FC",  "LFE", "BL",  "BR",  "FLC",  "FRC", "BC",  "SL",  "SR",  "TC",
        "TFL", "TFC", "TFR", "TBL", "TBC", "TBR", "LFE2", "TSL", "TSR", "BFC", "BFL", "BFR"}},
  };
  return layouts;
}

}  // namespace qdrc::test
