// korvessa-gui-child RUNS_FILE SCRIPT [SCRIPT...]
//
// Appends one line to RUNS_FILE, then plays the SCRIPT of this run (the first for the first run,
// the second for the second, the last for every later run). A script is a comma-separated list
// of actions, done in order:
//   beat=S     beat through KORVESSA_HEARTBEAT every 0.05 s for S seconds (the real writer)
//   sleep=S    do nothing for S seconds
//   quit       write "quit";  restart: write "restart"
//   ignore-term  ignore SIGTERM from now on
//   zombie=S   end the main thread while another thread lives S seconds more (then exit 0)
//   signal=N   raise signal N (a crash)
//   exit=N     exit with status N (also the end of every script: exit 0)
#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "core/ipc/heartbeat.h"

namespace {

void pause_for(double s) { std::this_thread::sleep_for(std::chrono::duration<double>(s)); }

int run_number(const char* runs_file) {
  int n = 0;
  {
    std::ifstream in(runs_file);
    std::string line;
    while (std::getline(in, line)) ++n;
  }
  std::ofstream(runs_file, std::ios::app) << getpid() << "\n";
  return n;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) return 2;
  const int run = run_number(argv[1]);
  const std::string script = argv[std::min(2 + run, argc - 1)];
  korvessa::heartbeat::Heartbeat hb;
  std::stringstream actions(script);
  std::string action;
  while (std::getline(actions, action, ',')) {
    const auto eq = action.find('=');
    const std::string name = action.substr(0, eq);
    const double value = eq == std::string::npos ? 0.0 : std::atof(action.c_str() + eq + 1);
    if (name == "beat") {
      const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(value);
      while (std::chrono::steady_clock::now() < end) {
        hb.beat();
        pause_for(0.05);
      }
    } else if (name == "sleep") {
      pause_for(value);
    } else if (name == "quit") {
      hb.quit(false);
    } else if (name == "restart") {
      hb.quit(true);
    } else if (name == "ignore-term") {
      signal(SIGTERM, SIG_IGN);
    } else if (name == "zombie") {
      static double linger;
      linger = value;
      pthread_t t;
      pthread_create(&t, nullptr, [](void*) -> void* {
        pause_for(linger);
        _exit(0);
      }, nullptr);
      pthread_exit(nullptr);
    } else if (name == "signal") {
      signal(static_cast<int>(value), SIG_DFL);
      raise(static_cast<int>(value));
    } else if (name == "exit") {
      return static_cast<int>(value);
    }
  }
  return 0;
}
