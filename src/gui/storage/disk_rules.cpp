#include "gui/storage/disk_rules.h"

#include "core/storage/disk_commands.h"
#include "core/storage/locations.h"
#include "core/storage/storage.h"

namespace korvessa::gui::disk_rules {

using disks::Disk;

namespace {

QString human(std::int64_t n) { return storage::human(double(n)); }

QString model_serial(const Disk& d) { return (d.model + " " + d.serial).trimmed(); }

}  // namespace

QString state_text(const Disk& d, bool recording) {
  QString text = d.summary();
  if (d.is_system()) text = QStringLiteral("🔒 Ổ hệ thống – ") + text;
  if (recording) text = QStringLiteral("⏺ Đang lưu bản ghi – ") + text;
  return text;
}

QStringList row_cells(const Disk& d, bool recording) {
  const std::int64_t used = d.used();
  return {d.path,
          human(d.size),
          d.kind(),
          model_serial(d),
          state_text(d, recording),
          used > 0 ? human(used) : QStringLiteral("—")};
}

std::optional<std::size_t> disk_holding(const std::vector<Disk>& list, const QString& folder) {
  const QString target = locations::canonical_path(locations::expand_user(folder));
  std::optional<std::size_t> best;
  qsizetype best_len = -1;
  for (std::size_t i = 0; i < list.size(); ++i) {
    for (const QString& mp : list[i].mountpoints()) {
      if (!mp.startsWith('/')) continue;
      QString root = mp;
      while (root.endsWith('/')) root.chop(1);
      const bool inside = target == mp || target.startsWith(root + '/');
      if (inside && mp.size() > best_len) {
        best = i;
        best_len = mp.size();
      }
    }
  }
  return best;
}

bool same_disk(const Disk& a, const Disk& b) {
  return a.path == b.path && a.serial == b.serial && a.size == b.size;
}

bool same_rows(const std::vector<Disk>& a, const std::vector<Disk>& b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (!same_disk(a[i], b[i])) return false;
  return true;
}

QString use_mount(const Disk& d) {
  for (const auto& p : d.partitions) {
    if (p.fstype != QLatin1String("ext4") && p.fstype != QLatin1String("xfs")) continue;
    for (const QString& mp : p.mountpoints)
      if (mp.startsWith('/')) return mp;
  }
  return {};
}

Actions actions_for(const Disk* d, bool busy) {
  Actions a;
  if (!d) {
    a.info = QStringLiteral("Chọn một ổ trong bảng.");
    return a;
  }
  const bool system = d->is_system();
  a.format = !system && !busy;
  a.use = !system && !busy && !use_mount(*d).isEmpty();
  const std::int64_t used = d->used();
  if (system)
    a.info = d->path + QStringLiteral(" là ổ hệ thống (chứa Linux) – không định dạng được.");
  else if (used > 0)
    a.info = QStringLiteral("⚠ ") + d->path + QStringLiteral(" đang chứa ") + human(used) +
             QStringLiteral(" dữ liệu. Định dạng sẽ XÓA HẾT, không khôi phục được.");
  else
    a.info = d->path + QStringLiteral(": ") + d->summary();
  return a;
}

QString confirm_text(const Disk& d, const QString& mount) {
  const auto esc = [](const QString& s) { return s.toHtmlEscaped(); };
  QString t = QStringLiteral("<b>ĐỊNH DẠNG %1</b><br>%2 %3 – %4 (%5)<br><br>Hiện trạng: %6<br>")
                  .arg(esc(d.path), esc(d.model), esc(d.serial), esc(human(d.size)), esc(d.kind()),
                       esc(d.summary()));
  const std::int64_t used = d.used();
  if (used != 0)
    t += QStringLiteral("<span style='color:#ff6b6b'><b>Đang chứa %1 dữ liệu – sẽ bị XÓA VĨNH "
                        "VIỄN.</b></span><br>")
             .arg(esc(human(used)));
  t += QStringLiteral("<br>Sau khi định dạng ổ được gắn cố định tại <b>%1</b>, bản ghi lưu vào "
                      "<b>%1/DVR</b>.<br><br>Gõ <b>%2</b> để xác nhận:")
           .arg(esc(mount), CONFIRM_WORD);
  return t;
}

bool confirmed(const QString& typed) { return typed.trimmed().toUpper() == CONFIRM_WORD; }

ScriptLine parse_line(const QString& raw) {
  QString line = raw;
  while (!line.isEmpty() && line.back().isSpace()) line.chop(1);
  ScriptLine out;
  if (line.trimmed().isEmpty()) return out;
  // "KEY first rest...": cut at the first and second space.
  const auto pieces = [&line]() -> std::optional<std::pair<QString, QString>> {
    const qsizetype a = line.indexOf(' ');
    const qsizetype b = a < 0 ? -1 : line.indexOf(' ', a + 1);
    if (b < 0) return std::nullopt;
    return std::make_pair(line.mid(a + 1, b - a - 1), line.mid(b + 1));
  };
  if (line.startsWith(QLatin1String("STEP "))) {
    if (auto p = pieces()) {
      bool ok = false;
      const int n = p->first.toInt(&ok);
      if (ok && n >= 0 && n <= STEPS) {
        out.kind = ScriptLine::Kind::step;
        out.number = n;
        out.text = p->second;
        return out;
      }
    }
  } else if (line.startsWith(QLatin1String("INFO "))) {
    out.kind = ScriptLine::Kind::info;
    out.text = line.mid(5);
    return out;
  } else if (line.startsWith(QLatin1String("ERROR "))) {
    out.kind = ScriptLine::Kind::error;
    out.text = line.mid(6);
    return out;
  } else if (line.startsWith(QLatin1String("DONE "))) {
    if (auto p = pieces(); p && !p->second.trimmed().isEmpty()) {
      out.kind = ScriptLine::Kind::done;
      out.text = p->second;
      return out;
    }
  }
  out.kind = ScriptLine::Kind::plain;
  out.text = line.trimmed();
  return out;
}

QString step_label(int step, const QString& message) {
  if (step == 0) return message + QStringLiteral("…");
  return QStringLiteral("Bước %1/%2: %3…").arg(step).arg(STEPS).arg(message);
}

QString failure_message(const process::ExitStatus& status, const QString& last_error) {
  if (!last_error.isEmpty()) return last_error;
  if (status.kind == process::ExitKind::normal && disks::pkexec_cancelled(status.code))
    return QStringLiteral("Đã hủy – chưa nhập mật khẩu quản trị, ổ cứng không bị thay đổi.");
  return QStringLiteral("Lỗi không rõ (%1).").arg(QString::fromStdString(process::describe(status)));
}

bool disk_untouched(const process::ExitStatus& status, const QString& last_error) {
  if (status.kind == process::ExitKind::launch_failed) return true;
  return last_error.isEmpty() && status.kind == process::ExitKind::normal &&
         disks::pkexec_cancelled(status.code);
}

QString log_line(const QString& hhmmss, const QString& level, const QString& text) {
  QString icon = QStringLiteral("  ");
  if (level == QLatin1String("ok")) icon = QStringLiteral("✔");
  else if (level == QLatin1String("error")) icon = QStringLiteral("✘");
  else if (level == QLatin1String("step")) icon = QStringLiteral("▶");
  else if (level == QLatin1String("info")) icon = QStringLiteral("  •");
  return hhmmss + ' ' + icon + ' ' + text;
}

}  // namespace korvessa::gui::disk_rules
