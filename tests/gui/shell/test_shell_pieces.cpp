// The small pieces of the application shell: the standard-button translator, the dialog
// fitting, and the environment fixes made before Qt starts.
#include <gtest/gtest.h>

#include <QApplication>
#include <QDialog>
#include <QDir>
#include <QMainWindow>
#include <QScreen>
#include <QShowEvent>
#include <QTemporaryDir>
#include <QVBoxLayout>

#include "gui/shell/fit_dialogs.h"
#include "gui/shell/platform_env.h"
#include "gui/shell/vi_translator.h"
#include "scoped_env.h"
#include "support/temp_home.h"

using korvessa::gui::clamped_position;
using korvessa::gui::FitDialogs;
using korvessa::gui::fitted_size;
using korvessa::gui::fix_input_method;
using korvessa::gui::prefer_x11_under_wayland;
using korvessa::gui::ViTranslator;
using korvessa::testing::ScopedEnv;
using korvessa::testing::write_file;

// Checks fixed inputs against expected results, mostly as tables of rows run in a loop, with the
// row's inputs streamed into a failure message. Translation, size and position are looked up or
// computed directly. Two tests go through the running QApplication instead: they install a
// translator or an event filter, watch its effect, and take it out again. The environment tests
// set a row's variables, call the function under test and read the process environment back,
// telling an unset variable from an empty one.
TEST(ViTranslator, StandardButtonsOnly) {
  auto vi = ViTranslator::make();
  struct Case {
    const char* context;
    const char* source;
    const char* expected;  // nullptr: no translation (a null text, not an empty one)
  };
  // Context and source must both match exactly, including case and the & mnemonic: "cancel" finds
  // nothing, nor does "Cancel" under QFileSystemModel.
  const Case cases[] = {
      {"QMessageBox", "Cancel", "Hủy"},
      {"QPlatformTheme", "&Yes", "&Có"},
      {"QDialogButtonBox", "&OK", "Đồng ý"},
      {"QPlatformTheme", "N&o to All", "&Không cho tất cả"},
      {"QFileDialog", "&Open", "&Mở"},
      {"QFileDialog", "&Choose", "&Chọn"},
      {"QPlatformTheme", "Save All", nullptr},
      {"QPlatformTheme", "Restore Defaults", nullptr},
      {"QMessageBox", "cancel", nullptr},
      {"QWizard", "Help", nullptr},
      {"QFileDialog", "Look in:", "Thư mục:"},
      {"QFileDialog", "Parent Directory", "Thư mục cha"},
      {"QFileSystemModel", "Date Modified", "Ngày sửa"},
      {"QMessageBox", "Name", nullptr},  // the file dialog's words stay in the file dialog
      {"QFileSystemModel", "Cancel", nullptr},
  };
  for (const Case& c : cases) {
    QString got = vi->translate(c.context, c.source);
    if (c.expected) {
      EXPECT_EQ(got, QString::fromUtf8(c.expected)) << c.context << " " << c.source;
    } else {
      // Qt falls back to the source text only on a null string; an empty non-null one would leave
      // the button blank.
      EXPECT_TRUE(got.isNull()) << c.context << " " << c.source;
    }
  }
}

// Installed, Qt's own standard buttons come out in Vietnamese and the others stay English.
TEST(ViTranslator, ReachesQtButtons) {
  auto vi = ViTranslator::make();
  // The application keeps only a pointer, so vi must outlive the lookups below.
  QCoreApplication::installTranslator(vi.get());
  EXPECT_EQ(QCoreApplication::translate("QPlatformTheme", "Cancel"), QStringLiteral("Hủy"));
  EXPECT_EQ(QCoreApplication::translate("QPlatformTheme", "Save All"), QStringLiteral("Save All"));
  QCoreApplication::removeTranslator(vi.get());
}

