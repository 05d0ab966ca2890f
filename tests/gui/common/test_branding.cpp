#include <gtest/gtest.h>

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QDialog>
#include <QListWidget>
#include <QStyleOptionButton>
#include <QVBoxLayout>
#include <QTemporaryDir>
#include <cmath>
#include <stdexcept>
#include <system_error>

#include <sys/stat.h>

#include "gui/common/branding.h"
#include "support/temp_home.h"
#include "gui/shell/scoped_env.h"

namespace br = korvessa::gui::branding;
using korvessa::testing::ScopedEnv;
using korvessa::testing::TempHome;
using korvessa::testing::write_file;

namespace {

// A package folder of its own whose base sheet the test writes.
class FixtureSheet {
 public:
  FixtureSheet() : env_("KORVESSA_PACKAGE_DIR", dir_.path().toUtf8()) {
    QDir(dir_.path()).mkpath("data/themes");
  }
  void write(const std::string& qss) { write_file(dir_.path() + "/data/themes/modern.qss", qss); }

 private:
  QTemporaryDir dir_;
  ScopedEnv env_;
};

const std::string kSheet =
    "QWidget { background: #1B1F24; }\n"            // bg in capitals
    "A { color: #1b1f24aa; }\n"                     // eight digits: no match
    "B { color: #1bf; }\n"                          // three digits
    "C { color: #123456; }\n"                       // six digits, no role code
    "D { color: #2d6cdf; border: 1px solid #3a424d; }";

}  // namespace

TEST(Branding, ModernAndUnknownNamesKeepTheBaseSheet) {
  FixtureSheet sheet;
  sheet.write(kSheet);
  const QString expected = QString::fromStdString(kSheet) + QString::fromUtf8(br::BASE_EXTRA);
  for (const char* name : {"modern", "", "khong-co"}) EXPECT_EQ(br::build_qss(name), expected) << name;
}

TEST(Branding, RoleCodesFollowTheTheme) {
  FixtureSheet sheet;
  sheet.write(kSheet);
  const QString hik = br::build_qss("hikvision");
  EXPECT_TRUE(hik.startsWith("QWidget { background: #1e1e1e; }\n"));
  EXPECT_TRUE(hik.contains("#1b1f24aa"));
  EXPECT_TRUE(hik.contains("#1bf;"));
  EXPECT_TRUE(hik.contains("#123456"));
  EXPECT_TRUE(hik.contains("D { color: #d7261e; border: 1px solid #3a3a3a; }"));
  // The theme's own rules come last and are never recoloured.
  EXPECT_TRUE(hik.endsWith(br::theme("hikvision").extra));
  EXPECT_TRUE(hik.contains("stop:0 #2a2a2a"));
  EXPECT_TRUE(br::build_qss("classic").contains("#VideoTile { border-color: #2b2f34; }"));

  // The brand-bar rules follow every theme but modern; the empty-logo border never changes.
  struct Case {
    const char* theme;
    const char* bar;
    const char* line;
    const char* text_hi;
  };
  for (const Case& c : {Case{"hikvision", "#151515", "#3a3a3a", "#ffffff"},
                        Case{"dahua", "#0f1824", "#2a3a52", "#ffffff"},
                        Case{"classic", "#d5d9de", "#aab2bc", "#000000"}}) {
    const QString qss = br::build_qss(c.theme);
    EXPECT_TRUE(qss.contains(QString("#BrandBar { background: %1; border-bottom: 1px solid %2;")
                                 .arg(c.bar, c.line)))
        << c.theme;
    EXPECT_TRUE(qss.contains(QString("letter-spacing: 1px; }").prepend(QString("color: %1; ").arg(c.text_hi))))
        << c.theme;
    EXPECT_TRUE(qss.contains("border: 1px dashed #5a6472")) << c.theme;
  }
}

TEST(Branding, MissingOrBrokenBaseSheetFails) {
  FixtureSheet sheet;
  EXPECT_THROW(br::build_qss("modern"), std::system_error);
  sheet.write("QWidget { color: #1b1f24; }\xff\xfe");
  EXPECT_THROW(br::build_qss("dahua"), std::runtime_error);
}

