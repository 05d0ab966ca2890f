// korvessa-log-writer <tag> <records> <rotation limit bytes> <start file>
//
// Waits (at most 20 s) until <start file> exists, so that all writers of a test start together,
// then logs <records> INFO records to the log of KORVESSA_HOME under the logger
// "korvessa.writer", each carrying a stream address and a "password=" parameter with secrets,
// and the sequence id "<tag>-<n>". Record lengths vary so that rotations fall at different
// places. Exit status 0 when done; 1 with the reason on standard error otherwise.
#include <time.h>
#include <unistd.h>

#include <cstdio>
#include <exception>
#include <string>

#include "core/base/log.h"

namespace {

bool wait_for(const char* path) {
  const struct timespec step {0, 1'000'000};  // 1 ms
  for (int i = 0; i < 20'000; ++i) {
    if (::access(path, F_OK) == 0) return true;
    ::nanosleep(&step, nullptr);
  }
  return false;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 5) {
    std::fprintf(stderr, "log-writer: usage: <tag> <records> <limit> <start file>\n");
    return 1;
  }
  try {
    const std::string tag = argv[1];
    const int records = std::stoi(argv[2]);
    korvessa::log::detail::set_rotation_limit(std::stoll(argv[3]));
    auto& log = korvessa::log::get_logger("korvessa.writer");
    if (!wait_for(argv[4])) {
      std::fprintf(stderr, "log-writer: start file never appeared\n");
      return 1;
    }
    const std::string filler(64, 'x');
    for (int i = 0; i < records; ++i) {
      log.info("id %s-%d rtsp://admin:Secret%d@10.1.2.%d:554/live?password=Hidden%d&ch=%d %s",
               tag, i, i, i % 250, i, i % 7, filler.substr(0, static_cast<std::size_t>(i % 61)));
    }
    return 0;
  } catch (const std::exception& e) {
    std::fprintf(stderr, "log-writer: %s\n", e.what());
    return 1;
  }
}
