// The per-folder tallies of the recordings' bytes.
#include "recorder/usage.h"

#include <sys/stat.h>
#include <time.h>

#include <QFile>
#include <algorithm>

namespace korvessa::recorder {

using recordings::FileInfo;
using recordings::Walk;

namespace {

// A folder's time counts as settled once it lies this far behind the clock: a later change then
// surely gives another time, however coarse the file system's clock ticks.
constexpr std::int64_t SETTLED_NS = 2'000'000'000;

std::int64_t ns_of(const timespec& t) { return static_cast<std::int64_t>(t.tv_sec) * 1'000'000'000 + t.tv_nsec; }

std::int64_t real_now_ns() {
  timespec t{};
  ::clock_gettime(CLOCK_REALTIME, &t);
  return ns_of(t);
}

QString name_of(const QString& path) { return path.mid(path.lastIndexOf(u'/') + 1); }

// A new file enters the tally: live when written lately, else settled.
void add_file(Usage::Tally& t, const QString& name, wall::LocalTime start, std::int64_t size,
              double mtime, double now) {
  ++t.files;
  if (!t.oldest || start < *t.oldest) t.oldest = start;
  if (mtime > now - Usage::LIVE_SECONDS)
    t.live.emplace_back(name, size);
  else
    t.bytes += size;
  if (name > t.greatest) t.greatest = name;
}

void tally_afresh(Usage::Tally& t, double now, const Usage::Visitor& visit) {
  t.files = 0;
  t.bytes = 0;
  t.oldest.reset();
  t.greatest.clear();
  t.live.clear();
  recordings::walk_folder(t.path, t.tier, true, [&](const FileInfo& f) {
    add_file(t, name_of(f.path), f.start, f.size, f.mtime, now);
    if (visit) visit(f);
    return Walk::go_on;
  });
}

// The sizes of the live files read again; those no longer written join the settled bytes.
void reread_live(Usage::Tally& t, double now) {
  const QByteArray prefix = QFile::encodeName(t.path) + '/';
  std::erase_if(t.live, [&](std::pair<QString, std::int64_t>& entry) {
    struct stat st {};
    if (::stat((prefix + QFile::encodeName(entry.first)).constData(), &st) != 0) {
      --t.files;  // gone behind the cleaning's back
      return true;
    }
    entry.second = static_cast<std::int64_t>(st.st_size);
    const double mtime = static_cast<double>(st.st_mtim.tv_sec) + st.st_mtim.tv_nsec / 1e9;
    if (mtime > now - Usage::LIVE_SECONDS) return false;
    t.bytes += entry.second;
    return true;
  });
}

// Reads only the names later than the greatest known, when nothing else changed; false otherwise.
bool tally_appended(Usage::Tally& t, double now) {
  int earlier = 0;
  std::vector<std::pair<QString, wall::LocalTime>> added;
  recordings::walk_folder(t.path, t.tier, false, [&](const FileInfo& f) {
    QString name = name_of(f.path);
    if (name > t.greatest)
      added.emplace_back(std::move(name), f.start);
    else
      ++earlier;
    return Walk::go_on;
  });
  if (earlier != t.files) return false;
  const QByteArray prefix = QFile::encodeName(t.path) + '/';
  for (const auto& [name, start] : added) {
    struct stat st {};
    if (::stat((prefix + QFile::encodeName(name)).constData(), &st) != 0) continue;
    add_file(t, name, start, static_cast<std::int64_t>(st.st_size),
             static_cast<double>(st.st_mtim.tv_sec) + st.st_mtim.tv_nsec / 1e9, now);
  }
  return true;
}

void update(Usage::Tally& t, std::int64_t folder_mtime, std::int64_t now_ns, const Usage::Visitor& visit,
            bool list_changed) {
  const double now = static_cast<double>(now_ns) / 1e9;
  // A folder already tallied keeps its tally and time until a whole refresh lists it.
  if ((t.mtime_ns >= 0 && folder_mtime == t.mtime_ns) || (!list_changed && t.mtime_ns != -1)) {
    reread_live(t, now);
    return;
  }
  reread_live(t, now);
  if (t.mtime_ns == -1 || !tally_appended(t, now)) tally_afresh(t, now, visit);
  // A time too close to now may be shared by a change just after the listing: look again then.
  t.mtime_ns = now_ns - folder_mtime >= SETTLED_NS ? folder_mtime : -2;
}

}  // namespace

std::int64_t Usage::Tally::total() const {
  std::int64_t sum = bytes;
  for (const auto& entry : live) sum += entry.second;
  return sum;
}

std::int64_t Usage::refresh(const QString& root, const Visitor& visit) {
  return refresh_root(root, visit, nullptr);
}

std::int64_t Usage::refresh_settled(const QString& root, const QString& open_from) {
  return refresh_root(root, {}, &open_from);
}

std::optional<std::int64_t> Usage::used_bound(const QString& root, std::int64_t free_now) const {
  const auto it = whole_.find(root);
  if (it == whole_.end()) return std::nullopt;
  return it->second.total + std::max<std::int64_t>(0, it->second.free - free_now);
}

void Usage::note_whole(const QString& root, std::int64_t free_bytes, wall::LocalTime at) {
  whole_[root] = Whole{total(root), free_bytes, at};
}

std::optional<wall::LocalTime> Usage::whole_at(const QString& root) const {
  const auto it = whole_.find(root);
  if (it == whole_.end()) return std::nullopt;
  return it->second.at;
}

std::int64_t Usage::refresh_root(const QString& root, const Visitor& visit, const QString* open_from) {
  Folders& known = roots_[root];
  Folders next;
  std::int64_t sum = 0;
  const std::int64_t now = real_now_ns();
  const QString base = root.endsWith(u'/') ? root : root + u'/';
  DayTimes& day_times = day_times_[root];
  DayTimes next_times;
  for (const QString& day : recordings::day_folders(root)) {
    struct stat st {};
    const std::int64_t day_mtime = ::stat(QFile::encodeName(base + day).constData(), &st) == 0 ? ns_of(st.st_mtim) : -1;
    next_times[day] = day_mtime >= 0 && now - day_mtime >= SETTLED_NS ? day_mtime : -2;
    // Days before the open ones change only by hand or by this cleaning, which takes its own
    // deletions off as it goes: while the day folder's time shows no camera folder came or went,
    // its known tallies stand until the next whole refresh, without reading a time of each of its
    // camera folders (a month of days with a hundred camera folders each would be thousands of
    // reads a minute for nothing). Live files are still read.
    const auto seen = day_times.find(day);
    if (open_from && day < *open_from && seen != day_times.end() && seen->second >= 0 &&
        seen->second == day_mtime) {
      const double now_s = static_cast<double>(now) / 1e9;
      for (auto it = known.lower_bound(Key{day, QString()}); it != known.end() && it->first.first == day;
           it = known.erase(it)) {
        reread_live(it->second, now_s);
        sum += it->second.total();
        next.emplace(it->first, std::move(it->second));
      }
      continue;
    }
    for (recordings::CameraFolder& cf : recordings::camera_folders(base + day)) {
      Key key{day, cf.name};
      auto it = known.find(key);
      Tally t;
      if (it != known.end()) {
        t = std::move(it->second);
      } else {
        t.path = std::move(cf.path);
        t.tier = cf.tier;
      }
      // Day folder names are ISO dates, so they compare as the days do.
      update(t, cf.mtime_ns, now, visit, !open_from || day < *open_from);
      sum += t.total();
      next.emplace(std::move(key), std::move(t));
    }
  }
  known = std::move(next);
  day_times = std::move(next_times);
  return sum;
}

std::int64_t Usage::total(const QString& root) {
  std::int64_t sum = 0;
  for (const auto& [key, t] : roots_[root]) sum += t.total();
  return sum;
}

void Usage::removed(const QString& root, const FileInfo& file, std::int64_t size) {
  const QString folder = file.path.left(file.path.lastIndexOf(u'/'));
  const QString day = folder.section(u'/', -2, -2);
  auto& folders = roots_[root];
  auto it = folders.find(Key{day, folder.section(u'/', -1)});
  if (it == folders.end()) return;
  Tally& t = it->second;
  const QString name = name_of(file.path);
  --t.files;
  auto live = std::find_if(t.live.begin(), t.live.end(), [&](const auto& e) { return e.first == name; });
  if (live != t.live.end())
    t.live.erase(live);
  else
    t.bytes -= size;
}

void Usage::walked(const QString& root, const Key& folder, std::optional<wall::LocalTime> oldest) {
  auto& folders = roots_[root];
  auto it = folders.find(folder);
  if (it != folders.end()) it->second.oldest = oldest;
}

void Usage::keep_only(const std::set<QString>& roots) {
  std::erase_if(roots_, [&](const auto& entry) { return !roots.count(entry.first); });
  std::erase_if(day_times_, [&](const auto& entry) { return !roots.count(entry.first); });
  std::erase_if(whole_, [&](const auto& entry) { return !roots.count(entry.first); });
}

}  // namespace korvessa::recorder