TEST(Branding, ThemeTable) {
  auto names = br::theme_names();
  ASSERT_EQ(names.size(), 6u);
  EXPECT_EQ(names.front().first, "modern");
  EXPECT_EQ(names.front().second, QStringLiteral("Hiện đại (xanh dương)"));
  EXPECT_EQ(names.back().first, "classic");
  // Every theme with colours gives all sixteen roles; every role code maps to one of them.
  for (const auto& t : br::THEMES()) {
    if (t.key == "modern") continue;
    EXPECT_EQ(t.colors.size(), 16u) << t.key.toStdString();
    for (const auto& [code, role] : br::ROLES()) EXPECT_TRUE(t.colors.count(role)) << role.toStdString();
  }
  EXPECT_EQ(br::ROLES().size(), 25u);
  EXPECT_EQ(br::accent("modern"), "#2d6cdf");
  EXPECT_EQ(br::accent("khong-co"), "#2d6cdf");
  EXPECT_EQ(br::accent("dahua"), "#0f8fd6");
}

// The shipped sheet: Qt parses it without complaint in every theme, and its colours are role
// codes (so a theme changes them all).
TEST(Branding, ShippedSheetParsesInEveryTheme) {
  static QStringList warnings;
  warnings.clear();
  auto previous = qInstallMessageHandler([](QtMsgType, const QMessageLogContext&, const QString& m) {
    warnings << m;
  });
  for (const auto& [key, label] : br::theme_names()) {
    QLabel probe("x");
    probe.setObjectName("BrandName");
    probe.setStyleSheet(br::build_qss(key));
    probe.ensurePolished();
  }
  qInstallMessageHandler(previous);
  EXPECT_TRUE(warnings.isEmpty()) << warnings.join("\n").toStdString();
}

namespace {

int distance(QRgb a, QRgb b) {
  return std::abs(qRed(a) - qRed(b)) + std::abs(qGreen(a) - qGreen(b)) + std::abs(qBlue(a) - qBlue(b));
}

// Pixels of `rect` in `img` that stand out from `ground`, and those that differ between two
// pictures of the same place.
int standing_out(const QImage& img, const QRect& rect, QRgb ground) {
  int n = 0;
  for (int y = rect.top(); y <= rect.bottom(); ++y)
    for (int x = rect.left(); x <= rect.right(); ++x) n += distance(img.pixel(x, y), ground) > 60;
  return n;
}
int differing(const QImage& a, const QImage& b, const QRect& rect) {
  int n = 0;
  for (int y = rect.top(); y <= rect.bottom(); ++y)
    for (int x = rect.left(); x <= rect.right(); ++x) n += distance(a.pixel(x, y), b.pixel(x, y)) > 60;
  return n;
}

}  // namespace

namespace {

// WCAG 2 relative luminance and contrast ratio.
double luminance(const QColor& c) {
  const auto channel = [](double v) { return v <= 0.04045 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4); };
  return 0.2126 * channel(c.redF()) + 0.7152 * channel(c.greenF()) + 0.0722 * channel(c.blueF());
}
double contrast(const QColor& a, const QColor& b) {
  const double la = luminance(a), lb = luminance(b);
  return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

}  // namespace

// A dialog's result line (an export's end, a refused password, a disk check) can be read in
// every theme and every state: at least 4.5:1 against the dialog's background, as drawn.
TEST(Branding, ResultLinesAreReadableInEveryTheme) {
  for (const auto& [key, label] : br::theme_names()) {
    QDialog dialog;
    dialog.setStyleSheet(br::build_qss(key));
    auto* v = new QVBoxLayout(&dialog);
    std::vector<QLabel*> lines;
    for (const char* state : {"", "ok", "warn", "error"}) {
      auto* line = new QLabel(QStringLiteral("██████ Sai mật khẩu (lần 1)."));
      line->setObjectName("ResultLine");
      line->setProperty("state", QString::fromLatin1(state));
      v->addWidget(line);
      lines.push_back(line);
    }
    dialog.show();
    QApplication::processEvents();
    const QImage img = dialog.grab().toImage();
    const QColor ground = img.pixelColor(img.width() - 2, img.height() - 2);
    for (QLabel* line : lines) {
      // The solid blocks at the line's start are drawn in the text colour itself.
      const QPoint at = line->geometry().topLeft() + QPoint(line->fontMetrics().horizontalAdvance("█") / 2,
                                                                line->height() / 2);
      const QColor text = img.pixelColor(at);
      EXPECT_GE(contrast(text, ground), 4.5)
          << key.toStdString() << " state '" << line->property("state").toString().toStdString() << "': "
          << text.name().toStdString() << " on " << ground.name().toStdString();
    }
  }
}

