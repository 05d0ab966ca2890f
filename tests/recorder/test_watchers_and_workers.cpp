// Motion watchers, the smart pass launch, the camera address workers and leftover recorders.
#include "core/base/process.h"
#include <fcntl.h>
#include <sys/stat.h>

#include <QDir>
#include <QFile>

#include "core/base/fileio.h"
#include "core/base/jsonio.h"
#include "core/events/event_store.h"
#include "core/events/events.h"
#include "core/events/smart.h"
#include "core/media/recordings.h"
#include "core/storage/locations.h"
#include "core/ipc/outages.h"
#include "fixture.h"

namespace korvessa::recorder::test {
namespace {

class Watchers : public RecorderTest {
 protected:
  std::unique_ptr<Recorder> rec = make();
  config::Config cfg = base_config();

  void use(const config::Config& c) { inside(rec).cfg = std::make_shared<const config::Config>(c); }
  std::shared_ptr<config::Camera> cam(int n) {
    auto c = camera(n, QStringLiteral("rtsp://127.0.0.1/c%1").arg(n), QStringLiteral("rtsp://127.0.0.1/c%1s").arg(n));
    c->motion_events = true;
    return c;
  }
};

struct RefusingWatcher : events::OnvifEventWatcher {
  using OnvifEventWatcher::OnvifEventWatcher;
  using OnvifEventWatcher::set_status;
};

TEST_F(Watchers, SourceChoiceAndRestartsFollowTheSignature) {
  cfg.settings.motion_events = true;
  auto hik = cam(1);
  hik->brand = "hikvision";
  auto plain = cam(2);
  auto fixed = cam(3);
  fixed->motion_source = "onvif";
  fixed->brand = "hikvision";  // the operator's choice wins
  auto off = cam(4);
  off->enabled = false;
  cfg.cameras = {hik, plain, fixed, off};
  use(cfg);
  inside(rec).sync_watchers();
  ASSERT_EQ(inside(rec).watchers.size(), 3u);
  EXPECT_EQ(inside(rec).watchers.at(1).second->source(), events::Source::software);
  EXPECT_TRUE(inside(rec).watchers.at(1).first.startsWith("auto-software:127.0.0.1:80:"));
  EXPECT_TRUE(inside(rec).watchers.at(1).first.endsWith(":6:rtsp://127.0.0.1/c1s"));
  EXPECT_EQ(inside(rec).watchers.at(2).second->source(), events::Source::onvif);
  EXPECT_TRUE(inside(rec).watchers.at(3).first.startsWith("onvif:"));
  EXPECT_TRUE(inside(rec).watchers.at(2).second->started());
  EXPECT_TRUE(log_text().contains("CAM01: tự phát hiện chuyển động bằng phần mềm (độ nhạy 6)"));

  // A new name restarts nothing; a new address restarts that camera's watcher only.
  const auto before2 = inside(rec).watchers.at(2).second;
  const auto before3 = inside(rec).watchers.at(3).second;
  auto renamed = std::make_shared<config::Camera>(*plain);
  renamed->name = "Kho";
  auto moved = std::make_shared<config::Camera>(*fixed);
  moved->host = "127.0.0.2";
  cfg.cameras = {hik, renamed, moved, off};
  use(cfg);
  inside(rec).sync_watchers();
  EXPECT_EQ(inside(rec).watchers.at(2).second, before2);
  EXPECT_NE(inside(rec).watchers.at(3).second, before3);
  EXPECT_TRUE(before3->stopped());

  // An automatic camera whose ONVIF watcher found no event service falls back to software.
  auto refusing = std::make_shared<RefusingWatcher>(renamed);
  refusing->set_status("mất kết nối (camera không hỗ trợ sự kiện ONVIF)", events::WatchProblem::no_event_service);
  inside(rec).watchers[2].second = refusing;
  inside(rec).sync_watchers();
  EXPECT_EQ(inside(rec).watchers.at(2).second->source(), events::Source::software);
  EXPECT_TRUE(refusing->stopped());

  // The master switch off stops them all.
  cfg.settings.motion_events = false;
  use(cfg);
  inside(rec).sync_watchers();
  EXPECT_TRUE(inside(rec).watchers.empty());
}

TEST_F(Watchers, SmartPassRunsAtMostOncePerInterval) {
  use(cfg);
  clk.advance(120);
  // No smart camera: the pass still runs for its sweep, which carries out a cut a crash broke off
  // in a camera that records continuously now; the next pass is one interval later.
  const QDate cut_day = clk.now().date().addDays(-5);
  const QString folder = recordings::day_dir(rec_root, 2, cut_day, Tier::main);
  QDir().mkpath(folder);
  const QString source = recordings::segment_name(wall::local_time(cut_day, 1, 0, 0), 2);
  testing::write_file(folder + "/" + source, "source");
  testing::write_file(folder + "/.loc-0-" + source, "piece");
  testing::write_file(folder + "/.loc-plan-" + source,
                      QStringLiteral(R"({"source": "%1", "pieces": [{"tmp": ".loc-0-%1", "name": "%1"}]})")
                          .arg(source).toStdString());
  inside(rec).locations = locations::locations(cfg.settings);
  rec->run_smart();
  ASSERT_TRUE(inside(rec).smart_thread);
  EXPECT_TRUE(eventually([&] { return !inside(rec).smart_thread->alive(); }));
  EXPECT_EQ(QDir(folder).entryList(QDir::Files | QDir::Hidden), QStringList{source});
  EXPECT_EQ(fileio::read_all(folder + "/" + source), "piece");
  EXPECT_DOUBLE_EQ(inside(rec).last_smart, clk.monotonic());
  // That pass ended whole, and still no camera records by motion: nothing can have been cut
  // since, so no later pass walks the archive (pieces that only a crash of some other writer
  // could leave are not this service's to sweep).
  const QString stray = folder + "/.loc-0-" + recordings::segment_name(wall::local_time(cut_day, 2, 0, 0), 2);
  testing::write_file(stray, "piece");
  inside(rec).smart_thread.reset();
  EXPECT_TRUE(smart::swept_whole());  // kept for the next start too
  clk.advance(SMART_INTERVAL);
  rec->run_smart();
  EXPECT_FALSE(inside(rec).smart_thread);
  EXPECT_TRUE(QFile::exists(stray));
  auto smart = cam(1);
  smart->record_mode = "smart";
  cfg.cameras = {smart};
  use(cfg);
  clk.advance(1);
  rec->run_smart();  // not due yet
  EXPECT_DOUBLE_EQ(inside(rec).last_smart, clk.monotonic() - 1);
  // An old main file without motion, beside a sub recording and under event coverage, is due to
  // the pass, which runs by the service's clock.
  cfg.settings.smart_keep_hours = 1;
  use(cfg);
  inside(rec).locations = locations::locations(cfg.settings);
  const QDate today = clk.now().date();
  const auto at = [&](int h, int m) { return wall::local_time(today, h, m); };
  const auto recording = [&](Tier tier, wall::LocalTime start, wall::LocalTime end) {
    const QString folder = recordings::day_dir(rec_root, 1, today, tier);
    QDir().mkpath(folder);
    const QString path = folder + "/" + recordings::segment_name(start, 1);
    testing::write_file(path, std::string(4096, 'v'));
    const double e = wall::to_epoch(end);
    const timespec ts{static_cast<time_t>(e), 0}, both[2] = {ts, ts};
    EXPECT_EQ(::utimensat(AT_FDCWD, fileio::path_bytes(path).c_str(), both, 0), 0);
    return path;
  };
  const QString quiet = recording(Tier::main, at(6, 0), at(6, 10));
  recording(Tier::sub, at(6, 0), at(7, 0));
  events::append_watch(1, at(5, 0), at(7, 45));
  events::Event ev;
  ev.cam = 1;
  ev.start = at(7, 30);
  ev.end = at(7, 31);
  events::append(ev);
  clk.advance(SMART_INTERVAL);
  rec->run_smart();
  ASSERT_TRUE(inside(rec).smart_thread);
  EXPECT_TRUE(eventually([&] { return !inside(rec).smart_thread->alive(); }));
  EXPECT_FALSE(QFile::exists(quiet));
  // After a pass that ended whole a smart camera's pass sweeps only the smart cameras' folders:
  // the archive of the camera recorded whole is not listed.
  EXPECT_TRUE(QFile::exists(stray));
  EXPECT_TRUE(log_text().contains("ghi thông minh: đã xử lý 1 file bản nét"));
}

TEST_F(Watchers, AddressResultsAreWrittenIntoAFreshConfiguration) {
  auto onvif = camera(1, "rtsp://10.0.0.5:554/onvif1", "rtsp://10.0.0.5:554/onvif2");
  onvif->conn = config::CONN_ONVIF;
  onvif->host = "10.0.0.5";
  auto same = camera(2, "rtsp://10.0.0.7/x");
  same->host = "10.0.0.7";
  auto named = camera(3, "rtsp://cam3.local/x");
  named->host = "10.0.0.8";
  named->device_id = "dev3";
  cfg.cameras = {onvif, same, named};
  save(cfg, 1700000000);

  IpResult empty;
  empty.kind = AddressWork::locate;
  inside(rec).apply_ip_result(empty);
  EXPECT_TRUE(log_text().contains("quét mạng: chưa tìm thấy camera mất kết nối ở IP khác"));

  // Nothing new: the file is not written.
  IpResult unchanged;
  unchanged.kind = AddressWork::learn;
  unchanged.learned[3] = {{"device_id", "dev3"}};
  unchanged.learned[9] = {{"mac", "aa"}};  // no such camera any more
  inside(rec).apply_ip_result(unchanged);
  IpResult same_host;
  same_host.kind = AddressWork::locate;
  same_host.located[2] = "10.0.0.7";
  same_host.searched_from[2] = "10.0.0.7";
  inside(rec).apply_ip_result(same_host);
  // The operator gave camera 1 another address while the search ran: theirs stays.
  IpResult stale;
  stale.kind = AddressWork::locate;
  stale.located[1] = "10.0.0.60";
  stale.searched_from[1] = "10.0.0.4";
  inside(rec).apply_ip_result(stale);
  EXPECT_EQ(QFileInfo(home.data() + "/config.json").lastModified().toSecsSinceEpoch(), 1700000000);

  IpResult found;
  found.kind = AddressWork::locate;
  found.located = {{1, "10.0.0.50"}, {3, "10.0.0.80"}, {9, "10.0.0.90"}};
  found.searched_from = {{1, "10.0.0.5"}, {3, "10.0.0.8"}, {9, "10.0.0.9"}};
  inside(rec).apply_ip_result(found);
  const config::Config after = config::Config::load();
  // The stored addresses of an ONVIF camera move with its host, account and path unchanged.
  EXPECT_EQ(after.camera(1)->host, "10.0.0.50");
  EXPECT_EQ(after.camera(1)->main_url, "rtsp://10.0.0.50:554/onvif1");
  EXPECT_EQ(after.camera(1)->sub_url, "rtsp://10.0.0.50:554/onvif2");
  EXPECT_TRUE(log_text().contains("CAM01: camera đổi IP 10.0.0.5 → 10.0.0.50 – tự cập nhật và ghi tiếp"));
  EXPECT_EQ(after.camera(3)->host, "10.0.0.80");
  EXPECT_EQ(after.camera(3)->main_url, "rtsp://cam3.local/x");  // names the camera otherwise
  const auto journal = outages::load();
  ASSERT_EQ(journal.size(), 2u);
  EXPECT_EQ(journal[0]["reason"], "CAM01 đổi IP 10.0.0.5 → 10.0.0.50 (đã tự cập nhật)");
  // The operator sees the move, with both addresses, in the service's alerts for a day.
  const auto moved_alerts = [&] {
    QStringList out;
    for (const Alert& a : rec->alerts())
      if (a.text.contains(QStringLiteral(" đổi IP "))) out << a.text;
    return out;
  };
  ASSERT_EQ(moved_alerts().size(), 2) << moved_alerts().join(" | ").toStdString();
  EXPECT_TRUE(moved_alerts()[0].startsWith(QStringLiteral("CAM01 đổi IP 10.0.0.5 → 10.0.0.50 lúc "))) << moved_alerts()[0].toStdString();
  clk.advance(MOVE_NOTICE);
  EXPECT_TRUE(moved_alerts().isEmpty());
}

// A refused accounts part does not keep a moved camera from being followed, and the file keeps
// the accounts as the operator wrote them.
TEST_F(Watchers, AMovedCameraIsWrittenBackBesideARefusedAccountsPart) {
  auto cam = camera(1, "rtsp://10.0.0.5/x");
  cam->host = "10.0.0.5";
  cfg.cameras = {cam};
  config::Json doc = cfg.to_json();
  const config::Json users = config::Json::parse(R"([{"name": "an", "role": "admin"}, {"name": "An", "role": "owner"}])");
  doc["settings"]["users"] = users;
  fileio::write_atomic(home.data() + "/config.json", jsonio::dump(doc, 2), {});
  IpResult found;
  found.kind = AddressWork::locate;
  found.located[1] = "10.0.0.50";
  found.searched_from[1] = "10.0.0.5";
  inside(rec).apply_ip_result(found);
  const config::Config after = config::Config::load({}, config::Strictness::strict, config::AccountsPart::tolerated);
  EXPECT_EQ(after.camera(1)->host, "10.0.0.50");
  EXPECT_EQ(jsonio::load_file(home.data() + "/config.json")["settings"]["users"], users);
  EXPECT_TRUE(after.accounts_refused.has_value());
}

TEST_F(Watchers, StoredAddressInBracketsMovesToo) {
  auto custom = camera(1, "rtsp://user@[FE80::1]:554/live");
  custom->host = "fe80::1";
  cfg.cameras = {custom};
  save(cfg, 1700000000);
  IpResult found;
  found.kind = AddressWork::locate;
  found.located[1] = "10.0.0.50";
  found.searched_from[1] = "fe80::1";
  inside(rec).apply_ip_result(found);
  EXPECT_EQ(config::Config::load().camera(1)->main_url, "rtsp://user@10.0.0.50:554/live");
  EXPECT_EQ(outages::load().size(), 1u);
}

TEST_F(Watchers, AddressWorkerHandsItsResultBack) {
  inside(rec).start_ip_thread(AddressWork::learn, {});
  ASSERT_TRUE(eventually([&] { return !inside(rec).ip_thread->alive(); }));
  const auto result = inside(rec).ip_result->take();
  ASSERT_TRUE(result);
  EXPECT_EQ(result->kind, AddressWork::learn);
  EXPECT_TRUE(result->empty());
  EXPECT_FALSE(inside(rec).ip_result->take());  // taken and emptied at once
}

TEST_F(Watchers, LeftoverRecordersOfACrashedServiceAreEnded) {
  // Two ffmpeg processes of a crashed run, seen through a fake process table: one writes into our
  // recording root, one elsewhere.
  auto start = [&](const QString& out) {
    process::Options o;
    o.stdout_mode = o.stderr_mode = process::Output::discard;
    return process::Child::spawn({"ffmpeg", "-i", "rtsp://x", out.toStdString()}, o);
  };
  process::Child ours = start(rec_root + "/%Y-%m-%d/CAM01/%Y-%m-%d-%H-%M-%S-01.mkv");
  process::Child foreign = start(home.root() + "/elsewhere/out.mkv");
  auto list = [&](const process::Child& c, const QString& out) {
    const QString dir = home.root() + "/proc/" + QString::number(c.pid());
    QDir().mkpath(dir);
    QFile f(dir + "/cmdline");
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    for (const QString& arg : {bin + "/ffmpeg", QStringLiteral("-i"), QStringLiteral("rtsp://x"), out}) {
      f.write(arg.toUtf8());
      f.write("", 1);
    }
  };
  list(ours, rec_root + "/%Y-%m-%d/CAM01/%Y-%m-%d-%H-%M-%S-01.mkv");
  list(foreign, home.root() + "/elsewhere/out.mkv");
  cfg.cameras = {camera(1, "rtsp://127.0.0.1/c1")};
  save(cfg, 1700000000);
  rec->reload_if_changed();  // the first load ends leftovers, once
  EXPECT_TRUE(eventually([&] { return ours.poll().has_value(); }, 2.0));
  EXPECT_EQ(ours.status()->kind, process::ExitKind::normal);  // it finished on SIGINT
  EXPECT_FALSE(foreign.poll());
  EXPECT_TRUE(log_text().contains(QStringLiteral("còn tiến trình ghi cũ (pid %1").arg(ours.pid())));
  foreign.kill();
}

}  // namespace
}  // namespace korvessa::recorder::test
