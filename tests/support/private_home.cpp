// Built into every test program (not the support library, whose objects nothing refers to would
// be left out): before main, the program gets a home of its own, so a test that makes no
// TempHome (or a log sink made after one ended) writes into a temporary folder and never into
// the running user's data folder, configuration or runtime folder. The folder goes at the end.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <system_error>

namespace {

constexpr const char* MARK = "KORVESSA_TEST_PRIVATE_HOME";

class PrivateHome {
 public:
  PrivateHome() : owner_(::getpid()) {
    // A test program started by a test (a racing copy of itself) runs in the home its test gave
    // it, which lies inside a private one already.
    if (const char* inherited = std::getenv(MARK); inherited && *inherited) return;
    const char* tmp = std::getenv("TMPDIR");
    std::string name = std::string(tmp && *tmp ? tmp : "/tmp") + "/korvessa-test-home-XXXXXX";
    if (!::mkdtemp(name.data())) {
      std::perror("korvessa tests: no private home");
      std::abort();
    }
    dir_ = name;
    ::setenv(MARK, dir_.c_str(), 1);
    ::setenv("HOME", dir_.c_str(), 1);
    ::setenv("KORVESSA_HOME", (dir_ + "/.config/korvessa").c_str(), 1);
    ::setenv("XDG_CONFIG_HOME", (dir_ + "/.config").c_str(), 1);
    ::setenv("XDG_DATA_HOME", (dir_ + "/.local/share").c_str(), 1);
    ::setenv("XDG_CACHE_HOME", (dir_ + "/.cache").c_str(), 1);
    // The user's runtime folder holds a running application's heartbeat: a private one (made
    // 0700 by mkdtemp) in its place wherever the session has one.
    if (const char* run = std::getenv("XDG_RUNTIME_DIR"); run && *run) {
      std::string own = dir_ + "/run-XXXXXX";
      if (::mkdtemp(own.data())) ::setenv("XDG_RUNTIME_DIR", own.c_str(), 1);
    }
  }
  // Only the process that made it removes it (a forked child that returns through exit must
  // not take it from its parent). Links inside are removed, never followed.
  ~PrivateHome() {
    if (dir_.empty() || ::getpid() != owner_) return;
    std::error_code ignored;
    std::filesystem::remove_all(dir_, ignored);
  }
  PrivateHome(const PrivateHome&) = delete;
  PrivateHome& operator=(const PrivateHome&) = delete;

 private:
  pid_t owner_;
  std::string dir_;
};

const PrivateHome g_private_home;

}  // namespace
