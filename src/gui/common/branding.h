#pragma once

#include <QImage>
#include <QString>
#include <map>
#include <stdexcept>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

class QWidget;

// Colour themes and the user's logo.
//
// The application has one style sheet, `themes/modern.qss` in the installation's data folder,
// drawn in one dark blue palette. Every colour of it that is to follow the theme is one of the
// role codes below; every other theme is made at run time by putting the theme's colour of each
// role in place of its codes, then appending the theme's own rules. The sheet is read at every
// build: nothing is cached. GUI thread only (the logo functions use QImage).
namespace korvessa::gui::branding {

struct Theme {
  QString key;
  QString label;                    // shown to the user
  std::map<QString, QString> colors;  // role -> "#rrggbb"; empty for "modern"
  QString extra;                    // rules appended last, never recoloured
};

// The themes in the order they are offered, "modern" first, "classic" last.
const std::vector<Theme>& THEMES();
// The theme of `name`; "modern" for a name that is no theme key (the empty text included).
const Theme& theme(const QString& name);
// Base-sheet colour code ("#1b1f24", lower case) -> role name ("bg").
const std::map<QString, QString>& ROLES();
// The brand-bar rules every theme appends to the base sheet before recolouring.
extern const char* const BASE_EXTRA;

inline constexpr int LOGO_MAX_WIDTH = 480;
inline constexpr int LOGO_MAX_HEIGHT = 120;

// The folder of the base sheet: data_dir()/themes.
QString themes_dir();

// (key, label) of every theme, in table order.
std::vector<std::pair<QString, QString>> theme_names();

// The finished application style sheet for theme `name`; its images are named under the
// "korvessatheme:" file prefix, which this points at themes_dir(). Throws std::system_error when the base
// sheet cannot be read and std::runtime_error when it is not valid UTF-8; no partial sheet.
QString build_qss(const QString& name);

// The pure part of build_qss: `base` is the base sheet's text.
QString recolour(const QString& base, const Theme& theme);

// The theme's accent colour; "#2d6cdf" (the base sheet's own) when its map has none.
QString accent(const QString& name);

// Sets the "state" the sheet colours a widget by ("ok", "warn", "error", or empty for plain) and
// has the style read it again.
void set_state(QWidget* widget, const QString& state);

// base_dir()/logo.png, whether or not it exists.
QString logo_file();

// The stored logo, read as a stored picture (gui/common/stored_image.h): null when there is none
// or what holds its name is no picture a restore or an import could have written.
QImage read_logo();

// An image the operator picks to become the logo (its preview and its import), read like a stored
// picture but with room for a camera's photo: a FIFO or a device picked by mistake, or a huge
// file, reads as no picture instead of holding the window.
QImage read_picked_logo(const QString& src);

// The logo image could not be read.
struct LogoError : std::invalid_argument {
  using std::invalid_argument::invalid_argument;
};

// The logo file could not be written: a file-system error whose text is the Vietnamese one
// alone ("Không lưu được <path>"), shown as it is; the system's own reason stays in code().
struct LogoSaveError : std::system_error {
  LogoSaveError(int err, const QString& path);
  const char* what() const noexcept override { return text_.c_str(); }

 private:
  std::string text_;
};

// Reads the image `src`, scales it down (aspect kept, smooth) to fit 480 x 120, never up, and
// writes it as PNG to logo_file(); returns that path. Throws LogoError ("Không đọc được ảnh …")
// for an unreadable image (an existing logo stays) and LogoSaveError when the file cannot be
// written.
QString import_logo(const QString& src);

// Deletes logo_file(); a missing file is no error. Throws std::system_error otherwise.
void remove_logo();

}  // namespace korvessa::gui::branding
