#include "core/media/recordings.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <QFile>
#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <iterator>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>

#include "core/base/errors.h"
#include "core/media/recordings_dir.h"

namespace korvessa::recordings {

using namespace std::chrono;
using namespace std::chrono_literals;
using wall::day_start;
using wall::from_epoch;
using wall::local_time;
using wall::date_of;
using wall::to_epoch;
using wall::seconds_between;

const QRegularExpression NAME_RE(QStringLiteral(
    "^(\\d{4})-(\\d{2})-(\\d{2})-(\\d{2})-(\\d{2})-(\\d{2})-(\\d{2,3})\\.(mkv|mp4)$"));
const QRegularExpression DIR_RE(QStringLiteral("^CAM(\\d{2,3})(-SUB)?$"));
const QRegularExpression DAY_RE(QStringLiteral("^\\d{4}-\\d{2}-\\d{2}$"));

namespace {

using namespace detail;

// Which files of a folder are worth a status read, by their start. Files left out are treated as
// absent; the callers below only leave out files that cannot change their result.
using StartFilter = std::function<bool(LocalTime)>;

// Reads one camera folder (the steps of segments_in), reading the status only of files that
// `keep` accepts.
std::vector<Segment> read_camera_folder(const QString& folder, int number, Tier tier,
                                        const StartFilter& keep = {}) {
  std::vector<Segment> out;
  DirStream dir = open_existing(folder);
  if (!dir) return out;
  const QString prefix = join(folder, QString());
  while (const dirent* e = dir.next(folder)) {
    const std::string_view name(e->d_name);
    const auto parsed = parse_ascii(name);
    if (!parsed || parsed->camera != number) continue;
    if (keep && !keep(parsed->start)) continue;
    struct stat st {};
    if (::fstatat(dir.fd(), e->d_name, &st, 0) != 0) continue;  // vanished since the listing
    if (!S_ISREG(st.st_mode) || st.st_size < MIN_SEGMENT_BYTES) continue;
    const LocalTime start = parsed->start;
    LocalTime end = mtime_of(st);
    if (end <= start) {
      end = start + 1s;
    } else if (end - start > MAX_SEGMENT) {
      end = start + MAX_SEGMENT;
    }
    out.push_back(Segment{number, start, end,
                          prefix + QLatin1String(name.data(), static_cast<qsizetype>(name.size())),
                          tier, std::nullopt});
  }
  std::stable_sort(out.begin(), out.end(),
                   [](const Segment& a, const Segment& b) { return a.start < b.start; });
  for (std::size_t i = 0; i + 1 < out.size(); ++i) {
    if (out[i].end > out[i + 1].start) out[i].end = out[i + 1].start;
  }
  return out;
}

// Sub stretches that the main tier leaves uncovered. Both lists are merged: sorted, disjoint,
// and therefore with ascending ends too, so only the main segments that overlap `s` are visited.
void add_sub_pieces(const Segment& s, const std::vector<Segment>& main, int number,
                    std::vector<Segment>& out) {
  auto it = std::partition_point(main.begin(), main.end(),
                                 [&](const Segment& m) { return m.end <= s.start; });
  auto add_piece = [&](LocalTime a, LocalTime b) {
    if (b - a >= 2s) out.push_back(Segment{number, a, b, s.path, Tier::sub, s.start});
  };
  LocalTime cursor = s.start;
  for (; it != main.end() && it->start < s.end; ++it) {
    if (it->start > cursor) add_piece(cursor, it->start);
    cursor = std::max(cursor, it->end);
  }
  if (cursor < s.end) add_piece(cursor, s.end);
}

// segments() with a filter on the day's own files. Of the previous day only files begun in the
// last MAX_SEGMENT before midnight can reach into the day; the others are not even read (the cut
// between neighbours only ever shortens the earlier file, so leaving out earlier files changes
// nothing). `keep` never applies to those late files: whether one of them reaches into the day at
// all depends on the later file that cuts it, so leaving that one out could let an earlier file
// that ends before midnight in truth into the list.
std::vector<Segment> day_view(const QString& root, int number, QDate day, Tier tier,
                              const StartFilter& keep) {
  const LocalTime midnight = day_start(day);
  const LocalTime earliest = midnight - MAX_SEGMENT;
  std::vector<Segment> out;
  const StartFilter late = [&](LocalTime start) { return start > earliest; };
  for (Segment& s : read_camera_folder(day_dir(root, number, day.addDays(-1), tier), number, tier, late)) {
    if (s.end > midnight) out.push_back(std::move(s));
  }
  auto own = read_camera_folder(day_dir(root, number, day, tier), number, tier, keep);
  out.insert(out.end(), std::make_move_iterator(own.begin()), std::make_move_iterator(own.end()));
  return out;
}

// Whether the merged main tier leaves a stretch of at least 2 s uncovered somewhere in [a, b):
// only there can a sub piece arise.
bool meets_hole(const std::vector<Segment>& main, LocalTime a, LocalTime b) {
  auto it = std::partition_point(main.begin(), main.end(), [&](const Segment& m) { return m.end <= a; });
  // The hole before `it` begins at the previous segment's end (at or before a), or at the dawn
  // of time.
  std::optional<LocalTime> hole_start;
  if (it != main.begin()) hole_start = std::prev(it)->end;
  for (; it != main.end(); ++it) {
    if (it->start > a && (!hole_start || it->start - *hole_start >= 2s)) return true;
    if (it->start >= b) return false;
    hole_start = it->end;
    if (*hole_start >= b) return false;
  }
  return true;  // open-ended hole after the last main segment
}

std::vector<Segment> merged_tier(const QStringList& roots, int number, QDate day, Tier tier,
                                 const StartFilter& keep = {}) {
  std::vector<Segment> all;
  for (const QString& root : roots) {
    auto part = day_view(root, number, day, tier, keep);
    all.insert(all.end(), std::make_move_iterator(part.begin()), std::make_move_iterator(part.end()));
  }
  return merge(std::move(all));
}

// One root's calendar.
void mark_days(const QString& root, const std::vector<int>& numbers, int year, int month,
               std::set<QDate>& days) {
  DirStream dir = open_existing(root);
  if (!dir) return;
  char prefix[16];
  std::snprintf(prefix, sizeof prefix, "%04d-%02d-", year, month);
  const std::string_view want(prefix);
  std::vector<QByteArray> candidates;
  for (int n : numbers) {
    candidates.push_back(camera_folder(n, Tier::main).toLatin1());
    candidates.push_back(camera_folder(n, Tier::sub).toLatin1());
  }
  while (const dirent* e = dir.next(root)) {
    const std::string_view name(e->d_name);
    if (!is_day_name(name) || name.substr(0, want.size()) != want) continue;
    const QDate date(number_at(name, 0, 4), number_at(name, 5, 2), number_at(name, 8, 2));
    if (!date.isValid()) continue;  // 30 February and the like are never marked
    int err = 0;
    DirStream day = DirStream::open(dir.fd(), e->d_name, err);
    if (!day) {
      if (vanished(err)) continue;
      throw_os(err, QStringLiteral("mở thư mục ") + join(root, QString::fromUtf8(name.data())));
    }
    for (const QByteArray& cand : candidates) {
      DirStream cam = DirStream::open(day.fd(), cand.constData(), err);
      if (!cam) {
        if (vanished(err)) continue;
        throw_os(err, QStringLiteral("mở thư mục ") + QString::fromLatin1(cand));
      }
      if (cam.has_entry(QString::fromLatin1(cand))) {
        days.insert(date);
        break;
      }
    }
  }
}

}  // namespace

// ---- Names ---------------------------------------------------------------------------------------

QString camera_folder(int number, Tier tier) {
  QString name = QStringLiteral("CAM") + QString::fromStdString(two_digit_number(number));
  if (tier == Tier::sub) name += QStringLiteral("-SUB");
  return name;
}

QString day_dir(const QString& root, int number, QDate day, Tier tier) {
  return join(join(root, day.toString(Qt::ISODate)), camera_folder(number, tier));
}

QString segment_pattern(const QString& root, int number, Tier tier) {
  QString escaped = root;
  escaped.replace(u'%', QStringLiteral("%%"));
  const QString file =
      QStringLiteral("%Y-%m-%d-%H-%M-%S-") + QString::fromStdString(two_digit_number(number)) +
      QStringLiteral(".mkv");
  return join(join(join(escaped, QStringLiteral("%Y-%m-%d")), camera_folder(number, tier)), file);
}

QString segment_name(LocalTime start, int number, const QString& ext) {
  const auto day = floor<days>(start);
  const year_month_day ymd{local_days{day.time_since_epoch()}};
  const hh_mm_ss hms{floor<seconds>(start - day)};
  char buf[64];
  std::snprintf(buf, sizeof buf, "%04d-%02u-%02u-%02d-%02d-%02d-%02d.", static_cast<int>(ymd.year()),
                static_cast<unsigned>(ymd.month()), static_cast<unsigned>(ymd.day()),
                static_cast<int>(hms.hours().count()), static_cast<int>(hms.minutes().count()),
                static_cast<int>(hms.seconds().count()), number);
  return QString::fromLatin1(buf) + ext;
}

std::optional<ParsedName> parse_name(QStringView name) {
  if (name.size() > 27) return std::nullopt;
  char buf[28];
  for (qsizetype i = 0; i < name.size(); ++i) {
    const char16_t c = name[i].unicode();
    if (c == 0 || c > 127) return std::nullopt;
    buf[i] = static_cast<char>(c);
  }
  return parse_ascii(std::string_view(buf, static_cast<std::size_t>(name.size())));
}

int migrate_old_layout(const QString& root_text) {
  namespace fs = std::filesystem;
  const fs::path root(QFile::encodeName(root_text).toStdString());
  std::error_code ec;
  if (!fs::is_directory(root, ec)) return 0;
  auto names_of = [](const fs::path& dir, auto&& keep) {
    std::vector<std::string> names;
    for (const fs::directory_entry& e : fs::directory_iterator(dir)) {
      const std::string n = e.path().filename().string();
      std::error_code ignore;
      if (keep(n) && e.is_directory(ignore)) names.push_back(n);
    }
    return names;
  };
  int moved = 0;
  // The root's listing is taken first: the pass adds day folders to the root as it goes.
  const auto cameras = names_of(root, [](const std::string& n) { return camera_folder_tier(n).has_value(); });
  for (const std::string& cam : cameras) {
    const fs::path old_cam = root / cam;
    for (const std::string& day : names_of(old_cam, [](const std::string& n) { return is_day_name(n); })) {
      const fs::path old_day = old_cam / day;
      const fs::path target = root / day / cam;
      fs::create_directories(target);
      for (const fs::directory_entry& e : fs::directory_iterator(old_day)) {
        const fs::path dest = target / e.path().filename();
        if (fs::exists(fs::symlink_status(dest))) continue;  // never overwrite
        fs::rename(e.path(), dest);
        ++moved;
      }
      fs::remove(old_day, ec);  // fails while a clash left something behind
    }
    fs::remove(old_cam, ec);
  }
  return moved;
}

// ---- Segments ------------------------------------------------------------------------------------

std::size_t qHash(const Segment& s, std::size_t seed) noexcept {
  auto mix = [](std::size_t h, std::size_t v) {
    return h ^ (v + 0x9e3779b97f4a7c15ULL + (h << 6) + (h >> 2));
  };
  std::size_t h = mix(seed, std::hash<int>{}(s.camera));
  h = mix(h, std::hash<std::int64_t>{}(s.start.time_since_epoch().count()));
  h = mix(h, std::hash<std::int64_t>{}(s.end.time_since_epoch().count()));
  h = mix(h, ::qHash(s.path));
  h = mix(h, static_cast<std::size_t>(s.tier));
  h = mix(h, s.file_start ? std::hash<std::int64_t>{}(s.file_start->time_since_epoch().count()) : 1);
  return h;
}

std::vector<Segment> segments_in(const QString& folder, int number, Tier tier) {
  return read_camera_folder(folder, number, tier);
}

std::vector<Segment> segments(const QString& root, int number, QDate day, Tier tier) {
  return day_view(root, number, day, tier, {});
}

QStringList as_roots(const QString& root) { return QStringList{root}; }
QStringList as_roots(const QStringList& roots) { return roots; }

std::vector<Segment> merge(std::vector<Segment> segs) {
  std::stable_sort(segs.begin(), segs.end(),
                   [](const Segment& a, const Segment& b) { return a.start < b.start; });
  for (std::size_t i = 0; i + 1 < segs.size(); ++i) {
    if (segs[i].end > segs[i + 1].start) segs[i].end = std::max(segs[i].start, segs[i + 1].start);
  }
  std::erase_if(segs, [](const Segment& s) { return s.end <= s.start; });
  return segs;
}

std::vector<Segment> playable_segments(const QStringList& roots, int number, QDate day) {
  const QStringList list = as_roots(roots);
  std::vector<Segment> main = merged_tier(list, number, day, Tier::main);
  // A sub file adds a piece only where the main tier has a hole of at least 2 s within the
  // longest span the file can cover. Files whose reach lies wholly on main recordings are left
  // unread: they add nothing, and where their absence lets an earlier sub file run on, that too
  // lies on main recordings. With a complete main tier this halves the status reads.
  const StartFilter near_hole = [&](LocalTime start) { return meets_hole(main, start, start + MAX_SEGMENT); };
  const std::vector<Segment> sub = merged_tier(list, number, day, Tier::sub, near_hole);
  if (sub.empty()) return main;
  std::vector<Segment> out = main;
  for (const Segment& s : sub) add_sub_pieces(s, main, number, out);
  std::stable_sort(out.begin(), out.end(),
                   [](const Segment& a, const Segment& b) { return a.start < b.start; });
  return out;
}

std::vector<Segment> playable_segments(const QString& root, int number, QDate day) {
  return playable_segments(as_roots(root), number, day);
}

Lookup find_at(const std::vector<Segment>& segs, LocalTime t) {
  for (const Segment& s : segs) {
    if (s.contains(t)) return {s, std::nullopt};
    if (s.start > t) return {std::nullopt, s};
  }
  return {};
}

std::optional<Segment> next_after(const std::vector<Segment>& segs, const Segment& seg) {
  for (const Segment& s : segs) {
    if (s.start >= seg.end - 1s && (s.path != seg.path || s.start != seg.start)) return s;
  }
  return std::nullopt;
}

// ---- Inventory and calendar ------------------------------------------------------------------

std::set<QDate> days_with_recordings(const QStringList& roots, const std::vector<int>& numbers,
                                     int year, int month) {
  std::set<QDate> days;
  if (numbers.empty()) return days;
  for (const QString& root : as_roots(roots)) mark_days(root, numbers, year, month, days);
  return days;
}

std::set<QDate> days_with_recordings(const QString& root, const std::vector<int>& numbers,
                                     int year, int month) {
  return days_with_recordings(as_roots(root), numbers, year, month);
}

}  // namespace korvessa::recordings
