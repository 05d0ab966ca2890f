#pragma once

#include <QString>
#include <stdexcept>

// Running the root scripts that lie beside the program: pkexec by absolute path and the check
// that a script may be handed to root at all.
namespace korvessa::privileged {

// pkexec by absolute path, so no PATH entry can stand in for it when the command goes to root.
inline const QString PKEXEC = QStringLiteral("/usr/bin/pkexec");

// pkexec's exit statuses for a dismissed or refused authentication: the script never ran.
inline constexpr int PKEXEC_DISMISSED = 126;
inline constexpr int PKEXEC_NOT_AUTHORIZED = 127;
inline bool pkexec_cancelled(int exit_code) {
  return exit_code == PKEXEC_DISMISSED || exit_code == PKEXEC_NOT_AUTHORIZED;
}

// A script that root must not run; the message is the Vietnamese text to show.
struct UntrustedScript : std::invalid_argument {
  using std::invalid_argument::invalid_argument;
};

// Throws UntrustedScript unless `script` (symbolic links resolved) is a regular file owned by
// root that neither its group nor others may write, in folders that are likewise root's and
// closed to others' writes up to "/". pkexec runs the script as root: a script the desktop user
// could edit or swap would hand that user root. Call it right before launching.
void require_trusted_script(const QString& script);

}  // namespace korvessa::privileged
