#pragma once

#include <linux/capability.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <QFile>
#include <QString>

namespace korvessa::testing {

// A folder that cannot be listed (mode 000), also for a test running as root: while it lives, the
// calling thread works without the capabilities that let root pass over file modes (they stay
// permitted, so the destructor takes them back). Other threads keep theirs.
class Unreadable {
 public:
  explicit Unreadable(const QString& path) : path_(QFile::encodeName(path)) {
    ::chmod(path_.constData(), 0);
    if (::geteuid() != 0) return;
    header_.version = _LINUX_CAPABILITY_VERSION_3;
    ::syscall(SYS_capget, &header_, saved_);
    __user_cap_data_struct lowered[2] = {saved_[0], saved_[1]};
    lowered[0].effective &= ~((1u << CAP_DAC_OVERRIDE) | (1u << CAP_DAC_READ_SEARCH));
    lowered_ = ::syscall(SYS_capset, &header_, lowered) == 0;
  }
  ~Unreadable() {
    if (lowered_) ::syscall(SYS_capset, &header_, saved_);
    ::chmod(path_.constData(), 0755);
  }
  Unreadable(const Unreadable&) = delete;
  Unreadable& operator=(const Unreadable&) = delete;

  // False when the folder is readable after all (root without a way to drop the capabilities).
  bool in_force() const { return ::geteuid() != 0 || lowered_; }

 private:
  QByteArray path_;
  __user_cap_header_struct header_{};
  __user_cap_data_struct saved_[2]{};
  bool lowered_ = false;
};

}  // namespace korvessa::testing
