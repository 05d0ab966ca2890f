#pragma once

#include <string>

#include "support/private_network.h"

// A name service that never answers, as behind a shop's router that is down: the test re-runs
// its own program in a private mount namespace (unshare -m) whose /etc/resolv.conf names one
// loopback UDP port on port 53, held by a socket that takes every query and answers none.
//
//   if (!testing::in_silent_dns()) { RERUN_WITH_SILENT_DNS("Suite.*"); return; }
namespace korvessa::testing {

// A name no answer comes for inside the re-run (never in /etc/hosts).
inline constexpr const char* SILENT_NAME = "kamera-kho.lan";

// True inside the re-run; the first call there puts the silent resolv.conf in place.
bool in_silent_dns();

// Runs this test program with `gtest_filter` in a new mount namespace, with the silent server
// held for the run.
RerunResult rerun_with_silent_dns(const std::string& gtest_filter);

}  // namespace korvessa::testing

#define RERUN_WITH_SILENT_DNS(filter)                                                         \
  EXPECT_RERUN_PASSED(::korvessa::testing::rerun_with_silent_dns(filter),                     \
                      "a private mount namespace is not allowed here: ")
