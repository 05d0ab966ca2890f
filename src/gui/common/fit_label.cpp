#include "gui/common/fit_label.h"

#include <QFontMetricsF>
#include <QPainter>
#include <QStyle>
#include <cmath>

namespace korvessa::gui {

namespace {
constexpr int FLAGS = Qt::AlignCenter | Qt::TextWordWrap;
}

double fitting_point_size(const QFont& font, const QString& text, QSize box, double base_pt, double min_pt) {
  if (text.isEmpty() || box.width() <= 0 || box.height() <= 0) return base_pt;
  QFont f = font;
  const QRectF area(0, 0, box.width(), box.height());
  for (double pt = base_pt; pt > min_pt; pt -= 0.5) {
    f.setPointSizeF(pt);
    const QRectF need = QFontMetricsF(f).boundingRect(area, FLAGS, text);
    if (need.width() <= area.width() + 0.5 && need.height() <= area.height() + 0.5) return pt;
  }
  return min_pt;
}

FitLabel::FitLabel(QWidget* parent) : QLabel(parent) {
  setAlignment(Qt::AlignCenter);
  setWordWrap(true);
}

QSize FitLabel::minimumSizeHint() const { return {1, 1}; }

double FitLabel::drawn_point_size() const {
  const double base = font().pointSizeF() > 0 ? font().pointSizeF() : 9.0;
  return fitting_point_size(font(), text(), contentsRect().size(), base);
}

void FitLabel::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  QFont f = font();
  f.setPointSizeF(drawn_point_size());
  painter.setFont(f);
  painter.setPen(palette().color(foregroundRole()));
  painter.drawText(contentsRect(), FLAGS, text());
}

}  // namespace korvessa::gui
