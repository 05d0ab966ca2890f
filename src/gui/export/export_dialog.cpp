// The export dialog: construction, the destination row and the estimate. The run, its buttons
// and closing are in export_run.cpp.
#include "gui/export/export_dialog.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDateTimeEdit>
#include <QDir>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QListWidget>
#include <QProgressBar>
#include <QPushButton>
#include <QResizeEvent>
#include <QScrollArea>
#include <QSignalBlocker>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>
#include <algorithm>
#include <map>
#include <system_error>

#include "core/base/errors.h"
#include "core/base/local_time.h"
#include "core/base/log.h"
#include "core/media/exporter.h"
#include "core/storage/locations.h"
#include "gui/common/date_time_field.h"
#include "gui/common/guarded_slot.h"
#include "gui/export/export_texts.h"

namespace korvessa::gui {

namespace {

constexpr int DRIVE_POLL_MS = 3000;
// Lines the estimate's box shows without scrolling: three cameras, the size, the drawing-in time
// and the lack of room.
constexpr int ESTIMATE_LINES = 6;
// The result line grows with its text up to this many lines, then scrolls: with many cameras
// (a line each) the dialog would otherwise grow past the screen and its buttons out of reach.
constexpr int RESULT_LINES = 8;
// The room the result line has from the start, progress bar included, so that the first report
// or the result of an ordinary run does not push the buttons down under the pointer.
constexpr int RESULT_ROOM_LINES = 3;

// A frameless box that scrolls `label` up and down, its lines wrapped to the box's width.
QScrollArea* text_box(QWidget* parent, QLabel* label) {
  auto* box = new QScrollArea(parent);
  box->setWidget(label);
  box->setWidgetResizable(true);
  box->setFrameShape(QFrame::NoFrame);
  box->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  return box;
}

log::Logger& export_log() { return log::get_logger("korvessa.export"); }
const QString EDIT_FORMAT = QStringLiteral("dd/MM/yyyy  HH:mm:ss");

// The mount points of `drives` as text, in order: what the poll compares.
QStringList drive_signature(const std::vector<removable::Drive>& drives) {
  QStringList sig;
  for (const auto& d : drives) sig << d.path;
  return sig;
}

}  // namespace

QString ExportDialog::local_dir() {
  return QDir(QDir::homePath()).filePath(QStringLiteral("Videos/Korvessa"));
}

ExportDialog::ExportDialog(config::Config& config, const std::vector<int>& numbers,
                           const QDateTime& start, const QDateTime& end, QWidget* parent,
                           std::shared_ptr<Prompter> prompter, ExportPlanner planner,
                           DriveLister drives)
    : QDialog(parent),
      config_(config),
      prompter_(prompter ? std::move(prompter) : qt_prompter()),
      planner_(planner ? std::move(planner) : ExportPlanner(&exporting::plan)),
      drive_lister_(drives ? std::move(drives) : DriveLister(&removable::removable_drives)) {
  // Handlers connected below stay quiet until every widget exists: the lists and editors are
  // filled before their signals are connected, and the estimate first runs at the end.
  setWindowTitle(QStringLiteral("Xuất đoạn video"));
  setMinimumWidth(560);


  cam_list_ = new QListWidget(this);
  cam_list_->setMinimumHeight(110);
  cam_list_->setMaximumHeight(150);
  for (const auto& cam : config_.cameras) {
    auto* item = new QListWidgetItem(cam->display_name(), cam_list_);
    item->setData(Qt::UserRole, cam->number);
    item->setFlags(item->flags() | Qt::ItemIsUserCheckable);
    const bool ticked = std::find(numbers.begin(), numbers.end(), cam->number) != numbers.end();
    item->setCheckState(ticked ? Qt::Checked : Qt::Unchecked);
  }
  connect(cam_list_, &QListWidget::itemChanged, this, guarded_slot("export estimate", this, &ExportDialog::update_info));

  from_edit_ = new QDateTimeEdit(start, this);
  to_edit_ = new QDateTimeEdit(end, this);
  for (auto* edit : {from_edit_, to_edit_}) {
    edit->setDisplayFormat(EDIT_FORMAT);
    edit->setCalendarPopup(true);
    pick_part_on_click(edit);
  }
  for (auto* edit : {from_edit_, to_edit_}) {
    // A value beyond the maximum is pulled down to it here, before the signal is connected.
    edit->setMaximumDateTime(QDateTime::currentDateTime());
    connect(edit, &QDateTimeEdit::dateTimeChanged, this, guarded_slot("export estimate", this, &ExportDialog::update_info));
  }

  dest_combo_ = new QComboBox(this);
  connect(dest_combo_, &QComboBox::currentIndexChanged, this,
          guarded_slot("export destination", this, &ExportDialog::dest_changed));
  auto* refresh = new QToolButton(this);
  refresh->setText(QStringLiteral("⟳"));
  refresh->setToolTip(QStringLiteral("Tìm lại USB vừa cắm"));
  connect(refresh, &QToolButton::clicked, this,
          guarded_slot("export destinations", this, &ExportDialog::fill_destinations));
  auto* dest_row = new QHBoxLayout;
  dest_row->addWidget(dest_combo_, 1);
  dest_row->addWidget(refresh);

  burn_ = new QCheckBox(QStringLiteral("Chèn ngày giờ vào hình"), this);
  burn_->setChecked(config_.settings.export_burn_time);
  burn_->setToolTip(
      QStringLiteral("Giờ lấy theo bản ghi, đúng từng giây. Phải nén lại video nên chậm hơn:\n"
                     "khoảng 1 giờ video mất 30 phút (máy này). Không chèn: chép nguyên bản, rất nhanh."));
  connect(burn_, &QCheckBox::toggled, this, guarded_slot("export estimate", this, &ExportDialog::update_info));

  info_ = new QLabel;  // automatic format: the estimate writes <br> and <b>
  info_->setWordWrap(true);
  info_->setAlignment(Qt::AlignLeft | Qt::AlignTop);
  // The estimate's lines come and go with every change of the choice: in a box of a fixed height
  // (scrolling past it) the dialog keeps its size, and the fields above stay under the pointer.
  info_box_ = text_box(this, info_);
  info_box_->setFixedHeight(info_->fontMetrics().lineSpacing() * ESTIMATE_LINES + 2 * info_->margin() + 4);
  status_ = new QLabel(this);
  status_->setWordWrap(true);
  status_->setObjectName(QStringLiteral("ResultLine"));
  // Holds file names and notes, never markup: a folder name must not turn into rich text.
  status_->setTextFormat(Qt::PlainText);
  status_->setAlignment(Qt::AlignLeft | Qt::AlignTop);
  status_box_ = text_box(this, status_);
  status_box_->installEventFilter(this);
  fit_status();
  bar_ = new QProgressBar(this);
  bar_->setRange(0, 1000);  // tenths of a percent
  QSizePolicy keep_room = bar_->sizePolicy();
  keep_room.setRetainSizeWhenHidden(true);
  bar_->setSizePolicy(keep_room);
  bar_->hide();

  auto* form = new QFormLayout;
  form->addRow(QStringLiteral("Camera:"), cam_list_);
  form->addRow(QStringLiteral("Từ:"), from_edit_);
  form->addRow(QStringLiteral("Đến:"), to_edit_);
  form->addRow(QStringLiteral("Lưu vào:"), dest_row);
  form->addRow(QString(), burn_);

  start_btn_ = new QPushButton(QStringLiteral("⇩  Xuất"), this);
  start_btn_->setDefault(true);
  connect(start_btn_, &QPushButton::clicked, this, guarded_slot("export start", this, &ExportDialog::start));
  cancel_btn_ = new QPushButton(QStringLiteral("Hủy xuất"), this);
  connect(cancel_btn_, &QPushButton::clicked, this, guarded_slot("export cancel", this, &ExportDialog::cancel));
  cancel_btn_->hide();
  open_btn_ = new QPushButton(QStringLiteral("📂 Mở thư mục"), this);
  connect(open_btn_, &QPushButton::clicked, this, guarded_slot("export folder", this, &ExportDialog::open_folder));
  open_btn_->hide();
  eject_btn_ = new QPushButton(QStringLiteral("⏏ Rút USB an toàn"), this);
  connect(eject_btn_, &QPushButton::clicked, this, guarded_slot("USB eject", this, &ExportDialog::eject));
  eject_btn_->hide();
  close_btn_ = new QPushButton(QStringLiteral("Đóng"), this);
  connect(close_btn_, &QPushButton::clicked, this, guarded_slot("export close", [this] { close(); }));

  auto* buttons = new QHBoxLayout;
  buttons->addWidget(open_btn_);
  buttons->addWidget(eject_btn_);
  buttons->addStretch(1);
  buttons->addWidget(start_btn_);
  buttons->addWidget(cancel_btn_);
  buttons->addWidget(close_btn_);

  auto* v = new QVBoxLayout(this);
  v->addLayout(form);
  v->addWidget(info_box_);
  v->addWidget(bar_);
  v->addWidget(status_box_);
  v->addLayout(buttons);

  // This computer and the another-folder entry at once; the drives, and with them the first
  // estimate, when the first listing answers.
  rebuild_destinations();
  fill_destinations();
  usb_timer_ = new QTimer(this);
  usb_timer_->setInterval(DRIVE_POLL_MS);
  connect(usb_timer_, &QTimer::timeout, this, guarded_slot("USB poll", this, &ExportDialog::watch_drives));
  usb_timer_->start();
  // A drive that never answers must not hold the export to this computer: past this wait the
  // estimate is made for what is chosen, and a later answer only adds its drives to the list.
  QTimer::singleShot(FIRST_DRIVES_WAIT_MS, this, guarded_slot("first drive listing", [this] {
    if (drives_known_ || choice_made_) return;
    choice_made_ = true;
    update_info();
  }));
}

// ---------------------------------------------------------------------------------------------
// Destinations

void ExportDialog::fill_destinations() { list_drives(true); }

// ---------------------------------------------------------------------------------------------
// The result line

void ExportDialog::set_status(const QString& text) {
  status_->setText(text);
  fit_status();
}

void ExportDialog::fit_status() {
  const int cap = status_->fontMetrics().lineSpacing() * RESULT_LINES + 2 * status_->margin();
  const int width = status_box_->viewport()->width() > 0 ? status_box_->viewport()->width() : width_hint();
  const int room = status_->fontMetrics().lineSpacing() * RESULT_ROOM_LINES + 2 * status_->margin();
  const int want = status_->text().isEmpty() ? 0 : status_->heightForWidth(width);
  const int height = std::clamp(want, room, cap);
  if (status_box_->height() != height || status_box_->minimumHeight() != height) status_box_->setFixedHeight(height);
}

int ExportDialog::width_hint() const { return std::max(sizeHint().width(), 300); }

bool ExportDialog::eventFilter(QObject* watched, QEvent* event) {
  // A new width wraps the text anew.
  if (watched == status_box_ && event->type() == QEvent::Resize) {
    const auto* resize = static_cast<QResizeEvent*>(event);
    if (resize->size().width() != resize->oldSize().width()) fit_status();
  }
  return QDialog::eventFilter(watched, event);
}

void ExportDialog::watch_drives() {
  if (running_ || drives_reading_) return;  // a drive that does not answer holds one listing only
  list_drives(false);
}

void ExportDialog::list_drives(bool rebuild) {
  drives_rebuild_ = drives_rebuild_ || rebuild;
  if (drives_reading_) {
    drives_again_ = true;  // the answer being awaited is older than this request
    return;
  }
  drives_reading_ = true;
  run_async(
      this, [lister = drive_lister_] { return lister(); },
      [this](std::optional<std::vector<removable::Drive>> drives, std::exception_ptr error) {
        drives_done(std::move(drives), error);
      });
}

void ExportDialog::drives_done(std::optional<std::vector<removable::Drive>> drives,
                               std::exception_ptr error) {
  drives_reading_ = false;
  if (drives_again_) {
    drives_again_ = false;
    list_drives(false);
    return;
  }
  // A run's choice stays as it started; the run's end lists the drives again.
  if (running_) return;
  if (drives) {
    drives_ = std::move(*drives);
  } else {
    export_log().warning("Không liệt kê được ổ USB: %s", errors::message_of(error));
  }
  const bool first = !drives_known_;
  drives_known_ = true;
  if (first || drives_rebuild_ || drive_signature(drives_) != drive_sig_) {
    drives_rebuild_ = false;
    rebuild_destinations();
  }
  choice_made_ = true;
  if (eject_candidate_) {
    // The eject button belongs to the drive written to; a later change of destination hides it.
    if (is_drive(*eject_candidate_) && dest_root() == eject_candidate_) exported_drive_ = eject_candidate_;
    eject_candidate_.reset();
    eject_btn_->setVisible(exported_drive_.has_value());
    eject_btn_->setEnabled(true);
  }
}

void ExportDialog::rebuild_destinations() {
  const QVariant current = dest_combo_->currentData();
  drive_sig_ = drive_signature(drives_);
  std::vector<export_text::DriveLine> lines;
  for (const auto& d : drives_) lines.push_back({d.path, d.label, d.fstype, d.free});
  {
    const QSignalBlocker hold(dest_combo_);
    dest_combo_->clear();
    for (const auto& e : export_text::destination_entries(lines, local_dir(), custom_dir_))
      dest_combo_->addItem(e.text, e.root);
    int index = 0;
    if (choice_made_ && current.isValid() && !current.toString().isEmpty())
      index = std::max(0, dest_combo_->findData(current.toString()));
    dest_combo_->setCurrentIndex(index);
  }
  forget_eject_unless_chosen();
  update_info();
}

void ExportDialog::dest_changed() {
  choice_made_ = true;
  if (dest_combo_->currentIndex() >= 0 && dest_combo_->currentData().toString().isEmpty()) {
    const QString chosen = prompter_->existing_directory(
        this, QStringLiteral("Chọn thư mục lưu video"), QDir::homePath());
    if (!chosen.isEmpty()) custom_dir_ = chosen;
    rebuild_destinations();  // the another-folder entry is current: this chooses the first entry
    if (!chosen.isEmpty()) {
      const int i = dest_combo_->findData(chosen);
      if (i >= 0) dest_combo_->setCurrentIndex(i);  // a change comes back here, to the estimate
    }
    return;
  }
  forget_eject_unless_chosen();
  update_info();
}

std::optional<QString> ExportDialog::dest_root() const {
  const QString root = dest_combo_->currentData().toString();
  if (root.isEmpty()) return std::nullopt;
  return root;
}

std::optional<QString> ExportDialog::dest() const {
  auto root = dest_root();
  if (!root) return std::nullopt;
  return QDir(*root).filePath(SUBFOLDER);
}

bool ExportDialog::is_drive(const QString& root) const {
  const QString want = QDir::cleanPath(root);
  for (const auto& d : drives_)
    if (QDir::cleanPath(d.path) == want) return true;
  return false;
}

bool ExportDialog::is_usb() const {
  const auto root = dest_root();
  return root && is_drive(*root);
}

void ExportDialog::forget_eject_unless_chosen() {
  if (exported_drive_ && dest_root() == exported_drive_) return;
  exported_drive_.reset();
  eject_btn_->hide();
}

// ---------------------------------------------------------------------------------------------
// Estimate

std::vector<int> ExportDialog::numbers() const {
  std::vector<int> out;
  for (int i = 0; i < cam_list_->count(); ++i) {
    const auto* item = cam_list_->item(i);
    if (item->checkState() == Qt::Checked) out.push_back(item->data(Qt::UserRole).toInt());
  }
  return out;
}

std::pair<QDateTime, QDateTime> ExportDialog::range() const {
  return {from_edit_->dateTime(), to_edit_->dateTime()};
}

void ExportDialog::update_info() {
  if (running_) return;
  // Whatever is being made now is for an earlier choice.
  ++choice_seq_;
  estimate_ready_ = false;
  start_btn_->setEnabled(false);
  if (estimate_run_) estimate_run_->cancel();
  const auto [start, end] = range();
  if (auto problem = export_text::range_problem(
          wall::seconds_between(wall::to_local(start), wall::to_local(end)))) {
    info_->setText(*problem);
    estimate_again_ = false;  // no estimate is wanted for this choice
    return;
  }
  info_->setText(export_text::WORKING);
  // The destination is not settled before the drives have answered once (that answer asks
  // again), the operator has chosen one, or the first wait is over.
  if (!drives_known_ && !choice_made_) return;
  if (estimate_run_) {
    estimate_again_ = true;  // one at a time: the next starts when the stale one has ended
    return;
  }
  start_estimate();
}

void ExportDialog::start_estimate() {
  const auto [start, end] = range();
  std::vector<std::pair<int, QString>> cams;
  for (int n : numbers()) {
    const auto cam = config_.camera(n);
    cams.emplace_back(n, cam ? cam->code() : QString::number(n));
  }
  const std::uint64_t seq = choice_seq_;
  estimate_run_ = run_cancellable(
      this,
      [settings = config_.settings, cams = std::move(cams), a = wall::to_local(start),
       b = wall::to_local(end), root = dest_root(), home = QDir::homePath(),
       planner = planner_](TaskControl& task) {
        EstimateFacts facts;
        const QStringList rs = locations::roots(settings);
        for (const auto& [n, label] : cams) {
          if (task.cancelled()) throw exporting::Cancelled();
          // Only what the files can show is promised: a damaged file, and the pictures before a
          // connection's first key frame, are holes in the export.
          std::map<QString, exporting::Readable> files;
          const auto pieces =
              exporting::readable_pieces(planner(rs, n, a, b), files, [&task] { return task.cancelled(); });
          export_text::CameraPlanSummary c;
          c.label = label;
          c.seconds = exporting::covered_seconds(pieces);
          c.has_pieces = !pieces.empty();
          c.damaged = std::any_of(files.begin(), files.end(), [](const auto& f) { return !f.second.pictures; });
          for (const auto& p : pieces) {
            c.bytes += p.size;
            c.has_sub = c.has_sub || p.tier == Tier::sub;
          }
          facts.cameras.push_back(c);
        }
        if (root) {
          // A destination not made yet (this computer's folder before its first export) is
          // counted on the file system of the home folder.
          try {
            facts.free_bytes = locations::disk_usage(QDir(*root).exists() ? *root : home).free;
          } catch (const std::system_error&) {
            facts.free_bytes = 0;
          }
        }
        return facts;
      },
      [](double, const QString&) {},
      [this, seq](std::optional<EstimateFacts> facts, std::exception_ptr error) {
        estimate_done(seq, std::move(facts), error);
      });
}

void ExportDialog::estimate_done(std::uint64_t seq, std::optional<EstimateFacts> facts,
                                 std::exception_ptr error) {
  estimate_run_.reset();
  if (estimate_again_) {
    estimate_again_ = false;
    if (!running_) start_estimate();
    return;
  }
  if (seq != choice_seq_ || running_) return;  // a later change has superseded it
  if (!facts) {
    export_log().warning("Không ước tính được bản xuất: %s", errors::message_of(error));
    info_->setText(export_text::ESTIMATE_FAILED);
    return;
  }
  const auto est = export_text::estimate(facts->cameras, burn_->isChecked(), facts->free_bytes);
  info_->setText(est.text);
  start_btn_->setEnabled(est.can_start);
  estimate_ready_ = true;
}

}  // namespace korvessa::gui
