#pragma once

#include <QString>
#include <utility>
#include <vector>

// The camera list of a local Agent DVR installation (GET /command/getObjects): (id, name) pairs
// of the objects of type 2, sorted by id then name. Blocking; any thread. Throws
// http::NetworkError, std::runtime_error for an HTTP error status, nlohmann::json errors for an
// answer that is not the expected JSON.
namespace korvessa::agentdvr {

std::vector<std::pair<long long, QString>> list_cameras(const QString& host = QStringLiteral("127.0.0.1"),
                                                        int port = 8090, double timeout_seconds = 5);
// The same from an answer's text.
std::vector<std::pair<long long, QString>> parse_cameras(const std::string& answer);

}  // namespace korvessa::agentdvr
