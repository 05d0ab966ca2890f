/*
 * Turns a decoding setting and the sysfs view of the graphics cards into one cached Choice for the
 * player and the export. A request is first reduced to a single setting text, which is looked up
 * in the cache; on a miss, the forced modes are answered directly and other text leads to a scan
 * of render nodes and connectors. The scan compares kernel driver names: those of the render nodes
 * decide the mode, that of the connected display decides whether frames are copied back. Setting,
 * cache and scanned folder live in one process-wide state behind a mutex, which is released while
 * sysfs is read.
 */
#include "core/media/hwdec.h"

#include <fnmatch.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <sstream>
#include <string>

namespace korvessa::hwdec {

namespace fs = std::filesystem;

namespace {

// Keys must match the trimmed text of the sysfs vendor file exactly, lowercase hex with its 0x
// prefix.
const std::map<std::string, QString>& VENDORS() {
  static const std::map<std::string, QString> v{
      {"0x8086", QStringLiteral("Intel")},
      {"0x1002", QStringLiteral("AMD")},
      {"0x10de", QStringLiteral("NVIDIA")},
  };
  return v;
}

// The order here gives no preference: with several usable cards, the first render node by name
// wins.
const char* const GOOD_VAAPI[] = {"i915", "xe", "amdgpu", "radeon"};

const char* const SYSFS_DRM = "/sys/class/drm";

// `mu` guards the other three fields. It is not recursive, so no function that locks it may be
// called while it is held.
struct State {
  std::mutex mu;
  QString current = QStringLiteral("auto");
  std::map<QString, Choice> cache;
  std::string root = SYSFS_DRM;
};

State& state() {
  static State s;
  return s;
}

std::string sysfs_root() {
  State& s = state();
  std::lock_guard<std::mutex> g(s.mu);
  return s.root;
}

// Names of the entries of `root` matching the wildcard `pattern`, sorted as text.
std::vector<std::string> entries(const std::string& root, const char* pattern) {
  std::vector<std::string> names;
  std::error_code ec;
  // The error_code forms keep a missing or unreadable folder from throwing: the result is then
  // empty, or holds the names read so far.
  for (fs::directory_iterator it(root, ec), end; !ec && it != end; it.increment(ec)) {
    std::string name = it->path().filename().string();
    if (::fnmatch(pattern, name.c_str(), 0) == 0) names.push_back(name);
  }
  // Text order is not numeric: "card10-DP-1" comes before "card2-DP-1".
  std::sort(names.begin(), names.end());
  return names;
}

// The file's content with surrounding white space removed; empty when it cannot be read.
std::string read_trimmed(const fs::path& path) {
  std::ifstream in(path);
  if (!in) return {};
  std::ostringstream ss;
  ss << in.rdbuf();
  std::string s = ss.str();
  const char* ws = " \t\n\r\f\v";
  auto b = s.find_first_not_of(ws);
  if (b == std::string::npos) return {};
  return s.substr(b, s.find_last_not_of(ws) - b + 1);
}

// Last component of the fully resolved `device/driver` link of a sysfs entry; empty on failure.
QString driver_of(const fs::path& entry) {
  std::error_code ec;
  fs::path resolved = fs::canonical(entry / "device" / "driver", ec);
  if (ec) return {};
  return QString::fromStdString(resolved.filename().string());
}

// Driver of the card that drives the first connected connector (by name), or empty.
QString display_driver(const std::string& root) {
  for (const std::string& conn : entries(root, "card*-*")) {
    if (read_trimmed(fs::path(root) / conn / "status") != "connected") continue;
    // "card1-HDMI-A-1" gives "card1", the entry that has the device link.
    std::string card = conn.substr(0, conn.find('-'));
    // The search ends here even when the driver does not resolve; later connectors are not tried.
    return driver_of(fs::path(root) / card);
  }
  return {};
}

std::vector<Gpu> gpus_in(const std::string& root) {
  std::vector<Gpu> out;
  for (const std::string& name : entries(root, "renderD*")) {
    fs::path entry = fs::path(root) / name;
    std::string id = read_trimmed(entry / "device" / "vendor");
    auto known = VENDORS().find(id);
    QString vendor = known != VENDORS().end() ? known->second
                     : id.empty()             ? QStringLiteral("?")
                                              : QString::fromStdString(id);
    out.push_back(Gpu{QStringLiteral("/dev/dri/") + QString::fromStdString(name), vendor,
                      driver_of(entry)});
  }
  return out;
}

// `device` always reaches the export through `vaapi_device`; `copy_device` only decides whether
// the player is given it too.
Choice make(const QString& hwdec, const QString& device, const QString& reason, bool copy_device) {
  Choice c;
  c.mpv.insert(QStringLiteral("hwdec"), hwdec);
  if (copy_device) c.mpv.insert(QStringLiteral("vaapi_device"), device);
  c.vaapi_device = device;
  c.reason = reason;
  return c;
}

Choice auto_choice(const std::string& root) {
  const std::vector<Gpu> all = gpus_in(root);
  const QString display = display_driver(root);
  auto capable = std::find_if(all.begin(), all.end(), [](const Gpu& g) { return g.vaapi_ok(); });
  if (capable != all.end()) {
    const Gpu& g = *capable;
    // With i915 on renderD128 and the screen on nvidia, this picks vaapi-copy on renderD128. An
    // unknown display driver counts as no mismatch and falls through to plain vaapi.
    if (!display.isEmpty() && display != g.driver)
      return make(QStringLiteral("vaapi-copy"), g.node,
                  QStringLiteral("VAAPI-copy trên %1 (%2), màn hình chạy trên %3")
                      .arg(g.vendor, g.node, display),
                  true);
    return make(QStringLiteral("vaapi"), g.node,
                QStringLiteral("VAAPI trên %1 %2 (%3)").arg(g.vendor, g.driver, g.node), false);
  }
  auto has_driver = [&](const char* d) {
    return std::any_of(all.begin(), all.end(), [&](const Gpu& g) { return g.driver == d; });
  };
  if (has_driver("nvidia"))
    return make(QStringLiteral("nvdec-copy"), {}, QStringLiteral("NVDEC (driver NVIDIA chính hãng)"),
                false);
  if (has_driver("nouveau"))
    return make(QStringLiteral("no"), {},
                QStringLiteral("giải mã bằng CPU – card NVIDIA chạy driver nouveau "
                               "(VAAPI của nouveau làm phần mềm bị văng)"),
                false);
  return make(QStringLiteral("no"), {},
              QStringLiteral("giải mã bằng CPU – không thấy chip đồ họa hỗ trợ"), false);
}

// The forced modes never read `root`: "vaapi" names renderD128 whether or not such a node is
// listed.
Choice build(const QString& setting, const std::string& root) {
  if (setting == QLatin1String("no"))
    return make(QStringLiteral("no"), {}, QStringLiteral("tắt giải mã bằng chip đồ họa (cài đặt)"),
                false);
  if (setting == QLatin1String("vaapi"))
    return make(QStringLiteral("vaapi"), QStringLiteral("/dev/dri/renderD128"),
                QStringLiteral("VAAPI (cài đặt)"), false);
  return auto_choice(root);
}

}  // namespace

bool Gpu::vaapi_ok() const {
  return std::any_of(std::begin(GOOD_VAAPI), std::end(GOOD_VAAPI),
                     [&](const char* d) { return driver == QLatin1String(d); });
}

std::vector<Gpu> gpus() { return gpus_in(sysfs_root()); }

// The environment variable wins even over an explicit argument.
Choice choose(const QString& setting) {
  QString resolved = qEnvironmentVariable("KORVESSA_HWDEC");
  State& s = state();
  std::string root;
  {
    std::lock_guard<std::mutex> g(s.mu);
    if (resolved.isEmpty()) resolved = setting;
    if (resolved.isEmpty()) resolved = s.current;
    if (resolved.isEmpty()) resolved = QStringLiteral("auto");
    auto it = s.cache.find(resolved);
    if (it != s.cache.end()) return it->second;
    root = s.root;
  }
  // The sysfs scan runs outside the lock; two threads that miss at once store equal results.
  Choice c = build(resolved, root);
  std::lock_guard<std::mutex> g(s.mu);
  // emplace keeps an entry another thread stored meanwhile, so both callers return the same one,
  // copied before the lock is released.
  return s.cache.emplace(resolved, std::move(c)).first->second;
}

QString summary() {
  QStringList items;
  for (const Gpu& g : gpus()) items << g.vendor + ' ' + g.driver + ' ' + g.node;
  return items.isEmpty() ? QStringLiteral("không thấy") : items.join(QStringLiteral(", "));
}

QString current_setting() {
  State& s = state();
  std::lock_guard<std::mutex> g(s.mu);
  return s.current;
}

// The cache can stay as it is, being keyed by the resolved text: a new setting simply looks up
// another entry.
void set_current_setting(const QString& setting) {
  State& s = state();
  std::lock_guard<std::mutex> g(s.mu);
  s.current = setting;
}

namespace detail {

void set_sysfs_root(const QString& root) {
  State& s = state();
  std::lock_guard<std::mutex> g(s.mu);
  // Choices already cached from the previous folder stay in force until clear_cache is called.
  s.root = root.isEmpty() ? std::string(SYSFS_DRM) : root.toStdString();
}

void clear_cache() {
  State& s = state();
  std::lock_guard<std::mutex> g(s.mu);
  s.cache.clear();
}

}  // namespace detail

}  // namespace korvessa::hwdec
