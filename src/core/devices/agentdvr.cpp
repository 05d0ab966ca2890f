#include "core/devices/agentdvr.h"

#include <algorithm>
#include <cmath>
#include <nlohmann/json.hpp>
#include <stdexcept>

#include "core/devices/http.h"

namespace korvessa::agentdvr {

std::vector<std::pair<long long, QString>> parse_cameras(const std::string& answer) {
  const auto doc = nlohmann::json::parse(answer);
  if (!doc.is_object()) throw std::runtime_error("Agent DVR: câu trả lời không phải đối tượng JSON");
  std::vector<std::pair<long long, QString>> out;
  if (!doc.contains("objectList")) return out;
  for (const auto& entry : doc.at("objectList")) {
    if (!entry.is_object()) throw std::runtime_error("Agent DVR: mục không phải đối tượng JSON");
    if (!entry.contains("typeID") || !entry["typeID"].is_number() || entry["typeID"].get<double>() != 2) continue;
    const auto& id = entry.at("id");
    long long number = 0;
    if (id.is_number()) number = static_cast<long long>(std::trunc(id.get<double>()));
    else if (id.is_string()) number = std::stoll(id.get<std::string>());
    else throw std::runtime_error("Agent DVR: id không phải số");
    QString name;
    if (entry.contains("name")) {
      const auto& n = entry["name"];
      name = QString::fromStdString(n.is_string() ? n.get<std::string>() : n.dump());
    } else {
      name = QStringLiteral("Camera ") + QString::fromStdString(id.is_string() ? id.get<std::string>() : id.dump());
    }
    out.emplace_back(number, name);
  }
  std::sort(out.begin(), out.end());
  return out;
}

std::vector<std::pair<long long, QString>> list_cameras(const QString& host, int port, double timeout_seconds) {
  http::Request req;
  req.url = QStringLiteral("http://%1:%2/command/getObjects").arg(host).arg(port).toStdString();
  req.timeout_seconds = timeout_seconds;
  const http::Response reply = http::perform(req);
  if (reply.status < 200 || reply.status > 299) throw std::runtime_error("Lỗi HTTP " + std::to_string(reply.status));
  return parse_cameras(reply.body);
}

}  // namespace korvessa::agentdvr
