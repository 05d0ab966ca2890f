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

#include "core/base/clock.h"
#include "core/base/fd.h"
#include "core/base/fileio.h"

namespace korvessa::mkv {

namespace {

constexpr std::size_t HEAD_BYTES = 1 << 20;
constexpr std::size_t INFO_BYTES = 64 << 10;  // the segment information comes first, within a few KB
constexpr std::uint64_t UNKNOWN_SIZE = ~std::uint64_t{0};

constexpr std::uint32_t EBML_HEADER = 0x1A45DFA3;
constexpr std::uint32_t SEGMENT = 0x18538067;
constexpr std::uint32_t TRACKS = 0x1654AE6B;
constexpr std::uint32_t INFO = 0x1549A966;
constexpr std::uint32_t TIMECODE_SCALE = 0x2AD7B1;
constexpr std::uint32_t DURATION = 0x4489;
constexpr std::uint32_t CLUSTER = 0x1F43B675;
constexpr std::uint32_t TRACK_ENTRY = 0xAE;
constexpr std::uint32_t TRACK_TYPE = 0x83;
constexpr std::uint32_t CODEC_ID = 0x86;
constexpr std::uint32_t VIDEO = 0xE0;
constexpr std::uint32_t PIXEL_WIDTH = 0xB0;
constexpr std::uint32_t PIXEL_HEIGHT = 0xBA;
constexpr std::uint32_t TRACK_NUMBER = 0xD7;
constexpr std::uint32_t CLUSTER_TIMECODE = 0xE7;
constexpr std::uint32_t SIMPLE_BLOCK = 0xA3;
constexpr std::uint32_t BLOCK_GROUP = 0xA0;
constexpr std::uint32_t BLOCK = 0xA1;
constexpr std::uint32_t REFERENCE_BLOCK = 0xFB;
constexpr std::uint32_t SEEK_HEAD = 0x114D9B74;
constexpr std::uint32_t SEEK = 0x4DBB;
constexpr std::uint32_t SEEK_ID = 0x53AB;
constexpr std::uint32_t SEEK_POSITION = 0x53AC;
constexpr std::uint32_t CUES = 0x1C53BB6B;
constexpr std::uint32_t CUE_POINT = 0xBB;
constexpr std::uint32_t CUE_TRACK_POSITIONS = 0xB7;
constexpr std::uint32_t CUE_CLUSTER_POSITION = 0xF1;
constexpr std::size_t ELEMENT_HEADER = 12;  // a 4-byte id and an 8-byte size at most
// How far a recorded Duration may lie from where the clusters' pictures end and still stand: a
// picture's time and the sound's last packets past it.
constexpr double DURATION_AGREES_SECONDS = 1.0;

// A reader over the bytes of the file's beginning; every read is bounds-checked.
struct Reader {
  std::string_view data;
  std::size_t pos = 0;

  // A variable-length integer: an element id keeps its length marker, a size loses it (and an
  // all-ones size means "unknown").
  bool vint(std::uint64_t& out, bool keep_marker) {
    if (pos >= data.size()) return false;
    const auto first = static_cast<unsigned char>(data[pos]);
    int len = 1;
    while (len <= 8 && !(first & (0x80 >> (len - 1)))) ++len;
    if (len > 8 || pos + static_cast<std::size_t>(len) > data.size()) return false;
    std::uint64_t v = keep_marker ? first : (first & (0xFFu >> len));
    bool all_ones = v == (0xFFu >> len);
    for (int i = 1; i < len; ++i) {
      const auto b = static_cast<unsigned char>(data[pos + static_cast<std::size_t>(i)]);
      all_ones = all_ones && b == 0xFF;
      v = (v << 8) | b;
    }
    pos += static_cast<std::size_t>(len);
    out = (!keep_marker && all_ones) ? UNKNOWN_SIZE : v;
    return true;
  }

