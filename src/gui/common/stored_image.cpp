#include "gui/common/stored_image.h"

#include <QBuffer>
#include <QByteArray>
#include <QImageReader>
#include <exception>
#include <string>

#include "core/base/fileio.h"

namespace korvessa::gui {

QImage read_stored_image(const QString& path, const StoredImageLimits& limits, QSize fit) {
  QByteArray bytes;
  try {
    const std::string whole = fileio::read_all(path, limits.max_bytes);
    bytes = QByteArray(whole.data(), static_cast<qsizetype>(whole.size()));
  } catch (const std::exception&) {
    return {};
  }
  QBuffer buffer(&bytes);
  buffer.open(QIODevice::ReadOnly);
  QImageReader reader(&buffer);
  const QSize size = reader.size();
  if (!size.isValid() || size.width() > limits.max_side || size.height() > limits.max_side) return {};
  // The decoder scales while it decodes where it can (JPEG), which is most of the saving.
  if (fit.isValid()) reader.setScaledSize(size.scaled(fit, Qt::KeepAspectRatio));
  return reader.read();
}

}  // namespace korvessa::gui
