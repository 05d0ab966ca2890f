#include <gtest/gtest.h>

#include <QApplication>
#include <QFontMetricsF>

#include "gui/common/branding.h"
#include "gui/common/fit_label.h"
#include "gui/live/tile_core.h"

namespace korvessa::gui {
namespace {

// The refused-password text of a live tile, with its caption, as a small tile shows it.
const QString REFUSED = QStringLiteral("CAM16 - Cổng trước nhà kho phía đông") + live::status_text::WRONG_PASSWORD;

bool fits(const QFont& font, double pt, const QString& text, QSize box) {
  QFont f = font;
  f.setPointSizeF(pt);
  const QRectF need = QFontMetricsF(f).boundingRect(QRectF(0, 0, box.width(), box.height()),
                                                    Qt::AlignCenter | Qt::TextWordWrap, text);
  return need.width() <= box.width() + 0.5 && need.height() <= box.height() + 0.5;
}

// Tiles of a 4-, 16- and 36-tile grid at 1280x720, and one no text can fit.
TEST(FitLabel, TheTextIsDrawnAsLargeAsItsTileAllowsAndNoLarger) {
  qApp->setStyleSheet(branding::build_qss("modern"));
  FitLabel label;
  label.setObjectName(QStringLiteral("TilePlaceholder"));
  label.setText(REFUSED);
  label.ensurePolished();
  const double base = label.font().pointSizeF();
  ASSERT_GT(base, FIT_MIN_POINT_SIZE);
  struct Case {
    QSize box;
    bool shrinks;
  } cases[] = {{{460, 270}, false}, {{226, 134}, false}, {{150, 88}, true}};
  for (const Case& c : cases) {
    label.resize(c.box);
    const double pt = label.drawn_point_size();
    EXPECT_EQ(pt < base, c.shrinks) << c.box.width();
    EXPECT_TRUE(fits(label.font(), pt, REFUSED, label.contentsRect().size())) << c.box.width();
    EXPECT_FALSE(c.shrinks && fits(label.font(), base, REFUSED, label.contentsRect().size())) << c.box.width();
  }
  label.resize(20, 10);
  EXPECT_EQ(label.drawn_point_size(), FIT_MIN_POINT_SIZE);
  // The layout may always make the tile smaller: the label asks for no room of its own.
  EXPECT_EQ(label.minimumSizeHint(), QSize(1, 1));
  qApp->setStyleSheet(QString());
}

// A name on a bar: whole while there is room, cut with "…" when there is not, asking the layout for
// a few characters only; the whole text then leads its tooltip. A wrapped one cuts its last line.
TEST(ElideLabel, ANameGivesWayToItsBoxAndStaysWholeInItsTooltip) {
  const QString name = QStringLiteral("CAM01 - Kho hàng phía sau dãy nhà B – cửa cuốn lớn hướng ra bãi đỗ xe tải");
  ElideLabel one;
  one.setText(name);
  one.setToolTip(QStringLiteral("Camera đang chọn"));
  const int full = one.sizeHint().width();
  EXPECT_LT(one.minimumSizeHint().width(), full / 3);
  one.resize(full, one.sizeHint().height());
  EXPECT_FALSE(one.elided());
  EXPECT_EQ(one.shown_text(), name);
  EXPECT_EQ(one.shown_tooltip(), "Camera đang chọn");
  one.resize(full / 2, one.sizeHint().height());
  EXPECT_TRUE(one.elided());
  EXPECT_TRUE(one.shown_text().endsWith(u'…')) << one.shown_text().toStdString();
  EXPECT_LE(one.fontMetrics().horizontalAdvance(one.shown_text()), one.contentsRect().width());
  EXPECT_EQ(one.shown_tooltip(), name + "\nCamera đang chọn");
  EXPECT_EQ(one.text(), name);  // the text itself stays whole
  EXPECT_EQ(one.textFormat(), Qt::PlainText);

  ElideLabel two(nullptr, 2);
  two.setText(name + " " + name);
  two.resize(full / 2, 200);
  const QStringList lines = two.shown_text().split(u'\n');
  ASSERT_EQ(lines.size(), 2);
  EXPECT_TRUE(lines[1].endsWith(u'…'));
  EXPECT_TRUE(two.elided());
  EXPECT_EQ(two.heightForWidth(full / 2), two.heightForWidth(full / 4));  // never past two lines
  EXPECT_LT(two.minimumSizeHint().width(), full / 3);

  // Line breaks in the text itself (a report from outside) count against the label's lines.
  two.setText(QStringLiteral("một\nhai\nba\nbốn"));
  two.resize(full, 200);
  EXPECT_EQ(two.shown_text().count(u'\n'), 0) << two.shown_text().toStdString();
  EXPECT_EQ(two.heightForWidth(full), two.heightForWidth(full * 2));
}

}  // namespace
}  // namespace korvessa::gui
