// korvessa-config-stress save <path> <variant> <rounds>
// korvessa-config-stress load <path> <rounds>
// korvessa-config-stress read <path>
//
// "save" writes configuration <variant> (1 or 2) to <path> <rounds> times. "load" loads <path>
// <rounds> times and checks that every load succeeds and gives one of the two variants exactly.
// "read" loads <path> once and reads every camera's password twice, so that a test can look at
// what this process logged. Exit status 0 when all rounds passed; otherwise 1 with the reason on
// standard error.
#include <cstdio>
#include <exception>
#include <string>

#include "core/model/config.h"
#include "core/model/crypto.h"

using korvessa::config::Camera;
using korvessa::config::Config;
using korvessa::config::Json;

namespace {

// Big enough (tens of kilobytes) that a torn write or a half-renamed file would show.
Config variant(int v) {
  Config cfg;
  cfg.settings.app_name = QStringLiteral("Ghi %1").arg(v);
  cfg.settings.segment_minutes = 15 * v;
  cfg.settings.holidays = Json::array({Json{{"date", "2024-01-0" + std::to_string(v)}}});
  for (int i = 1; i <= 96; ++i) {
    auto cam = std::make_shared<Camera>(v == 1 ? i : 200 - i);
    cam->name = QStringLiteral("Cổng %1 của bản %2").arg(i).arg(v);
    cam->host = QStringLiteral("192.168.%1.%2").arg(v).arg(i);
    cam->main_url = QStringLiteral("rtsp://192.168.%1.%2:554/").arg(v).arg(i) + QString(80, 'x');
    cfg.cameras.push_back(cam);
  }
  return cfg;
}

int fail(const std::string& why) {
  std::fprintf(stderr, "config-stress: %s\n", why.c_str());
  return 1;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string mode = argc > 1 ? argv[1] : "";
  try {
    if (mode == "save" && argc == 5) {
      const Config cfg = variant(std::stoi(argv[3]));
      const int rounds = std::stoi(argv[4]);
      for (int i = 0; i < rounds; ++i) cfg.save(QString::fromLocal8Bit(argv[2]));
      return 0;
    }
    if (mode == "load" && argc == 4) {
      const Json a = variant(1).to_json(), b = variant(2).to_json();
      const int rounds = std::stoi(argv[3]);
      for (int i = 0; i < rounds; ++i) {
        const Json got = Config::load(QString::fromLocal8Bit(argv[2])).to_json();
        if (got != a && got != b) return fail("round " + std::to_string(i) + ": unknown document");
      }
      return 0;
    }
    if (mode == "read" && argc == 3) {
      const Config cfg = Config::load(QString::fromLocal8Bit(argv[2]));
      for (int round = 0; round < 2; ++round)
        for (const auto& cam : cfg.cameras) {
          try {
            (void)cam->password();
          } catch (const korvessa::crypto::CryptoError&) {
            // refused, and logged once
          }
        }
      return 0;
    }
  } catch (const std::exception& e) {
    return fail(e.what());
  }
  return fail("usage: save <path> <variant> <rounds> | load <path> <rounds> | read <path>");
}
