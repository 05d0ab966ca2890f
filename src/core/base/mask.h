#pragma once

#include <QString>
#include <string>

namespace korvessa::secret {

// Hides the password of every address that carries an account ("://user:***@", the user name
// possibly empty) and every "password=" value (up to the next '&'). Thread-safe; the patterns are
// prepared once.
QString mask(const QString& text);
std::string mask(const std::string& text);

}  // namespace korvessa::secret
