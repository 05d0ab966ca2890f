#include "gui/backup/about.h"

#include <QMessageBox>

#include "core/base/version.h"
#include "gui/backup/contact.h"

namespace korvessa::gui {

namespace {

// The maker's contact lines, label and value, as the build sets them (KORVESSA_CONTACT_*); a
// line the build leaves empty is not shown, so no made-up number ever stands here.
struct Contact {
  const char* label;
  const char* value;
};
constexpr Contact CONTACTS[] = {
    {"Phát triển và hỗ trợ", contact::SUPPORT},
    {"Điện thoại", contact::PHONE},
    {"E-mail", contact::EMAIL},
    {"Trang web", contact::WEB},
    {"Địa chỉ", contact::ADDRESS},
};

}  // namespace

QString about_html(const QString& version) {
  QString html = QStringLiteral("<h3>Korvessa ") + version.toHtmlEscaped() + QStringLiteral("</h3>") +
                 QStringLiteral("Phần mềm đầu ghi camera IP cho Linux<br><br>");
  for (const Contact& c : CONTACTS)
    if (*c.value)
      html += QString::fromUtf8(c.label).toHtmlEscaped() + QStringLiteral(": ") +
              QString::fromUtf8(c.value).toHtmlEscaped() + QStringLiteral("<br>");
  html += QStringLiteral("<br><small>Sử dụng Qt (LGPL), libmpv, FFmpeg – giấy phép trong ") +
          QString::fromLatin1(LICENSES_DIR) + QStringLiteral("</small>");
  return html;
}

std::unique_ptr<QMessageBox> make_about_box(QWidget* parent) {
  auto box = std::make_unique<QMessageBox>(parent);
  box->setWindowTitle(QStringLiteral("Giới thiệu"));
  box->setIcon(QMessageBox::Information);
  box->setTextFormat(Qt::RichText);
  box->setText(about_html(QString::fromUtf8(VERSION)));
  box->setTextInteractionFlags(Qt::TextSelectableByMouse);
  box->setStandardButtons(QMessageBox::Ok);
  return box;
}

}  // namespace korvessa::gui
