#pragma once

#include <QByteArray>
#include <QtGlobal>
#include <optional>

namespace korvessa::testing {

// Sets (or, with nullopt, removes) one environment variable and restores it at the end.
class ScopedEnv {
 public:
  ScopedEnv(const char* name, std::optional<QByteArray> value) : name_(name) {
    if (qEnvironmentVariableIsSet(name)) old_ = qgetenv(name);
    set(value);
  }
  ~ScopedEnv() { set(old_); }
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
  void set(const std::optional<QByteArray>& v) {
    if (v) qputenv(name_, *v);
    else qunsetenv(name_);
  }
  const char* name_;
  std::optional<QByteArray> old_;
};

}  // namespace korvessa::testing
