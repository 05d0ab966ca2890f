#pragma once

#include <QString>
#include <atomic>
#include <initializer_list>
#include <string>
#include <thread>
#include <utility>
#include <vector>

// A private IPv4 network for tests that need multicast, a neighbour table and a ping sweep: the
// test re-runs its own program inside a new user and network namespace (unshare -Urn), where a
// veth pair carries 10.9.0.1/24 and the multicast route.
//
//   if (!testing::in_private_network()) { RERUN_IN_PRIVATE_NETWORK("Suite.*"); return; }
namespace korvessa::testing {

// True inside the re-run.
bool in_private_network();

struct RerunResult {
  bool skipped = false;  // namespaces are not allowed here (or unshare is missing)
  bool passed = false;
  std::string output;
};
// Runs this test program with `gtest_filter` inside a new namespace.
RerunResult rerun_in_private_network(const std::string& gtest_filter);
// Runs this test program with `gtest_filter` through `launcher` (unshare and its options), with
// `env` added; skipped when the launcher is missing or cannot start the program.
RerunResult rerun_self(const std::vector<std::string>& launcher, const std::string& gtest_filter,
                       const std::vector<std::pair<std::string, std::string>>& env, double timeout_seconds);

// Inside: lo and the veth pair up, 10.9.0.1/24 on v0 (and each of `devices` too, so that fake
// devices can answer from those addresses), the multicast route, and the given neighbour entries
// (address, MAC) as permanent ones. Throws std::runtime_error on failure.
void build_private_network(const std::vector<std::pair<std::string, std::string>>& neighbours,
                           const std::vector<std::string>& devices = {});

// A fake `ping` first on PATH that appends the address it is given to a file; `pinged()` reads them.
class FakePing {
 public:
  FakePing();
  ~FakePing();
  std::vector<std::string> pinged() const;

 private:
  std::string dir_, log_, old_path_;
};

// One answer of a fake device: its text, where "{RelatesTo}" becomes the MessageID of the Probe
// it answers, sent from the address `from` (one of the network's; empty: 10.9.0.1).
struct ProbeAnswer {
  ProbeAnswer(std::string text_, std::string from_ = {}) : text(std::move(text_)), from(std::move(from_)) {}
  ProbeAnswer(const char* text_) : text(text_) {}
  std::string text;
  std::string from;
};

// Answers every WS-Discovery Probe on 239.255.255.250:3702 with each of `answers`, by unicast to
// the sender, as devices do.
class ProbeResponder {
 public:
  ProbeResponder(std::initializer_list<ProbeAnswer> answers);
  ~ProbeResponder();
  int probes() const { return probes_; }

 private:
  void run();
  std::vector<ProbeAnswer> answers_;
  std::vector<int> senders_;  // one per answer
  int fd_ = -1;
  std::atomic<bool> stop_{false};
  std::atomic<int> probes_{0};
  std::thread thread_;
};

// Builds the network or skips the test (a kernel without veth, say) with the reason.
#define PRIVATE_NETWORK_OR_SKIP(...)                                                          \
  do {                                                                                        \
    try {                                                                                     \
      ::korvessa::testing::build_private_network(__VA_ARGS__);                                \
    } catch (const std::exception& e_) {                                                      \
      GTEST_SKIP() << "the private test network cannot be built here: " << e_.what();         \
    }                                                                                         \
  } while (0)

// One ProbeMatch envelope answering "{RelatesTo}", with the device address(es) `xaddrs` and the
// hardware and name scope values.
std::string probe_match(const std::string& xaddrs, const std::string& hardware, const std::string& name = "x");

}  // namespace korvessa::testing

// Judges a re-run (a RerunResult): skipped with `why`, skipped inside, passed or not.
#define EXPECT_RERUN_PASSED(result, why)                                                      \
  do {                                                                                        \
    const auto rerun_ = (result);                                                             \
    if (rerun_.skipped) GTEST_SKIP() << why << rerun_.output;                                 \
    if (rerun_.output.find("[  SKIPPED ]") != std::string::npos) GTEST_SKIP() << rerun_.output;       \
    EXPECT_TRUE(rerun_.passed) << rerun_.output;                                              \
  } while (0)

#define RERUN_IN_PRIVATE_NETWORK(filter)                                                      \
  EXPECT_RERUN_PASSED(::korvessa::testing::rerun_in_private_network(filter),                  \
                      "network namespaces are not allowed here: ")
