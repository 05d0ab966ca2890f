/*
 * Builds the list of host checks that the user sees and picks out the ones that fail. check()
 * works out the desktop key once, hands it to the builders that depend on it and appends the items
 * in display order. A builder takes its fixed texts from make(), then sets ok, current and the fix
 * data from the probes. ok has three states, and not_met() is the one place that turns "not known"
 * into a yes or no; failing() builds on it. The fix kind, root_job and user_cmds left in an item
 * are what fix() acts on later, so they have to agree.
 */
#include "core/host/host_checks.h"

#include <pwd.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <stdexcept>

#include "core/base/numfmt.h"
#include "core/base/paths.h"
#include "core/host/autostart.h"
#include "core/host/host_probes.h"

namespace korvessa::dvrmode {

// There is no default label, so a compiler can warn when a new level is left out; info shares the
// final return with values outside the enum.
QString level_name(Level level) {
  switch (level) {
    case Level::critical: return QStringLiteral("critical");
    case Level::recommended: return QStringLiteral("recommended");
    case Level::info: break;
  }
  return QStringLiteral("info");
}

QString level_label(Level level) {
  switch (level) {
    case Level::critical: return QStringLiteral("Bắt buộc");
    case Level::recommended: return QStringLiteral("Nên làm");
    case Level::info: break;
  }
  return QStringLiteral("Thông tin");
}

// Keep this in step with fix(), which has a branch for these three kinds and passes over none and
// guide.
bool fixable(FixKind kind) { return kind == FixKind::user || kind == FixKind::root || kind == FixKind::app; }

// root_run() checks this path and root_command() hands it to pkexec, so both have to take it from
// here.
QString script() { return paths::data_dir() + QStringLiteral("/dvr_mode.sh"); }

QString login_name() {
  for (const char* var : {"LOGNAME", "USER", "LNAME", "USERNAME"}) {
    // A variable that is set but empty is skipped like an unset one, so USER="" falls through to
    // LNAME.
    const QString v = qEnvironmentVariable(var);
    if (!v.isEmpty()) return v;
  }
  if (const passwd* pw = ::getpwuid(::getuid())) return QString::fromLocal8Bit(pw->pw_name);
  // autologin_item() calls this without a catch, so the exception also leaves check().
  throw std::runtime_error("không biết tên người dùng đang chạy");
}

namespace {

// ok stays unset here, so a builder that returns early reports "not known". Titles and hints are
// decoded as UTF-8 because they hold Vietnamese text; keys are plain ASCII.
Item make(const char* key, const char* title, Level level, FixKind fix, const char* hint = "") {
  Item it;
  it.key = QLatin1String(key);
  it.title = QString::fromUtf8(title);
  it.level = level;
  it.fix = fix;
  it.hint = QString::fromUtf8(hint);
  return it;
}

Item service_item() {
  Item it = make("service", "Dịch vụ ghi hình tự chạy khi bật máy (chưa cần đăng nhập)", Level::critical, FixKind::app,
                 "Mất điện có lại là ghi tiếp ngay, kể cả khi chưa ai đăng nhập.");
  bool enabled = false, linger = false;
  try {
    enabled = autostart::service_enabled();
    linger = autostart::linger_enabled();
  } catch (const std::exception& e) {
    // A host without systemctl or loginctl: this item cannot tell, the others still can.
    it.current = QStringLiteral("không rõ (") + QString::fromUtf8(e.what()) + QStringLiteral(")");
    // ok is still unset and unknown_fails is false, so not_met() gives false and failing() leaves
    // the item out.
    return it;
  }
  // Both are required. A disabled service is named first whatever linger says; enabled without
  // linger is still a no, because recording would then wait for a login.
  it.ok = enabled && linger;
  it.current = !enabled ? QStringLiteral("CHƯA bật")
               : linger ? QStringLiteral("đã bật")
                        : QStringLiteral("chưa bật linger (chỉ chạy sau khi đăng nhập)");
  return it;
}

Item autologin_item(const CheckEnv& env) {
  Item it = make("autologin", "Tự đăng nhập Linux (để giao diện tự mở sau khi mất điện)", Level::critical,
                 FixKind::root,
                 "Không tự đăng nhập thì sau mất điện máy dừng ở màn hình đăng nhập: vẫn ghi hình nhưng không ai "
                 "xem được.");
  it.root_job = QStringLiteral("autologin");
  // Three answers are possible: no value when no login manager was recognised, an empty name when
  // a password must be typed, or the account that is logged in automatically.
  const auto user = autologin_user(env.root);
  const QString me = login_name();
  if (!user) {
    it.ok = std::nullopt;
    it.current = QStringLiteral("không nhận ra trình đăng nhập");
    // The kind drops from root to guide. root_job stays filled in, but fix() goes by the kind
    // first, so the job is not requested.
    it.fix = FixKind::guide;
  } else {
    const QString who = QString::fromStdString(*user);
    // Automatic login into a different account is a no as well: with who "kho" and me "cam" the
    // item is not met, though the machine does log in by itself.
    it.ok = who == me;
    it.current = who.isEmpty() ? QStringLiteral("phải gõ mật khẩu") : QStringLiteral("tự đăng nhập ") + who;
  }
  return it;
}

Item nosleep_item(const QString& de) {
  Item it = make("nosleep", "Máy không bao giờ tự ngủ", Level::critical, FixKind::root,
                 "Máy ngủ = ngừng ghi hình. Chặn ở mức hệ thống thì cả nút nguồn / chương trình khác cũng không "
                 "làm máy ngủ được.");
  it.root_job = QStringLiteral("nosleep");
  const bool masked = sleep_masked();
  const auto mins = de_sleep_minutes(de);
  // A desktop whose power settings cannot be read is shown as not known, but counts as not met:
  // a machine that may sleep is a recorder that may stop.
  it.unknown_fails = true;
  // A masked suspend target outranks the desktop setting, which is consulted only without it.
  // Unmasked with 0 minutes gives ok = true, 30 gives false, and an unreadable setting leaves ok
  // unset, which unknown_fails turns into not met.
  if (masked)
    it.ok = true;
  else if (mins)
    it.ok = *mins == 0;
  if (masked)
    it.current = QStringLiteral("đã chặn ngủ ở mức hệ thống");
  else if (!mins)
    it.current = QStringLiteral("không rõ");
  else
    it.current = QStringLiteral("cài đặt nguồn: tự ngủ ") + minutes(*mins);
  if (!masked && it.ok.value_or(false)) it.current += QStringLiteral(" (chưa chặn ở mức hệ thống)");
  // fix() runs these as the user in addition to the root job; the list is empty for a desktop
  // other than the four known ones.
  it.user_cmds = de_nosleep_cmds(de);
  return it;
}

Item noblank_item(const QString& de) {
  Item it = make("noblank", "Màn hình luôn sáng (không tự tắt)", Level::recommended, FixKind::user,
                 "Đầu ghi thường để màn hình sáng 24/7 cho người trực xem. Muốn tiết kiệm điện ban đêm thì bỏ qua.");
  const auto mins = blank_minutes(de);
  // Unlike in nosleep_item(), unknown_fails stays false: an unreadable setting is shown as not
  // known and does not count as a failure.
  if (!mins) {
    it.current = QStringLiteral("không rõ");
  } else if (*mins == 0) {
    it.ok = true;
    it.current = QStringLiteral("luôn sáng");
  } else {
    it.ok = false;
    it.current = QStringLiteral("tự tắt ") + minutes(*mins) + QStringLiteral(" không dùng chuột");
  }
  it.user_cmds = noblank_cmds(de);
  return it;
}

Item ntp_item() {
  Item it = make("ntp", "Giờ máy tự đồng bộ qua mạng", Level::critical, FixKind::root,
                 "Tên file bản ghi lấy theo giờ máy tính – giờ sai thì tìm lại bản ghi bị lệch.");
  it.root_job = QStringLiteral("ntp");
  const CommandResult r = run({"timedatectl", "show", "-p", "NTP", "-p", "NTPSynchronized", "-p", "Timezone"});
  std::map<std::string, std::string> props;
  if (r.code == 0) {
    std::size_t start = 0;
    // Walks the lines without needing a final newline. For "NTP=yes\nTimezone=UTC" (20 characters)
    // the first end is 7 and start becomes 8; the second end is 20 and start becomes 21, which
    // ends the loop.
    while (start <= r.out.size()) {
      std::size_t end = r.out.find('\n', start);
      if (end == std::string::npos) end = r.out.size();
      const std::string line = r.out.substr(start, end - start);
      // Splits at the first '=' so that a value may contain more of them; a line without one is
      // ignored.
      if (const auto eq = line.find('='); eq != std::string::npos) props[line.substr(0, eq)] = line.substr(eq + 1);
      start = end + 1;
    }
  }
  // A failed command and output without any key=value line both end here, with ok unset.
  if (props.empty()) {
    it.current = QStringLiteral("không rõ");
    return it;
  }
  // A missing NTP entry reads as "" and so as off. Only this switch decides ok; whether the clock
  // is already synchronized changes just the text.
  const bool on = props["NTP"] == "yes";
  it.ok = on;
  it.current = on ? QStringLiteral("đang bật") : QStringLiteral("TẮT");
  if (props.count("NTPSynchronized") && props["NTPSynchronized"] == "yes")
    it.current += QStringLiteral(", đã khớp giờ");
  else if (on)
    it.current += QStringLiteral(", chưa khớp giờ (máy có vào mạng Internet không?)");
  it.current += QStringLiteral(" · múi giờ ") +
                (props.count("Timezone") ? QString::fromStdString(props["Timezone"]) : QStringLiteral("?"));
  return it;
}

// The key is what apply_app() compares to find the setting to turn on, so a new switch needs a
// branch there too.
Item switch_item(const char* key, const char* title, bool on) {
  Item it = make(key, title, Level::recommended, FixKind::app);
  it.ok = on;
  it.current = on ? QStringLiteral("bật") : QStringLiteral("tắt");
  return it;
}

std::optional<unsigned long long> free_root(const CheckEnv& env) {
  // With use_free_root set and no byte count the result is empty, which makes check() leave the
  // disk item out, as a failed statvfs does.
  if (env.use_free_root) return env.free_root_bytes;
  struct statvfs st {};
  if (::statvfs("/", &st) != 0) return std::nullopt;
  // f_bavail counts the blocks open to unprivileged users in units of f_frsize. The cast comes
  // first so that the product is formed in the wide type.
  return static_cast<unsigned long long>(st.f_bavail) * st.f_frsize;
}

}  // namespace

std::vector<Item> check(const config::Settings& settings, const CheckEnv& env) {
  const QString de = desktop();
  std::vector<Item> items;
  items.push_back(service_item());
  items.push_back(autologin_item(env));

  Item gui = make("gui_autostart", "Tự mở phần mềm khi vào Linux", Level::critical, FixKind::app);
  gui.ok = autostart::gui_autostart_enabled();
  gui.current = *gui.ok ? QStringLiteral("đã bật") : QStringLiteral("chưa bật");
  items.push_back(gui);

  Item bios = make("bios", "Máy tự bật khi có điện lại (cài trong BIOS)", Level::critical, FixKind::guide,
                   "BIOS ASUS: Advanced → APM Configuration → Restore AC Power Loss = Power On.");
  // Only a yes is set. Until the user confirms, ok stays unset, so this critical item shows as not
  // known and failing() does not return it.
  if (settings.bios_power_done) bios.ok = true;
  bios.current = settings.bios_power_done ? QStringLiteral("đã xác nhận làm rồi")
                                          : QStringLiteral("chưa xác nhận – phần mềm không tự kiểm tra được");
  items.push_back(bios);

  items.push_back(nosleep_item(de));

  Item lock = make("nolock", "Không khóa màn hình (không đòi mật khẩu Linux)", Level::critical, FixKind::user,
                   "Khóa màn hình che mất hình camera, người trực phải biết mật khẩu Linux mới xem lại được. Muốn "
                   "chặn người lạ thì dùng tài khoản & khóa toàn màn hình của phần mềm.");
  LockState ls = lock_state(de, env.root);
  lock.ok = ls.not_locked;
  lock.current = ls.description;
  // The commands are moved out of ls, so it must not be read for them afterwards.
  lock.user_cmds = std::move(ls.cmds);
  items.push_back(lock);

  items.push_back(noblank_item(de));

  Compositor comp = compositor(de);
  // compositor() gives no answer for desktops other than xfce and mate, or when the setting cannot
  // be read; the item is then dropped instead of shown as not known.
  if (comp.on) {
    Item c = make("nocompositor", "Tắt hiệu ứng cửa sổ (đổ bóng, trong suốt)", Level::recommended, FixKind::user,
                  "Hiệu ứng cửa sổ bắt máy vẽ lại cả màn hình mỗi khung hình video – tắt đi Xorg đỡ ~5–10 % CPU, "
                  "hình camera không đổi.");
    c.ok = !*comp.on;
    c.current = *comp.on ? QStringLiteral("đang bật") : QStringLiteral("đã tắt");
    c.user_cmds = std::move(comp.cmds);
    items.push_back(c);
  }

  Item upd = make("noautoupdate", "Không tự cập nhật hệ thống", Level::recommended, FixKind::root,
                  "Tự cập nhật khi đang ghi có thể thay ffmpeg / thư viện giữa chừng. Nên tự cập nhật khi rảnh "
                  "(Trình quản lý cập nhật), rồi khởi động lại máy.");
  upd.root_job = QStringLiteral("noautoupdate");
  const AutoUpdate au = auto_update();
  upd.ok = !au.on;
  upd.current = au.description;
  items.push_back(upd);

  items.push_back(ntp_item());
  items.push_back(switch_item("gui_watchdog", "Giao diện bị tắt đột ngột / treo → tự mở lại", settings.gui_watchdog));
  items.push_back(switch_item("auto_backup", "Tự sao lưu cấu hình mỗi ngày vào ổ ghi hình", settings.auto_backup));
  items.push_back(switch_item("alarm_sound", "Còi báo động khi ngừng ghi / ổ hỏng", settings.alarm_sound));

  Item x11 = make("x11", "Phiên đồ họa X11", Level::info, FixKind::none);
  // Anything but the exact value "wayland" counts as X11, an unset variable included.
  const bool wayland = qEnvironmentVariable("XDG_SESSION_TYPE") == "wayland";
  x11.ok = !wayland;
  x11.current = wayland ? QStringLiteral("Wayland – nên chọn phiên Xorg ở màn hình đăng nhập")
                        : QStringLiteral("X11 · màn hình nền ") +
                              (de == QStringLiteral("?") ? QStringLiteral("không rõ") : de.toUpper());
  items.push_back(x11);

  if (const auto free = free_root(env)) {
    Item disk = make("sysdisk", "Ổ hệ thống còn trống", Level::info, FixKind::none);
    // The limit is strict and decimal: exactly 5000000000 bytes is a no. At level info it stays
    // out of failing() with the default levels.
    disk.ok = *free > 5000000000ULL;
    disk.current = QString::fromStdString(numfmt::fixed(double(*free) / 1e9, 0)) + QStringLiteral(" GB");
    items.push_back(disk);
  }
  return items;
}

// Among the items built here only "nosleep" sets unknown_fails, so for the others an unset ok is
// not a failure.
bool not_met(const Item& item) { return item.ok ? !*item.ok : item.unknown_fails; }

// The items are copied, so the result does not depend on the list passed in.
std::vector<Item> failing(const std::vector<Item>& items, const std::set<Level>& levels) {
  std::vector<Item> out;
  for (const Item& it : items)
    if (levels.count(it.level) && not_met(it)) out.push_back(it);
  return out;
}

}  // namespace korvessa::dvrmode
