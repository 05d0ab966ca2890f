#pragma once

#include <QLabel>
#include <QSize>

// A centred, word-wrapped text that always fits its box: a tile's status text ("Sai tài khoản…",
// a camera that refuses) on a small tile of a many-tile grid at a low screen size is drawn in a
// smaller font rather than cut at the tile's edges. It asks the layout for no room of its own
// beyond its text at the style's size, and never for more than its box as its minimum.
namespace korvessa::gui {

inline constexpr double FIT_MIN_POINT_SIZE = 6.0;

// The largest point size from `base_pt` down to `min_pt` (steps of half a point) at which `text`,
// wrapped at words and centred, lies inside `box` in `font`'s family; `min_pt` when none does.
double fitting_point_size(const QFont& font, const QString& text, QSize box, double base_pt,
                          double min_pt = FIT_MIN_POINT_SIZE);

class FitLabel : public QLabel {
 public:
  explicit FitLabel(QWidget* parent = nullptr);
  QSize minimumSizeHint() const override;
  // The point size the text is drawn in at the label's present size.
  double drawn_point_size() const;

 protected:
  void paintEvent(QPaintEvent* event) override;
};

// A name or a text (a camera's, the operator's, an alert) on a bar of the main window: it takes
// the room it needs while there is room, and gives way, cut with "…", when there is not, so a
// long name never widens the window past its screen. A label of one line asks for a few
// characters at least; a word-wrapped one (max_lines > 1) wraps anywhere in a word if it must and
// cuts its last line. The whole text is in the tooltip while it is cut, before the label's own
// tooltip. Shown as plain text: names come from users and peers, never markup.
class ElideLabel : public QLabel {
 public:
  explicit ElideLabel(QWidget* parent = nullptr, int max_lines = 1);
  QSize minimumSizeHint() const override;
  int heightForWidth(int width) const override;
  // The text as drawn at the label's present width, lines joined by "\n".
  QString shown_text() const;
  bool elided() const;
  // What a hover shows: the whole text while it is cut, then the label's own tooltip.
  QString shown_tooltip() const;

 protected:
  bool event(QEvent* event) override;
  void paintEvent(QPaintEvent* event) override;

 private:
  struct Shown {
    QStringList lines;
    bool elided = false;
  };
  Shown shown_at(int text_width) const;
  int text_width() const;          // of the contents at the present width
  QSize chrome() const;            // frame, padding and margin around the text
  int max_lines_;
};

}  // namespace korvessa::gui
