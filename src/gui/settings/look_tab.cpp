// The "Giao diện" tab: theme with its preview, brand bar, display name and logo.
#include "gui/settings/look_tab.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPixmap>
#include <QPushButton>
#include <QVBoxLayout>
#include <map>

#include "gui/common/branding.h"
#include "gui/common/guarded_slot.h"
#include "gui/settings/settings_dialog.h"

namespace korvessa::gui {

// Starts from a full set of default colours and overwrites them with those of the theme whose key
// matches. An unknown key therefore still gives a complete preview, in the defaults, and theme
// roles the preview does not draw are dropped by the count test.
QString theme_preview_html(const QString& key) {
  std::map<QString, QString> c{{"bg", "#1b1f24"},     {"bar", "#14171b"},  {"nav", "#101317"},
                               {"accent", "#2d6cdf"}, {"text", "#d8dde3"}, {"deep", "#0b0d10"}};
  for (const auto& t : branding::THEMES())
    if (t.key == key)
      for (const auto& [role, colour] : t.colors)
        if (c.count(role)) c[role] = colour;
  // All three values are filled in by one arg call, so a "%1" inside a later value would not be
  // replaced again, as it could be with chained calls.
  const auto cell = [](const QString& bg, const QString& fg, const QString& body) {
    return QStringLiteral("<td style='background:%1;color:%2'>%3</td>").arg(bg, fg, body);
  };
  return QStringLiteral("<table cellspacing=0 cellpadding=6 style='background:%1'><tr>").arg(c["bar"]) +
         cell(c["bar"], c["text"], QStringLiteral("<b>[LOGO] TÊN</b>")) +
         cell(c["nav"], c["text"], QStringLiteral("▦ Trực tiếp")) +
         cell(c["accent"], QStringLiteral("#fff"), QStringLiteral("⟲ Xem lại")) +
         cell(c["deep"], QStringLiteral("#888"), QStringLiteral("&nbsp;CAM01&nbsp;&nbsp;")) +
         cell(c["bg"], c["text"], QStringLiteral("Nút")) + QStringLiteral("</tr></table>");
}

QWidget* SettingsDialog::look_tab() {
  const config::Settings& s = config_.settings;
  auto* page = new QWidget;
  auto* v = new QVBoxLayout(page);
  auto* form = new QFormLayout;
  v->addLayout(form);
  v->addStretch(1);

  ui_.theme = new QComboBox(page);
  // The label is what the user sees; the key travels as item data, which both the selection below
  // and the preview read back.
  for (const auto& [key, label] : branding::theme_names()) ui_.theme->addItem(label, key);
  // findData returns -1 for a stored theme that is not in the list; the max turns that into the
  // first entry, so the box does not end up without a selection.
  ui_.theme->setCurrentIndex(std::max(0, ui_.theme->findData(s.theme)));
  form->addRow(QStringLiteral("Kiểu giao diện:"), ui_.theme);
  ui_.theme_preview = new QLabel(page);
  ui_.theme_preview->setFixedHeight(54);
  ui_.theme_preview->setTextFormat(Qt::RichText);
  form->addRow(QStringLiteral("Xem trước:"), ui_.theme_preview);
  const auto preview = [this] {
    ui_.theme_preview->setText(theme_preview_html(ui_.theme->currentData().toString()));
  };
  connect(ui_.theme, &QComboBox::currentIndexChanged, this, [preview] { guarded("theme preview", preview); });
  // The index was set before the signal was connected, so the first preview has to be drawn by
  // hand.
  preview();

  ui_.brand_bar = new QCheckBox(QStringLiteral("Hiện thanh tiêu đề trên cùng (logo + tên + đồng hồ)"), page);
  ui_.brand_bar->setChecked(s.show_brand_bar);
  form->addRow(QString(), ui_.brand_bar);
  ui_.app_name2 = new QLineEdit(s.app_name, page);
  form->addRow(QStringLiteral("Tên hiển thị:"), ui_.app_name2);
  // The two name fields mirror each other; the test for a difference ends the echo.
  connect(ui_.app_name2, &QLineEdit::textChanged, this, [this](const QString& t) {
    guarded("name echo", [&] {
      if (ui_.app_name->text() != t) ui_.app_name->setText(t);
    });
  });
  // This needs ui_.app_name to exist already, and general_tab creates it, so that tab must be
  // built before this one. Typing "AB" in one field sets the other, whose own signal then finds
  // both equal and stops.
  connect(ui_.app_name, &QLineEdit::textChanged, this, [this](const QString& t) {
    guarded("name echo", [&] {
      if (ui_.app_name2->text() != t) ui_.app_name2->setText(t);
    });
  });

  auto* logo_row = new QHBoxLayout;
  ui_.logo_view = new QLabel(page);
  ui_.logo_view->setAlignment(Qt::AlignCenter);
  ui_.logo_view->setFixedSize(240, 60);
  ui_.logo_view->setObjectName(QStringLiteral("LogoView"));
  ui_.logo_view->setTextFormat(Qt::PlainText);
  auto* logo_buttons = new QVBoxLayout;
  ui_.logo_pick = new QPushButton(QStringLiteral("Tải logo lên…"), page);
  ui_.logo_clear = new QPushButton(QStringLiteral("Bỏ logo"), page);
  logo_buttons->addWidget(ui_.logo_pick);
  logo_buttons->addWidget(ui_.logo_clear);
  logo_row->addWidget(ui_.logo_view);
  logo_row->addLayout(logo_buttons);
  logo_row->addStretch(1);
  form->addRow(QStringLiteral("Logo:"), logo_row);
  auto* hint = new QLabel(QStringLiteral("PNG nền trong suốt là đẹp nhất; ảnh sẽ được thu nhỏ vừa thanh "
                                         "tiêu đề (cao 36 px)."),
                          page);
  hint->setObjectName(QStringLiteral("HintLabel"));
  form->addRow(QString(), hint);

  connect(ui_.logo_pick, &QPushButton::clicked, this, [this] {
    guarded("logo pick", [this] {
      const QString path = prompter_->open_file(this, QStringLiteral("Chọn ảnh logo"), QDir::homePath(),
                                                QStringLiteral("Ảnh (*.png *.jpg *.jpeg *.svg *.bmp *.webp)"));
      // An empty path means the file dialog was cancelled: an earlier choice and the picture shown
      // stay as they are.
      if (path.isEmpty()) return;
      // Only notes the choice and shows it; the stored logo is not changed here. Picking and
      // clearing write the same member, so the last press counts.
      logo_action_ = std::make_pair(QStringLiteral("set"), path);
      show_logo(path);
    });
  });
  connect(ui_.logo_clear, &QPushButton::clicked, this, [this] {
    guarded("logo clear", [this] {
      logo_action_ = std::make_pair(QStringLiteral("remove"), QString());
      // An empty path leads through show_logo to a null pixmap, which brings up the "no logo"
      // text.
      show_logo({});
    });
  });
  show_stored_logo();
  return page;
}

void SettingsDialog::show_stored_logo() { show_logo_pixmap(QPixmap::fromImage(branding::read_logo())); }

// Shows a file that was only picked, while show_stored_logo reads the logo already in use; both
// end in show_logo_pixmap.
void SettingsDialog::show_logo(const QString& path) {
  show_logo_pixmap(path.isEmpty() ? QPixmap() : QPixmap::fromImage(branding::read_picked_logo(path)));
}

void SettingsDialog::show_logo_pixmap(const QPixmap& pix) {
  // A null image also becomes a null pixmap, so it ends in the same placeholder text as having no
  // logo.
  if (pix.isNull()) {
    ui_.logo_view->setPixmap(QPixmap());
    ui_.logo_view->setText(QStringLiteral("(chưa có logo)"));
    return;
  }
  // The picture is fitted inside 230 × 54, a little less than the 240 × 60 label, with its
  // proportions kept: 460 × 54 becomes 230 × 27 and 100 × 100 becomes 54 × 54. Smaller pictures
  // are enlarged the same way.
  ui_.logo_view->setPixmap(pix.scaled(230, 54, Qt::KeepAspectRatio, Qt::SmoothTransformation));
}

}  // namespace korvessa::gui
