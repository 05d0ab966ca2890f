/*
 * Closes the descriptor held, if any, before taking the next.
 */
#include "core/base/fd.h"

#include <unistd.h>

namespace korvessa {

void UniqueFd::reset(int fd) {
  if (fd_ >= 0) ::close(fd_);
  fd_ = fd;
}

}  // namespace korvessa
