#include "core/media/mkv_tracks.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <bit>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <string_view>

#include "core/base/fd.h"
#include "core/base/fileio.h"
#include "core/media/mkv_ebml.h"

namespace korvessa::mkv {

namespace ebml {

// An unsigned integer element (at most 8 bytes, big-endian) that fits an int; false otherwise,
// so that an oversized value is never cut down to a plausible-looking one.
bool int_of(std::string_view bytes, int& out) {
  if (bytes.size() > 8) return false;
  std::uint64_t v = 0;
  for (char c : bytes) v = (v << 8) | static_cast<unsigned char>(c);
  if (v > static_cast<std::uint64_t>(std::numeric_limits<int>::max())) return false;
  out = static_cast<int>(v);
  return true;
}

// An unsigned integer element of at most 8 bytes.
std::optional<std::uint64_t> uint_of(std::string_view bytes) {
  if (bytes.empty() || bytes.size() > 8) return std::nullopt;
  std::uint64_t v = 0;
  for (char c : bytes) v = (v << 8) | static_cast<unsigned char>(c);
  return v;
}

// A float element: 4 or 8 bytes, big-endian IEEE 754.
std::optional<double> float_of(std::string_view bytes) {
  std::uint64_t v = 0;
  for (char c : bytes) v = (v << 8) | static_cast<unsigned char>(c);
  if (bytes.size() == 4) return static_cast<double>(std::bit_cast<float>(static_cast<std::uint32_t>(v)));
  if (bytes.size() == 8) return std::bit_cast<double>(v);
  return std::nullopt;
}

// The payload of the first top-level element `wanted` of the segment. What comes before the first
// cluster must lie whole in `head`; the first cluster itself (`wanted` = CLUSTER) is given as far
// as `head` holds it, its size unknown or not.
std::optional<std::string_view> segment_child(std::string_view head, std::uint32_t wanted) {
  Reader r{head};
  std::uint32_t id = 0;
  std::uint64_t size = 0;
  if (!r.element(id, size) || id != EBML_HEADER || size == UNKNOWN_SIZE || size > head.size() - r.pos) {
    return std::nullopt;
  }
  r.pos += static_cast<std::size_t>(size);
  if (!r.element(id, size) || id != SEGMENT) return std::nullopt;
  // The segment of a file being written (or cut off) has an unknown size: walk to the data's end.
  while (r.pos < head.size()) {
    if (!r.element(id, size)) return std::nullopt;
    const std::size_t left = head.size() - r.pos;
    if (id == CLUSTER) {
      if (wanted != CLUSTER) return std::nullopt;
      const auto n = size == UNKNOWN_SIZE ? left : static_cast<std::size_t>(std::min<std::uint64_t>(size, left));
      return head.substr(r.pos, n);
    }
    if (size == UNKNOWN_SIZE || size > left) return std::nullopt;
    const std::string_view payload = head.substr(r.pos, static_cast<std::size_t>(size));
    if (id == wanted) return payload;
    r.pos += static_cast<std::size_t>(size);
  }
  return std::nullopt;
}

// The TimecodeScale of a segment information element (nanoseconds per unit; Matroska's default
// when absent), and its Duration when given. False when either does not read.
bool read_info(std::string_view info, std::uint64_t& scale, std::optional<double>& duration) {
  scale = 1000000;
  bool readable = true;
  const bool whole = children(info, [&](std::uint32_t id, std::string_view v) {
    if (id == TIMECODE_SCALE) {
      int s = 0;
      if (!int_of(v, s) || s <= 0) readable = false;
      scale = static_cast<std::uint64_t>(s);
    } else if (id == DURATION) {
      duration = float_of(v);
      if (!duration) readable = false;
    }
    return true;
  });
  return whole && readable;
}

// The track number and relative timecode at the start of a (Simple)Block's payload; the flags
// byte follows them.
bool block_header(std::string_view payload, std::uint64_t& track, int& relative, std::size_t& flags_at) {
  Reader r{payload};
  if (!r.vint(track, false) || track == UNKNOWN_SIZE || r.pos + 3 > payload.size()) return false;
  const auto hi = static_cast<unsigned char>(payload[r.pos]);
  const auto lo = static_cast<unsigned char>(payload[r.pos + 1]);
  relative = static_cast<std::int16_t>(static_cast<std::uint16_t>((hi << 8) | lo));
  flags_at = r.pos + 2;
  return true;
}

// The file open for reading. Without O_NONBLOCK a fifo in place of a recording would hold the
// caller here for good; only a regular file is taken. Invalid when it cannot be opened.
UniqueFd open_regular(const QString& path, std::uint64_t& size) {
  UniqueFd fd(::open(fileio::path_bytes(path).c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
  if (!fd.valid()) return fd;
  struct stat st{};
  if (::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode)) return UniqueFd();
  size = static_cast<std::uint64_t>(st.st_size);
  return fd;
}

// Up to `limit` bytes from `at`; fewer where the file ends or a read fails.
std::string read_at(int fd, std::uint64_t at, std::size_t limit) {
  std::string bytes(limit, '\0');
  std::size_t got = 0;
  while (got < bytes.size()) {
    const ssize_t n = ::pread(fd, bytes.data() + got, bytes.size() - got, static_cast<off_t>(at + got));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    got += static_cast<std::size_t>(n);
  }
  bytes.resize(got);
  return bytes;
}

// Where the segment's payload begins and how large it is (UNKNOWN_SIZE while being written).
bool segment_extent(std::string_view head, std::uint64_t& start, std::uint64_t& size) {
  Reader r{head};
  std::uint32_t id = 0;
  std::uint64_t header = 0;
  if (!r.element(id, header) || id != EBML_HEADER || header == UNKNOWN_SIZE || header > head.size() - r.pos) {
    return false;
  }
  r.pos += static_cast<std::size_t>(header);
  if (!r.element(id, size) || id != SEGMENT) return false;
  start = r.pos;
  return true;
}

}  // namespace ebml

namespace {

using namespace ebml;

// The first video track entry decides, as it does for ffprobe's first video stream: when it is
// broken or lacks its codec or size, the answer is "unknown", never a later track's.
std::optional<VideoTrack> from_tracks(std::string_view tracks) {
  std::optional<VideoTrack> found;
  children(tracks, [&](std::uint32_t id, std::string_view entry) {
    if (id != TRACK_ENTRY) return true;
    VideoTrack t;
    int type = 0;
    bool readable = true;  // every value read and every child in bounds
    const bool whole = children(entry, [&](std::uint32_t cid, std::string_view v) {
      if (cid == TRACK_TYPE) {
        if (!int_of(v, type)) readable = false;
      } else if (cid == CODEC_ID) {
        t.codec_id = std::string(v.substr(0, v.find('\0')));
      } else if (cid == TRACK_NUMBER) {
        int n = 0;
        if (!int_of(v, n)) readable = false;
        t.number = static_cast<std::uint64_t>(n);
      } else if (cid == VIDEO) {
        const bool video_whole = children(v, [&](std::uint32_t vid, std::string_view px) {
          if (vid == PIXEL_WIDTH && !int_of(px, t.width)) readable = false;
          if (vid == PIXEL_HEIGHT && !int_of(px, t.height)) readable = false;
          return true;
        });
        if (!video_whole) readable = false;
      }
      return true;
    });
    if (!whole) readable = false;
    if (!readable) return false;  // an entry that does not read may be the video track
    if (type != 1) return true;
    if (t.width > 0 && t.height > 0 && !t.codec_id.empty()) found = t;
    return false;
  });
  return found;
}

std::string read_head(const QString& path, std::size_t limit) {
  std::uint64_t size = 0;
  const UniqueFd fd = open_regular(path, size);
  return fd.valid() ? read_at(fd.get(), 0, limit) : std::string();
}

template <class Read>
auto from_head(const QString& path, Read&& read) {
  std::uint64_t size = 0;
  const UniqueFd fd = open_regular(path, size);
  return fd.valid() ? ebml::from_head(fd.get(), read) : decltype(read(std::string_view()))();
}

}  // namespace

std::optional<VideoTrack> first_video_track(std::string_view head) {
  const auto tracks = segment_child(head, TRACKS);
  return tracks ? from_tracks(*tracks) : std::nullopt;
}

std::optional<double> duration_seconds(std::string_view head) {
  const auto info = segment_child(head, INFO);
  if (!info) return std::nullopt;
  std::uint64_t scale = 0;
  std::optional<double> duration;
  if (!read_info(*info, scale, duration) || !duration) return std::nullopt;
  const double seconds = *duration * static_cast<double>(scale) / 1e9;
  if (!std::isfinite(seconds) || seconds < 0) return std::nullopt;
  return seconds;
}

std::optional<double> duration_seconds(const QString& path) {
  const std::string head = read_head(path, INFO_BYTES);
  return duration_seconds(std::string_view(head));
}

std::optional<VideoTrack> first_video_track(const QString& path) {
  return from_head(path, [](std::string_view head) { return first_video_track(head); });
}

std::optional<std::string> first_audio_codec(std::string_view head) {
  const auto tracks = segment_child(head, TRACKS);
  if (!tracks) return std::nullopt;
  // Every entry before the first audio track must read: a broken one may be that track.
  std::optional<std::string> found = std::string();
  const bool whole = children(*tracks, [&](std::uint32_t id, std::string_view entry) {
    if (id != TRACK_ENTRY) return true;
    int type = 0;
    std::string codec;
    bool readable = true;
    const bool entry_whole = children(entry, [&](std::uint32_t cid, std::string_view v) {
      if (cid == TRACK_TYPE && !int_of(v, type)) readable = false;
      if (cid == CODEC_ID) codec = std::string(v.substr(0, v.find('\0')));
      return true;
    });
    if (!entry_whole || !readable) {
      found.reset();
      return false;
    }
    if (type != 2) return true;
    if (codec.empty()) found.reset();
    else found = codec;
    return false;
  });
  if (!whole) return std::nullopt;
  return found;
}

std::optional<std::string> first_audio_codec(const QString& path) {
  return from_head(path, [](std::string_view head) { return first_audio_codec(head); });
}

std::optional<FirstBlock> first_video_block(std::string_view head) {
  const auto info = segment_child(head, INFO);
  const auto video = first_video_track(head);
  const auto cluster = segment_child(head, CLUSTER);
  if (!info || !video || video->number == 0 || !cluster) return std::nullopt;
  std::uint64_t scale = 0;
  std::optional<double> unused;
  if (!read_info(*info, scale, unused)) return std::nullopt;

  // The cluster's Timecode comes before its blocks; a block before it has no time.
  std::optional<std::uint64_t> cluster_time;
  Reader r{*cluster};
  while (r.pos < cluster->size()) {
    std::uint32_t id = 0;
    std::uint64_t size = 0;
    if (!r.element(id, size) || size == UNKNOWN_SIZE) return std::nullopt;
    // A block cut off by the head's end still shows its header; nothing else is read in part.
    const std::uint64_t left = cluster->size() - r.pos;
    const std::string_view payload = cluster->substr(r.pos, static_cast<std::size_t>(std::min(size, left)));
    const bool whole = payload.size() == size;
    std::uint64_t track = 0;
    int relative = 0;
    std::size_t flags_at = 0;
    std::optional<bool> key;
    if (id == CLUSTER_TIMECODE) {
      if (!whole || payload.size() > 8) return std::nullopt;
      std::uint64_t v = 0;
      for (char c : payload) v = (v << 8) | static_cast<unsigned char>(c);
      cluster_time = v;
    } else if (id == SIMPLE_BLOCK) {
      if (!block_header(payload, track, relative, flags_at)) return std::nullopt;
      key = (static_cast<unsigned char>(payload[flags_at]) & 0x80) != 0;
    } else if (id == BLOCK_GROUP) {
      // A key frame refers to no other block.
      if (!whole) return std::nullopt;
      bool referenced = false, found = false, readable = true;
      const bool group_whole = children(payload, [&](std::uint32_t gid, std::string_view v) {
        if (gid == BLOCK) found = block_header(v, track, relative, flags_at);
        if (gid == BLOCK && !found) readable = false;
        if (gid == REFERENCE_BLOCK) referenced = true;
        return true;
      });
      if (!group_whole || !readable || !found) return std::nullopt;
      key = !referenced;
    }
    if (key && track == video->number) {
      if (!cluster_time) return std::nullopt;
      const double units = static_cast<double>(*cluster_time) + relative;
      const double seconds = units * static_cast<double>(scale) / 1e9;
      if (!std::isfinite(seconds)) return std::nullopt;
      return FirstBlock{seconds, *key};
    }
    if (!whole) return std::nullopt;
    r.pos += static_cast<std::size_t>(size);
  }
  return std::nullopt;
}

std::optional<FirstBlock> first_video_block(const QString& path) {
  return from_head(path, [](std::string_view head) { return first_video_block(head); });
}

}  // namespace korvessa::mkv
