#include "gui/storage/disk_dialog.h"

#include <QBrush>
#include <QCoreApplication>
#include <QDialogButtonBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QItemSelectionModel>
#include <QLabel>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QStyle>
#include <QTableWidget>
#include <QThread>
#include <QTime>
#include <QVBoxLayout>
#include <mutex>
#include <set>

#include "core/base/errors.h"
#include "core/base/log.h"
#include "core/ipc/recorder_ctl.h"
#include "core/storage/disk_commands.h"
#include "gui/common/guarded_slot.h"
#include "gui/common/line_process.h"
#include "gui/common/tables.h"
#include "gui/common/workers.h"
#include "gui/storage/disk_rules.h"

namespace korvessa::gui {

namespace rules = disk_rules;
using disks::Disk;

namespace {

DiskDialogEnv with_defaults(DiskDialogEnv env) {
  if (!env.list_disks) env.list_disks = [] { return disks::list_disks(); };
  if (!env.service_running)
    env.service_running = [] { return recorder_ctl::running_pid().has_value(); };
  if (!env.stop_service) env.stop_service = [] { return recorder_ctl::stop() != recorder_ctl::Stopped::still_running; };
  if (!env.check_script) env.check_script = [](const QString& s) { disks::require_trusted_script(s); };
  if (!env.start_service)
    env.start_service = [] {
      // systemctl may take its whole time-out: on the GUI thread the call goes to a worker, whose
      // failure is logged (the window's own start, handed in, also tells the window).
      QCoreApplication* app = QCoreApplication::instance();
      if (!app || QThread::currentThread() != app->thread()) return recorder_ctl::start();
      run_async(app, [] { recorder_ctl::start(); }, [](std::exception_ptr error) {
        if (error)
          log::get_logger("korvessa.disk").error("không bật lại được dịch vụ ghi hình: %s", errors::message_of(error));
      });
    };
  return env;
}

}  // namespace

DiskDialog::DiskDialog(config::Config& config, QWidget* parent, std::shared_ptr<Prompter> prompter,
                       DiskDialogEnv env)
    : QDialog(parent),
      config_(config),
      prompter_(prompter ? std::move(prompter) : qt_prompter()),
      env_(with_defaults(std::move(env))) {
  build();
  refresh();
}

DiskDialog::~DiskDialog() {
  if (stop_ticket_) {
    std::lock_guard lock(stop_ticket_->mutex);
    if (!stop_ticket_->returned) {
      // Starting now would race the stop still under way: the worker starts it afterwards.
      stop_ticket_->abandoned = true;
      service_down_ = false;
    }
  }
  // Whatever cut the operation short, the recordings go on.
  korvessa::guarded("dịch vụ ghi hình sau khi đóng quản lý ổ", [this] { restart_service(); },
                    log::get_logger("korvessa.disk"));
}

void DiskDialog::build() {
  setWindowTitle(QStringLiteral("Quản lý ổ cứng"));
  resize(820, 440);

  table_ = make_table({QStringLiteral("Ổ"), QStringLiteral("Dung lượng"), QStringLiteral("Loại"),
                       QStringLiteral("Model"), QStringLiteral("Hiện trạng"),
                       QStringLiteral("Đã dùng")},
                      this);
  table_->horizontalHeader()->setSectionResizeMode(QHeaderView::ResizeToContents);
  table_->horizontalHeader()->setSectionResizeMode(4, QHeaderView::Stretch);
  table_->setSelectionBehavior(QAbstractItemView::SelectRows);
  table_->setSelectionMode(QAbstractItemView::SingleSelection);
  table_->setEditTriggers(QAbstractItemView::NoEditTriggers);
  table_->verticalHeader()->hide();
  connect(table_, &QTableWidget::itemSelectionChanged, this,
          [this] { guarded("chọn ổ", [this] { update_actions(); }); });

  info_ = new QLabel(this);
  info_->setWordWrap(true);
  info_->setTextFormat(Qt::PlainText);  // device texts must never be read as markup

  progress_ = new QProgressBar(this);
  progress_->setMaximum(rules::STEPS);
  progress_->setFormat(QStringLiteral("%v/%m bước"));
  progress_->hide();

  step_label_ = new QLabel(this);
  step_label_->setObjectName("StepLabel");
  step_label_->setTextFormat(Qt::PlainText);

  log_view_ = new QPlainTextEdit(this);
  log_view_->setReadOnly(true);
  log_view_->setObjectName("FormatLog");
  log_view_->setMinimumHeight(140);
  log_view_->hide();

  refresh_btn_ = new QPushButton(QStringLiteral("Làm mới"), this);
  use_btn_ = new QPushButton(QStringLiteral("Dùng ổ này để lưu (không định dạng)"), this);
  format_btn_ = new QPushButton(QStringLiteral("Định dạng làm ổ lưu trữ…"), this);
  format_btn_->setObjectName("DangerButton");
  connect(refresh_btn_, &QPushButton::clicked, this,
          [this] { guarded("làm mới danh sách ổ", [this] { refresh(); }); });
  connect(use_btn_, &QPushButton::clicked, this,
          [this] { guarded("dùng ổ để lưu", [this] { use_existing(); }); });
  connect(format_btn_, &QPushButton::clicked, this,
          [this] { guarded("định dạng ổ", [this] { format(); }); });

  auto* row = new QHBoxLayout;
  row->addWidget(refresh_btn_);
  row->addStretch(1);
  row->addWidget(use_btn_);
  row->addWidget(format_btn_);

  auto* hint = new QLabel(
      QStringLiteral(
          "Định dạng chuẩn cho đầu ghi: GPT + ext4 tối ưu cho file video lớn (không chừa 5% dung "
          "lượng cho hệ thống, ít inode), gắn cố định theo UUID với tùy chọn noatime (giảm ghi "
          "thừa) và nofail (ổ hỏng hoặc bị tháo thì máy vẫn khởi động được). Ổ hệ thống luôn bị "
          "khóa, không định dạng được."),
      this);
  hint->setObjectName("HintLabel");
  hint->setWordWrap(true);

  auto* box = new QDialogButtonBox(QDialogButtonBox::Close, this);
  box->button(QDialogButtonBox::Close)->setText(QStringLiteral("Đóng"));
  connect(box, &QDialogButtonBox::rejected, this, guarded_slot("disk dialog close", this, &DiskDialog::reject));

  auto* layout = new QVBoxLayout(this);
  layout->addWidget(table_, 1);
  layout->addWidget(info_);
  layout->addLayout(row);
  layout->addWidget(step_label_);
  layout->addWidget(progress_);
  layout->addWidget(log_view_);
  layout->addWidget(hint);
  layout->addWidget(box);
}

void DiskDialog::refresh() {
  std::vector<Disk> fresh;
  try {
    fresh = env_.list_disks();
  } catch (const std::exception& e) {
    info_->setText(QStringLiteral("Không đọc được danh sách ổ: ") + QString::fromUtf8(e.what()));
    return;
  }
  fill(std::move(fresh));
}

void DiskDialog::fill(std::vector<Disk> fresh) {
  // A row number that now names another disk must not carry the operator's choice over to it.
  if (!rules::same_rows(disks_, fresh)) table_->clearSelection();
  disks_ = std::move(fresh);
  const auto recording = recording_disk();

  table_->setRowCount(int(disks_.size()));
  for (std::size_t i = 0; i < disks_.size(); ++i) {
    const Disk& d = disks_[i];
    set_row(table_, int(i), rules::row_cells(d, recording && *recording == i));
    if (d.is_system())
      for (int c = 0; c < table_->columnCount(); ++c)
        table_->item(int(i), c)->setForeground(QBrush(Qt::gray));
  }
  update_actions();
}

const Disk* DiskDialog::selected() const {
  std::set<int> rows;
  for (const QModelIndex& index : table_->selectionModel()->selectedIndexes())
    rows.insert(index.row());
  if (rows.empty()) return nullptr;
  const int row = *rows.begin();
  if (row < 0 || row >= int(disks_.size())) return nullptr;
  return &disks_[std::size_t(row)];
}

std::optional<std::size_t> DiskDialog::recording_disk() const {
  return rules::disk_holding(disks_, config_.settings.recordings_dir);
}

void DiskDialog::update_actions() {
  const rules::Actions a = rules::actions_for(selected(), busy());
  format_btn_->setEnabled(a.format);
  use_btn_->setEnabled(a.use);
  info_->setText(a.info);
}

void DiskDialog::reject() {
  if (busy()) {
    prompter_->warning(this, QStringLiteral("Đang định dạng"),
                       QStringLiteral("Hãy chờ định dạng xong rồi mới đóng."));
    return;
  }
  QDialog::reject();
}

void DiskDialog::log_pane(const QString& text, const QString& level) {
  log_view_->appendPlainText(
      rules::log_line(QTime::currentTime().toString(QStringLiteral("HH:mm:ss")), level, text));
}

void DiskDialog::set_progress_state(const QString& state) {
  progress_->setProperty("state", state);
  progress_->style()->unpolish(progress_);
  progress_->style()->polish(progress_);
}

bool DiskDialog::save_config() {
  try {
    config_.save();
    return true;
  } catch (const std::exception& e) {
    log::get_logger("korvessa.disk").error("không lưu được cấu hình: %s", e.what());
    prompter_->warning(this, QStringLiteral("Không lưu được cấu hình"),
                       QStringLiteral("Không lưu được cấu hình: ") + QString::fromUtf8(e.what()));
    return false;
  }
}

}  // namespace korvessa::gui
