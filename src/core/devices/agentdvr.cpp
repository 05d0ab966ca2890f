#include "core/devices/agentdvr.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <stdexcept>

#include "core/base/jsonio.h"
#include "core/base/outside_text.h"
#include "core/devices/http.h"

namespace korvessa::agentdvr {

namespace {

constexpr size_t MAX_ANSWER_BYTES = 8 << 20;  // a list of some hundred cameras is a few KB

long long id_number(const std::string& text) {
  long long value = 0;
  const char* end = text.data() + text.size();
  const auto [ptr, ec] = std::from_chars(text.data(), end, value);
  if (ec != std::errc() || ptr != end || text.empty())
    throw std::runtime_error("Agent DVR: id không phải số (" + outside::text(text).toStdString() + ")");
  return value;
}

}  // namespace

std::vector<std::pair<long long, QString>> parse_cameras(const std::string& answer) {
  const auto doc = jsonio::parse(answer, QStringLiteral("Agent DVR"));
  if (!doc.is_object()) throw std::runtime_error("Agent DVR: câu trả lời không phải đối tượng JSON");
  std::vector<std::pair<long long, QString>> out;
  if (!doc.contains("objectList")) return out;
  for (const auto& entry : doc.at("objectList")) {
    if (!entry.is_object()) throw std::runtime_error("Agent DVR: mục không phải đối tượng JSON");
    if (!entry.contains("typeID") || !entry["typeID"].is_number() || entry["typeID"].get<double>() != 2) continue;
    const auto& id = entry.at("id");
    long long number = 0;
    if (id.is_number_integer()) number = id.get<long long>();
    else if (id.is_number()) {
      const double v = std::trunc(id.get<double>());
      if (!(std::fabs(v) < 9.2e18)) throw std::runtime_error("Agent DVR: id ngoài khoảng");
      number = static_cast<long long>(v);
    }
    else if (id.is_string()) number = id_number(id.get<std::string>());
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
  req.max_body_bytes = MAX_ANSWER_BYTES;
  const http::Response reply = http::perform(req);
  if (reply.status < 200 || reply.status > 299) throw std::runtime_error("Lỗi HTTP " + std::to_string(reply.status));
  return parse_cameras(reply.body);
}

}  // namespace korvessa::agentdvr
