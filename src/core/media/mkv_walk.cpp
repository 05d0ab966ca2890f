// Where a Matroska file's pictures end, from a walk over its clusters.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/base/clock.h"
#include "core/base/fd.h"
#include "core/media/mkv_ebml.h"
#include "core/media/mkv_tracks.h"

namespace korvessa::mkv {

namespace {

using namespace ebml;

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
