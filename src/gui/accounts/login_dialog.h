#pragma once

#include <QDialog>
#include <QString>
#include <optional>

#include "core/model/config.h"

class QComboBox;
class QDialogButtonBox;
class QLabel;
class QLineEdit;

namespace korvessa::gui {

// The box of Ok (labelled `ok_text`) and "Hủy" at the foot of the account dialogs: accepted runs
// the dialog's own accept (its checks), rejected its reject.
QDialogButtonBox* account_buttons(QDialog* dlg, const QString& ok_text);

// Picks an account and checks its password. In login mode every account is offered and the one
// that passes becomes `user`; in administrator mode (`admin_only`) only administrators are offered
// and only an administrator record passes, which grants the one action the caller asked about.
// Failed attempts are counted for the message only; there is no lock-out. The derivation runs on
// the GUI thread inside accept (a fraction of a second). GUI thread only.
class LoginDialog : public QDialog {
  Q_OBJECT

 public:
  LoginDialog(const config::Json& users, QWidget* parent = nullptr, const QString& reason = {},
              bool admin_only = false, const QString& default_user = {});

  // The record (a copy) that passed, once accepted.
  std::optional<config::Json> user;

  QComboBox* account_box() const { return name_; }
  QLineEdit* password_edit() const { return pw_; }
  QLabel* message() const { return msg_; }
  int failures() const { return fails_; }

 public slots:
  void accept() override;

 private:
  config::Json users_;
  bool admin_only_;
  QComboBox* name_ = nullptr;
  QLineEdit* pw_ = nullptr;
  QLabel* msg_ = nullptr;
  int fails_ = 0;
};

}  // namespace korvessa::gui
