#pragma once

#include <QDialog>
#include <functional>
#include <memory>

#include "core/model/config.h"
#include "gui/common/prompt.h"

class QCheckBox;
class QComboBox;
class QLabel;
class QTableWidget;

namespace korvessa::gui {

// "Tài khoản & bảo mật": the accounts in a table with add, edit and delete, and the four security
// options. Works on a copy of the account list and writes the list and the options into
// `settings` only when "Lưu" passes its check; it never saves the file (the opener does, and then
// finds its logged-in account again by name). At least one administrator stays while any account
// exists. GUI thread only.
class AccountsDialog : public QDialog {
  Q_OBJECT

 public:
  explicit AccountsDialog(config::Settings& settings, QWidget* parent = nullptr,
                          std::shared_ptr<Prompter> prompter = nullptr);

  // Runs the user-edit dialog modally; tests replace it so no modal loop runs.
  std::function<int(QDialog&)> run_dialog = [](QDialog& d) { return d.exec(); };

  const config::Json& users() const { return users_; }
  QTableWidget* table() const { return table_; }
  // The note over the table naming two accounts of one name; hidden while there are none.
  QLabel* twins_note() const { return twins_; }
  QCheckBox* require_login() const { return require_login_; }
  QComboBox* auto_user() const { return auto_user_; }
  QCheckBox* lock_full() const { return lock_full_; }
  QCheckBox* block_keys() const { return block_keys_; }

  // Refills the table and the automatic-login choice from the working list.
  void refresh();
  // The record of the table's current row, or nullptr.
  config::Json* row_user();
  void add();
  void edit();
  void remove();

 public slots:
  void accept() override;

 private:
  config::Settings& settings_;
  std::shared_ptr<Prompter> prompter_;
  config::Json users_;
  QTableWidget* table_ = nullptr;
  QLabel* twins_ = nullptr;
  QCheckBox* require_login_ = nullptr;
  QComboBox* auto_user_ = nullptr;
  QCheckBox* lock_full_ = nullptr;
  QCheckBox* block_keys_ = nullptr;
};

}  // namespace korvessa::gui
