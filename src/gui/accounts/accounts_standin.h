#pragma once

#include <QDialog>
#include <QString>
#include <optional>
#include <string>
#include <vector>

#include "core/model/accounts.h"
#include "core/model/config.h"

class QComboBox;
class QLineEdit;
class QLabel;

// Least form of the login and accounts dialogs until they are built: the login dialog's shape
// (it cannot check a password yet, so it never grants) and an accounts dialog that only says it
// is not there yet.
namespace korvessa::gui {

class LoginDialog : public QDialog {
  Q_OBJECT

 public:
  LoginDialog(const config::Json& users, QWidget* parent, const QString& reason, bool admin_only,
              const QString& default_user = {});

  // The account that logged in, once accepted.
  std::optional<config::Json> user;
  QComboBox* account_box() const { return accounts_; }

 private:
  void confirm();

  std::vector<config::Json> offered_;
  QComboBox* accounts_ = nullptr;
  QLineEdit* password_ = nullptr;
  QLabel* note_ = nullptr;
  int failures_ = 0;
};

class AccountsDialog : public QDialog {
  Q_OBJECT

 public:
  AccountsDialog(config::Config& config, QWidget* parent);
};

}  // namespace korvessa::gui
