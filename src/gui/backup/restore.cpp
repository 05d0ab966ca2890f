#include "gui/backup/restore.h"

#include <unistd.h>

#include <QDir>
#include <QFileInfo>
#include <cerrno>
#include <cstring>

#include "core/base/errors.h"
#include "core/base/log.h"
#include "core/base/numfmt.h"
#include "core/base/paths.h"
#include "core/base/privileged.h"
#include "core/model/crypto.h"
#include "core/storage/config_backups.h"
#include "gui/common/branding.h"
#include "gui/common/busy.h"

namespace korvessa::gui {

namespace {

const QString CAPTION = QStringLiteral("Khôi phục cấu hình");

QString expand(const QString& p) {
  return p == "~" || p.startsWith("~/") ? paths::home_dir() + p.mid(1) : p;
}

QString shown(const std::string& s, int max = 200) { return backup::printable(s, max); }

const log::Logger& rlog() { return log::get_logger("korvessa.gui"); }

// A refused archive: the sentence is shown, the reader's own words only logged.
void refused_log(const QString& file, const backup::BackupError& e) {
  if (e.detail.empty())
    rlog().warning("file sao lưu %s bị từ chối: %s", file, e.what());
  else
    rlog().warning("file sao lưu %s bị từ chối: %s (%s)", file, e.what(), e.detail);
}

QString manifest_text(const backup::Json& m, const char* key, const QString& fallback) {
  const backup::Json* v = jsonio::member(m, key);
  if (!v) return fallback;
  if (v->is_string()) return shown(v->get<std::string>(), 120);
  if (v->is_number_integer()) return QString::number(v->get<long long>());
  return shown(v->dump(), 120);
}

void fill_defaults(RestoreEnv& env) {
  if (!env.removable_drives) env.removable_drives = [] { return removable::removable_drives(); };
  if (!env.find_backups) env.find_backups = [](const config::Settings* s) { return backup::find_auto_backups(s); };
  if (!env.find_old_drives) env.find_old_drives = [](const QStringList& p) { return disks::find_old_drives(p); };
  if (!env.run_attach)
    env.run_attach = [](const std::vector<std::string>& argv, double t) { return process::run(argv, t); };
  if (!env.check_script) env.check_script = [](const QString& s) { privileged::require_trusted_script(s); };
}

// One privileged mount, off the GUI thread; failures to start become a run outcome with a text.
process::RunResult attach_run(QWidget* parent, const disks::OldDrive& d, const RestoreEnv& env) {
  process::RunResult failed;
  failed.status = {process::ExitKind::normal, 1, 0};
  // Only /mnt/<plain name> may reach the root script, whatever the archive said.
  if (disks::mount_root(d.mount_root) != d.mount_root || d.mount_root.isEmpty()) {
    failed.err = "Điểm gắn không hợp lệ: " + shown(d.mount_root.toStdString()).toStdString();
    return failed;
  }
  QStringList cmd;
  try {
    cmd = disks::attach_command(d.partition, d.mount_root, ::getuid(), ::getgid());
    env.check_script(disks::attach_script());
  } catch (const std::exception& e) {
    failed.err = e.what();
    return failed;
  }
  const std::vector<std::string> argv = process::to_argv(cmd);
  auto run = env.run_attach;
  process::RunResult r = wait_off_thread(parent, QStringLiteral("Đang gắn lại ổ… (hệ thống sẽ hỏi mật khẩu máy)"),
                                         [run, argv] { return run(argv, ATTACH_TIMEOUT); });
  if (r.not_found || r.status.kind == process::ExitKind::launch_failed) {
    failed.err = "Không chạy được pkexec: " + std::string(std::strerror(r.launch_error ? r.launch_error : ENOENT));
    return failed;
  }
  if (r.timed_out()) {
    failed.err = "Quá 180 giây chưa gắn xong (chưa nhập mật khẩu quản trị?)";
    return failed;
  }
  return r;
}

}  // namespace

namespace restore_view {

QString gb(long long bytes) {
  if (bytes >= 1000000000000LL) return numfmt::qfixed(double(bytes) / 1e12, 1) + QStringLiteral(" TB");
  return numfmt::qfixed(double(bytes) / 1e9, 0) + QStringLiteral(" GB");
}

QString describe(const disks::OldDrive& d) {
  const QString disk = d.disk.model.isEmpty() ? d.disk.path : d.disk.model;
  QString text = shown(disk.toStdString()) + " " + gb(d.disk.size) + QStringLiteral(" – phân vùng ") +
                 shown(d.partition.path.toStdString());
  if (!d.partition.label.isEmpty())
    text += QStringLiteral(" nhãn “") + shown(d.partition.label.toStdString()) + QStringLiteral("”");
  return text;
}

QString question_text(const backup::Json& m) {
  QString created = manifest_text(m, "created", QStringLiteral("?"));
  created.replace('T', ' ');
  return QStringLiteral("Khôi phục cấu hình «%1» (%2 camera, tạo lúc %3, phiên bản %4)?\n\nToàn bộ camera, cài đặt, "
                        "tài khoản hiện tại sẽ được THAY bằng cấu hình trong file (cấu hình hiện tại được sao lưu lại "
                        "trước). Bản ghi không đổi.")
      .arg(manifest_text(m, "name", QString()), manifest_text(m, "cameras", QStringLiteral("?")), created,
           manifest_text(m, "version", QStringLiteral("?")));
}

AttachOutcome attach_outcome(const process::RunResult& r) {
  const int code = r.status.kind == process::ExitKind::normal ? r.status.code : -1;
  const QString out = QString::fromUtf8(r.out.data(), qsizetype(r.out.size()));
  QString error;
  for (const QString& line : out.split('\n')) {
    if (line.startsWith(QLatin1String("ERROR "))) {
      error = line.mid(6);
      break;
    }
  }
  AttachOutcome o;
  if (code == 0 && out.contains(QLatin1String("DONE"))) {
    o.attached = true;
  } else if (privileged::pkexec_cancelled(code) && error.isEmpty()) {
    o.silent = true;
  } else {
    o.detail = error.isEmpty() ? shown(QString::fromUtf8(r.err.data(), qsizetype(r.err.size())).trimmed().toStdString(), 400)
                               : shown(error.toStdString(), 400);
  }
  return o;
}

QString failure_text(const std::exception& error) {
  QString why = QStringLiteral("Lỗi khi đọc ghi cấu hình – cấu hình hiện tại được giữ nguyên.");
  if (const auto* sys = dynamic_cast<const std::system_error*>(&error)) {
    switch (errors::kind_of(sys->code())) {
      case errors::Kind::permission: why = QStringLiteral("Không có quyền đọc file hoặc ghi vào thư mục cấu hình."); break;
      case errors::Kind::read_only: why = QStringLiteral("Thư mục cấu hình chỉ cho đọc, không ghi được."); break;
      case errors::Kind::disk_full: why = QStringLiteral("Ổ chứa cấu hình đã đầy – xóa bớt file rồi thử lại."); break;
      case errors::Kind::not_found: why = QStringLiteral("Không tìm thấy file – ổ USB đã bị rút ra?"); break;
      default: why = QStringLiteral("Lỗi đọc ghi ổ đĩa – ổ USB đã bị rút ra hoặc bị hỏng?"); break;
    }
  }
  return QStringLiteral("Không khôi phục được:\n") + why;
}

QString result_message(const backup::RestoreResult& result, const QStringList& attached,
                       const QStringList& still_missing) {
  QString msg = QStringLiteral("Đã khôi phục cấu hình.");
  if (result.backup) msg += QStringLiteral("\nCấu hình cũ đã lưu ở: ") + *result.backup;
  if (!attached.isEmpty()) msg += QStringLiteral("\n\nĐã gắn lại ổ ghi hình cũ: ") + attached.join(", ");
  if (!result.unreadable_passwords.isEmpty())
    msg += QStringLiteral("\n\n⚠ Không giải mã được mật khẩu của các camera sau (khóa của máy khác?) – hãy "
                          "mở Sửa camera… và gõ lại mật khẩu:\n• ") +
           result.unreadable_passwords.join(QStringLiteral("\n• "));
  if (!still_missing.isEmpty()) {
    QStringList safe;
    for (const QString& p : still_missing) safe << shown(p.toStdString());
    msg += QStringLiteral("\n\n⚠ Máy này không có các ổ lưu bản ghi sau – cắm ổ vào rồi vào Hệ thống → Quản lý ổ "
                          "cứng, hoặc Cài đặt → Lưu trữ để chọn lại:\n• ") +
           safe.join(QStringLiteral("\n• "));
  }
  return msg;
}

}  // namespace restore_view

QStringList reattach(QWidget* parent, Prompter& prompter, const QStringList& paths, const RestoreEnv& given) {
  RestoreEnv env = given;
  fill_defaults(env);
  std::vector<disks::OldDrive> found;
  try {
    found = env.find_old_drives(paths);
  } catch (const std::exception&) {
    return {};  // no disk listing: every path stays missing and the message lists it
  }
  QStringList attached;
  for (const disks::OldDrive& d : found) {
    const QString text = QStringLiteral("Tìm thấy ổ ghi hình cũ:\n") + restore_view::describe(d) +
                         QStringLiteral("\n\nGắn lại vào ") + shown(d.mount_root.toStdString()) +
                         QStringLiteral(" như trước để xem bản ghi cũ và ghi tiếp?\n(KHÔNG định dạng, không xóa gì – "
                                        "hệ thống sẽ hỏi mật khẩu máy)");
    if (!prompter.question(parent, QStringLiteral("Gắn lại ổ ghi hình cũ"), text)) continue;
    const restore_view::AttachOutcome o = restore_view::attach_outcome(attach_run(parent, d, env));
    if (o.attached)
      attached << d.mount_root;
    else if (!o.silent)
      prompter.warning(parent, QStringLiteral("Gắn lại ổ"),
                       QStringLiteral("Chưa gắn được ") + d.partition.path + ":\n" + o.detail);
  }
  return attached;
}

std::optional<backup::RestoreResult> restore(QWidget* parent, Prompter& prompter, const config::Settings* settings,
                                             RestoreEnv env) {
  fill_defaults(env);
  // Listing the drives and walking the mount places for daily copies may take long (a slow or
  // sleeping disk): off the GUI thread, on a copy of the settings.
  const std::optional<config::Settings> copy = settings ? std::optional(*settings) : std::nullopt;
  struct Found {
    std::vector<removable::Drive> drives;
    QStringList autos;
  };
  const Found found = wait_off_thread(parent, QStringLiteral("Đang tìm bản sao lưu…"), [env, copy] {
    return Found{env.removable_drives(), env.find_backups(copy ? &*copy : nullptr)};
  });
  const std::vector<removable::Drive>& drives = found.drives;
  const QStringList& autos = found.autos;
  QString start = paths::home_dir();
  if (!autos.isEmpty() && drives.empty())
    start = autos.first();
  else if (!drives.empty())
    start = drives.front().path;
  QString caption = CAPTION;
  if (!autos.isEmpty()) caption += QStringLiteral(" – Bản tự sao lưu mới nhất: ") + autos.first();
  const QString filter = QStringLiteral("Cấu hình Korvessa (*") + backup::EXT + QStringLiteral(");;Tất cả (*)");
  const QString file = prompter.open_file(parent, caption, start, filter);
  if (file.isEmpty()) return std::nullopt;
  return restore_file(parent, prompter, file, std::move(env));
}

std::optional<backup::RestoreResult> restore_file(QWidget* parent, Prompter& prompter, const QString& file,
                                                  RestoreEnv env) {
  fill_defaults(env);
  backup::Json manifest;
  try {
    manifest = wait_off_thread(parent, QStringLiteral("Đang đọc bản sao lưu…"),
                               [file] { return backup::read_manifest(file); });
  } catch (const backup::BackupError& e) {
    refused_log(file, e);
    prompter.warning(parent, CAPTION, QString::fromUtf8(e.what()));
    return std::nullopt;
  } catch (const std::exception& e) {
    rlog().error("không đọc được file sao lưu %s: %s", file, e.what());
    prompter.warning(parent, CAPTION, restore_view::failure_text(e));
    return std::nullopt;
  }
  if (!prompter.question(parent, CAPTION, restore_view::question_text(manifest))) return std::nullopt;

  backup::RestoreResult result;
  try {
    result = wait_off_thread(parent, QStringLiteral("Đang khôi phục cấu hình…"),
                             [file] { return backup::import_config(file); });
  } catch (const backup::BackupError& e) {
    refused_log(file, e);
    prompter.warning(parent, CAPTION, QStringLiteral("Không khôi phục được:\n") + QString::fromUtf8(e.what()));
    return std::nullopt;
  } catch (const std::exception& e) {
    // The system's own words (English, a temporary file's path) go to the log.
    rlog().error("không khôi phục được cấu hình từ %s: %s", file, e.what());
    prompter.warning(parent, CAPTION, restore_view::failure_text(e));
    return std::nullopt;
  }
  crypto::reset_cache();

  const QStringList attached = result.missing.isEmpty() ? QStringList() : reattach(parent, prompter, result.missing, env);
  QStringList still;
  for (const QString& p : result.missing)
    if (!QFileInfo::exists(expand(p))) still << p;
  const QString msg = restore_view::result_message(result, attached, still);
  result.missing = still;
  prompter.information(parent, CAPTION, msg);
  return result;
}

namespace backup_view {

QString proposed_name(const QString& app_name, const QDate& today) {
  QString name = app_name;
  name.replace(QLatin1Char('/'), QLatin1Char('-'));
  return name + QLatin1Char('-') + today.toString(QStringLiteral("yyyy-MM-dd")) + backup::EXT;
}

QString success_text(const QString& written, int cameras, bool logo) {
  return QStringLiteral("Đã lưu ") + written + QStringLiteral("\n\nGồm: ") + QString::number(cameras) +
         QStringLiteral(" camera (kèm mật khẩu), cài đặt, lịch, tài khoản") +
         (logo ? QStringLiteral(", logo") : QString()) +
         QStringLiteral(".\nKhông gồm: bản ghi.\n\n⚠ File chứa mật khẩu camera – cất giữ cẩn thận.");
}

QString failure_text(const std::system_error& error) {
  QString why;
  switch (errors::kind_of(error.code())) {
    case errors::Kind::permission: why = QStringLiteral("Không có quyền ghi vào thư mục này – chọn nơi khác."); break;
    case errors::Kind::read_only: why = QStringLiteral("Ổ này chỉ cho đọc, không ghi được – chọn nơi khác."); break;
    case errors::Kind::disk_full: why = QStringLiteral("Ổ đã đầy – xóa bớt file hoặc chọn ổ khác."); break;
    case errors::Kind::not_found:
      why = QStringLiteral("Không tìm thấy thư mục đã chọn – ổ USB đã bị rút ra?");
      break;
    case errors::Kind::invalid: why = QStringLiteral("Tên file hoặc thư mục không dùng được – chọn tên khác."); break;
    default: why = QStringLiteral("Lỗi đọc ghi ổ đĩa – ổ USB đã bị rút ra hoặc bị hỏng?"); break;
  }
  return QStringLiteral("Không lưu được:\n") + why;
}

}  // namespace backup_view

QString backup_to_file(QWidget* parent, Prompter& prompter, const QString& app_name, int cameras, BackupEnv env) {
  if (!env.removable_drives) env.removable_drives = [] { return removable::removable_drives(); };
  if (!env.today) env.today = [] { return QDate::currentDate(); };
  const QString title = QStringLiteral("Sao lưu cấu hình");
  prompter.information(parent, title,
                       QStringLiteral("File sao lưu chứa cả khóa giải mã mật khẩu camera: ai có file này là xem được "
                                      "mật khẩu của mọi camera. Hãy cất file ở nơi an toàn (USB riêng), đừng gửi qua "
                                      "mạng hay để ở máy khác."));
  std::vector<removable::Drive> drives;
  try {
    // A drive that stops answering holds the listing: off the GUI thread.
    auto list = env.removable_drives;
    drives = wait_off_thread(parent, QStringLiteral("Đang tìm ổ USB…"), [list] { return list(); });
  } catch (const std::exception& e) {
    log::get_logger("korvessa.gui").warning("không liệt kê được ổ rời: %s", e.what());
  }
  const QString dir = drives.empty() ? paths::home_dir() : drives.front().path;
  const QString dest = prompter.save_file(parent, title, QDir(dir).filePath(backup_view::proposed_name(app_name, env.today())),
                                          QStringLiteral("Cấu hình Korvessa (*") + backup::EXT + QStringLiteral(")"));
  if (dest.isEmpty()) return {};
  try {
    // The archive takes the logo when the data folder has one (as a file): the summary says so
    // only then.
    const bool logo = QFileInfo(branding::logo_file()).isFile();
    const QString written = backup::export_config(dest);
    prompter.information(parent, title, backup_view::success_text(written, cameras, logo));
    return written;
  } catch (const std::system_error& e) {
    // The operator reads what to do; the system's own words go to the log.
    log::get_logger("korvessa.gui").error("không lưu được bản sao lưu cấu hình %s: %s", dest, e.what());
    prompter.warning(parent, title, backup_view::failure_text(e));
    return {};
  }
}

}  // namespace korvessa::gui