// A field that cannot be used does not look like an empty one that can, in every theme: its
// fill is visibly another than an enabled field's.
TEST(Branding, DisabledFieldsLookDisabledInEveryTheme) {
  for (const auto& [key, label] : br::theme_names()) {
    QWidget page;
    page.setStyleSheet(br::build_qss(key));
    auto* v = new QVBoxLayout(&page);
    auto* on = new QLineEdit;
    auto* off = new QLineEdit;
    off->setEnabled(false);
    v->addWidget(on);
    v->addWidget(off);
    // Buttons with colours of their own (a red format button, a blue main action), each beside
    // its disabled twin, and a plain one.
    std::vector<std::pair<QPushButton*, QPushButton*>> buttons;
    for (const char* name : {"", "DangerButton", "PrimaryButton", "ExportButton", "PanelButton"}) {
      auto* b_on = new QPushButton("Định dạng làm ổ lưu trữ…");
      auto* b_off = new QPushButton("Định dạng làm ổ lưu trữ…");
      for (QPushButton* b : {b_on, b_off}) {
        b->setObjectName(name);
        v->addWidget(b);
      }
      b_off->setEnabled(false);
      buttons.emplace_back(b_on, b_off);
    }
    page.resize(300, 360);
    page.show();
    QApplication::processEvents();
    const QImage img = page.grab().toImage();
    const auto fill = [&](QWidget* w) { return img.pixel(w->geometry().right() - 6, w->geometry().center().y()); };
    EXPECT_GE(distance(fill(on), fill(off)), 18) << key.toStdString() << ": " << QColor(fill(on)).name().toStdString()
                                                 << " / " << QColor(fill(off)).name().toStdString();
    for (const auto& [b_on, b_off] : buttons) {
      const QString what = key + " " + (b_on->objectName().isEmpty() ? "QPushButton" : b_on->objectName());
      EXPECT_GE(distance(fill(b_on), fill(b_off)), 18) << what.toStdString() << ": "
                                                       << QColor(fill(b_on)).name().toStdString() << " / "
                                                       << QColor(fill(b_off)).name().toStdString();
      // A disabled button of any colour looks like every other disabled button.
      EXPECT_EQ(QColor(fill(b_off)), QColor(fill(buttons.front().second))) << what.toStdString();
    }
  }
}

// Check boxes, on a dialog and in a list, are seen ticked and unticked in every theme: the box
// stands out from what is around it, and a tick changes it.
TEST(Branding, CheckBoxesShowInEveryTheme) {
  for (const auto& [key, label] : br::theme_names()) {
    SCOPED_TRACE(key.toStdString());
    QWidget page;
    page.setStyleSheet(br::build_qss(key));
    auto* v = new QVBoxLayout(&page);
    auto* off = new QCheckBox("Khóa toàn màn hình");
    auto* on = new QCheckBox("Khóa toàn màn hình");
    on->setChecked(true);
    auto* list = new QListWidget;
    for (Qt::CheckState state : {Qt::Unchecked, Qt::Checked}) {
      auto* item = new QListWidgetItem(QString(), list);  // no text: the row holds the box alone
      item->setFlags(item->flags() | Qt::ItemIsUserCheckable);
      item->setCheckState(state);
    }
    v->addWidget(off);
    v->addWidget(on);
    v->addWidget(list);
    page.resize(320, 220);
    page.show();
    QApplication::processEvents();
    const QImage img = page.grab().toImage();
    const QRgb ground = img.pixel(img.width() - 2, off->geometry().center().y());

    QStyleOptionButton opt;
    opt.initFrom(off);
    const QRect box = off->style()->subElementRect(QStyle::SE_CheckBoxIndicator, &opt, off);
    ASSERT_FALSE(box.isEmpty());
    const QRect off_box = box.translated(off->geometry().topLeft());
    const QRect on_box = box.translated(on->geometry().topLeft());
    EXPECT_GE(standing_out(img, off_box, ground), 2 * box.width()) << "unticked box";
    EXPECT_GE(standing_out(img, on_box, ground), box.width() * box.height() / 2) << "ticked box";
    const QImage on_part = img.copy(on_box), off_part = img.copy(off_box);
    EXPECT_GE(differing(on_part, off_part, on_part.rect()), box.width()) << "tick";

    const QPoint origin = list->viewport()->mapTo(&page, QPoint(0, 0));
    const QRect row0 = list->visualItemRect(list->item(0)).translated(origin);
    const QRect row1 = list->visualItemRect(list->item(1)).translated(origin);
    const QRgb base = img.pixel(row0.right() - 2, row0.center().y());
    EXPECT_GE(standing_out(img, row0, base), 2 * box.width()) << "unticked row";
    const QImage r0 = img.copy(row0), r1 = img.copy(row1);
    EXPECT_GE(differing(r0, r1, r0.rect()), box.width()) << "ticked row";
  }
}

