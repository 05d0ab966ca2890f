// Storage availability: one location's problem pauses only its cameras; recovery is logged once
// and journalled.
#include "core/ipc/outages.h"
#include "fixture.h"

namespace korvessa::recorder::test {
namespace {

TEST_F(RecorderTest, StorageProblemTexts) {
  const QString blocker = home.root() + "/plain-file";
  QFile f(blocker);
  ASSERT_TRUE(f.open(QIODevice::WriteOnly));
  f.close();
  // Unmounted disks: nothing is created on the system disk below their mount point.
  EXPECT_EQ(storage_problem("/mnt/korvessa-none/DVR"),
            "Ổ lưu trữ /mnt/korvessa-none chưa được gắn (ổ bị tháo, hỏng hoặc chưa sẵn sàng)");
  EXPECT_FALSE(QDir("/mnt/korvessa-none").exists());
  EXPECT_EQ(storage_problem("/media/someone/usb-none/DVR"),
            "Ổ lưu trữ /media/someone/usb-none chưa được gắn (ổ bị tháo, hỏng hoặc chưa sẵn sàng)");
  // A link into an unmounted disk is tested on the resolved path.
  ASSERT_TRUE(QFile::link("/mnt/korvessa-none/DVR", home.root() + "/link"));
  EXPECT_TRUE(storage_problem(home.root() + "/link").startsWith("Ổ lưu trữ /mnt/korvessa-none "));
  EXPECT_TRUE(storage_problem(blocker + "/DVR").startsWith("Không tạo được thư mục " + blocker + "/DVR: "));
  // A usable folder is created.
  EXPECT_EQ(storage_problem(rec_root + "/a/b"), "");
  EXPECT_TRUE(QDir(rec_root + "/a/b").exists());
}

TEST_F(RecorderTest, AProblemLocationPausesOnlyItsCameras) {
  auto rec = make();
  const QString extra = home.root() + "/disk2/DVR";
  QDir().mkpath(home.root());
  QFile block(home.root() + "/disk2");  // a file where the disk's folder should be
  ASSERT_TRUE(block.open(QIODevice::WriteOnly));
  block.close();
  config::Config cfg = base_config();
  cfg.settings.extra_storages = config::Json::parse(
      QStringLiteral(R"([{"id": "d2", "name": "Ổ 2", "path": "%1"}])").arg(extra).toStdString());
  cfg.cameras = {camera(1, "rtsp://127.0.0.1/c1"), camera(2, "rtsp://127.0.0.1/c2")};
  cfg.cameras[1]->storage_id = "d2";
  save(cfg, 1700000000);
  rec->reload_if_changed();
  rec->supervise();
  Job& on_main = inside(rec).jobs.at({1, Tier::main});
  Job& on_extra = inside(rec).jobs.at({2, Tier::main});
  ASSERT_FALSE(on_main.proc.empty());
  EXPECT_TRUE(on_extra.proc.empty());  // never started

  on_extra.next_start = 99;
  EXPECT_TRUE(rec->check_storage());
  EXPECT_TRUE(rec->check_storage());  // a lasting problem is logged once
  ASSERT_EQ(inside(rec).storage_errors.size(), 1u);
  EXPECT_TRUE(inside(rec).storage_errors.at(extra).text.startsWith("Ổ 2: Không tạo được thư mục "));
  EXPECT_EQ(on_extra.next_start, 0.0);
  EXPECT_FALSE(on_main.proc.empty());
  EXPECT_EQ(log_text().count("tạm dừng ghi các camera trên Ổ 2: Không tạo được thư mục"), 1);
  EXPECT_TRUE(inside(rec).storage_since.count(extra));

  QFile::remove(home.root() + "/disk2");
  clk.advance(300);
  EXPECT_TRUE(rec->check_storage());
  EXPECT_TRUE(inside(rec).storage_errors.empty());
  EXPECT_TRUE(inside(rec).storage_since.empty());
  EXPECT_EQ(log_text().count("ổ lưu trữ sẵn sàng: Ổ 2 (" + extra + ")"), 1);
  const auto journal = outages::load();
  ASSERT_EQ(journal.size(), 1u);
  EXPECT_EQ(journal[0]["reason"], ("Ổ 2 (" + extra + ") bị tháo / mất kết nối – camera trên ổ này ngừng ghi").toStdString());
  EXPECT_EQ(journal[0]["minutes"], 5.0);

  // Every location failing: nothing may be supervised, and every job is stopped.
  inside(rec).locations.resize(1);
  inside(rec).locations[0].path = "/mnt/korvessa-none/DVR";
  for (auto& [key, job] : inside(rec).jobs) job.root = inside(rec).locations[0].path;
  EXPECT_FALSE(rec->check_storage());
  EXPECT_TRUE(on_main.proc.empty());
}

}  // namespace
}  // namespace korvessa::recorder::test
