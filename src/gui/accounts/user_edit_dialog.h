#pragma once

#include <QDialog>
#include <memory>
#include <set>
#include <string>

#include "core/model/config.h"
#include "gui/common/prompt.h"

class QComboBox;
class QLineEdit;

namespace korvessa::gui {

// Adds one account (`user` null) or edits one (`user` the record): name, role and a password typed
// twice. Its accept only checks; the opener reads name (trimmed), role and password afterwards and
// makes or changes the record. It never writes to the record it was given. GUI thread only.
class UserEditDialog : public QDialog {
  Q_OBJECT

 public:
  UserEditDialog(QWidget* parent, const config::Json* user, std::set<std::string> taken,
                 std::shared_ptr<Prompter> prompter = nullptr);

  bool editing() const { return editing_; }
  QLineEdit* name() const { return name_; }
  QComboBox* role() const { return role_; }
  QLineEdit* pw() const { return pw_; }
  QLineEdit* pw2() const { return pw2_; }

  // What the opener takes after acceptance.
  std::string entered_name() const;
  std::string entered_role() const;

 public slots:
  void accept() override;

 private:
  std::set<std::string> taken_;
  bool editing_ = false;
  std::string stored_name_;
  std::shared_ptr<Prompter> prompter_;
  QLineEdit* name_ = nullptr;
  QComboBox* role_ = nullptr;
  QLineEdit* pw_ = nullptr;
  QLineEdit* pw2_ = nullptr;
};

}  // namespace korvessa::gui
