/*
 * Sorts errno values and error codes into kinds, and builds or throws the exceptions that carry an
 * errno. Codes of the generic and system categories go through the same switch as a plain errno,
 * so both forms of kind_of agree.
 */
#include "core/base/errors.h"

namespace korvessa::errors {

Kind kind_of(int err) {
  switch (err) {
    case 0: return Kind::none;
    case ENOENT: case ENOTDIR: case ENXIO: case ENODEV: return Kind::not_found;
    case EACCES: case EPERM: return Kind::permission;
    case ENOSPC: case EDQUOT: case EFBIG: return Kind::disk_full;
    case EROFS: return Kind::read_only;
    // EAGAIN covers EWOULDBLOCK too: on Linux they have the same value, and a second label for it
    // would not compile.
    case EBUSY: case ETXTBSY: case EAGAIN: return Kind::busy;
    case EEXIST: case ENOTEMPTY: return Kind::exists;
    case EINVAL: case ENAMETOOLONG: case ELOOP: case EISDIR: case EBADF: return Kind::invalid;
    case ETIMEDOUT: return Kind::timeout;
    case EINTR: return Kind::interrupted;
    case ENOSYS: case EOPNOTSUPP: case EXDEV: return Kind::unsupported;
    case ENOMEM: return Kind::no_memory;
    case EMFILE: case ENFILE: return Kind::no_descriptors;
    default: return Kind::io;
  }
}

Kind kind_of(const std::error_code& ec) {
  if (!ec) return Kind::none;
  // The number means an errno only in these categories; a 2 from another one need not be ENOENT.
  if (ec.category() == std::generic_category() || ec.category() == std::system_category())
    return kind_of(ec.value());
  return Kind::io;
}

std::system_error os_error(const std::string& what, int err) {
  return std::system_error(err, std::generic_category(), what);
}

void throw_errno(const std::string& what, int err) { throw os_error(what, err); }

std::string message_of(const std::exception_ptr& error) {
  try {
    std::rethrow_exception(error);
  } catch (const std::exception& e) {
    // Copied into the returned string, so the text outlives the exception.
    return e.what();
  } catch (...) {
    return "lỗi không rõ";
  }
}

}  // namespace korvessa::errors
