#include "gui/shell/status_labels.h"

#include <QLabel>
#include <QStatusBar>
#include <QStyle>
#include <cmath>

#include "core/base/jsonio.h"
#include "core/base/local_time.h"
#include "core/base/log.h"
#include "core/base/numfmt.h"
#include "core/model/accounts.h"
#include "core/storage/diskhealth.h"
#include "gui/common/fit_label.h"

namespace korvessa::gui {

namespace {

const QString DISK_TIP = QStringLiteral("Sức khỏe ổ cứng – bấm để xem chi tiết");

QLabel* make_label(QWidget* parent, const QString& object_name, bool clickable) {
  // Names of locations and people: cut to the room the status bar has, never widening it.
  auto* l = new ElideLabel(parent);
  l->setObjectName(object_name);
  if (clickable) l->setCursor(Qt::PointingHandCursor);
  return l;
}

}  // namespace

void set_state(QWidget* w, const QString& state) {
  const QVariant now = w->property("state");
  if (now.isValid() && now.toString() == state) return;
  w->setProperty("state", state);
  w->style()->unpolish(w);
  w->style()->polish(w);
}

StatusLabels::StatusLabels(QWidget* parent)
    : QObject(parent),
      storage_(make_label(parent, QStringLiteral("StatusChip"), true)),
      disk_(make_label(parent, QStringLiteral("StatusChip"), true)),
      user_(make_label(parent, QStringLiteral("CpuLabel"), true)),
      cpu_(make_label(parent, QStringLiteral("CpuLabel"), false)),
      ram_(make_label(parent, QStringLiteral("CpuLabel"), false)) {
  user_->setToolTip(QStringLiteral("Bấm để đăng nhập / đổi người dùng"));
  disk_->setToolTip(DISK_TIP);
}

void StatusLabels::add_to(QStatusBar* bar) {
  for (QLabel* l : {storage_, disk_, user_, cpu_, ram_}) bar->addPermanentWidget(l);
}

void StatusLabels::show_meters(int cpu_percent, const window::RamUsage& ram) {
  cpu_->setText(QStringLiteral("CPU %1%").arg(cpu_percent));
  ram_->setText(QStringLiteral("RAM %1%").arg(ram.percent));
  ram_->setToolTip(QStringLiteral("Đang dùng %1 / %2 GB")
                       .arg(numfmt::qfixed(ram.used_gb, 1), numfmt::qfixed(ram.total_gb, 1)));
  set_state(cpu_, window::load_state(cpu_percent));
  set_state(ram_, window::load_state(ram.percent));
}

void StatusLabels::show_user(const config::Json& users, const std::optional<config::Json>& user) {
  if (!users.is_array() || users.empty()) {
    user_->setText(QString());
  } else if (user) {
    user_->setText(QStringLiteral("👤 ") + accounts::shown_name(accounts::member(*user, "name")) +
                   QStringLiteral(" (") + accounts::role_label(user->value("role", std::string())) +
                   QStringLiteral(")"));
  } else {
    user_->setText(QStringLiteral("👤 Khách (chỉ xem)"));
  }
}

void StatusLabels::show_storage(const storage::StorageReport& r) {
  QStringList parts, tips;
  bool bad = false;
  for (const auto& loc : r.locations) {
    if (!loc.mounted) {
      // Shown whether or not cameras are assigned: what is put there is not recorded.
      parts << loc.name + QStringLiteral(" chưa gắn");
      tips << loc.name + QStringLiteral(" (") + loc.path + QStringLiteral("): ổ chưa gắn – camera trên ổ này ngừng ghi");
      bad = true;
      continue;
    }
    if (loc.cameras.empty()) continue;
    const double cap = loc.capacity_days();
    // The same rule as the Storage tab, so a nearly full disk reads "~4 giờ" in both, not "~0 ngày" here.
    const QString days = std::isinf(cap) ? QStringLiteral("∞") : QStringLiteral("~") + storage::days_left(cap);
    parts << loc.name + QLatin1Char(' ') + days;
    const QString oldest = loc.oldest ? QStringLiteral(", đang có bản ghi từ ") +
                                            wall::to_qdatetime(*loc.oldest).toString(QStringLiteral("dd/MM/yyyy"))
                                      : QString();
    tips << QStringLiteral("%1 (%2): %3 camera, ghi %4/ngày, trống %5 → lưu được %6 rồi tự xóa bản cũ nhất%7")
                .arg(loc.name, loc.path)
                .arg(loc.cameras.size())
                .arg(storage::human(loc.daily_main + loc.daily_sub), storage::human(static_cast<double>(loc.disk_free)),
                     days, oldest);
  }
  QString tip = tips.join(u'\n');
  if (r.estimated) tip += QStringLiteral("\n(≈ có camera chưa đủ 24 giờ dữ liệu – đang dùng số giả định)");
  if (!r.offline.empty()) {
    QStringList codes;
    for (int n : r.offline) codes << window::cam_code(n);
    tip += QStringLiteral("\nKhông tính camera đang mất kết nối: ") + codes.join(QStringLiteral(", "));
  }
  tip += QStringLiteral("\nBấm để mở Cài đặt → Lưu trữ");
  storage_->setText(parts.isEmpty() ? QString() : QStringLiteral("💾 ") + parts.join(QStringLiteral(" · ")));
  storage_->setToolTip(tip);
  set_state(storage_, bad ? QStringLiteral("error") : QString());
}

void StatusLabels::show_storage_error(const QString& why) {
  storage_->setText(QStringLiteral("💾 Không đọc được ổ lưu trữ"));
  storage_->setToolTip(why);
  set_state(storage_, QStringLiteral("error"));
}

void StatusLabels::show_disks(const config::Json& report) {
  const auto drives = report.is_object() ? report.value("drives", config::Json::array()) : config::Json::array();
  const auto missing = report.is_object() ? report.value("missing", config::Json::array()) : config::Json::array();
  // USB drives come and go and are never judged; a remembered drive that disappeared is bad.
  // An entry the report's writer would never make (hand-edited, half-written) is skipped or
  // taken as unknown, and said so; it must not stop the refresh that shows the rest.
  std::vector<QString> levels;
  int unreadable = 0;
  if (drives.is_array())
    for (const auto& d : drives) {
      if (!d.is_object()) {
        ++unreadable;
        continue;
      }
      if (jsonio::text(d, "bus") == diskhealth::USB_BUS) continue;
      const std::optional<QString> level = jsonio::string_field(d, "level");
      if (!level && jsonio::member(d, "level")) ++unreadable;
      levels.push_back(level.value_or(diskhealth::UNKNOWN));
    }
  if (missing.is_array())
    for (std::size_t i = 0; i < missing.size(); ++i) levels.push_back(diskhealth::BAD);
  if (unreadable != unreadable_) {
    unreadable_ = unreadable;
    if (unreadable)
      log::get_logger("korvessa.gui").warning("báo cáo sức khỏe ổ có %d mục không đọc được – bỏ qua", unreadable);
  }
  disk_->setToolTip(DISK_TIP + (unreadable ? QStringLiteral("\nCó %1 mục trong báo cáo sức khỏe ổ không "
                                                              "đọc được – đã bỏ qua.").arg(unreadable)
                                           : QString()));
  if (levels.empty()) {
    disk_->setText(QString());
    set_state(disk_, QString());
    return;
  }
  // A drive whose SMART data cannot be read is never reported as good.
  auto rank = [](const QString& l) {
    return l == diskhealth::BAD ? 3 : l == diskhealth::WARN ? 2 : l == diskhealth::OK ? 0 : 1;
  };
  QString worst = diskhealth::OK;
  for (const QString& l : levels)
    if (rank(l) > rank(worst)) worst = rank(l) == 1 ? diskhealth::UNKNOWN : l;
  disk_->setText(QStringLiteral("💽 Ổ cứng: ") + diskhealth::level_label(worst));
  set_state(disk_, worst == diskhealth::BAD ? QStringLiteral("error")
                   : worst == diskhealth::OK ? QString()
                                             : QStringLiteral("warn"));
}

}  // namespace korvessa::gui
