/*
 * Edits a working copy of the storage list and the camera assignment, and puts it into the live
 * configuration on save. The extra locations are kept as JSON entries in extras_, the assignment
 * as location ids by camera number in assign_. An edit changes these two and then calls refresh(),
 * which reads the combo boxes back, assembles a draft configuration and refills both tables from
 * it. Rows carry no ids of their own in the location table: a row number is meaningful only
 * against the list that locs() returns. The widgets must exist before the first refresh.
 */
#include "gui/storage/locations_dialog.h"

#include <QComboBox>
#include <QDialogButtonBox>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QItemSelectionModel>
#include <QLabel>
#include <QMenu>
#include <QPushButton>
#include <QTableWidget>
#include <QTimer>
#include <QVBoxLayout>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <set>
#include <system_error>

#include "core/base/jsonio.h"
#include "core/base/numfmt.h"
#include "core/storage/disks.h"
#include "core/storage/storage.h"
#include "gui/common/guarded_slot.h"
#include "gui/common/tables.h"

namespace korvessa::gui {

using config::Json;
using locations::Location;
using locations::MAIN_ID;

namespace {

// File systems that add() takes without asking. Another non-empty type needs the operator's
// consent; an empty type, as from the folder picker, is not questioned.
const QStringList GOOD_FILESYSTEMS = {"ext4", "xfs", "btrfs"};

// The text after the last slash, trailing slashes ignored: "/mnt/usb/" gives "usb". The loop stops
// at one character, so "/" stays as it is and gives an empty text; a text without a slash is
// returned whole.
QString last_component(const QString& path) {
  QString p = path;
  while (p.size() > 1 && p.endsWith('/')) p.chop(1);
  return p.mid(p.lastIndexOf('/') + 1);
}

QLabel* hint(const QString& text) {
  auto* l = new QLabel(text);
  l->setObjectName("HintLabel");
  l->setWordWrap(true);
  return l;
}

// The cells of one row of the locations table.
QStringList location_cells(const Location& loc, const storage::LocationReport* lr) {
  // A missing mount takes precedence over the report: free space and room are then not shown even
  // if the report has figures. The camera count and the days still come from the report.
  const bool missing = locations::mount_missing(loc.path);
  QString name = loc.name;
  // An extra location may bear the main one's name; the suffix tells the two rows apart. It is
  // added to the cell only, not to the stored name.
  if (!loc.is_main() && name == locations::MAIN_NAME) name += " (phụ)";
  QString free = missing ? "⚠ chưa gắn" : lr ? storage::human(double(lr->disk_free)) : "?";
  QString room = missing ? "—" : lr ? storage::human(double(lr->capacity)) : "?";
  QString cams = lr ? QString::number(lr->cameras.size()) : "0";
  QString days = lr ? LocationsDialog::days(lr->plan_days) + (lr->ok ? "" : " ⚠") : "—";
  return {name, loc.path, free, room, cams, days};
}

// "[Errno 13] Permission denied: '/mnt/x/DVR'"
QString describe_os_error(const std::error_code& ec, const QString& path) {
  // The message and the path go in through one arg() call, so a "%3" inside the message or a "%2"
  // inside the path is not taken for a placeholder.
  return QStringLiteral("[Errno %1] %2: '%3'")
      .arg(ec.value())
      .arg(QString::fromLocal8Bit(std::strerror(ec.value())), path);
}

}  // namespace

// The configuration is held by reference and must outlive the dialog. A setting that is not an
// array starts as an empty one, because the methods below walk and rebuild extras_ as a list.
LocationsDialog::LocationsDialog(config::Config& config, QWidget* parent,
                                 std::shared_ptr<Prompter> prompter)
    : QDialog(parent),
      config_(config),
      prompter_(prompter ? std::move(prompter) : qt_prompter()),
      extras_(config.settings.extra_storages.is_array() ? config.settings.extra_storages
                                                        : Json::array()) {
  // The configuration writes the main location as an empty id, the working copy as MAIN_ID, so
  // that an assignment can be looked up directly among the combo boxes' ids. draft() and save()
  // translate it back.
  for (const auto& cam : config_.cameras)
    assign_[cam->number] = cam->storage_id.isEmpty() ? MAIN_ID : cam->storage_id;
  build();
  refresh();
}

// Creates the widgets without rows; refresh() fills them. It sets the table pointers that
// refresh() uses, so it has to run first.
void LocationsDialog::build() {
  setWindowTitle("Các ổ lưu trữ & phân camera");
  resize(900, 640);

  auto* loc_box = new QGroupBox("Ổ lưu trữ");
  auto* loc_layout = new QVBoxLayout(loc_box);
  loc_table_ = make_table({"Tên", "Thư mục", "Trống", "Phần mềm được dùng", "Số camera", "Dự kiến lưu"});
  loc_table_->horizontalHeader()->setSectionResizeMode(QHeaderView::ResizeToContents);
  // Must follow the call for the whole header, which would otherwise set this column back to its
  // contents' width.
  loc_table_->horizontalHeader()->setSectionResizeMode(1, QHeaderView::Stretch);
  loc_table_->setEditTriggers(QAbstractItemView::NoEditTriggers);
  loc_table_->setSelectionBehavior(QAbstractItemView::SelectRows);
  loc_layout->addWidget(loc_table_);
  auto* buttons = new QHBoxLayout;
  add_btn_ = new QPushButton("＋ Thêm ổ phụ");
  auto* rename_btn = new QPushButton("Đổi tên");
  auto* remove_btn = new QPushButton("Bỏ ổ phụ");
  buttons->addWidget(add_btn_);
  buttons->addWidget(rename_btn);
  buttons->addWidget(remove_btn);
  buttons->addStretch(1);
  loc_layout->addLayout(buttons);
  loc_layout->addWidget(hint(
      "Ổ chính đổi ở tab Lưu trữ. Ổ mới chưa định dạng: vào Quản lý ổ cứng để định dạng trước. "
      "Bỏ một ổ phụ không xóa bản ghi trên ổ đó; camera trên ổ đó chuyển về ổ chính."));

  auto* cam_box = new QGroupBox("Camera lưu vào ổ nào");
  auto* cam_layout = new QVBoxLayout(cam_box);
  cam_table_ = make_table({"Camera", "Lưu vào ổ"});
  cam_table_->horizontalHeader()->setSectionResizeMode(QHeaderView::Stretch);
  cam_layout->addWidget(cam_table_);
  cam_layout->addWidget(hint(
      "Đổi ổ cho camera: bản ghi mới lưu sang ổ mới, bản ghi cũ vẫn ở ổ cũ và vẫn xem lại được "
      "bình thường."));

  auto* box = new QDialogButtonBox(QDialogButtonBox::Save | QDialogButtonBox::Cancel);
  box->button(QDialogButtonBox::Save)->setText("Lưu");
  box->button(QDialogButtonBox::Cancel)->setText("Hủy");

  auto* layout = new QVBoxLayout(this);
  layout->addWidget(loc_box, 1);
  layout->addWidget(cam_box, 1);
  layout->addWidget(box);

  connect(add_btn_, &QPushButton::clicked, this, [this] { guarded("thêm ổ", [this] { add_menu(); }); });
  connect(rename_btn, &QPushButton::clicked, this, [this] { guarded("đổi tên ổ", [this] { rename(); }); });
  connect(remove_btn, &QPushButton::clicked, this, [this] { guarded("bỏ ổ", [this] { remove(); }); });
  // Leads to save() rather than straight to accept(), since the live configuration has to be
  // written before the dialog reports acceptance. Cancel goes to reject() and leaves it untouched.
  connect(box, &QDialogButtonBox::accepted, this, [this] { guarded("lưu ổ", [this] { save(); }); });
  connect(box, &QDialogButtonBox::rejected, this, &QDialog::reject);
}

QString LocationsDialog::days(double n) {
  // The limit is tested before rounding: 9999 is still shown as a number, 9999.2 is already a
  // dash.
  if (std::isinf(n) || n > 9999) return QStringLiteral("—");
  return numfmt::qfixed(n, 0) + " ngày";
}

config::Config LocationsDialog::draft() const {
  config::Config d;
  d.settings = config_.settings;
  d.settings.extra_storages = extras_;
  for (const auto& cam : config_.cameras) {
    // The cameras are held by pointer, so each is cloned; setting storage_id on the original would
    // change the live configuration before the operator saves.
    auto copy = std::make_shared<config::Camera>(*cam);
    auto it = assign_.find(cam->number);
    QString sid = it == assign_.end() ? MAIN_ID : it->second;
    copy->storage_id = sid == MAIN_ID ? QString() : sid;
    d.cameras.push_back(std::move(copy));
  }
  return d;
}

std::vector<Location> LocationsDialog::locs() const {
  return locations::locations(draft().settings);
}

void LocationsDialog::refresh() {
  // Comes first because the combo boxes are about to be replaced: a choice not yet read back would
  // be lost with them.
  collect_assign();
  const config::Config d = draft();
  const std::vector<Location> all = locations::locations(d.settings);
  std::map<QString, storage::LocationReport> by_path;
  try {
    storage::StorageReport r = storage::report(d);
    // Keyed by path, which is how the rows below find their report. emplace keeps the first entry
    // of a path, so two locations with the same path would both show that one.
    for (auto& lr : r.locations) by_path.emplace(lr.path, std::move(lr));
  } catch (const std::system_error&) {
    by_path.clear();  // placeholders; the dialog stays usable while a disk misbehaves
  }

  loc_table_->setRowCount(int(all.size()));
  for (int r = 0; r < int(all.size()); ++r) {
    auto it = by_path.find(all[r].path);
    set_row(loc_table_, r, location_cells(all[r], it == by_path.end() ? nullptr : &it->second));
  }
  fill_cameras(all);
}

// Row r belongs to config_.cameras[r]; collect_assign() relies on the same order. Each combo box
// entry carries its location's id as data, so reading back does not depend on the visible text.
void LocationsDialog::fill_cameras(const std::vector<Location>& all) {
  cam_table_->setRowCount(int(config_.cameras.size()));
  for (int r = 0; r < int(config_.cameras.size()); ++r) {
    const auto& cam = config_.cameras[r];
    cam_table_->setItem(r, 0, new QTableWidgetItem(cam->display_name()));
    auto* combo = new QComboBox;
    for (const Location& loc : all) combo->addItem(loc.name + " – " + loc.path, loc.id);
    auto it = assign_.find(cam->number);
    int index = combo->findData(it == assign_.end() ? MAIN_ID : it->second);
    // An id that matches no listed location selects the first entry, and the next collect_assign()
    // then stores that entry's id for the camera.
    combo->setCurrentIndex(index < 0 ? 0 : index);
    // Connected only now, so that filling the table never starts a refresh.
    connect(combo, &QComboBox::currentIndexChanged, this,
            [this] { guarded("đổi ổ camera", [this] { refresh_later(); }); });
    cam_table_->setCellWidget(r, 1, combo);
  }
}

// The choice is read at once, so assign_ is current even before the rebuild. The timer is bound to
// the dialog, so the rebuild is dropped if the dialog is destroyed first.
void LocationsDialog::refresh_later() {
  collect_assign();
  // The rebuild replaces the combo box whose signal got us here: never inside that signal.
  QTimer::singleShot(0, this, [this] { guarded("làm mới ổ", [this] { refresh(); }); });
}

void LocationsDialog::collect_assign() {
  if (!cam_table_) return;
  // Bounded by both counts, since on the first refresh the table has no rows yet; assign_ then
  // keeps what the constructor put there.
  for (int r = 0; r < int(config_.cameras.size()) && r < cam_table_->rowCount(); ++r) {
    auto* combo = qobject_cast<QComboBox*>(cam_table_->cellWidget(r, 1));
    if (!combo) continue;
    QString id = combo->currentData().toString();
    // A combo box without a current entry yields an empty id, which leaves the previous assignment
    // in place.
    if (!id.isEmpty()) assign_[config_.cameras[r]->number] = id;
  }
}

std::optional<size_t> LocationsDialog::selected_extra() {
  std::set<int> rows;
  // Whole rows are selected, so one row arrives as several cell indexes; the set merges them and
  // sorts the row numbers.
  for (const QModelIndex& idx : loc_table_->selectionModel()->selectedIndexes()) rows.insert(idx.row());
  if (rows.empty()) return std::nullopt;
  const std::vector<Location> all = locs();
  const int row = *rows.begin();  // the topmost of several
  if (row < 0 || row >= int(all.size())) return std::nullopt;
  if (all[row].id == MAIN_ID) {
    prompter_->information(this, "Ổ chính", "Ổ chính đổi ở tab Lưu trữ (Thư mục bản ghi).");
    return std::nullopt;
  }
  // Goes from row to entry by id, not by position: the table also lists the main location, which
  // has no entry here, and elements that are not objects are passed over.
  for (size_t i = 0; i < extras_.size(); ++i)
    if (extras_[i].is_object() && jsonio::text(extras_[i], "id") == all[row].id) return i;
  return std::nullopt;
}

void LocationsDialog::rename() {
  std::optional<size_t> e = selected_extra();
  if (!e) return;
  std::optional<QString> answer =
      prompter_->get_text(this, "Đổi tên ổ", "Tên mới:", jsonio::text(extras_[*e], "name"));
  // A cancelled prompt and a blank name both leave the entry unchanged.
  if (!answer || answer->trimmed().isEmpty()) return;
  // Only the name changes; the id stays, so camera assignments to this location remain valid.
  extras_[*e]["name"] = answer->trimmed().toStdString();
  refresh();
}

void LocationsDialog::save() {
  collect_assign();
  config_.settings.extra_storages = extras_;
  for (const auto& cam : config_.cameras) {
    auto it = assign_.find(cam->number);
    QString sid = it == assign_.end() ? MAIN_ID : it->second;
    // Changes the live camera objects in place, with the main location written as an empty id
    // again, as in draft().
    cam->storage_id = sid == MAIN_ID ? QString() : sid;
  }
  accept();
}

void LocationsDialog::add_menu() {
  QMenu menu(this);
  std::set<QString> used;
  // Taken from the working copy, so a folder added in this dialog but not yet saved is not offered
  // again. Both sides of the comparison go through canonical_path().
  for (const Location& loc : locs()) used.insert(locations::canonical_path(loc.path));

  std::vector<disks::Disk> found;
  try {
    found = disks::list_disks();
  } catch (...) {
    // No disk entries: the folder picker still works.
  }
  for (const disks::Disk& disk : found) {
    if (disk.is_system()) continue;
    for (const disks::Partition& part : disk.partitions) {
      for (const QString& mount : part.mountpoints) {
        if (!mount.startsWith('/')) continue;
        // Avoids a doubled slash: "/" gives "/DVR", "/mnt/a" gives "/mnt/a/DVR".
        const QString target = mount.endsWith('/') ? mount + "DVR" : mount + "/DVR";
        if (used.count(locations::canonical_path(target))) continue;
        QString free = "?";  // a mount point we may not query is still offered
        try {
          free = storage::human(double(locations::disk_usage(mount).free));
        } catch (const std::system_error&) {
        }
        const QString name = part.label.isEmpty() ? last_component(mount) : part.label;
        const QString fstype = part.fstype;
        QAction* act = menu.addAction(target + "   (" + name + " – " + disk.model + ", trống " +
                                      free + ")");
        // Captured by value, because the loop's variables are gone by the time the menu is opened.
        connect(act, &QAction::triggered, this, [this, target, name, fstype] {
          guarded("thêm ổ", [&] { add(target, name, fstype); });
        });
      }
    }
  }
  // Has to be tested before the separator and the folder entry are added, as either would make the
  // list non-empty. The placeholder is disabled and only informs.
  if (menu.actions().isEmpty())
    menu.addAction("(Chưa có ổ nào mới đã gắn – định dạng ổ mới trong Quản lý ổ cứng)")->setEnabled(false);
  menu.addSeparator();
  connect(menu.addAction("Chọn thư mục khác…"), &QAction::triggered, this,
          [this] { guarded("thêm thư mục", [this] { add_folder(); }); });
  // The menu is a local object, so its actions can be chosen only while this call runs.
  prompter_->exec_menu(&menu, add_btn_->mapToGlobal(add_btn_->rect().bottomLeft()));
}

void LocationsDialog::add(const QString& path, const QString& name, const QString& fstype) {
  if (!fstype.isEmpty() && !GOOD_FILESYSTEMS.contains(fstype)) {
    const QString text = "Ổ này định dạng " + fstype +
                         " – không phù hợp ghi 24/7 trên Linux (chậm, dễ hỏng khi mất điện). Vẫn dùng?";
    if (!prompter_->question(this, "Định dạng ổ", text)) return;
  }
  std::error_code ec;
  // An existing folder is no error here. When creation fails, the function returns before the
  // working copy is touched.
  std::filesystem::create_directories(std::filesystem::path(path.toStdString()), ec);
  if (ec) {
    prompter_->warning(this, "Không ghi được",
                       "Không tạo được thư mục " + path + ":\n" + describe_os_error(ec, path));
    return;
  }
  // add_storage() works on a Settings object, so it gets a scratch copy holding the working
  // entries; only the resulting list is taken back, and the live settings stay as they are until
  // save().
  config::Settings scratch = config_.settings;
  scratch.extra_storages = extras_;
  locations::add_storage(scratch, name, path);
  extras_ = std::move(scratch.extra_storages);
  refresh();
}

// Uses the chosen folder itself, without appending "DVR", and passes no file system type, so add()
// asks no question about it. Cancelling either prompt adds nothing, while a blank name falls back
// to the folder's: "/mnt/usb/cam" becomes "cam".
void LocationsDialog::add_folder() {
  const QString path = prompter_->existing_directory(this, "Chọn thư mục lưu bản ghi", "/mnt");
  if (path.isEmpty()) return;
  std::optional<QString> answer =
      prompter_->get_text(this, "Tên ổ", "Đặt tên cho ổ lưu trữ:", last_component(path));
  if (!answer) return;
  QString name = answer->trimmed();
  if (name.isEmpty()) name = last_component(path);
  add(path, name);
}

void LocationsDialog::remove() {
  std::optional<size_t> e = selected_extra();
  if (!e) return;
  // Copied out before the list is rebuilt; the id is needed afterwards, when the index no longer
  // applies.
  const QString id = jsonio::text(extras_[*e], "id");
  const QString name = jsonio::text(extras_[*e], "name");
  int n = 0;
  for (const auto& [cam, sid] : assign_)
    if (sid == id) ++n;
  const QString text = "Bỏ ổ “" + name + "” khỏi danh sách?\n" + QString::number(n) +
                       " camera đang lưu trên ổ này sẽ chuyển về ổ chính. Bản ghi cũ trên ổ không bị xóa.";
  if (!prompter_->question(this, "Bỏ ổ phụ", text)) return;
  // Filters by id, so entries sharing the id go together; elements that are not objects are
  // carried over unchanged.
  Json kept = Json::array();
  for (const Json& entry : extras_)
    if (!entry.is_object() || jsonio::text(entry, "id") != id) kept.push_back(entry);
  extras_ = std::move(kept);
  for (auto& [cam, sid] : assign_)
    if (sid == id) sid = MAIN_ID;
  refresh();
}

}  // namespace korvessa::gui
