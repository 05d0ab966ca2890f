/*
 * Builds the list of recording locations from the settings and answers questions about the folders
 * and disks behind them. Configured paths pass through expand_user and then normalized, and are
 * kept in that form; canonical_path serves only for comparing folders and for finding the mount a
 * folder depends on. location_for and roots rebuild the list through locations on every call,
 * which looks at the file system to resolve links. The remaining functions judge whether a disk is
 * mounted and what is filling it.
 */
#include "core/storage/locations.h"

#include <pwd.h>
#include <sys/stat.h>
#include <sys/statvfs.h>

#include <QDir>
#include <QFile>
#include <QHash>
#include <QUuid>
#include <cerrno>
#include <cmath>
#include <deque>
#include <algorithm>
#include <limits>
#include <set>
#include <system_error>

#include "core/base/errors.h"
#include "core/base/fileio.h"
#include "core/base/jsonio.h"
#include "core/base/paths.h"

namespace korvessa::locations {

using config::Json;

namespace {

// Largest whole GiB count whose byte figure still fits in 64 bits.
constexpr std::int64_t MAX_GIB = std::numeric_limits<std::int64_t>::max() / GIB;

// "limit_gb": whole GiB, a fraction dropped; a decimal integer written as text is accepted too.
// Anything else (nothing in the system writes it) counts as no limit, and so does a negative
// figure: a negative room would make the service clean a location down to nothing.
std::int64_t limit_gib(const Json& obj) {
  // Expects a JSON object, which locations() checks first. 2.9 gives 2 and the text "500" gives
  // 500; 0.5 truncates to 0 and so means no limit, as does the text "2.5", which is not an
  // integer.
  auto it = obj.find("limit_gb");
  if (it == obj.end()) return 0;
  double value = 0;
  if (it->is_number_float()) {
    value = it->get<double>();
  } else if (it->is_number_unsigned()) {
    value = double(it->get<std::uint64_t>());
  } else if (it->is_number_integer()) {
    value = double(it->get<std::int64_t>());
  } else if (it->is_string()) {
    bool ok = false;
    qlonglong n = QString::fromStdString(it->get<std::string>()).trimmed().toLongLong(&ok, 10);
    if (!ok) return 0;
    value = double(n);
  } else {
    return 0;
  }
  // Written as a negation so that NaN is rejected too.
  if (!(value > 0)) return 0;
  value = std::trunc(value);
  // The cap keeps the later multiplication by GIB within 64 bits, and testing before the cast
  // avoids converting a double that is out of range.
  return value >= double(MAX_GIB) ? MAX_GIB : static_cast<std::int64_t>(value);
}

// "/mnt/dvr1" gives "dvr1"; the root alone gives an empty string.
QString last_component(const QString& path) {
  QString p = path;
  while (p.size() > 1 && p.endsWith('/')) p.chop(1);
  int slash = p.lastIndexOf('/');
  return slash < 0 ? p : p.mid(slash + 1);
}

// Expansion comes first so that normalisation also cleans up whatever the home folder brings in.
QString configured_path(const QString& raw) { return normalized(expand_user(raw)); }

}  // namespace

// Hashes the same four fields that operator== compares; a new field in Location has to be added
// here as well if it is to affect the hash.
size_t qHash(const Location& loc, size_t seed) noexcept {
  return qHashMulti(seed, loc.id, loc.name, loc.path, qint64(loc.limit_bytes));
}

QString expand_user(const QString& path) {
  if (!path.startsWith('~')) return path;
  int slash = path.indexOf('/');
  // For "~dvr/rec" the slash is at 4, so the user is "dvr" and the rest "/rec". "~/rec" leaves the
  // user empty, meaning the current home; without a slash, everything after "~" is the user.
  QString user = path.mid(1, slash < 0 ? -1 : slash - 1);
  QString rest = slash < 0 ? QString() : path.mid(slash);
  QString home;
  if (user.isEmpty()) {
    home = paths::home_dir();
  } else {
    struct passwd pw {};
    struct passwd* out = nullptr;
    char buf[4096];
    QByteArray name = user.toLocal8Bit();
    if (getpwnam_r(name.constData(), &pw, buf, sizeof buf, &out) != 0 || !out || !out->pw_dir)
      return path;  // unknown user: left as written
    // pw_dir points into buf, so it is copied to a QString before buf goes out of scope.
    home = QString::fromLocal8Bit(out->pw_dir);
  }
  while (home.size() > 1 && home.endsWith('/')) home.chop(1);
  // Plain joining would turn a home of "/" and "/rec" into "//rec".
  if (home == "/" && rest.startsWith('/')) return rest;
  return home + rest;
}

QString normalized(const QString& path) {
  // An empty path must stay empty: locations() recognises an extra entry without a path by it,
  // while the code below would return ".".
  if (path.isEmpty()) return path;
  const bool absolute = path.startsWith('/');
  QStringList kept;
  for (const QString& part : path.split('/', Qt::SkipEmptyParts))
    if (part != ".") kept << part;
  // "/mnt//dvr1/./" becomes "/mnt/dvr1". ".." is kept because dropping it lexically could lead
  // elsewhere when the component before it is a symbolic link.
  QString out = kept.join('/');
  if (absolute) return "/" + out;
  return out.isEmpty() ? QStringLiteral(".") : out;
}

QString canonical_path(const QString& path) {
  // Like realpath(3), but a component that does not exist ends nothing: it and the rest stay as
  // written (with "." and ".." still applied), and a dangling link is followed to its target.
  std::string abs = fileio::path_bytes(path);
  if (abs.empty() || abs[0] != '/') abs = fileio::path_bytes(QDir::currentPath()) + "/" + abs;
  // Components still to be resolved, next one at the front. `result` holds the part already
  // resolved, free of links unless the limit below was reached or a link could not be read.
  std::deque<std::string> pending;
  auto push_front_parts = [&pending](const std::string& text) {
    std::vector<std::string> parts;
    size_t pos = 0;
    while (pos <= text.size()) {
      size_t next = text.find('/', pos);
      if (next == std::string::npos) next = text.size();
      if (next > pos) parts.push_back(text.substr(pos, next - pos));
      pos = next + 1;
    }
    // A link's target goes ahead of what is left. With /data linking to mnt/dvr1, "/data/rec"
    // leaves "rec" pending, then "mnt", "dvr1", "rec", and ends as /mnt/dvr1/rec.
    pending.insert(pending.begin(), parts.begin(), parts.end());
  };
  push_front_parts(abs);
  std::string result;  // "" stands for the root
  int links = 0;
  while (!pending.empty()) {
    std::string part = std::move(pending.front());
    pending.pop_front();
    if (part == ".") continue;
    if (part == "..") {
      // Drops the last component; at the root there is none and the result stays empty. Links
      // before the ".." are already replaced, so it climbs from the link's target, as the kernel
      // does.
      result.erase(result.rfind('/') == std::string::npos ? 0 : result.rfind('/'));
      continue;
    }
    std::string candidate = result + "/" + part;
    struct stat st {};
    // The counter rises only for links, since the earlier tests short-circuit. Past 40, links are
    // kept as ordinary names, which ends a cycle of links pointing at each other.
    if (::lstat(candidate.c_str(), &st) != 0 || !S_ISLNK(st.st_mode) || ++links > 40) {
      result = std::move(candidate);
      continue;
    }
    const std::optional<std::string> target = fileio::read_link(candidate);
    if (!target) {
      result = std::move(candidate);
      continue;
    }
    // An absolute target starts again from the root. A relative one continues from `result`, which
    // is still the folder containing the link because the link's name was never appended.
    if (!target->empty() && (*target)[0] == '/') result.clear();
    push_front_parts(*target);
  }
  return result.empty() ? QStringLiteral("/") : QFile::decodeName(QByteArray::fromStdString(result));
}

bool is_mount_point(const QString& path) {
  const std::string p = fileio::path_bytes(path);
  struct stat self {};
  if (::lstat(p.c_str(), &self) != 0 || S_ISLNK(self.st_mode)) return false;
  struct stat parent {};
  const std::string up = p + "/..";
  if (::lstat(up.c_str(), &parent) != 0) return false;
  // A mounted folder sits on another device than its parent. The second test is for "/", whose
  // ".." is itself and so has the same inode.
  return self.st_dev != parent.st_dev || self.st_ino == parent.st_ino;
}

DiskUsage disk_usage(const QString& path) {
  struct statvfs st {};
  const std::string p = fileio::path_bytes(path);
  // errno must still be that of statvfs here, so no other call may come between.
  if (::statvfs(p.c_str(), &st) != 0) errors::throw_errno(p);
  DiskUsage u;
  u.total = static_cast<std::int64_t>(st.f_blocks) * static_cast<std::int64_t>(st.f_frsize);
  u.free = static_cast<std::int64_t>(st.f_bavail) * static_cast<std::int64_t>(st.f_frsize);
  // The counts are unsigned, so the guard prevents a wrapped difference. With 200 blocks free, 150
  // of them available, at 4096 bytes, root_only is 204800 and free is 614400.
  if (st.f_bfree > st.f_bavail)
    u.root_only = static_cast<std::int64_t>(st.f_bfree - st.f_bavail) * static_cast<std::int64_t>(st.f_frsize);
  return u;
}

// With a reserve of 20, recordings of 5 and 3 free make 8, so deleting every recording would not
// reach the reserve: true if the disk can hold 95, false if it can hold only 18. Recordings of 30
// would give false at once.
bool filled_by_other_data(std::int64_t recordings_bytes, const DiskUsage& usage,
                          std::int64_t reserve_bytes) {
  if (recordings_bytes + usage.free > reserve_bytes) return false;  // deleting recordings helps
  // What an ordinary user could fill on an empty disk: the rest of it is the file system's own.
  const std::int64_t fillable = usage.total - usage.root_only;
  return fillable > reserve_bytes;
}

std::vector<Location> locations(const config::Settings& settings) {
  std::vector<Location> out;
  Location main;
  main.id = MAIN_ID;
  main.name = MAIN_NAME;
  main.path = configured_path(settings.recordings_dir);
  // As for the extra locations, a negative figure means no limit rather than no room.
  main.limit_bytes = std::max<std::int64_t>(settings.storage_limit_gb, 0) * GIB;
  // Seeded with the main folder, so an extra entry reaching it through a link is dropped too. Only
  // the comparison uses canonical paths.
  std::set<QString> seen{canonical_path(main.path)};
  out.push_back(main);

  if (!settings.extra_storages.is_array()) return out;
  for (const Json& entry : settings.extra_storages) {
    if (!entry.is_object()) continue;
    QString path = configured_path(jsonio::text(entry, "path"));
    QString id = jsonio::text(entry, "id");
    if (id.isEmpty() || path.isEmpty()) continue;
    // Comes after the id and path checks, so an unusable entry does not claim a folder and block a
    // later valid one.
    if (!seen.insert(canonical_path(path)).second) continue;
    Location loc;
    loc.id = id;
    loc.name = jsonio::text(entry, "name");
    if (loc.name.isEmpty()) loc.name = last_component(path);
    loc.path = path;
    loc.limit_bytes = limit_gib(entry) * GIB;
    out.push_back(loc);
  }
  return out;
}

Location location_for(const config::Settings& settings, const config::Camera& cam) {
  std::vector<Location> all = locations(settings);
  const QString wanted = cam.storage_id.isEmpty() ? MAIN_ID : cam.storage_id;
  for (const Location& loc : all)
    if (loc.id == wanted) return loc;
  // front() is valid because locations() puts the main location in before it looks at the extra
  // ones.
  return all.front();
}

QStringList roots(const config::Settings& settings) {
  QStringList out;
  for (const Location& loc : locations(settings)) out << loc.path;
  return out;
}

QString add_storage(config::Settings& settings, const QString& name, const QString& path) {
  // Id128 prints the UUID as hex digits without braces or dashes, so the first eight characters
  // are all digits of the id.
  QString id = QUuid::createUuid().toString(QUuid::Id128).left(8).toLower();
  // Anything that is not an array is replaced, and its content is lost.
  if (!settings.extra_storages.is_array()) settings.extra_storages = Json::array();
  Json entry = Json::object();
  entry["id"] = id.toStdString();
  entry["name"] = name.toStdString();
  // Stored as given; "~" is expanded when locations() reads it. With no "limit_gb" written, the
  // new location has no limit.
  entry["path"] = path.toStdString();
  settings.extra_storages.push_back(std::move(entry));
  return id;
}

QString required_mount(const QString& resolved) {
  const QStringList parts = resolved.split('/', Qt::SkipEmptyParts);  // without the root
  // "/mnt/dvr1/rec" gives "/mnt/dvr1"; "/mnt" alone names no disk and gives "".
  if (parts.size() >= 2 && parts[0] == "mnt") return "/mnt/" + parts[1];
  if (parts.size() >= 3 && parts[0] == "media") return "/media/" + parts[1] + "/" + parts[2];
  return {};
}

bool mount_missing(const QString& path) {
  // Canonical first, so a link in the home folder that leads to /mnt/dvr1 is recognised. Since
  // canonical_path keeps components that do not exist, a mount folder that is gone still gets its
  // name here and then fails is_mount_point.
  const QString mount = required_mount(canonical_path(expand_user(path)));
  return !mount.isEmpty() && !is_mount_point(mount);
}

}  // namespace korvessa::locations
