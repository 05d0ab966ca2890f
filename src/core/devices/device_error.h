#pragma once

#include <QString>
#include <exception>

// The text an operator is shown for a failed camera call.
namespace korvessa::devices {

// The client's own Vietnamese message; for a reply that is not readable XML (some cameras write
// prefixes they never declare) a sentence that says so, like any other camera failure; for a
// connection that failed (refused, unreachable, timed out) a Vietnamese sentence in place of the
// network library's English text, which callers log; never empty.
QString error_text(const std::exception_ptr& error);

}  // namespace korvessa::devices
