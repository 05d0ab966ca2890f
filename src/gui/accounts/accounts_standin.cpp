/*
 * Gives a login dialog that lists accounts but grants no entry, and an accounts dialog that only
 * shows a notice. In the login dialog Ok leads to confirm, which counts a failure and leaves the
 * dialog open, so it can end only by being rejected and user is not filled here. LoginDialog has
 * the same qualified name and constructor signature as the class in login_dialog.h, so one program
 * can link only one of the two.
 */
#include "gui/accounts/accounts_standin.h"

#include <QComboBox>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include "gui/common/guarded_slot.h"

namespace korvessa::gui {

LoginDialog::LoginDialog(const config::Json& users, QWidget* parent, const QString& reason,
                         bool admin_only, const QString& default_user)
    : QDialog(parent) {
  setWindowTitle(admin_only ? QStringLiteral("Mật khẩu quản trị") : QStringLiteral("Đăng nhập"));
  if (admin_only) {
    offered_ = accounts::admins(users);
  } else if (users.is_array()) {
    // The records are copied, so the dialog does not depend on the caller's list afterwards. A
    // value that is not an array offers no account.
    for (const auto& u : users) offered_.push_back(u);
  }
  auto* v = new QVBoxLayout(this);
  if (!reason.isEmpty()) {
    auto* why = new QLabel(reason, this);
    why->setWordWrap(true);
    v->addWidget(why);
  }
  auto* form = new QFormLayout;
  accounts_ = new QComboBox(this);
  for (const auto& u : offered_) {
    const QString name = QString::fromStdString(u.value("name", std::string()));
    accounts_->addItem(name);
    // The entry just added is the last one: with three entries count() is 3 and its index 2. If
    // several names equal default_user the last of them wins; if none does, the first entry stays
    // current.
    if (name == default_user) accounts_->setCurrentIndex(accounts_->count() - 1);
  }
  password_ = new QLineEdit(this);
  password_->setEchoMode(QLineEdit::Password);
  form->addRow(QStringLiteral("Tài khoản:"), accounts_);
  form->addRow(QStringLiteral("Mật khẩu:"), password_);
  v->addLayout(form);
  note_ = new QLabel(this);
  v->addWidget(note_);
  auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
  buttons->button(QDialogButtonBox::Ok)
      ->setText(admin_only ? QStringLiteral("Đồng ý") : QStringLiteral("Đăng nhập"));
  // Ok goes to confirm and not to accept, which would close the dialog with a granted result.
  connect(buttons, &QDialogButtonBox::accepted, this, guarded_slot("login", this, &LoginDialog::confirm));
  connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
  v->addWidget(buttons);
}

void LoginDialog::confirm() {
  // Password hashes are checked by the accounts module, which this build does not have yet: no
  // password is accepted.
  ++failures_;
  note_->setText(QStringLiteral("Sai mật khẩu (%1 lần).").arg(failures_));
}

AccountsDialog::AccountsDialog(config::Config&, QWidget* parent) : QDialog(parent) {
  setWindowTitle(QStringLiteral("Tài khoản & bảo mật"));
  auto* v = new QVBoxLayout(this);
  v->addWidget(new QLabel(QStringLiteral("Quản lý tài khoản chưa có trong bản này."), this));
  // Close has the reject role in Qt, so clicking it emits rejected, and that is the signal to
  // connect.
  auto* buttons = new QDialogButtonBox(QDialogButtonBox::Close, this);
  connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
  v->addWidget(buttons);
}

}  // namespace korvessa::gui
