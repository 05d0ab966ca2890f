/*
 * Asks for an account and its password and hands the matching record back in user. The constructor
 * stores with each combo entry the record's name and its index in users_; accept reads both back
 * and lets login_match decide about that one record. A match fills user and closes the dialog,
 * while a failure only updates the message and waits for another try. The Ok and cancel box built
 * here also serves the other account dialogs.
 */
#include "gui/accounts/login_dialog.h"

#include <QComboBox>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include "core/model/accounts.h"
#include "gui/accounts/account_rules.h"
#include "gui/common/guarded_slot.h"

namespace korvessa::gui {

namespace {

// The item data that holds an entry's place in the list given (the name is Qt::UserRole).
constexpr int INDEX_ROLE = Qt::UserRole + 1;

}  // namespace

QDialogButtonBox* account_buttons(QDialog* dlg, const QString& ok_text) {
  auto* box = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, dlg);
  box->button(QDialogButtonBox::Ok)->setText(ok_text);
  box->button(QDialogButtonBox::Cancel)->setText(QStringLiteral("Hủy"));
  // accept is virtual, so Ok reaches the checks of the dialog's own class even though only a
  // QDialog pointer is known here.
  QObject::connect(box, &QDialogButtonBox::accepted, dlg,
                   [dlg] { guarded("account dialog ok", [dlg] { dlg->accept(); }); });
  QObject::connect(box, &QDialogButtonBox::rejected, dlg, &QDialog::reject);
  return box;
}

// The list is copied into users_, so the indexes stored with the entries stay right even if the
// caller's list changes while the dialog is open.
LoginDialog::LoginDialog(const config::Json& users, QWidget* parent, const QString& reason,
                         bool admin_only, const QString& default_user)
    : QDialog(parent), users_(users), admin_only_(admin_only) {
  setWindowTitle(admin_only ? QStringLiteral("Mật khẩu quản trị") : QStringLiteral("Đăng nhập"));
  setWindowFlags(windowFlags() | Qt::WindowStaysOnTopHint);
  setMinimumWidth(360);

  // Each entry is one record, named as stored and carrying its place in the list: two accounts
  // that an old file holds under one name (or names that look alike) are two entries, and the one
  // picked is the one checked.
  name_ = new QComboBox(this);
  const auto offered = account_rules::account_records(users, admin_only);
  const auto texts = account_rules::account_texts(users, offered);
  for (std::size_t i = 0; i < offered.size(); ++i) {
    name_->addItem(texts[i], QString::fromStdString(accounts::member(users[offered[i]], "name")));
    // The combo row and the place in the list can differ. For a viewer followed by two
    // administrators, administrator mode offers places 1 and 2, so row 0 carries 1 and row 1
    // carries 2.
    name_->setItemData(int(i), qulonglong(offered[i]), INDEX_ROLE);
  }
  // findData searches the names, not the visible texts. An unknown name gives -1, which max turns
  // into 0, the first entry.
  if (!default_user.isEmpty()) name_->setCurrentIndex(std::max(0, name_->findData(default_user)));

  pw_ = new QLineEdit(this);
  pw_->setEchoMode(QLineEdit::Password);
  msg_ = new QLabel(this);
  msg_->setObjectName(QStringLiteral("ResultLine"));
  msg_->setProperty("state", QStringLiteral("error"));

  auto* form = new QFormLayout;
  form->addRow(QStringLiteral("Tài khoản:"), name_);
  form->addRow(QStringLiteral("Mật khẩu:"), pw_);
  auto* v = new QVBoxLayout(this);
  if (!reason.isEmpty()) {
    auto* why = new QLabel(this);
    // Plain text, so that characters such as < in the reason are shown and not read as markup.
    why->setTextFormat(Qt::PlainText);
    why->setText(reason);
    why->setWordWrap(true);
    v->addWidget(why);
  }
  v->addLayout(form);
  v->addWidget(msg_);
  v->addWidget(account_buttons(
      this, admin_only ? QStringLiteral("Đồng ý") : QStringLiteral("Đăng nhập")));
  pw_->setFocus();
}

void LoginDialog::accept() {
  const std::string name = name_->currentData().toString().toStdString();
  // With no account offered the current index is -1 and there is no place to look up, so the
  // attempt counts as failed.
  const config::Json* match =
      name_->currentIndex() >= 0
          ? account_rules::login_match(users_, std::size_t(name_->currentData(INDEX_ROLE).toULongLong()), name,
                                       pw_->text(), admin_only_)
          : nullptr;
  if (match) {
    // Filled before QDialog::accept, so code that runs on its signals already finds the record.
    user = *match;
    QDialog::accept();
    return;
  }
  ++fails_;
  msg_->setText(QStringLiteral("Sai mật khẩu (lần %1).").arg(fails_));
  // The whole password is selected, so the next typing replaces it.
  pw_->selectAll();
  pw_->setFocus();
}

}  // namespace korvessa::gui
