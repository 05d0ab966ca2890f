// The ONVIF event watcher against a fake camera with a PullPoint service, on a simulated clock
// that each pull moves; and the reply readers of the PullPoint exchange as tables.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>

#include "core/base/fileio.h"
#include "core/base/log.h"
#include "core/base/process.h"
#include "core/devices/onvif.h"
#include "core/devices/xml.h"
#include "core/events/event_store.h"
#include "core/events/onvif_watcher.h"
#include "core/events/pullpoint.h"
#include "support/eventually.h"
#include "support/fake_onvif_events.h"
#include "support/sim_clock.h"
#include "support/temp_home.h"
#include "support/test_camera.h"

namespace korvessa::events {
namespace {

using testing::FakeOnvifEvents;
using testing::SimClock;
using testing::TempHome;

const QDate DAY(2026, 10, 8);
wall::LocalTime at(int h, int m, int s) { return wall::local_time(DAY, h, m, s); }

bool eventually(const std::function<bool()>& done, double seconds = 10) {
  return testing::eventually(done, seconds, 5);
}

// Waits move the simulated clock at once and are remembered with the status shown while
// waiting; `on_wait` runs inside the wait (with the number of waits so far), so a test can change
// the device between two attempts without racing the watcher's thread.
class SimWatcher : public OnvifEventWatcher {
 public:
  SimWatcher(std::shared_ptr<const config::Camera> cam, QString snapshot, SimClock& clock)
      : OnvifEventWatcher(std::move(cam), std::move(snapshot), clock), sim_(clock) {}
  std::vector<double> waits() const {
    std::lock_guard g(m_);
    return waits_;
  }
  std::vector<QString> wait_statuses() const {
    std::lock_guard g(m_);
    return statuses_;
  }
  std::function<void(std::size_t)> on_wait;
  std::vector<double> holds() const {
    std::lock_guard g(m_);
    return holds_;
  }
  // Pulls and the check after an unanswered one wait these real seconds (a camera that holds a
  // pull past its time-out is met at once); call before start().
  void shorten_timeouts(double pull, double answer) { pull_timeouts_ = {pull, answer}; }
  // An event was in progress when the first hold began.
  bool active_at_first_hold() const {
    std::lock_guard g(m_);
    return active_at_first_hold_;
  }

 protected:
  // Each pull already moves the simulated clock by its step: the rest of an idle pull's hold is
  // counted, not waited (so pull k is still answered at 10:00:0k).
  bool hold(double seconds) override {
    const bool active = active_since().has_value();
    {
      std::lock_guard g(m_);
      if (holds_.empty()) active_at_first_hold_ = active;
      holds_.push_back(seconds);
    }
    return stop_requested();
  }
  bool wait_stop(double seconds) override {
    std::size_t n = 0;
    {
      std::lock_guard g(m_);
      waits_.push_back(seconds);
      statuses_.push_back(status());
      n = waits_.size();
    }
    if (on_wait) on_wait(n);
    if (!stop_requested()) sim_.advance(seconds);
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
    return stop_requested();
  }

 private:
  SimClock& sim_;
  mutable std::mutex m_;
  std::vector<double> waits_;
  std::vector<QString> statuses_;
  std::vector<double> holds_;
  bool active_at_first_hold_ = false;
};

class Watcher : public ::testing::Test {
 protected:
  TempHome home;
  SimClock clock{QDateTime(DAY, QTime(10, 0, 0))};
  FakeOnvifEvents device;
  std::atomic<int> pulls{0};
  std::atomic<int> moving_pulls{1000000};  // pulls that move the clock
  std::atomic<double> step{1};             // seconds per pull

  Watcher() {
    log::detail::reset_sink();
    device.on_pull = [this] {
      if (++pulls <= moving_pulls) clock.advance(step);
    };
  }
  ~Watcher() override { log::detail::reset_sink(); }

