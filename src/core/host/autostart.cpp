#include "core/host/autostart.h"

#include <QFile>
#include <QFileInfo>
#include <unistd.h>

#include <cerrno>
#include <stdexcept>
#include <string>
#include <system_error>
#include <vector>

#include "core/base/fileio.h"
#include "core/base/paths.h"
#include "core/base/process.h"

namespace korvessa::autostart {

namespace {

// A line break or any other control character would end a line early or smuggle in a key of its
// own, in either file.
void refuse_control(const QString& value, const char* what) {
  for (QChar c : value) {
    const char16_t u = c.unicode();
    if (u < 0x20 || u == 0x7f || (u >= 0x80 && u <= 0x9f))
      throw std::invalid_argument(std::string(what) + " chứa ký tự điều khiển");
  }
}

std::string utf8(const QString& s) { return s.toStdString(); }

std::string replace_all(std::string s, char c, const std::string& with) {
  std::string out;
  for (char ch : s) {
    if (ch == c)
      out += with;
    else
      out += ch;
  }
  return out;
}

// One word of a systemd command line or assignment: specifiers ("%") doubled, and in double
// quotes with C escapes when it holds anything beyond plain path characters.
std::string systemd_word(const std::string& word, bool dollar) {
  std::string w = replace_all(word, '%', "%%");
  if (dollar) w = replace_all(w, '$', "$$");
  bool plain = !w.empty();
  for (unsigned char c : w) {
    const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                    c >= 0x80 || std::string_view("/._-+,:=@%$").find(static_cast<char>(c)) !=
                                      std::string_view::npos;
    if (!ok) plain = false;
  }
  if (plain) return w;
  std::string q = "\"";
  for (char c : w) {
    if (c == '\\' || c == '"') q += '\\';
    q += c;
  }
  return q + "\"";
}

// One argument of a desktop entry's Exec key: quoted when it holds a reserved character, with the
// quoting escapes, then the string escape of backslashes, then "%%" for a literal percent sign.
std::string desktop_exec_arg(const std::string& arg) {
  static const std::string_view reserved = " \t\n\"'\\><~|&;$*?#()`";
  bool quote = arg.empty();
  for (char c : arg)
    if (reserved.find(c) != std::string_view::npos) quote = true;
  std::string w = arg;
  if (quote) {
    std::string q = "\"";
    for (char c : arg) {
      if (c == '"' || c == '`' || c == '$' || c == '\\') q += '\\';
      q += c;
    }
    w = q + "\"";
  }
  w = replace_all(w, '\\', "\\\\");
  return replace_all(w, '%', "%%");
}

// A desktop entry string value: backslash escaped, a leading blank kept as "\s".
std::string desktop_string(const std::string& value) {
  std::string v = replace_all(value, '\\', "\\\\");
  if (!v.empty() && v.front() == ' ') v = "\\s" + v.substr(1);
  return v;
}

process::RunResult run_checked(const std::vector<std::string>& argv, double timeout) {
  process::RunResult r = process::run(argv, timeout);
  const std::string& name = argv.front();
  if (r.not_found)
    throw std::system_error(r.launch_error ? r.launch_error : ENOENT, std::generic_category(),
                            "không tìm thấy " + name);
  if (r.status.kind == process::ExitKind::launch_failed)
    throw std::system_error(r.launch_error ? r.launch_error : EIO, std::generic_category(),
                            "không chạy được " + name);
  if (r.timed_out())
    throw std::runtime_error(name + " " + (argv.size() > 2 ? argv[2] : std::string()) + " quá " +
                             std::to_string(static_cast<int>(timeout)) + " giây");
  return r;
}

process::RunResult systemctl(std::vector<std::string> words) {
  words.insert(words.begin(), {"systemctl", "--user"});
  return run_checked(words, SYSTEMCTL_TIMEOUT);
}

std::string trimmed(const std::string& s) { return QString::fromStdString(s).trimmed().toStdString(); }

std::string user_name() { return qEnvironmentVariable("USER").toStdString(); }

void write_file(const QString& path, const std::string& text, const char* what) {
  fileio::make_folders(QFileInfo(path).absolutePath(), what);
  fileio::write_atomic(path, text, fileio::AtomicOptions{.mode = 0644});
}

void remove_file(const QString& path) {
  if (::unlink(fileio::path_bytes(path).c_str()) != 0 && errno != ENOENT)
    throw std::system_error(errno, std::generic_category(), "không xoá được " + utf8(path));
}

}  // namespace

QString unit_path() {
  return paths::home_dir() + QStringLiteral("/.config/systemd/user/") + QString::fromLatin1(SERVICE);
}

QString autostart_path() { return paths::home_dir() + QStringLiteral("/.config/autostart/korvessa.desktop"); }

std::string unit_text(const UnitInputs& in) {
  if (in.recorder_command.isEmpty()) throw std::invalid_argument("thiếu lệnh chạy dịch vụ");
  for (const QString& w : in.recorder_command) refuse_control(w, "Đường dẫn chương trình");
  refuse_control(in.korvessa_home, "KORVESSA_HOME");
  std::string t =
      "[Unit]\n"
      "Description=Korvessa - dich vu ghi hinh camera\n"
      "StartLimitIntervalSec=0\n"
      "\n"
      "[Service]\n"
      "Type=simple\n";
  if (!in.frozen) {
    refuse_control(in.project_dir, "Thư mục chương trình");
    refuse_control(in.package_dir, "Thư mục dữ liệu cài đặt");
    // WorkingDirectory takes the rest of the line as the path; only specifiers need escaping.
    t += "WorkingDirectory=" + replace_all(utf8(in.project_dir), '%', "%%") + "\n";
    t += "Environment=" + systemd_word("KORVESSA_PACKAGE_DIR=" + utf8(in.package_dir), false) + "\n";
  }
  if (!in.korvessa_home.isEmpty())
    t += "Environment=" + systemd_word("KORVESSA_HOME=" + utf8(in.korvessa_home), false) + "\n";
  else
    t += "\n";
  t += "ExecStart=";
  for (int i = 0; i < in.recorder_command.size(); ++i) {
    if (i) t += ' ';
    // systemd expands variables in the arguments, never in the program path.
    t += systemd_word(utf8(in.recorder_command[i]), i > 0);
  }
  // KillMode=mixed: the stop's SIGTERM goes to the service alone, which then asks each recorder
  // once (SIGINT) to finish its file. Sent to the whole group as well, it would reach ffmpeg as a
  // second signal, and a second signal makes ffmpeg abandon the file's index.
  t +=
      "\n"
      "Restart=always\n"
      "RestartSec=5\n"
      "TimeoutStopSec=20\n"
      "KillSignal=SIGTERM\n"
      "KillMode=mixed\n"
      "\n"
      "[Install]\n"
      "WantedBy=default.target\n";
  return t;
}

std::string entry_text(const QString& app_name, const QString& gui_command, bool frozen,
                       const QString& project_dir) {
  refuse_control(app_name, "Tên hiển thị");
  refuse_control(gui_command, "Đường dẫn chương trình");
  if (!frozen) refuse_control(project_dir, "Thư mục chương trình");
  std::string t =
      "[Desktop Entry]\n"
      "Type=Application\n";
  t += "Name=" + desktop_string(utf8(app_name)) + "\n";
  t += "Comment=Phan mem dau ghi camera\n";
  t += "Exec=" + desktop_exec_arg(utf8(gui_command)) + "\n";
  t += frozen ? std::string("\n") : "Path=" + desktop_string(utf8(project_dir)) + "\n";
  t +=
      "Terminal=false\n"
      "X-GNOME-Autostart-enabled=true\n"
      "X-GNOME-Autostart-Delay=5\n";
  return t;
}

bool service_installed() { return QFileInfo(unit_path()).isFile(); }

bool service_enabled() {
  return service_installed() && trimmed(systemctl({"is-enabled", SERVICE}).out) == "enabled";
}

bool service_active() {
  return service_installed() && trimmed(systemctl({"is-active", SERVICE}).out) == "active";
}

void install_service() {
  UnitInputs in;
  in.frozen = paths::frozen();
  in.project_dir = paths::project_dir();
  in.package_dir = paths::package_dir();
  in.korvessa_home = qEnvironmentVariable("KORVESSA_HOME");
  in.recorder_command = paths::recorder_command();
  write_file(unit_path(), unit_text(in), "không tạo được thư mục dịch vụ");
  systemctl({"daemon-reload"});
  process::RunResult en = systemctl({"enable", SERVICE});
  if (!en.status.success()) {
    const std::string err = trimmed(en.err);
    throw std::runtime_error(err.empty() ? "không bật được dịch vụ" : err);
  }
  run_checked({"loginctl", "enable-linger", user_name()}, LINGER_ENABLE_TIMEOUT);
}

void uninstall_service() {
  if (!service_installed()) return;
  systemctl({"disable", "--now", SERVICE});
  remove_file(unit_path());
  systemctl({"daemon-reload"});
}

bool start_service() { return systemctl({"start", SERVICE}).status.success(); }
bool stop_service() { return systemctl({"stop", SERVICE}).status.success(); }

bool linger_enabled() {
  process::RunResult r =
      run_checked({"loginctl", "show-user", user_name(), "-p", "Linger"}, LINGER_QUERY_TIMEOUT);
  return r.out.find("Linger=yes") != std::string::npos;
}

bool gui_autostart_enabled() {
  QFile f(autostart_path());
  if (!f.open(QIODevice::ReadOnly)) return false;
  return !f.readAll().contains("Hidden=true");
}

void set_gui_autostart(bool on, const QString& app_name) {
  if (!on) {
    remove_file(autostart_path());
    return;
  }
  const std::string text = entry_text(app_name, paths::gui_command(), paths::frozen(), paths::project_dir());
  write_file(autostart_path(), text, "không tạo được thư mục tự khởi động");
}

}  // namespace korvessa::autostart
