// The executable's informational options and the dispatcher's error edge, run as a real process.
#include <gtest/gtest.h>

#include <csignal>

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include "core/base/process.h"
#include "support/temp_home.h"

using namespace korvessa;
namespace kt = korvessa::testing;

namespace {

process::RunResult run_korvessa(const std::vector<std::string>& args, const QString& home) {
  std::vector<std::string> argv{(kt::test_bin_dir() + "/korvessa").toStdString()};
  argv.insert(argv.end(), args.begin(), args.end());
  process::Options opts;
  opts.env_set = {{"KORVESSA_HOME", home.toStdString()}, {"QT_QPA_PLATFORM", "offscreen"}};
  opts.env_unset = {"KORVESSA_HEARTBEAT"};
  return process::run(argv, 30, opts);
}

}  // namespace

TEST(Entry, VersionAndInfo) {
  kt::TempHome home;
  QString data = home.root() + "/fresh/data";  // does not exist yet: --info creates it

  auto v = run_korvessa({"--version", "--info"}, data);
  EXPECT_EQ(v.status.kind, process::ExitKind::normal);
  EXPECT_EQ(v.status.code, 0);
  EXPECT_EQ(v.out, "1.1.0\n");
  EXPECT_FALSE(QFileInfo::exists(data));

  auto i = run_korvessa({"x", "--info"}, data);
  EXPECT_EQ(i.status.code, 0);
  QStringList lines = QString::fromStdString(i.out).split('\n');
  ASSERT_EQ(lines.size(), 7);  // six lines, each ended by a line break
  EXPECT_EQ(lines[0], "Korvessa 1.1.0");
  EXPECT_TRUE(lines[1].startsWith("bản cài đặt: "));
  QString exe = QFileInfo(kt::test_bin_dir() + "/korvessa").canonicalFilePath();
  EXPECT_EQ(lines[2], "chương trình: " + exe);
  EXPECT_EQ(lines[3], "dịch vụ ghi: " + exe + " --recorder");
  EXPECT_EQ(lines[4], "dữ liệu: " + QFileInfo(kt::test_data_dir()).canonicalFilePath());
  EXPECT_EQ(lines[5], "cấu hình: " + data);
  EXPECT_TRUE(lines[6].isEmpty());
  EXPECT_TRUE(QFileInfo(data).isDir());
}

TEST(Entry, StartedThroughALinkNamesTheRealExecutable) {
  kt::TempHome home;
  QString link = home.root() + "/kv";
  ASSERT_TRUE(QFile::link(kt::test_bin_dir() + "/korvessa", link));
  process::Options opts;
  opts.env_set = {{"KORVESSA_HOME", home.data().toStdString()}};
  auto r = process::run({link.toStdString(), "--info"}, 30, opts);
  QString exe = QFileInfo(kt::test_bin_dir() + "/korvessa").canonicalFilePath();
  QString data = QFileInfo(kt::test_data_dir()).canonicalFilePath();
  QString out = QString::fromStdString(r.out);
  EXPECT_TRUE(out.contains("chương trình: " + exe + "\n")) << r.out;
  EXPECT_TRUE(out.contains("dữ liệu: " + data + "\n")) << r.out;
}

// A plain desktop start with a configuration that cannot be read does not end with a line on
// stderr that nobody sees: it goes on to the application, which sets the file aside (and tells
// the operator in a message box), and no password reaches the error output.
TEST(Entry, BrokenConfigReachesTheApplication) {
  kt::TempHome home;
  QFile f(home.data() + "/config.json");
  ASSERT_TRUE(f.open(QIODevice::WriteOnly));
  f.write("{\"settings\": rtsp://admin:hunter2@10.0.0.5/x");
  f.close();

  process::Options opts;
  opts.env_set = {{"KORVESSA_HOME", home.data().toStdString()}, {"QT_QPA_PLATFORM", "offscreen"}};
  opts.env_unset = {"KORVESSA_HEARTBEAT"};
  opts.stdout_mode = process::Output::discard;
  auto app = process::Child::spawn({(kt::test_bin_dir() + "/korvessa").toStdString()}, opts);
  bool aside = false;
  for (int i = 0; i < 300 && !aside; ++i) {
    aside = !QDir(home.data()).entryList({"config.json.bad-*"}).isEmpty();
    if (!aside) app.wait_for(0.1);
  }
  EXPECT_TRUE(app.running());  // still there, showing its message
  app.send_signal(SIGTERM);     // the watchdog stops the application it started
  std::string err;
  for (int i = 0; i < 300 && !app.wait_for(0.1); ++i) app.read_available(process::Pipe::err, err);
  app.read_available(process::Pipe::err, err);
  EXPECT_TRUE(aside);
  EXPECT_FALSE(QFile::exists(home.data() + "/config.json.tmp"));
  EXPECT_EQ(err.find("hunter2"), std::string::npos) << err;
}
