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

}  // namespace korvessa::gui
