#include "core/media/export_plan.h"

#include <sys/stat.h>

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "core/base/fileio.h"
#include "core/media/mkv_tracks.h"
#include "core/media/recordings.h"

namespace korvessa::exporting {

namespace {

constexpr double MAX_LENGTH_SHORTFALL = 2.0;  // seconds

// "%d-%m-%Y_%H-%M-%S" or "%H-%M-%S" of a local time, fraction dropped.
QString stamp(LocalTime t, bool with_date) {
  using namespace std::chrono;
  const auto day = floor<days>(t);
  const year_month_day ymd{day};
  const hh_mm_ss hms{floor<seconds>(t - day)};
  char buf[32];
  if (with_date) {
    std::snprintf(buf, sizeof buf, "%02u-%02u-%04d_%02d-%02d-%02d", unsigned(ymd.day()),
                  unsigned(ymd.month()), int(ymd.year()), int(hms.hours().count()),
                  int(hms.minutes().count()), int(hms.seconds().count()));
  } else {
    std::snprintf(buf, sizeof buf, "%02d-%02d-%02d", int(hms.hours().count()),
                  int(hms.minutes().count()), int(hms.seconds().count()));
  }
  return QString::fromLatin1(buf);
}

}  // namespace

std::vector<Piece> plan(const QStringList& roots, int number, LocalTime start, LocalTime end) {
  std::vector<Piece> out;
  const QDate last = wall::date_of(end);
  for (QDate day = wall::date_of(start); day.isValid() && day <= last; day = day.addDays(1)) {
    for (const recordings::Segment& s : recordings::playable_segments(roots, number, day)) {
      const LocalTime a = std::max(s.start, start);
      LocalTime b = std::min(s.end, end);
      // A file's listed end is its modification time, which a copied or touched file moves later:
      // it would then seem to cover the time of a file removed after it. Where the file's own
      // recorded length falls clearly short of that (more than MAX_LENGTH_SHORTFALL, beyond the
      // usual fraction of a second), the stretch ends where its recording does.
      // The length is compared in seconds before it becomes a time: a damaged header can claim
      // any length, and one past the clock's range would not convert. A Duration that falls short
      // is held against the file's clusters, which tell where its pictures really end.
      const auto falls_short = [&](std::optional<double> length) {
        return length && wall::seconds_between(s.origin(), b) - *length > MAX_LENGTH_SHORTFALL;
      };
      std::optional<double> recorded = mkv::duration_seconds(s.path);
      if (falls_short(recorded)) {
        if (const auto pictures = mkv::pictures_end(s.path)) recorded = pictures;
      }
      if (falls_short(recorded)) {
        const LocalTime ends = s.origin() + std::chrono::duration_cast<LocalTime::duration>(
                                                std::chrono::duration<double>(*recorded));
        b = std::max(a, ends);
      }
      if (wall::seconds_between(a, b) < 1.0) continue;
      // A file that runs past midnight is listed for both days it touches, with the same clipped
      // start and, on the later day, an end cut at the next file's start. Take it once, ending
      // where the shorter listing ends, so the next file's video never plays twice.
      auto repeat = std::find_if(out.begin(), out.end(), [&](const Piece& p) {
        return p.path == s.path && std::abs(wall::seconds_between(p.start, a)) <= 1.0;
      });
      if (repeat != out.end()) {
        const double dur = wall::seconds_between(repeat->start, b);
        if (dur < repeat->duration && dur >= 1.0) {
          repeat->size = static_cast<std::int64_t>(
              static_cast<double>(repeat->size) * dur / repeat->duration);
          repeat->duration = dur;
        }
        continue;
      }
      struct stat st{};
      if (::stat(fileio::path_bytes(s.path).c_str(), &st) != 0) continue;
      const LocalTime mtime = wall::from_epoch(st.st_mtim.tv_sec, st.st_mtim.tv_nsec);
      const double fdur = std::max(1.0, wall::seconds_between(s.origin(), mtime));
      const double dur = wall::seconds_between(a, b);
      const double share = std::min(1.0, dur / fdur);
      out.push_back(Piece{s.path, s.tier, a, wall::seconds_between(s.origin(), a), dur,
                          static_cast<std::int64_t>(static_cast<double>(st.st_size) * share)});
    }
  }
  std::stable_sort(out.begin(), out.end(),
                   [](const Piece& x, const Piece& y) { return x.start < y.start; });
  return out;
}

double covered_seconds(const std::vector<Piece>& pieces) {
  double total = 0;
  for (const Piece& p : pieces) total += p.duration;
  return total;
}

QString output_name(const QString& code, LocalTime start, LocalTime end, int part, int total) {
  const bool same_day = wall::date_of(start) == wall::date_of(end);
  QString name = code + u'_' + stamp(start, true) + QStringLiteral("_den_") + stamp(end, !same_day);
  if (total > 1) name += QStringLiteral("_phan") + QString::number(part + 1);
  return name + QStringLiteral(".mp4");
}

}  // namespace korvessa::exporting
