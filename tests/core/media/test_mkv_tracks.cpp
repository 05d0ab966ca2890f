// The Matroska header reader on hand-made headers: what it must answer, and where it must answer
// "unknown" (so that the caller asks ffprobe) rather than a wrong codec or size.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <QFile>
#include <QTemporaryDir>
#include <chrono>
#include <cstring>
#include <cmath>
#include <cstdint>
#include <future>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "core/media/mkv_tracks.h"

namespace mkv = korvessa::mkv;

namespace {

// One EBML element: its id (with its length marker, as written) and its payload; the size is
// written as an eight-byte number.
std::string el(std::uint32_t id, const std::string& payload) {
  std::string out;
  bool started = false;
  for (int shift = 24; shift >= 0; shift -= 8) {
    const auto b = static_cast<char>((id >> shift) & 0xFF);
    if (started || b != 0) {
      out += b;
      started = true;
    }
  }
  out += '\x01';
  const auto n = static_cast<std::uint64_t>(payload.size());
  for (int shift = 48; shift >= 0; shift -= 8) out += static_cast<char>((n >> shift) & 0xFF);
  return out + payload;
}

std::string uint_bytes(std::uint64_t v, int width) {
  std::string out;
  for (int i = width - 1; i >= 0; --i) out += static_cast<char>((v >> (8 * i)) & 0xFF);
  return out;
}

std::string track(int type, const std::string& codec, std::optional<std::string> width,
                  std::optional<std::string> height) {
  std::string video;
  if (width) video += el(0xB0, *width);
  if (height) video += el(0xBA, *height);
  return el(0xAE, el(0x83, uint_bytes(static_cast<std::uint64_t>(type), 1)) + el(0x86, codec) +
                      (type == 1 ? el(0xE0, video) : std::string()));
}

// A file's beginning: EBML header, a segment of unknown size (as while it is written), an Info
// element and the track list.
std::string file_with(const std::string& entries) {
  const std::string header = el(0x1A45DFA3, el(0x4282, "matroska"));
  const std::string segment_start = std::string("\x18\x53\x80\x67\x01\xFF\xFF\xFF\xFF\xFF\xFF\xFF", 12);
  return header + segment_start + el(0x1549A966, el(0x2AD7B1, uint_bytes(1000000, 3))) +
         el(0x1654AE6B, entries);
}

const std::string W1920 = uint_bytes(1920, 2);
const std::string H1080 = uint_bytes(1080, 2);

}  // namespace

