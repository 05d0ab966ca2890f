#pragma once

#include <QDialog>
#include <QString>

namespace korvessa::gui {

// The HTML of the guide; `account` is the login name shown in its automatic-login step (escaped
// here).
QString power_guide_html(const QString& account);

// "Tự khởi động khi có điện lại": how the recorder PC comes back by itself after a power cut. Shows
// text only and changes nothing. The automatic-login step names the account the program runs
// under.
class PowerGuideDialog : public QDialog {
  Q_OBJECT
 public:
  explicit PowerGuideDialog(QWidget* parent = nullptr);
};

}  // namespace korvessa::gui
