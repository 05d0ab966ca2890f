#pragma once

#include <QString>
#include <cstdint>
#include <exception>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

// The first video and audio tracks of a Matroska file, read from the file's header without
// starting a program: an export asks every recording file for its codecs and picture size, and
// an ffprobe per file would cost more than the stream copy itself. Reads the first 64 KiB, the
// first MiB where that does not answer (and pictures_end, of a file cut short, its last clusters).
namespace korvessa {
class Clock;
}

namespace korvessa::mkv {

struct VideoTrack {
  std::string codec_id;  // as Matroska names it ("V_MPEG4/ISO/AVC", "V_MPEGH/ISO/HEVC")
  int width = 0;         // PixelWidth
  int height = 0;        // PixelHeight
  std::uint64_t number = 0;  // TrackNumber, which the blocks name
};

// nullopt when the file cannot be read, is no Matroska file, or its track list does not lie
// within the first MiB or holds no video track with a size. Never throws.
std::optional<VideoTrack> first_video_track(const QString& path);

// The same from the bytes of a file's beginning (for tests).
std::optional<VideoTrack> first_video_track(std::string_view head);

// The length in seconds that a finished Matroska file records in its segment information (its
// Duration times its TimecodeScale), read from the first 64 KiB. nullopt for a file still being
// written (the muxer fills the Duration in only when it closes the file), one that is no
// Matroska file or cannot be read, and a value that is not a finite length. Never throws.
std::optional<double> duration_seconds(const QString& path);
std::optional<double> duration_seconds(std::string_view head);

// The CodecID of the first audio track ("A_AAC", "A_MS/ACM" for G.711 as ffmpeg writes it): an
// empty string when the track list, read whole, holds no audio track; nullopt when it cannot be
// told (no Matroska file, a track list cut off or beyond the first MiB, an entry that does not
// read). Never throws.
std::optional<std::string> first_audio_codec(const QString& path);
std::optional<std::string> first_audio_codec(std::string_view head);

// The first block of the first video track in the first cluster: its time in seconds (its
// cluster's Timecode plus its own, times the TimecodeScale) and whether it is a key frame. A
// recording begins on a key frame, except the first file of a connection, which ffmpeg starts
// at whatever picture came first. nullopt when that block does not lie whole in the first MiB,
// or anything before it does not read. Never throws.
struct FirstBlock {
  double seconds = 0;
  bool key = false;
};
std::optional<FirstBlock> first_video_block(const QString& path);
std::optional<FirstBlock> first_video_block(std::string_view head);

// How long a walk over a file's clusters may take, and who may break it off.
inline constexpr double WALK_SECONDS = 10;
struct WalkBounds {
  // Asked before each block read: true breaks the walk off with WalkCancelled.
  std::function<bool()> cancel;
  // Past this many seconds of `clock` (the system clock when null) the clusters count as not told.
  double seconds = WALK_SECONDS;
  const Clock* clock = nullptr;
};
struct WalkCancelled : std::exception {
  const char* what() const noexcept override { return "walk cancelled"; }
};

// Where the pictures of a Matroska file end, in seconds of its own timeline: the last video block
// that lies whole in it, plus one picture's time. A whole file ends at its recorded Duration
// where that lies within a second of its clusters' end (its Duration, or its clusters, when these
// cannot be walked in time); where they disagree (a header damaged or rewritten) the clusters
// tell. One cut short (its segment runs on past the file's end: a copy broken off, a disk that
// failed while writing) ends with its last whole picture; one cut before its first whole block
// ends at 0. nullopt when the file does not tell: no Matroska file, no video track in its head, a
// segment of unknown size (a file still being written) without a Duration, or a cut file not
// walked within the bounds. Throws WalkCancelled when `bounds.cancel` says so, nothing else.
// Reads the head, then from the cluster of the file's last key frame as its index names it (the
// whole segment, in blocks, without a usable index or cut short) and at most its last clusters.
std::optional<double> pictures_end(const QString& path, const WalkBounds& bounds = {});

}  // namespace korvessa::mkv
