#include "gui/storage/disk_health_dialog.h"

#include <QBrush>
#include <QColor>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QPushButton>
#include <QScreen>
#include <QTableWidget>
#include <QVBoxLayout>
#include <algorithm>

#include "core/base/errors.h"
#include "core/storage/diskhealth.h"
#include "gui/common/branding.h"
#include "gui/common/guarded_slot.h"
#include "gui/common/tables.h"
#include "gui/common/workers.h"

namespace korvessa::gui {

namespace view = disk_health_view;
using jsonio::Json;

DiskHealthDialog::DiskHealthDialog(const config::Settings& settings, std::vector<view::Alert> alerts,
                                   QWidget* parent, std::shared_ptr<Prompter> prompter)
    : QDialog(parent),
      settings_(settings),
      alerts_(std::move(alerts)),
      prompter_(prompter ? std::move(prompter) : qt_prompter()) {
  setWindowTitle(QStringLiteral("Sức khỏe ổ cứng & cảnh báo"));
  auto* v = new QVBoxLayout(this);
  alert_label_ = new QLabel(this);
  alert_label_->setWordWrap(true);
  alert_label_->setTextFormat(Qt::RichText);
  v->addWidget(alert_label_);

  table_ = make_table({QStringLiteral("Tình trạng"), QStringLiteral("Ổ"), QStringLiteral("Dùng cho"),
                       QStringLiteral("Dung lượng"), QStringLiteral("Nhiệt độ"), QStringLiteral("Đã chạy"),
                       QStringLiteral("Sector hỏng\n(thay / chờ / hỏng)"), QStringLiteral("Lỗi cáp"),
                       QStringLiteral("Tự kiểm tra"), QStringLiteral("Thiết bị")},
                      this);
  // Every column as wide as its texts, the last one also taking the room left over.
  fit_columns_and_fill(table_);
  table_->setEditTriggers(QAbstractItemView::NoEditTriggers);
  table_->setSelectionBehavior(QAbstractItemView::SelectRows);
  table_->setSelectionMode(QAbstractItemView::SingleSelection);
  connect(table_, &QTableWidget::itemSelectionChanged, this, [this] { guarded("disk health selection", [&] { selected(); }); });
  v->addWidget(table_, 1);

  detail_ = new QLabel(this);
  detail_->setWordWrap(true);
  detail_->setTextFormat(Qt::RichText);
  detail_->setTextInteractionFlags(Qt::TextSelectableByMouse);
  v->addWidget(detail_);
  auto* hint = new QLabel(
      QStringLiteral("Dịch vụ ghi hình tự kiểm tra mỗi 30 phút. 🟡 Cần theo dõi: chưa hỏng nhưng có dấu hiệu (nóng, "
                     "sector đã thay, lỗi cáp, chạy lâu năm). 🔴 Nên thay ngay: ổ báo sắp hỏng hoặc có sector không "
                     "đọc được – chép bản ghi quan trọng ra và thay ổ."),
      this);
  hint->setObjectName(QStringLiteral("HintLabel"));
  hint->setWordWrap(true);
  v->addWidget(hint);
  updated_ = new QLabel(this);
  updated_->setObjectName(QStringLiteral("ResultLine"));
  updated_->setTextFormat(Qt::PlainText);
  updated_->setWordWrap(true);
  v->addWidget(updated_);

  auto* buttons = new QHBoxLayout;
  scan_btn_ = new QPushButton(view::CHECK_AGAIN, this);
  test_btn_ = new QPushButton(QStringLiteral("Tự kiểm tra nhanh (~2 phút)"), this);
  test_btn_->setToolTip(
      QStringLiteral("Ổ tự đọc thử bề mặt; ghi hình vẫn chạy bình thường. Hệ thống có thể hỏi mật khẩu máy."));
  forget_btn_ = new QPushButton(QStringLiteral("Bỏ ổ đã tháo khỏi danh sách"), this);
  forget_btn_->setToolTip(QStringLiteral("Ổ đã tháo hẳn / thay ổ khác → không báo 'không thấy ổ' nữa"));
  auto* close = new QPushButton(QStringLiteral("Đóng"), this);
  buttons->addWidget(scan_btn_);
  buttons->addWidget(test_btn_);
  buttons->addWidget(forget_btn_);
  buttons->addStretch(1);
  buttons->addWidget(close);
  v->addLayout(buttons);
  connect(scan_btn_, &QPushButton::clicked, this, [this] { guarded("disk health rescan", [&] { rescan(); }); });
  connect(test_btn_, &QPushButton::clicked, this, [this] { guarded("disk self-test", [&] { selftest(); }); });
  connect(forget_btn_, &QPushButton::clicked, this, [this] { guarded("forget drive", [&] { forget(); }); });
  connect(close, &QPushButton::clicked, this, [this] { guarded("disk health close", [&] { accept(); }); });

  const Json report = diskhealth::load_report();
  show_report(report);
  // Wide enough for the ten columns side by side where the screen has the room; on a narrower
  // screen as wide as it, the table scrolling sideways.
  const QMargins m = v->contentsMargins();
  table_->ensurePolished();
  const QRect room = (screen() ? screen() : QGuiApplication::primaryScreen())->availableGeometry();
  resize(std::min(full_width(table_) + m.left() + m.right(), room.width() - 16),
         std::min(560, room.height() - 48));
  if (report.empty()) rescan();
}

void DiskHealthDialog::show_report(const Json& report) {
  alert_label_->setText(view::alerts_html(alerts_));
  rows_ = view::rows_of(report);
  table_->clearSelection();
  table_->setRowCount(int(rows_.size()));
  for (int r = 0; r < int(rows_.size()); ++r) {
    const view::Row row = view::row_cells(rows_[size_t(r)]);
    for (int c = 0; c < row.cells.size(); ++c) {
      auto* item = new QTableWidgetItem(row.cells[c]);
      if (c == 0) item->setForeground(QBrush(QColor(row.color)));
      table_->setItem(r, c, item);
    }
  }
  updated_->setText(view::updated_text(report));
  branding::set_state(updated_, QString());
  if (!rows_.empty()) table_->selectRow(0);
  selected();
}

const Json* DiskHealthDialog::current() const {
  const int r = table_->currentRow();
  return r >= 0 && r < int(rows_.size()) ? &rows_[size_t(r)] : nullptr;
}

void DiskHealthDialog::selected() {
  const Json* d = current();
  test_btn_->setEnabled(d && !view::is_missing(*d) && jsonio::flag(*d, "smart"));
  forget_btn_->setEnabled(d && view::is_missing(*d));
  detail_->setText(d ? view::detail_html(*d) : QString());
}

void DiskHealthDialog::rescan() {
  // Reading every drive takes seconds: the button and the status line say the check runs until
  // it has ended, whatever the last one said.
  scan_btn_->setEnabled(false);
  scan_btn_->setText(view::CHECKING);
  updated_->setText(view::CHECKING);
  branding::set_state(updated_, QString());
  run_async(
      this, [settings = settings_] { return diskhealth::check(settings); },
      [this](std::optional<Json> report, std::exception_ptr error) {
        guarded("disk health check done", [&] {
          scan_btn_->setEnabled(true);
          scan_btn_->setText(view::CHECK_AGAIN);
          if (error) {
            updated_->setText(QStringLiteral("Lỗi khi kiểm tra: ") + QString::fromStdString(errors::message_of(error)));
            branding::set_state(updated_, QStringLiteral("error"));
            return;
          }
          show_report(*report);
        });
      });
}

void DiskHealthDialog::selftest() {
  const Json* d = current();
  if (!d) return;
  // The request may wait up to two minutes for the system's password prompt: never on the GUI
  // thread, and one at a time.
  test_btn_->setEnabled(false);
  run_async(
      this, [key = jsonio::text(*d, "key")] { return diskhealth::start_selftest(key); },
      [this](std::optional<QString> err, std::exception_ptr error) {
        guarded("disk self-test done", [&] {
          selected();
          const QString text = error ? QString::fromStdString(errors::message_of(error)) : *err;
          if (!text.isEmpty())
            prompter_->warning(this, QStringLiteral("Tự kiểm tra"), QStringLiteral("Chưa chạy được:\n") + text);
          else
            prompter_->information(this, QStringLiteral("Tự kiểm tra"),
                                   QStringLiteral("Ổ đang tự kiểm tra (khoảng 2 phút). Bấm «Kiểm tra lại ngay» sau "
                                                  "ít phút để xem kết quả."));
        });
      });
}

void DiskHealthDialog::forget() {
  const Json* d = current();
  if (!d || !view::is_missing(*d)) return;
  const QString key = jsonio::text(*d, "key");
  if (!prompter_->question(this, QStringLiteral("Bỏ ổ"),
                           QStringLiteral("Bỏ ổ ") + jsonio::text(*d, "model") + QStringLiteral(" (") +
                               jsonio::text(*d, "serial") + QStringLiteral(") khỏi danh sách theo dõi?")))
    return;
  try {
    diskhealth::forget(key);
  } catch (const std::exception& e) {
    prompter_->warning(this, QStringLiteral("Bỏ ổ"), QStringLiteral("Không bỏ được: ") + QString::fromUtf8(e.what()));
  }
  show_report(diskhealth::load_report());
}

}  // namespace korvessa::gui
