// The settings dialog's decisions without widgets: the estimate's texts and rows, the disk
// choice, the host step of Save and the stream probe's reading of ffprobe.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include <QFile>
#include <QTemporaryDir>

#include "core/base/local_time.h"
#include "core/base/process.h"
#include "gui/settings/disk_choice.h"
#include "gui/settings/estimate_texts.h"
#include "gui/settings/host_apply.h"
#include "gui/settings/look_tab.h"
#include "gui/settings/stream_probe.h"
#include "support/hostile_recordings.h"

namespace korvessa {
namespace {

namespace est = gui::estimate;
namespace dc = gui::disk_choice;
namespace ha = gui::host_apply;
using storage::GB;

const double INF = std::numeric_limits<double>::infinity();

TEST(EstimateTexts, DaysRoundHalfToEven) {
  const std::vector<std::pair<double, QString>> cases{
      {INF, "không giới hạn"}, {10000, "không giới hạn"}, {9999.4, "không giới hạn"},
      {9999, "9999 ngày"},     {2, "2 ngày"},             {2.5, "2 ngày"},
      {3.5, "4 ngày"},         {1.99, "48 giờ"},          {1.5, "36 giờ"},
      {0.5, "12 giờ"},         {0, "0 giờ"},              {0.0625, "2 giờ"}};  // 1.5 h -> 2
  for (const auto& [n, text] : cases) EXPECT_EQ(est::days_text(n), text) << n;
}

// Builds a report in which every camera writes 1 GB a day of main recordings and nothing to the
// sub tier. The free space is a fixed 5 GB whatever the capacity, so the tables below can expect
// "5.0 GB" in each mounted row. The oldest and newest times stay unset.
storage::LocationReport location(std::int64_t capacity, std::int64_t used, std::vector<int> cams,
                                 bool mounted = true) {
  storage::LocationReport l;
  l.name = "Ổ chính";
  l.path = "/mnt/dvr1/DVR";
  l.capacity = capacity;
  l.used = used;
  l.disk_free = 5 * GB;
  l.cameras = std::move(cams);
  l.mounted = mounted;
  // The pair is (main, sub) bytes per day; daily_main below must stay the sum of the first halves.
  for (int n : l.cameras) l.cam_daily[n] = {double(GB), 0};
  l.daily_main = double(GB) * double(l.cameras.size());
  return l;
}

// The first two cases are also 95% full, so they pin the precedence: unmounted first, then no
// cameras, and only then full. The full state compares the exact share, so 899 of 1000 displays as
// 90% but stays normal. A capacity of 0 must give 0% and not a division by zero. Camera 7 has no
// entry in the codes and falls back to its bare number.
TEST(EstimateTexts, LocationRows) {
  const std::map<int, QString> codes{{1, "CAM01"}, {12, "CAM12"}};
  struct Case {
    const char* what;
    storage::LocationReport l;
    est::RowState state;
    QString status, used, free, cams;
  };
  const std::vector<Case> cases{
      {"unmounted wins", location(1000, 950, {1}, false), est::RowState::error,
       "⚠ chưa gắn – camera trên ổ này tạm dừng", "950 B (95%)", "—", "CAM01"},
      {"no cameras", location(1000, 950, {}), est::RowState::none, "chưa có camera", "950 B (95%)",
       "5.0 GB", "—"},
      {"exactly 90", location(1000, 900, {1, 12}), est::RowState::warn,
       "ổ đã đầy – tự xóa bản cũ nhất để ghi tiếp", "900 B (90%)", "5.0 GB", "CAM01, CAM12"},
      {"89.9 shows 90 but is normal", location(1000, 899, {1}), est::RowState::ok, "✔ bình thường",
       "899 B (90%)", "5.0 GB", "CAM01"},
      {"capacity 0", location(0, 10, {7}), est::RowState::ok, "✔ bình thường", "10 B (0%)", "5.0 GB", "7"},
      {"over capacity", location(100, 250, {1}), est::RowState::warn,
       "ổ đã đầy – tự xóa bản cũ nhất để ghi tiếp", "250 B (250%)", "5.0 GB", "CAM01"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const auto row = est::location_row(c.l, codes);
    // Fatal on purpose: the checks below index up to cell 8.
    ASSERT_EQ(row.cells.size(), 9);
    EXPECT_EQ(row.state, c.state);
    EXPECT_EQ(row.cells[8], c.status);
    EXPECT_EQ(row.cells[2], c.used);
    EXPECT_EQ(row.cells[3], c.free);
    EXPECT_EQ(row.cells[4], c.cams);
    // No oldest recording was set, hence the dash, and with no newest one the tooltip is the path
    // alone.
    EXPECT_EQ(row.cells[7], "—");
    EXPECT_EQ(row.tooltip, "/mnt/dvr1/DVR");
  }
  // With nothing written per day the days that fit are unlimited. The oldest time goes into a cell
  // in short form, and the newest goes into a second tooltip line with year and seconds.
  auto l = location(1000, 10, {1});
  l.daily_main = 0;
  l.oldest = wall::local_time(QDate(2026, 3, 5), 14, 7);
  l.newest = wall::local_time(QDate(2026, 3, 6), 8, 1, 2);
  const auto row = est::location_row(l, codes);
  EXPECT_EQ(row.cells[6], "~không giới hạn");
  EXPECT_EQ(row.cells[7], "05/03 14:07");
  EXPECT_EQ(row.tooltip, "/mnt/dvr1/DVR\nGhi gần nhất: 06/03/2026 08:01:02");
}

// Covers the kinds of camera a report can hold: 1 is measured, 3 runs on the assumed rate, 5 is in
// the report but not in the configuration, 2 and 9 are offline. The configuration lists them as 3,
// 1, 2, 9, so the expected order 1, 3, 5, 2, 9 shows that rows are ordered by number with the
// offline ones last.
TEST(EstimateTexts, CameraRowsAndLabels) {
  config::Config cfg;
  for (int n : {3, 1, 2, 9}) {
    auto cam = std::make_shared<config::Camera>(n);
    cam->name = n == 1 ? "Cổng" : "";
    cfg.cameras.push_back(cam);
  }
  storage::StorageReport r;
  storage::LocationReport main = location(100 * GB, GB, {});
  main.name = "Ổ chính";
  main.path = "/r/main";
  // Camera 3 gets exactly the default bytes and is not in measured_cameras below, so its rate must
  // be marked as assumed.
  main.cam_daily = {{3, {storage::default_daily_bytes(Tier::main), storage::default_daily_bytes(Tier::sub)}}};
  main.cameras = {3};
  storage::LocationReport extra = location(100 * GB, GB, {});
  extra.name = "Ổ <phụ>";
  extra.path = "/r/extra";
  // 1e9 bytes a day is 1e9 * 8 / 86400 = 92593 bit/s, shown as 0.09 Mbps, and 1e9 / 2^20 = 953.7
  // MB.
  extra.cam_daily = {{1, {1e9, 0}}, {5, {0, 0}}};
  extra.cameras = {1, 5};
  // location() was called with no cameras, so its totals are zero and are rebuilt here from
  // cam_daily. They have to agree, because the percentages and the plan below depend on them.
  for (auto* l : {&main, &extra}) {
    l->daily_main = l->daily_sub = 0;
    for (const auto& [n, d] : l->cam_daily) l->daily_main += d.first, l->daily_sub += d.second;
  }
  r.locations = {main, extra};
  r.daily_main = main.daily_main + extra.daily_main;
  r.main_tier.measured_cameras = {1};
  r.offline = {9, 2};
  // Only camera 2 has a last time; camera 9 must show the offline text without the bracketed part.
  r.last_seen[2] = wall::local_time(QDate(2026, 3, 5), 14, 7);

  std::vector<int> probed;
  // The returned pair fills cells 2 and 3. Echoing the root back proves that each camera is probed
  // in its own location, and the recorded numbers prove that offline cameras are not probed at
  // all.
  const auto rows = est::camera_rows(r, cfg, [&](int n, const QString& root) {
    probed.push_back(n);
    return std::make_pair(QString("%1x").arg(n), root);
  });
  EXPECT_EQ(probed, (std::vector<int>{1, 3, 5}));
  ASSERT_EQ(rows.size(), 5u);
  // The last cell is the share within the camera's own location: camera 1 writes everything on its
  // disk and gets 100%, though it is only about a twentieth of the whole report.
  EXPECT_EQ(rows[0].cells, QStringList({"CAM01 - Cổng", "Ổ <phụ>", "1x", "/r/extra", "0.09 Mbps",
                                        "953.7 MB", "100%"}));
  EXPECT_EQ(rows[1].cells, QStringList({"CAM03", "Ổ chính", "3x", "/r/main",
                                        "≈1.60 Mbps (giả định – chưa có bản ghi 24h qua)",
                                        "16.1 GB + nhẹ 4.0 GB", "100%"}));
  EXPECT_EQ(rows[2].cells[0], "CAM05");  // not in the configuration
  EXPECT_EQ(rows[2].cells[6], "0%");
  EXPECT_EQ(rows[3].cells, QStringList({"CAM02", "Ổ chính", "—", "—",
                                        "mất kết nối – không tính (ghi lần cuối 05/03 14:07)", "—", "—"}));
  EXPECT_TRUE(rows[3].offline);
  EXPECT_EQ(rows[4].cells[4], "mất kết nối – không tính");

  r.estimated = true;
  EXPECT_EQ(est::disk_line(r).endsWith(" trên 2 ổ"), true);
  // The count is the 4 passed in less the 2 offline. The rate is 16.1 GB plus 953.7 MB, about 17.0
  // GB, and the bracketed second line comes from the estimated flag.
  EXPECT_EQ(est::rate_line(r, 4, false),
            "2 camera đang ghi (không tính 2 camera mất kết nối): bản nét 17.0 GB/ngày\n(có camera "
            "chưa đủ 20 phút dữ liệu – đang dùng số ước lượng, hãy ghi thử vài giờ để chính xác)");
  EXPECT_EQ(est::used_line(r), "0 B (bản nét 0 B, bản nhẹ 0 B)");
  // The sub tier's time is enough for the suffix, even while the main tier has none.
  r.sub_tier.oldest = wall::local_time(QDate(2026, 1, 2), 3, 4);
  EXPECT_EQ(est::used_line(r), "0 B (bản nét 0 B, bản nhẹ 0 B) – cũ nhất 02/01/2026 03:04");
  // Days are the whole capacity over main plus sub bytes per day, not the free space: 100 GB /
  // 20.1 GB is about 5, and 100 * 2^30 / 1e9 is about 107. Camera 5 counts as a camera although it
  // writes nothing.
  EXPECT_EQ(est::plan_text(r, 0),
            "• Ổ chính: 1 camera, 20.1 GB/ngày → lưu được ~5 ngày\n• Ổ <phụ>: 2 camera, 953.7 MB/ngày → "
            "lưu được ~107 ngày\nKhi ổ đầy, bản ghi cũ nhất tự xóa để luôn ghi tiếp.");
  // The retention note appears only where the limit is what bites: 107 days exceed 30, 5 days do
  // not.
  EXPECT_TRUE(est::plan_text(r, 30).contains("~107 ngày (đang giới hạn 30 ngày theo 'Tổng số ngày lưu')"));
  EXPECT_FALSE(est::plan_text(r, 30).contains("~5 ngày (đang"));
}

// Name, path and disk text all reach rich text and must each be escaped. Cameras are tied to a
// disk by storage_id. The callback gives the second disk a disk text too, but being unmounted
// replaces it with the warning.
TEST(EstimateTexts, ExtraDisksEscapeOutsideTexts) {
  std::vector<locations::Location> extras{{"a", "<b>Kho</b>", "/mnt/x&y/DVR", 0}, {"b", "Sau", "/mnt/z", 0}};
  auto cam = std::make_shared<config::Camera>(4);
  cam->storage_id = "a";
  const QString html = est::extra_disks_html(extras, {cam}, [](const locations::Location& l) {
    est::ExtraFacts f;
    f.unmounted = l.id == "b";
    f.disk_text = "<DVR> – WD";
    f.free_bytes = GB;
    return f;
  });
  EXPECT_EQ(html,
            "<b>&lt;b&gt;Kho&lt;/b&gt;</b>: <span style='font-family:monospace'>/mnt/x&amp;y/DVR</span> – "
            "<span style='color:#4cc26b'>&lt;DVR&gt; – WD, trống 1.0 GB</span> – camera: CAM04<br>"
            "<b>Sau</b>: <span style='font-family:monospace'>/mnt/z</span> – <span "
            "style='color:#ff6b6b'>⚠ chưa gắn</span> – camera: chưa có");
  // The callback is empty here, so an empty list must return before calling it.
  EXPECT_TRUE(est::extra_disks_html({}, {}, {}).startsWith("<i>chưa có"));
}

disks::Disk disk(QString model, bool system, std::vector<std::pair<QString, QStringList>> parts) {
  disks::Disk d;
  // The device name takes the model's first letter, so "WD<4T>" becomes /dev/sdw. Disks in one
  // list need different first letters to keep their paths distinct.
  d.path = "/dev/sd" + model.left(1).toLower();
  d.model = model;
  d.size = 4000 * GB;
  d.rotational = true;
  int i = 1;
  for (auto& [label, mounts] : parts) {
    disks::Partition p;
    p.path = d.path + QString::number(i++);
    p.label = label;
    p.fstype = "ext4";
    p.mountpoints = mounts;
    if (system && p.mountpoints.isEmpty()) p.mountpoints = {"/"};
    d.partitions.push_back(p);
  }
  return d;
}

// The system disk yields a single entry, the default folder, however many mounts it has. Other
// disks yield one entry per mount, and "[SWAP]x" yields none since it is no path: 1 + 2 + 1 = 4.
TEST(DiskChoice, EntriesHoldersAndLabels) {
  const std::vector<disks::Disk> list{
      disk("SYS", true, {{"", {"/", "/home"}}, {"", {"/boot/efi"}}}),
      disk("WD<4T>", false, {{"DVR1", {"/mnt/dvr1", "/srv/twice"}}, {"", {"[SWAP]x"}}}),
      disk("USB", false, {{"", {"/mnt/dvr10"}}})};
  const auto entries = dc::entries(list, [](const QString& m) -> std::optional<std::int64_t> {
    // An unreadable free space must show as "?" and still keep the entry.
    if (m == "/mnt/dvr10") return std::nullopt;
    return 2 * GB;
  });
  ASSERT_EQ(entries.size(), 4u);
  EXPECT_EQ(entries[0].folder, config::default_recordings_dir());
  EXPECT_EQ(entries[0].text, config::default_recordings_dir() + "   (ổ hệ thống, còn trống 2.0 GB)");
  EXPECT_EQ(entries[1].text, "/mnt/dvr1/DVR   (DVR1 – WD<4T>, còn trống 2.0 GB)");
  EXPECT_EQ(entries[2].folder, "/srv/twice/DVR");
  EXPECT_EQ(entries[3].text, "/mnt/dvr10/DVR   (ext4 – USB, còn trống ?)");

  struct Case {
    QString path, mount, model;
  };
  // The longest mount that matches on whole path components wins. /mnt/dvr10 must not be taken for
  // /mnt/dvr1, /mnt/dvr100 matches neither and falls to "/", and ".." is resolved before matching.
  for (const auto& c : std::vector<Case>{{"/mnt/dvr10/DVR", "/mnt/dvr10", "USB"},
                                         {"/mnt/dvr1/DVR", "/mnt/dvr1", "WD<4T>"},
                                         {"/mnt/dvr1", "/mnt/dvr1", "WD<4T>"},
                                         {"/mnt/dvr100/x", "/", "SYS"},
                                         {"/home/a/../b", "/home", "SYS"}}) {
    const auto h = dc::disk_of(list, c.path);
    ASSERT_TRUE(h.disk) << c.path.toStdString();
    EXPECT_EQ(h.mount, c.mount) << c.path.toStdString();
    EXPECT_EQ(h.disk->model, c.model);
  }
  EXPECT_FALSE(dc::disk_of({}, "/x").disk);

  // Unlike the entry texts above, which keep "WD<4T>" raw, this label is HTML and escapes it. 4000
  // GB / 1024 is shown as 3.9 TB.
  const auto ok = dc::current_label(dc::disk_of(list, "/mnt/dvr1/DVR"), "/mnt/dvr1/DVR");
  EXPECT_FALSE(ok.error);
  EXPECT_EQ(ok.html, "<b>DVR1</b> – WD&lt;4T&gt; 3.9 TB HDD (gắn tại /mnt/dvr1)");
  // A system disk is found and named, yet still flagged as an error.
  const auto sys = dc::current_label(dc::disk_of(list, "/var/x"), "/var/x");
  EXPECT_TRUE(sys.error);
  EXPECT_TRUE(sys.html.endsWith(" – ổ hệ thống (chỉ nên dùng thử)"));
  const auto none = dc::current_label({}, "/x/<i>");
  EXPECT_TRUE(none.error);
  EXPECT_EQ(none.html, "/x/&lt;i&gt; – ⚠ không tìm thấy ổ chứa thư mục này");

  // The home folder comes first, then the mounts of the other disks; the system disk's mounts and
  // "[SWAP]x" are left out.
  const auto urls = dc::mount_urls(list, "/home/u");
  QStringList paths;
  for (const auto& u : urls) paths << u.toLocalFile();
  EXPECT_EQ(paths, QStringList({"/home/u", "/mnt/dvr1", "/srv/twice", "/mnt/dvr10"}));
  EXPECT_TRUE(dc::whole_disk("/media/u/USB/DVR"));
  EXPECT_FALSE(dc::whole_disk("/mnt"));
}

// Host services that log their calls, answering from the fields.
struct FakeHost {
  // The table below sets these with designated initializers, which must follow the declaration
  // order.
  bool installed = false, enabled = false, running = false, start_ok = true;
  bool install_throws = false;
  std::vector<std::string> calls{};
  // The lambdas capture this, so they act on the very object they were made from. It must outlive
  // the services, and a copy of it would not see the calls.
  ha::Services services() {
    ha::Services s;
    s.service_installed = [this] { calls.push_back("installed?"); return installed; };
    s.service_enabled = [this] { calls.push_back("enabled?"); return enabled; };
    // Installing leaves running unchanged, and the throw changes no state, as the failing case
    // below relies on.
    s.install_service = [this] {
      calls.push_back("install");
      if (install_throws) throw std::runtime_error("Failed to enable unit");
    };
    // Uninstalling also ends the recording, so whoever wants it to go on must ask whether it runs
    // beforehand.
    s.uninstall_service = [this] { calls.push_back("uninstall"); running = false; };
    s.start_service = [this] { calls.push_back("start unit"); running = start_ok; return start_ok; };
    s.service_running = [this] { calls.push_back("running?"); return running; };
    s.stop_recorder = [this] { calls.push_back("stop"); running = false; };
    s.start_recorder = [this] { calls.push_back("start direct"); running = true; };
    s.set_gui_autostart = [this](bool on, const QString& name) {
      calls.push_back((on ? "autostart on " : "autostart off ") + name.toStdString());
    };
    return s;
  }
};

// The whole call log is compared, so the order itself is under test. In a hand-over the old
// recorder stops before the unit starts, and a unit that does not start is replaced by a direct
// start plus a notice. A failed install ends the step before anything is stopped. Unticking asks
// twice whether recording runs: before the uninstall to remember it, and afterwards to see whether
// it has to be restarted. An unread state leaves the service alone and sets only the autostart.
TEST(HostApply, BootServiceTable) {
  struct Case {
    const char* what;
    std::optional<bool> boot;
    FakeHost host;
    std::vector<std::string> calls;
    bool error, notice, recording_after;
  };
  using V = std::vector<std::string>;
  const std::vector<Case> cases{
      {"ticked, already enabled", true, {.enabled = true, .running = true},
       V{"enabled?", "autostart on K"}, false, false, true},
      {"ticked, none runs", true, {}, V{"enabled?", "running?", "install", "autostart on K"}, false, false, false},
      {"ticked, hand-over", true, {.running = true},
       V{"enabled?", "running?", "install", "stop", "start unit", "autostart on K"}, false, false, true},
      {"ticked, hand-over fails: started directly", true, {.running = true, .start_ok = false},
       V{"enabled?", "running?", "install", "stop", "start unit", "start direct", "autostart on K"}, false,
       true, true},
      {"ticked, enabling fails", true, {.running = true, .install_throws = true},
       V{"enabled?", "running?", "install"}, true, false, true},
      {"unticked with a unit, recording goes on", false, {.installed = true, .running = true},
       V{"installed?", "running?", "uninstall", "running?", "start direct", "autostart on K"}, false, false, true},
      {"unticked with a unit, nothing ran", false, {.installed = true},
       V{"installed?", "running?", "uninstall", "autostart on K"}, false, false, false},
      {"unticked, no unit", false, {}, V{"installed?", "autostart on K"}, false, false, false},
      {"state never read", std::nullopt, {.installed = true, .running = true}, V{"autostart on K"}, false,
       false, true},
  };
  // Taken by copy because the table is const and the fake host changes as it is called.
  for (auto c : cases) {
    SCOPED_TRACE(c.what);
    const auto out = ha::apply({c.boot, true, "K"}, c.host.services());
    EXPECT_EQ(c.host.calls, c.calls);
    EXPECT_EQ(out.error.has_value(), c.error);
    if (c.error) {
      EXPECT_EQ(*out.error, "Không cài đặt được: Failed to enable unit");
    }
    EXPECT_EQ(out.notice.has_value(), c.notice);
    EXPECT_EQ(c.host.running, c.recording_after);
  }
  // Not installed outranks the other two flags, even when both are true.
  EXPECT_EQ(ha::status_text(false, true, true), "Dịch vụ ghi hình: chưa cài (chỉ ghi khi mở phần mềm)");
  EXPECT_EQ(ha::status_text(true, true, true), "Dịch vụ ghi hình: đang chạy – chạy khi chưa đăng nhập: có");
  EXPECT_EQ(ha::status_text(true, false, false),
            "Dịch vụ ghi hình: đã cài, chưa chạy – chạy khi chưa đăng nhập: chưa");
}

// The size is required and the codec is not: without a codec the size still stands with an empty
// codec, but without a height both parts become dashes. The 100000 open brackets check that deep
// nesting ends as an ordinary parse failure, and "1e999" that a width given as text is not
// accepted.
TEST(StreamProbe, ReadsFfprobeAnswers) {
  const std::vector<std::pair<std::string, std::pair<QString, QString>>> cases{
      {R"({"streams":[{"codec_name":"h264","width":1920,"height":1080}]})", {"1920x1080", "H.264"}},
      {R"({"streams":[{"codec_name":"hevc","width":2560,"height":1440}]})", {"2560x1440", "H.265"}},
      {R"({"streams":[{"codec_name":"mjpeg","width":640,"height":480}]})", {"640x480", "MJPEG"}},
      {R"({"streams":[{"width":640,"height":480}]})", {"640x480", ""}},
      {R"({"streams":[{"codec_name":"h264","width":640}]})", {"—", "—"}},
      {R"({"streams":[]})", {"—", "—"}},
      {R"({})", {"—", "—"}},
      {"", {"—", "—"}},
      {std::string(100000, '['), {"—", "—"}},
      {R"({"streams":[{"codec_name":"h264","width":"1e999","height":2}]})", {"—", "—"}},
  };
  // The message is cut to 60 characters so that a failure does not print the 100000 brackets.
  for (const auto& [text, expected] : cases) EXPECT_EQ(gui::stream_probe::parse(text), expected) << text.substr(0, 60);
}

// The estimate's ffprobe of a camera's newest recording reads it as Matroska from the file alone:
// a playlist or list under the recording's name answers nothing, and names nothing that is read.
TEST(StreamProbe, ARecordingThatIsNoMatroskaFileAnswersNothing) {
  if (process::find_executable("ffprobe").empty()) GTEST_SKIP() << "ffprobe is not installed";
  QTemporaryDir tmp;
  const testing::HostileRecordings hostile(tmp.path());
  const QString path = tmp.path() + "/2026-03-14-10-00-00-01.mkv";
  // Every kind is written over the same .mkv path, so the name always promises Matroska and only
  // the content differs. Truncating keeps the tail of a longer earlier kind out of the next one.
  for (const auto& kind : hostile.kinds()) {
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    f.write(kind.bytes.data(), static_cast<qint64>(kind.bytes.size()));
    f.close();
    EXPECT_EQ(gui::stream_probe::probe_file(path), (std::pair<QString, QString>{"—", "—"})) << kind.what;
  }
  // The counter-check: a real video answers with its size and codec, so the dashes above do not
  // come from a probe that fails on everything. The contact check follows last, to cover all the
  // probes.
  EXPECT_EQ(gui::stream_probe::probe_file(hostile.outside()), (std::pair<QString, QString>{"176x144", "H.264"}));
  EXPECT_FALSE(hostile.contacted());
}

// An unknown theme name falls back to the same preview as "modern". The last check needs a known
// theme that differs, since otherwise a function that ignored its argument would pass.
TEST(LookTab, PreviewUsesTheThemeOverDefaults) {
  const QString modern = gui::theme_preview_html("modern");
  EXPECT_TRUE(modern.startsWith("<table cellspacing=0 cellpadding=6 style='background:#14171b'>"));
  EXPECT_TRUE(modern.contains("<td style='background:#2d6cdf;color:#fff'>⟲ Xem lại</td>"));
  EXPECT_EQ(gui::theme_preview_html("khong-co"), modern);
  EXPECT_NE(gui::theme_preview_html("hikvision"), modern);
}

}  // namespace
}  // namespace korvessa
