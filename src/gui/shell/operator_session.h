#pragma once

#include <QString>
#include <functional>
#include <optional>

#include "core/model/config.h"
#include "gui/shell/commands.h"

class QDialog;
class QWidget;

// Who works at the window: the account logged in (none: a guest, who may only watch), logging in
// and out, and the one guard that administrator-only commands pass. GUI thread only.
namespace korvessa::gui {

class OperatorSession {
 public:
  inline static const QString ADMIN_REASON = QStringLiteral("Chức năng này cần quyền Quản trị.");

  // Runs a login dialog modally (the kiosk releases its keyboard grab around it); true when it
  // was accepted.
  using Ask = std::function<bool(QDialog&)>;

  // `settings` (the accounts, the automatic login) and `dialog_parent` outlive the session.
  OperatorSession(const config::Settings& settings, QWidget* dialog_parent, Ask ask);

  const std::optional<config::Json>& user() const { return user_; }
  void set_user(std::optional<config::Json> user);
  // An administrator is at the window, or no administrator account exists.
  bool is_admin() const;
  // The guard: true when the current operator may run a command of `access`; an administrator
  // command asks a viewer or guest for an administrator's password, given for this one run.
  bool allow(Access access, const QString& reason = ADMIN_REASON);
  // Logs in: at start (`first`) the automatic account or, without required login, a guest;
  // otherwise through the login dialog. False when the dialog was refused (nothing changed).
  bool login(bool first = false);
  // Back to the automatic account, or a guest.
  void logout();
  // After the accounts were edited: the operator's account is looked up again by name, so its
  // new role counts at once; one whose account is gone (removed or renamed) is logged out, to
  // the automatic account or a guest.
  void accounts_changed();

  // Called whenever the operator changed.
  std::function<void()> changed;

 private:
  void set(std::optional<config::Json> user);

  const config::Settings& settings_;
  QWidget* parent_;
  Ask ask_;
  std::optional<config::Json> user_;
};

}  // namespace korvessa::gui
