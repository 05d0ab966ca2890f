/*
 * Turns plain numbers and records into the Vietnamese texts the export dialog shows, and decides
 * two things along the way: whether a stretch may be exported and whether the start button may be
 * enabled. The functions depend only on their arguments and keep no state between calls. Sizes and
 * durations are formatted in one place, so the estimate and the result message word them alike.
 * After a run, each camera is first classed by its outcome, and that class picks both the wording
 * of its line and the heading it stands under.
 */
#include "gui/export/export_texts.h"

#include <QStringList>
#include <algorithm>
#include <cmath>
#include <set>

#include "core/base/numfmt.h"

namespace korvessa::gui::export_text {

namespace {

// Powers of two, although the texts say GB and MB: 1,500,000,000 bytes show as "1.4 GB".
constexpr double GIB = 1073741824.0;
constexpr double MIB = 1048576.0;
constexpr double MAX_SPAN_S = 24 * 3600;  // one export covers at most a day
// Re-encoding with the time drawn in makes files about this much larger than the recordings;
// the exporter checks the free space with the same factor.
constexpr double BURN_SIZE_FACTOR = 1.3;

QString two_digits(long long v) { return QStringLiteral("%1").arg(v, 2, 10, QChar(u'0')); }

}  // namespace

QString gb(double bytes) {
  // The unit is chosen before rounding, so one byte less than GIB shows as "1024 MB", not "1.0
  // GB".
  if (bytes >= GIB) return numfmt::qfixed(bytes / GIB, 1) + QStringLiteral(" GB");
  return numfmt::qfixed(bytes / MIB, 0) + QStringLiteral(" MB");
}

QString dur(double seconds) {
  const auto s = static_cast<long long>(std::trunc(seconds));
  // 3725 s gives 1 hour, 125 / 60 = 2 minutes and 5 seconds, shown as "1 giờ 02 phút".
  const long long hours = s / 3600, minutes = (s % 3600) / 60, rest = s % 60;
  if (hours != 0)
    return QString::number(hours) + QStringLiteral(" giờ ") + two_digits(minutes) +
           QStringLiteral(" phút");
  return QString::number(minutes) + QStringLiteral(" phút ") + two_digits(rest) +
         QStringLiteral(" giây");
}

std::vector<DestEntry> destination_entries(const std::vector<DriveLine>& drives,
                                           const QString& local_dir,
                                           const std::optional<QString>& custom_dir) {
  std::vector<DestEntry> out;
  for (const auto& d : drives) {
    QString text = QStringLiteral("🔌 USB «") + d.label + QStringLiteral("» – trống ") +
                   gb(static_cast<double>(d.free));
    // FAT32 cannot hold a file of 4 GiB, so the entry tells the operator to expect several files.
    if (d.fstype == QLatin1String("vfat") || d.fstype == QLatin1String("msdos"))
      text += QStringLiteral(" (FAT32: tự chia file < 4 GB)");
    out.push_back({text, d.path});
  }
  out.push_back({QStringLiteral("💻 Máy này – ") + local_dir, local_dir});
  if (custom_dir) out.push_back({QStringLiteral("📁 ") + *custom_dir, *custom_dir});
  out.push_back({QStringLiteral("📁 Chọn thư mục khác…"), QString()});
  return out;
}

std::optional<QString> range_problem(double span_seconds) {
  // Equal start and end give 0 and are refused here, while a span of exactly 86400 s passes both
  // tests.
  if (span_seconds <= 0) return QStringLiteral("⚠ Giờ kết thúc phải sau giờ bắt đầu.");
  if (span_seconds > MAX_SPAN_S) return QStringLiteral("⚠ Mỗi lần xuất tối đa 24 giờ.");
  return std::nullopt;
}

Estimate estimate(const std::vector<CameraPlanSummary>& cameras, bool burn,
                  std::int64_t free_bytes) {
  QStringList lines;
  std::int64_t total = 0;
  double seconds = 0;
  for (const auto& c : cameras) {
    seconds += c.seconds;
    total += c.bytes;
    // Damage is mentioned only for a camera without pieces; one with some readable pieces shows
    // just their duration.
    const QString rest =
        c.has_pieces ? dur(c.seconds) + QStringLiteral(" có hình") +
                           (c.has_sub ? QStringLiteral(" (có đoạn chỉ còn bản nhẹ)") : QString())
                     : c.damaged ? QStringLiteral("bản ghi hỏng, không đọc được hình")
                                 : QStringLiteral("không có bản ghi");
    lines << QStringLiteral("• ") + c.label + QStringLiteral(": ") + rest;
  }
  const double est = static_cast<double>(total) * (burn ? BURN_SIZE_FACTOR : 1.0);
  const auto free = static_cast<double>(free_bytes);
  QString txt = lines.isEmpty() ? QStringLiteral("Chưa chọn camera.") : lines.join(QStringLiteral("<br>"));
  // Zero seconds means no camera is ticked or none has pictures: the size lines are left out and
  // can_start stays false.
  if (seconds != 0) {
    txt += QStringLiteral("<br>Dung lượng ước tính: <b>") + gb(est) +
           QStringLiteral("</b> · nơi lưu còn trống ") + gb(free);
    // Drawing the time in is reckoned at twice playback speed: 3600 s of recordings show as "30
    // phút 00 giây".
    if (burn) txt += QStringLiteral("<br>Thời gian chèn giờ ước tính: khoảng ") + dur(seconds / 2);
    if (est > free) txt += QStringLiteral("<br>⚠ <b>Không đủ chỗ trống.</b>");
  }
  // The same comparison as the warning above, so text and button agree; an estimate exactly equal
  // to the free space may start.
  return {txt, seconds != 0 && !(est > free)};
}

Outcome outcome_of(const CameraResult& camera) {
  // A failure outranks holes: a camera that stopped after two files with one hole is
  // written_in_part, and the hole is not mentioned.
  if (camera.failure) return camera.files > 0 ? Outcome::written_in_part : Outcome::not_written;
  return camera.holes > 0 ? Outcome::written_with_holes : Outcome::written;
}

namespace {

// "• CAM03: 1 file, 2 phút 10 giây có hình, rồi dừng – ổ đích đã đầy": what the line of a camera
// says under its heading.
QString camera_line(const CameraResult& c) {
  const QString files =
      QString::number(c.files) + QStringLiteral(" file, ") + dur(c.seconds) + QStringLiteral(" có hình");
  QString rest;
  // failure is dereferenced only in the two outcomes that outcome_of returns when it is set.
  switch (outcome_of(c)) {
    case Outcome::written:
    case Outcome::written_with_holes: rest = files; break;
    case Outcome::written_in_part: rest = files + QStringLiteral(", rồi dừng – ") + *c.failure; break;
    case Outcome::not_written: rest = *c.failure; break;
  }
  return QStringLiteral("• ") + c.code + QStringLiteral(": ") + rest;
}

}  // namespace

QString result_message(int files, std::int64_t total_bytes, const QString& folder,
                       const std::vector<QString>& notes, const std::vector<CameraResult>& cameras) {
  QString msg = QStringLiteral("✅ Đã xuất ") + QString::number(files) + QStringLiteral(" file (") +
                gb(static_cast<double>(total_bytes)) + QStringLiteral(") vào ") + folder;
  // True for an empty list as well, so a call without cameras gets no headings.
  const bool all_whole = std::all_of(cameras.begin(), cameras.end(),
                                     [](const CameraResult& c) { return outcome_of(c) == Outcome::written; });
  if (!all_whole) {
    // The order of the rows is the order of the sections. An outcome without a row here would drop
    // its cameras from the message.
    static const std::pair<Outcome, const char*> headings[] = {
        {Outcome::written, "Đã xuất đủ:"},
        {Outcome::written_with_holes, "Đã xuất, có chỗ không có hình:"},
        {Outcome::written_in_part, "⚠ Chỉ xuất được một phần:"},
        {Outcome::not_written, "⚠ Không xuất được:"},
    };
    for (const auto& [outcome, heading] : headings) {
      QString lines;
      for (const auto& c : cameras)
        if (outcome_of(c) == outcome) lines += QStringLiteral("\n") + camera_line(c);
      if (!lines.isEmpty()) msg += QStringLiteral("\n") + QString::fromUtf8(heading) + lines;
    }
  }
  // The set only detects repeats; the loop runs over notes itself, which keeps their order.
  std::set<QString> seen;
  for (const auto& n : notes)
    if (seen.insert(n).second) msg += QStringLiteral("\nℹ ") + n;
  return msg;
}

QString nothing_written(const std::vector<CameraResult>& cameras) {
  QString msg = QStringLiteral("Không xuất được:");
  for (const auto& c : cameras) msg += QStringLiteral("\n") + camera_line(c);
  return msg;
}

}  // namespace korvessa::gui::export_text
