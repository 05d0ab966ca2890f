#include "core/base/paths.h"

#include <mutex>

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include "core/base/fileio.h"

namespace korvessa::paths {

namespace {

QString resolved_self() {
  const auto target = fileio::read_link("/proc/self/exe");
  return target ? QFile::decodeName(QByteArray::fromStdString(*target)) : QString();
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
  // The folder holds the key, the passwords' tokens, the logs and the events: only its owner
  // may enter it. Its parents are made as usual; one that an older version made for everyone is
  // made private the first time this process asks for it.
  fileio::make_folders(dir, "không tạo được thư mục dữ liệu " + dir.toStdString(), 0700);
  static std::mutex mu;
  static QString tightened;
  std::lock_guard<std::mutex> g(mu);
  if (dir != tightened) {
    fileio::restrict_mode(dir, 0700);
    tightened = dir;
  }
  return dir;
}

QString config_file() { return base_dir() + "/config.json"; }
QString key_file() { return base_dir() + "/secret.key"; }
QString lock_file() { return base_dir() + "/gui.lock"; }

QStringList recorder_command() { return {app_exe(), QStringLiteral("--recorder")}; }

QString gui_command() { return app_exe(); }

}  // namespace korvessa::paths
