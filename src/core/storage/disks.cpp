/*
 * Runs lsblk, turns its JSON tree into Disk and Partition records and adds the bytes in use by
 * querying the mounted file systems. list_disks starts the program and reports its failures as
 * DiskListError; parse_listing does the rest and can be fed JSON text alone. Devices nested below
 * a partition get no record of their own: their mount points are folded into that partition, and
 * is_system, mountpoints and summary read them there. Usage comes from a replaceable reader, whose
 * default consults mountinfo before it touches a path.
 */
#include "core/storage/disks.h"

#include <sys/stat.h>
#include <sys/statvfs.h>

#include <QFile>
#include <cstring>
#include <set>

#include "core/base/fileio.h"
#include "core/base/jsonio.h"
#include "core/base/process.h"

namespace korvessa::disks {

using jsonio::Json;

// ---------------------------------------------------------------- computed attributes of Disk

bool Disk::is_system() const {
  // The comparison is exact: a partition mounted at /home marks the disk, one mounted at
  // /home/video does not.
  for (const Partition& p : partitions)
    for (const QString& m : p.mountpoints)
      if (SYSTEM_MOUNTS.contains(m)) return true;
  return false;
}

QString Disk::kind() const {
  QString k = rotational ? QStringLiteral("HDD") : QStringLiteral("SSD");
  if (!transport.isEmpty()) k += ' ' + transport.toUpper();
  return k;
}

std::int64_t Disk::used() const {
  std::int64_t sum = 0;
  for (const Partition& p : partitions) sum += p.used;
  return sum;
}

QStringList Disk::mountpoints() const {
  QStringList out;
  for (const Partition& p : partitions) out += p.mountpoints;
  return out;
}

// Label and mount points are added only when present, so a vfat partition at /boot/efi followed by
// a blank one reads "vfat tại /boot/efi; không rõ".
QString Disk::summary() const {
  if (partitions.empty()) return QStringLiteral("chưa phân vùng");
  QStringList pieces;
  for (const Partition& p : partitions) {
    QString piece = p.fstype.isEmpty() ? QStringLiteral("không rõ") : p.fstype;
    if (!p.label.isEmpty()) piece += QStringLiteral(" “") + p.label + QStringLiteral("”");
    if (!p.mountpoints.isEmpty()) piece += QStringLiteral(" tại ") + p.mountpoints.join(", ");
    pieces << piece;
  }
  return pieces.join("; ");
}

// ---------------------------------------------------------------- usage of a mount point

namespace {

// File systems whose server can vanish: a stat on them may then block for minutes. fuseblk
// (ntfs-3g, exfat on a local disk) is not among them.
bool remote_fs(const QString& type) {
  static const QStringList remote = {"nfs",  "nfs4",  "cifs", "smb3",      "smbfs", "ncpfs",
                                     "9p",   "ceph",  "afs",  "glusterfs", "lustre", "davfs",
                                     "fuse", "coda",  "ocfs2"};
  // FUSE programs show up as "fuse.<name>", such as fuse.sshfs. The dot in the prefix is what
  // keeps fuseblk out.
  return remote.contains(type) || type.startsWith(QStringLiteral("fuse."));
}

// mountinfo writes blanks, tabs, newlines and backslashes in paths as \ooo.
QString unescape_octal(const QByteArray& field) {
  // Collects raw bytes and decodes them once at the end, so a multi-byte character is never
  // decoded in halves. "/mnt/my\040disk" becomes "/mnt/my disk": 040 octal is 32, a blank.
  QByteArray out;
  for (int i = 0; i < field.size(); ++i) {
    // Three more bytes must follow the backslash; a shorter or non-octal tail is copied as it
    // stands.
    if (field[i] == '\\' && i + 3 < field.size()) {
      const QByteArray oct = field.mid(i + 1, 3);
      bool ok = false;
      const int v = oct.toInt(&ok, 8);
      if (ok && oct.size() == 3) {
        out += char(v);
        i += 3;
        continue;
      }
    }
    out += field[i];
  }
  return QFile::decodeName(out);
}

bool at_or_below(const QString& path, const QString& mount) {
  // Root needs its own case: "/" plus the separator below would give "//", which no ordinary path
  // starts with.
  if (mount == "/") return true;
  // The added slash keeps /mnt/nas2 from counting as below /mnt/nas.
  return path == mount || path.startsWith(mount + '/');
}

}  // namespace

// Compares text only and never touches `path` itself, so it cannot hang on the server it is
// looking for. Symbolic links in `path` are therefore not followed.
bool on_remote_file_system(const QString& path, const QString& mountinfo) {
  std::string text;
  try {
    text = fileio::read_all(mountinfo);
  } catch (const std::exception&) {
    return false;
  }
  for (const QByteArray& line : QByteArray::fromStdString(text).split('\n')) {
    // id parent major:minor root mount-point options [optional fields…] - type source super-options
    const QList<QByteArray> f = line.split(' ');
    // The number of optional fields varies, so the type is found relative to the lone "-". In "36
    // 25 0:50 / /mnt/nas rw shared:1 - nfs4 srv:/x rw" the dash is field 7, the type field 8 and
    // the mount point field 4.
    const int dash = f.indexOf("-");
    // Six fixed fields precede the dash. This test also drops lines without one (index -1), such
    // as the empty piece after the last newline, and keeps f[4] and f[dash + 1] in range.
    if (dash < 6 || dash + 1 >= f.size()) continue;
    if (remote_fs(QString::fromUtf8(f[dash + 1])) && at_or_below(path, unescape_octal(f[4]))) return true;
  }
  return false;
}

std::optional<MountUsage> read_usage(const QString& mountpoint) {
  // Must come before stat and statvfs, since those are the calls that would block.
  if (on_remote_file_system(mountpoint)) return std::nullopt;
  const std::string bytes = fileio::path_bytes(mountpoint);
  struct stat st {};
  struct statvfs vfs {};
  if (::stat(bytes.c_str(), &st) != 0 || ::statvfs(bytes.c_str(), &vfs) != 0) return std::nullopt;
  MountUsage u;
  u.device = std::uint64_t(st.st_dev);
  // Subtracts f_bfree, not f_bavail, so blocks reserved for the administrator do not count as
  // used. Both counts are in units of f_frsize: 1000 blocks with 400 free at 4096 bytes give
  // 2457600.
  u.used_bytes = std::int64_t(vfs.f_blocks - vfs.f_bfree) * std::int64_t(vfs.f_frsize);
  return u;
}

// ---------------------------------------------------------------- the listing

namespace {

QString trimmed_text(const Json& dev, const char* key) { return jsonio::text(dev, key).trimmed(); }

// Called only for disks that pass the filters and for their direct children; one of those without
// a path fails the whole listing. Deeper devices are not checked, as only their mount points are
// used.
QString required_path(const Json& dev) {
  const std::optional<QString> p = jsonio::string_field(dev, "path");
  if (!p || p->isEmpty()) throw DiskListError("lsblk: thiết bị không có đường dẫn");
  return *p;
}

// lsblk prints sizes as numbers with -b, some versions as decimal strings.
std::int64_t size_of(const Json& dev) {
  const Json* s = jsonio::member(dev, "size");
  if (s == nullptr || s->is_null()) return 0;
  // Tested before the general integer case, which is true for unsigned numbers as well.
  if (s->is_number_unsigned()) return std::int64_t(s->get<std::uint64_t>());
  if (s->is_number_integer()) return s->get<std::int64_t>();
  if (s->is_string()) {
    const QString text = QString::fromStdString(s->get<std::string>()).trimmed();
    if (text.isEmpty()) return 0;
    bool ok = false;
    // Text must be a plain count of bytes: "500107862016" is accepted, "500G" ends in the
    // exception below.
    const qlonglong v = text.toLongLong(&ok);
    if (ok && v >= 0) return v;
  }
  throw DiskListError("lsblk: dung lượng không phải là số");
}

// Non-empty mount points in listing order (an unmounted device has a null entry).
QStringList own_mountpoints(const Json& dev) {
  QStringList out;
  const Json* arr = jsonio::member(dev, "mountpoints");
  if (arr == nullptr || !arr->is_array()) return out;
  for (const Json& m : *arr)
    if (m.is_string() && !m.get<std::string>().empty()) out << QString::fromStdString(m.get<std::string>());
  return out;
}

// Null covers both no children and a "children" that is not an array, so callers test for null
// alone.
const Json* children_of(const Json& dev) {
  const Json* kids = jsonio::member(dev, "children");
  return kids != nullptr && kids->is_array() ? kids : nullptr;
}

// The mount points of everything below `dev` (volumes, mappings, arrays), depth first.
void nested_mountpoints(const Json& dev, QStringList& out, int depth = 0) {
  const Json* kids = children_of(dev);
  // Bounds the recursion on odd input: levels deeper than the limit are ignored without an error.
  if (kids == nullptr || depth > 16) return;
  for (const Json& child : *kids) {
    if (!child.is_object()) continue;
    out += own_mountpoints(child);
    nested_mountpoints(child, out, depth + 1);
  }
}

// A mount point that cannot be read adds nothing, so a result of 0 does not prove the file systems
// are empty.
std::int64_t usage_of(const QStringList& mounts, const UsageReader& usage) {
  std::set<std::uint64_t> seen;
  std::int64_t used = 0;
  for (const QString& m : mounts) {
    // "[SWAP]" is no path and has no file system to query.
    if (!m.startsWith('/')) continue;
    const std::optional<MountUsage> u = usage(m);
    // The device is remembered only after a successful read. One file system with 10 GB in use,
    // mounted at /mnt/a and /mnt/b, adds 10 GB once.
    if (!u || !seen.insert(u->device).second) continue;
    used += u->used_bytes;
  }
  return used;
}

Partition partition_of(const Json& dev, bool with_nested, const UsageReader& usage) {
  Partition p;
  p.path = required_path(dev);
  p.size = size_of(dev);
  p.fstype = jsonio::text(dev, "fstype");
  p.label = jsonio::text(dev, "label");
  p.mountpoints = own_mountpoints(dev);
  // Has to run before usage_of, which reads the completed list; otherwise data inside LVM or LUKS
  // volumes would be missing from `used`.
  if (with_nested) nested_mountpoints(dev, p.mountpoints);
  p.used = usage_of(p.mountpoints, usage);
  return p;
}

bool skipped_name(const QString& name) {
  return name.startsWith("loop") || name.startsWith("zram") || name.startsWith("sr");
}

}  // namespace

std::vector<Disk> parse_listing(const std::string& json_text, const UsageReader& usage) {
  Json doc;
  try {
    doc = jsonio::parse(json_text, QStringLiteral("lsblk"));
  } catch (const std::exception& e) {
    // Rethrown so that callers have one exception type to catch for a failed listing.
    throw DiskListError(std::string("lsblk: kết quả không đọc được (") + e.what() + ")");
  }
  std::vector<Disk> out;
  const Json* devices = jsonio::member(doc, "blockdevices");
  // Valid JSON without a "blockdevices" array gives an empty list, not an exception.
  if (devices == nullptr || !devices->is_array()) return out;
  for (const Json& dev : *devices) {
    if (!dev.is_object() || jsonio::text(dev, "type") != "disk") continue;
    // lsblk reports zram devices as type "disk", so the type test alone would let them in.
    if (skipped_name(jsonio::text(dev, "name"))) continue;
    Disk d;
    d.path = required_path(dev);
    d.size = size_of(dev);
    d.model = trimmed_text(dev, "model");
    d.serial = trimmed_text(dev, "serial");
    d.rotational = jsonio::flag(dev, "rota");
    d.transport = jsonio::text(dev, "tran");
    // A file system on the whole disk is what the disk holds, and it may well be the root.
    if (!jsonio::text(dev, "fstype").isEmpty() || !own_mountpoints(dev).isEmpty())
      d.partitions.push_back(partition_of(dev, false, usage));
    // Children are taken whatever their type. A disk that is itself an LVM member with one volume
    // yields two records: the disk's own, without nested mount points (with_nested is false), and
    // the volume's with its mount points. Collecting them in both would count the volume's usage
    // twice.
    if (const Json* kids = children_of(dev)) {
      for (const Json& child : *kids)
        if (child.is_object()) d.partitions.push_back(partition_of(child, true, usage));
    }
    out.push_back(std::move(d));
  }
  return out;
}

std::vector<Disk> list_disks() {
  const process::RunResult r = process::run(
      {"lsblk", "-J", "-b", "-o", "NAME,PATH,SIZE,TYPE,TRAN,ROTA,MODEL,SERIAL,FSTYPE,LABEL,MOUNTPOINTS"},
      LSBLK_TIMEOUT_SECONDS);
  // Checked first because a program that never started has no exit status or output to report;
  // launch_error holds the errno value.
  if (r.status.kind == process::ExitKind::launch_failed)
    throw DiskListError(r.not_found ? "không tìm thấy chương trình lsblk"
                                    : "không chạy được lsblk (" + std::string(std::strerror(r.launch_error)) + ")");
  // Tested ahead of the general failure so that a stalled disk gets its own message.
  if (r.timed_out()) throw DiskListError("lsblk không trả lời sau " + std::to_string(int(LSBLK_TIMEOUT_SECONDS)) + " giây");
  if (!r.status.success()) {
    // Standard error is preferred; standard output serves only when that is empty. Trailing blanks
    // and newlines go before the length is capped.
    std::string detail = r.err.empty() ? r.out : r.err;
    while (!detail.empty() && (detail.back() == '\n' || detail.back() == ' ')) detail.pop_back();
    if (detail.size() > 300) detail.resize(300);
    throw DiskListError("lsblk lỗi (" + process::describe(r.status) + ")" +
                        (detail.empty() ? std::string() : ": " + detail));
  }
  return parse_listing(r.out);
}

}  // namespace korvessa::disks
