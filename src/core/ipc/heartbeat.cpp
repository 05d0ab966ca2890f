/*
 * Carries a sign of life between two processes through one small file. The writing side takes the
 * path from its environment once, then replaces the file with a clock reading or a closing word;
 * the reading side turns the content back into one of the two. Neither side lets a file error
 * escape as an exception.
 */
#include "core/ipc/heartbeat.h"

#include <unistd.h>

#include <QFileInfo>
#include <cstdlib>
#include <exception>
#include <string>

#include "core/base/fileio.h"
#include "core/base/numfmt.h"
#include "core/base/paths.h"

namespace korvessa::heartbeat {

namespace {

void write_quietly(const QString& path, const std::string& text) {
  try {
    fileio::AtomicOptions opts;
    opts.mode = 0600;
    opts.sync_file = false;  // a beat is worth nothing after a power cut
    fileio::write_atomic(path, text, opts);
  } catch (const std::exception&) {
    // A failed beat only means the watchdog sees silence, which is what it should see.
  }
}

}  // namespace

Heartbeat::Heartbeat() {
  // The pointer leads into the environment, so the value is copied into path_ before unsetenv
  // removes it.
  const char* value = std::getenv(ENV_HB);
  if (value && *value) path_ = QString::fromLocal8Bit(value);
  ::unsetenv(ENV_HB);
}

void Heartbeat::beat(const Clock& clock) const {
  if (path_) write_quietly(*path_, numfmt::fixed(clock.monotonic(), 1));
}

void Heartbeat::quit(bool restart) const {
  if (path_) write_quietly(*path_, restart ? "restart" : "quit");
}

QString heartbeat_file() {
  const QString name = QStringLiteral("korvessa-gui-%1.heartbeat").arg(::getuid());
  const QString runtime = qEnvironmentVariable("XDG_RUNTIME_DIR");
  if (!runtime.isEmpty() && QFileInfo(runtime).isDir()) return runtime + QStringLiteral("/") + name;
  return paths::base_dir() + QStringLiteral("/") + name;
}

Reading read_beat(const QString& hb) {
  std::string bytes;
  try {
    bytes = fileio::read_all(hb, 4096);  // a time or a word
  } catch (const std::exception&) {
    return {};
  }
  const QString text = QString::fromUtf8(bytes).trimmed();
  // The match is case-sensitive: "Quit" falls through to the number test, fails there and gives an
  // empty Reading.
  if (text == QStringLiteral("quit") || text == QStringLiteral("restart")) return {std::nullopt, text};
  bool ok = false;
  const double value = text.toDouble(&ok);
  if (ok) return {value, QString()};
  return {};
}

}  // namespace korvessa::heartbeat
