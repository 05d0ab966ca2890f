/*
 * Pins down the numbers behind the encoder advice: the bitrate suggested for a size and codec, the
 * storage a day takes, the space-saving preset, and whether edited settings differ from the
 * camera's. The cases are plain tables with no device involved. Presets are compared through
 * settings_record, so a mismatch prints as readable text.
 */
#include <gtest/gtest.h>

#include "core/devices/encoder_advice.h"
#include "core/storage/storage.h"

namespace korvessa {
namespace {

using namespace onvif;

TEST(EncoderAdvice, RecommendedBitrateByMegapixelsAndCodec) {
  struct Case {
    int w, h;
    const char* codec;
    int kbps;
  };
  // Sizes fall into steps by pixel count: 2304x1296 is 2.99 MP and still gets the 1920x1080
  // figure. In these rows other codecs get twice the H265 figure, except at 640x360, where it is
  // 384 against 256.
  const Case cases[] = {
      {3840, 2160, "H265", 3072}, {3840, 2160, "H264", 6144}, {2560, 1440, "H265", 2048},
      {1920, 1080, "H265", 1280}, {1920, 1080, "H264", 2560}, {1200, 750, "H265", 768},   // exactly 0.9 MP
      {1200, 750, "H264", 1536},  {2304, 1296, "H265", 1280}, {640, 360, "H265", 256},
      {640, 360, "MJPEG", 384},   {1920, 1080, "h265", 2560},  // only "H265" exactly counts as H.265
  };
  for (const Case& c : cases) EXPECT_EQ(recommended_bitrate(c.w, c.h, c.codec), c.kbps) << c.w << "x" << c.h << " " << c.codec;
}

TEST(EncoderAdvice, StorageADayAsShown) {
  // 1024 kbps is 1,024,000 / 8 * 86,400 = 11,059,200,000 bytes, or 10.3 when divided by 1024^3.
  // Variable bitrate counts as 70 percent: 2048 kbps would be 20.6 GB and shows as 14.4.
  const std::tuple<int, bool, const char*> cases[] = {
      {1024, false, "10.3 GB"}, {2048, true, "14.4 GB"}, {32, false, "329.6 MB"}, {16384, false, "164.8 GB"}};
  for (const auto& [kbps, vbr, shown] : cases) EXPECT_EQ(storage::human(bytes_per_day(kbps, vbr)), shown) << kbps;
}

EncoderConfig config(const QString& codec, int w, int h) {
  EncoderConfig c;
  c.encoding = codec;
  c.width = w;
  c.height = h;
  c.fps = 25;
  c.bitrate = 6144;
  c.gov = 50;
  return c;
}

TEST(EncoderAdvice, SavingPresetKeepsTheSizeWhereH265OffersIt) {
  EncoderOptions both;
  both.encodings = {"H264", "H265"};
  // H265 lacks 1920x1080 here, so a stream of that size has to move to the first H265 size,
  // 2560x1440.
  both.resolutions = {{"H264", {{1920, 1080}, {1280, 720}}}, {"H265", {{2560, 1440}, {1280, 720}}}};
  EncoderOptions only264;
  only264.encodings = {"H264"};
  EncoderOptions slow = both;
  slow.fps_range = {1, 12};
  EncoderOptions fast = both;
  fast.fps_range = {20, 30};
  struct Case {
    const char* what;
    EncoderOptions opts;
    EncoderSettings shown;
    EncoderSettings want;
  };
  // The target is 15 fps held within the camera's range. The GOP is four times the rate at 12 and
  // 15 fps but stays at 60 for 20 fps. Bitrate follows the recommendation for the resulting size
  // even when that raises it, as from 512 to 768, and an absent vbr stays absent.
  const Case cases[] = {
      {"size kept", both, {"H264", 1280, 720, 25, 6144, 50, false}, {"H265", 1280, 720, 15, 768, 60, true}},
      {"size not offered by H.265", both, {"H264", 1920, 1080, 25, 6144, 50, std::nullopt},
       {"H265", 2560, 1440, 15, 2048, 60, std::nullopt}},
      {"no H.265 offered", only264, {"H264", 1920, 1080, 25, 6144, 50, true}, {"H264", 1920, 1080, 15, 2560, 60, true}},
      {"camera slower than 15 fps", slow, {"H265", 1280, 720, 10, 512, 20, false}, {"H265", 1280, 720, 12, 768, 48, true}},
      {"camera faster than 15 fps", fast, {"H265", 1280, 720, 25, 512, 20, false}, {"H265", 1280, 720, 20, 768, 60, true}},
  };
  for (const Case& c : cases) {
    const EncoderSettings got = saving_preset(c.shown, c.opts, config("H264", 1920, 1080));
    EXPECT_EQ(settings_record(got), settings_record(c.want)) << c.what;
  }
}

TEST(EncoderAdvice, ChangedComparesSevenValuesAndVbrOnlyWhereReported) {
  EncoderConfig cfg = config("H264", 1920, 1080);
  const EncoderSettings same{"H264", 1920, 1080, 25, 6144, 50, std::nullopt};
  EXPECT_FALSE(settings_changed(cfg, same));
  EncoderSettings other = same;
  other.gov = 51;
  EXPECT_TRUE(settings_changed(cfg, other));
  EXPECT_EQ(settings_label(other), "H264 1920x1080 @25fps 6144 kbps");
  EXPECT_EQ(settings_record(other),
            "{'encoding': 'H264', 'width': 1920, 'height': 1080, 'fps': 25, 'bitrate': 6144, 'gov': 51, 'vbr': None}");
  EXPECT_EQ(resolution_index({{1, 2}, {3, 4}}, {3, 4}), 1);
  // A size that is not in the list gives 0, the same as the first entry, so the result alone does
  // not tell that it was missing.
  EXPECT_EQ(resolution_index({{1, 2}, {3, 4}}, {5, 6}), 0);
}

}  // namespace
}  // namespace korvessa
