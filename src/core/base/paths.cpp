#include "core/base/paths.h"

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <system_error>

#include <QDir>
#include <QFileInfo>

namespace korvessa::paths {

namespace {

QString resolved_self() {
  std::error_code ec;
  auto p = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec) return QString();
  return QString::fromStdString(p.string());
}

}  // namespace

QString app_exe() {
  static const QString exe = resolved_self();
  return exe;
}

QString project_dir() { return QFileInfo(app_exe()).absolutePath(); }

QString package_dir() {
  QByteArray env = qgetenv("KORVESSA_PACKAGE_DIR");
  if (!env.isEmpty()) return QFileInfo(QString::fromLocal8Bit(env)).absoluteFilePath();
  QString p = QDir(project_dir()).absoluteFilePath("../share/korvessa");
  QString canon = QFileInfo(p).canonicalFilePath();
  return canon.isEmpty() ? QDir::cleanPath(p) : canon;
}

QString data_dir() { return package_dir() + "/data"; }

bool frozen() {
#ifdef KORVESSA_FROZEN
  return true;
#else
  return false;
#endif
}

QString home_dir() {
  QString home = QString::fromLocal8Bit(qgetenv("HOME"));
  if (home.isEmpty()) {
    struct passwd pw {};
    struct passwd* out = nullptr;
    char buf[4096];
    if (getpwuid_r(getuid(), &pw, buf, sizeof buf, &out) == 0 && out && out->pw_dir)
      home = QString::fromLocal8Bit(out->pw_dir);
  }
  // Account databases sometimes hold "/home/user/"; the paths built on it (and stored in
  // config.json) must not carry a doubled separator.
  while (home.size() > 1 && home.endsWith('/')) home.chop(1);
  return home.isEmpty() ? QStringLiteral("/") : home;
}

QString base_dir() {
  QByteArray env = qgetenv("KORVESSA_HOME");
  QString dir = env.isEmpty() ? home_dir() + "/.config/" + APP_ID : QString::fromLocal8Bit(env);
  std::error_code ec;
  std::filesystem::path p(dir.toStdString());
  // The folder holds the key, the passwords' tokens and the logs: only its owner may enter it.
  // Its parents are made as usual; a folder that exists already is left as it is.
  if (!std::filesystem::is_directory(p, ec)) {
    const std::filesystem::path folder = p.has_filename() ? p : p.parent_path();
    if (folder.has_parent_path()) std::filesystem::create_directories(folder.parent_path(), ec);
    if (!ec && ::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST)
      ec = std::error_code(errno, std::generic_category());
  }
  if (ec) throw std::system_error(ec, "không tạo được thư mục dữ liệu " + dir.toStdString());
  if (!std::filesystem::is_directory(p, ec))
    throw std::system_error(std::make_error_code(std::errc::not_a_directory),
                            "không tạo được thư mục dữ liệu " + dir.toStdString());
  return dir;
}

QString config_file() { return base_dir() + "/config.json"; }
QString key_file() { return base_dir() + "/secret.key"; }
QString lock_file() { return base_dir() + "/gui.lock"; }

QStringList recorder_command() { return {app_exe(), QStringLiteral("--recorder")}; }

QString gui_command() { return app_exe(); }

}  // namespace korvessa::paths
