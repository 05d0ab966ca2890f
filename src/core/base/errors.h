#pragma once

#include <cerrno>
#include <exception>
#include <string>
#include <system_error>

// Operating-system errors: one closed set of kinds that decisions use, one errno map, and one
// way to throw an errno as std::system_error. Texts are for showing; code asks for the kind.
namespace korvessa::errors {

enum class Kind {
  none,         // errno 0
  not_found,    // ENOENT, ENOTDIR, ENXIO, ENODEV
  permission,   // EACCES, EPERM
  disk_full,    // ENOSPC, EDQUOT, EFBIG
  read_only,    // EROFS
  io,           // EIO and every errno not named here
  busy,         // EBUSY, ETXTBSY, EAGAIN, EWOULDBLOCK
  exists,       // EEXIST, ENOTEMPTY
  invalid,      // EINVAL, ENAMETOOLONG, ELOOP, EISDIR, EBADF
  timeout,      // ETIMEDOUT
  interrupted,  // EINTR
  unsupported,  // ENOSYS, EOPNOTSUPP, EXDEV
  no_memory,    // ENOMEM
  no_descriptors,  // EMFILE, ENFILE: the process or the system has too many files open
};

Kind kind_of(int err);
// The kind of an error code of the generic or system category; io for any other category.
Kind kind_of(const std::error_code& ec);

// std::system_error(err, generic_category(), what): the text reads "<what>: <strerror>".
std::system_error os_error(const std::string& what, int err = errno);
[[noreturn]] void throw_errno(const std::string& what, int err = errno);

// The text of a caught failure: what() of a standard exception, "lỗi không rõ" for anything else.
// Not masked: callers that show or log it mask it as they do any other text.
std::string message_of(const std::exception_ptr& error);

}  // namespace korvessa::errors
