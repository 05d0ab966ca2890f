#pragma once

#include <QString>
#include <string>
#include <vector>

#include "support/temp_home.h"

namespace korvessa::testing {

// Stand-ins for host tools (systemctl, loginctl, gsettings, pkexec ...) in a folder put first on
// PATH. Every stand-in appends one line per call to a shared log: its name, then each argument in
// brackets ("systemctl [--user] [start] [x.service]"), so tests see the exact argument vector.
class FakeTools {
 public:
  // `dir` is created; it goes first on PATH for the lifetime of the object.
  explicit FakeTools(const QString& dir);

  // A stand-in `name` that logs its call and then runs `body` (sh; the arguments are "$@").
  void add(const QString& name, const std::string& body = "exit 0");
  // A stand-in that prints `out` on standard output, `err` on standard error and exits with `rc`.
  void add_simple(const QString& name, const std::string& out, int rc = 0, const std::string& err = "");

  // The calls so far, one line each, in order; clear() forgets them.
  std::vector<std::string> calls() const;
  void clear();
  QString dir() const { return dir_; }
  QString log_path() const { return dir_ + "/calls.log"; }

 private:
  QString dir_;
  PathPrepend path_;
};

// Sets (or with nullptr unsets) an environment variable for the lifetime of the object.
class EnvGuard {
 public:
  EnvGuard(const char* name, const char* value);
  ~EnvGuard();
  EnvGuard(const EnvGuard&) = delete;
  EnvGuard& operator=(const EnvGuard&) = delete;

 private:
  const char* name_;
  bool had_;
  QByteArray old_;
};

// Single-quotes `text` for a stand-in's sh body.
std::string sh_quote(const std::string& text);

}  // namespace korvessa::testing
