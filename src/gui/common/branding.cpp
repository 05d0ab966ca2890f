/*
 * Turns one base style sheet into the sheet of a chosen theme and keeps the application's logo as
 * a single PNG. build_qss reads the base, and recolour appends the brand bar rules, maps each
 * known colour code to a role and the role to the theme's colour, then adds the theme's own rules
 * last. The theme and role tables are built on first use and not changed afterwards. The logo
 * functions share only the path from logo_file() and signal failed writes or removals by throwing.
 */
#include "gui/common/branding.h"

#include <QDir>
#include <QFile>
#include <QImage>
#include <QRegularExpression>
#include <QStyle>
#include <QWidget>
#include <QStringDecoder>
#include <unistd.h>

#include <cerrno>
#include <system_error>

#include "core/base/fileio.h"
#include "gui/common/stored_image.h"
#include "core/base/paths.h"

namespace korvessa::gui::branding {

namespace {

using Colors = std::map<QString, QString>;

// One colour map per theme, in role order: bg bar panel nav deep input menu btn btn_hover hover
// line accent accent2 text text_hi muted.
Colors colors(std::initializer_list<const char*> codes) {
  // The position in this array ties a code to its role, so every theme's list must follow the same
  // order.
  static const char* const roles[] = {"bg",   "bar",   "panel", "nav",       "deep",  "input",
                                      "menu", "btn",   "btn_hover", "hover", "line",  "accent",
                                      "accent2", "text", "text_hi", "muted"};
  Colors out;
  int i = 0;
  // Pairs by position: the twelfth code of "hikvision", #d7261e, becomes its "accent". A list may
  // not exceed the sixteen roles, or the index runs past the array; a shorter one leaves roles
  // out, and recolour then keeps the base colour for them.
  for (const char* c : codes) out[QString::fromLatin1(roles[i++])] = QString::fromLatin1(c);
  return out;
}

std::vector<Theme> make_themes() {
  const QString ind(12, QLatin1Char(' '));
  std::vector<Theme> t;
  // Has to stay first, since theme() falls back to the front entry. Its empty colour map makes
  // recolour skip the substitution, so the base sheet keeps its own colours.
  t.push_back({"modern", QStringLiteral("Hiện đại (xanh dương)"), {}, {}});
  t.push_back({"hikvision", QStringLiteral("Kiểu Hikvision (xám than, đỏ)"),
               colors({"#1e1e1e", "#151515", "#1a1a1a", "#111111", "#080808", "#121212", "#262626",
                       "#2b2b2b", "#363636", "#2a2a2a", "#3a3a3a", "#d7261e", "#ff3b30", "#e0e0e0",
                       "#ffffff", "#9a9a9a"}),
               "\n#BrandBar { background: qlineargradient(x1:0,y1:0,x2:0,y2:1, stop:0 #2a2a2a, "
               "stop:1 #161616);\n" + ind + "border-bottom: 2px solid #d7261e; }\n"
               "#NavButton, #PanelButton, QPushButton, #ControlBar QToolButton { border-radius: 0; }\n"
               "#NavButton:checked { border-left: 3px solid #ff3b30; }\n"});
  t.push_back({"dahua", QStringLiteral("Kiểu Dahua (xanh đêm, xanh lơ)"),
               colors({"#16202e", "#0f1824", "#131c29", "#0c1420", "#070c14", "#0d1520", "#1b2738",
                       "#1d2a3c", "#26364c", "#1f2d40", "#2a3a52", "#0f8fd6", "#33b5ff", "#d6e2f0",
                       "#ffffff", "#8099b5"}),
               "\n#BrandBar { background: qlineargradient(x1:0,y1:0,x2:1,y2:0, stop:0 #0c2a4a, "
               "stop:1 #0f1824);\n" + ind + "border-bottom: 1px solid #0f8fd6; }\n"
               "#NavButton { border-radius: 10px; }\n"});
  t.push_back({"vantech", QStringLiteral("Kiểu Vantech (đen, cam)"),
               colors({"#1a1714", "#120f0c", "#171411", "#0e0c0a", "#080706", "#110e0b", "#241f1a",
                       "#2a241e", "#352d25", "#2a231c", "#3d342a", "#e8740c", "#ff9a3c", "#ece2d6",
                       "#ffffff", "#a8988a"}),
               "\n#BrandBar { background: qlineargradient(x1:0,y1:0,x2:0,y2:1, stop:0 #2b2118, "
               "stop:1 #120f0c);\n" + ind + "border-bottom: 2px solid #e8740c; }\n"});
  t.push_back({"kbvision", QStringLiteral("Kiểu KBVision (xám xanh, xanh lá)"),
               colors({"#1a2020", "#121717", "#161c1c", "#0f1414", "#070a0a", "#101515", "#212a2a",
                       "#243030", "#2e3c3c", "#233030", "#344444", "#1e9e5a", "#35c97a", "#d8e6e2",
                       "#ffffff", "#8fa5a0"}),
               "\n#BrandBar { background: #121717; border-bottom: 2px solid #1e9e5a; }\n"});
  t.push_back({"classic", QStringLiteral("Cổ điển (sáng)"),
               colors({"#e9ebee", "#d5d9de", "#f3f4f6", "#c9ced5", "#2b2f34", "#ffffff", "#ffffff",
                       "#f7f8f9", "#e1e5ea", "#dde3ea", "#aab2bc", "#1f5fbf", "#2f7de0", "#1e2328",
                       "#000000", "#5a6470"}),
               "\n#BrandBar { background: qlineargradient(x1:0,y1:0,x2:0,y2:1, stop:0 #fdfdfd, "
               "stop:1 #d5d9de);\n" + ind + "border-bottom: 1px solid #aab2bc; }\n"
               "#BrandName { color: #1f5fbf; }\n"
               "#VideoTile { border-color: #2b2f34; }\n"
               "#BigTime { color: #000; } #BigDate { color: #333; }\n"
               "QMenu::item:disabled { color: #8a929c; }\n"
               "#ResultLine[state=\"ok\"] { color: #176c33; }\n"
               "#ResultLine[state=\"warn\"] { color: #8a5300; }\n"
               "#ResultLine[state=\"error\"] { color: #b3261e; }\n"});
  return t;
}

QString read_utf8(const QString& path) {
  std::string bytes = fileio::read_all(path);
  // Stateless makes a sequence cut off at the end of the file an error instead of a state kept for
  // a next chunk.
  QStringDecoder decode(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
  // The conversion to QString is what runs the decoding, so hasError() has a meaning only after
  // this line.
  QString text = decode(QByteArrayView(bytes.data(), static_cast<qsizetype>(bytes.size())));
  if (decode.hasError())
    throw std::runtime_error("Tệp giao diện không phải UTF-8: " + path.toStdString());
  return text;
}

}  // namespace

// Joined to the base sheet before the substitution, so codes listed in ROLES() follow the theme
// (#14171b takes its "bar"), while #5a6472 and #6b7480 have no role and stay the same in each
// theme.
const char* const BASE_EXTRA =
    "\n#BrandBar { background: #14171b; border-bottom: 1px solid #2a3038; min-height: 44px; "
    "max-height: 44px; }\n"
    "#BrandLogo { background: transparent; }\n"
    "#BrandLogo[empty=\"true\"] { border: 1px dashed #5a6472; color: #6b7480; font-size: 8pt; }\n"
    "#BrandName { font-size: 14pt; font-weight: bold; color: #e8ecf0; letter-spacing: 1px; }\n"
    "#BrandClock { font-size: 12pt; font-weight: bold; color: #e8ecf0; font-family: monospace; }\n";

const std::vector<Theme>& THEMES() {
  // Lives until the program ends, so the references that theme() hands out stay valid.
  static const std::vector<Theme> themes = make_themes();
  return themes;
}

const Theme& theme(const QString& name) {
  for (const Theme& t : THEMES())
    if (t.key == name) return t;
  // An unknown or outdated name gives the first theme rather than an error.
  return THEMES().front();
}

// Written as role to codes but stored inverted, as code to role, which is the direction recolour
// looks up. Several base shades can share a role: the five "line" greys all become one colour in a
// theme that has colours. Codes must be lower case here, because recolour lowers what it finds
// before the lookup.
const std::map<QString, QString>& ROLES() {
  static const std::map<QString, QString> roles = [] {
    const std::pair<const char*, std::vector<const char*>> table[] = {
        {"bg", {"#1b1f24"}},
        {"bar", {"#14171b"}},
        {"panel", {"#171a1f"}},
        {"nav", {"#101317"}},
        {"deep", {"#0b0d10", "#0e1114"}},
        {"input", {"#12151a"}},
        {"menu", {"#22272e"}},
        {"btn", {"#232830", "#2a3039"}},
        {"btn_hover", {"#2c333d", "#333b46"}},
        {"hover", {"#232a33", "#1d232b"}},
        {"line", {"#2a3038", "#2f3640", "#333a44", "#343b45", "#3a424d"}},
        {"accent", {"#2d6cdf"}},
        {"accent2", {"#2d8cff"}},
        {"text", {"#d8dde3"}},
        {"text_hi", {"#e8ecf0"}},
        {"muted", {"#8a94a0", "#9aa4b0"}},
    };
    std::map<QString, QString> m;
    for (const auto& [role, codes] : table)
      for (const char* code : codes) m[QString::fromLatin1(code)] = QString::fromLatin1(role);
    return m;
  }();
  return roles;
}

void set_state(QWidget* widget, const QString& state) {
  widget->setProperty("state", state);
  // Qt does not match property selectors such as #ResultLine[state="ok"] again when a property
  // changes, so the style is taken off and applied anew; without this the old look would remain.
  widget->style()->unpolish(widget);
  widget->style()->polish(widget);
}

QString themes_dir() { return paths::data_dir() + QStringLiteral("/themes"); }

std::vector<std::pair<QString, QString>> theme_names() {
  std::vector<std::pair<QString, QString>> out;
  for (const Theme& t : THEMES()) out.emplace_back(t.key, t.label);
  return out;
}

QString recolour(const QString& base, const Theme& t) {
  QString text = base + QString::fromUtf8(BASE_EXTRA);
  if (!t.colors.empty()) {
    // The word boundary rejects longer runs: an eight-digit code is left whole instead of having
    // its first six digits replaced. Three-digit codes do not match either.
    static const QRegularExpression code(QStringLiteral("#[0-9a-fA-F]{6}\\b"));
    QString out;
    qsizetype last = 0;
    // One pass over the unchanged text, with the result built aside, so a colour just put in is
    // never taken for a base code and mapped again.
    for (auto it = code.globalMatch(text); it.hasNext();) {
      auto m = it.next();
      out += QStringView(text).mid(last, m.capturedStart() - last);
      QString found = m.captured();
      auto role = ROLES().find(found.toLower());
      // Both misses, a code without a role and a role the theme lacks, end as t.colors.end(), and
      // the next line then writes the code back as found. With "dahua", #2D8CFF is lowered, gives
      // "accent2" and comes out as #33b5ff.
      auto colour = role == ROLES().end() ? t.colors.end() : t.colors.find(role->second);
      out += colour == t.colors.end() ? found : colour->second;
      last = m.capturedEnd();
    }
    // Copies what follows the last match, or the whole text when nothing matched.
    out += QStringView(text).mid(last);
    text = out;
  }
  // Added after the substitution, so the theme's own codes stay literal, and placed last, so its
  // rules win over earlier ones of equal specificity.
  return text + t.extra;
}

QString build_qss(const QString& name) {
  // The sheet names its images by this prefix, so it holds no installation path.
  QDir::setSearchPaths(QStringLiteral("korvessatheme"), {themes_dir()});
  // Every theme starts from modern.qss; the name selects only the colours and the extra rules.
  return recolour(read_utf8(themes_dir() + QStringLiteral("/modern.qss")), theme(name));
}

QString accent(const QString& name) {
  const Theme& t = theme(name);
  auto it = t.colors.find(QStringLiteral("accent"));
  // A theme without colours gets the code that ROLES() lists for "accent", so the two must be
  // changed together.
  return it == t.colors.end() ? QStringLiteral("#2d6cdf") : it->second;
}

QString logo_file() { return QDir(paths::base_dir()).filePath(QStringLiteral("logo.png")); }

QImage read_logo() {
  // An import writes at most 480 x 120; a restore takes a member of at most 16 MiB. Far above both.
  return read_stored_image(logo_file(), {16u << 20, 8192});
}

// Allows more than read_logo does, because a picked picture has not been scaled down yet.
QImage read_picked_logo(const QString& src) { return read_stored_image(src, {64u << 20, 16384}); }

QString import_logo(const QString& src) {
  QImage img = read_picked_logo(src);
  if (img.isNull()) throw LogoError("Không đọc được ảnh (hỗ trợ PNG, JPG, SVG, BMP…)");
  // Scales when either side is too large and keeps the proportions: with limits of 480 x 120, a
  // 960 x 120 picture becomes 480 x 60. Smaller pictures are not enlarged.
  if (img.width() > LOGO_MAX_WIDTH || img.height() > LOGO_MAX_HEIGHT)
    img = img.scaled(LOGO_MAX_WIDTH, LOGO_MAX_HEIGHT, Qt::KeepAspectRatio, Qt::SmoothTransformation);
  QString path = logo_file();
  // Cleared first so that an old value is not reported as the cause of this save; if the save
  // fails without setting errno, EIO stands in.
  errno = 0;
  if (!img.save(path, "PNG")) throw LogoSaveError(errno ? errno : EIO, path);
  return path;
}

LogoSaveError::LogoSaveError(int err, const QString& path)
    : std::system_error(err, std::generic_category()),
      text_(("Không lưu được " + path).toStdString()) {}

void remove_logo() {
  QByteArray path = QFile::encodeName(logo_file());
  // A logo that is already absent counts as removed, so a repeated call succeeds; other errors are
  // thrown with the path.
  if (::unlink(path.constData()) != 0 && errno != ENOENT)
    throw std::system_error(errno, std::generic_category(), path.toStdString());
}

}  // namespace korvessa::gui::branding