  bool element(std::uint32_t& id, std::uint64_t& size) {
    std::uint64_t raw = 0;
    if (!vint(raw, true) || raw > 0xFFFFFFFFu) return false;
    id = static_cast<std::uint32_t>(raw);
    return vint(size, false);
  }
};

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

// Children of the master element [from, to) of `r.data`, handed to `visit(id, payload)`;
// stops early when `visit` returns false. False when the structure is broken.
template <class Visit>
bool children(std::string_view data, Visit&& visit) {
  Reader r{data};
  while (r.pos < data.size()) {
    std::uint32_t id = 0;
    std::uint64_t size = 0;
    if (!r.element(id, size) || size == UNKNOWN_SIZE || size > data.size() - r.pos) return false;
    if (!visit(id, data.substr(r.pos, static_cast<std::size_t>(size)))) return true;
    r.pos += static_cast<std::size_t>(size);
  }
  return true;
}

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

std::string read_head(const QString& path, std::size_t limit) {
  std::uint64_t size = 0;
  const UniqueFd fd = open_regular(path, size);
  return fd.valid() ? read_at(fd.get(), 0, limit) : std::string();
}

// What `read` answers of the file's head: asked of its first INFO_BYTES, where a recording's
// header and first block lie, and of the first HEAD_BYTES only when that did not answer. An
// export asks this of every file in its range, so most files cost one small read.
template <class Read>
auto from_head(int fd, Read&& read) {
  std::string head = read_at(fd, 0, INFO_BYTES);
  auto answer = read(std::string_view(head));
  if (answer || head.size() < INFO_BYTES) return answer;
  head = read_at(fd, 0, HEAD_BYTES);
  return read(std::string_view(head));
}

template <class Read>
auto from_head(const QString& path, Read&& read) {
  std::uint64_t size = 0;
  const UniqueFd fd = open_regular(path, size);
  return fd.valid() ? from_head(fd.get(), read) : decltype(read(std::string_view()))();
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

// The end of the last whole block of `track` in the (possibly cut) cluster payload `cluster`, in
// seconds: its time plus the step between the last two such blocks (a picture's time). nullopt
// when no whole block of the track comes after the cluster's Timecode.
std::optional<double> last_block_end(std::string_view cluster, std::uint64_t scale, std::uint64_t track) {
  std::optional<std::uint64_t> cluster_time;
  std::optional<double> last, before;
  Reader r{cluster};
  while (r.pos < cluster.size()) {
    std::uint32_t id = 0;
    std::uint64_t size = 0;
    if (!r.element(id, size) || size == UNKNOWN_SIZE || size > cluster.size() - r.pos) break;
    const std::string_view payload = cluster.substr(r.pos, static_cast<std::size_t>(size));
    r.pos += static_cast<std::size_t>(size);
    std::uint64_t number = 0;
    int relative = 0;
    std::size_t flags_at = 0;
    bool block = false;
    if (id == CLUSTER_TIMECODE) {
      if (payload.size() > 8) break;
      std::uint64_t v = 0;
      for (char c : payload) v = (v << 8) | static_cast<unsigned char>(c);
      cluster_time = v;
    } else if (id == SIMPLE_BLOCK) {
      block = block_header(payload, number, relative, flags_at);
    } else if (id == BLOCK_GROUP) {
      children(payload, [&](std::uint32_t gid, std::string_view v) {
        if (gid == BLOCK) block = block_header(v, number, relative, flags_at);
        return gid != BLOCK;
      });
    }
    if (!block || number != track || !cluster_time) continue;
    const double t = (static_cast<double>(*cluster_time) + relative) * static_cast<double>(scale) / 1e9;
    if (!std::isfinite(t)) continue;
    // Blocks come in decoding order: with B-frames a later block may show an earlier picture.
    if (!last || t > *last) {
      before = last;
      last = t;
    } else if (!before || t > *before) {
      before = t;
    }
  }
  if (!last) return std::nullopt;
  const double step = before ? std::clamp(*last - *before, 0.001, 1.0) : 0.04;
  return *last + step;
}

// What a walk over a file's clusters needs of its head.
struct HeadFacts {
  std::uint64_t start = 0, size = 0, scale = 0;  // the segment's payload, its size, TimecodeScale
  std::optional<double> duration;                // in TimecodeScale units
  VideoTrack video;
  std::optional<std::uint64_t> cues;  // where the SeekHead puts the Cues, from the segment's start
};

// The position the SeekHead (when it comes before the first cluster) gives the Cues.
std::optional<std::uint64_t> cues_position(std::string_view head) {
  const auto seek_head = segment_child(head, SEEK_HEAD);
  if (!seek_head) return std::nullopt;
  std::optional<std::uint64_t> found;
  children(*seek_head, [&](std::uint32_t id, std::string_view seek) {
    if (id != SEEK) return true;
    std::string_view what;
    std::optional<std::uint64_t> at;
    children(seek, [&](std::uint32_t sid, std::string_view v) {
      if (sid == SEEK_ID) what = v;
      if (sid == SEEK_POSITION) at = uint_of(v);
      return true;
    });
    if (what == std::string_view("\x1C\x53\xBB\x6B", 4) && at) found = at;
    return !found;
  });
  return found;
}

std::optional<HeadFacts> read_head_facts(std::string_view bytes) {
  HeadFacts h;
  const auto info = segment_child(bytes, INFO);
  const auto video = first_video_track(bytes);
  if (!segment_extent(bytes, h.start, h.size) || !info || !video || video->number == 0 ||
      !read_info(*info, h.scale, h.duration)) {
    return std::nullopt;
  }
  h.video = *video;
  h.cues = cues_position(bytes);
  return h;
}

// The largest cluster position the Cues name (from the segment's start): its last key frame's
// cluster. nullopt without a readable index within CUES_BYTES.
std::optional<std::uint64_t> last_cue_cluster(int fd, std::uint64_t file_size, const HeadFacts& head) {
  constexpr std::size_t CUES_BYTES = 16 << 20;  // a day of one-second key frames is under 2 MiB
  if (!head.cues || *head.cues > file_size - std::min(head.start, file_size)) return std::nullopt;
  const std::uint64_t at = head.start + *head.cues;
  const std::string header = read_at(fd, at, ELEMENT_HEADER);
  Reader r{header};
  std::uint32_t id = 0;
  std::uint64_t size = 0;
  if (!r.element(id, size) || id != CUES || size > CUES_BYTES || size > file_size - (at + r.pos)) return std::nullopt;
  const std::string cues = read_at(fd, at + r.pos, static_cast<std::size_t>(size));
  std::optional<std::uint64_t> last;
  children(cues, [&](std::uint32_t pid, std::string_view point) {
    if (pid != CUE_POINT) return true;
    children(point, [&](std::uint32_t tid, std::string_view positions) {
      if (tid != CUE_TRACK_POSITIONS) return true;
      children(positions, [&](std::uint32_t cid, std::string_view v) {
        if (cid != CUE_CLUSTER_POSITION) return true;
        if (const auto p = uint_of(v); p && (!last || *p > *last)) last = p;
        return true;
      });
      return true;
    });
    return true;
  });
  return last;
}

// A file's bytes read forward in blocks for a walk over its elements: the headers of a run of
// small elements come from one read, and a jump past a large element (a cluster) reads little
// where it lands. Each read first asks the bounds: a cancel throws WalkCancelled, and past the
// deadline nothing more is read.
class Blocks {
 public:
  Blocks(int fd, std::uint64_t file_size, const WalkBounds& bounds)
      : fd_(fd), size_(file_size), bounds_(bounds),
        clock_(bounds.clock ? *bounds.clock : system_clock()),
        until_(clock_.monotonic() + bounds.seconds) {}

  // The bytes from `pos` on: at least `want` of them where the file holds them, fewer at its end;
  // empty past the end and once the deadline has passed.
  std::string_view at(std::uint64_t pos, std::size_t want) {
    const std::uint64_t buf_end = buf_at_ + buf_.size();
    if (pos >= buf_at_ && pos <= buf_end && (pos + want <= buf_end || buf_end == size_)) {
      return std::string_view(buf_).substr(static_cast<std::size_t>(pos - buf_at_));
    }
    if (pos >= size_ || expired_) return {};
    if (bounds_.cancel && bounds_.cancel()) throw WalkCancelled();
    if (clock_.monotonic() > until_) {
      expired_ = true;
      return {};
    }
    const bool near = pos >= buf_at_ && pos - buf_at_ < buf_.size() + BLOCK_BYTES;
    buf_ = read_at(fd_, pos, std::max(near ? BLOCK_BYTES : JUMP_BYTES, want));
    buf_at_ = pos;
    return buf_;
  }
  bool expired() const { return expired_; }

 private:
  static constexpr std::size_t BLOCK_BYTES = 64 << 10;
  static constexpr std::size_t JUMP_BYTES = 4 << 10;
  int fd_;
  std::uint64_t size_;
  const WalkBounds& bounds_;
  const Clock& clock_;
  double until_;
  std::string buf_;
  std::uint64_t buf_at_ = 0;
  bool expired_ = false;
};

// The walk over the top-level elements of a segment by their sizes, to where the file's clusters
// end: `limit`, the segment's end in a whole file, the file's end in one cut short.
class Walk {
 public:
  Walk(int fd, std::uint64_t file_size, std::uint64_t limit, const HeadFacts& head, const WalkBounds& bounds)
      : fd_(fd), limit_(std::min(limit, file_size)), head_(head), blocks_(fd, file_size, bounds) {}

  // Where the pictures of the last clusters from `pos` on end: the last whole video block of the
  // last cluster that holds one, of the last two whole clusters and one cut by the file's end.
  // 0 for clusters without a whole picture; nullopt without clusters, past the deadline, and
  // (with `cluster_first`) when `pos` holds no cluster.
  std::optional<double> from(std::uint64_t pos, bool cluster_first) {
    std::optional<Span> cut, whole, before;
    bool first = true;
    while (pos < limit_) {
      const std::string_view bytes = blocks_.at(pos, ELEMENT_HEADER);
      if (blocks_.expired()) return std::nullopt;
      Reader r{bytes.substr(0, std::min(bytes.size(), ELEMENT_HEADER))};
      std::uint32_t id = 0;
      std::uint64_t element = 0;
      if (!r.element(id, element)) break;
      if (first && cluster_first && id != CLUSTER) return std::nullopt;
      first = false;
      const std::uint64_t payload = pos + r.pos;
      const bool fits = element != UNKNOWN_SIZE && payload <= limit_ && element <= limit_ - payload;
      if (id == CLUSTER) {
        if (!fits) {
          cut = Span{payload, limit_ - std::min(payload, limit_)};
          break;
        }
        before = whole;
        whole = Span{payload, element};
      } else if (!fits) {
        break;
      }
      pos = payload + element;
    }
    for (const auto& cluster : {cut, whole, before}) {
      if (!cluster) continue;
      const auto size = static_cast<std::size_t>(std::min<std::uint64_t>(cluster->size, CLUSTER_BYTES));
      const std::string bytes = read_at(fd_, cluster->at, size);
      if (const auto end = last_block_end(bytes, head_.scale, head_.video.number)) return end;
    }
    if (whole || cut) return 0.0;
    return std::nullopt;
  }
  bool expired() const { return blocks_.expired(); }

 private:
  struct Span {
    std::uint64_t at = 0, size = 0;
  };
  // A cluster is read whole only up to this; a camera's cluster holds a few seconds, a few MiB.
  static constexpr std::size_t CLUSTER_BYTES = 32 << 20;
  int fd_;
  std::uint64_t limit_;
  const HeadFacts& head_;
  Blocks blocks_;
};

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

std::optional<double> pictures_end(const QString& path, const WalkBounds& bounds) {
  std::uint64_t file_size = 0;
  const UniqueFd fd = open_regular(path, file_size);
  if (!fd.valid()) return std::nullopt;
  const auto head = from_head(fd.get(), [](std::string_view bytes) { return read_head_facts(bytes); });
  if (!head) return std::nullopt;
  std::optional<double> recorded;
  if (head->duration) {
    const double seconds = *head->duration * static_cast<double>(head->scale) / 1e9;
    if (std::isfinite(seconds) && seconds >= 0) recorded = seconds;
  }
  // A file still being written grows while it is read: its muxer's Duration, when there is one.
  if (head->size == UNKNOWN_SIZE) return recorded;
  const bool whole = head->size <= file_size - std::min(head->start, file_size);
  Walk walk{fd.get(), file_size, whole ? head->start + head->size : file_size, *head, bounds};

  std::optional<double> clusters;
  if (whole) {
    // A finished file's index names its last key frame's cluster: walked from there, a few reads.
    if (const auto cue = last_cue_cluster(fd.get(), file_size, *head); cue && *cue < head->size) {
      if (const auto end = walk.from(head->start + *cue, true); end && *end > 0) clusters = end;
    }
  }
  if (!clusters && !walk.expired()) clusters = walk.from(head->start, false);
  if (!whole) return clusters;
  // The recorded Duration stands where the clusters bear it out (or could not be walked in time);
  // one a damaged or rewritten header got wrong would freeze the picture or drop some of it.
  if (!clusters) return recorded;
  if (recorded && std::abs(*recorded - *clusters) <= DURATION_AGREES_SECONDS) return recorded;
  return clusters;
}

}  // namespace korvessa::mkv
