/*
 * Shows how far each listed camera's clock is from the PC's and sets the clocks of the rows that
 * are ticked. Rows are built once in the constructor in the order of cams_, so a row number is
 * also an index into it. A reading passes through enqueue and start_waiting to a worker; its
 * completion frees the slot and fills the row through got, which also ticks it when a sync is due.
 * sync_ticked sends the ticked rows straight to workers with the last good reading from times_,
 * and a successful setting reads its row again.
 */
#include "gui/cameras/camtime_dialog.h"

#include <QCheckBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QPushButton>
#include <QScreen>
#include <QTableWidget>
#include <QVBoxLayout>
#include <algorithm>

#include "core/base/errors.h"
#include "core/base/log.h"
#include "core/devices/device_error.h"
#include "gui/common/guarded_slot.h"
#include "gui/common/workers.h"

namespace korvessa::gui {

namespace camtime_view {

// Hands out the shared pointers themselves, so a record stays alive while the dialog holds it,
// even if it leaves the configuration meanwhile.
std::vector<std::shared_ptr<config::Camera>> listed(const config::Config& cfg) {
  std::vector<std::shared_ptr<config::Camera>> out;
  for (const auto& cam : cfg.cameras)
    if (cam->enabled && camtime::supported(*cam)) out.push_back(cam);
  return out;
}

// The error is tested first: a failed reading is red whatever its other fields would say about a
// sync.
QString colour(const camtime::CamTime& t) {
  if (!t.error.isEmpty()) return RED;
  return t.needs_sync() ? AMBER : GREEN;
}

// In 600 pixels with needs of 250 and 200 both fit: the result gets 200 and the reading 400. In
// 400 pixels with needs of 300 and 200 the result is cut to max(160, 100) = 160 and the reading
// gets 240.
ColumnWidths share_columns(int room, int reading_need, int result_need) {
  // A name column wider than the viewport makes the room negative.
  room = std::max(room, 0);
  if (reading_need + result_need <= room) return {room - result_need, result_need};
  // The outer min counts in a room under MIN_RESULT_WIDTH: at 100 pixels the result takes 100 and
  // the reading 0, so neither width is negative and the two still add up to the room.
  const int result = std::min(room, std::max(MIN_RESULT_WIDTH, room - reading_need));
  return {room - result, result};
}

}  // namespace camtime_view

namespace {

log::Logger& glog() {
  static log::Logger& l = log::get_logger("korvessa.gui");
  return l;
}

}  // namespace

// The configuration is held by reference and must outlive the dialog. Without a prompter the Qt
// one is used.
CamTimeDialog::CamTimeDialog(config::Config& config, QWidget* parent, std::shared_ptr<Prompter> prompter)
    : QDialog(parent), config_(config), prompter_(prompter ? std::move(prompter) : qt_prompter()) {
  setWindowTitle(QStringLiteral("Đồng bộ giờ camera"));
  resize(860, 460);
  // Taken once: a camera enabled or added later is not listed until a new dialog is made.
  cams_ = camtime_view::listed(config_);

  table_ = new QTableWidget(int(cams_.size()), 3);
  table_->setHorizontalHeaderLabels(
      {QStringLiteral("Camera"), QStringLiteral("Giờ camera so với máy tính"), QStringLiteral("Kết quả")});
  // The name column as wide as its names; the reading and the result share the rest by
  // share_columns, a cell that gets less than its text wrapping (whole in its tool tip too), so
  // neither column leaves the window and an offset is never cut.
  table_->horizontalHeader()->setSectionResizeMode(QHeaderView::Fixed);
  table_->horizontalHeader()->setSectionResizeMode(0, QHeaderView::ResizeToContents);
  table_->horizontalHeader()->setStretchLastSection(false);
  table_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  table_->setWordWrap(true);
  table_->verticalHeader()->hide();
  table_->setEditTriggers(QAbstractItemView::NoEditTriggers);
  // set and got use these items without a null test, so all three cells of a row must exist before
  // the first reading is queued.
  for (int r = 0; r < int(cams_.size()); ++r) {
    auto* name = new QTableWidgetItem(cams_[std::size_t(r)]->display_name());
    name->setFlags(Qt::ItemIsUserCheckable | Qt::ItemIsEnabled);
    // Qt draws no check box until an item has a check state, so the unticked state is set
    // explicitly.
    name->setCheckState(Qt::Unchecked);
    table_->setItem(r, 0, name);
    table_->setItem(r, 1, new QTableWidgetItem(QStringLiteral("đang đọc…")));
    table_->setItem(r, 2, new QTableWidgetItem(QString()));
  }

  auto_ = new QCheckBox(QStringLiteral("Dịch vụ ghi tự đồng bộ mỗi 6 giờ khi camera lệch ≥ %1 giây hoặc sai múi giờ")
                            .arg(int(camtime::DRIFT_SYNC)));
  auto_->setChecked(config_.settings.cam_time_sync);
  auto* hint = new QLabel(QStringLiteral(
      "Tên file bản ghi luôn theo giờ MÁY TÍNH – giờ camera chỉ ảnh hưởng ngày giờ in trên hình của camera. Đồng bộ = "
      "đặt giờ camera bằng giờ máy tính (múi giờ theo máy tính, giữ kiểu ghi múi giờ của camera). Camera hỏi mật khẩu "
      "sai sẽ được bỏ qua, không thử lại."));
  hint->setObjectName(QStringLiteral("HintLabel"));
  hint->setWordWrap(true);

  auto* reread = new QPushButton(QStringLiteral("⟳ Đọc lại"));
  connect(reread, &QPushButton::clicked, this, [this] { guarded("camera clocks: read", [this] { read_all(); }); });
  auto* sync_btn = new QPushButton(QStringLiteral("Đồng bộ các camera đã chọn"));
  sync_btn->setObjectName(QStringLiteral("PrimaryButton"));
  connect(sync_btn, &QPushButton::clicked, this, [this] { guarded("camera clocks: sync", [this] { sync_ticked(); }); });
  auto* close = new QPushButton(QStringLiteral("Đóng"));
  // Closing by this button ends in accept, where a changed switch is saved; Escape goes to reject,
  // which this class leaves as it is.
  connect(close, &QPushButton::clicked, this, [this] { guarded("camera clocks: close", [this] { accept(); }); });
  auto* row = new QHBoxLayout;
  row->addWidget(reread);
  row->addWidget(sync_btn);
  row->addStretch(1);
  row->addWidget(close);

  auto* v = new QVBoxLayout(this);
  if (cams_.empty())
    v->addWidget(new QLabel(QStringLiteral("Không có camera nào đặt giờ được (camera qua Agent DVR / URL không có IP).")));
  v->addWidget(table_, 1);
  v->addWidget(auto_);
  v->addWidget(hint);
  v->addLayout(row);
  read_all();
  fit_columns();
}

// The column sizes are fixed, so each new window width has to be shared out by hand.
void CamTimeDialog::resizeEvent(QResizeEvent* event) {
  QDialog::resizeEvent(event);
  fit_columns();
}

// Takes two passes when the window is too narrow: the first widens it and returns, the second,
// entered from the resize event, shares the width. The passes end because the window is resized
// only when that makes it wider; at the screen's limit the columns are squeezed instead.
void CamTimeDialog::fit_columns() {
  if (!isVisible()) return;  // the first showing's resize comes back here with real widths
  QHeaderView* header = table_->horizontalHeader();
  const int name = header->sectionSize(0);
  const QAbstractItemView* view = table_;  // the column hint is public on the view only
  const int reading_need = std::max(view->sizeHintForColumn(1), header->sectionSizeHint(1));
  const int result_need = std::max(view->sizeHintForColumn(2), header->sectionSizeHint(2));
  // The viewport leaves out the frame and a vertical scroll bar, which the table's own width would
  // count in.
  int room = table_->viewport()->width() - name;
  // A window too narrow for its cells grows first, within its screen.
  if (const QScreen* screen = this->screen(); screen && reading_need + result_need > room) {
    // A window 860 wide with room for 560 and needs of 500 and 160 grows by the missing 100 to
    // 960.
    const int grown = std::min(screen->availableGeometry().width() - 40, width() + reading_need + result_need - room);
    if (grown > width()) {
      resize(grown, height());  // comes back here through the resize event
      return;
    }
  }
  const camtime_view::ColumnWidths w = camtime_view::share_columns(room, reading_need, result_need);
  header->resizeSection(1, w.reading);
  header->resizeSection(2, w.result);
  // Row heights come last because wrapped text takes more lines in a narrower cell.
  table_->resizeRowsToContents();
}

// Refits the columns after each write, as the new text may need another width. An empty colour
// leaves the cell's present one in place.
void CamTimeDialog::set(int row, int column, const QString& text, const QString& colour) {
  QTableWidgetItem* item = table_->item(row, column);
  item->setText(text);
  if (column > 0) item->setToolTip(text);
  if (!colour.isEmpty()) item->setForeground(QColor(colour));
  fit_columns();
}

void CamTimeDialog::enqueue(Job job) {
  waiting_.push_back(std::move(job));
  start_waiting();
}

// A job must call the function it is given exactly once, on the dialog's thread since the count
// and the queue have no lock. That call returns the slot: with 10 rows 4 readings start, 6 wait,
// and each completion lets one in.
void CamTimeDialog::start_waiting() {
  while (running_ < MAX_RUNNING && !waiting_.empty()) {
    // The job leaves the queue and is counted before it runs: one that finished within the call
    // would re-enter this method and must find both up to date.
    Job job = std::move(waiting_.front());
    waiting_.pop_front();
    ++running_;
    job([this] {
      --running_;
      start_waiting();
    });
  }
}

void CamTimeDialog::read_row(int row) {
  const config::Camera cam = *cams_[std::size_t(row)];  // a copy: the main window may rewrite the record
  enqueue([this, row, cam](std::function<void()> finished) {
    run_async(
        this, [cam] { return camtime::read(cam); },
        [this, row, cam, finished](std::optional<camtime::CamTime> reading, std::exception_ptr error) {
          guarded("camera clocks: reading", [&] {
            // The slot is given back first, so trouble while filling the row cannot hold up the
            // queue.
            finished();
            camtime::CamTime t;
            // A completion with neither a value nor an exception counts as a failure too, so the
            // row never shows a default reading as a real one.
            if (reading && !error) t = *reading;
            else t.error = error ? devices::error_text(error) : QStringLiteral("lỗi không rõ");
            got(row, cam.number, std::move(t));
          });
        });
  });
}

void CamTimeDialog::read_all() {
  for (int r = 0; r < int(cams_.size()); ++r) {
    set(r, 1, QStringLiteral("đang đọc…"));
    read_row(r);
  }
}

void CamTimeDialog::got(int row, int number, camtime::CamTime reading) {
  set(row, 1, reading.text(), camtime_view::colour(reading));
  // The reading's verdict replaces whatever tick the operator had set on the row.
  table_->item(row, 0)->setCheckState(reading.needs_sync() ? Qt::Checked : Qt::Unchecked);
  // Moved last, since the lines above still use it. Failed readings are stored as well;
  // sync_ticked passes over them by their error.
  times_[number] = std::move(reading);
}

void CamTimeDialog::sync_ticked() {
  std::vector<int> rows;
  for (int r = 0; r < table_->rowCount(); ++r)
    if (table_->item(r, 0)->checkState() == Qt::Checked) rows.push_back(r);
  if (rows.empty()) {
    prompter_->information(this, QStringLiteral("Đồng bộ giờ"), QStringLiteral("Chưa chọn camera nào."));
    return;
  }
  for (const int r : rows) {
    // The worker gets its own copies of the record and the reading, so it needs neither the dialog
    // nor the configuration.
    const config::Camera cam = *cams_[std::size_t(r)];
    // Stays empty when the camera has no reading yet or its last one failed.
    std::optional<camtime::CamTime> current;
    if (const auto it = times_.find(cam.number); it != times_.end() && it->second.error.isEmpty())
      current = it->second;
    set(r, 2, QStringLiteral("đang đặt giờ…"));
    // Started at once on the shared pool, not queued behind the readings in this dialog's own
    // queue: a setting the operator asked for runs to its end and is logged even when the dialog
    // is closed meanwhile.
    run_async(
        this,
        [cam, current] {
          try {
            const QString done = camtime::sync(cam, current);
            glog().info("%s: đồng bộ giờ camera = %s", cam.code(), done);
            return done;
          } catch (...) {
            glog().warning("%s: không đồng bộ được giờ camera: %s", cam.code(),
                           QString::fromStdString(errors::message_of(std::current_exception())));
            // Thrown on after logging, so the completion still receives the error and can show it
            // in the row.
            throw;
          }
        },
        [this, r](std::optional<QString> done, std::exception_ptr error) {
          guarded("camera clocks: set", [&] {
            if (error) {
              set(r, 2, QStringLiteral("✘ ") + devices::error_text(error), camtime_view::RED);
              return;
            }
            set(r, 2, QStringLiteral("✔ đã đặt ") + *done, camtime_view::GREEN);
            // Reads the clock back, which renews the offset, the tick and the stored reading.
            read_row(r);
          });
        });
  }
}

void CamTimeDialog::accept() {
  // An unchanged switch closes the dialog without a save.
  if (auto_->isChecked() != config_.settings.cam_time_sync) {
    config_.settings.cam_time_sync = auto_->isChecked();
    try {
      config_.save();
    } catch (const std::exception& e) {
      glog().warning("không lưu được cấu hình: %s", e.what());
      return;
    }
  }
  QDialog::accept();
}

}  // namespace korvessa::gui
