#pragma once

// The EBML reading that the Matroska readers of this folder share (mkv_tracks.cpp, mkv_walk.cpp):
// element ids, a bounds-checked reader, the file opened and read. Not for use elsewhere.
#include <QString>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/base/fd.h"

namespace korvessa::mkv::ebml {

inline constexpr std::size_t HEAD_BYTES = 1 << 20;
inline constexpr std::size_t INFO_BYTES = 64 << 10;  // the segment information comes first, within a few KB
inline constexpr std::uint64_t UNKNOWN_SIZE = ~std::uint64_t{0};

inline constexpr std::uint32_t EBML_HEADER = 0x1A45DFA3;
inline constexpr std::uint32_t SEGMENT = 0x18538067;
inline constexpr std::uint32_t TRACKS = 0x1654AE6B;
inline constexpr std::uint32_t INFO = 0x1549A966;
inline constexpr std::uint32_t TIMECODE_SCALE = 0x2AD7B1;
inline constexpr std::uint32_t DURATION = 0x4489;
inline constexpr std::uint32_t CLUSTER = 0x1F43B675;
inline constexpr std::uint32_t TRACK_ENTRY = 0xAE;
inline constexpr std::uint32_t TRACK_TYPE = 0x83;
inline constexpr std::uint32_t CODEC_ID = 0x86;
inline constexpr std::uint32_t VIDEO = 0xE0;
inline constexpr std::uint32_t PIXEL_WIDTH = 0xB0;
inline constexpr std::uint32_t PIXEL_HEIGHT = 0xBA;
inline constexpr std::uint32_t TRACK_NUMBER = 0xD7;
inline constexpr std::uint32_t CLUSTER_TIMECODE = 0xE7;
inline constexpr std::uint32_t SIMPLE_BLOCK = 0xA3;
inline constexpr std::uint32_t BLOCK_GROUP = 0xA0;
inline constexpr std::uint32_t BLOCK = 0xA1;
inline constexpr std::uint32_t REFERENCE_BLOCK = 0xFB;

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

// An unsigned integer element (at most 8 bytes, big-endian) that fits an int; false otherwise,
// so that an oversized value is never cut down to a plausible-looking one.
bool int_of(std::string_view bytes, int& out);

// An unsigned integer element of at most 8 bytes.
std::optional<std::uint64_t> uint_of(std::string_view bytes);

// A float element: 4 or 8 bytes, big-endian IEEE 754.
std::optional<double> float_of(std::string_view bytes);

// The payload of the first top-level element `wanted` of the segment. What comes before the first
// cluster must lie whole in `head`; the first cluster itself (`wanted` = CLUSTER) is given as far
// as `head` holds it, its size unknown or not.
std::optional<std::string_view> segment_child(std::string_view head, std::uint32_t wanted);

// The TimecodeScale of a segment information element (nanoseconds per unit; Matroska's default
// when absent), and its Duration when given. False when either does not read.
bool read_info(std::string_view info, std::uint64_t& scale, std::optional<double>& duration);

// The track number and relative timecode at the start of a (Simple)Block's payload; the flags
// byte follows them.
bool block_header(std::string_view payload, std::uint64_t& track, int& relative, std::size_t& flags_at);

// The file open for reading. Without O_NONBLOCK a fifo in place of a recording would hold the
// caller here for good; only a regular file is taken. Invalid when it cannot be opened.
UniqueFd open_regular(const QString& path, std::uint64_t& size);

// Up to `limit` bytes from `at`; fewer where the file ends or a read fails.
std::string read_at(int fd, std::uint64_t at, std::size_t limit);

// Where the segment's payload begins and how large it is (UNKNOWN_SIZE while being written).
bool segment_extent(std::string_view head, std::uint64_t& start, std::uint64_t& size);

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

}  // namespace korvessa::mkv::ebml
