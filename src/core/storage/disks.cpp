#include "core/storage/disks.h"

#include "core/base/jsonio.h"
#include "core/base/process.h"

namespace korvessa::disks {

using jsonio::Json;

namespace {

QStringList mountpoints(const Json& dev) {
  QStringList out;
  auto it = dev.find("mountpoints");
  if (it != dev.end() && it->is_array()) {
    for (const Json& m : *it)
      if (m.is_string() && !m.get<std::string>().empty()) out << QString::fromStdString(m.get<std::string>());
  }
  return out;
}

bool excluded(const QString& name) {
  return name.startsWith("loop") || name.startsWith("zram") || name.startsWith("sr");
}

}  // namespace

std::vector<Disk> parse_listing(const std::string& json_text) {
  Json doc;
  try {
    doc = jsonio::parse(json_text, QStringLiteral("lsblk"));
  } catch (const std::exception& e) {
    throw DiskListError(std::string("lsblk: ") + e.what());
  }
  if (!doc.is_object() || !doc.contains("blockdevices") || !doc["blockdevices"].is_array())
    throw DiskListError("lsblk: không có danh sách ổ");
  std::vector<Disk> out;
  for (const Json& dev : doc["blockdevices"]) {
    if (!dev.is_object() || jsonio::text(dev, "type") != "disk") continue;
    Disk d;
    d.name = jsonio::text(dev, "name");
    if (excluded(d.name)) continue;
    d.path = jsonio::text(dev, "path");
    d.model = jsonio::text(dev, "model").trimmed();
    auto kids = dev.find("children");
    if (kids != dev.end() && kids->is_array()) {
      for (const Json& child : *kids) {
        if (!child.is_object()) continue;
        Partition p{jsonio::text(child, "name"), jsonio::text(child, "path"),
                    jsonio::text(child, "fstype"), jsonio::text(child, "label"),
                    mountpoints(child)};
        for (const QString& m : p.mountpoints)
          if (SYSTEM_MOUNTS.contains(m)) d.is_system = true;
        d.partitions.push_back(std::move(p));
      }
    }
    out.push_back(std::move(d));
  }
  return out;
}

std::vector<Disk> list_disks() {
  process::RunResult r = process::run(
      {"lsblk", "-J", "-b", "-o", "NAME,PATH,SIZE,TYPE,TRAN,ROTA,MODEL,SERIAL,FSTYPE,LABEL,MOUNTPOINTS"},
      0);
  if (r.status.kind == process::ExitKind::launch_failed)
    throw DiskListError("không chạy được lsblk");
  if (!r.status.success())
    throw DiskListError("lsblk lỗi (" + process::describe(r.status) + ")");
  return parse_listing(r.out);
}

}  // namespace korvessa::disks
