#include <gtest/gtest.h>

#include <QApplication>
#include <QComboBox>
#include <QDateEdit>
#include <QLineEdit>
#include <QScrollArea>
#include <QScrollBar>
#include <QSpinBox>
#include <QVBoxLayout>
#include <QWheelEvent>

#include "gui/common/wheel_guard.h"

namespace korvessa::gui {
namespace {

// One notch of the wheel turned down over `w`; true when `w` took it. A turn the widget leaves
// unaccepted is offered by Qt to its parents (the scroll area), for the window system's turns.
bool turn_down(QWidget* w) {
  const QPointF at(w->width() / 2.0, w->height() / 2.0);
  QWheelEvent ev(at, w->mapToGlobal(at), QPoint(), QPoint(0, -120), Qt::NoButton, Qt::NoModifier,
                 Qt::NoScrollPhase, false);
  QApplication::sendEvent(w, &ev);
  return ev.isAccepted();
}

// A tall scrolled page, as the settings dialog's storage tab, with value controls on it.
struct ScrolledPage {
  QScrollArea area;
  QSpinBox* spin = new QSpinBox;
  QComboBox* combo = new QComboBox;
  QDateEdit* date = new QDateEdit(QDate(2025, 3, 1));
  QLineEdit* name = new QLineEdit;  // where the keyboard focus is

  ScrolledPage() {
    auto* page = new QWidget;
    auto* v = new QVBoxLayout(page);
    v->addWidget(name);
    spin->setRange(1, 365);
    spin->setValue(60);
    combo->addItems({"a", "b", "c"});
    for (QWidget* w : {static_cast<QWidget*>(spin), static_cast<QWidget*>(combo), static_cast<QWidget*>(date)}) {
      v->addWidget(w);
      v->addSpacing(400);
    }
    area.setWidget(page);
    area.resize(300, 200);
    area.show();
    area.activateWindow();
    QApplication::processEvents();
    name->setFocus();
    QApplication::processEvents();
  }
};

class WheelGuardTest : public ::testing::Test {
 protected:
  void SetUp() override { qApp->installEventFilter(&guard); }
  void TearDown() override { qApp->removeEventFilter(&guard); }
  WheelGuard guard;
};

TEST_F(WheelGuardTest, TurnsOverAnUnfocusedControlAreLeftForTheDialog) {
  ScrolledPage p;
  QScrollBar* bar = p.area.verticalScrollBar();
  ASSERT_GT(bar->maximum(), 0);
  ASSERT_TRUE(p.name->hasFocus());
  for (QWidget* w : {static_cast<QWidget*>(p.spin), static_cast<QWidget*>(p.combo), static_cast<QWidget*>(p.date)})
    EXPECT_EQ(w->focusPolicy(), Qt::StrongFocus) << w->metaObject()->className();
  EXPECT_FALSE(turn_down(p.spin));
  EXPECT_EQ(p.spin->value(), 60);
  EXPECT_FALSE(p.spin->hasFocus());  // the turn did not take the focus either
  EXPECT_FALSE(turn_down(p.combo));
  EXPECT_EQ(p.combo->currentIndex(), 0);
  EXPECT_FALSE(turn_down(p.date));
  EXPECT_EQ(p.date->date(), QDate(2025, 3, 1));
  // The page under them scrolls as before.
  EXPECT_TRUE(turn_down(p.area.viewport()));
  EXPECT_GT(bar->value(), 0);
}

TEST_F(WheelGuardTest, TheFocusedControlTakesTheTurn) {
  ScrolledPage p;
  p.spin->setFocus();
  QApplication::processEvents();
  ASSERT_TRUE(p.spin->hasFocus());
  const int scrolled = p.area.verticalScrollBar()->value();
  EXPECT_TRUE(turn_down(p.spin));
  EXPECT_EQ(p.spin->value(), 59);
  EXPECT_EQ(p.area.verticalScrollBar()->value(), scrolled);
  p.combo->setFocus();
  QApplication::processEvents();
  turn_down(p.combo);
  EXPECT_EQ(p.combo->currentIndex(), 1);
}

}  // namespace
}  // namespace korvessa::gui
