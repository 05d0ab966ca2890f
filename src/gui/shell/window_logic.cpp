#include "gui/shell/window_logic.h"

#include <QFile>
#include <QSet>
#include <algorithm>
#include <cmath>
#include <stdexcept>

#include "core/base/fileio.h"
#include "core/base/numfmt.h"
#include "core/media/streams.h"
#include "core/model/accounts.h"

namespace korvessa::gui::window {

int round_even(double v) { return static_cast<int>(numfmt::round_half_even(v)); }

RamUsage ram_usage_from(const QString& meminfo) {
  std::map<QString, long long> kb;
  for (const QString& line : meminfo.split(u'\n', Qt::SkipEmptyParts)) {
    const qsizetype colon = line.indexOf(u':');
    if (colon < 0) continue;
    const QStringList words = line.mid(colon + 1).split(u' ', Qt::SkipEmptyParts);
    if (words.isEmpty()) continue;
    bool ok = false;
    const long long v = words.first().toLongLong(&ok);
    if (!ok) throw std::runtime_error("/proc/meminfo: " + line.toStdString());
    kb[line.left(colon).trimmed()] = v;
  }
  const long long total = kb.count(QStringLiteral("MemTotal")) ? kb[QStringLiteral("MemTotal")] : 1;
  const long long avail =
      kb.count(QStringLiteral("MemAvailable")) ? kb[QStringLiteral("MemAvailable")] : 0;
  const long long used = total - avail;
  return {round_even(100.0 * static_cast<double>(used) / static_cast<double>(total)),
          static_cast<double>(used) / 1048576.0, static_cast<double>(total) / 1048576.0};
}

namespace {
QString read_proc(const char* path) {
  return QString::fromUtf8(QByteArray::fromStdString(fileio::read_all(QString::fromLatin1(path))));
}
}  // namespace

RamUsage ram_usage() { return ram_usage_from(read_proc("/proc/meminfo")); }

std::pair<long long, long long> cpu_times_from(const QString& stat_text) {
  const QString first = stat_text.section(u'\n', 0, 0);
  const QStringList words = first.split(u' ', Qt::SkipEmptyParts);
  if (words.size() < 6) throw std::runtime_error("/proc/stat: " + first.toStdString());
  std::vector<long long> v;
  for (qsizetype i = 1; i < words.size(); ++i) {
    bool ok = false;
    v.push_back(words[i].toLongLong(&ok));
    if (!ok) throw std::runtime_error("/proc/stat: " + first.toStdString());
  }
  long long total = 0;
  for (long long x : v) total += x;
  return {v[3] + v[4], total};
}

CpuMeter::CpuMeter(std::function<QString()> source) : source_(std::move(source)) {
  if (!source_) source_ = [] { return read_proc("/proc/stat"); };
  prev = read();
}

std::pair<long long, long long> CpuMeter::read() const { return cpu_times_from(source_()); }

int CpuMeter::percent() {
  const auto now = read();
  const long long d_idle = now.first - prev.first;
  const long long d_total = now.second - prev.second;
  prev = now;
  if (d_total == 0) return 0;
  return round_even(100.0 * (1.0 - static_cast<double>(d_idle) / static_cast<double>(d_total)));
}

QString load_state(int percent) {
  if (percent >= 90) return QStringLiteral("error");
  if (percent >= 75) return QStringLiteral("warn");
  return {};
}

TickDuties tick_duties(int count) {
  return {count % 3 == 1, count % 5 == 0, count % 60 == 2};
}

QString cam_code(int number) { return QStringLiteral("CAM%1").arg(number, 2, 10, QChar(u'0')); }

namespace {
QString stream_line(const QString& label, const recorder_status::StreamStatus* st) {
  if (!st) return {};
  if (st->state == recorder_status::StreamState::recording) return label + QStringLiteral("đang ghi");
  return label + QStringLiteral("chưa ghi được – ") +
         (st->text.isEmpty() ? QStringLiteral("đang kết nối") : st->text);
}

QString conn_label(const QString& kind) {
  for (const auto& [k, label] : config::CONN_LABELS())
    if (k == kind) return label;
  return kind;
}
}  // namespace

TreeRow tree_row(const config::Camera& cam, const recorder_status::Status& states) {
  const auto* main = states.stream(cam.number, Tier::main);
  const auto* sub = states.stream(cam.number, Tier::sub);
  const bool recording = states.recording(cam.number);
  TreeRow row;
  row.number = cam.number;
  row.text = (cam.enabled ? QStringLiteral("● ") : QStringLiteral("○ ")) + cam.display_name() +
             (recording ? QStringLiteral("  ⏺") : QString());
  QStringList lines{streams::brand_label(cam.brand) + QStringLiteral(" – ") + conn_label(cam.conn),
                    cam.host};
  if (QString l = stream_line(QStringLiteral("Bản nét: "), main); !l.isEmpty()) lines << l;
  if (QString l = stream_line(QStringLiteral("Bản nhẹ: "), sub); !l.isEmpty()) lines << l;
  row.tooltip = lines.join(u'\n');
  row.colour = !cam.enabled ? RowColour::disabled
               : recording  ? RowColour::recording
                            : RowColour::normal;
  return row;
}

QColor row_colour(RowColour c) {
  switch (c) {
    case RowColour::recording: return QColor(QStringLiteral("#ff6b6b"));
    case RowColour::disabled: return QColor(Qt::gray);
    case RowColour::normal: break;
  }
  return {};
}

QString page_text(int page, int total) { return QStringLiteral(" %1/%2 ").arg(page).arg(total); }

QString page_tooltip(int page, int layout_n) {
  const int first = (page - 1) * layout_n + 1;
  return cam_code(first) + QStringLiteral(" – ") + cam_code(first + layout_n - 1);
}

KnownFields service_fields_of(const config::Config& cfg) {
  KnownFields out;
  for (const auto& c : cfg.cameras) out[c->number] = {c->host, c->device_id, c->mac};
  return out;
}

QStringList merge_service_fields(config::Config& mine, const config::Config& file,
                                 KnownFields& known) {
  QStringList notes;
  for (const auto& cam : mine.cameras) {
    const auto theirs = file.camera(cam->number);
    if (!theirs) continue;
    const auto seen = known.find(cam->number);
    const bool never_seen = seen == known.end();
    auto changed = [&](const QString ServiceFields::*f, const QString& v) {
      return never_seen || seen->second.*f != v;
    };
    if (changed(&ServiceFields::host, theirs->host) && cam->host != theirs->host) {
      notes << cam->code() + QStringLiteral(": ") + cam->host + QStringLiteral(" → ") +
                   theirs->host;
      cam->host = theirs->host;
    }
    if (changed(&ServiceFields::device_id, theirs->device_id)) cam->device_id = theirs->device_id;
    if (changed(&ServiceFields::mac, theirs->mac)) cam->mac = theirs->mac;
  }
  known = service_fields_of(file);
  return notes;
}

std::vector<int> menu_export_numbers(std::optional<int> selected,
                                     const std::vector<std::shared_ptr<config::Camera>>& cams) {
  if (selected) return {*selected};
  std::vector<int> out;
  for (size_t i = 0; i < cams.size() && i < 4; ++i) out.push_back(cams[i]->number);
  return out;
}

QDateTime whole_seconds(const QDateTime& t) {
  QTime tm = t.time();
  return QDateTime(t.date(), QTime(tm.hour(), tm.minute(), tm.second()));
}

std::pair<QDateTime, QDateTime> tile_export_stretch(std::optional<std::pair<double, double>> sel,
                                                    QDate day, std::optional<QDateTime> tile_time,
                                                    std::optional<QDateTime> position,
                                                    const QDateTime& now) {
  QDateTime start, end;
  if (sel) {
    const QDateTime day0(day, QTime(0, 0));
    start = day0.addMSecs(static_cast<qint64>(sel->first * 1000.0));
    end = day0.addMSecs(static_cast<qint64>(sel->second * 1000.0));
  } else {
    const QDateTime mid = tile_time ? *tile_time : position ? *position : now;
    start = mid.addSecs(-300);
    end = std::min(mid.addSecs(300), now);
  }
  return {whole_seconds(start), whole_seconds(end)};
}

std::vector<config::Camera> agentdvr_new_cameras(const config::Config& cfg,
                                                 const std::vector<std::pair<int, QString>>& objects,
                                                 bool* none_new) {
  QSet<int> known;
  for (const auto& c : cfg.cameras)
    if (c->conn_kind() == config::ConnKind::agentdvr) known.insert(c->channel);
  std::vector<std::pair<int, QString>> fresh;
  for (const auto& o : objects)
    if (!known.contains(o.first)) fresh.push_back(o);
  if (none_new) *none_new = fresh.empty();
  const std::vector<int> free = cfg.free_numbers();
  std::vector<config::Camera> out;
  for (size_t i = 0; i < fresh.size() && i < free.size(); ++i) {
    config::Camera cam;
    cam.number = free[i];
    cam.name = fresh[i].second;
    cam.brand = QStringLiteral("other");
    cam.conn = config::CONN_AGENTDVR;
    cam.host = QStringLiteral("127.0.0.1");
    cam.port = 8090;
    cam.channel = fresh[i].first;
    cam.username = QString();
    out.push_back(cam);
  }
  return out;
}

QSize fit_size(QSize window, QRect area, int frame_extra) {
  return {std::min(window.width(), area.width()),
          std::min(window.height(), area.height() - std::max(frame_extra, 30))};
}

bool has_admin(const config::Json& users) { return !accounts::admins(users).empty(); }

bool counts_as_admin(const config::Json& users, const std::optional<config::Json>& user) {
  if (!has_admin(users)) return true;
  return user && user->is_object() && user->value("role", std::string()) == accounts::ADMIN;
}

bool kiosk_locked(const config::Settings& s) { return s.lock_fullscreen && has_admin(s.users); }

}  // namespace korvessa::gui::window
