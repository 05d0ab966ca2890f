/*
 * Collects name, role and password for one account and closes with acceptance only when
 * user_edit_problem finds nothing to refuse. The record given fills the fields and the stored name
 * in the constructor and is not kept, so the entries stay in the widgets until the opener reads
 * them. The opener must do that while the dialog object still exists.
 */
#include "gui/accounts/user_edit_dialog.h"

#include <QComboBox>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QLineEdit>
#include <QVBoxLayout>

#include "core/model/accounts.h"
#include "gui/accounts/account_rules.h"
#include "gui/accounts/login_dialog.h"

namespace korvessa::gui {

UserEditDialog::UserEditDialog(QWidget* parent, const config::Json* user,
                               std::set<std::string> taken, std::shared_ptr<Prompter> prompter)
    : QDialog(parent),
      taken_(std::move(taken)),
      editing_(user != nullptr),
      stored_name_(user ? accounts::member(*user, "name") : std::string()),
      prompter_(prompter ? std::move(prompter) : qt_prompter()) {
  setWindowTitle(editing_ ? QStringLiteral("Sửa tài khoản") : QStringLiteral("Thêm tài khoản"));
  name_ = new QLineEdit(this);
  role_ = new QComboBox(this);
  // The label is what the operator sees; the role string is the item data, which findData and
  // entered_role work with.
  for (const auto& [role, label] : accounts::ROLE_LABELS())
    role_->addItem(label, QString::fromStdString(role));
  pw_ = new QLineEdit(this);
  pw_->setEchoMode(QLineEdit::Password);
  pw2_ = new QLineEdit(this);
  pw2_->setEchoMode(QLineEdit::Password);
  // For a new account the fields stay empty and the first role is current.
  if (user) {
    name_->setText(QString::fromStdString(accounts::member(*user, "name")));
    // A role this system does not make leaves no entry current; the opener keeps it unless the
    // operator picks one.
    role_->setCurrentIndex(role_->findData(QString::fromStdString(accounts::member(*user, "role"))));
    // Shown only when editing, the one case where an empty password is accepted.
    pw_->setPlaceholderText(QStringLiteral("để trống = giữ mật khẩu cũ"));
    // Room for the whole hint: the dialog otherwise takes a size that cuts it.
    pw_->setMinimumWidth(pw_->fontMetrics().horizontalAdvance(pw_->placeholderText()) + 24);
  }
  auto* form = new QFormLayout;
  form->addRow(QStringLiteral("Tên đăng nhập:"), name_);
  form->addRow(QStringLiteral("Quyền:"), role_);
  form->addRow(QStringLiteral("Mật khẩu:"), pw_);
  form->addRow(QStringLiteral("Nhập lại:"), pw2_);
  auto* v = new QVBoxLayout(this);
  v->addLayout(form);
  v->addWidget(account_buttons(this, QStringLiteral("Lưu")));
}

// Spaces at both ends are dropped, so "  an " is returned as "an"; the field itself keeps what was
// typed.
std::string UserEditDialog::entered_name() const { return name_->text().trimmed().toStdString(); }

// With no entry current the data is an invalid QVariant, which becomes an empty string.
// AccountsDialog::edit takes that as a sign to keep the old role.
std::string UserEditDialog::entered_role() const {
  return role_->currentData().toString().toStdString();
}

// A refusal returns with the dialog open and the fields untouched, so the operator can correct the
// entry instead of typing it all again.
void UserEditDialog::accept() {
  if (auto problem = account_rules::user_edit_problem(name_->text(), pw_->text(), pw2_->text(),
                                                      taken_, editing_, stored_name_)) {
    prompter_->warning(this, QStringLiteral("Tài khoản"), *problem);
    return;
  }
  QDialog::accept();
}

}  // namespace korvessa::gui
