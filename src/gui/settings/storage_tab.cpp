// The "Lưu trữ" tab: where recordings go and for how long, the three sub-dialog buttons, and the
// estimate group (filled by estimate.cpp).
#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QFormLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSpinBox>
#include <QStyle>
#include <QTableWidget>
#include <QTimer>
#include <QVBoxLayout>

#include "core/storage/locations.h"
#include "gui/common/guarded_slot.h"
#include "gui/common/workers.h"
#include "gui/settings/disk_choice.h"
#include "gui/settings/settings_dialog.h"

namespace korvessa::gui {

namespace {

// The range is set before the value because a spin box cuts a value to its range: with the default
// upper end of 99, 365 days would become 99. `special` replaces the number when the box stands at
// `lo`; an empty text leaves the number visible.
QSpinBox* spin(int lo, int hi, const QString& suffix, const QString& special, int value, QWidget* parent) {
  auto* box = new QSpinBox(parent);
  box->setRange(lo, hi);
  box->setSuffix(suffix);
  box->setSpecialValueText(special);
  box->setValue(value);
  return box;
}

// Starts without rows; the headers alone fix the number of columns, so code that fills the table
// must keep to their order.
QTableWidget* estimate_table(const QStringList& headers, int max_height, QWidget* parent) {
  auto* t = new QTableWidget(0, int(headers.size()), parent);
  t->setHorizontalHeaderLabels(headers);
  t->setWordWrap(false);
  t->horizontalHeader()->setSectionResizeMode(QHeaderView::ResizeToContents);
  t->horizontalHeader()->setStretchLastSection(true);
  t->verticalHeader()->setVisible(false);
  t->setEditTriggers(QAbstractItemView::NoEditTriggers);
  t->setMaximumHeight(max_height);
  return t;
}

// Plain text keeps a "<" or "&" in a value from being read as markup.
QLabel* value_label(QWidget* parent, bool wrap) {
  auto* l = new QLabel(parent);
  l->setTextFormat(Qt::PlainText);
  l->setWordWrap(wrap);
  return l;
}

}  // namespace

// The field and the button are created without a parent; adding the row to the form gives them to
// the form's widget. The returned pointer is therefore not owned by the caller and is valid as
// long as that widget.
QLineEdit* SettingsDialog::dir_row(QFormLayout* form, const QString& label, const QString& value) {
  auto* row = new QHBoxLayout;
  auto* edit = new QLineEdit(value);
  auto* pick = new QPushButton(QStringLiteral("Chọn…"));
  row->addWidget(edit, 1);
  row->addWidget(pick);
  form->addRow(label, row);
  connect(pick, &QPushButton::clicked, this, [this, edit, label] {
    guarded("folder pick", [&] {
      // The side bar comes from the listing made when the dialog opened: a fresh lsblk here could
      // hold the window for its whole time-out.
      // The picker's title names the folder; the form label's colon is the form's, not the title's.
      QString title = label;
      if (title.endsWith(u':')) title.chop(1);
      // An empty answer means nothing was chosen and leaves the field alone. A chosen folder goes
      // through setText, so the listeners on textChanged react as they do to typing.
      const QString chosen = prompter_->choose_directory(
          this, title, edit->text(), disk_choice::mount_urls(disks_, QDir::homePath()));
      if (!chosen.isEmpty()) edit->setText(chosen);
    });
  });
  return edit;
}

// Builds the page from top to bottom, and parts of the order are needed: fill_quick_disks() ends
// in sync_disk_choice(), which uses the folder field, the disk box and the current-disk label, so
// all three must exist before it is called.
QWidget* SettingsDialog::storage_tab() {
  const config::Settings& s = config_.settings;
  auto* page = new QWidget;
  auto* v = new QVBoxLayout(page);

  auto* where = new QGroupBox(QStringLiteral("Nơi lưu"), page);
  auto* f1 = new QFormLayout(where);
  ui_.recordings_dir = dir_row(f1, QStringLiteral("Thư mục bản ghi:"), s.recordings_dir);
  ui_.quick_disk = new QComboBox(where);
  f1->addRow(QStringLiteral("Ổ lưu trữ:"), ui_.quick_disk);
  // `activated` fires for a pick by the user and not for setCurrentIndex(), so sync_disk_choice()
  // can move the selection without quick_pick() writing the folder back.
  connect(ui_.quick_disk, &QComboBox::activated, this, [this] { guarded("disk choice", [this] { quick_pick(); }); });
  ui_.current_disk = new QLabel(where);
  ui_.current_disk->setObjectName(QStringLiteral("CurrentDisk"));
  ui_.current_disk->setWordWrap(true);
  ui_.current_disk->setTextFormat(Qt::RichText);
  f1->addRow(QStringLiteral("Ổ chính đang lưu:"), ui_.current_disk);
  ui_.extra_disks = new QLabel(where);
  ui_.extra_disks->setObjectName(QStringLiteral("ExtraDisks"));
  ui_.extra_disks->setWordWrap(true);
  ui_.extra_disks->setTextFormat(Qt::RichText);
  ui_.extra_disks->setTextInteractionFlags(Qt::TextSelectableByMouse);
  f1->addRow(QStringLiteral("Ổ phụ:"), ui_.extra_disks);
  // Until the listing arrives the box holds one row, the configured folder, added by
  // sync_disk_choice().
  fill_quick_disks({});
  connect(ui_.recordings_dir, &QLineEdit::textChanged, this,
          [this] { guarded("disk choice", [this] { sync_disk_choice(); }); });
  list_disks();

  // The minimum, 0, stands for using the whole disk and is shown as that text instead of "0 GB".
  ui_.limit = spin(0, 200000, QStringLiteral(" GB"), QStringLiteral("Dùng hết ổ (chừa 2 GB)"),
                   s.storage_limit_gb, where);
  f1->addRow(QStringLiteral("Dung lượng tối đa:"), ui_.limit);
  ui_.segment = new QComboBox(where);
  ui_.segment->addItem(QStringLiteral("15 phút"), 15);
  ui_.segment->addItem(QStringLiteral("30 phút"), 30);
  ui_.segment->addItem(QStringLiteral("1 tiếng"), 60);
  // findData() gives -1 for a length that is not offered, and the maximum turns that into the
  // first row: a stored 45 is shown as 15 minutes.
  ui_.segment->setCurrentIndex(std::max(0, ui_.segment->findData(s.segment_minutes)));
  f1->addRow(QStringLiteral("Chia file mỗi:"), ui_.segment);
  // Each entry joins the ui_ field to fill, the button's text and the method to run. The method
  // pointer is what lets one loop wire all three buttons.
  const std::pair<QPushButton**, std::pair<QString, void (SettingsDialog::*)()>> buttons[] = {
      {&ui_.schedules_btn, {QStringLiteral("Lịch chia file theo khung giờ / ngày lễ…"), &SettingsDialog::edit_schedules}},
      {&ui_.locations_btn, {QStringLiteral("Thêm ổ lưu trữ / chọn ổ cho từng camera…"), &SettingsDialog::edit_locations}},
      {&ui_.disks_btn, {QStringLiteral("Quản lý ổ cứng / định dạng ổ mới…"), &SettingsDialog::manage_disks}}};
  for (const auto& [slot, button] : buttons) {
    *slot = new QPushButton(button.first, where);
    // The method pointer is copied into the lambda, because the array it comes from is gone once
    // this function returns.
    connect(*slot, &QPushButton::clicked, this, [this, action = button.second] {
      guarded_shown("storage sub-dialog", *prompter_, this, QStringLiteral("Lưu trữ"),
                    [&] { (this->*action)(); });
    });
    f1->addRow(QString(), *slot);
  }
  v->addWidget(where);

  auto* keep = new QGroupBox(QStringLiteral("Thời gian lưu"), page);
  auto* f2 = new QFormLayout(keep);
  ui_.retention = spin(0, 3650, QStringLiteral(" ngày"), QStringLiteral("Không giới hạn (xóa khi đầy ổ)"),
                       s.retention_days, keep);
  f2->addRow(QStringLiteral("Tổng số ngày lưu:"), ui_.retention);
  ui_.record_sub = new QCheckBox(QStringLiteral("Ghi thêm bản nhẹ (luồng phụ) để lưu được lâu"), keep);
  ui_.record_sub->setChecked(s.record_sub);
  f2->addRow(QString(), ui_.record_sub);
  ui_.hd_cleanup = new QCheckBox(QStringLiteral("Tiết kiệm dung lượng: bản nét cũ tự xóa, chỉ giữ bản nhẹ"), keep);
  ui_.hd_cleanup->setChecked(s.hd_cleanup);
  f2->addRow(QString(), ui_.hd_cleanup);
  // This box has no "unlimited" value: a stored 0 is shown as 1 day.
  ui_.hd_days = spin(1, 3650, QStringLiteral(" ngày"), QString(), std::max(1, s.hd_days), keep);
  f2->addRow(QStringLiteral("Giữ bản nét trong:"), ui_.hd_days);
  auto* hint = new QLabel(
      QStringLiteral("Bật tiết kiệm: quá số ngày giữ bản nét, phần mềm xóa bản nét và chỉ giữ bản nhẹ tới "
                     "hết tổng số ngày lưu. Tắt: giữ nguyên bản nét tới hết tổng số ngày lưu (tốn dung "
                     "lượng hơn). Nếu ổ đầy trước, bản cũ nhất sẽ bị xóa để không bao giờ ngừng ghi."),
      keep);
  hint->setObjectName(QStringLiteral("HintLabel"));
  hint->setWordWrap(true);
  f2->addRow(hint);
  // Cleaning up sharp recordings makes sense only beside light ones, so the clean-up box follows
  // record_sub and the day count needs both ticked. Disabling leaves the tick and the number as
  // they are, and write_settings() stores them all the same.
  const auto sync_enabled = [this] {
    ui_.hd_cleanup->setEnabled(ui_.record_sub->isChecked());
    ui_.hd_days->setEnabled(ui_.record_sub->isChecked() && ui_.hd_cleanup->isChecked());
  };
  connect(ui_.record_sub, &QCheckBox::toggled, this, guarded_slot("keep options", sync_enabled));
  connect(ui_.hd_cleanup, &QCheckBox::toggled, this, guarded_slot("keep options", sync_enabled));
  // The connections react to later toggles only, so the starting state is applied by hand.
  sync_enabled();
  v->addWidget(keep);

  v->addWidget(smart_group());

  // The doubled ampersand shows as one; a single one would mark a keyboard shortcut.
  auto* est = new QGroupBox(QStringLiteral("Tình trạng && ước tính"), page);
  auto* f3 = new QFormLayout(est);
  ui_.disk_table = estimate_table({"Ổ", "Được dùng", "Đã dùng", "Trống", "Camera", "Ghi/ngày", "Lưu được",
                                   "Cũ nhất", "Tình trạng"},
                                  130, est);
  f3->addRow(ui_.disk_table);
  f3->addRow(new QLabel(QStringLiteral("Ước tính theo camera (số đo từ bản ghi 24 giờ gần nhất):"), est));
  ui_.cam_table = estimate_table({"Camera", "Lưu trên ổ", "Độ phân giải", "Mã hóa", "Bitrate", "Ghi/ngày",
                                  "Chiếm của ổ"},
                                 200, est);
  f3->addRow(ui_.cam_table);
  ui_.lbl_disk = value_label(est, false);
  ui_.lbl_used = value_label(est, false);
  ui_.lbl_rate = value_label(est, true);
  ui_.lbl_plan = value_label(est, true);
  ui_.lbl_plan->setObjectName(QStringLiteral("PlanLabel"));
  f3->addRow(QStringLiteral("Tổng:"), ui_.lbl_disk);
  f3->addRow(QStringLiteral("Đã dùng:"), ui_.lbl_used);
  f3->addRow(QStringLiteral("Tốc độ ghi:"), ui_.lbl_rate);
  f3->addRow(QStringLiteral("Dự kiến:"), ui_.lbl_plan);
  v->addWidget(est);
  v->addStretch(1);
  // The page is built before the timer; toggles from now on restart it through the constructor.
  return page;
}

// The worker does everything that can block and hands back finished rows; widgets and disks_ are
// touched only in the completion. The lister is copied into the worker so that it does not reach
// into env_.
void SettingsDialog::list_disks() {
  ++pending_work_;
  run_async(
      this,
      [list = env_.list_disks] {
        // Failures of the listing leave an empty list; free space is read here too, as statvfs on
        // a dead network mount can take long.
        std::vector<disks::Disk> found;
        try {
          found = list();
        } catch (...) {
        }
        std::vector<std::pair<QString, QString>> entries;
        for (const auto& e : disk_choice::entries(found, [](const QString& mount) -> std::optional<std::int64_t> {
               try {
                 // A disk whose usage cannot be read is passed on without a free-space figure, so
                 // one bad mount does not cost the whole list.
                 return locations::disk_usage(mount).free;
               } catch (...) {
                 return std::nullopt;
               }
             }))
          entries.emplace_back(e.text, e.folder);
        return std::make_pair(std::move(found), std::move(entries));
      },
      [this](auto result, std::exception_ptr) {
        guarded("disk listing", [&] {
          if (!result) return;
          // disks_ has to be replaced first: fill_quick_disks() ends in sync_disk_choice(), which
          // looks up the current disk in it.
          disks_ = std::move(result->first);
          fill_quick_disks(result->second);
          fill_extra_disks();
        });
        // Called outside the guarded part, so the count raised at the start comes down even when
        // filling the widgets fails.
        done_work();
      });
}

// Clearing also drops the row for a folder of the user's own; sync_disk_choice() adds it again if
// the new entries do not contain that folder.
void SettingsDialog::fill_quick_disks(const std::vector<std::pair<QString, QString>>& entries) {
  ui_.quick_disk->clear();
  for (const auto& [text, folder] : entries) ui_.quick_disk->addItem(text, folder);
  sync_disk_choice();
}

// Makes the box and the label follow the folder field. A folder that is no listed entry gets a row
// of its own, marked in the second data role. With two disks listed, typing /srv/a adds row 2;
// going on to /srv/ab removes that row and adds a new one, so the keystrokes do not pile up rows.
void SettingsDialog::sync_disk_choice() {
  const QString folder = ui_.recordings_dir->text().trimmed();
  int index = ui_.quick_disk->findData(folder);
  if (index < 0) {
    const QSignalBlocker block(ui_.quick_disk);
    // Runs backwards because removing a row shifts those after it; the rows still to be looked at
    // keep their index.
    for (int i = ui_.quick_disk->count() - 1; i >= 0; --i)
      if (ui_.quick_disk->itemData(i, Qt::UserRole + 1).toBool()) ui_.quick_disk->removeItem(i);
    ui_.quick_disk->addItem(folder + QStringLiteral("   (thư mục tự chọn)"), folder);
    index = ui_.quick_disk->count() - 1;
    ui_.quick_disk->setItemData(index, true, Qt::UserRole + 1);
  }
  ui_.quick_disk->setCurrentIndex(index);
  const auto label = disk_choice::current_label(disk_choice::disk_of(disks_, folder), folder);
  ui_.current_disk->setText(label.html);
  ui_.current_disk->setProperty("state", label.error ? QStringLiteral("error") : QStringLiteral("ok"));
  // Changing a property does not restyle a widget by itself; polishing again makes a style sheet
  // rule that depends on "state" take effect.
  ui_.current_disk->style()->polish(ui_.current_disk);
}

// Writes the picked folder into the field, and textChanged then brings the label and the estimate
// up to date. A row without a folder is ignored, so it cannot blank the field.
void SettingsDialog::quick_pick() {
  const QString folder = ui_.quick_disk->currentData().toString();
  if (folder.isEmpty()) return;
  ui_.recordings_dir->setText(folder);
  // Choosing a whole disk also lifts the size limit (0); for another folder the limit stays as the
  // user set it.
  if (disk_choice::whole_disk(folder)) ui_.limit->setValue(0);
}

}  // namespace korvessa::gui
