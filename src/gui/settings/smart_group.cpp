// The smart-recording group of the storage tab: per camera continuous or smart, and the three
// numbers of the trimming.
#include <QFormLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QListWidget>
#include <QSpinBox>

#include "core/events/event_store.h"
#include "gui/common/guarded_slot.h"
#include "gui/common/workers.h"
#include "gui/settings/settings_dialog.h"

namespace korvessa::gui {

namespace {

// Added at once to the row of a camera whose motion events are off, either for itself or for the
// whole system.
const QString NO_EVENTS = QStringLiteral("  – chưa nhận sự kiện chuyển động (sẽ giữ nguyên bản nét)");
// Added later by load_event_notes(), when the look-up finds no event for a camera that is being
// watched.
const QString QUIET = QStringLiteral("  – 7 ngày qua chưa có sự kiện nào (sẽ giữ nguyên bản nét)");

}  // namespace

// Builds the group from the stored settings and changes nothing in them; write_settings() reads
// the widgets back on Save. The list must be filled before load_event_notes() is called at the
// end, because its result is written into these rows.
QWidget* SettingsDialog::smart_group() {
  const config::Settings& s = config_.settings;
  auto* group = new QGroupBox(QStringLiteral("Ghi thông minh (bản nét theo chuyển động)"));
  auto* form = new QFormLayout(group);
  auto* intro = new QLabel(
      QStringLiteral("Camera được tick: vẫn ghi liên tục như cũ và tự ghi thêm bản nhẹ 24/24. Bản nét cũ "
                     "hơn số giờ dưới đây chỉ giữ lại các đoạn có chuyển động (kèm trước/sau). Phần còn lại "
                     "vẫn xem được bằng bản nhẹ (xanh nhạt trên thanh thời gian). Lúc không nhận được sự "
                     "kiện từ camera thì giữ nguyên bản nét."),
      group);
  intro->setObjectName(QStringLiteral("HintLabel"));
  intro->setWordWrap(true);
  form->addRow(intro);

  ui_.smart_list = new QListWidget(group);
  ui_.smart_list->setMaximumHeight(120);
  for (const auto& cam : config_.cameras) {
    // Both switches are needed. With the system-wide one off, every row gets the note, whatever
    // the cameras say.
    const bool watched = cam->motion_events && s.motion_events;
    auto* item = new QListWidgetItem(cam->display_name() + (watched ? QString() : NO_EVENTS));
    // The number is the row's key: write_settings() and load_event_notes() find the camera by it,
    // so the visible text can change freely.
    item->setData(Qt::UserRole, cam->number);
    item->setFlags(item->flags() | Qt::ItemIsUserCheckable);
    item->setCheckState(cam->record_mode == QStringLiteral("smart") ? Qt::Checked : Qt::Unchecked);
    ui_.smart_list->addItem(item);
  }
  form->addRow(QStringLiteral("Camera:"), ui_.smart_list);

  auto* around = new QHBoxLayout;
  ui_.smart_pre = new QSpinBox(group);
  ui_.smart_pre->setRange(0, 300);
  ui_.smart_pre->setSuffix(QStringLiteral(" giây"));
  ui_.smart_pre->setValue(s.smart_pre);
  ui_.smart_post = new QSpinBox(group);
  ui_.smart_post->setRange(0, 600);
  ui_.smart_post->setSuffix(QStringLiteral(" giây"));
  ui_.smart_post->setValue(s.smart_post);
  around->addWidget(new QLabel(QStringLiteral("trước"), group));
  around->addWidget(ui_.smart_pre);
  around->addSpacing(12);
  around->addWidget(new QLabel(QStringLiteral("sau"), group));
  around->addWidget(ui_.smart_post);
  around->addStretch(1);
  form->addRow(QStringLiteral("Giữ quanh chuyển động:"), around);
  ui_.smart_keep = new QSpinBox(group);
  ui_.smart_keep->setRange(0, 720);
  ui_.smart_keep->setSuffix(QStringLiteral(" giờ"));
  // Shown in place of the number at the minimum, 0, where no hours of full-quality video are held
  // back from trimming.
  ui_.smart_keep->setSpecialValueText(QStringLiteral("Lọc ngay khi ghi xong"));
  ui_.smart_keep->setValue(s.smart_keep_hours);
  form->addRow(QStringLiteral("Giữ bản nét đầy đủ:"), ui_.smart_keep);
  load_event_notes();
  return group;
}

// Asks only for cameras whose events are on, which are just the rows without the other note, so a
// row does not end up with both.
void SettingsDialog::load_event_notes() {
  // Each look-up reads up to eight event day files that hold every camera's events: on a worker.
  std::vector<int> asked;
  if (config_.settings.motion_events)
    for (const auto& cam : config_.cameras)
      if (cam->motion_events) asked.push_back(cam->number);
  // Leaves before the counter is raised; otherwise no done_work() would follow and busy() would
  // stay true.
  if (asked.empty()) return;
  ++pending_work_;
  // The worker gets a copy of the camera numbers and does not touch the list or the configuration.
  run_async(
      this,
      [asked] {
        std::set<int> quiet;
        for (int n : asked)
          if (!events::last_event_time(n)) quiet.insert(n);
        return quiet;
      },
      [this](std::optional<std::set<int>> quiet, std::exception_ptr) {
        guarded("event notes", [&] {
          // Without a result the rows keep their text, so a failed look-up does not mark a camera
          // as quiet.
          if (!quiet) return;
          for (int row = 0; row < ui_.smart_list->count(); ++row) {
            QListWidgetItem* item = ui_.smart_list->item(row);
            // The note is appended to the present text, so running this twice on the same list
            // would show it twice.
            if (quiet->count(item->data(Qt::UserRole).toInt())) item->setText(item->text() + QUIET);
          }
        });
        // Stands outside the guarded part so that the job is counted as finished even when there
        // was no result.
        done_work();
      });
}

}  // namespace korvessa::gui