TEST(Branding, LogoIsScaledDownAndStored) {
  TempHome home;
  struct Case {
    QSize in, out;
  };
  for (const Case& c : {Case{{480, 120}, {480, 120}}, Case{{481, 120}, {480, 119}},
                        Case{{1000, 500}, {240, 120}}, Case{{960, 120}, {480, 60}},
                        Case{{50, 20}, {50, 20}}}) {
    QImage img(c.in, QImage::Format_RGB32);
    img.fill(Qt::red);
    const QString src = home.root() + "/in.jpg";
    ASSERT_TRUE(img.save(src, "JPG"));
    EXPECT_EQ(br::import_logo(src), br::logo_file());
    QImage stored(br::logo_file(), "PNG");
    EXPECT_EQ(stored.size(), c.out) << c.in.width() << "x" << c.in.height();
  }
}

TEST(Branding, BadLogoKeepsTheOldOneAndRemovingTwiceIsFine) {
  TempHome home;
  QImage img(10, 10, QImage::Format_RGB32);
  img.fill(Qt::blue);
  ASSERT_TRUE(img.save(home.root() + "/ok.png"));
  br::import_logo(home.root() + "/ok.png");
  write_file(home.root() + "/text.png", "không phải ảnh");
  try {
    br::import_logo(home.root() + "/text.png");
    ADD_FAILURE() << "no error";
  } catch (const br::LogoError& e) {
    EXPECT_STREQ(e.what(), "Không đọc được ảnh (hỗ trợ PNG, JPG, SVG, BMP…)");
  }
  EXPECT_EQ(QImage(br::logo_file()).size(), QSize(10, 10));
  // A FIFO or a folder picked by mistake is no picture either; it never holds the window.
  ASSERT_EQ(::mkfifo(QFile::encodeName(home.root() + "/fifo.png").constData(), 0600), 0);
  ASSERT_TRUE(QDir().mkpath(home.root() + "/folder.png"));
  for (const char* name : {"/fifo.png", "/folder.png"}) {
    SCOPED_TRACE(name);
    EXPECT_TRUE(br::read_picked_logo(home.root() + name).isNull());
    EXPECT_THROW(br::import_logo(home.root() + name), br::LogoError);
  }
  EXPECT_EQ(QImage(br::logo_file()).size(), QSize(10, 10));
  br::remove_logo();
  EXPECT_FALSE(QFile::exists(br::logo_file()));
  EXPECT_NO_THROW(br::remove_logo());

  // A logo that cannot be written says so in Vietnamese alone; the system's reason stays in the
  // error's code.
  ASSERT_TRUE(QDir().mkpath(br::logo_file()));
  try {
    br::import_logo(home.root() + "/ok.png");
    ADD_FAILURE() << "no error";
  } catch (const std::system_error& e) {
    EXPECT_EQ(QString::fromUtf8(e.what()), "Không lưu được " + br::logo_file());
    EXPECT_NE(e.code().value(), 0);
  }
}
