/*
 * Puts shell scripts in place of real commands on PATH and reads back how they were called. The
 * scripts append to one shared log, which calls() splits into lines and clear() deletes. EnvGuard
 * separately swaps one environment variable and puts it back.
 */
#include "support/fake_tools.h"

#include <QDir>
#include <QFile>

namespace korvessa::testing {

FakeTools::FakeTools(const QString& dir) : dir_((QDir().mkpath(dir), dir)), path_(dir) {}

void FakeTools::add(const QString& name, const std::string& body) {
  const std::string log = sh_quote(log_path().toStdString());
  write_script(dir_, name,
               "#!/bin/sh\n{ printf '%s' " + sh_quote(name.toStdString()) +
                   "; for a in \"$@\"; do printf ' [%s]' \"$a\"; done; echo; } >> " + log + "\n" +
                   body + "\n");
}

void FakeTools::add_simple(const QString& name, const std::string& out, int rc, const std::string& err) {
  add(name, "printf '%s' " + sh_quote(out) + "\nprintf '%s' " + sh_quote(err) + " >&2\nexit " +
                std::to_string(rc));
}

std::vector<std::string> FakeTools::calls() const {
  std::vector<std::string> lines;
  QFile f(log_path());
  // No log yet means no call yet, so the result is empty.
  if (!f.open(QIODevice::ReadOnly)) return lines;
  for (const QByteArray& line : f.readAll().split('\n'))
    if (!line.isEmpty()) lines.push_back(line.toStdString());
  return lines;
}

void FakeTools::clear() { QFile::remove(log_path()); }

// had_ tells an unset variable from an empty one. Only the pointer `name` is kept, so the text
// must outlive the guard.
EnvGuard::EnvGuard(const char* name, const char* value)
    : name_(name), had_(qEnvironmentVariableIsSet(name)), old_(qgetenv(name)) {
  if (value) qputenv(name, value); else qunsetenv(name);
}

EnvGuard::~EnvGuard() {
  if (had_) qputenv(name_, old_); else qunsetenv(name_);
}

// A quote closes the string, adds an escaped quote and reopens it: it's becomes 'it'\''s'.
std::string sh_quote(const std::string& text) {
  std::string q = "'";
  for (char c : text) {
    if (c == '\'')
      q += "'\\''";
    else
      q += c;
  }
  return q + "'";
}

}  // namespace korvessa::testing
