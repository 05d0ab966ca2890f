/*
 * Turns a finished storage report into the Vietnamese texts and table rows of the retention
 * estimate, without touching a widget. The label functions each build one string, and the row
 * functions return cells in column order together with a state or an offline flag for the caller
 * to draw. Nothing is kept between calls: outside facts come in through arguments, including the
 * callbacks that look up a camera's recording or a disk's facts. Days go through days_text and
 * times through format_time, so limits and formats stay the same in each text.
 */
#include "gui/settings/estimate_texts.h"

#include <QDateTime>
#include <algorithm>
#include <cmath>

#include "core/base/numfmt.h"

namespace korvessa::gui::estimate {

using storage::human;

// The pattern follows Qt's date format, where case matters: MM is the month and mm the minutes, so
// "dd/MM HH:mm" cannot be lowercased.
QString format_time(wall::LocalTime t, const char* pattern) {
  return wall::to_qdatetime(t).toString(QString::fromLatin1(pattern));
}

QString days_text(double n) {
  // Exactly 9999 still gets a number; anything above it, as an almost unused disk can give, reads
  // as unlimited.
  if (std::isinf(n) || n > 9999) return QStringLiteral("không giới hạn");
  return storage::days_left(n);
}

QString disk_line(const storage::StorageReport& r) {
  QString s = QStringLiteral("ổ chính: tổng ") + human(double(r.disk_total)) +
              QStringLiteral(", còn trống ") + human(double(r.disk_free)) +
              QStringLiteral(" – phần mềm được dùng tổng cộng ") + human(double(r.capacity));
  // The size is cast before the subtraction, so an empty list gives -1 instead of a huge unsigned
  // value. Three locations give extra = 2 and the text "trên 3 ổ"; none or one adds nothing.
  const int extra = int(r.locations.size()) - 1;
  if (extra > 0) s += QStringLiteral(" trên %1 ổ").arg(extra + 1);
  return s;
}

QString used_line(const storage::StorageReport& r) {
  QString s = human(double(r.used)) + QStringLiteral(" (bản nét ") +
              human(double(r.main_tier.bytes_used)) + QStringLiteral(", bản nhẹ ") +
              human(double(r.sub_tier.bytes_used)) + QStringLiteral(")");
  std::optional<wall::LocalTime> oldest = r.main_tier.oldest;
  // The older of the two tiers wins. A tier without recordings has no value, so the sub tier's
  // time is also taken when the main tier has none; with neither, the suffix is left out.
  if (r.sub_tier.oldest && (!oldest || *r.sub_tier.oldest < *oldest)) oldest = r.sub_tier.oldest;
  if (oldest) s += QStringLiteral(" – cũ nhất ") + format_time(*oldest, "dd/MM/yyyy HH:mm");
  return s;
}

QString rate_line(const storage::StorageReport& r, int recording, bool record_sub) {
  // The report lists disconnected cameras apart, so they come off the configured count: 8 set to
  // record with 2 offline reads as 6 recording.
  const int n = recording - int(r.offline.size());
  QString s = QStringLiteral("%1 camera đang ghi").arg(n);
  if (!r.offline.empty()) s += QStringLiteral(" (không tính %1 camera mất kết nối)").arg(r.offline.size());
  s += QStringLiteral(": bản nét ") + human(r.daily_main) + QStringLiteral("/ngày");
  if (record_sub) s += QStringLiteral(", bản nhẹ ") + human(r.daily_sub) + QStringLiteral("/ngày");
  if (r.estimated)
    s += QStringLiteral("\n(có camera chưa đủ 20 phút dữ liệu – đang dùng số ước lượng, hãy ghi thử "
                        "vài giờ để chính xác)");
  return s;
}

QString plan_text(const storage::StorageReport& r, int want) {
  QStringList lines;
  for (const auto& l : r.locations) {
    // A location without cameras has no daily rate to divide by, so it gets a short line and skips
    // the days calculation.
    if (l.cameras.empty()) {
      lines << QStringLiteral("• ") + l.name + QStringLiteral(": chưa có camera");
      continue;
    }
    const double days = l.capacity_days();
    QString line = QStringLiteral("• ") + l.name + QStringLiteral(": %1 camera, ").arg(l.cameras.size()) +
                   human(l.daily_main + l.daily_sub) + QStringLiteral("/ngày → lưu được ~") +
                   days_text(days);
    // The line keeps showing what the disk could hold; the note is added only when the configured
    // limit cuts in earlier. With want = 30, a disk good for 45 days gets the note and one good
    // for 20 does not. Zero means no limit.
    if (want != 0 && days > want)
      line += QStringLiteral(" (đang giới hạn %1 ngày theo 'Tổng số ngày lưu')").arg(want);
    lines << line;
  }
  QString plan = lines.isEmpty() ? QStringLiteral("Chưa có ổ lưu trữ.") : lines.join('\n');
  return plan + QStringLiteral("\nKhi ổ đầy, bản ghi cũ nhất tự xóa để luôn ghi tiếp.");
}

QString state_name(RowState s) {
  switch (s) {
    case RowState::ok: return QStringLiteral("ok");
    case RowState::warn: return QStringLiteral("warn");
    case RowState::error: return QStringLiteral("error");
    // With no default label, the compiler can warn when a new RowState is not handled here; none
    // falls through to the empty string.
    case RowState::none: break;
  }
  return {};
}

QString state_color(RowState s) {
  switch (s) {
    case RowState::ok: return OK_COLOR;
    case RowState::warn: return WARN_COLOR;
    case RowState::error: return ERROR_COLOR;
    case RowState::none: break;
  }
  return {};
}

LocationRow location_row(const storage::LocationReport& l, const std::map<int, QString>& codes) {
  // A capacity of zero counts as 0 % full, which avoids a division by zero.
  const double pct = l.capacity != 0 ? double(l.used) / double(l.capacity) * 100 : 0;
  LocationRow row;
  QString status;
  // The order of the tests is the priority: an unmounted location is an error even without
  // cameras, and a mounted one without cameras keeps the state none however full it is. Using 45
  // of 50 units gives 90 %, which is already a warning.
  if (!l.mounted) {
    status = QStringLiteral("⚠ chưa gắn – camera trên ổ này tạm dừng");
    row.state = RowState::error;
  } else if (l.cameras.empty()) {
    status = QStringLiteral("chưa có camera");
  } else if (pct >= 90) {
    status = QStringLiteral("ổ đã đầy – tự xóa bản cũ nhất để ghi tiếp");
    row.state = RowState::warn;
  } else {
    status = QStringLiteral("✔ bình thường");
    row.state = RowState::ok;
  }
  QStringList cams;
  for (int n : l.cameras) {
    // A camera number missing from the map is shown as the bare number, so no camera drops out of
    // the list.
    const auto it = codes.find(n);
    cams << (it != codes.end() ? it->second : QString::number(n));
  }
  const bool any = !l.cameras.empty();
  // The nine cells are matched to the table by position, so their order must follow its columns.
  // Free space of an unmounted location, and rate and days without cameras, show a dash.
  row.cells = {l.name,
               human(double(l.capacity)),
               human(double(l.used)) + QStringLiteral(" (") + numfmt::qfixed(pct, 0) + QStringLiteral("%)"),
               l.mounted ? human(double(l.disk_free)) : DASH,
               any ? cams.join(QStringLiteral(", ")) : DASH,
               any ? human(l.daily_main + l.daily_sub) : DASH,
               any ? QStringLiteral("~") + days_text(l.capacity_days()) : DASH,
               l.oldest ? format_time(*l.oldest, "dd/MM HH:mm") : DASH,
               status};
  row.tooltip = l.path;
  if (l.newest)
    row.tooltip += QStringLiteral("\nGhi gần nhất: ") + format_time(*l.newest, "dd/MM/yyyy HH:mm:ss");
  return row;
}

std::vector<std::pair<int, QString>> connected_cameras(const storage::StorageReport& r) {
  std::vector<std::pair<int, QString>> out;
  for (const auto& l : r.locations)
    for (const auto& [n, daily] : l.cam_daily) out.emplace_back(n, l.path);
  // The stable sort keeps a camera that appears in several locations in the report's location
  // order, the same order camera_rows uses.
  std::stable_sort(out.begin(), out.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  return out;
}

std::vector<CameraRow> camera_rows(const storage::StorageReport& r, const config::Config& cfg,
                                   const std::function<ProbeAnswer(int, const QString&)>& probe) {
  struct Connected {
    int number;
    // Points into the caller's report, which outlives these temporary rows.
    const storage::LocationReport* loc;
    double dm, ds;
  };
  std::vector<Connected> rows;
  for (const auto& l : r.locations)
    for (const auto& [n, daily] : l.cam_daily) rows.push_back({n, &l, daily.first, daily.second});
  std::stable_sort(rows.begin(), rows.end(), [](const auto& a, const auto& b) { return a.number < b.number; });
  std::map<int, QString> labels;
  // emplace keeps the first entry, so of two cameras with the same number the first one's name is
  // used.
  for (const auto& cam : cfg.cameras) labels.emplace(cam->number, cam->display_name());
  const auto label = [&](int n) {
    const auto it = labels.find(n);
    return it != labels.end() ? it->second : config::Camera(n).code();
  };

  std::vector<CameraRow> out;
  for (const auto& c : rows) {
    const auto [resolution, codec] = probe(c.number, c.loc->path);
    // Bytes per day become megabits per second: 21,600,000,000 bytes × 8 / 86400 / 1000000 = 2.00
    // Mbps. Only the main stream is counted.
    const double mbps = c.dm * 8 / 86400 / 1000000;
    const double total = c.loc->daily_main + c.loc->daily_sub;
    // The share is of the camera's own location, not of all disks: 30 + 10 out of 160 gives 25 %.
    // A total of zero gives 0 %.
    const double share = total != 0 ? (c.dm + c.ds) / total * 100 : 0;
    QString daily = human(c.dm);
    if (c.ds != 0) daily += QStringLiteral(" + nhẹ ") + human(c.ds);
    const bool measured = r.main_tier.measured_cameras.count(c.number) > 0;
    const QString rate = measured ? numfmt::qfixed(mbps, 2) + QStringLiteral(" Mbps")
                                  : QStringLiteral("≈") + numfmt::qfixed(mbps, 2) +
                                        QStringLiteral(" Mbps (giả định – chưa có bản ghi 24h qua)");
    out.push_back({{label(c.number), c.loc->name, resolution, codec, rate, daily,
                    numfmt::qfixed(share, 0) + QStringLiteral("%")},
                   false});
  }
  // The report is const, so a copy is sorted.
  std::vector<int> offline = r.offline;
  std::sort(offline.begin(), offline.end());
  for (int n : offline) {
    const auto cam = cfg.camera(n);
    const auto seen = r.last_seen.find(n);
    QString note = QStringLiteral("mất kết nối – không tính");
    if (seen != r.last_seen.end())
      note = QStringLiteral("mất kết nối – không tính (ghi lần cuối ") +
             format_time(seen->second, "dd/MM HH:mm") + QStringLiteral(")");
    // An offline camera's place comes from the settings, not from the report's locations; one no
    // longer in the configuration gets a dash.
    const QString where = cam ? locations::location_for(cfg.settings, *cam).name : DASH;
    // The seven cells line up with the connected rows, so the note stands in the rate column.
    out.push_back({{label(n), where, DASH, DASH, note, DASH, DASH}, true});
  }
  return out;
}

QString extra_disks_html(const std::vector<locations::Location>& extras,
                         const std::vector<std::shared_ptr<config::Camera>>& cameras,
                         const std::function<ExtraFacts(const locations::Location&)>& facts) {
  if (extras.empty())
    return QStringLiteral("<i>chưa có – bấm “Thêm ổ lưu trữ / chọn ổ cho từng camera…”</i>");
  QStringList lines;
  for (const auto& loc : extras) {
    QStringList codes;
    // Cameras are matched by storage id, so one assigned to a disk outside this list appears
    // nowhere in it.
    for (const auto& cam : cameras)
      if (cam->storage_id == loc.id) codes << cam->code();
    const ExtraFacts f = facts(loc);
    // For an unmounted disk the text and free space in the facts are ignored; for a mounted one an
    // unknown free size shows as "?".
    const QString state =
        f.unmounted ? QStringLiteral("<span style='color:#ff6b6b'>⚠ chưa gắn</span>")
                    : QStringLiteral("<span style='color:#4cc26b'>") + f.disk_text.toHtmlEscaped() +
                          QStringLiteral(", trống ") +
                          (f.free_bytes ? human(double(*f.free_bytes)) : QStringLiteral("?")) +
                          QStringLiteral("</span>");
    lines << QStringLiteral("<b>") + loc.name.toHtmlEscaped() +
                 QStringLiteral("</b>: <span style='font-family:monospace'>") +
                 loc.path.toHtmlEscaped() + QStringLiteral("</span> – ") + state +
                 QStringLiteral(" – camera: ") +
                 (codes.isEmpty() ? QStringLiteral("chưa có") : codes.join(QStringLiteral(", ")));
  }
  return lines.join(QStringLiteral("<br>"));
}

}  // namespace korvessa::gui::estimate
