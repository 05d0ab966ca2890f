/*
 * Edits working copies of the segment schedules, the holiday list and the camera assignments, and
 * writes them to the configuration in one go when saving passes validation. One schedule at a time
 * is loaded into the rule tables and the camera list; current_ is its index. Before another one is
 * loaded, store_current() moves the widgets' contents back into schedules_ and cam_sched_. Adding,
 * renaming or deleting changes the model, resets current_, rebuilds the list with its signals
 * blocked and then sets the row, so that the selection signal reloads the widgets through
 * select().
 */
#include "gui/schedules/schedule_dialog.h"

#include <QCheckBox>
#include <QDialogButtonBox>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QTabWidget>
#include <QUuid>
#include <QVBoxLayout>
#include <algorithm>

#include "core/base/log.h"
#include "core/media/schedule.h"
#include "gui/common/guarded_slot.h"
#include "gui/schedules/holiday_dialog.h"
#include "gui/schedules/rule_table.h"
#include "gui/schedules/schedule_rules.h"

namespace korvessa::gui {

using jsonio::Json;
namespace sch = schedule;

namespace {

// The Id128 form is 32 hex digits without braces or hyphens, so the 8 characters kept are plain
// hex digits.
QString new_id() { return QUuid::createUuid().toString(QUuid::Id128).left(8); }

QString id_of(const Json& s) { return jsonio::text(s, "id"); }

}  // namespace

ScheduleDialog::ScheduleDialog(config::Config& config, QWidget* parent, std::shared_ptr<Prompter> prompter)
    : QDialog(parent), config_(config), prompter_(prompter ? std::move(prompter) : qt_prompter()) {
  // Has to run before the copy below, so that a default schedule added here is also in schedules_.
  sch::ensure_default(config_.settings);
  // An entry that is no schedule (a hand-edited file) can be neither shown nor edited: it is left
  // out, logged and named on screen, and Save writes the list without it.
  schedules_ = Json::array();
  int skipped = 0;
  for (const Json& s : config_.settings.segment_schedules) {
    if (s.is_object()) schedules_.push_back(s);
    else ++skipped;
  }
  if (skipped)
    log::get_logger("korvessa.gui").warning("lịch chia file: bỏ qua %d mục không phải lịch trong cấu hình", skipped);
  // A holidays value of another type is replaced by an empty array, which is then what saving
  // writes back.
  holidays_ = config_.settings.holidays.is_array() ? config_.settings.holidays : Json::array();
  // The configuration marks the default schedule by an empty id; in cam_sched_ it is spelled out
  // as DEFAULT_ID, so lookups and counts need no special case. save() turns it back into an empty
  // id.
  for (const auto& cam : config_.cameras)
    cam_sched_[cam->number] = cam->schedule_id.isEmpty() ? sch::DEFAULT_ID : cam->schedule_id;
  edit_holidays_with = [](const Json& holidays, QWidget* parent) -> std::optional<Json> {
    HolidayDialog dlg(holidays, parent);
    if (dlg.exec() != QDialog::Accepted) return std::nullopt;
    return dlg.holidays();
  };

  setWindowTitle(QStringLiteral("Lịch chia file theo khung giờ"));
  resize(920, 720);

  auto* left = new QWidget(this);
  left->setMaximumWidth(220);
  auto* lv = new QVBoxLayout(left);
  auto* title = new QLabel(QStringLiteral("LỊCH CHIA FILE"), left);
  title->setObjectName(QStringLiteral("PanelTitle"));
  lv->addWidget(title);
  sched_list_ = new QListWidget(left);
  // select() uses the tables, the camera list, the hint and the preview, which do not exist yet.
  // That holds because the list stays without a current row until the end of the constructor.
  connect(sched_list_, &QListWidget::currentRowChanged, this,
          [this](int row) { guarded("schedule selection", [&] { select(row); }); });
  lv->addWidget(sched_list_, 1);
  auto* new_btn = new QPushButton(QStringLiteral("＋ Lịch mới"), left);
  auto* rename_btn = new QPushButton(QStringLiteral("Đổi tên"), left);
  auto* delete_btn = new QPushButton(QStringLiteral("Xóa lịch"), left);
  connect(new_btn, &QPushButton::clicked, this, [this] { guarded("new schedule", [&] { new_schedule(); }); });
  connect(rename_btn, &QPushButton::clicked, this, [this] { guarded("rename schedule", [&] { rename_schedule(); }); });
  connect(delete_btn, &QPushButton::clicked, this, [this] { guarded("delete schedule", [&] { delete_schedule(); }); });
  lv->addWidget(new_btn);
  lv->addWidget(rename_btn);
  lv->addWidget(delete_btn);

  auto* right = new QVBoxLayout;
  tabs_ = new QTabWidget(this);
  // The tables are created without a parent; addTab() hands them to the tab widget, which deletes
  // them. tables_ only keeps pointers for access by day type.
  for (const QString& t : sch::DAY_TYPES) {
    tables_[t] = new RuleTable;
    tabs_->addTab(tables_[t], sch::DAY_LABELS.at(t));
  }
  right->addWidget(tabs_, 1);
  skipped_note_ = new QLabel(
      QStringLiteral("⚠ Bỏ qua %1 mục trong danh sách lịch của tệp cấu hình vì không đọc được; khi "
                     "Lưu, các mục đó sẽ bị bỏ.")
          .arg(skipped),
      this);
  skipped_note_->setObjectName(QStringLiteral("HintLabel"));
  skipped_note_->setProperty("state", QStringLiteral("warn"));
  skipped_note_->setWordWrap(true);
  skipped_note_->setVisible(skipped > 0);
  right->addWidget(skipped_note_);
  auto* note = new QLabel(
      QStringLiteral("Giờ không thuộc khung nào sẽ chia theo “Chia file mỗi” ở tab Lưu trữ (hiện tại ") +
          QString::number(config_.settings.segment_minutes) +
          QStringLiteral(" phút). Bảng trống = cả ngày chia đều. Muốn tới hết ngày, chọn giờ kết thúc 23:59. File "
                         "luôn cắt đúng mốc đồng hồ."),
      this);
  note->setObjectName(QStringLiteral("HintLabel"));
  note->setWordWrap(true);
  right->addWidget(note);
  auto* cam_box = new QGroupBox(QStringLiteral("Áp dụng cho camera"), this);
  auto* cv = new QVBoxLayout(cam_box);
  cam_list_ = new QListWidget(cam_box);
  cam_list_->setMaximumHeight(140);
  cam_hint_ = new QLabel(cam_box);
  cam_hint_->setObjectName(QStringLiteral("HintLabel"));
  cam_hint_->setWordWrap(true);
  cv->addWidget(cam_list_);
  cv->addWidget(cam_hint_);
  right->addWidget(cam_box);
  auto* days = new QGroupBox(QStringLiteral("Loại ngày"), this);
  auto* dh = new QHBoxLayout(days);
  dh->addWidget(new QLabel(QStringLiteral("Cuối tuần:"), days));
  // The position of a box is the day number kept in weekend_days, and weekend_days() reads the
  // boxes back by the same position, so their order must follow WEEKDAY_NAMES.
  for (int i = 0; i < sch::WEEKDAY_NAMES.size(); ++i) {
    auto* box = new QCheckBox(sch::WEEKDAY_NAMES[i], days);
    box->setChecked(std::find(config_.settings.weekend_days.begin(), config_.settings.weekend_days.end(), i) !=
                    config_.settings.weekend_days.end());
    weekend_checks_.push_back(box);
    dh->addWidget(box);
  }
  dh->addStretch(1);
  auto* hol_btn = new QPushButton(QStringLiteral("Ngày lễ…"), days);
  connect(hol_btn, &QPushButton::clicked, this, [this] { guarded("holidays", [&] { edit_holidays(); }); });
  dh->addWidget(hol_btn);
  right->addWidget(days);
  preview_ = new QLabel(this);
  preview_->setObjectName(QStringLiteral("UrlPreview"));
  preview_->setWordWrap(true);
  // Without this QLabel would guess the format and could render text that looks like markup.
  preview_->setTextFormat(Qt::PlainText);
  right->addWidget(preview_);

  auto* body = new QHBoxLayout;
  body->addWidget(left, 0);
  body->addLayout(right, 1);
  auto* box = new QDialogButtonBox(QDialogButtonBox::Save | QDialogButtonBox::Cancel, this);
  box->button(QDialogButtonBox::Save)->setText(QStringLiteral("Lưu"));
  box->button(QDialogButtonBox::Cancel)->setText(QStringLiteral("Hủy"));
  connect(box, &QDialogButtonBox::accepted, this, [this] { guarded("save schedules", [&] { save(); }); });
  connect(box, &QDialogButtonBox::rejected, this, [this] { guarded("cancel schedules", [&] { reject(); }); });
  auto* v = new QVBoxLayout(this);
  v->addLayout(body, 1);
  v->addWidget(box);

  fill_list();
  // fill_list() emitted nothing, so this change from no row to row 0 is what loads the first
  // schedule into the widgets.
  sched_list_->setCurrentRow(0);
}

// Rebuilds the list from schedules_ and leaves it without a current row. The caller must set one
// afterwards; because the row was lost, the change signal fires even when the same index is chosen
// again. Signals are blocked because clear() would otherwise call select() halfway through a
// rebuild.
void ScheduleDialog::fill_list() {
  const QSignalBlocker block(sched_list_);
  sched_list_->clear();
  for (const Json& s : schedules_) {
    const QString id = id_of(s);
    // Counts the working assignments, so cameras moved in this dialog but not yet saved are
    // included.
    const auto n = std::count_if(cam_sched_.begin(), cam_sched_.end(), [&](const auto& e) { return e.second == id; });
    sched_list_->addItem(jsonio::text(s, "name") + QStringLiteral("  (") + QString::number(n) + QStringLiteral(" cam)"));
  }
}

void ScheduleDialog::select(int row) {
  // Must come first: the tables and check boxes still hold the previous schedule and are
  // overwritten below. It does nothing when the caller has reset current_.
  store_current();
  // Row -1 means that no row is selected; current_ and the widgets then stay as they are.
  if (row < 0 || row >= int(schedules_.size())) return;
  current_ = row;
  const Json& s = schedules_[size_t(row)];
  for (const QString& t : sch::DAY_TYPES) {
    // A schedule without a list for this day type shows an empty table.
    const Json* list = jsonio::member(s, t.toUtf8().constData());
    tables_[t]->set_rules(list ? *list : Json::array());
  }
  cam_list_->clear();
  const bool is_default = id_of(s) == sch::DEFAULT_ID;
  for (const auto& cam : config_.cameras) {
    auto* item = new QListWidgetItem(cam->display_name());
    item->setData(Qt::UserRole, cam->number);
    const auto it = cam_sched_.find(cam->number);
    const QString assigned = it != cam_sched_.end() ? it->second : sch::DEFAULT_ID;
    // The default schedule is what remains when no other one is assigned, so its cameras get no
    // check boxes; a camera is moved by checking or unchecking it under another schedule. Cameras
    // that follow another one show its name instead.
    if (is_default) {
      item->setFlags(item->flags() & ~Qt::ItemIsUserCheckable);
      if (assigned != sch::DEFAULT_ID) {
        // The question mark stays when the assigned id belongs to no schedule in the list.
        QString other = QStringLiteral("?");
        for (const Json& x : schedules_)
          if (id_of(x) == assigned) {
            other = jsonio::text(x, "name");
            break;
          }
        item->setText(cam->display_name() + QStringLiteral("  → đang dùng lịch “") + other + QStringLiteral("”"));
      }
    } else {
      item->setFlags(item->flags() | Qt::ItemIsUserCheckable);
      item->setCheckState(assigned == id_of(s) ? Qt::Checked : Qt::Unchecked);
    }
    cam_list_->addItem(item);
  }
  cam_hint_->setText(is_default ? QStringLiteral("Lịch Mặc định dùng cho mọi camera không gán lịch riêng.")
                                : QStringLiteral("Tích các camera dùng lịch này (mỗi camera chỉ thuộc một lịch)."));
  update_preview();
}

// Writes the shown rules and camera checks back to the working copies. It relies on current_
// matching what the widgets show, so code that removes or shifts schedules has to reset current_
// before the next selection.
void ScheduleDialog::store_current() {
  if (!current_ || *current_ >= int(schedules_.size())) return;
  Json& s = schedules_[size_t(*current_)];
  // Only the day type keys are replaced; the id, the name and other fields of the schedule stay.
  for (const QString& t : sch::DAY_TYPES) s[t.toStdString()] = tables_[t]->rules();
  const QString id = id_of(s);
  // The items of the default schedule carry no check state and would all read as unchecked.
  if (id == sch::DEFAULT_ID) return;
  for (int i = 0; i < cam_list_->count(); ++i) {
    const auto* item = cam_list_->item(i);
    const int num = item->data(Qt::UserRole).toInt();
    // A check takes the camera over from whatever schedule it had. A missing check resets only
    // cameras that were on this schedule: with B shown, an unchecked camera on A stays on A, while
    // one on B goes back to the default.
    if (item->checkState() == Qt::Checked)
      cam_sched_[num] = id;
    else if (cam_sched_[num] == id)
      cam_sched_[num] = sch::DEFAULT_ID;
  }
}

std::vector<int> ScheduleDialog::weekend_days() const {
  std::vector<int> days;
  for (int i = 0; i < int(weekend_checks_.size()); ++i)
    if (weekend_checks_[size_t(i)]->isChecked()) days.push_back(i);
  return days;
}

// Describes today from what is on screen, unsaved edits included. The rules, weekend days and
// holidays go into copies, so neither the configuration nor schedules_ changes.
void ScheduleDialog::update_preview() {
  if (!current_) return;
  config::Settings copy = config_.settings;
  copy.weekend_days = weekend_days();
  copy.holidays = holidays_;
  Json s = schedules_[size_t(*current_)];
  for (const QString& t : sch::DAY_TYPES) s[t.toStdString()] = tables_[t]->rules();
  preview_->setText(QStringLiteral("Hôm nay: ") + sch::describe(copy, s, QDate::currentDate()));
}

void ScheduleDialog::new_schedule() {
  const auto name = prompter_->get_text(this, QStringLiteral("Lịch mới"),
                                        QStringLiteral("Tên lịch (ví dụ: Cổng – chia nhỏ):"), QString());
  if (!name || name->trimmed().isEmpty()) return;
  // Comes before the copy, so that the new schedule starts with the rules as they are on screen.
  store_current();
  Json copy = schedules_[size_t(current_.value_or(0))];
  // A fresh id means that no camera follows the copy yet, whatever the original had.
  copy["id"] = new_id().toStdString();
  copy["name"] = name->trimmed().toStdString();
  schedules_.push_back(std::move(copy));
  current_.reset();
  fill_list();
  sched_list_->setCurrentRow(int(schedules_.size()) - 1);
}

void ScheduleDialog::rename_schedule() {
  if (!current_) return;
  Json& s = schedules_[size_t(*current_)];
  const auto name = prompter_->get_text(this, QStringLiteral("Đổi tên lịch"), QStringLiteral("Tên mới:"),
                                        jsonio::text(s, "name"));
  if (!name || name->trimmed().isEmpty()) return;
  s["name"] = name->trimmed().toStdString();
  const int row = *current_;
  // The edits on screen must be stored before current_ is reset; otherwise the reload would
  // replace them with the older rules.
  store_current();
  current_.reset();
  fill_list();
  sched_list_->setCurrentRow(row);
}

void ScheduleDialog::delete_schedule() {
  // Having no current schedule ends in the same message as trying to delete the default one.
  if (!current_ || id_of(schedules_[size_t(*current_)]) == sch::DEFAULT_ID) {
    prompter_->information(this, QStringLiteral("Xóa lịch"), QStringLiteral("Không xóa được lịch Mặc định."));
    return;
  }
  // Taken before the erase, since the cameras that followed this schedule are found by its id.
  const QString gone = id_of(schedules_[size_t(*current_)]);
  schedules_.erase(schedules_.begin() + *current_);
  for (auto& [num, id] : cam_sched_)
    if (id == gone) id = sch::DEFAULT_ID;
  // Without the reset, select() would first store the deleted schedule's tables at the old index.
  // After deleting index 1 of three, that index holds the former third schedule, whose rules would
  // be overwritten.
  current_.reset();
  fill_list();
  sched_list_->setCurrentRow(0);
}

void ScheduleDialog::edit_holidays() {
  // An empty result means cancelled and keeps the list. After a change the preview is renewed, as
  // today may have become a holiday or stopped being one.
  if (auto edited = edit_holidays_with(holidays_, this)) {
    holidays_ = std::move(*edited);
    update_preview();
  }
}

void ScheduleDialog::save() {
  // The schedule on screen may have edits that no selection change has stored yet; validation has
  // to see them.
  store_current();
  const QString fault = schedule_rules::validate(schedules_);
  if (!fault.isEmpty()) {
    prompter_->warning(this, QStringLiteral("Lịch chưa hợp lệ"), fault);
    // Nothing has been written to the configuration at this point, and the dialog stays open with
    // the edits.
    return;
  }
  config_.settings.segment_schedules = schedules_;
  config_.settings.holidays = holidays_;
  config_.settings.weekend_days = weekend_days();
  for (const auto& cam : config_.cameras) {
    const auto it = cam_sched_.find(cam->number);
    const QString sid = it != cam_sched_.end() ? it->second : sch::DEFAULT_ID;
    cam->schedule_id = sid == sch::DEFAULT_ID ? QString() : sid;
  }
  accept();
}

}  // namespace korvessa::gui
