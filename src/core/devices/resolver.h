#pragma once

#include <QByteArray>
#include <QString>
#include <stop_token>
#include <vector>

// Name lookups of camera hosts with a deadline of their own. glibc's getaddrinfo cannot be
// cancelled and waits out every silent DNS server of resolv.conf (20-40 s with two), so each
// lookup runs on a detached thread of its own and the caller waits for it only until its
// deadline or its stop: a stuck lookup is left behind and ends when glibc gives up. A lookup of
// the same name and family still under way is joined rather than started again, answers are
// kept a short while, and a bounded number of lookups of one name may be stuck at once (past it,
// a call for that name fails at once until one ends), so silent names never starve another
// camera's. A numeric address, and a name the hosts file lists (localhost), is answered at once
// on the caller's thread. MAX_IN_FLIGHT is a last resort against a flood of names, above what
// every camera's name stuck at once comes to. Usable from any thread.
namespace korvessa::resolver {

// The longest a caller waits for one name, unless it asks for less.
inline constexpr double LOOKUP_SECONDS = 4.0;
// How long an answer (addresses found) is kept.
inline constexpr double KEEP_SECONDS = 10.0;
// Lookups of this process that may be under way at once.
inline constexpr int MAX_IN_FLIGHT = 1024;

enum class Family { any, ipv4 };

enum class Outcome {
  resolved,   // the name has addresses (a numeric address is its own)
  not_found,  // the name has none, or cannot be one (empty, malformed): a final answer
  failed,     // no answer now: the servers failed, the deadline passed or the caller stopped
};

struct Answer {
  Outcome outcome = Outcome::failed;
  // In the order given, without repeats: 4 bytes (IPv4) or 16 (IPv6), network order.
  std::vector<QByteArray> addresses;
  bool stopped = false;  // the caller's stop ended the wait
};

// The addresses of `host` (a name or a numeric address; brackets of an IPv6 address are taken
// off; a name the hosts file lists has the addresses it gives there). Waits at most `wait_seconds` (at most LOOKUP_SECONDS) or until `stop` is requested; a
// wait of 0 only looks at what is known or has just arrived, and leaves the lookup going for
// the next call. A lookup older than LOOKUP_SECONDS is no longer joined: the next call starts
// afresh (glibc reads a changed resolv.conf again).
Answer lookup(const QString& host, Family family = Family::any, double wait_seconds = LOOKUP_SECONDS,
              std::stop_token stop = {});

// Forgets the kept answers (tests).
void forget_answers();

}  // namespace korvessa::resolver
