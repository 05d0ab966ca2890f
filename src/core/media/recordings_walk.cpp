// The catalogue's inventory and streaming walks: every file of a root, day by day, without ever
// holding the archive in memory; and the newest file of a folder a recorder appends to.
#include <time.h>

#include <algorithm>

#include "core/media/recordings.h"
#include "core/media/recordings_dir.h"

namespace korvessa::recordings {

using namespace detail;

namespace {

// A folder's modification time counts as settled once it lies this far behind the clock: a later
// change then surely gives another time, however coarse the file system's clock ticks.
constexpr std::int64_t SETTLED_NS = 2'000'000'000;

std::int64_t ns_of(const timespec& t) { return static_cast<std::int64_t>(t.tv_sec) * 1'000'000'000 + t.tv_nsec; }

std::int64_t real_now_ns() {
  timespec t{};
  ::clock_gettime(CLOCK_REALTIME, &t);
  return ns_of(t);
}

QString latin(std::string_view s) { return QLatin1String(s.data(), static_cast<qsizetype>(s.size())); }

// Walks one open camera folder.
bool walk_open_folder(DirStream& cam, const QString& cam_path, Tier tier, bool with_status,
                      const std::function<Walk(const FileInfo&)>& visit) {
  const QString prefix = cam_path + u'/';
  while (const dirent* f = cam.next(cam_path)) {
    const std::string_view name(f->d_name);
    const auto parsed = parse_ascii(name);
    if (!parsed) continue;
    FileInfo info{parsed->camera, tier, parsed->start, prefix + latin(name), 0, 0.0};
    if (with_status) {
      struct stat st {};
      if (::fstatat(cam.fd(), f->d_name, &st, 0) != 0) continue;  // vanished since the listing
      info.size = static_cast<std::int64_t>(st.st_size);
      info.mtime = static_cast<double>(st.st_mtim.tv_sec) + st.st_mtim.tv_nsec / 1e9;
    }
    if (visit(info) == Walk::stop) return false;
  }
  return true;
}

}  // namespace

QStringList day_folders(const QString& root) {
  QStringList out;
  DirStream top = open_existing(root);
  if (!top) return out;
  while (const dirent* d = top.next(root)) {
    const std::string_view name(d->d_name);
    if (is_day_name(name)) out << latin(name);
  }
  out.sort();  // ISO dates: the order of names is the order of days
  return out;
}

std::vector<CameraFolder> camera_folders(const QString& day_path) {
  std::vector<CameraFolder> out;
  DirStream day = open_existing(day_path);
  if (!day) return out;
  while (const dirent* c = day.next(day_path)) {
    const std::string_view name(c->d_name);
    const auto tier = camera_folder_tier(name);
    if (!tier) continue;
    struct stat st {};
    if (::fstatat(day.fd(), c->d_name, &st, 0) != 0 || !S_ISDIR(st.st_mode)) continue;
    out.push_back(CameraFolder{join(day_path, latin(name)), latin(name), *tier, ns_of(st.st_mtim)});
  }
  return out;
}

bool walk_folder(const QString& folder, Tier tier, bool with_status,
                 const std::function<Walk(const FileInfo&)>& visit) {
  DirStream cam = open_existing(folder);
  if (!cam) return true;
  return walk_open_folder(cam, folder, tier, with_status, visit);
}

bool walk_files(const QString& root, const std::function<Walk(const FileInfo&)>& visit) {
  DirStream top = open_existing(root);
  if (!top) return true;
  for (const QString& day_name : day_folders(root)) {
    const QByteArray day_bytes = day_name.toLatin1();
    int err = 0;
    DirStream day = DirStream::open(top.fd(), day_bytes.constData(), err);
    if (!day) continue;  // a day folder that cannot be listed is passed over
    const QString day_path = join(root, day_name);
    while (const dirent* c = day.next(day_path)) {
      const std::string_view cam_name(c->d_name);
      const auto tier = camera_folder_tier(cam_name);
      if (!tier) continue;
      const QString cam_path = join(day_path, latin(cam_name));
      DirStream cam = DirStream::open(day.fd(), c->d_name, err);
      if (!cam) {
        if (vanished(err)) continue;  // not a folder, or removed by the cleaning just now
        throw_os(err, QStringLiteral("mở thư mục ") + cam_path);
      }
      if (!walk_open_folder(cam, cam_path, *tier, true, visit)) return false;
    }
  }
  return true;
}

std::vector<FileInfo> all_files(const QString& root) {
  std::vector<FileInfo> out;
  walk_files(root, [&](const FileInfo& f) {
    out.push_back(f);
    return Walk::go_on;
  });
  return out;
}

std::vector<FileInfo> newest_files(const QString& root, int number, Tier tier, int count,
                                   LocalTime before) {
  std::vector<FileInfo> best;
  if (count <= 0) return best;
  const QStringList days = day_folders(root);
  const QString folder = camera_folder(number, tier);
  auto later = [](const FileInfo& a, const FileInfo& b) { return a.start > b.start; };
  for (auto day = days.crbegin(); day != days.crend(); ++day) {
    walk_folder(join(join(root, *day), folder), tier, false, [&](const FileInfo& f) {
      if (f.camera != number || f.start >= before) return Walk::go_on;
      best.insert(std::upper_bound(best.begin(), best.end(), f, later), f);
      if (static_cast<int>(best.size()) > count) best.pop_back();
      return Walk::go_on;
    });
    // Older day folders hold older files only.
    if (static_cast<int>(best.size()) >= count) break;
  }
  return best;
}

void NewestFile::list(const QString& folder) {
  DirStream d = open_existing(folder);
  std::string newest;
  if (d) {
    while (const dirent* e = d.next(folder)) {
      const std::string_view name(e->d_name);
      if (name.size() < 4 || name.substr(name.size() - 4) != ".mkv") continue;
      if (name > newest) newest = name;
    }
  }
  folder_ = folder;
  name_ = newest;
}

bool NewestFile::probe(const QByteArray& folder, int number, std::int64_t mtime_ns) {
  const std::int64_t second = mtime_ns / 1'000'000'000;
  for (std::int64_t s = second; s >= second - 2; --s) {
    const QByteArray name = segment_name(wall::from_epoch(s, 0), number).toLatin1();
    if (name.toStdString() <= name_) return false;  // nothing newer under these names
    struct stat st {};
    if (::stat((folder + '/' + name).constData(), &st) == 0 && S_ISREG(st.st_mode)) {
      name_ = name.toStdString();
      return true;
    }
  }
  return false;
}

std::int64_t NewestFile::size(const QString& folder, int number) {
  const QByteArray dir = QFile::encodeName(folder);
  struct stat st {};
  if (::stat(dir.constData(), &st) != 0) {
    if (!vanished(errno)) throw_os(errno, QStringLiteral("đọc thư mục ") + folder);
    mtime_ns_ = -1;
    return 0;
  }
  const std::int64_t mtime = ns_of(st.st_mtim);
  // Read before the folder is: a change meanwhile shows at the next call.
  const std::int64_t looked_at = real_now_ns();
  if (folder != folder_ || mtime_ns_ == -1) {
    folder_ = folder;
    name_.clear();
    if (!probe(dir, number, mtime)) list(folder);
  } else if (mtime != mtime_ns_) {
    if (!probe(dir, number, mtime)) list(folder);
  } else if (!settled_) {
    probe(dir, number, mtime);  // a file opened in the same clock tick as the last look
  }
  mtime_ns_ = mtime;
  settled_ = looked_at - mtime >= SETTLED_NS;
  if (name_.empty()) return 0;
  struct stat file {};
  if (::stat((dir + '/' + QByteArray::fromStdString(name_)).constData(), &file) != 0) {
    mtime_ns_ = -1;  // gone: list again at the next call
    return 0;
  }
  return static_cast<std::int64_t>(file.st_size);
}

}  // namespace korvessa::recordings
