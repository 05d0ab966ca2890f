#pragma once

#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "support/fake_http.h"

// A fake ONVIF camera with a PullPoint event service on loopback. Its clock runs
// `clock_offset_seconds` ahead of the PC's; every request but GetSystemDateAndTime must carry a
// WS-Security digest of `user`/`password` made against that clock with a fresh nonce, else it is
// refused with a 400 NotAuthorized fault (or a bare 400, as some devices do). Each pull answers with the next scripted batch of
// motion states (none when the script is empty) and then calls `on_pull`.
namespace korvessa::testing {

class FakeOnvifEvents {
 public:
  FakeOnvifEvents();

  int port() const { return server_.port(); }
  std::string base() const { return server_.base(); }

  // Queues one pull reply holding these states (true: motion), in order.
  void script(std::vector<bool> states);

  std::mutex mutex;  // guards everything below
  std::string user = "admin";
  std::string password = "p&ss<1>";
  double clock_offset_seconds = 2 * 3600;
  bool has_events = true;       // the capabilities name an events address
  int event_status = 0;         // when set, every event-service request is answered with it
  bool event_status_bare = false;  // ... with an empty body rather than a fault
  std::string capabilities_fault;  // when set, GetCapabilities gets a 500 and a fault of this subcode
  bool faults_alone = false;       // faults are sent as the Fault element alone, without an envelope
  std::string fault_reason = "refused";  // the reason text of its faults
  bool bare_refusals = false;      // a refused account gets a bare 400 rather than a NotAuthorized fault
  std::deque<std::vector<bool>> pulls;
  std::map<int, std::string> raw_pulls;  // pull number (from 1) -> the reply body sent instead
  int pulls_answered = 0;
  std::function<void()> on_pull;  // runs after each pull is answered (without the lock)
  int idle_hold_ms = 2;           // how long a pull without messages is held, as cameras do
  bool repeats_state = false;     // every pull is answered at once with one more message, not about
                                  // motion (a state some cameras repeat on every pull)
  int bare_500_pulls = 0;         // the next this many pulls are answered with a bare 500
  // When set, CreatePullPointSubscription is answered with this status (200 too) and a fault of
  // `create_fault_code` (empty: the Receiver code alone) with `fault_reason`, as a camera that
  // lacks the operation answers.
  int create_status = 0;
  std::string create_fault_code;
  bool silent = false;            // every request is read and never answered
  bool digest_only = false;       // takes the account only as HTTP Digest (no WS-Security read)
  std::vector<std::string> actions;  // the SOAP action of every event-service request
  std::vector<std::string> paths;    // the path of every event-service request
  int subscriptions = 0;
  int renewals = 0;
  int unsubscribes = 0;
  int refused = 0;

 private:
  HttpReply handle(const HttpRequest& req);
  HttpReply locked_handle(const HttpRequest& req, bool& pulled);
  bool authorised(const std::string& envelope);
  std::set<std::string> nonces_;
  FakeHttpServer server_;
};

}  // namespace korvessa::testing
