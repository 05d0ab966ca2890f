// The entry point: the only code that reads argv. It picks the process's role and returns the
// role's result as the exit status.
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <string>
#include <vector>

#include "core/base/log.h"
#include "core/base/mask.h"
#include "core/base/version.h"
#include "core/host/dispatch.h"
#include "core/ipc/watchdog.h"
#include "core/media/streams.h"
#include "core/model/config.h"
#include "gui/shell/app.h"
#include "recorder/service.h"

namespace {

// The application's command line as Qt takes it: the program name, then the arguments.
std::vector<std::string> gui_args(const char* program, const std::vector<std::string>& args) {
  std::vector<std::string> out{program};
  out.insert(out.end(), args.begin(), args.end());
  return out;
}

int run(int argc, char** argv) {
  using namespace korvessa;
  std::vector<std::string> args(argv + 1, argv + argc);
  const char* hb = std::getenv(watchdog::ENV_HB);
  // A configuration that cannot be read must not end a desktop start with a line on stderr that
  // nobody sees: go on with the setting's default, and let the application's start-up tell the
  // operator about the file and set it aside.
  auto gui_watchdog = [] {
    try {
      return config::Config::load().settings.gui_watchdog;
    } catch (const std::exception&) {
      return config::Settings{}.gui_watchdog;
    }
  };
  auto decision = dispatch::decide(args, hb ? std::string(hb) : std::string(), gui_watchdog);
  switch (decision.role) {
    case dispatch::Role::recorder:
      return recorder::main();
    case dispatch::Role::version:
      std::printf("%s\n", VERSION);
      return 0;
    case dispatch::Role::info:
      std::fputs(dispatch::info_text().c_str(), stdout);
      return 0;
    case dispatch::Role::watchdog: {
      // The old copy's watchdog holds its lock until that copy has ended (a close, then a new
      // start at once): this process runs the application itself rather than start the
      // executable once more, whose libraries alone take a few hundred milliseconds to link.
      watchdog::Options opts;
      opts.run_here = [&] { return gui::main(gui_args(argv[0], decision.args)); };
      return watchdog::run(decision.args, opts);
    }
    case dispatch::Role::application:
      return gui::main(gui_args(argv[0], decision.args));
  }
  return 1;
}

}  // namespace

int main(int argc, char** argv) {
  try {
    return run(argc, argv);
  } catch (const std::exception& e) {
    // Errors may quote stream addresses: mask them like the log does.
    std::string text = korvessa::secret::mask(QString::fromUtf8(e.what())).toStdString();
    std::fprintf(stderr, "korvessa: %s\n", text.c_str());
  } catch (...) {
    std::fprintf(stderr, "korvessa: lỗi không rõ\n");
  }
  return 1;
}
