#pragma once

#include <QString>
#include <stdexcept>
#include <utility>
#include <vector>

// Least form of reading Agent DVR's camera list until the camera protocols are built: every read
// fails with a message that says so.
namespace korvessa::agentdvr {

inline std::vector<std::pair<int, QString>> list_cameras(const QString& host = "127.0.0.1",
                                                         int port = 8090, double timeout = 5) {
  (void)host;
  (void)port;
  (void)timeout;
  throw std::runtime_error("chưa hỗ trợ đọc Agent DVR trong bản này");
}

}  // namespace korvessa::agentdvr
