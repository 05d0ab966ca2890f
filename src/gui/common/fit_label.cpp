#include "gui/common/fit_label.h"

#include <QEvent>
#include <QFontMetrics>
#include <QFontMetricsF>
#include <QHelpEvent>
#include <QPainter>
#include <QStyle>
#include <QTextDocument>
#include <QTextLayout>
#include <QToolTip>
#include <algorithm>
#include <cmath>

namespace korvessa::gui {

namespace {
constexpr int FLAGS = Qt::AlignCenter | Qt::TextWordWrap;
// The least a cut label shows besides its "…": enough to tell one camera or person from another.
constexpr int ELIDE_MIN_CHARS = 8;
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

ElideLabel::ElideLabel(QWidget* parent, int max_lines) : QLabel(parent), max_lines_(std::max(1, max_lines)) {
  setTextFormat(Qt::PlainText);
  setWordWrap(max_lines_ > 1);
}

QSize ElideLabel::chrome() const {
  // What the frame, the style sheet's padding and the margin take around the text.
  const QRect inner = contentsRect();
  return {width() - inner.width() + 2 * margin(), height() - inner.height() + 2 * margin()};
}

int ElideLabel::text_width() const { return std::max(0, contentsRect().width() - 2 * margin()); }

ElideLabel::Shown ElideLabel::shown_at(int width) const {
  Shown out;
  // A text's own line breaks (a service's report may hold them) are folded into spaces: the
  // label's lines are its own to count, and the layout below breaks at none of them.
  const QString all = QString(text()).replace(u'\n', u' ');
  const QFontMetrics fm(font());
  if (all.isEmpty()) return out;
  if (max_lines_ == 1) {
    const QString cut = fm.elidedText(all, Qt::ElideRight, width);
    out.lines << cut;
    out.elided = cut != all;
    return out;
  }
  QTextLayout layout(all, font());
  QTextOption option;
  option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
  layout.setTextOption(option);
  layout.beginLayout();
  for (;;) {
    QTextLine line = layout.createLine();
    if (!line.isValid()) break;
    line.setLineWidth(width);
    if (out.lines.size() == max_lines_ - 1) {
      // The last line the label has: the rest of the text, cut to it.
      const QString rest = all.mid(line.textStart());
      const QString cut = fm.elidedText(rest, Qt::ElideRight, width);
      out.elided = cut != rest;
      out.lines << cut;
      break;
    }
    out.lines << all.mid(line.textStart(), line.textLength()).trimmed();
  }
  layout.endLayout();
  return out;
}

QSize ElideLabel::minimumSizeHint() const {
  const QFontMetrics fm(font());
  const int least = std::min(fm.horizontalAdvance(QString(text()).replace(u'\n', u' ')),
                             fm.horizontalAdvance(u'…') + ELIDE_MIN_CHARS * fm.averageCharWidth());
  const QSize c = chrome();
  return {c.width() + least, c.height() + fm.height()};
}

int ElideLabel::heightForWidth(int width) const {
  if (max_lines_ == 1) return QLabel::heightForWidth(width);
  const QSize c = chrome();
  const int lines = std::max<int>(1, static_cast<int>(shown_at(std::max(1, width - c.width())).lines.size()));
  return c.height() + lines * QFontMetrics(font()).lineSpacing();
}

QString ElideLabel::shown_text() const { return shown_at(text_width()).lines.join(u'\n'); }

bool ElideLabel::elided() const { return shown_at(text_width()).elided; }

QString ElideLabel::shown_tooltip() const {
  if (!elided()) return toolTip();
  return toolTip().isEmpty() ? text() : text() + u'\n' + toolTip();
}

bool ElideLabel::event(QEvent* event) {
  if (event->type() != QEvent::ToolTip) return QLabel::event(event);
  const QString tip = shown_tooltip();
  if (tip.isEmpty()) {
    QToolTip::hideText();
    event->ignore();
    return true;
  }
  // A name that looks like markup is shown as it is written.
  QToolTip::showText(static_cast<QHelpEvent*>(event)->globalPos(),
                     Qt::mightBeRichText(tip) ? Qt::convertFromPlainText(tip) : tip, this);
  return true;
}

void ElideLabel::paintEvent(QPaintEvent* event) {
  const Shown shown = shown_at(text_width());
  if (!shown.elided && max_lines_ == 1 && !text().contains(u'\n')) {
    QLabel::paintEvent(event);
    return;
  }
  QFrame::paintEvent(event);  // the frame and the style sheet's box
  QPainter painter(this);
  const QRect area = contentsRect().adjusted(margin(), margin(), -margin(), -margin());
  style()->drawItemText(&painter, area, static_cast<int>(QStyle::visualAlignment(layoutDirection(), alignment())),
                        palette(), isEnabled(), shown.lines.join(u'\n'), foregroundRole());
}

}  // namespace korvessa::gui
