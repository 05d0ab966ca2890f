#pragma once

#include <QImage>
#include <QSize>
#include <QString>
#include <cstddef>

// Pictures the application keeps in its own folders (the logo, event thumbnails) are read like any
// other stored file: only a regular file (a FIFO or a device in its place is never waited on),
// only up to a size no picture of ours reaches, and only decoded when its dimensions are ones we
// could have written.
namespace korvessa::gui {

struct StoredImageLimits {
  std::size_t max_bytes;
  int max_side;
};

// The picture at `path`, scaled (keeping its aspect) to fit `fit` when that is valid; a null image
// when it is missing, unreadable, past the limits or anything but a regular file. Safe on any
// thread (QImage only).
QImage read_stored_image(const QString& path, const StoredImageLimits& limits, QSize fit = {});

}  // namespace korvessa::gui
