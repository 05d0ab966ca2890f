#pragma once

#include <QDateTime>
#include <QFont>
#include <QSize>
#include <QString>
#include <QStringList>
#include <optional>
#include <string>

// Texts a live tile hands its player: the name-and-clock overlay and the snapshot file name.
namespace korvessa::gui::live {

// A short line drawn on the picture for a few seconds (NOTE_SECONDS): the outcome of a snapshot,
// seen also in full screen, where the status bar is hidden.
struct TileNote {
  QString text;
  bool failed = false;  // drawn in the failure colour
};
inline constexpr int NOTE_SECONDS = 4;
inline const QString SNAPSHOT_SAVED = QStringLiteral("Đã chụp ảnh");
inline const QString SNAPSHOT_NOT_SAVED =
    QStringLiteral("Không lưu được ảnh chụp – kiểm tra thư mục ảnh và chỗ trống trên ổ đĩa.");

// The ASS event of the tile's overlay: name (braces and backslashes made harmless) and, with
// `show_time`, the local date and time, then `suffix`, top left, sized for a surface
// `surface_height` high. One line always: with `surface_width` (0: no limit) the name is cut
// with "…" so that the line fits, or the whole line when even the time does not.
QString overlay_event(const QString& display_name, bool show_time, const QDateTime& now,
                      int surface_height, int surface_width = 0, const QString& suffix = {});

// A second event for the overlay's text: the note at the bottom left, in the overlay's size; empty
// for an empty note.
QString note_event(const TileNote& note, int surface_height);

// The whole osd-overlay command for a surface of `size` (0 counts as 1), with the note when set.
QStringList overlay_command(const QString& display_name, bool show_time, const QDateTime& now,
                            QSize size, const TileNote& note = {});

// A still image asked of a tile, live or playback: the file the player was asked to write
// (whether it did follows later, as the tile's answer), or none and whether the folder was the
// cause.
struct Snapshot {
  std::optional<QString> path;
  bool folder_refused = false;  // the snapshot folder could not be made (the tile has told it)
};

// "<yyyy-MM-dd-HH-mm-ss>-<number, two digits at least>.jpg" in `folder`; when that file exists,
// or was handed out lately (its picture may not be written yet), "_2", "_3", ... is put before
// ".jpg", so a second snapshot in the same second keeps the first. GUI thread only.
QString snapshot_path(const QString& folder, const QDateTime& now, int camera_number);

// Whether the player's answer `error` to its screenshot-to-file of `path` left a picture: it said
// the command succeeded, and the file is there and not empty. Otherwise what it left there (an
// empty or cut-short file after a full disk, say) is removed. GUI thread only.
bool snapshot_written(const QString& path, const std::optional<std::string>& error);

}  // namespace korvessa::gui::live