TEST(FitDialogs, SizeTable) {
  const QRect area(0, 0, 1366, 728);  // 1366 x 768 with a 40-pixel task bar
  struct Case {
    QSize size, minimum;
    // nullopt: the dialog already fits and needs no resize.
    std::optional<QSize> expected;
  };
  // The limits are 1366 - 20 = 1346 wide and 728 - 50 = 678 high, and a dialog of exactly that
  // size is left alone. Each side is cut by itself, so 1400x600 becomes 1346x600. A minimum beats
  // the limit: with a minimum height of 700, 900 comes down to 700, not 678.
  const Case cases[] = {
      {{600, 400}, {0, 0}, std::nullopt},
      {{800, 900}, {0, 0}, QSize(800, 678)},
      {{1400, 600}, {0, 0}, QSize(1346, 600)},
      {{800, 900}, {0, 700}, QSize(800, 700)},
      {{1346, 678}, {0, 0}, std::nullopt},
  };
  for (const Case& c : cases)
    EXPECT_EQ(fitted_size(area, c.size, c.minimum), c.expected) << c.size.width() << "x" << c.size.height();
}

TEST(FitDialogs, PositionTable) {
  const QRect area(0, 0, 1366, 728);
  const QRect second(1366, 0, 1920, 1040);  // a second screen to the right
  struct Case {
    QRect area, frame;
    std::optional<QPoint> expected;
  };
  // The first frame lies inside and stays put. In the second, 900 + 600 passes the edge;
  // QRect::right() is 1365, so x becomes 1365 - 600 = 765. When a frame is too large for the area,
  // the top or left edge wins over the bottom or right. The last row shows that the area's own
  // origin counts, not zero.
  const Case cases[] = {
      {area, {383, 164, 600, 400}, std::nullopt},
      {area, {900, 100, 600, 400}, QPoint(765, 100)},   // past the right: last column before the edge
      {area, {-50, -30, 600, 400}, QPoint(0, 0)},       // above and left of the area
      {area, {100, 50, 600, 800}, QPoint(100, 0)},      // higher than the area: top on its top
      {area, {100, 50, 1400, 300}, QPoint(0, 50)},      // wider than the area: left on its left
      {second, {100, 100, 600, 400}, QPoint(1366, 100)},
  };
  for (const Case& c : cases)
    EXPECT_EQ(clamped_position(c.area, c.frame), c.expected) << c.frame.x() << "," << c.frame.y();
}

// The filter on a real dialog: a tall window-dialog is fitted at Show; an embedded dialog and a
// main window are left alone; the event always goes on.
TEST(FitDialogs, OnlyTopLevelDialogsAtShow) {
  FitDialogs fit;
  // A filter on qApp sees the events of every widget, so the plain show() below reaches it.
  qApp->installEventFilter(&fit);
  const QRect area = QGuiApplication::primaryScreen()->availableGeometry();

  QDialog tall;
  // Too large in both directions, so width and height must both be cut.
  tall.resize(area.width() + 300, area.height() + 300);
  tall.show();
  EXPECT_LE(tall.width(), area.width() - 20);
  EXPECT_LE(tall.height(), area.height() - 50);
  EXPECT_TRUE(area.contains(tall.frameGeometry()));
  EXPECT_TRUE(tall.isVisible());

  // From here the filter gets only the events handed to it below.
  qApp->removeEventFilter(&fit);

  // Called directly: only a Show event of a top-level dialog is acted on.
  const QSize big(area.width() + 300, area.height() + 300);
  // Passed straight to the filter and never delivered, so these widgets stay hidden.
  QShowEvent show_event;
  QEvent other(QEvent::Resize);
  QMainWindow main;
  main.resize(big);
  EXPECT_FALSE(fit.eventFilter(&main, &show_event));
  EXPECT_EQ(main.size(), big);
  QWidget host;
  auto* inner = new QDialog(&host);
  // A QDialog is a window even when it has a parent; these flags turn it into an embedded child.
  inner->setWindowFlags(Qt::Widget);
  inner->resize(big);
  ASSERT_FALSE(inner->isWindow());
  EXPECT_FALSE(fit.eventFilter(inner, &show_event));
  EXPECT_EQ(inner->size(), big);
  QDialog later;
  later.resize(big);
  // The same dialog gets first a Resize, then a Show, so only the event type can explain the
  // changed size.
  EXPECT_FALSE(fit.eventFilter(&later, &other));
  EXPECT_EQ(later.size(), big);
  EXPECT_FALSE(fit.eventFilter(&later, &show_event));
  EXPECT_NE(later.size(), big);
}

