#include "support/temp_home.h"

#include <sys/stat.h>

#include <QDir>
#include <QFile>
#include <stdexcept>

#include "core/base/log.h"
#include "core/devices/isapi.h"
#include "core/model/config.h"
#include "core/model/crypto.h"

namespace korvessa::testing {

TempHome::TempHome()
    : dir_(std::make_unique<QTemporaryDir>()),
      old_home_(qgetenv("HOME")),
      old_data_(qgetenv("KORVESSA_HOME")),
      had_home_(qEnvironmentVariableIsSet("HOME")),
      had_data_(qEnvironmentVariableIsSet("KORVESSA_HOME")) {
  if (!dir_->isValid()) throw std::runtime_error("no temporary folder");
  QDir(dir_->path()).mkpath("data");
  qputenv("HOME", dir_->path().toLocal8Bit());
  qputenv("KORVESSA_HOME", data().toLocal8Bit());
  // What the process keeps of a data folder belongs to the one it was read from: the password
  // cipher's key (a token made under another home's key is no token here), the log file and the
  // warnings given once into that log.
  crypto::reset_cache();
  log::detail::reset_sink();
  config::detail::reset_password_warnings();
  isapi::detail::reset_basic_notes();
}

TempHome::~TempHome() {
  // The key goes with its folder. The log sink stays: a thread still ending may log, and a sink
  // made again now would open the log of the real home.
  crypto::reset_cache();
  if (had_home_) qputenv("HOME", old_home_); else qunsetenv("HOME");
  if (had_data_) qputenv("KORVESSA_HOME", old_data_); else qunsetenv("KORVESSA_HOME");
}

QString TempHome::root() const { return dir_->path(); }
QString TempHome::data() const { return dir_->path() + "/data"; }

QString test_bin_dir() { return QStringLiteral(KORVESSA_TEST_BIN); }
QString test_source_dir() { return QStringLiteral(KORVESSA_TEST_SOURCE); }
QString test_data_dir() { return QStringLiteral(KORVESSA_TEST_DATA); }
QString test_peers_dir() { return QStringLiteral(KORVESSA_TEST_PEERS); }

void write_file(const QString& path, const std::string& text) {
  QFile f(path);
  if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate))
    throw std::runtime_error("write_file: " + path.toStdString());
  f.write(text.data(), static_cast<qint64>(text.size()));
}

QString write_script(const QString& dir, const QString& name, const std::string& body) {
  QDir().mkpath(dir);
  QString path = dir + "/" + name;
  QFile f(path);
  if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate)) throw std::runtime_error("write_script");
  f.write(body.data(), static_cast<qint64>(body.size()));
  f.close();
  ::chmod(path.toLocal8Bit().constData(), 0755);
  return path;
}

PathPrepend::PathPrepend(const QString& dir) : old_(qgetenv("PATH")) {
  qputenv("PATH", dir.toLocal8Bit() + ":" + old_);
}

PathPrepend::~PathPrepend() { qputenv("PATH", old_); }

}  // namespace korvessa::testing
