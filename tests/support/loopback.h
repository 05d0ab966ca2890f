#pragma once

// A TCP listener on 127.0.0.1 at a port the kernel picks: the start of the hand-made fake
// cameras of tests and benchmarks (silent, trickling, closing at once).
#include <netinet/in.h>
#include <sys/socket.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>
#include <string>

#include "core/base/fd.h"

namespace korvessa::testing {

// Listening with `backlog`; its port is stored in `port`. Throws std::runtime_error naming `who`.
inline UniqueFd listen_on_loopback(int backlog, int& port, const std::string& who) {
  UniqueFd fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof addr;
  if (!fd.valid() || ::bind(fd.get(), reinterpret_cast<sockaddr*>(&addr), len) != 0 ||
      ::listen(fd.get(), backlog) != 0 || ::getsockname(fd.get(), reinterpret_cast<sockaddr*>(&addr), &len) != 0)
    throw std::runtime_error(who + ": no socket (" + std::strerror(errno) + ")");
  port = ntohs(addr.sin_port);
  return fd;
}

}  // namespace korvessa::testing
