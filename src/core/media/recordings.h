#pragma once

#include <QDate>
#include <QDateTime>
#include <QRegularExpression>
#include <QString>
#include <QStringList>
#include <QStringView>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <set>
#include <vector>

#include "core/base/ids.h"
#include "core/base/local_time.h"

// The recording tree is the only catalogue of recordings: no database, no index file, no cache.
//
//   <root>/<YYYY-MM-DD>/CAM07[-SUB]/<YYYY-MM-DD-HH-MM-SS>-07.mkv
//
// A file's camera and start come from its name, its end from its last modification time, so
// files written by the recording service, deleted by its cleaning or copied in by hand are seen
// at the next query. Every query lists the folders again.
//
// Thread safety: every function here keeps no state and may run on any thread while the
// recording service writes and deletes files. A folder or file that vanishes while it is being
// listed is passed over; it never fails a whole listing.
namespace korvessa::recordings {

// The two recordings of a camera: the main stream (folder CAM07) and the sub stream (CAM07-SUB).
using korvessa::Tier;

using wall::LocalTime;

// The longest span one file is taken to cover; an end read from a later modification time is
// capped at the file's start plus this.
inline constexpr std::chrono::seconds MAX_SEGMENT{3900};
// Files smaller than this hold no playable video (a run that died at once) and are not segments.
inline constexpr std::int64_t MIN_SEGMENT_BYTES = 1024;

// Whole-name patterns of the tree (case-sensitive). The listings use equivalent hand-written
// matchers; these are for callers that need the pattern itself.
extern const QRegularExpression NAME_RE;  // 2026-10-01-14-30-00-01.mkv (camera 2 or 3 digits; mkv|mp4)
extern const QRegularExpression DIR_RE;   // CAM07, CAM07-SUB, CAM123 (groups: number, "-SUB")
extern const QRegularExpression DAY_RE;   // 2026-10-01 (digits only; need not be a real date)

// ---- Names -----------------------------------------------------------------------------------

// "CAM" + number zero-padded to two digits (three from 100 on) + "-SUB" for the sub tier.
QString camera_folder(int number, Tier tier = Tier::main);
// root/<day in ISO form>/<camera_folder>. Creates nothing.
QString day_dir(const QString& root, int number, QDate day, Tier tier = Tier::main);
// The output pattern for ffmpeg's segment muxer with `-strftime 1`:
// root/%Y-%m-%d/CAM07[-SUB]/%Y-%m-%d-%H-%M-%S-07.mkv. A '%' in the root is written "%%" so
// strftime gives it back literally instead of reading it as a time field.
QString segment_pattern(const QString& root, int number, Tier tier = Tier::main);
// "YYYY-MM-DD-HH-MM-SS-NN.<ext>" for `start` (fraction of a second dropped).
QString segment_name(LocalTime start, int number, const QString& ext = QStringLiteral("mkv"));

struct ParsedName {
  LocalTime start;  // whole seconds
  int camera = 0;   // as written in the name; compared with nothing
  bool operator==(const ParsedName&) const = default;
};
// The start and camera a bare file name encodes; nullopt when the name is no recording name or
// encodes an impossible date-time (30 February, hour 24, ...). Never throws.
std::optional<ParsedName> parse_name(QStringView name);

// Moves recordings of the older layout (root/CAM07/<day>/...) into the current one
// (root/<day>/CAM07/...) by renames within the root, never overwriting; removes the emptied old
// folders. Returns how many entries it moved; 0 for a missing root. Throws
// std::filesystem::filesystem_error when the root or an old folder cannot be listed or an entry
// cannot be moved (what was moved stays moved).
int migrate_old_layout(const QString& root);

// ---- Segments --------------------------------------------------------------------------------

// One recorded, half-open span [start, end) of one camera and tier, backed by one file.
struct Segment {
  int camera = 0;
  LocalTime start;
  LocalTime end;
  QString path;
  Tier tier = Tier::main;
  // Set when the span begins later than its file (every sub piece of playable_segments): the
  // moment at which the file `path` begins.
  std::optional<LocalTime> file_start;

