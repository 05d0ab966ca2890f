/*
 * Runs the accounts and security dialog on users_, a working list that add, edit and remove change
 * in memory. After each change they call refresh, which rebuilds the table so that row i shows
 * record i; row_user relies on that match to turn the current row back into a record. The option
 * widgets start from the settings and are read again only in accept. There the list must pass the
 * duplicate check and then the security check before list and options are written together, so a
 * refused save leaves the settings as they were.
 */
#include "gui/accounts/accounts_dialog.h"

#include <QCheckBox>
#include <QColor>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTableWidget>
#include <QVBoxLayout>

#include "core/model/accounts.h"
#include "gui/accounts/account_rules.h"
#include "gui/accounts/login_dialog.h"
#include "gui/accounts/user_edit_dialog.h"
#include "gui/common/guarded_slot.h"

namespace korvessa::gui {

namespace {

const QString TITLE = QStringLiteral("Tài khoản");

QCheckBox* check_box(const QString& text, bool on, QWidget* parent) {
  auto* box = new QCheckBox(text, parent);
  box->setChecked(on);
  return box;
}

}  // namespace

// A settings value that is not an array is taken as no accounts: users_ starts as an empty array
// and stays so. Without a prompter given, qt_prompter supplies one, so the methods below use
// prompter_ without testing it.
AccountsDialog::AccountsDialog(config::Settings& settings, QWidget* parent,
                               std::shared_ptr<Prompter> prompter)
    : QDialog(parent),
      settings_(settings),
      prompter_(prompter ? std::move(prompter) : qt_prompter()),
      users_(config::Json::array()) {
  // A copy one level deep: the settings' records are never touched before "Lưu".
  if (settings.users.is_array())
    for (const auto& u : settings.users) users_.push_back(u);

  setWindowTitle(QStringLiteral("Tài khoản & bảo mật"));
  resize(620, 520);
  auto* v = new QVBoxLayout(this);
  auto* intro = new QLabel(
      QStringLiteral("Chưa có tài khoản nào = không cần mật khẩu, ai cũng chỉnh được. Người xem: chỉ "
                     "xem trực tiếp / xem lại / chụp ảnh; các chức năng khác hỏi mật khẩu quản trị."),
      this);
  intro->setWordWrap(true);
  v->addWidget(intro);
  // Twins left by an older file are named as soon as the list shows, not only when Save refuses them.
  twins_ = new QLabel(this);
  twins_->setWordWrap(true);
  twins_->setStyleSheet(QStringLiteral("color: #ff5c5c;"));
  twins_->hide();
  v->addWidget(twins_);

  table_ = new QTableWidget(0, 2, this);
  table_->setHorizontalHeaderLabels({QStringLiteral("Tài khoản"), QStringLiteral("Quyền")});
  table_->horizontalHeader()->setSectionResizeMode(0, QHeaderView::Stretch);
  table_->setSelectionBehavior(QAbstractItemView::SelectRows);
  // Cells cannot be typed into, so a double click is free to open the edit dialog and a name or
  // role changes only through the checks there.
  table_->setEditTriggers(QAbstractItemView::NoEditTriggers);
  table_->verticalHeader()->setVisible(false);
  v->addWidget(table_, 1);
  connect(table_, &QTableWidget::doubleClicked, this,
          [this] { guarded_shown("edit account", *prompter_, this, TITLE, [this] { edit(); }); });

  auto* row = new QHBoxLayout;
  // Label and action of each button side by side; one more action needs one more line here and a
  // method without parameters.
  const std::pair<QString, void (AccountsDialog::*)()> buttons[] = {
      {QStringLiteral("Thêm…"), &AccountsDialog::add},
      {QStringLiteral("Sửa / đổi mật khẩu…"), &AccountsDialog::edit},
      {QStringLiteral("Xóa"), &AccountsDialog::remove}};
  for (const auto& [text, action] : buttons) {
    auto* b = new QPushButton(text, this);
    // The init capture copies the member pointer. The structured binding refers into the local
    // array, which is gone by the time a button is clicked.
    connect(b, &QPushButton::clicked, this, [this, action = action] {
      guarded_shown("account action", *prompter_, this, TITLE, [&] { (this->*action)(); });
    });
    row->addWidget(b);
  }
  row->addStretch(1);
  v->addLayout(row);

  auto* group = new QGroupBox(QStringLiteral("Bảo mật"), this);
  auto* form = new QFormLayout(group);
  require_login_ = check_box(QStringLiteral("Bắt đăng nhập khi mở phần mềm"), settings.require_login, group);
  form->addRow(require_login_);
  auto_user_ = new QComboBox(group);
  form->addRow(QStringLiteral("Tự đăng nhập bằng:"), auto_user_);
  lock_full_ = check_box(QStringLiteral("Khóa toàn màn hình: thoát toàn màn hình / đóng phần mềm phải "
                                        "nhập mật khẩu quản trị"),
                         settings.lock_fullscreen, group);
  form->addRow(lock_full_);
  block_keys_ = check_box(QStringLiteral("Chặn phím tắt hệ thống khi đang khóa toàn màn hình (Alt+Tab, "
                                         "phím Windows…)"),
                          settings.block_shortcuts, group);
  form->addRow(block_keys_);
  auto* hint = new QLabel(
      QStringLiteral("Gợi ý cho đầu ghi đặt ở cửa hàng: bật Bắt đăng nhập + Tự đăng nhập bằng tài "
                     "khoản Người xem + Khóa toàn màn hình. Khi mất điện có lại vẫn tự mở ra xem "
                     "camera, muốn chỉnh gì thì nhập mật khẩu quản trị."),
      group);
  hint->setObjectName(QStringLiteral("HintLabel"));
  hint->setWordWrap(true);
  form->addRow(hint);
  v->addWidget(group);
  v->addWidget(account_buttons(this, QStringLiteral("Lưu")));
  // Comes last because refresh uses the table, the twins note and the combo box, which must all
  // exist by then.
  refresh();
}

void AccountsDialog::refresh() {
  // On the first call the combo box is still empty, so the choice comes from the settings. Later
  // calls take the choice now on screen, so one not yet saved survives the refill. It must be read
  // before clear() below.
  const QString chosen =
      auto_user_->count() > 0 ? auto_user_->currentData().toString() : settings_.auto_login_user;
  table_->setRowCount(static_cast<int>(users_.size()));
  for (int i = 0; i < static_cast<int>(users_.size()); ++i) {
    const auto& u = users_[static_cast<size_t>(i)];
    // setItem replaces and deletes the cell that was there, so the warning sign, colour and
    // tooltip of a former twin go away with its old cell.
    table_->setItem(i, 0, new QTableWidgetItem(accounts::shown_name(accounts::member(u, "name"))));
    table_->setItem(i, 1, new QTableWidgetItem(accounts::role_label(accounts::member(u, "role"))));
  }
  const QString twin_tip = QStringLiteral("Trùng tên với tài khoản khác – hãy đổi tên hoặc xóa một tài khoản.");
  // Runs after the loop above because it changes cells that must already exist; the places given
  // are indexes into users_ and so also table rows.
  for (std::size_t i : account_rules::twin_records(users_)) {
    QTableWidgetItem* cell = table_->item(static_cast<int>(i), 0);
    cell->setText(QStringLiteral("⚠ ") + cell->text());
    cell->setForeground(QColor(0xff, 0x5c, 0x5c));
    cell->setToolTip(twin_tip);
  }
  const auto twins = account_rules::duplicate_problem(users_);
  // Set and shown anew on each refresh, so the note disappears as soon as a rename or deletion has
  // resolved the last twins.
  twins_->setText(twins ? QStringLiteral("⚠ ") + *twins : QString());
  twins_->setVisible(twins.has_value());
  auto_user_->clear();
  for (const auto& [text, data] : account_rules::auto_login_entries(users_))
    auto_user_->addItem(text, data);
  // findData gives -1 when no entry carries the chosen name any more, as after that account was
  // renamed or deleted. Then max(0, -1) = 0 selects the first entry, which stands for no automatic
  // login.
  auto_user_->setCurrentIndex(std::max(0, auto_user_->findData(chosen)));
}

// currentRow is -1 while no cell is current, which gives nullptr. The pointer leads into users_
// itself, so writing through it changes the working list; it must not be used after a record is
// added or erased.
config::Json* AccountsDialog::row_user() {
  const int r = table_->currentRow();
  if (r < 0 || r >= static_cast<int>(users_.size())) return nullptr;
  return &users_[static_cast<size_t>(r)];
}

void AccountsDialog::add() {
  std::set<std::string> taken;
  // Each record counts as taken here, since a new account has no name of its own to leave out.
  for (const auto& u : users_) taken.insert(accounts::member(u, "name"));
  UserEditDialog dlg(this, nullptr, std::move(taken), prompter_);
  // Read before the dialog runs and used twice: to lock the role box and to choose the role
  // stored.
  const bool first = users_.empty();
  if (first) {
    // The first account is always an administrator.
    dlg.role()->setCurrentIndex(0);
    dlg.role()->setEnabled(false);
  }
  if (run_dialog(dlg) != QDialog::Accepted) return;
  // For the first account the role is set to ADMIN directly instead of being read from the locked
  // box, so it does not depend on which role stands at index 0.
  users_.push_back(accounts::make_user(dlg.entered_name(), first ? accounts::ADMIN : dlg.entered_role(),
                                       dlg.pw()->text()));
  refresh();
}

void AccountsDialog::edit() {
  config::Json* user = row_user();
  if (!user) return;
  std::set<std::string> taken;
  // The record is left out by its address, not by its name. With two records both named "an",
  // editing one still puts "an" into taken because of the other.
  for (const auto& u : users_)
    if (&u != user) taken.insert(accounts::member(u, "name"));
  UserEditDialog dlg(this, user, std::move(taken), prompter_);
  if (run_dialog(dlg) != QDialog::Accepted) return;
  // Kept as a copy because the check below compares old and new role, and the record's role is
  // overwritten afterwards.
  const std::string old_role = accounts::member(*user, "role");
  std::string new_role = dlg.entered_role();
  if (new_role.empty()) new_role = old_role;  // a role of our own making was not chosen: keep it
  // Asked while the record still has its old role. A refusal returns before the first write, so
  // the name and password entered are dropped together with the role.
  if (auto problem = account_rules::demote_problem(users_, old_role, new_role)) {
    prompter_->warning(this, TITLE, *problem);
    return;
  }
  (*user)["name"] = dlg.entered_name();
  (*user)["role"] = new_role;
  // An empty password field means no change, so the stored password stays as it is.
  if (!dlg.pw()->text().isEmpty()) accounts::set_password(*user, dlg.pw()->text());
  refresh();
}

void AccountsDialog::remove() {
  config::Json* user = row_user();
  if (!user) return;
  // Checked before the question, so the operator is not asked to confirm a deletion that would
  // then be refused.
  if (auto problem = account_rules::delete_problem(users_, accounts::member(*user, "role"))) {
    prompter_->warning(this, TITLE, *problem);
    return;
  }
  const QString name = accounts::shown_name(accounts::member(*user, "name"));
  if (!prompter_->question(this, QStringLiteral("Xóa tài khoản"),
                           QStringLiteral("Xóa tài khoản ") + name + QStringLiteral("?")))
    return;
  // The current row is also the record's index in users_. The cast makes this an erase by index;
  // afterwards the pointer in user must not be used, because the later records move up.
  users_.erase(static_cast<size_t>(table_->currentRow()));
  refresh();
}

void AccountsDialog::accept() {
  // Duplicates are tested first, so while twins remain the operator sees that warning and not the
  // one about security.
  if (auto problem = account_rules::duplicate_problem(users_)) {
    prompter_->warning(this, TITLE, *problem);
    return;
  }
  if (auto problem = account_rules::security_problem(users_, require_login_->isChecked(),
                                                     lock_full_->isChecked())) {
    prompter_->warning(this, QStringLiteral("Bảo mật"), *problem);
    return;
  }
  // Both checks have passed. From here on no step can refuse, so list and options reach the
  // settings as one set.
  settings_.users = users_;
  settings_.require_login = require_login_->isChecked();
  // The entry's data is stored, not its visible text, which may carry a role label or a number.
  // The first entry's data is the empty string, meaning no automatic login.
  settings_.auto_login_user = auto_user_->currentIndex() >= 0 ? auto_user_->currentData().toString()
                                                              : QString();
  settings_.lock_fullscreen = lock_full_->isChecked();
  settings_.block_shortcuts = block_keys_->isChecked();
  QDialog::accept();
}

}  // namespace korvessa::gui
