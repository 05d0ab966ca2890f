// A channel run made in the camera dialog, saved and recorded by the real service: four channels
// of one "recorder" whose brand template puts the channel into the port, so that each channel is
// served by a test camera process of its own (four clients preparing one shared media at once
// is what the test camera cannot take).
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QComboBox>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSpinBox>
#include <chrono>
#include <map>
#include <memory>
#include <random>
#include <thread>

#include "core/base/process.h"
#include "core/media/recordings.h"
#include "gui/cameras/camera_dialog.h"
#include "support/fake_prompt.h"
#include "support/ffprobe.h"
#include "support/test_camera.h"
#include "dialog_support.h"

using namespace korvessa;
namespace kt = korvessa::testing;

namespace {

bool port_free(int port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(uint16_t(port));
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  const bool ok = ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
  ::close(fd);
  return ok;
}

// Four test cameras with Digest accounts at ports <base>1 .. <base>4.
struct Channels {
  int base = 0;
  std::vector<std::unique_ptr<kt::TestCamera>> cameras;
};

Channels start_channels() {
  std::mt19937 rng(std::random_device{}());
  std::uniform_int_distribution<int> pick(2000, 6400);
  for (int attempt = 0; attempt < 20; ++attempt) {
    Channels ch;
    ch.base = pick(rng);
    bool all = true;
    for (int k = 1; k <= 4 && all; ++k) all = port_free(ch.base * 10 + k);
    if (!all) continue;
    try {
      for (int k = 1; k <= 4; ++k)
        ch.cameras.push_back(std::make_unique<kt::TestCamera>(kt::TestCameraOptions{
            .auth = kt::CameraAuth::digest, .user = "admin", .password = "kênh-4", .port = ch.base * 10 + k}));
      return ch;
    } catch (const std::exception&) {
      // Another program took one of the ports meanwhile: try another base.
    }
  }
  throw std::runtime_error("no four free ports for the test cameras");
}

std::map<QString, QString> states(const QString& data) {
  std::map<QString, QString> out;
  QFile f(data + "/recorder.status");
  if (!f.open(QIODevice::ReadOnly)) return out;
  for (const QString& line : QString::fromUtf8(f.readAll()).split('\n', Qt::SkipEmptyParts))
    out[line.section(' ', 0, 0)] = line.section(' ', 1, 1);
  return out;
}

}  // namespace

TEST(ChannelRunRecording, FourChannelsFromTheDialogAreRecordedByTheService) {
  if (process::find_executable("ffmpeg").empty() || process::find_executable("ffprobe").empty())
    GTEST_SKIP() << "ffmpeg and ffprobe are needed";
  kt::TempHome home;
  const QString package = home.root() + "/package";
  const std::string brands = R"({
    "recorder": {"label": "Đầu ghi thử", "main": "rtsp://{auth}{host}:{port}{channel}/main",
                 "sub": "rtsp://{auth}{host}:{port}{channel}/sub", "port": 554, "username": "admin"},
    "other": {"label": "Hãng khác", "main": "rtsp://{auth}{host}:{port}/", "port": 554}
  })";
  kt::BrandTable table(package + "/data", brands);
  Channels ch = start_channels();

  config::Config cfg;
  const QString root = home.root() + "/rec";
  cfg.settings.recordings_dir = root;
  cfg.settings.record_sub = false;
  cfg.settings.motion_events = false;
  cfg.settings.auto_find_ip = false;
  cfg.settings.auto_backup = false;

  // The operator's steps: brand, kind, address, account, channel 1 and four channels in a row.
  auto prompts = std::make_shared<kt::FakePrompter>();
  gui::CameraDialog dlg(cfg, nullptr, std::nullopt, nullptr, prompts);
  dlg.brand->setCurrentIndex(dlg.brand->findData("recorder"));
  dlg.conn->setCurrentIndex(dlg.conn->findData(config::CONN_NVR));
  ASSERT_FALSE(dlg.channel_count->isHidden());
  dlg.host->setText("127.0.0.1");
  dlg.port->setValue(ch.base);
  dlg.password->setText("kênh-4");
  dlg.name->setText("Kho");
  dlg.channel_count->setValue(4);
  EXPECT_EQ(dlg.preview->text(), "rtsp://admin:***@127.0.0.1:" + QString::number(ch.base) + "1/main");
  dlg.test();
  ASSERT_TRUE(kt::wait_until([&] { return dlg.test_btn->isEnabled(); }, 30000));
  EXPECT_EQ(dlg.test_result->text(), "✔ H264 640x360 @ 15 fps");
  dlg.save();
  ASSERT_EQ(dlg.result(), QDialog::Accepted);
  ASSERT_EQ(dlg.cameras().size(), 4u);
  // What the main window does with the result.
  for (const auto& c : dlg.cameras()) cfg.upsert(std::make_shared<config::Camera>(c));
  cfg.save();

  const config::Config saved = config::Config::load();
  ASSERT_EQ(saved.cameras.size(), 4u);
  for (int k = 1; k <= 4; ++k) {
    const auto c = saved.camera(k);
    ASSERT_TRUE(c);
    EXPECT_EQ(c->channel, k);
    EXPECT_EQ(c->name, QStringLiteral("Kho K%1").arg(k));
    EXPECT_EQ(c->password(), "kênh-4");
  }

  process::Options opts;
  opts.env_set = {{"KORVESSA_SEGMENT_SECONDS", "20"}, {"KORVESSA_PACKAGE_DIR", package.toStdString()}};
  opts.stdout_mode = process::Output::discard;
  opts.stderr_mode = process::Output::discard;
  process::Child service =
      process::Child::spawn({(kt::test_bin_dir() + "/korvessa").toStdString(), "--recorder"}, opts);
  const QString data = home.data();
  const bool recording = kt::wait_until(
      [&] {
        const auto s = states(data);
        for (const char* key : {"1", "2", "3", "4"})
          if (auto it = s.find(key); it == s.end() || it->second != "recording") return false;
        return true;
      },
      90000);
  if (recording) std::this_thread::sleep_for(std::chrono::seconds(5));
  service.send_signal(SIGTERM);
  const auto status = service.wait_for(15);
  ASSERT_TRUE(recording) << "status: " << QFile(data + "/recorder.status").exists();
  ASSERT_TRUE(status.has_value());
  EXPECT_TRUE(status->success()) << process::describe(*status);  // a clean stop, no sanitizer report

  // Every channel's own camera gave a playable file; no one was refused the account.
  std::map<int, double> seconds;
  for (const auto& f : recordings::all_files(root))
    if (f.tier == Tier::main) seconds[f.camera] += std::max(0.0, kt::probe_duration(f.path));
  for (int k = 1; k <= 4; ++k) {
    EXPECT_GT(seconds[k], 1.0) << "CAM0" << k;
    EXPECT_EQ(ch.cameras[size_t(k - 1)]->refused_logins(), 0) << "channel " << k;
  }
}