TEST(PlatformEnv, X11UnderWayland) {
  using V = std::optional<QByteArray>;
  struct Case {
    V session, display, platform;
    V expected;
  };
  // A session type of exactly "wayland" or a non-empty WAYLAND_DISPLAY is enough, even when the
  // session says x11. A platform that is already set is kept, even an empty one.
  const Case cases[] = {
      {"wayland", std::nullopt, std::nullopt, "xcb"},
      {"x11", "wayland-0", std::nullopt, "xcb"},
      {"Wayland", std::nullopt, std::nullopt, std::nullopt},
      {"Wayland", "", std::nullopt, std::nullopt},
      {"wayland", "wayland-0", "wayland", "wayland"},
      {"wayland", std::nullopt, "", ""},
      {"x11", std::nullopt, std::nullopt, std::nullopt},
  };
  for (const Case& c : cases) {
    ScopedEnv s("XDG_SESSION_TYPE", c.session), d("WAYLAND_DISPLAY", c.display),
        p("QT_QPA_PLATFORM", c.platform);
    prefer_x11_under_wayland();
    V now = qEnvironmentVariableIsSet("QT_QPA_PLATFORM") ? V(qgetenv("QT_QPA_PLATFORM")) : std::nullopt;
    EXPECT_EQ(now, c.expected) << c.session.value_or("-").toStdString() << " "
                               << c.display.value_or("-").toStdString();
  }
}

TEST(PlatformEnv, InputMethodFix) {
  using V = std::optional<QByteArray>;
  QTemporaryDir root;
  // Builds a plugin folder of empty files; the lookup has only their names to go by.
  auto folder = [&](const QString& name, const QStringList& entries) {
    QString dir = root.path() + "/" + name;
    QDir().mkpath(dir + "/platforminputcontexts");
    for (const QString& e : entries) write_file(dir + "/platforminputcontexts/" + e, "");
    return dir;
  };
  // The upper-case libFCITX.so must not pass for an fcitx plugin.
  const QString plain = folder("plain", {"libibusplatforminputcontextplugin.so", "libFCITX.so"});
  const QString with_fcitx = folder("fcitx", {"libfcitx5platforminputcontextplugin.so"});
  const QString missing = root.path() + "/none";
  struct Case {
    V im, portal;
    QStringList dirs;
    V expected_im, expected_portal;
  };
  // A request for fcitx or fcitx5 stands if one of the folders holds the plugin, wherever it comes
  // in the list; a folder that does not exist is skipped. Otherwise the module becomes ibus, and
  // IBUS_USE_PORTAL becomes "1" only if it was unset, so "0" and "" survive. Other values, "Fcitx"
  // among them, are left as they are.
  const Case cases[] = {
      {std::nullopt, std::nullopt, {plain}, std::nullopt, std::nullopt},
      {"", std::nullopt, {plain}, "", std::nullopt},
      {"ibus", std::nullopt, {plain}, "ibus", std::nullopt},
      {"Fcitx", std::nullopt, {plain}, "Fcitx", std::nullopt},
      {"fcitx", std::nullopt, {with_fcitx, plain}, "fcitx", std::nullopt},
      {"fcitx5", std::nullopt, {missing, plain, with_fcitx}, "fcitx5", std::nullopt},
      {"fcitx", std::nullopt, {missing, plain}, "ibus", "1"},
      {"fcitx", "0", {plain}, "ibus", "0"},
      {"fcitx", "", {plain}, "ibus", ""},
  };
  for (const Case& c : cases) {
    ScopedEnv im("QT_IM_MODULE", c.im), portal("IBUS_USE_PORTAL", c.portal);
    fix_input_method(c.dirs);
    // qgetenv alone gives an empty array for both unset and empty, hence the separate check.
    auto get = [](const char* n) { return qEnvironmentVariableIsSet(n) ? V(qgetenv(n)) : std::nullopt; };
    EXPECT_EQ(get("QT_IM_MODULE"), c.expected_im) << c.im.value_or("-").toStdString();
    EXPECT_EQ(get("IBUS_USE_PORTAL"), c.expected_portal) << c.im.value_or("-").toStdString();
  }
}
