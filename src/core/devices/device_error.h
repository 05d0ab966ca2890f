#pragma once

#include <QString>
#include <exception>
#include <string>

#include "core/devices/http.h"

// The text an operator is shown for a failed camera call.
namespace korvessa::devices {

// The client's own Vietnamese message; for a reply that is not readable XML (some cameras write
// prefixes they never declare) a sentence that says so, like any other camera failure; for a
// connection that failed (refused, unreachable, timed out, a name that does not resolve) a
// Vietnamese sentence in place of the network library's English text, which callers log; never
// empty.
QString error_text(const std::exception_ptr& error);

// The text logged for a failed camera call: the error's own message and, for an ONVIF error, the
// library's text behind it (curl's, the XML parser's), which the message leaves out.
std::string log_text(const std::exception_ptr& error);

// Why an exchange got no reply, as a sentence part ("camera không trả lời …"), in place of the
// network library's English text (which goes to the log).
QString network_text(http::Failure failure);

}  // namespace korvessa::devices
