#include <gtest/gtest.h>

#include <QRegularExpression>
#include <QCheckBox>
#include <QComboBox>
#include <QEventLoop>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QGuiApplication>
#include <QScreen>
#include <QGroupBox>
#include <QLabel>
#include <QPushButton>
#include <QSpinBox>
#include <QTimer>

#include "core/base/log.h"
#include "core/devices/encoder_reading.h"
#include "core/devices/osd.h"
#include "gui/cameras/encoder_dialog.h"
#include "gui/cameras/encoder_stream_box.h"
#include "ptz_support.h"
#include "support/fake_isapi.h"
#include "support/fake_prompt.h"

namespace korvessa {
namespace {

using gui::EncoderDialog;
using testing::FakeOnvif;
using testing::wait_until;

const std::string MAIN2 =
    "<tr2:Configurations token=\"VEC_1\" GovLength=\"50\" Profile=\"High\" "
    "xmlns:vnd=\"http://www.example.com/vendor/encoder\">"
    "<tt:Name>MainStream</tt:Name><tt:Encoding>H264</tt:Encoding>"
    "<tt:Resolution><tt:Width>1920</tt:Width><tt:Height>1080</tt:Height></tt:Resolution>"
    "<tt:RateControl ConstantBitRate=\"true\"><tt:FrameRateLimit>25</tt:FrameRateLimit>"
    "<tt:BitrateLimit>4096</tt:BitrateLimit></tt:RateControl>"
    "<vnd:SmartCodec mode=\"on\"><vnd:Level>2</vnd:Level></vnd:SmartCodec></tr2:Configurations>";
const std::string SUB2 =
    "<tr2:Configurations token=\"VEC_2\" GovLength=\"25\"><tt:Name>Sub</tt:Name><tt:Encoding>H264</tt:Encoding>"
    "<tt:Resolution><tt:Width>640</tt:Width><tt:Height>360</tt:Height></tt:Resolution>"
    "<tt:RateControl><tt:FrameRateLimit>15</tt:FrameRateLimit><tt:BitrateLimit>512</tt:BitrateLimit></tt:RateControl>"
    "</tr2:Configurations>";
const std::string OPTIONS2 =
    "<tr2:Options FrameRatesSupported=\"25 20 15 10 5 1\" GovLengthRange=\"1 400\"><tt:Encoding>H264</tt:Encoding>"
    "<tt:ResolutionsAvailable><tt:Width>1920</tt:Width><tt:Height>1080</tt:Height></tt:ResolutionsAvailable>"
    "<tt:ResolutionsAvailable><tt:Width>640</tt:Width><tt:Height>360</tt:Height></tt:ResolutionsAvailable>"
    "<tt:BitrateRange><tt:Min>64</tt:Min><tt:Max>8192</tt:Max></tt:BitrateRange></tr2:Options>"
    "<tr2:Options><tt:Encoding>H265</tt:Encoding><tt:ResolutionsAvailable><tt:Width>1920</tt:Width>"
    "<tt:Height>1080</tt:Height></tt:ResolutionsAvailable><tt:ResolutionsAvailable><tt:Width>640</tt:Width>"
    "<tt:Height>360</tt:Height></tt:ResolutionsAvailable></tr2:Options>";

std::string text_osd(const std::string& token, const std::string& type) {
  return "<tt:OSD token=\"" + token + "\"><tt:VideoSourceConfigurationToken>VSC_1</tt:VideoSourceConfigurationToken>"
         "<tt:Type>Text</tt:Type><tt:Position><tt:Type>LowerRight</tt:Type></tt:Position><tt:TextString><tt:Type>" +
         type + "</tt:Type></tt:TextString></tt:OSD>";
}

// A Media2 camera with a main and a sub stream, a date line, a time line and a plain text.
struct EncoderCam {
  FakeOnvif dev;
  EncoderCam() {
    std::lock_guard lock(dev.mutex);
    dev.media2_xaddr = dev.base() + "/onvif/media2";
    dev.encoders2 = {MAIN2, SUB2};
    dev.encoder_options2 = OPTIONS2;
    dev.osds = {text_osd("OSD_1", "Date"), text_osd("OSD_2", "Plain"), text_osd("OSD_3", "Time")};
    dev.video_sources = "<tr2:Configurations token=\"VSC_1\"/>";
  }
  int datetime_lines() {
    std::lock_guard lock(dev.mutex);
    int n = 0;
    for (const auto& o : dev.osds) n += o.find("<tt:Type>Date") != std::string::npos || o.find("<tt:Type>Time") != std::string::npos;
    return n;
  }
};

class EncoderDialogTest : public ::testing::Test {
 protected:
  void SetUp() override { log::detail::reset_sink(); }
  void TearDown() override {
    testing::tasks_settled();
    log::detail::reset_sink();
  }
  bool read_done(EncoderDialog& d, const char* start = "Đã đọc cấu hình") {
    return wait_until([&] { return d.status()->text().startsWith(QString::fromUtf8(start)) && gui::pending_tasks() == 0; });
  }
  testing::TempHome home;
  std::shared_ptr<testing::FakePrompter> prompter = std::make_shared<testing::FakePrompter>();
};

TEST_F(EncoderDialogTest, ReadsBothStreamsTheOverlaysAndTheClock) {
  EncoderCam cam;
  auto rec = testing::camera_for(3, cam.dev);
  EncoderDialog d(*rec, nullptr, prompter);
  EXPECT_EQ(d.windowTitle(), "Cấu hình mã hóa – CAM03");
  EXPECT_EQ(d.status()->text(), "Đang đọc cấu hình từ camera qua ONVIF…");
  EXPECT_FALSE(d.apply_button()->isEnabled());
  ASSERT_TRUE(read_done(d));
  ASSERT_EQ(d.boxes().size(), 2u);
  EXPECT_EQ(d.boxes()[0]->title(), "Luồng chính (bản nét)");
  EXPECT_EQ(d.boxes()[1]->title(), "Luồng phụ (bản nhẹ, xem lưới)");
  EXPECT_TRUE(d.osd_box()->isVisibleTo(&d));
  EXPECT_TRUE(d.osd_time()->isChecked());
  EXPECT_TRUE(d.time_box()->isVisibleTo(&d));
  // The fake's clock runs three hours ahead of the PC's.
  EXPECT_TRUE(d.time_label()->text().contains(QRegularExpression("<b>lệch \\+(2 giờ 5\\d phút|3 giờ)"))) << d.time_label()->text().toStdString();
  EXPECT_TRUE(d.time_label()->text().endsWith(" → nên đồng bộ"));
  EXPECT_TRUE(d.apply_button()->isEnabled());
  EXPECT_TRUE(d.preset_button()->isEnabled());
  const gui::StreamBox& main = *d.boxes()[0];
  EXPECT_FALSE(main.changed());
  EXPECT_EQ(main.encoding()->count(), 2);
  EXPECT_EQ(main.estimate()->text(), "khoảng 41.2 GB/ngày cho luồng này");
  EXPECT_EQ(main.resolution()->currentText(), "1920 x 1080  (2.1 MP)");
  EXPECT_FALSE(d.boxes()[1]->vbr()->isEnabled());  // the sub stream reports no rate-control mode

  // Nothing edited: only the information box, nothing sent.
  const std::size_t sent = cam.dev.bodies.size();
  d.apply();
  ASSERT_EQ(prompter->boxes.size(), 1u);
  EXPECT_EQ(prompter->boxes[0].title, "Không có thay đổi");
  EXPECT_EQ(cam.dev.bodies.size(), sent);
}

// Opened centred over the window, the dialog grows once the camera's streams arrive: it grows
// within the screen, its buttons in view, not down past the screen's bottom edge.
TEST_F(EncoderDialogTest, GrowsWithinTheScreenOnceTheStreamsArrive) {
  EncoderCam cam;
  auto rec = testing::camera_for(3, cam.dev);
  const QRect room = QGuiApplication::primaryScreen()->availableGeometry();
  EncoderDialog d(*rec, nullptr, prompter);
  d.resize(d.width(), 200);
  d.move(room.left() + 40, room.bottom() - 260);
  d.show();
  ASSERT_TRUE(read_done(d));
  ASSERT_TRUE(wait_until([&] { return d.height() > 300; }, 5000)) << d.height();
  EXPECT_TRUE(room.contains(d.frameGeometry())) << d.frameGeometry().y() << "+" << d.frameGeometry().height();
  EXPECT_EQ(d.frameGeometry().left(), room.left() + 40);  // only as far as needed
}

TEST_F(EncoderDialogTest, APresetIsAppliedReReadAndKeepsTheVendorParts) {
  EncoderCam cam;
  auto rec = testing::camera_for(3, cam.dev);
  EncoderDialog d(*rec, nullptr, prompter);
  ASSERT_TRUE(read_done(d));
  d.preset_button()->click();
  EXPECT_TRUE(d.boxes()[0]->changed());
  EXPECT_EQ(d.boxes()[0]->bitrate()->value(), 1280);
  prompter->questions = {true};
  d.apply();
  ASSERT_EQ(prompter->boxes.size(), 1u);  // the overlay did not change: one question
  EXPECT_EQ(prompter->boxes[0].text,
            "Ghi cấu hình mới vào camera?\n\n"
            "• Luồng chính (bản nét): H264 1920x1080 @25fps 4096 kbps → H265 1920x1080 @15fps 1280 kbps, "
            "GOP 50 → 60, kiểu bitrate CBR → VBR\n"
            "• Luồng phụ (bản nhẹ, xem lưới): H264 640x360 @15fps 512 kbps → H265 640x360 @15fps 256 kbps, "
            "GOP 25 → 60\n\n"
            "Camera sẽ khởi động lại luồng video vài giây.");
  ASSERT_TRUE(wait_until([&] { return d.status()->text().startsWith("✔ Đã áp dụng"); }));
  ASSERT_TRUE(read_done(d, "✔ Đã kiểm tra: camera đã nhận đủ cấu hình mới."));
  EXPECT_FALSE(d.boxes()[0]->changed());  // the re-read shows what the camera now holds
  EXPECT_EQ(d.boxes()[0]->encoding()->currentData().toString(), "H265");
  {
    std::lock_guard lock(cam.dev.mutex);
    EXPECT_NE(cam.dev.encoders2[0].find("SmartCodec"), std::string::npos);
    EXPECT_NE(cam.dev.encoders2[0].find("ConstantBitRate=\"false\""), std::string::npos);
  }
  EXPECT_NE(testing::read_log(home).find(
                "CAM03: đã đổi cấu hình mã hóa: {'encoding': 'H265', 'width': 1920, 'height': 1080, 'fps': 15, "
                "'bitrate': 1280, 'gov': 60, 'vbr': True}; {'encoding': 'H265'"),
            std::string::npos);
}

TEST_F(EncoderDialogTest, ACameraThatAnswersDoneButKeepsItsValuesIsNamedValueByValue) {
  EncoderCam cam;
  {
    std::lock_guard lock(cam.dev.mutex);
    cam.dev.keeps_encoders = true;
  }
  auto rec = testing::camera_for(3, cam.dev);
  EncoderDialog d(*rec, nullptr, prompter);
  ASSERT_TRUE(read_done(d));
  d.boxes()[0]->gov()->setValue(60);  // a GOP change alone still asks and names it
  prompter->questions = {true};
  d.apply();
  ASSERT_EQ(prompter->boxes.size(), 1u);
  EXPECT_EQ(prompter->boxes[0].text,
            "Ghi cấu hình mới vào camera?\n\n"
            "• Luồng chính (bản nét): H264 1920x1080 @25fps 4096 kbps → H264 1920x1080 @25fps 4096 kbps, GOP 50 → 60"
            "\n\nCamera sẽ khởi động lại luồng video vài giây.");
  ASSERT_TRUE(read_done(d, "✘ Camera trả lời đã nhận"));
  EXPECT_EQ(d.status()->text(),
            "✘ Camera trả lời đã nhận nhưng vẫn giữ giá trị khác – Luồng chính (bản nét): GOP 50 (đã gửi 60)");
  EXPECT_EQ(d.status()->textFormat(), Qt::PlainText);
  EXPECT_EQ(d.boxes()[0]->gov()->value(), 50);  // the re-read shows what the camera holds
  EXPECT_TRUE(d.apply_button()->isEnabled());
  EXPECT_NE(testing::read_log(home).find("CAM03: camera trả lời đã nhận nhưng giữ giá trị khác"), std::string::npos);
}

// A camera that keeps bitrates only on its own step answers with the nearest one: told as
// rounded, not as refused; a value it kept in the same write is still named plainly.
TEST_F(EncoderDialogTest, ACameraThatRoundsToItsOwnStepIsToldAsRoundedNotRefused) {
  EncoderCam cam;
  {
    std::lock_guard lock(cam.dev.mutex);
    cam.dev.bitrate_step = 64;
  }
  auto rec = testing::camera_for(3, cam.dev);
  EncoderDialog d(*rec, nullptr, prompter);
  ASSERT_TRUE(read_done(d));
  d.boxes()[0]->bitrate()->setValue(3000);  // stored as 3008 (47 x 64)
  prompter->questions = {true};
  d.apply();
  ASSERT_TRUE(read_done(d, "✔ Đã kiểm tra"));
  EXPECT_EQ(d.status()->text(), "✔ Đã kiểm tra: camera đã nhận cấu hình mới – Luồng chính (bản nét): bitrate: "
                                "camera đã làm tròn thành 3008 kbps (đã gửi 3000 kbps)");
  EXPECT_EQ(d.boxes()[0]->bitrate()->value(), 3008);
}

// A camera that keeps its key-frame distance in seconds answers a new frame rate with a new GOP:
// told as changed along with the frame rate, not as a value it refused.
TEST_F(EncoderDialogTest, AGopTheCameraMovedWithTheFrameRateIsToldAsSuchNotAsKept) {
  EncoderCam cam;
  {
    std::lock_guard lock(cam.dev.mutex);
    cam.dev.gop_in_seconds = true;
  }
  auto rec = testing::camera_for(3, cam.dev);
  EncoderDialog d(*rec, nullptr, prompter);
  ASSERT_TRUE(read_done(d));
  d.boxes()[0]->fps()->setValue(15);
  prompter->questions = {true};
  d.apply();
  ASSERT_TRUE(read_done(d, "✔ Đã kiểm tra")) << d.status()->text().toStdString();
  EXPECT_EQ(d.status()->text(), "✔ Đã kiểm tra: camera đã nhận cấu hình mới – Luồng chính (bản nét): GOP: "
                                "camera đổi theo tốc độ khung hình thành 30 (đã gửi 50)");
  EXPECT_EQ(d.boxes()[0]->gov()->value(), 30);
}

TEST(EncoderReadBack, RoundedTakenAndKeptValues) {
  const onvif::Range range{32, 16384};
  const struct {
    int before, sent, read;
    onvif::ReadBack want;
  } cases[] = {
      {4096, 3000, 3000, onvif::ReadBack::taken},
      {4096, 3000, 3008, onvif::ReadBack::rounded},   // the nearest multiple of 64
      {50, 61, 60, onvif::ReadBack::rounded},          // a GOP in whole seconds of frames
      {4096, 20000, 16384, onvif::ReadBack::rounded},  // held to the camera's maximum
      {4096, 3000, 4096, onvif::ReadBack::kept},       // the old value
      {4096, 3000, 1024, onvif::ReadBack::kept},       // far from what was sent
      {4096, 3000, 20000, onvif::ReadBack::kept},      // outside what the camera allows
      {50, 60, 61, onvif::ReadBack::rounded},
      {50, 6, 8, onvif::ReadBack::kept},               // more than an eighth off
  };
  for (const auto& c : cases)
    EXPECT_EQ(onvif::judge_read_back(c.before, c.sent, c.read, range), c.want) << c.sent << " -> " << c.read;
  EXPECT_EQ(onvif::judge_read_back(10, 20, 21, {30, 1}), onvif::ReadBack::kept);  // a range upside down

  // The GOP, judged with the frame rates around it.
  const auto settings = [](int fps, int gov) {
    onvif::EncoderSettings s;
    s.fps = fps;
    s.gov = gov;
    return s;
  };
  const onvif::Range gops{1, 400};
  const struct {
    onvif::EncoderSettings before, sent, read;
    onvif::ReadBack want;
  } gop_cases[] = {
      {settings(25, 50), settings(15, 50), settings(15, 30), onvif::ReadBack::with_frame_rate},  // 2 s kept
      {settings(25, 50), settings(10, 50), settings(10, 21), onvif::ReadBack::with_frame_rate},  // within a frame
      {settings(25, 50), settings(15, 50), settings(15, 50), onvif::ReadBack::taken},
      {settings(25, 50), settings(25, 60), settings(25, 30), onvif::ReadBack::kept},  // the same frame rate
      {settings(25, 50), settings(15, 50), settings(15, 10), onvif::ReadBack::kept},  // no length kept
      {settings(25, 50), settings(15, 50), settings(25, 30), onvif::ReadBack::kept},  // the frame rate not taken
  };
  for (const auto& c : gop_cases)
    EXPECT_EQ(onvif::judge_gop_read_back(c.before, c.sent, c.read, gops), c.want)
        << c.sent.fps << "/" << c.sent.gov << " -> " << c.read.fps << "/" << c.read.gov;
}

// Answers the overlay question only after the re-read under way has replaced the stream boxes, as
// the operator does who reads the question while the camera answers.
class SlowOverlayAnswer : public testing::FakePrompter {
 public:
  bool reread_was_running = false;
  bool question(QWidget* parent, const QString& title, const QString& text) override {
    if (title == "Chữ ngày giờ của camera") {
      reread_was_running = gui::pending_tasks() > 0;
      QEventLoop loop;  // a question box's own loop
      QTimer poll;
      QObject::connect(&poll, &QTimer::timeout, &loop, [&] {
        if (gui::pending_tasks() == 0) loop.quit();
      });
      poll.start(5);
      loop.exec();
      QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
    return FakePrompter::question(parent, title, text);
  }
};

TEST_F(EncoderDialogTest, AReReadDuringTheOverlayQuestionDoesNotLoseTheStreamChange) {
  EncoderCam cam;
  auto slow = std::make_shared<SlowOverlayAnswer>();
  auto rec = testing::camera_for(3, cam.dev);
  EncoderDialog d(*rec, nullptr, slow);
  ASSERT_TRUE(read_done(d));
  d.osd_time()->setChecked(false);
  slow->questions = {true};
  d.apply();
  ASSERT_TRUE(wait_until([&] { return d.status()->text().startsWith("✔ Đã tắt"); }));  // its re-read now runs
  d.boxes()[0]->fps()->setValue(10);
  slow->questions = {false, true};  // the overlay again: No; the stream: Yes
  d.apply();
  EXPECT_TRUE(slow->reread_was_running);
  ASSERT_EQ(slow->boxes.size(), 3u);
  EXPECT_NE(slow->boxes[2].text.indexOf("@10fps"), -1) << slow->boxes[2].text.toStdString();
  ASSERT_TRUE(read_done(d, "✔ Đã kiểm tra"));
  EXPECT_EQ(d.boxes()[0]->fps()->value(), 10);
}

TEST_F(EncoderDialogTest, TheOverlayGoesOffWithItsBackupAndComesBackWhole) {
  EncoderCam cam;
  auto rec = testing::camera_for(3, cam.dev);
  rec->device_id = "SN-1";
  EncoderDialog d(*rec, nullptr, prompter);
  ASSERT_TRUE(read_done(d));
  d.osd_time()->setChecked(false);
  prompter->questions = {false};
  d.apply();  // answered No: nothing happens
  EXPECT_EQ(prompter->boxes.back().text, "Tắt dòng ngày giờ do camera vẽ lên hình?");
  EXPECT_EQ(cam.datetime_lines(), 2);
  prompter->questions = {true};
  d.apply();
  ASSERT_TRUE(wait_until([&] { return d.status()->text().startsWith("✔ Đã tắt"); }));
  ASSERT_TRUE(read_done(d));
  EXPECT_EQ(cam.datetime_lines(), 0);
  EXPECT_FALSE(d.osd_time()->isChecked());
  EXPECT_TRUE(QFile::exists(onvif::osd_backup_path("CAM03")));

  d.osd_time()->setChecked(true);
  prompter->questions = {true};
  d.apply();
  ASSERT_TRUE(wait_until([&] { return d.status()->text().startsWith("✔ Đã bật"); }));
  ASSERT_TRUE(read_done(d));
  EXPECT_EQ(cam.datetime_lines(), 2);  // both lines, as they were
  EXPECT_TRUE(d.osd_time()->isChecked());
  EXPECT_NE(testing::read_log(home).find("CAM03: bật ngày giờ OSD của camera"), std::string::npos);

  // The camera reset meanwhile refuses the saved lines: the default line is made instead.
  d.osd_time()->setChecked(false);
  prompter->questions = {true};
  d.apply();
  ASSERT_TRUE(wait_until([&] { return d.status()->text().startsWith("✔ Đã tắt"); }));
  ASSERT_TRUE(read_done(d));
  {
    std::lock_guard lock(cam.dev.mutex);
    cam.dev.refused_positions = {"LowerRight"};
  }
  d.osd_time()->setChecked(true);
  prompter->questions = {true};
  d.apply();
  ASSERT_TRUE(wait_until([&] { return d.status()->text().startsWith("✔ Đã bật"); }));
  ASSERT_TRUE(read_done(d));
  std::lock_guard lock(cam.dev.mutex);
  ASSERT_EQ(cam.dev.osds.size(), 2u);
  EXPECT_NE(cam.dev.osds[1].find("UpperLeft"), std::string::npos);
}

TEST_F(EncoderDialogTest, ADamagedOverlayBackupIsNamedNotBlamedOnTheCamera) {
  EncoderCam cam;
  {
    std::lock_guard lock(cam.dev.mutex);
    cam.dev.osds = {text_osd("OSD_2", "Plain")};
  }
  const QString backup = onvif::osd_backup_path("CAM03");
  QDir().mkpath(QFileInfo(backup).path());
  testing::write_file(backup, "<tt:OSD token=\"OSD_1\"><unclosed>");
  auto rec = testing::camera_for(3, cam.dev);
  EncoderDialog d(*rec, nullptr, prompter);
  ASSERT_TRUE(read_done(d));
  d.osd_time()->setChecked(true);
  prompter->questions = {true};
  d.apply();
  // One pass of the event loop at a time: the re-read that follows sets its own status.
  QElapsedTimer t;
  t.start();
  while (!d.status()->text().startsWith("✘") && t.elapsed() < 20000) QCoreApplication::processEvents();
  EXPECT_TRUE(d.status()->text().startsWith("✘ Không bật lại được ngày giờ: tệp sao lưu " + backup + " bị hỏng"))
      << d.status()->text().toStdString();
  EXPECT_EQ(d.status()->text().indexOf("Camera trả lời"), -1);
  EXPECT_EQ(cam.datetime_lines(), 0);  // the default line is not made in its place
}

TEST_F(EncoderDialogTest, IsapiWhenOnvifIsOffAndOnvifAgainClearsIt) {
  EncoderCam onvif_side;
  testing::FakeIsapi cam;
  {
    std::lock_guard lock(cam.mutex);
    cam.onvif_port = onvif_side.dev.port();
    cam.user = onvif_side.dev.user;
    cam.password = onvif_side.dev.password;
    cam.overlay_on = false;
  }
  auto rec = testing::camera_for(3, onvif_side.dev);
  rec->onvif_port = cam.port();
  EncoderDialog d(*rec, nullptr, prompter);
  ASSERT_TRUE(read_done(d, "Camera DS-2CD2143G2-I – ONVIF đang tắt"));
  EXPECT_TRUE(d.has_isapi());
  EXPECT_TRUE(d.boxes().empty());
  EXPECT_FALSE(d.preset_button()->isEnabled());
  EXPECT_TRUE(d.apply_button()->isEnabled());
  EXPECT_FALSE(d.osd_time()->isChecked());
  EXPECT_EQ(d.time_label()->text(), "Giờ camera: <b>2024-05-01 10:20:30+07:00</b> (múi giờ "
                                    "CST-7:00:00DST01:00:00,M3.5.0/02:00:00,M10.5.0/03:00:00, chế độ manual)");
  d.osd_time()->setChecked(true);
  prompter->questions = {true};
  d.apply();
  ASSERT_TRUE(wait_until([&] { return d.status()->text().startsWith("✔ Đã bật"); }));
  ASSERT_TRUE(read_done(d, "Camera DS-2CD2143G2-I"));
  EXPECT_TRUE(d.osd_time()->isChecked());
  d.sync_time();
  ASSERT_TRUE(wait_until([&] { return d.time_button()->isEnabled() && gui::pending_tasks() == 0; }));
  EXPECT_TRUE(d.time_label()->text().startsWith("✔ Đã đặt giờ camera: <b>")) << d.time_label()->text().toStdString();
  {
    std::lock_guard lock(cam.mutex);
    EXPECT_EQ(cam.requests.back(), "PUT /ISAPI/System/time");
    cam.onvif_on = true;  // ONVIF switched on at the camera
  }
  d.load();
  ASSERT_TRUE(read_done(d));
  EXPECT_FALSE(d.has_isapi());
  EXPECT_EQ(d.boxes().size(), 2u);
  // The overlay now goes over ONVIF: nothing more reaches the ISAPI overlay.
  const std::size_t isapi_requests = cam.requests.size();
  d.osd_time()->setChecked(false);
  prompter->questions = {true};
  d.apply();
  ASSERT_TRUE(wait_until([&] { return d.status()->text().startsWith("✔ Đã tắt"); }));
  ASSERT_TRUE(read_done(d));
  EXPECT_EQ(onvif_side.datetime_lines(), 0);
  std::lock_guard lock(cam.mutex);
  for (std::size_t i = isapi_requests; i < cam.requests.size(); ++i)
    EXPECT_EQ(cam.requests[i].rfind("POST /onvif/", 0), 0u) << cam.requests[i];
}

TEST_F(EncoderDialogTest, ReplyFailuresAreShownAsCameraErrors) {
  struct Case {
    testing::OnvifMode mode;
    const char* shown;
  };
  const Case cases[] = {
      {testing::OnvifMode::garbled, "✘ Không đọc được cấu hình: Camera trả lời không đúng định dạng XML"},
      {testing::OnvifMode::status_401, "✘ Không đọc được cấu hình: Sai tài khoản"},
  };
  for (const Case& c : cases) {
    EncoderCam cam;
    {
      std::lock_guard lock(cam.dev.mutex);
      cam.dev.mode = c.mode;
    }
    auto rec = testing::camera_for(3, cam.dev);
    EncoderDialog d(*rec, nullptr, prompter);
    ASSERT_TRUE(read_done(d, "✘")) << c.shown;
    EXPECT_TRUE(d.status()->text().startsWith(QString::fromUtf8(c.shown))) << d.status()->text().toStdString();
    EXPECT_FALSE(d.apply_button()->isEnabled());
  }
  config::Camera no_host(4);
  EncoderDialog d(no_host, nullptr, prompter);
  EXPECT_EQ(d.status()->text(), "Camera này không có địa chỉ IP (kết nối qua Agent DVR / URL) – không chỉnh được.");
  EXPECT_EQ(gui::pending_tasks(), 0);
}

}  // namespace
}  // namespace korvessa
