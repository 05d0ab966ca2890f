#include "core/storage/removable.h"

#include <QDir>
#include <QRegularExpression>
#include <cstdlib>
#include <stdexcept>
#include <system_error>

#include "core/base/fileio.h"
#include "core/base/log.h"
#include "core/base/process.h"
#include "core/storage/locations.h"

namespace korvessa::removable {

namespace {

QString& table_override() {
  static QString path;
  return path;
}

QStringList& bases_override() {
  static QStringList bases;
  return bases;
}

QString table_path() {
  return table_override().isEmpty() ? QStringLiteral("/proc/mounts") : table_override();
}

// Number of components of an absolute path, "/" counting as one.
int depth(const QString& path) {
  return path == u"/" ? 1 : static_cast<int>(path.count(u'/')) + 1;
}

// True when `mount_point` is `path` or one of its ancestors.
bool covers(const QString& mount_point, const QString& path) {
  if (mount_point == path || mount_point == u"/") return true;
  return path.startsWith(mount_point) && path.size() > mount_point.size() &&
         path.at(mount_point.size()) == u'/';
}

// The table entry of the mount that holds `path`: the deepest covering mount point, the later
// entry on a tie (of mounts stacked on one point, the visible one).
std::optional<Mount> covering(const QString& path, const std::vector<Mount>& table) {
  const QString p = locations::canonical_path(path);
  QString best = QStringLiteral("/");
  std::optional<Mount> answer;
  for (const Mount& m : table) {
    if (covers(m.mount_point, p) && depth(m.mount_point) >= depth(best)) {
      best = m.mount_point;
      answer = m;
    }
  }
  return answer;
}

bool is_removable_mount(const QString& mount_point) {
  const QString parent = QDir::cleanPath(mount_point + QStringLiteral("/.."));
  return media_bases().contains(parent) && mount_point != parent;
}

QString trimmed(const std::string& text) { return QString::fromUtf8(text).trimmed(); }

// Runs a tool to its end; a tool that cannot start or runs out of time is an error the operator
// can read.
process::RunResult run_tool(const std::vector<std::string>& argv, double timeout_seconds,
                            process::Output out = process::Output::pipe) {
  process::Options opts;
  opts.stdout_mode = out;
  opts.stderr_mode = out;
  process::RunResult r = process::run(argv, timeout_seconds, opts);
  if (r.status.kind == process::ExitKind::launch_failed) {
    throw std::runtime_error(r.not_found ? "không tìm thấy chương trình " + argv.front()
                                         : "không chạy được " + argv.front());
  }
  if (r.timed_out()) {
    throw std::runtime_error(argv.front() + " " + argv.at(1 < argv.size() ? 1 : 0) +
                             " quá thời gian chờ");
  }
  return r;
}

}  // namespace

std::vector<Mount> mounts() {
  std::string text;
  try {
    text = fileio::read_all(table_path());
  } catch (const std::system_error&) {
    return {};
  }
  std::vector<Mount> out;
  for (const QString& line : QString::fromUtf8(text).split(u'\n', Qt::SkipEmptyParts)) {
    const QStringList f = line.split(QRegularExpression(QStringLiteral("\\s+")), Qt::SkipEmptyParts);
    if (f.size() < 3) continue;
    out.push_back(Mount{f[0], unescape(f[1]), f[2]});
  }
  return out;
}

QString unescape(const QString& s) {
  static const QRegularExpression re(QStringLiteral("\\\\([0-7]{3})"));
  QString out;
  qsizetype last = 0;
  for (auto it = re.globalMatch(s); it.hasNext();) {
    const QRegularExpressionMatch m = it.next();
    out += QStringView(s).mid(last, m.capturedStart() - last);
    out += QChar(m.captured(1).toInt(nullptr, 8));
    last = m.capturedEnd();
  }
  out += QStringView(s).mid(last);
  return out;
}

QStringList media_bases() {
  if (!bases_override().isEmpty()) return bases_override();
  QString user = qEnvironmentVariable("USER");
  if (user.isEmpty()) user = QDir(QDir::homePath()).dirName();
  return {QStringLiteral("/media/") + user, QStringLiteral("/run/media/") + user};
}

std::vector<Drive> removable_drives() {
  std::vector<Drive> out;
  for (const Mount& m : mounts()) {
    if (!is_removable_mount(m.mount_point)) continue;
    std::int64_t free = 0;
    try {
      free = locations::disk_usage(m.mount_point).free;
    } catch (const std::system_error&) {
      continue;
    }
    const QString label = m.mount_point.mid(m.mount_point.lastIndexOf(u'/') + 1);
    out.push_back(Drive{m.mount_point, label, m.device, m.fstype, free, true});
  }
  return out;
}

QString fs_type(const QString& path) {
  const auto m = covering(path, mounts());
  return m ? m->fstype : QString();
}

QString device_of(const QString& path) {
  const auto m = covering(path, mounts());
  return m ? m->device : QString();
}

QString whole_disk(const QString& device) {
  static const QRegularExpression re(QStringLiteral("(sd[a-z]+|mmcblk\\d+p|nvme\\d+n\\d+p)\\d+$"));
  const QRegularExpressionMatch m = re.match(device);
  if (!m.hasMatch()) return device;
  QString disk = device.left(m.capturedStart()) + m.captured(1);
  if (!m.captured(1).startsWith(u's')) disk.chop(1);  // the "p" before an mmcblk/nvme number
  return disk;
}

QString eject(const QString& path) {
  static const auto& logger = log::get_logger("korvessa.export");
  const QString not_found = QStringLiteral("Không tìm thấy thiết bị USB");
  // Checked now, not when the destination was chosen: the stick may have been pulled and another
  // disk mounted in its place, and nothing but a removable drive is ever unmounted here.
  const auto mount = covering(path, mounts());
  if (!mount || !mount->device.startsWith(u"/dev/") || !is_removable_mount(mount->mount_point)) {
    return not_found;
  }
  const std::string dev = fileio::path_bytes(mount->device);
  run_tool({"sync"}, 120, process::Output::discard);

  const process::RunResult un = run_tool({"udisksctl", "unmount", "-b", dev}, 60);
  if (!un.status.success()) {
    QString msg = trimmed(un.err);
    if (msg.isEmpty()) msg = trimmed(un.out);
    return msg.isEmpty() ? QStringLiteral("Không tháo được (USB đang được dùng?)") : msg;
  }

  const QString disk = whole_disk(mount->device);
  const process::RunResult off =
      run_tool({"udisksctl", "power-off", "-b", fileio::path_bytes(disk)}, 60);
  if (off.status.success()) return {};
  // The partition written to is unmounted and safe, but when another partition of the same
  // stick is still mounted, pulling it now would cut that one off: say so.
  for (const Mount& m : mounts()) {
    if (m.device != mount->device && m.device.startsWith(u"/dev/") && whole_disk(m.device) == disk) {
      logger.warning("Không tắt được %s: phân vùng %s vẫn gắn tại %s", disk, m.device,
                     m.mount_point);
      return QStringLiteral("Đã tháo %1 nhưng chưa tắt được USB: phân vùng %2 vẫn đang gắn tại %3")
          .arg(mount->device, m.device, m.mount_point);
    }
  }
  return {};
}

exporting::DestinationFs destination_fs() {
  exporting::DestinationFs fs;
  fs.fs_type = [](const QString& path) { return fs_type(path); };
  fs.free_bytes = [](const QString& path) { return locations::disk_usage(path).free; };
  return fs;
}

namespace detail {
void set_mount_table(const QString& path) { table_override() = path; }
void set_media_bases(const QStringList& bases) { bases_override() = bases; }
}  // namespace detail

}  // namespace korvessa::removable
