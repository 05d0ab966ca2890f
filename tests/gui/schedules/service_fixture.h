#pragma once

// The real recording service recording the RTSP test camera, for the dialogs tested against it.
#include <QString>
#include <vector>

#include "core/base/process.h"
#include "core/model/config.h"
#include "support/temp_home.h"
#include "support/test_camera.h"

namespace korvessa::gui::service_fixture {

// A configuration recording into `root`, one camera per path of the test camera (numbered from
// 1), without motion events, address search or backups.
inline config::Config recording(const QString& root, korvessa::testing::TestCamera& cam,
                                const std::vector<QString>& paths) {
  config::Config cfg;
  cfg.settings.recordings_dir = root;
  cfg.settings.motion_events = false;
  cfg.settings.auto_find_ip = false;
  cfg.settings.auto_backup = false;
  int n = 0;
  for (const QString& path : paths) {
    auto c = std::make_shared<config::Camera>(++n);
    c->conn = config::CONN_CUSTOM;
    c->host = cam.host();
    c->main_url = cam.url(path, false);
    c->motion_events = false;
    c->username.clear();
    cfg.cameras.push_back(c);
  }
  return cfg;
}

// `korvessa --recorder` of the build tree, its output discarded.
inline process::Child start_service() {
  process::Options opts;
  opts.stdout_mode = process::Output::discard;
  opts.stderr_mode = process::Output::discard;
  return process::Child::spawn({(korvessa::testing::test_bin_dir() + "/korvessa").toStdString(), "--recorder"},
                               opts);
}

}  // namespace korvessa::gui::service_fixture