  double duration() const { return wall::seconds_between(start, end); }
  // Where the file begins; the offset of a moment t inside the file is t - origin().
  LocalTime origin() const { return file_start ? *file_start : start; }
  bool contains(LocalTime t) const { return start <= t && t < end; }
  bool operator==(const Segment&) const = default;
};
std::size_t qHash(const Segment& s, std::size_t seed = 0) noexcept;

// The recording files of camera `number` in one camera folder, sorted by start, each ending at
// its modification time (at most MAX_SEGMENT after its start, at least 1 s when the time is not
// after the start) and at the latest where the next file begins. Files under MIN_SEGMENT_BYTES
// and names of other cameras are passed over. A missing folder gives nothing; a folder that
// exists but cannot be listed throws std::system_error.
std::vector<Segment> segments_in(const QString& folder, int number, Tier tier = Tier::main);
// The segments of one camera and tier that touch `day` on one root: first the previous day's
// files that run past midnight (start on the previous day), then every file of the day's folder.
// Nothing is clipped to the day and the two parts are not cut against each other (merge does).
std::vector<Segment> segments(const QString& root, int number, QDate day, Tier tier = Tier::main);
// One root or an ordered list of roots, as a list.
QStringList as_roots(const QString& root);
QStringList as_roots(const QStringList& roots);
// Sorts (stably) by start and cuts each segment at the start of the next; segments left empty
// are dropped. Of two with the same start the later in the input is kept.
std::vector<Segment> merge(std::vector<Segment> segs);

// The list playback and export work from, for one camera and day over all roots (in the order
// given): the merged main tier, plus every stretch of at least 2 s that only the sub tier covers
// (tier sub, file_start = start of its file). Sorted by start, no overlaps, not clipped to the
// day.
std::vector<Segment> playable_segments(const QStringList& roots, int number, QDate day);
std::vector<Segment> playable_segments(const QString& root, int number, QDate day);

struct Lookup {
  std::optional<Segment> at;    // the segment that contains the moment
  std::optional<Segment> next;  // else the first segment that begins after it
};
// Linear walk of a sorted list.
Lookup find_at(const std::vector<Segment>& segs, LocalTime t);
// The first segment of `segs` that begins no earlier than 1 s before seg's end and is not seg
// itself (same path and start); nullopt when there is none.
std::optional<Segment> next_after(const std::vector<Segment>& segs, const Segment& seg);

// ---- Inventory and calendar ------------------------------------------------------------------

// One recording file of a root, as it was when the inventory reached it.
struct FileInfo {
  int camera = 0;  // from the file name, not the folder
  Tier tier = Tier::main;  // from the folder: sub when its name ends in "-SUB"
  LocalTime start;  // from the file name
  QString path;     // root/day/camera folder/name
  std::int64_t size = 0;  // bytes
  double mtime = 0;       // seconds since the Unix epoch, with fraction
  bool operator==(const FileInfo&) const = default;
};

// Every recording file below root/<day>/<CAMnn[-SUB]>/, day folders oldest first, in listing
// order within a day. Only reads folders and one status per file; opens no file. A missing root
// gives nothing; day folders that cannot be listed and entries that cannot be read are passed
// over; a camera folder that exists but cannot be listed throws std::system_error.
std::vector<FileInfo> all_files(const QString& root);

// ---- Streaming walks -------------------------------------------------------------------------
// The archive's size never shows in the caller's memory: a walk hands each entry to a visitor as
// the listing meets it, and a visitor can end the walk. The tree is ordered by day, so a walk that
// goes oldest first can stop as soon as later days can no longer matter. Files are taken to lie in
// the day folder of their start, as the recorders write them.

// What a visitor tells the walk.
enum class Walk { go_on, stop };

// The day folders of `root` ("YYYY-MM-DD", digits only), sorted by name: oldest first. A missing
// root gives nothing; one that cannot be listed throws std::system_error.
QStringList day_folders(const QString& root);

// One camera folder of a day folder, with its modification time (which changes whenever a file in
// it is created, renamed or deleted, not when a file grows).
struct CameraFolder {
  QString path;  // root/day/CAM07[-SUB]
  QString name;  // CAM07[-SUB]
  Tier tier = Tier::main;
  std::int64_t mtime_ns = 0;
};
// The camera folders of one day folder, in listing order. A missing day folder gives nothing;
// entries that vanish meanwhile or are no folders are passed over.
std::vector<CameraFolder> camera_folders(const QString& day_path);

// Hands every recording file of one camera folder (tier `tier`) to `visit`, in listing order, until
// it says stop. With `with_status` each file's size and modification time are read (a file that
// vanished meanwhile is passed over); without, both stay 0 and no file is looked at. Returns false
// when the visitor stopped the walk. A missing folder gives nothing; one that exists but cannot be
// listed throws std::system_error.
bool walk_folder(const QString& folder, Tier tier, bool with_status,
                 const std::function<Walk(const FileInfo&)>& visit);

// Every file all_files() would list, with status, handed over one by one, day folders oldest first,
// until the visitor says stop. Returns false when it was stopped. Errors as all_files().
bool walk_files(const QString& root, const std::function<Walk(const FileInfo&)>& visit);

// The `count` newest files (latest start first) begun before `before` of camera `number`'s stream
// `tier` on one root, without status: the stream's folders are read newest day first until
// `count` are found.
std::vector<FileInfo> newest_files(const QString& root, int number, Tier tier, int count,
                                   LocalTime before = LocalTime::max());

// Follows the newest file (greatest ".mkv" name) of one camera folder that a recorder appends to,
// reading the folder as little as it can. The newest file's size is read at every call, as a file
// grows without touching its folder. The folder's modification time tells whether entries came
// or went: while it stays put nothing is read but the newest file. When it moved (or at the first
// look), the file a recorder opened last is looked for first under the name it gives a new file,
// the local time of its opening, which is the folder's time (or a second or two before); only
// when no such file is newer than the one known is the folder listed. A time too close to the last look may be shared
// by a change just after it (coarse file-system clocks), so such a folder is looked at again at
// the next call. One object per stream; not shared between threads.
class NewestFile {
 public:
  // The size of the newest file of camera `number` in `folder`; 0 when the folder is missing or
  // holds none. Throws std::system_error when the folder exists but cannot be read.
  std::int64_t size(const QString& folder, int number);

 private:
  void list(const QString& folder);
  bool probe(const QByteArray& folder, int number, std::int64_t mtime_ns);

  QString folder_;
  std::int64_t mtime_ns_ = -1;  // of the folder at the last look; -1 = list at the next call
  bool settled_ = false;        // that time lay clearly before the last look
  std::string name_;            // newest name found; empty = none
};

// The dates of year-month whose day folder holds, on any root, a non-empty main or sub folder of
// one of `numbers`. Day folders named with an impossible date are never marked. Reads no file
// names or sizes: it only asks whether a folder has any entry. Listing errors other than a folder
// that vanished throw std::system_error.
std::set<QDate> days_with_recordings(const QStringList& roots, const std::vector<int>& numbers,
                                     int year, int month);
std::set<QDate> days_with_recordings(const QString& root, const std::vector<int>& numbers,
                                     int year, int month);

}  // namespace korvessa::recordings

template <>
struct std::hash<korvessa::recordings::Segment> {
  std::size_t operator()(const korvessa::recordings::Segment& s) const noexcept {
    return korvessa::recordings::qHash(s);
  }
};
