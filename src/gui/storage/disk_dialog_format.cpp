// Formatting a disk: the typed confirmation, the service stopped while the disk holds a storage
// location, the root script through the privilege launcher with its output lines driving the step
// bar and the log pane, and the end of the run.
#include <unistd.h>

#include <QLabel>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>

#include "core/base/jsonio.h"
#include "core/base/log.h"
#include "core/storage/disk_commands.h"
#include "core/storage/locations.h"
#include "core/storage/storage.h"
#include "gui/common/guarded_slot.h"
#include "gui/common/line_process.h"
#include "gui/common/workers.h"
#include "gui/storage/disk_dialog.h"
#include "gui/storage/disk_rules.h"

namespace korvessa::gui {

namespace rules = disk_rules;
using disks::Disk;

namespace {

log::Logger& disk_log() { return log::get_logger("korvessa.disk"); }

QString human(std::int64_t n) { return storage::human(double(n)); }

}  // namespace

void DiskDialog::format() {
  const Disk* d = selected();
  if (!d || d->is_system() || busy()) return;
  const Disk chosen = *d;
  const disks::NewMount shown = disks::next_mount(disks_);

  const auto typed = prompter_->get_text(this, QStringLiteral("Xác nhận định dạng"),
                                         rules::confirm_text(chosen, shown.mountpoint), QString());
  if (!typed) return;
  if (!rules::confirmed(*typed)) {
    prompter_->information(this, QStringLiteral("Đã hủy"),
                           QStringLiteral("Chữ xác nhận không đúng – không định dạng."));
    return;
  }
  if (const QString why = recheck(chosen); !why.isEmpty()) {
    refuse(why);
    return;
  }

  Run run;
  run.disk = chosen;
  // The mount point the operator confirmed must still be free on the fresh listing.
  if (disks::next_mount(disks_) != shown) {
    refuse(QStringLiteral("Điểm gắn ") + shown.mountpoint +
           QStringLiteral(" vừa có ổ khác dùng – không định dạng. Hãy thử lại."));
    return;
  }
  run.label = shown.label;
  run.mount = shown.mountpoint;
  // Every storage location on the disk loses its folder: the service must not write there while
  // the disk is wiped, whichever location it is.
  for (const auto& loc : locations::locations(config_.settings)) {
    const auto at = rules::disk_holding(disks_, loc.path);
    if (!at || disks_[*at].path != chosen.path) continue;
    if (loc.is_main()) run.main_on_disk = true;
    else run.stale_extras.push_back(loc.id);
  }
  run_ = std::move(run);

  const bool on_disk = run_->main_on_disk || !run_->stale_extras.empty();
  bool running = true;  // when it cannot be told, stopping is the safe side
  if (on_disk) {
    try {
      running = env_.service_running();
    } catch (const std::exception& e) {
      disk_log().error("không biết dịch vụ ghi hình có chạy không: %s", e.what());
    }
  }
  if (!on_disk || !running) {
    launch();
    return;
  }
  stage_ = Stage::stopping;
  service_down_ = true;
  run_->stopped_service = true;
  update_actions();
  refresh_btn_->setEnabled(false);
  step_label_->setText(QStringLiteral("Đang dừng dịch vụ ghi hình…"));
  stop_ticket_ = std::make_shared<StopTicket>();
  stop_ticket_->start = env_.start_service;
  run_async(
      this,
      [stop = env_.stop_service, ticket = stop_ticket_] {
        bool gone = false;
        try {
          gone = stop();
        } catch (const std::exception& e) {
          disk_log().error("dừng dịch vụ ghi hình: %s", e.what());
        }
        std::lock_guard lock(ticket->mutex);
        ticket->returned = true;
        if (ticket->abandoned) {
          try {
            ticket->start();
          } catch (const std::exception& e) {
            disk_log().error("không bật lại được dịch vụ ghi hình: %s", e.what());
          }
        }
        return gone;
      },
      [this](std::optional<bool> gone, std::exception_ptr) {
        stop_ticket_.reset();
        after_stop(gone && *gone);
      });
}

QString DiskDialog::recheck(const Disk& confirmed_disk) {
  std::vector<Disk> fresh;
  try {
    fresh = env_.list_disks();
  } catch (const std::exception& e) {
    return QStringLiteral("Không đọc được danh sách ổ: ") + QString::fromUtf8(e.what());
  }
  const Disk* now = nullptr;
  for (const Disk& d : fresh)
    if (d.path == confirmed_disk.path) now = &d;
  if (now && rules::same_disk(*now, confirmed_disk) && !now->is_system()) {
    fill(std::move(fresh));
    return {};
  }
  disk_log().warning("không định dạng %s: ổ đã thay đổi từ lúc xác nhận", confirmed_disk.path);
  return QStringLiteral("Ổ ") + confirmed_disk.path +
         QStringLiteral(" đã thay đổi hoặc không còn như lúc xác nhận – không định dạng. Hãy chọn "
                        "lại ổ rồi thử lại.");
}

void DiskDialog::refuse(const QString& why) {
  prompter_->warning(this, QStringLiteral("Không định dạng"), why);
  refresh();
}

void DiskDialog::after_stop(bool gone) {
  if (!run_) return;
  if (!gone) {
    stage_ = Stage::idle;
    restart_service();
    const QString msg = QStringLiteral("Dịch vụ ghi hình chưa dừng hẳn – chưa định dạng ổ.");
    step_label_->setText(QStringLiteral("✘ ") + msg);
    disk_log().warning("định dạng thất bại: %s", msg);
    run_.reset();
    refresh_btn_->setEnabled(true);
    prompter_->warning(this, QStringLiteral("Định dạng không thành công"), msg);
    refresh();
    return;
  }
  // Stopping took a while: the disk must still be the one confirmed.
  if (const QString why = recheck(run_->disk); !why.isEmpty()) {
    stage_ = Stage::idle;
    run_.reset();
    restart_service();
    refresh_btn_->setEnabled(true);
    refuse(why);
    return;
  }
  launch();
}

void DiskDialog::launch() {
  Run& run = *run_;
  QStringList command;
  try {
    env_.check_script(disks::format_script());
    command = disks::format_command(run.disk, run.label, run.mount, getuid(), getgid());
  } catch (const std::exception& e) {
    stage_ = Stage::idle;
    run_.reset();
    restart_service();
    refresh_btn_->setEnabled(true);
    const QString msg = QString::fromUtf8(e.what());
    step_label_->setText(QStringLiteral("✘ ") + msg);
    disk_log().warning("định dạng thất bại: %s", msg);
    prompter_->warning(this, QStringLiteral("Định dạng không thành công"), msg);
    refresh();
    return;
  }
  if (!env_.launcher.isEmpty() && !command.isEmpty()) command[0] = env_.launcher;

  disk_log().warning("bắt đầu định dạng %s (%s %s) → %s", run.disk.path, run.disk.model,
                     run.disk.serial, run.mount);
  proc_ = new LineProcess(this);
  connect(proc_, &LineProcess::line, this,
          [this](const QString& l) { guarded("dòng của định dạng", [&] { on_line(l); }); });
  connect(proc_, &LineProcess::finished, this, [this](const process::ExitStatus& st) {
    guarded("kết thúc định dạng", [&] { on_finished(st); });
  });

  progress_->setValue(0);
  set_progress_state(QString());
  progress_->show();
  log_view_->clear();
  log_view_->show();
  resize(width(), std::max(height(), 640));
  log_pane(QStringLiteral("Định dạng %1 (%2 %3, %4)")
               .arg(run.disk.path, run.disk.model, run.disk.serial, human(run.disk.size)));
  log_pane(QStringLiteral("Đang chờ nhập mật khẩu quản trị Linux…"));
  step_label_->setText(QStringLiteral("Đang chờ nhập mật khẩu quản trị Linux (cửa sổ Authenticate)…"));
  run.last_error.clear();
  run.done_dir.clear();
  stage_ = Stage::running;
  update_actions();
  refresh_btn_->setEnabled(false);

  try {
    proc_->start(process::to_argv(command));
  } catch (const process::SpawnError& e) {
    // No end will ever be reported for a program that never ran: end the run here.
    run.last_error = QStringLiteral("Không chạy được ") + command.value(0) + QStringLiteral(": ") +
                     QString::fromUtf8(e.what());
    log_pane(run.last_error, QStringLiteral("error"));
    on_finished(process::ExitStatus{});
  }
}

void DiskDialog::on_line(const QString& raw) {
  if (!run_) return;
  const rules::ScriptLine l = rules::parse_line(raw);
  switch (l.kind) {
    case rules::ScriptLine::Kind::blank:
      return;
    case rules::ScriptLine::Kind::step:
      progress_->setValue(l.number);
      step_label_->setText(rules::step_label(l.number, l.text));
      log_pane(l.text, QStringLiteral("step"));
      break;
    case rules::ScriptLine::Kind::info:
      log_pane(l.text, QStringLiteral("info"));
      break;
    case rules::ScriptLine::Kind::error:
      run_->last_error = l.text;
      log_pane(l.text, QStringLiteral("error"));
      break;
    case rules::ScriptLine::Kind::done:
      run_->done_dir = l.text;
      break;
    case rules::ScriptLine::Kind::plain:
      log_pane(l.text);
      break;
  }
  disk_log().info("format: %s", raw.trimmed());
}

void DiskDialog::on_finished(const process::ExitStatus& status) {
  if (proc_) {
    proc_->deleteLater();
    proc_ = nullptr;
  }
  stage_ = Stage::idle;
  refresh_btn_->setEnabled(true);
  if (!run_) {
    restart_service();
    return;
  }
  const Run run = *run_;

  if (status.success() && !run.done_dir.isEmpty()) {
    const QString folder = run.done_dir;
    progress_->setValue(rules::STEPS);
    step_label_->setText(QStringLiteral("✔ Định dạng xong."));
    log_pane(QStringLiteral("Hoàn tất – bản ghi sẽ lưu vào ") + folder, QStringLiteral("ok"));
    disk_log().warning("định dạng xong, lưu vào %s", folder);
    // The new folder is saved before the service starts again (the save starts it at once),
    // so the service never starts on the wiped disk's old folder.
    const bool repointed = settle_stale(folder);
    if (!repointed || run.main_on_disk) switch_storage(folder);
    else refresh();
    restart_service();
  } else {
    QString msg = rules::failure_message(status, run.last_error);
    if (run.last_error.isEmpty()) log_pane(msg, QStringLiteral("error"));
    set_progress_state(QStringLiteral("error"));
    step_label_->setText(QStringLiteral("✘ ") + msg);
    disk_log().warning("định dạng thất bại: %s", msg);
    QString box = msg;
    if (service_down_ && run.main_on_disk && !rules::disk_untouched(status, run.last_error)) {
      hold_service_ = true;
      box += QStringLiteral("\n\nDịch vụ ghi hình vẫn dừng: thư mục bản ghi nằm trên ổ này. Hãy chọn "
                            "ổ lưu trữ (Dùng ổ này để lưu, hoặc định dạng lại), ghi hình sẽ tự "
                            "bật lại.");
      disk_log().warning("dịch vụ ghi hình vẫn dừng sau khi định dạng %s thất bại", run.disk.path);
    }
    restart_service();
    prompter_->warning(this, QStringLiteral("Định dạng không thành công"), box);
    refresh();
  }
  run_.reset();
  update_actions();
}

void DiskDialog::restart_service() {
  if (!service_down_ || hold_service_) return;
  service_down_ = false;
  try {
    env_.start_service();
    disk_log().info("đã bật lại dịch vụ ghi hình sau thao tác trên ổ");
  } catch (const std::exception& e) {
    disk_log().error("không bật lại được dịch vụ ghi hình: %s", e.what());
    prompter_->warning(this, QStringLiteral("Dịch vụ ghi hình"),
                       QStringLiteral("Không bật lại được dịch vụ ghi hình: ") +
                           QString::fromUtf8(e.what()));
  }
}

bool DiskDialog::settle_stale(const QString& folder) {
  if (!run_) return false;
  config::Settings& s = config_.settings;
  bool repointed = false, changed = false;
  const auto is_location = [&s](const QString& f) {
    const QString real = locations::canonical_path(f);
    for (const auto& loc : locations::locations(s))
      if (locations::canonical_path(loc.path) == real) return true;
    return false;
  };
  for (const QString& id : run_->stale_extras) {
    if (!s.extra_storages.is_array()) break;
    auto& list = s.extra_storages;
    auto it = std::find_if(list.begin(), list.end(), [&id](const config::Json& e) {
      return jsonio::text(e, "id") == id;
    });
    if (it == list.end()) continue;
    const QString name = jsonio::text(*it, "name");
    const QString path = jsonio::text(*it, "path");
    const QString which = QStringLiteral("Ổ phụ “") + name + QStringLiteral("” (") + path +
                          QStringLiteral(") nằm trên ổ vừa định dạng nên thư mục cũ không còn.");
    if (!repointed && !is_location(folder) &&
        prompter_->question(this, QStringLiteral("Ổ phụ cũ"),
                            which + QStringLiteral("\n\nTrỏ ổ phụ này sang thư mục mới ") + folder +
                                QStringLiteral("? Camera đang lưu ở ổ phụ này sẽ lưu vào đó."))) {
      (*it)["path"] = folder.toStdString();
      repointed = changed = true;
      disk_log().info("ổ phụ %s trỏ sang %s", id, folder);
      continue;
    }
    if (prompter_->question(this, QStringLiteral("Ổ phụ cũ"),
                            which + QStringLiteral("\n\nBỏ ổ phụ này khỏi danh sách? Camera lưu ở "
                                                   "đó sẽ chuyển về ổ chính."))) {
      list.erase(it);
      for (const auto& cam : config_.cameras)
        if (cam->storage_id == id) cam->storage_id.clear();
      changed = true;
      disk_log().info("bỏ ổ phụ %s (%s)", id, path);
    }
  }
  if (changed) save_config();
  return repointed;
}

}  // namespace korvessa::gui
