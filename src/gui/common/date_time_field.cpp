#include "gui/common/date_time_field.h"

#include <QDateTimeEdit>
#include <QEvent>
#include <QLineEdit>
#include <QMouseEvent>

namespace korvessa::gui {

namespace {

// Watches the field's text box, which takes the clicks on the text; the field has placed the
// cursor (and with it its current part) by the time the button is let go.
class PartPicker : public QObject {
 public:
  explicit PartPicker(QDateTimeEdit* edit) : QObject(edit), edit_(edit) {}
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (event->type() != QEvent::MouseButtonRelease) return false;
    auto* line = qobject_cast<QLineEdit*>(watched);
    if (!line || static_cast<QMouseEvent*>(event)->button() != Qt::LeftButton) return false;
    if (line->hasSelectedText()) return false;  // a part dragged over stays as chosen
    edit_->setSelectedSection(edit_->currentSection());
    return false;
  }

 private:
  QDateTimeEdit* edit_;
};

}  // namespace

void pick_part_on_click(QDateTimeEdit* edit) {
  if (auto* line = edit->findChild<QLineEdit*>()) line->installEventFilter(new PartPicker(edit));
}

}  // namespace korvessa::gui
