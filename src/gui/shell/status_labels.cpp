#include "gui/shell/status_labels.h"

#include <QLabel>
#include <QStatusBar>
#include <QStyle>
#include <cmath>

#include "core/base/numfmt.h"
#include "core/model/accounts.h"
#include "core/storage/diskhealth.h"

namespace korvessa::gui {

namespace {

QLabel* make_label(QWidget* parent, const QString& object_name, bool clickable) {
  auto* l = new QLabel(parent);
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
  disk_->setToolTip(QStringLiteral("Sức khỏe ổ cứng – bấm để xem chi tiết"));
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
    const bool admin = user->value("role", std::string()) == accounts::ADMIN;
    user_->setText(QStringLiteral("👤 ") + QString::fromStdString(user->value("name", std::string())) +
                   (admin ? QStringLiteral(" (Quản trị)") : QStringLiteral(" (Xem)")));
  } else {
    user_->setText(QStringLiteral("👤 Khách (chỉ xem)"));
  }
}

void StatusLabels::show_storage(const storage::StorageReport& r) {
  QStringList parts, tips;
  bool ok = true;
  for (const auto& loc : r.locations) {
    const QString days = std::isinf(loc.plan_days) ? QStringLiteral("—")
                                                   : QStringLiteral("%1 ngày").arg(std::lround(loc.plan_days));
    parts << loc.name + QStringLiteral(": ") + days;
    tips << loc.name + QStringLiteral(" (") + loc.path + QStringLiteral("): còn trống ") +
                storage::human(static_cast<double>(loc.disk_free));
    ok = ok && loc.ok && loc.available;
  }
  storage_->setText(QStringLiteral("💾 ") + parts.join(QStringLiteral(" · ")));
  storage_->setToolTip(tips.join(u'\n'));
  set_state(storage_, ok ? QString() : QStringLiteral("warn"));
}

void StatusLabels::show_storage_error(const QString& why) {
  storage_->setText(QStringLiteral("💾 Không đọc được ổ lưu trữ"));
  storage_->setToolTip(why);
  set_state(storage_, QStringLiteral("error"));
}

void StatusLabels::show_disks(const config::Json& report) {
  const auto drives = report.is_object() ? report.value("drives", config::Json::array()) : config::Json::array();
  if (!drives.is_array() || drives.empty()) {
    disk_->setText(QString());
    set_state(disk_, QString());
    return;
  }
  QString worst = QStringLiteral("ok");
  for (const auto& d : drives) {
    const QString level = QString::fromStdString(d.is_object() ? d.value("level", std::string("ok")) : "ok");
    if (level == diskhealth::BAD) worst = level;
    else if (level == diskhealth::WARN && worst != diskhealth::BAD) worst = level;
    else if (level == QLatin1String("unknown") && worst == QLatin1String("ok")) worst = level;
  }
  const auto& labels = diskhealth::LEVEL_LABELS();
  const auto it = labels.find(worst);
  disk_->setText(QStringLiteral("💽 Ổ cứng: ") + (it != labels.end() ? it->second : worst));
  set_state(disk_, worst == diskhealth::BAD          ? QStringLiteral("error")
                   : worst == QLatin1String("ok") ? QString()
                                                  : QStringLiteral("warn"));
}

}  // namespace korvessa::gui
