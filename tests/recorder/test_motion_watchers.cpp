// The service side of motion watching: the coverage rule of the source choice, restarting a
// watcher whose thread ended, and the periodic re-sync.
#include "core/events/events.h"
#include "fixture.h"

namespace korvessa::recorder::test {
namespace {

class MotionService : public RecorderTest {
 protected:
  std::unique_ptr<Recorder> rec = make();
  config::Config cfg = base_config();

  std::shared_ptr<config::Camera> watched(int n) {
    auto c = camera(n, QStringLiteral("rtsp://127.0.0.1:9/c%1").arg(n), QStringLiteral("rtsp://127.0.0.1:9/c%1s").arg(n));
    c->motion_events = true;
    c->onvif_port = 9;  // nothing answers: the ONVIF watcher backs off quietly
    return c;
  }
  void use(std::vector<std::shared_ptr<config::Camera>> cams) {
    cfg.settings.motion_events = true;
    cfg.cameras = std::move(cams);
    inside(rec).cfg = std::make_shared<const config::Config>(cfg);
  }
};

// A watcher whose thread ends at once, as one that met an error it could not handle.
struct EndingWatcher : events::OnvifEventWatcher {
  using OnvifEventWatcher::OnvifEventWatcher;
  void run() override {}
};

TEST_F(MotionService, TwelveHoursOfOnvifWatchingWithoutAnEventChooseSoftware) {
  const wall::LocalTime now = wall::to_local(system_clock().now());
  const wall::LocalTime day_ago = now - std::chrono::hours(24);
  struct Case {
    const char* name;
    double coverage_hours;
    std::optional<QString> event_src;  // one event yesterday of this source
    events::Source want;
  } cases[] = {
      {"12 h silent", 12, std::nullopt, events::Source::software},
      {"just under 12 h", 11.9, std::nullopt, events::Source::onvif},
      {"an onvif event", 12, events::SRC_ONVIF, events::Source::onvif},
      {"only software events", 12, events::SRC_SOFTWARE, events::Source::software},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ++n;
    // Coverage in 10-minute stretches ending now, as a watcher writes it.
    for (double h = 0; h < c.coverage_hours - 1e-9; h += 1.0 / 6) {
      const auto end = now - std::chrono::seconds(int(h * 3600));
      const double len = std::min(1.0 / 6, c.coverage_hours - h) * 3600;
      events::append_watch(n, end - std::chrono::seconds(int(std::lround(len))), end);
    }
    if (c.event_src) {
      events::Event ev;
      ev.cam = n;
      ev.start = day_ago;
      ev.end = day_ago + std::chrono::seconds(5);
      ev.src = *c.event_src;
      events::append(ev);
    }
    use({watched(n)});
    inside(rec).sync_watchers();
    ASSERT_EQ(inside(rec).watchers.count(n), 1u);
    EXPECT_EQ(inside(rec).watchers.at(n).second->source(), c.want);
  }
}

TEST_F(MotionService, AWatcherWhoseThreadEndedIsStartedAgain) {
  use({watched(1)});
  inside(rec).sync_watchers();
  const auto first = inside(rec).watchers.at(1).second;
  inside(rec).sync_watchers();
  EXPECT_EQ(inside(rec).watchers.at(1).second, first);  // a running watcher is kept

  auto ending = std::make_shared<EndingWatcher>(cfg.cameras[0]);
  ending->start();
  ASSERT_TRUE(ending->wait_ended(5));
  // The running watcher about to be replaced ends here: let go of unjoined, it would finish on
  // its own thread while the program exits.
  first->stop();
  first->join();
  inside(rec).watchers.at(1).second = ending;  // same signature, thread gone
  inside(rec).sync_watchers();
  const auto again = inside(rec).watchers.at(1).second;
  EXPECT_NE(again, ending);
  EXPECT_TRUE(again->started());
  EXPECT_FALSE(again->ended());
}

TEST_F(MotionService, WatchersAreResyncedSixtySecondsAfterStartThenEveryHalfHour) {
  use({watched(1)});
  clk.advance(59);
  rec->check_health();
  EXPECT_TRUE(inside(rec).watchers.empty());
  clk.advance(1);
  rec->check_health();
  EXPECT_EQ(inside(rec).watchers.size(), 1u);
  ASSERT_TRUE(eventually([&] { return !inside(rec).health_thread->alive(); }));

  use({watched(1), watched(2)});
  clk.advance(CHECK_INTERVAL - 1);
  rec->check_health();
  EXPECT_EQ(inside(rec).watchers.size(), 1u);
  clk.advance(1);
  rec->check_health();
  EXPECT_EQ(inside(rec).watchers.size(), 2u);
  ASSERT_TRUE(eventually([&] { return !inside(rec).health_thread->alive(); }));
}

TEST_F(MotionService, CleaningKeepsEventsAtLeastThirtyDaysAndLongerWithTheRecordings) {
  struct Case {
    int retention_days;
    int keep_days;
  } cases[] = {{0, 120}, {10, 30}, {45, 45}};
  const QString events_dir = events::events_dir();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.retention_days);
    const QDate today = clk.now().date();
    const QString kept = events_dir + "/" + today.addDays(-c.keep_days).toString(Qt::ISODate) + ".jsonl";
    const QString gone = events_dir + "/" + today.addDays(-c.keep_days - 1).toString(Qt::ISODate) + ".jsonl";
    testing::write_file(kept, "");
    testing::write_file(gone, "");
    cfg.settings.retention_days = c.retention_days;
    use({});
    rec->clean(true);
    EXPECT_TRUE(QFile::exists(kept));
    EXPECT_FALSE(QFile::exists(gone));
  }
}

}  // namespace
}  // namespace korvessa::recorder::test
