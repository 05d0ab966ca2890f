#pragma once

#include "support/gui_wait.h"

// Shared by the camera and scan dialog tests: a small brand table of our own, and waiting for
// background completions while the event loop runs.
#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QThread>
#include <functional>

#include "core/media/streams.h"
#include "gui/common/workers.h"
#include "support/temp_home.h"

namespace korvessa::testing {

// Brands with and without templates, a brand port other than 554, a note, and a template that
// carries the password in a query key.
inline const char* TEST_BRANDS = R"({
  "imou": {"label": "Imou", "main": "rtsp://{auth}{host}:{port}/cam/realmonitor?channel={channel}&subtype=0",
           "sub": "rtsp://{auth}{host}:{port}/cam/realmonitor?channel={channel}&subtype=1", "port": 554, "username": "admin"},
  "hikvision": {"label": "Hikvision", "main": "rtsp://{auth}{host}:{port}/Streaming/Channels/{channel}01",
                "port": 10554, "username": "admin"},
  "tapo": {"label": "TP-Link Tapo", "main": "rtsp://{host}:{port}/stream1?user={user}&pwd={password}", "port": 8554,
           "note": "Bật tài khoản camera trong ứng dụng Tapo."},
  "nomodel": {"label": "Không mẫu", "note": "Ghi chú riêng.", "username": "root"},
  "vantech": {"label": "Vantech", "main": "rtsp://{auth}{host}:{port}/ch{channel}", "port": 554},
  "other": {"label": "Hãng khác", "port": 554}
})";

// Points the brand table at `text` (written into `dir`) for the life of the object.
class BrandTable {
 public:
  BrandTable(const QString& dir, const std::string& text = TEST_BRANDS) {
    QDir().mkpath(dir);
    write_file(dir + "/brands.json", text);
    streams::detail::set_brands_path(dir + "/brands.json");
  }
  ~BrandTable() { streams::detail::set_brands_path({}); }
};

// Points the brand table at the shipped data/brands.json for the life of the object.
class ShippedBrands {
 public:
  ShippedBrands() { streams::detail::set_brands_path(test_source_dir() + "/data/brands.json"); }
  ~ShippedBrands() { streams::detail::set_brands_path({}); }
};

using korvessa::testing::wait_until;

// Every background task of the application delivered or dropped.
inline bool tasks_settled(int ms = 30000) {
  return wait_until([] { return gui::pending_tasks() == 0; }, ms);
}

}  // namespace korvessa::testing
