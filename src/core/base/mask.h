#pragma once

#include <QString>
#include <string>

// The password mask that every log line, status line, error text and shown message passes.
//
// Thread-safety: every function may be called from any thread; the patterns are prepared once and
// the known secrets are an immutable set swapped under a lock.
namespace korvessa::secret {

// Hides, keeping the rest (scheme, user name, host, port, path) readable:
//  - the password of every address that carries an account ("://user:***@host", the user name
//    possibly empty). Within one address (up to white space or the next "://") the password runs
//    to the last '@' that a host follows, so a password holding '@', '/', '#' or '?' as typed is
//    hidden whole, while text after the address is never taken for it;
//  - the value of every password query key (password, passwd, pass, pwd, pw, psw; any letter
//    case) up to the next '&' or line break;
//  - every occurrence of a known secret (see remember), as written and percent-encoded.
QString mask(const QString& text);
std::string mask(const std::string& text);

// Passwords shorter than this are not remembered: hiding every "1" or "12" would make the logs
// unreadable and hide nothing worth hiding.
inline constexpr int MIN_SECRET_CHARS = 3;

// Adds a password to the process-wide set of known secrets that mask() hides wherever it appears:
// as written, and percent-encoded with upper- and lower-case hex (the forms an address carries).
// Called by whoever loads the configuration, for every camera's password. Secrets are kept for the
// life of the process (a changed password's old value may still come back from a process that ran
// with it). Empty or short passwords are ignored.
void remember(const QString& password);

namespace detail {
// Tests only: forget every remembered secret.
void forget_all();
}  // namespace detail

}  // namespace korvessa::secret
