#pragma once

#include <QString>
#include <QStringList>
#include <chrono>
#include <cstdint>
#include <vector>

#include "core/base/ids.h"
#include "core/base/local_time.h"

// The first layer of an export: which stretches of which recording files cover a camera's time
// range, how long they are together, and what the output files are called. Writes nothing.
//
// Main recordings are preferred and the sub recording fills their holes; that choice is the
// catalogue's (recordings::playable_segments), the plan only clips what it returns.
//
// Thread safety: no state; every function may run on any thread.
namespace korvessa::exporting {

using wall::LocalTime;

// Largest planned size of one output file on a FAT drive (exactly 3900 MiB): below the
// 4 GiB - 1 byte a FAT32 file can hold, with room for the estimate to be off.
inline constexpr std::int64_t FAT_LIMIT = 4089446400;

// Font of the date and time drawn into the picture (Debian: fonts-dejavu-core).
inline constexpr const char* FONT = "/usr/share/fonts/truetype/dejavu/DejaVuSansMono-Bold.ttf";

// One stretch of one recording file to export.
struct Piece {
  QString path;            // the recording file that holds the stretch
  Tier tier = Tier::main;  // the recording of that file
  LocalTime start;         // wall-clock moment the stretch begins
  double offset = 0;       // seconds from the file's beginning to `start`
  double duration = 0;     // seconds; at least 1
  std::int64_t size = 0;   // estimated bytes: the file's size prorated by time

  LocalTime end() const {
    return start + std::chrono::duration_cast<LocalTime::duration>(
                       std::chrono::duration<double>(duration));
  }
  bool operator==(const Piece&) const = default;
};

// The pieces of camera `number` over all `roots` in the half-open range [start, end), which may
// cross midnight; sorted by start. A stretch under 1 s is no piece; a file whose status cannot be
// read (deleted meanwhile, disk gone) is passed over silently. A file that runs past midnight
// is taken once even though both days list it; a stretch ends where its file's recorded length
// does when that falls clearly short of the listed end (a file removed after a copied one leaves
// a hole, not a promise). Lists folders, reads file status and the segment information at the
// start of each file; the catalogue's errors propagate.
std::vector<Piece> plan(const QStringList& roots, int number, LocalTime start, LocalTime end);

// The sum of the pieces' durations (0 for none).
double covered_seconds(const std::vector<Piece>& pieces);

// The output file name (no folder): CAM01_16-12-2026_08-00-00_den_09-30-00.mp4, the end with its
// date when it falls on another day, and "_phan<part+1>" when `total` > 1.
QString output_name(const QString& code, LocalTime start, LocalTime end, int part = 0,
                    int total = 1);

}  // namespace korvessa::exporting
