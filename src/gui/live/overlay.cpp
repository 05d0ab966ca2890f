#include "gui/live/overlay.h"

#include <QDir>
#include <QFileInfo>
#include <QFontMetrics>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <deque>

#include "core/base/fileio.h"
#include "gui/live/constants.h"

namespace korvessa::gui::live {

namespace {

// The caption cut to `width` pixels of the overlay's font at `size`: the name first, the time and
// mark only when even a short name leaves no room. libass draws \fs as the font's whole line
// height, a little smaller than Qt's pixel size, so the measure errs on the short side.
QString fit_line(const QString& name, const QString& tail, int size, int width) {
  QFont font(QStringLiteral("Sans"));
  font.setPixelSize(size);
  const QFontMetrics fm(font);
  const int room = width - size;  // the left margin and the outline
  if (fm.horizontalAdvance(name + tail) <= room) return name + tail;
  const int tail_w = fm.horizontalAdvance(tail);
  if (room - tail_w >= fm.horizontalAdvance(QStringLiteral("CAM01…")))
    return fm.elidedText(name, Qt::ElideRight, room - tail_w) + tail;
  return fm.elidedText(name + tail, Qt::ElideRight, std::max(room, 0));
}

}  // namespace

QString overlay_event(const QString& display_name, bool show_time, const QDateTime& now,
                      int surface_height, int surface_width, const QString& suffix) {
  int size = std::max(11, std::min(26, std::max(surface_height, 1) / 18));
  QString name = display_name;
  name.replace('\\', '/').replace('{', '(').replace('}', ')');
  QString tail;
  if (show_time) tail += QStringLiteral("    ") + now.toString(QStringLiteral("dd/MM/yyyy HH:mm:ss"));
  tail += suffix;
  const QString text = surface_width > 0 ? fit_line(name, tail, size, surface_width) : name + tail;
  // \q2: libass never wraps the caption onto a second line over the picture.
  return QStringLiteral("{\\an7\\pos(%1,%2)\\fs%3\\bord1.5\\shad0\\1c&HFFFFFF&\\3c&H000000&\\fnSans\\q2}")
             .arg(size / 2)
             .arg(size / 3)
             .arg(size) +
         text;
}

QString note_event(const TileNote& note, int surface_height) {
  if (note.text.isEmpty()) return {};
  const int h = std::max(surface_height, 1);
  const int size = std::max(11, std::min(26, h / 18));
  QString text = note.text;
  text.replace('\\', '/').replace('{', '(').replace('}', ')');
  // ASS colours are blue-green-red: a light red for a failure, as the theme's error texts.
  return QStringLiteral("\n{\\an1\\pos(%1,%2)\\fs%3\\bord1.5\\shad0\\1c&H%4&\\3c&H000000&\\fnSans}")
             .arg(size / 2)
             .arg(h - size / 3)
             .arg(size)
             .arg(note.failed ? QStringLiteral("6B6BFF") : QStringLiteral("FFFFFF")) +
         text;
}

QStringList overlay_command(const QString& display_name, bool show_time, const QDateTime& now,
                            QSize size, const TileNote& note) {
  int w = std::max(size.width(), 1), h = std::max(size.height(), 1);
  return {"osd-overlay",     QString::number(OVERLAY_ID),
          "ass-events",      overlay_event(display_name, show_time, now, h, w) + note_event(note, h),
          QString::number(w), QString::number(h),
          "0",               "no",
          "no"};
}

QString snapshot_path(const QString& folder, const QDateTime& now, int camera_number) {
  // The player writes the file a moment after it is asked to, so a name handed out lately counts
  // as taken too: two snapshots in the same second never share a file.
  static std::deque<QString> given;
  QString stem = now.toString(QStringLiteral("yyyy-MM-dd-HH-mm-ss")) + "-" +
                 QStringLiteral("%1").arg(camera_number, 2, 10, QChar('0'));
  QDir dir(folder);
  auto taken = [&](const QString& p) {
    return QFileInfo::exists(p) || std::find(given.begin(), given.end(), p) != given.end();
  };
  QString path = dir.filePath(stem + ".jpg");
  for (int n = 2; taken(path); ++n) path = dir.filePath(stem + "_" + QString::number(n) + ".jpg");
  given.push_back(path);
  if (given.size() > 64) given.pop_front();
  return path;
}

bool snapshot_written(const QString& path, const std::optional<std::string>& error) {
  const std::string bytes = fileio::path_bytes(path);
  struct stat st {};
  const bool present = ::lstat(bytes.c_str(), &st) == 0;
  if (!error && present && S_ISREG(st.st_mode) && st.st_size > 0) return true;
  // Only a file of our own name is removed: never a link or whatever else sits there.
  if (present && S_ISREG(st.st_mode)) ::unlink(bytes.c_str());
  return false;
}

}  // namespace korvessa::gui::live
