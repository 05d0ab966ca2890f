#pragma once

#include <QString>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

// The first video and audio tracks of a Matroska file, read from the file's header without
// starting a program: an export asks every recording file for its codecs and picture size, and
// an ffprobe per file would cost more than the stream copy itself. Reads the first 64 KiB, the
// first MiB where that does not answer (and pictures_end, of a file cut short, its last clusters).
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

// Where the pictures of a Matroska file end, in seconds of its own timeline. A file that holds
// its whole segment ends at its recorded Duration; one cut short (its segment runs on past the
// file's end: a copy broken off, a disk that failed while writing) ends with the last video
// block that lies whole in it, plus one picture's time; one cut before its first whole block ends
// at 0. nullopt when the file does not tell: no Matroska file, no video track in its head, or a
// segment of unknown size (a file still being written) without a Duration. Never throws. Reads
// the head, one element header per cluster of a cut file and at most its last two clusters.
std::optional<double> pictures_end(const QString& path);

}  // namespace korvessa::mkv