  std::shared_ptr<config::Camera> camera(const QString& password) {
    auto cam = std::make_shared<config::Camera>(5);
    cam->host = "127.0.0.1";
    cam->onvif_port = device.port();
    cam->username = "admin";
    cam->set_password(password);
    return cam;
  }
  std::shared_ptr<SimWatcher> watch(const QString& password = "p&ss<1>", const QString& snapshot = {},
                                    std::function<void(std::size_t)> on_wait = {}) {
    auto w = std::make_shared<SimWatcher>(camera(password), snapshot, clock);
    w->on_wait = std::move(on_wait);
    w->start();
    return w;
  }
  // Scripts pull replies: `batches[i]` is the reply of pull i + 1.
  void script(const std::vector<std::vector<bool>>& batches) {
    for (const auto& b : batches) device.script(b);
  }
  // Stops the watcher and joins its thread: it reads the environment up to its last step, which
  // the fixture puts back when the test ends.
  void finish(const std::shared_ptr<SimWatcher>& w) {
    w->stop();
    ASSERT_TRUE(w->wait_ended(15));
    w->join();
  }
  std::string read(const QString& rel) const {
    const QString path = home.data() + "/events/" + rel;
    return QFileInfo::exists(path) ? fileio::read_all(path) : std::string();
  }
};

TEST_F(Watcher, MotionStatesBecomeEventsWithThumbnailsAndCoverage) {
  // Pull k is answered at 10:00:0k. Motion 1-5 (written at 15, quiet 10 s); a true and a false
  // in one reply at 20 (one second long, no thumbnail: the last grab is 19 s old); motion at 40,
  // off at 42, on again at 47 within the merge gap, off at 48: one event with a new thumbnail.
  std::vector<std::vector<bool>> batches(60);
  batches[0] = {true};
  batches[4] = {false};
  batches[14] = {false};  // a false while no motion is on changes nothing
  batches[19] = {true, false};
  batches[39] = {true};
  batches[41] = {false};
  batches[46] = {true};
  batches[47] = {false};
  script(batches);
  moving_pulls = 60;
  auto w = watch("p&ss<1>", "rtsp://127.0.0.1:9/none");
  ASSERT_TRUE(eventually([&] { return pulls > 62; }));
  EXPECT_EQ(w->status(), "đang nhận sự kiện");
  finish(w);
  EXPECT_EQ(read("2026-10-08.jsonl"),
            "{\"cam\": 5, \"type\": \"motion\", \"start\": \"2026-10-08T10:00:01\", \"end\": \"2026-10-08T10:00:05\", "
            "\"thumb\": \"thumbs/2026-10-08/CAM05-100001.jpg\"}\n"
            "{\"cam\": 5, \"type\": \"motion\", \"start\": \"2026-10-08T10:00:20\", \"end\": \"2026-10-08T10:00:21\", "
            "\"thumb\": \"\"}\n"
            "{\"cam\": 5, \"type\": \"motion\", \"start\": \"2026-10-08T10:00:40\", \"end\": \"2026-10-08T10:00:48\", "
            "\"thumb\": \"thumbs/2026-10-08/CAM05-100040.jpg\"}\n");
  EXPECT_TRUE(QFileInfo(home.data() + "/events/thumbs/2026-10-08").isDir());
  EXPECT_EQ(read("watch/2026-10-08.jsonl"),
            "{\"cam\": 5, \"start\": \"2026-10-08T10:00:00\", \"end\": \"2026-10-08T10:01:00\"}\n");
  std::lock_guard g(device.mutex);
  EXPECT_EQ(device.subscriptions, 1);
  EXPECT_EQ(device.unsubscribes, 1);
  EXPECT_EQ(device.refused, 0);  // every digest made against the camera's own clock
  // The subscription's address came from the reply's body, with its reference decoded.
  EXPECT_EQ(device.paths.back(), "/onvif/subscription?id=7&key=x");
  EXPECT_EQ(device.actions.front(), "http://www.onvif.org/ver10/events/wsdl/EventPortType/CreatePullPointSubscriptionRequest");
  EXPECT_EQ(device.actions.back(), "http://docs.oasis-open.org/wsn/bw-2/SubscriptionManager/UnsubscribeRequest");
}

TEST_F(Watcher, LongMotionSplitsRenewalsAndCoverageChunksJoinUp) {
  // 100 s per pull, motion on from the first pull and never off.
  script({{true}});
  moving_pulls = 12;
  step = 100;
  auto w = watch();
  ASSERT_TRUE(eventually([&] { return pulls > 14; }));
  finish(w);
  // The event reaching 600 s is written at the pass that finds it so and goes on in a new one
  // without a thumbnail; the stop writes the rest with the final flush's time.
  EXPECT_EQ(read("2026-10-08.jsonl"),
            "{\"cam\": 5, \"type\": \"motion\", \"start\": \"2026-10-08T10:01:40\", \"end\": \"2026-10-08T10:11:40\", "
            "\"thumb\": \"\"}\n"
            "{\"cam\": 5, \"type\": \"motion\", \"start\": \"2026-10-08T10:11:40\", \"end\": \"2026-10-08T10:20:00\", "
            "\"thumb\": \"\"}\n");
  EXPECT_EQ(read("watch/2026-10-08.jsonl"),
            "{\"cam\": 5, \"start\": \"2026-10-08T10:00:00\", \"end\": \"2026-10-08T10:05:00\"}\n"
            "{\"cam\": 5, \"start\": \"2026-10-08T10:05:00\", \"end\": \"2026-10-08T10:10:00\"}\n"
            "{\"cam\": 5, \"start\": \"2026-10-08T10:10:00\", \"end\": \"2026-10-08T10:15:00\"}\n"
            "{\"cam\": 5, \"start\": \"2026-10-08T10:15:00\", \"end\": \"2026-10-08T10:20:00\"}\n");
  std::lock_guard g(device.mutex);
  EXPECT_EQ(device.renewals, 4);  // every time more than 240 s passed
}

TEST_F(Watcher, RefusedAccountWaitsHalfAnHourAndLogsOnce) {
  struct Case {
    const char* name;
    QString password;
    int event_status;
    QString status;
    bool bare = false;
    double wait = 1800;
  } cases[] = {
      // One text for a refused account, whichever request was refused.
      {"digest of a wrong password", "wrong", 0, "lỗi: sai tài khoản/mật khẩu"},
      {"401 from the event service", "p&ss<1>", 401, "lỗi: sai tài khoản/mật khẩu"},
      // A bare 400 to an account that has not worked here may be its refusal: told as what
      // happened, and asked again only after the same wait.
      {"bare 400 to a wrong password on first contact", "wrong", 0,
       "camera từ chối (Lỗi HTTP 400), thử lại sau 30 phút", true},
      // A bare 400 or 500 from the event service after the account has worked on the camera (its
      // capabilities): the event service fails, the account is fine; the usual back-off.
      {"bare 500 after the account worked", "p&ss<1>", 500, "mất kết nối (HTTP 500)", true, 10},
      {"bare 400 after the account worked", "p&ss<1>", 400, "mất kết nối (HTTP 400)", true, 10},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    {
      std::lock_guard g(device.mutex);
      device.event_status = c.event_status;
      device.event_status_bare = c.bare;
      device.bare_refusals = c.bare;
    }
    // The watcher is held in its first wait until it has been asked to stop, so it never tries
    // again within the case and the log holds one line per refusal whatever the machine's load.
    std::atomic<bool> release{false};
    auto w = watch(c.password, {}, [&](std::size_t) {
      while (!release) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    });
    const bool waited = eventually([&] { return !w->waits().empty(); });
    w->stop();
    release = true;
    finish(w);
    ASSERT_TRUE(waited);
    EXPECT_EQ(w->status(), c.status);
    EXPECT_EQ(w->waits().front(), c.wait);
    EXPECT_EQ(w->problem(), WatchProblem::none);
  }
  const QString log = QString::fromStdString(fileio::read_all(home.data() + "/logs/events.log"));
  EXPECT_EQ(log.count("CAM05: sự kiện – sai tài khoản/mật khẩu, thử lại sau 30 phút"), 2);
  EXPECT_EQ(log.count("CAM05: sự kiện – camera từ chối tài khoản chưa dùng được lần nào: Lỗi HTTP 400"), 1);
  EXPECT_FALSE(log.contains("Sai tài khoản/mật khẩu hoặc camera từ chối ONVIF."));
  EXPECT_FALSE(log.contains("p&ss<1>"));
}

// A camera that refuses an operation with a fault about another cause (an action it lacks, a
// bad argument) has not refused the account, also on first contact and when it sends the fault
// alone without its envelope: the usual back-off, not half an hour. The status tells the cause in
// Vietnamese, never the camera's words.
TEST_F(Watcher, AFaultAboutAnotherCauseIsNoRefusedAccount) {
  struct Case {
    const char* name;
    std::string capabilities_fault;
    int event_status;
    bool alone;
    QString status;
    double wait;
    std::string reason = "refused";
  } cases[] = {
      {"ActionNotSupported on first contact", "ter:ActionNotSupported", 0, false,
       "mất kết nối (Camera không hỗ trợ yêu cầu này.)", 10},
      {"ActionNotSupported alone on first contact", "ter:ActionNotSupported", 0, true,
       "mất kết nối (Camera không hỗ trợ yêu cầu này.)", 10},
      // The event service's fault is read as every other service's: by its code.
      {"InvalidArgVal alone from the event service", "", 500, true, "mất kết nối (Camera không nhận giá trị đã gửi.)",
       10},
      {"InvalidArgVal in its envelope from the event service", "", 400, false,
       "mất kết nối (Camera không nhận giá trị đã gửi.)", 10},
      {"a reason that quotes the account's codes", "", 500, false, "mất kết nối (Camera không nhận giá trị đã gửi.)",
       10, "NotAuthorized FailedAuthentication"},
      {"NotAuthorized alone on first contact", "ter:NotAuthorized", 0, true, "lỗi: sai tài khoản/mật khẩu", 1800},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    {
      std::lock_guard g(device.mutex);
      device.capabilities_fault = c.capabilities_fault;
      device.event_status = c.event_status;
      device.faults_alone = c.alone;
      device.fault_reason = c.reason;
    }
    auto cam = camera("p&ss<1>");
    auto w = std::make_shared<SimWatcher>(cam, QString(), clock);
    onvif::Client(cam->host, cam->onvif_port, cam->username, cam->password()).forget_account();
    w->start();
    ASSERT_TRUE(eventually([&] { return !w->waits().empty(); }));
    finish(w);
    EXPECT_EQ(w->wait_statuses().front(), c.status);
    EXPECT_EQ(w->waits().front(), c.wait);
  }
}

// A pull that worked a moment ago is refused with a bare 400 or 500: the camera is asked once
// more with a request that worked (its capabilities). Only a refusal of the account there (the
// camera's password was changed, and its device service says so) is the account's refusal, which
// waits half an hour (a watcher that tried again every few seconds would lock the account out)
// and forgets what worked. A check that fails the same way, or a camera that still takes the
// account, leaves the pull's own failure: the usual back-off, and what worked is remembered.
TEST_F(Watcher, ABareRefusalOfAPullThatWorkedIsCheckedOnce) {
  struct Case {
    const char* name;
    bool password_changed;
    bool pulls_bare;  // the event service answers a bare 400 whatever it is sent
    double wait;
    QString status;
  } cases[] = {
      {"the password changed, the check refused by a fault", true, true, 1800, "lỗi: sai tài khoản/mật khẩu"},
      {"the password changed, the check a bare 400 too", true, false, 10, "mất kết nối (HTTP 400)"},
      {"one bare 500 from a camera that takes the account", false, false, 10, "mất kết nối (HTTP 500)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    {
      std::lock_guard g(device.mutex);
      device.password = "p&ss<1>";
      device.bare_refusals = false;
      device.event_status = 0;
    }
    const int before = pulls;
    auto w = watch();
    ASSERT_TRUE(eventually([&] { return pulls >= before + 2; }));
    {
      std::lock_guard g(device.mutex);
      if (c.password_changed) {
        device.password = "changed";
        device.bare_refusals = !c.pulls_bare;  // a pull refused for its account: a bare 400
        if (c.pulls_bare) {
          device.event_status = 400;
          device.event_status_bare = true;
        }
      } else {
        device.bare_500_pulls = 1;
      }
    }
    ASSERT_TRUE(eventually([&] { return !w->waits().empty(); }));
    finish(w);
    EXPECT_EQ(w->waits().front(), c.wait);
    EXPECT_EQ(w->wait_statuses().front(), c.status);
    const auto cam = camera("p&ss<1>");
    const onvif::Client client(cam->host, cam->onvif_port, cam->username, cam->password());
    EXPECT_EQ(client.operation_proven(EVENTS_NS + "/PullPointSubscription/PullMessagesRequest"), c.wait != 1800);
  }
}

// A camera that answers a pull at once is asked again only when the pull's pace is up, never in
// a tight loop: an idle pull (ignoring the time-out it asked for) after its hold, one with a
// message (some cameras repeat a state on every pull) after about a second. A stop still ends
// the wait at once.
TEST_F(Watcher, APullAnsweredAtOnceWaitsOutItsPace) {
  struct Case {
    const char* name;
    bool repeats_state;
    int window_ms;
    int most_pulls;  // the fake answers in 2 ms: a loop without pause asks hundreds of times
  } cases[] = {
      {"idle pulls", false, 2500, 2},
      {"a state repeated on every pull", true, 3000, 6},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    {
      std::lock_guard g(device.mutex);
      device.repeats_state = c.repeats_state;
    }
    auto w = std::make_shared<OnvifEventWatcher>(camera("p&ss<1>"));
    w->start();
    ASSERT_TRUE(eventually([&] { return pulls >= 1; }));
    const int first = pulls;
    std::this_thread::sleep_for(std::chrono::milliseconds(c.window_ms));
    EXPECT_LE(pulls - first, c.most_pulls);
    EXPECT_EQ(w->status(), "đang nhận sự kiện");
    const auto at = std::chrono::steady_clock::now();
    w->stop();
    EXPECT_TRUE(w->wait_ended(10));
    EXPECT_LT(std::chrono::steady_clock::now() - at, std::chrono::seconds(2));
    w->join();
  }
  {
    std::lock_guard g(device.mutex);
    device.repeats_state = false;
  }

  // A quarter of a simulated second per pull: after the motion pull the rest of its second, and
  // the motion is already acted on while it is held; after the idle one the rest of five seconds.
  step = 0.25;
  script({{true}});
  auto sim = watch();
  ASSERT_TRUE(eventually([&] { return sim->holds().size() >= 2; }));
  finish(sim);
  EXPECT_NEAR(sim->holds()[0], 0.75, 1e-6);
  EXPECT_NEAR(sim->holds()[1], 4.75, 1e-6);
  EXPECT_TRUE(sim->active_at_first_hold());
  EXPECT_TRUE(sim->waits().empty());
}

// The libraries' own words (the XML parser's depth limit, the body cap) never reach the status
// line: it reads Vietnamese, and the library's text goes to the log.
TEST_F(Watcher, StatusLinesAreVietnameseAndTheLibrariesTextsGoToTheLog) {
  std::string deep;
  for (int i = 0; i < 300; ++i) deep += "<a>";
  struct Case {
    const char* name;
    std::string reply;  // of every request
    QString status;
    const char* logged;
  } cases[] = {
      {"a reply nested deeper than any device", deep, "mất kết nối (Camera trả lời không đúng định dạng XML.)", "deeper than"},
      {"a reply larger than the cap", std::string(5 << 20, 'x'), "mất kết nối (Camera trả lời quá dài.)",
       "larger than"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    testing::FakeHttpServer camera_server([&](const testing::HttpRequest&) { return testing::HttpReply(200, c.reply); });
    auto cam = camera("p&ss<1>");
    cam->onvif_port = camera_server.port();
    auto w = std::make_shared<SimWatcher>(cam, QString(), clock);
    w->start();
    ASSERT_TRUE(eventually([&] { return !w->waits().empty(); }));
    finish(w);
    EXPECT_EQ(w->wait_statuses().front(), c.status);
    EXPECT_TRUE(QString::fromStdString(fileio::read_all(home.data() + "/logs/events.log")).contains(c.logged));
  }
}

// A camera that lacks the subscription says so with a fault, on a success status (as ipycam
// answers CreatePullPointSubscription) or an error one: it has no event service, so an automatic
// camera changes to the software detector. The operator reads Vietnamese; the device's words go
// to the log.
TEST_F(Watcher, ASubscriptionRefusedAsAnOperationTheCameraLacksIsNoEventService) {
  struct Case {
    const char* name;
    int status;
    std::string code;
    std::string reason;
  } cases[] = {
      {"200 with a fault that says so in its reason", 200, "", "Action not supported: "},
      {"500 with ActionNotSupported", 500, "ter:ActionNotSupported", "Optional action not implemented"},
      {"400 with ServiceNotSupported", 400, "ter:ServiceNotSupported", "no event service"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    {
      std::lock_guard g(device.mutex);
      device.create_status = c.status;
      device.create_fault_code = c.code;
      device.fault_reason = c.reason;
    }
    auto w = watch();
    ASSERT_TRUE(eventually([&] { return !w->waits().empty(); }));
    finish(w);
    EXPECT_EQ(w->wait_statuses().front(), "mất kết nối (camera không hỗ trợ sự kiện ONVIF)");
    EXPECT_EQ(w->problem(), WatchProblem::no_event_service);
    EXPECT_EQ(w->waits().front(), 10);
    const QString log = QString::fromStdString(fileio::read_all(home.data() + "/logs/events.log"));
    EXPECT_TRUE(log.contains(QString::fromStdString(c.reason).trimmed())) << log.toStdString();
  }
}

// A camera that holds a pull past the pull's time-out and still answers (its device service) had
// nothing to say meanwhile: an empty pull, watched, on the same subscription.
TEST_F(Watcher, APullHeldPastItsTimeOutByACameraThatAnswersIsAnEmptyPull) {
  {
    std::lock_guard g(device.mutex);
    device.idle_hold_ms = 1500;  // every pull without messages, far past the time-out below
  }
  auto w = std::make_shared<SimWatcher>(camera("p&ss<1>"), QString(), clock);
  w->shorten_timeouts(0.3, 5);
  w->start();
  ASSERT_TRUE(eventually([&] { return pulls >= 4 || !w->waits().empty(); }));
  EXPECT_EQ(w->status(), "đang nhận sự kiện");
  finish(w);
  EXPECT_TRUE(w->waits().empty()) << w->wait_statuses().front().toStdString();
  // Watched from the subscription (10:00:00) without a gap, each pull moving the clock a second.
  const std::vector<Interval> cov = load_watch(DAY, 5);
  ASSERT_EQ(cov.size(), 1u);
  EXPECT_EQ(cov[0].first, at(10, 0, 0));
  EXPECT_GE(wall::seconds_between(cov[0].first, cov[0].second), 3);
  std::lock_guard g(device.mutex);
  EXPECT_EQ(device.subscriptions, 1);
}

// A camera that answers nothing at all is lost; the subscription it held is ended before the
// next one is made, once it answers again.
TEST_F(Watcher, ACameraThatAnswersNothingIsLostAndItsSubscriptionEndedBeforeTheNext) {
  device.on_pull = [this] {
    if (++pulls != 2) return;
    std::lock_guard g(device.mutex);
    device.silent = true;  // from the third pull on
  };
  auto w = std::make_shared<SimWatcher>(camera("p&ss<1>"), QString(), clock);
  w->on_wait = [this](std::size_t) {
    std::lock_guard g(device.mutex);
    device.silent = false;
  };
  w->shorten_timeouts(0.3, 0.3);
  w->start();
  ASSERT_TRUE(eventually([&] {
    std::lock_guard g(device.mutex);
    return device.subscriptions >= 2;
  }));
  finish(w);
  EXPECT_TRUE(w->wait_statuses().front().startsWith("mất kết nối (")) << w->wait_statuses().front().toStdString();
  EXPECT_EQ(w->waits().front(), 10);
  std::lock_guard g(device.mutex);
  const auto& a = device.actions;
  const auto create = std::find_if(a.begin() + 1, a.end(), [](const std::string& s) {
    return s.ends_with("CreatePullPointSubscriptionRequest");
  });
  ASSERT_NE(create, a.end());
  EXPECT_NE(std::find_if(a.begin(), create, [](const std::string& s) { return s.ends_with("UnsubscribeRequest"); }),
            create);
}

// A camera that answers a wrong account with a bare 400 is tried once per half hour however long
// that goes on: a back-off of seconds would count a failed login towards its lock-out each time.
TEST_F(Watcher, AnAccountThatNeverWorkedIsTriedOncePerHalfHour) {
  {
    std::lock_guard g(device.mutex);
    device.bare_refusals = true;
  }
  auto w = watch("wrong");
  ASSERT_TRUE(eventually([&] { return w->waits().size() >= 4; }));
  finish(w);
  const std::vector<double> waits = w->waits();
  for (double s : waits) EXPECT_EQ(s, 1800);
  EXPECT_EQ(w->status(), "camera từ chối (Lỗi HTTP 400), thử lại sau 30 phút");
  std::lock_guard g(device.mutex);
  EXPECT_LE(device.refused, int(waits.size()) + 1);  // one try per wait, and one under way at the stop
}

TEST_F(Watcher, CameraWithoutEventsBacksOffAndIsMarked) {
  {
    std::lock_guard g(device.mutex);
    device.has_events = false;
  }
  auto w = watch();
  ASSERT_TRUE(eventually([&] { return w->waits().size() >= 8; }));
  finish(w);
  const std::vector<double> waits = w->waits();
  EXPECT_EQ(std::vector<double>(waits.begin(), waits.begin() + 8), (std::vector<double>{10, 20, 40, 80, 160, 300, 300, 300}));
  EXPECT_EQ(w->status(), "mất kết nối (camera không hỗ trợ sự kiện ONVIF)");
  EXPECT_EQ(w->problem(), WatchProblem::no_event_service);
  EXPECT_FALSE(QFileInfo::exists(home.data() + "/events/watch/2026-10-08.jsonl"));
}

TEST_F(Watcher, FailureWritesTheEventInProgressAndTheBackOffStartsAgainAfterASuccess) {
  // Motion on at pull 1 (10:00:01); pull 3 makes the camera answer 500 from then on.
  script({{true}});
  device.on_pull = [this] {
    clock.advance(1);
    if (++pulls == 3) {
      std::lock_guard g(device.mutex);
      device.event_status = 500;
    }
  };
  // The camera answers again once the third back-off is under way.
  auto w = watch("p&ss<1>", {}, [this](std::size_t n) {
    if (n != 3) return;
    std::lock_guard g(device.mutex);
    device.event_status = 0;
  });
  ASSERT_TRUE(eventually([&] { return w->waits().size() >= 3; }));
  EXPECT_EQ(w->wait_statuses().at(2), "mất kết nối (Camera không nhận giá trị đã gửi.)");
  const int before = pulls;
  ASSERT_TRUE(eventually([&] { return pulls > before + 2; }));  // subscribed again
  device.script({true});
  ASSERT_TRUE(eventually([&] { return pulls > before + 5; }));
  {
    std::lock_guard g(device.mutex);
    device.event_status = 500;
  }
  ASSERT_TRUE(eventually([&] { return w->waits().size() >= 4; }));
  finish(w);
  const std::vector<double> waits = w->waits();
  EXPECT_EQ(std::vector<double>(waits.begin(), waits.begin() + 4), (std::vector<double>{10, 20, 40, 10}));
  // The failure at 10:00:03 ended the event while motion was on: its end is the failure.
  const std::vector<Event> evs = load(DAY);
  ASSERT_GE(evs.size(), 2u);
  EXPECT_EQ(evs[0].start, at(10, 0, 1));
  EXPECT_EQ(evs[0].end, at(10, 0, 3));
  EXPECT_EQ(evs[1].thumb, "");  // no snapshot address, no thumbnails
  // The coverage of the first subscription ends at its last good pass; the time until the next
  // subscription counts as not covered.
  const std::vector<Interval> cov = load_watch(DAY, 5);
  ASSERT_GE(cov.size(), 2u);
  EXPECT_EQ(cov[0], Interval(at(10, 0, 0), at(10, 0, 3)));
  EXPECT_GE(wall::seconds_between(cov[0].second, cov[1].first), 10 + 20 + 40);
}

// A camera entered by name gets its event service named by IP address: the subscription and its
// pulls carry the account all the same. A camera that takes the account only as HTTP Digest is
// watched with Digest.
TEST_F(Watcher, ACameraEnteredByNameIsWatchedWithItsAccount) {
  struct Case {
    const char* name;
    QString host;
    bool digest_only;
  } cases[] = {{"entered by name", "localhost", false}, {"HTTP Digest only", "127.0.0.1", true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    {
      std::lock_guard g(device.mutex);
      device.digest_only = c.digest_only;
      device.subscriptions = 0;
    }
    const int before = pulls;
    auto cam = camera("p&ss<1>");
    cam->host = c.host;
    auto w = std::make_shared<SimWatcher>(cam, QString(), clock);
    w->start();
    ASSERT_TRUE(eventually([&] { return pulls >= before + 2 || !w->waits().empty(); }));
    finish(w);
    EXPECT_TRUE(w->waits().empty()) << w->wait_statuses().front().toStdString();
    std::lock_guard g(device.mutex);
    EXPECT_EQ(device.refused, 0);
    EXPECT_EQ(device.subscriptions, 1);
  }
}

// A stop while a camera keeps a call waiting (a subscription to a camera that never answers, a
// pull held far past its usual few seconds) ends the watcher within 2 s, not at the call's
// time-out; a subscription that exists is still ended, and the stop is no camera failure.
TEST_F(Watcher, AStopCutsACallToASlowCameraShort) {
  std::mutex held_mu;
  std::condition_variable held_cv;
  bool release = false;
  device.on_pull = [&] {
    ++pulls;
    std::unique_lock g(held_mu);
    held_cv.wait_for(g, std::chrono::seconds(30), [&] { return release; });
  };
  std::atomic<int> silent_requests{0};
  testing::FakeHttpServer silent([&](const testing::HttpRequest&) {
    ++silent_requests;
    return testing::HttpReply::silence();
  });
  for (const bool subscribed : {true, false}) {
    SCOPED_TRACE(subscribed ? "pull held" : "camera silent");
    auto cam = camera("p&ss<1>");
    if (!subscribed) cam->onvif_port = silent.port();
    auto w = std::make_shared<SimWatcher>(cam, QString(), clock);
    w->start();
    ASSERT_TRUE(eventually([&] { return subscribed ? pulls >= 1 : silent_requests >= 1; }));
    const auto at = std::chrono::steady_clock::now();
    w->stop();
    EXPECT_TRUE(w->wait_ended(10));
    EXPECT_LT(std::chrono::steady_clock::now() - at, std::chrono::seconds(2));
    EXPECT_TRUE(w->waits().empty());  // neither a back-off nor the refused account's wait
    EXPECT_FALSE(w->status().startsWith("mất kết nối") || w->status().startsWith("lỗi")) << w->status().toStdString();
    w->join();
  }
  {
    std::lock_guard g(held_mu);
    release = true;
  }
  held_cv.notify_all();
  {
    std::lock_guard g(device.mutex);
    EXPECT_EQ(device.unsubscribes, 1);
  }

  // A thumbnail grab from a snapshot stream that never answers is ended by the stop too.
  if (process::find_executable("ffmpeg").empty()) return;
  device.on_pull = [this] { ++pulls; };
  script({{true}});
  const int asked = silent_requests;
  auto w = watch("p&ss<1>", QString::fromStdString(silent.base() + "/snapshot"));
  ASSERT_TRUE(eventually([&] { return silent_requests > asked; }, 20));
  const auto at = std::chrono::steady_clock::now();
  w->stop();
  EXPECT_TRUE(w->wait_ended(20));
  EXPECT_LT(std::chrono::steady_clock::now() - at, std::chrono::seconds(2));
  w->join();
}

// A pull reply that cannot be read says nothing about motion: it is a failed pull, and the
// stretch it stands for is not written as watched (smart recording would trim it as quiet).
TEST_F(Watcher, AnUnreadablePullIsAFailureNeverCoverage) {
  script({{true}});
  {
    std::lock_guard g(device.mutex);
    device.raw_pulls[2] =
        "<env:Envelope xmlns:env=\"http://www.w3.org/2003/05/soap-envelope\"><env:Body><tev:PullMessagesResponse>"
        "<wsnt:NotificationMessage><wsnt:Topic>tns1:VideoSource/MotionAlarm</wsnt:Topic>";  // cut off
  }
  auto w = watch();
  ASSERT_TRUE(eventually([&] { return !w->waits().empty(); }));
  finish(w);
  EXPECT_EQ(w->waits().front(), 10);
  EXPECT_EQ(w->wait_statuses().front(), "mất kết nối (camera trả sự kiện không đọc được)");
  // Pull 1 ended at 10:00:01; the unreadable pull 2 (until 10:00:02) is not covered.
  const std::vector<Interval> cov = load_watch(DAY, 5);
  ASSERT_FALSE(cov.empty());
  EXPECT_EQ(cov[0], Interval(at(10, 0, 0), at(10, 0, 1)));
  if (cov.size() > 1) {
    EXPECT_GE(wall::seconds_between(cov[0].second, cov[1].first), 10);
  }
}

TEST_F(Watcher, AFullDiskShowsAsAnErrorAndTheWatcherGoesOn) {
  // The day file cannot be written (a folder stands in its place).
  ASSERT_TRUE(QDir().mkpath(home.data() + "/events/2026-10-08.jsonl"));
  std::vector<std::vector<bool>> batches(20);
  batches[0] = {true};
  batches[1] = {false};
  script(batches);
  moving_pulls = 20;
  auto w = watch();
  ASSERT_TRUE(eventually([&] { return !w->waits().empty(); }));
  EXPECT_TRUE(w->wait_statuses().front().startsWith("lỗi: ")) << w->wait_statuses().front().toStdString();
  EXPECT_FALSE(w->ended());
  ASSERT_TRUE(QDir(home.data() + "/events/2026-10-08.jsonl").removeRecursively());
  device.script({true});
  // The watcher has the motion (a reply still on its way when the stop comes is cut off with it).
  ASSERT_TRUE(eventually([&] { return w->active_since().has_value(); }));
  EXPECT_EQ(w->status(), "đang nhận sự kiện");
  finish(w);
  EXPECT_EQ(load(DAY).size(), 1u);  // the event after the failure; the one lost to it is logged
  EXPECT_TRUE(QString::fromStdString(fileio::read_all(home.data() + "/logs/events.log"))
                  .contains("CAM05: không ghi được sự kiện"));
}

TEST_F(Watcher, ThumbnailIsOneFrame320PixelsWideFromTheSnapshotStream) {
  testing::TestCamera cam;
  script({{true}});
  moving_pulls = 1;
  auto w = watch("p&ss<1>", cam.url("/sub"));
  const QString jpg = home.data() + "/events/thumbs/2026-10-08/CAM05-100001.jpg";
  ASSERT_TRUE(eventually([&] { return QFileInfo(jpg).size() > 0; }, 30));
  finish(w);
  const process::RunResult probe = process::run(
      {"ffprobe", "-v", "error", "-show_entries", "stream=codec_name,width,height", "-of", "csv=p=0",
       fileio::path_bytes(jpg)}, 15);
  EXPECT_EQ(probe.out, "mjpeg,320,180\n");
  EXPECT_EQ(load(DAY).at(0).thumb, "thumbs/2026-10-08/CAM05-100001.jpg");
}

TEST(PullPointReplies, RefusalIsTheStatusOrTheFaultsOwnCodeNeverADigitInTheText) {
  const auto fault = [](const std::string& subcode, const std::string& reason) {
    return "<e:Envelope xmlns:e=\"http://www.w3.org/2003/05/soap-envelope\"><e:Body><e:Fault><e:Code><e:Value>e:Sender"
           "</e:Value><e:Subcode><e:Value>" + subcode + "</e:Value></e:Subcode></e:Code><e:Reason><e:Text>" + reason +
           "</e:Text></e:Reason></e:Fault></e:Body></e:Envelope>";
  };
  struct Case {
    int status;
    std::string body;
    const char* error;  // "auth", or the message of an ordinary failure; empty: success
  } cases[] = {
      {200, "<r>HTTP 401 in a body</r>", ""},
      {401, "", "auth"},
      {400, fault("ter:NotAuthorized", "Sender not authorized"), "auth"},
      {500, fault("wsse:FailedAuthentication", "The token could not be authenticated"), "auth"},
      // The codes decide: the account's words anywhere else in a body are no refusal.
      {500, fault("ter:ActionNotSupported", "NotAuthorized"), "Camera không hỗ trợ yêu cầu này."},
      {400, "<env:Value>ter:NotAuthorized</env:Value>", "HTTP 400"},
      {500, "<r>FailedAuthentication</r>", "HTTP 500"},
      {400, "<env:Text>bad value</env:Text>", "HTTP 400"},
      {500, "<env:Text>error 401 at rtsp://admin:pass401@10.0.0.401/</env:Text>", "HTTP 500"},
      {403, "", "HTTP 403"},
  };
  for (const Case& c : cases) {
    testing::FakeHttpServer server([&](const testing::HttpRequest&) { return testing::HttpReply(c.status, c.body); });
    PullPoint pp(std::make_shared<config::Camera>(1));
    const QString url = QString::fromStdString(server.base() + "/onvif/subscription");
    std::string got;
    try {
      pp.soap(url, "urn:act", "<wsnt:Renew/>");
    } catch (const AuthError&) {
      got = "auth";
    } catch (const EventServiceError& e) {
      got = e.what();
    } catch (const onvif::OnvifError& e) {
      got = e.what();
    }
    EXPECT_EQ(got, c.error) << c.status << " " << c.body;
  }
}

TEST(PullPointReplies, MotionStates) {
  const auto msg = [](const QString& topic, const QString& item, const QString& tag = "wsnt:NotificationMessage") {
    return "<" + tag + "><wsnt:Topic Dialect=\"x\">" + topic + "</wsnt:Topic><tt:Message><tt:Data>" + item +
           "</tt:Data></tt:Message></" + tag.section(' ', 0, 0) + ">";
  };
  const auto reply = [](const QString& messages) {
    return "<s:Envelope xmlns:s=\"http://www.w3.org/2003/05/soap-envelope\" "
           "xmlns:wsnt=\"http://docs.oasis-open.org/wsn/b-2\" xmlns:tt=\"http://www.onvif.org/ver10/schema\" "
           "xmlns:tev=\"http://www.onvif.org/ver10/events/wsdl\"><s:Body><tev:PullMessagesResponse>" +
           messages + "</tev:PullMessagesResponse></s:Body></s:Envelope>";
  };
  const QString on = "<tt:SimpleItem Name=\"IsMotion\" Value=\"true\"/>";
  struct Case {
    QString messages;
    std::vector<bool> want;
  } cases[] = {
      {msg("tns1:RuleEngine/CellMotionDetector/Motion", on), {true}},
      {msg("tns1:VideoSource/MotionAlarm", "<tt:SimpleItem Name=\"State\" Value=\"false\"/>"), {false}},
      {msg("tns1:RuleEngine/MyRule/Motion", "<tt:SimpleItem Name=\"State\" Value=\"TRUE\"/>"), {true}},
      {msg("tns1:RuleEngine/X/Motion", "<tt:SimpleItem Name=\"State\" Value=\"True\"/>"), {true}},
      {msg("tns1:RuleEngine/X/Motion", "<tt:SimpleItem Name=\"State\" Value=\"1\"/>"), {false}},
      {msg("tns1:Device/Trigger/DigitalInput", "<tt:SimpleItem Name=\"LogicalState\" Value=\"true\"/>"), {}},
      {msg("tns1:VideoSource/MotionAlarm", "<tt:SimpleItem Name=\"Other\" Value=\"true\"/>"), {}},
      // Attribute order, quoting, blanks and prefixes are the device's own.
      {msg("tns1:RuleEngine/CellMotionDetector/Motion", "<tt:SimpleItem Value=\"true\" Name=\"IsMotion\"/>"), {true}},
      {msg("tns1:VideoSource/MotionAlarm", "<tt:SimpleItem Value='true'  Name = 'State' />"), {true}},
      {msg("tns1:VideoSource/MotionAlarm", on, "NotificationMessage a=\"1\""), {true}},
      {msg("tns1:VideoSource/MotionAlarm", on, "NotificationMessage") +
           msg("tns1:VideoSource/MotionAlarm", "<tt:SimpleItem Name=\"State\" Value=\"false\"/>") +
           msg("tns1:VideoSource/MotionAlarm", on),
       {true, false, true}},
      {"", {}},
  };
  for (const Case& c : cases) EXPECT_EQ(motion_states(reply(c.messages)), c.want) << c.messages.toStdString();
  // Prefixes the camera never declares are read all the same.
  EXPECT_EQ(motion_states("<s:Envelope><s:Body><tev:PullMessagesResponse>" +
                          msg("tns1:VideoSource/MotionAlarm", "<tt:SimpleItem Name=\"State\" Value=\"true\"/>") +
                          "</tev:PullMessagesResponse></s:Body></s:Envelope>"),
            std::vector<bool>{true});
  // Replies that cannot be read: not XML, cut off, or no pull reply at all.
  for (const QString& unreadable : {QString("<wsnt:NotificationMessage>not xml"),
                                    reply(msg("tns1:VideoSource/MotionAlarm", on)).chopped(12),
                                    QString("<html><body>Service Unavailable</body></html>")})
    EXPECT_EQ(motion_states(unreadable), std::nullopt) << unreadable.toStdString();
  // A large reply of messages that are not about motion, and one deeper than any device nests.
  QString many;
  for (int i = 0; i < 4000; ++i) many += msg("tns1:Device/Trigger/DigitalInput", "<tt:SimpleItem Name=\"State\" Value=\"true\"/>" + QString(100, ' '));
  EXPECT_EQ(motion_states(reply(many + msg("tns1:VideoSource/MotionAlarm", on))), std::vector<bool>{true});
  EXPECT_EQ(motion_states(reply(QString("<a>").repeated(200000))), std::nullopt);
}

TEST(PullPointReplies, SubscriptionAddressComesFromTheBody) {
  const std::string env = "<e:Envelope xmlns:e=\"http://www.w3.org/2003/05/soap-envelope\" xmlns:a=\"http://www.w3.org/2005/08/addressing\">";
  struct Case {
    std::string reply;
    std::optional<QString> want;
  } cases[] = {
      {env + "<e:Header><a:ReplyTo><a:Address>http://h/header</a:Address></a:ReplyTo></e:Header><e:Body><x:R xmlns:x=\"u\">"
             "<x:SubscriptionReference><a:Address> http://h/s?a=1&amp;b=2 </a:Address></x:SubscriptionReference></x:R></e:Body></e:Envelope>",
       "http://h/s?a=1&b=2"},
      {env + "<e:Body><x:R xmlns:x=\"u\"><x:SubscriptionReference><a:Address a=\"1\">http://h/s</a:Address>"
             "</x:SubscriptionReference></x:R></e:Body></e:Envelope>",
       "http://h/s"},
      {env + "<e:Header><a:Address>http://h/header</a:Address></e:Header><e:Body><x:R xmlns:x=\"u\"/></e:Body></e:Envelope>",
       std::nullopt},
      {"<e:Envelope><e:Header><a:Address>http://h/header</a:Address></e:Header><e:Body><Address> http://h/b&amp;c </Address>",
       "http://h/b&c"},  // not XML: the body's first address element as text
      {"", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(subscription_address(c.reply), c.want) << c.reply;
}

TEST(PullPointReplies, EventsAddressPrefersTheEventsElement) {
  const std::string head = "<r xmlns:tt=\"http://www.onvif.org/ver10/schema\">";
  struct Case {
    std::string reply;
    std::optional<QString> want;
  } cases[] = {
      {head + "<tt:Analytics><tt:XAddr>http://h/a</tt:XAddr></tt:Analytics><tt:Events><tt:XAddr>http://h/e</tt:XAddr></tt:Events></r>",
       "http://h/e"},
      {head + "<tt:Events><tt:XAddr></tt:XAddr></tt:Events><tt:Extension><tt:XAddr>http://h/x</tt:XAddr></tt:Extension></r>",
       "http://h/x"},
      {head + "<tt:Events/></r>", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(events_address(*xml::parse(c.reply)), c.want) << c.reply;
}

TEST(PullPointReplies, EnvelopeHasTheAddressingHeaders) {
  auto cam = std::make_shared<config::Camera>(1);
  PullPoint pp(cam);
  const QString env = pp.envelope("http://h/s?a=1&b=2", "urn:act", "<wsnt:Unsubscribe/>");
  static const QRegularExpression form(
      "^<\\?xml version=\"1.0\" encoding=\"UTF-8\"\\?><s:Envelope xmlns:s=\"http://www.w3.org/2003/05/soap-envelope\" "
      "xmlns:a=\"http://www.w3.org/2005/08/addressing\" xmlns:tev=\"http://www.onvif.org/ver10/events/wsdl\" "
      "xmlns:wsnt=\"http://docs.oasis-open.org/wsn/b-2\" xmlns:tds=\"http://www.onvif.org/ver10/device/wsdl\"><s:Header>"
      "<a:Action s:mustUnderstand=\"1\">urn:act</a:Action><a:MessageID>urn:uuid:[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-"
      "[0-9a-f]{4}-[0-9a-f]{12}</a:MessageID><a:To s:mustUnderstand=\"1\">http://h/s\\?a=1&amp;b=2</a:To></s:Header>"
      "<s:Body><wsnt:Unsubscribe/></s:Body></s:Envelope>$");
  EXPECT_TRUE(form.match(env).hasMatch()) << env.toStdString();
}

}  // namespace
}  // namespace korvessa::events