TEST(MkvTracks, TheFirstVideoTrackAnswersAndNothingElseDoes) {
  struct Case {
    const char* what;
    std::string entries;
    std::optional<mkv::VideoTrack> want;
  };
  const mkv::VideoTrack avc{"V_MPEG4/ISO/AVC", 1920, 1080};
  const Case cases[] = {
      {"audio first, then video", track(2, "A_AAC", {}, {}) + track(1, "V_MPEG4/ISO/AVC", W1920, H1080), avc},
      {"two video tracks: the first", track(1, "V_MPEG4/ISO/AVC", W1920, H1080) +
                                          track(1, "V_MPEGH/ISO/HEVC", uint_bytes(640, 2), uint_bytes(360, 2)),
       avc},
      // ffprobe would answer about the first video track: a later one must not stand in for it.
      {"first video track without a width", track(1, "V_MPEGH/ISO/HEVC", {}, H1080) +
                                                track(1, "V_MPEG4/ISO/AVC", W1920, H1080),
       std::nullopt},
      {"first video track without a codec", track(1, "", W1920, H1080) +
                                                track(1, "V_MPEG4/ISO/AVC", W1920, H1080),
       std::nullopt},
      // A value too long for a size is no size, not its low bytes (0x1_0000_0780 is not 1920).
      {"width of five bytes", track(1, "V_MPEG4/ISO/AVC", uint_bytes(0x100000780ull, 5), H1080),
       std::nullopt},
      {"width beyond an int", track(1, "V_MPEG4/ISO/AVC", uint_bytes(0x80000780ull, 4), H1080),
       std::nullopt},
      {"width of nine bytes", track(1, "V_MPEG4/ISO/AVC", std::string(1, '\0') + uint_bytes(1920, 8), H1080),
       std::nullopt},
      {"audio only", track(2, "A_AAC", {}, {}), std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const auto got = mkv::first_video_track(file_with(c.entries));
    ASSERT_EQ(got.has_value(), c.want.has_value());
    if (got) {
      EXPECT_EQ(got->codec_id, c.want->codec_id);
      EXPECT_EQ(got->width, c.want->width);
      EXPECT_EQ(got->height, c.want->height);
    }
  }

  // A video entry whose inner sizes run past it (a damaged entry) answers nothing, even when a
  // whole video entry follows.
  const std::string height_past_its_video = std::string("\xBA\x88", 2) + H1080;  // claims 8 bytes
  const std::string damaged =
      el(0xAE, el(0x83, uint_bytes(1, 1)) + el(0x86, "V_MPEGH/ISO/HEVC") +
                   el(0xE0, el(0xB0, W1920) + height_past_its_video));
  EXPECT_FALSE(mkv::first_video_track(file_with(damaged + track(1, "V_MPEG4/ISO/AVC", W1920, H1080))));
}

TEST(MkvTracks, CutOffOrScrambledHeadersNeverAnswerWrongly) {
  const std::string whole =
      file_with(track(2, "A_AAC", {}, {}) + track(1, "V_MPEG4/ISO/AVC", W1920, H1080));
  const auto want = mkv::first_video_track(whole);
  ASSERT_TRUE(want);
  // Cut off anywhere: the track list is either whole, and read right, or not read at all.
  for (std::size_t n = 0; n < whole.size(); ++n) {
    const auto got = mkv::first_video_track(std::string_view(whole).substr(0, n));
    EXPECT_FALSE(got) << "cut at " << n;
  }
  // Bytes damaged at random: whatever comes back comes back without a crash, and a size it gives
  // is a size.
  std::mt19937 rng(7);
  for (int round = 0; round < 20000; ++round) {
    std::string bytes = whole;
    const int flips = 1 + static_cast<int>(rng() % 4);
    for (int f = 0; f < flips; ++f) bytes[rng() % bytes.size()] = static_cast<char>(rng() & 0xFF);
    if (const auto got = mkv::first_video_track(bytes)) {
      EXPECT_GT(got->width, 0);
      EXPECT_GT(got->height, 0);
      EXPECT_FALSE(got->codec_id.empty());
    }
  }
}

TEST(MkvTracks, AFifoInPlaceOfARecordingAnswersNothingAtOnce) {
  QTemporaryDir tmp;
  const QString fifo = tmp.path() + "/2026-03-14-07-00-00.mkv";
  ASSERT_EQ(::mkfifo(fifo.toLocal8Bit().constData(), 0600), 0);
  auto answer = std::async(std::launch::async, [&] { return mkv::first_video_track(fifo); });
  if (answer.wait_for(std::chrono::seconds(10)) != std::future_status::ready) {
    ADD_FAILURE() << "still waiting for a writer";
    QFile writer(fifo);  // let the reader go, so the test can end
    EXPECT_TRUE(writer.open(QIODevice::WriteOnly));
    writer.close();
  }
  EXPECT_FALSE(answer.get());
}

namespace {

// A video track numbered 1 and a sound track numbered 2, then `cluster` as the first cluster.
std::string file_with_cluster(const std::string& cluster, bool numbered = true) {
  const std::string number1 = numbered ? el(0xD7, uint_bytes(1, 1)) : std::string();
  const std::string video = el(0xAE, number1 + el(0x83, uint_bytes(1, 1)) + el(0x86, "V_MPEGH/ISO/HEVC") +
                                         el(0xE0, el(0xB0, W1920) + el(0xBA, H1080)));
  const std::string sound =
      el(0xAE, el(0xD7, uint_bytes(2, 1)) + el(0x83, uint_bytes(2, 1)) + el(0x86, "A_MS/ACM"));
  return file_with(video + sound) + el(0x1F43B675, cluster);
}

std::string timecode(std::uint64_t units) { return el(0xE7, uint_bytes(units, 2)); }

// A SimpleBlock of track `track`, `relative` units after its cluster, key frame or not.
std::string simple(int track, int relative, bool key) {
  return el(0xA3, std::string(1, static_cast<char>(0x80 | track)) +
                      uint_bytes(static_cast<std::uint16_t>(relative), 2) + std::string(1, key ? '\x80' : '\0') +
                      "picture");
}

// A BlockGroup: its Block, and a ReferenceBlock when the picture refers to an earlier one.
std::string group(int track, int relative, bool refers) {
  const std::string block = el(0xA1, std::string(1, static_cast<char>(0x80 | track)) +
                                         uint_bytes(static_cast<std::uint16_t>(relative), 2) + std::string(1, '\0') +
                                         "picture");
  return el(0xA0, block + (refers ? el(0xFB, uint_bytes(0xFF, 1)) : std::string()));
}

}  // namespace

TEST(MkvTracks, TheFirstVideoBlockSaysWhenAndWhetherItIsAKeyFrame) {
  const struct {
    const char* what;
    std::string file;
    std::optional<double> seconds;  // nullopt: no answer
    bool key;
  } cases[] = {
      {"a key frame first", file_with_cluster(timecode(0) + simple(1, 0, true)), 0.0, true},
      {"sound first, then a picture between key frames",
       file_with_cluster(timecode(1000) + simple(2, 0, true) + simple(1, 117, false)), 1.117, false},
      {"a picture that refers to another", file_with_cluster(timecode(0) + group(1, 40, true)), 0.04, false},
      {"a picture that refers to none", file_with_cluster(timecode(0) + group(1, 40, false)), 0.04, true},
      {"a block before its cluster's time", file_with_cluster(simple(1, 0, true) + timecode(0)), std::nullopt, false},
      {"no number on the video track", file_with_cluster(timecode(0) + simple(1, 0, true), false), std::nullopt,
       false},
      {"only sound in the cluster", file_with_cluster(timecode(0) + simple(2, 0, true)), std::nullopt, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const auto got = mkv::first_video_block(c.file);
    ASSERT_EQ(got.has_value(), c.seconds.has_value());
    if (!got) continue;
    EXPECT_NEAR(got->seconds, *c.seconds, 1e-9);
    EXPECT_EQ(got->key, c.key);
  }

  // Cut off anywhere or damaged at random: no answer, or the whole file's.
  const std::string whole = cases[1].file;
  for (std::size_t n = 0; n < whole.size(); ++n) {
    if (const auto got = mkv::first_video_block(std::string_view(whole).substr(0, n))) {
      EXPECT_FALSE(got->key) << "cut at " << n;
      EXPECT_NEAR(got->seconds, 1.117, 1e-9) << "cut at " << n;
    }
  }
  std::mt19937 rng(11);
  for (int round = 0; round < 20000; ++round) {
    std::string bytes = whole;
    for (int f = 0; f < 3; ++f) bytes[rng() % bytes.size()] = static_cast<char>(rng() & 0xFF);
    if (const auto got = mkv::first_video_block(bytes)) EXPECT_TRUE(std::isfinite(got->seconds));
  }
}

namespace {

// A file whose segment claims `claimed` bytes more than it holds (0: exactly what it holds), its
// Info with a Duration of `duration_units` (none when negative), a video track numbered 1, then
// `clusters`.
std::string sized_file(const std::string& clusters, std::uint64_t claimed, double duration_units) {
  std::uint64_t raw = 0;
  std::memcpy(&raw, &duration_units, sizeof raw);
  const std::string duration = duration_units < 0 ? std::string() : el(0x4489, uint_bytes(raw, 8));
  const std::string info = el(0x1549A966, el(0x2AD7B1, uint_bytes(1000000, 3)) + duration);
  const std::string video = el(0xAE, el(0xD7, uint_bytes(1, 1)) + el(0x83, uint_bytes(1, 1)) +
                                         el(0x86, "V_MPEG4/ISO/AVC") + el(0xE0, el(0xB0, W1920) + el(0xBA, H1080)));
  const std::string body = info + el(0x1654AE6B, video) + clusters;
  return el(0x1A45DFA3, el(0x4282, "matroska")) + "\x18\x53\x80\x67\x01" +
         uint_bytes(body.size() + claimed, 7) + body;
}

std::string cluster(std::uint64_t time, const std::string& blocks) { return el(0x1F43B675, timecode(time) + blocks); }

QString write_bytes(const QTemporaryDir& dir, const std::string& name, const std::string& bytes) {
  const QString path = dir.path() + "/" + QString::fromStdString(name);
  QFile f(path);
  EXPECT_TRUE(f.open(QIODevice::WriteOnly));
  f.write(bytes.data(), static_cast<qint64>(bytes.size()));
  return path;
}

}  // namespace

// Where a file's pictures end: its Duration when it is whole, else the last whole picture, found
// by walking cluster sizes; damaged and hostile sizes answer within the file, never past it.
TEST(MkvTracks, PicturesEndFollowsTheRecordedLengthOrTheLastWholePicture) {
  QTemporaryDir dir;
  const std::string first = cluster(0, simple(1, 0, true) + simple(1, 40, false) + simple(1, 80, false));
  const std::string second =
      cluster(1000, simple(1, 0, true) + simple(2, 10, true) + simple(1, 40, false) + simple(1, 80, false));
  const std::string partial = second.substr(0, second.size() - 3);  // its last block cut off
  const std::string tenth = cluster(10000, simple(1, 0, true) + simple(1, 40, false) + simple(1, 80, false));
  const struct {
    const char* what;
    std::string file;
    std::optional<double> end;
  } cases[] = {
      {"a whole file", sized_file(first + second, 0, 1100), 1.1},
      {"a whole file whose Duration is three times its clusters'", sized_file(first + tenth, 0, 30360), 10.12},
      {"a whole file whose Duration is 0.4 times its clusters'", sized_file(first + tenth, 0, 4048), 10.12},
      {"a whole file without a Duration", sized_file(first + tenth, 0, -1), 10.12},
      {"cut in its last cluster", sized_file(first + partial, 4096, 5000), 1.08},
      {"cut in a cluster's first block", sized_file(first + second.substr(0, 30), 4096, 5000), 0.12},
      {"cut in its first cluster", sized_file(first.substr(0, first.size() - 3), 4096, 5000), 0.08},
      {"cut before any picture", sized_file(first.substr(0, 20), 4096, 5000), 0.0},
      {"a cluster claiming the whole disk",
       sized_file(first + "\x1F\x43\xB6\x75\x01\x7F\xFF\xFF\xFF\xFF\xFF\xFF" + timecode(2000), 1 << 30, 5000), 0.12},
      {"no Matroska file", std::string(4096, 'x'), std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const auto got = mkv::pictures_end(write_bytes(dir, "case.mkv", c.file));
    ASSERT_EQ(got.has_value(), c.end.has_value());
    if (got) EXPECT_NEAR(*got, *c.end, 1e-9);
  }

  // A hundred thousand empty clusters before the cut: one header each, and an answer no later
  // than the last picture.
  std::string empties;
  for (int i = 0; i < 100000; ++i) empties += el(0x1F43B675, "");
  const auto t0 = std::chrono::steady_clock::now();
  const auto after_empties = mkv::pictures_end(write_bytes(dir, "empties.mkv", sized_file(first + empties, 4096, 5000)));
  ASSERT_TRUE(after_empties);
  EXPECT_LE(*after_empties, 0.12);
  EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(10));

  // Damaged at random: an answer within what the file holds, or none.
  const std::string whole = sized_file(first + partial, 4096, 5000);
  std::mt19937 rng(7);
  for (int round = 0; round < 300; ++round) {
    std::string bytes = whole;
    for (int f = 0; f < 3; ++f) bytes[rng() % bytes.size()] = static_cast<char>(rng() & 0xFF);
    if (const auto got = mkv::pictures_end(write_bytes(dir, "damaged.mkv", bytes))) {
      EXPECT_TRUE(std::isfinite(*got));
    }
  }
}
