// The camera dialog offscreen: loading, rows per connection kind, brand defaults, the masked
// preview, the record from the form, the Save checks and channel runs; the stream test against
// the RTSP test camera, the ONVIF fetch and the Agent DVR pick against loopback fakes.
#include <gtest/gtest.h>

#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSpinBox>

#include "core/media/schedule.h"
#include "core/model/crypto.h"
#include "gui/cameras/camera_dialog.h"
#include "gui/cameras/camera_form.h"
#include "support/fake_http.h"
#include "support/fake_onvif.h"
#include "support/fake_prompt.h"
#include "support/test_camera.h"
#include "dialog_support.h"

using namespace korvessa;
namespace kt = korvessa::testing;
using config::Camera;
using config::Config;
using config::Json;
using gui::CameraDialog;
using kt::FakePrompter;

namespace {

std::shared_ptr<Camera> cam(int n, const QString& name = {}) {
  auto c = std::make_shared<Camera>(n);
  c->name = name;
  c->host = QStringLiteral("10.0.0.%1").arg(n);
  return c;
}

class CameraDialogTest : public ::testing::Test {
 protected:
  kt::TempHome home;
  kt::BrandTable brands{home.root()};
  Config config;
  std::shared_ptr<FakePrompter> prompts = std::make_shared<FakePrompter>();

  void SetUp() override { config.settings.recordings_dir = home.root() + "/rec"; }
  void TearDown() override { EXPECT_TRUE(kt::tasks_settled()); }

  std::unique_ptr<CameraDialog> open(std::shared_ptr<Camera> c = nullptr, std::optional<Json> preset = std::nullopt) {
    return std::make_unique<CameraDialog>(config, std::move(c), std::move(preset), nullptr, prompts);
  }
  static void set_data(QComboBox* box, const QString& data) { box->setCurrentIndex(box->findData(data)); }
};

TEST_F(CameraDialogTest, LoadsANewCameraAtTheLowestFreeNumber) {
  config.cameras = {cam(1), cam(2), cam(4)};
  auto d = open();
  EXPECT_EQ(d->windowTitle(), "Thêm camera");
  EXPECT_EQ(d->number->text(), "CAM03");
  EXPECT_EQ(d->port->value(), 554);  // the record's default, not a brand's
  EXPECT_EQ(d->password->echoMode(), QLineEdit::Password);
  d->show_password->setChecked(true);
  EXPECT_EQ(d->password->echoMode(), QLineEdit::Normal);
  d->show_password->setChecked(false);
  EXPECT_EQ(d->password->echoMode(), QLineEdit::Password);
  EXPECT_EQ(d->motion_in_use, nullptr);  // no service runs

  config.cameras.clear();
  for (int n = 1; n <= config::MAX_CAMERAS; ++n) config.cameras.push_back(cam(n));
  EXPECT_EQ(open()->number->text(), "CAM01");

  // A preset: its number, host and device id; fields it does not name keep their defaults.
  config.cameras = {cam(1)};
  auto p = open(nullptr, Json{{"number", 9}, {"host", "10.1.1.9"}, {"device_id", "IPC-A"}, {"nonsense", 1}});
  EXPECT_EQ(p->number->value(), 9);
  EXPECT_EQ(p->host->text(), "10.1.1.9");
  EXPECT_EQ(p->preset_id(), "IPC-A");
  EXPECT_EQ(p->original(), nullptr);
  EXPECT_EQ(p->windowTitle(), "Thêm camera");
}

TEST_F(CameraDialogTest, LoadsAnEditedCameraAsStoredAndLeavesItAlone) {
  auto c = cam(12, "Kho");
  c->brand = "hikvision";
  c->port = 7554;  // not the brand's port: kept at opening
  c->username = "op";
  c->set_password("p@ss word");
  c->channel = 3;
  c->schedule_id = "night";
  c->storage_id = "gone";  // an extra disk no longer configured
  c->motion_events = false;
  c->motion_sensitivity = 15;
  c->record_mode = "smart";
  c->enabled = false;
  config.settings.segment_schedules = Json::array({Json{{"id", "night"}, {"name", "Đêm"}}});
  config.cameras = {c};
  const Camera before = *c;
  auto d = open(c);
  EXPECT_EQ(d->windowTitle(), "Sửa camera");
  EXPECT_EQ(d->number->text(), "CAM12");
  EXPECT_EQ(d->name->text(), "Kho");
  EXPECT_EQ(d->brand->currentData().toString(), "hikvision");
  EXPECT_EQ(d->port->value(), 7554);
  EXPECT_EQ(d->username->text(), "op");
  EXPECT_EQ(d->password->text(), "p@ss word");
  EXPECT_EQ(d->channel->value(), 3);
  EXPECT_EQ(d->motion_sens->value(), 10);
  EXPECT_FALSE(d->motion_source->isEnabled());
  EXPECT_FALSE(d->motion_sens->isEnabled());
  d->motion->setChecked(true);
  EXPECT_TRUE(d->motion_source->isEnabled() && d->motion_sens->isEnabled());
  d->motion->setChecked(false);
  EXPECT_FALSE(d->motion_source->isEnabled());
  EXPECT_EQ(d->record_mode->currentData().toString(), "smart");
  EXPECT_FALSE(d->enabled->isChecked());
  EXPECT_EQ(d->schedule->currentData().toString(), "night");
  // The default schedule was put at the head of the live settings at opening.
  ASSERT_EQ(config.settings.segment_schedules.size(), 2u);
  EXPECT_EQ(config.settings.segment_schedules[0]["name"], "Mặc định");
  EXPECT_EQ(d->schedule->itemText(0), "Mặc định");
  EXPECT_EQ(d->storage->currentData().toString(), "");
  EXPECT_TRUE(d->storage->currentText().startsWith("Ổ chính – "));
  d->name->setText("Khác");
  d->port->setValue(9);
  d->reject();
  EXPECT_EQ(*c, before);
  EXPECT_TRUE(d->cameras().empty());
}

TEST_F(CameraDialogTest, AStoredAddressTheComposerRefusesStillOpensForMending) {
  auto c = cam(4);
  c->conn = "custom";
  c->main_url = "rtsp://[::1/live";  // unmatched bracket
  config.cameras = {c};
  auto d = open(c);
  EXPECT_EQ(d->main_url->text(), "rtsp://[::1/live");
  EXPECT_EQ(d->preview->text(), "");
  d->main_url->setText("rtsp://[::1]/live");
  EXPECT_EQ(d->preview->text(), "rtsp://admin@[::1]/live");
}

TEST_F(CameraDialogTest, OutOfRangeValuesShowAsTheNearestBound) {
  struct Case {
    const char* brand;
    const char* conn;
    int number, port, sensitivity;
    QString number_text;
    int port_shown, sens_shown;
    const char* brand_shown;
    const char* conn_shown;
  };
  const Case cases[] = {
      {"imou", "rtsp", 100, 0, 0, "CAM100", 1, 1, "imou", "rtsp"},
      {"nosuch", "weird", 7, 70000, 6, "CAM07", 65535, 6, "imou", "rtsp"},
      {"tapo", "custom", 300, 554, 11, "CAM256", 554, 10, "tapo", "custom"},
  };
  for (const auto& k : cases) {
    auto c = cam(k.number);
    c->brand = k.brand;
    c->conn = k.conn;
    c->port = k.port;
    c->motion_sensitivity = k.sensitivity;
    auto d = open(c);
    EXPECT_EQ(d->number->text(), k.number_text);
    EXPECT_EQ(d->port->value(), k.port_shown) << k.number;
    EXPECT_EQ(d->motion_sens->value(), k.sens_shown);
    EXPECT_EQ(d->brand->currentData().toString(), k.brand_shown);
    EXPECT_EQ(d->conn->currentData().toString(), k.conn_shown);
  }
}

TEST_F(CameraDialogTest, RowsFollowTheConnectionKind) {
  // port, onvif port, host enabled, channel, run length, agent, label, fetch, credentials,
  // addresses, read-only
  struct Case {
    const char* conn;
    bool is_new;
    gui::camera_form::KindView v;
  };
  const Case cases[] = {
      {"rtsp", true, {true, false, true, true, false, false, "Kênh:", false, true, false, false}},
      {"onvif", true, {false, true, true, false, false, false, "Kênh:", true, true, true, true}},
      {"nvr", true, {true, false, true, true, true, false, "Kênh:", false, true, false, false}},
      {"nvr", false, {true, false, true, true, false, false, "Kênh:", false, true, false, false}},
      {"agentdvr", true, {true, false, true, false, false, true, "Camera:", false, false, false, false}},
      {"custom", false, {false, false, false, false, false, false, "Kênh:", false, true, true, false}},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(std::string(k.conn) + (k.is_new ? " new" : " edited"));
    auto c = cam(5);
    c->conn = k.conn;
    c->host = k.conn == std::string("agentdvr") ? "" : "10.0.0.5";
    if (!k.is_new) config.cameras = {c};
    auto d = k.is_new ? open(nullptr, Json{{"conn", k.conn}, {"host", c->host.toStdString()}}) : open(c);
    gui::camera_form::KindView seen;
    seen.port = !d->port->isHidden();
    EXPECT_EQ(d->port_label->isHidden(), d->port->isHidden());
    seen.onvif_port = !d->onvif_port->isHidden();
    EXPECT_EQ(d->onvif_label->isHidden(), d->onvif_port->isHidden());
    seen.host_enabled = d->host->isEnabled();
    EXPECT_FALSE(d->host->isHidden());
    seen.channel = !d->channel->isHidden();
    seen.channel_count = !d->channel_count->isHidden();
    seen.agent = !d->agent_list->isHidden();
    EXPECT_EQ(d->agent_load->isHidden(), d->agent_list->isHidden());
    seen.channel_label = d->channel_label->text();
    // No label stands alone in a row without its fields.
    EXPECT_EQ(d->channel_label->isHidden(), !seen.channel && !seen.agent);
    seen.onvif_fetch = !d->onvif_fetch->isHidden();
    seen.credentials = !d->username->isHidden();
    for (QWidget* w : std::initializer_list<QWidget*>{d->password, d->user_label, d->pw_label})
      EXPECT_EQ(!w->isHidden(), seen.credentials);
    seen.addresses = !d->main_url->isHidden();
    for (QWidget* w : std::initializer_list<QWidget*>{d->sub_url, d->main_label, d->sub_label})
      EXPECT_EQ(!w->isHidden(), seen.addresses);
    seen.addresses_read_only = d->main_url->isReadOnly();
    EXPECT_EQ(d->sub_url->isReadOnly(), seen.addresses_read_only);
    EXPECT_EQ(seen, k.v);
    config.cameras.clear();
  }
}

TEST_F(CameraDialogTest, BrandAndKindDefaults) {
  auto d = open();
  // Brand change under a template kind: the brand's port replaces a typed one.
  d->port->setValue(1234);
  set_data(d->brand, "hikvision");
  EXPECT_EQ(d->port->value(), 10554);
  EXPECT_EQ(d->username->text(), "admin");  // kept: not empty
  // Under onvif the port stays, but an empty user name is filled from the brand.
  set_data(d->conn, "onvif");
  d->port->setValue(1234);
  d->username->clear();
  set_data(d->brand, "nomodel");
  EXPECT_EQ(d->port->value(), 1234);
  EXPECT_EQ(d->username->text(), "root");
  d->username->clear();
  set_data(d->brand, "tapo");  // no user name of its own
  EXPECT_EQ(d->username->text(), "admin");
  // Back to a template kind: the brand's port.
  set_data(d->conn, "nvr");
  EXPECT_EQ(d->port->value(), 8554);
  // A brand without a port of its own gives 554.
  set_data(d->brand, "nomodel");
  EXPECT_EQ(d->port->value(), 554);
  // Agent DVR with a host typed before keeps it; back to rtsp keeps the host too.
  d->host->setText("10.0.0.77");
  set_data(d->conn, "agentdvr");
  EXPECT_EQ(d->host->text(), "10.0.0.77");
  EXPECT_EQ(d->port->value(), 8090);
  set_data(d->conn, "rtsp");
  EXPECT_EQ(d->host->text(), "10.0.0.77");
  EXPECT_EQ(d->port->value(), 554);
}

TEST_F(CameraDialogTest, PreviewMasksThePasswordAndNotesTheKind) {
  struct Case {
    const char* conn;
    const char* brand;
    const char* main;
    const char* password;
    QString preview;
    QString note;  // empty: hidden
  };
  const QString custom_note = "Tài khoản/mật khẩu ở trên sẽ tự chèn vào URL nếu URL chưa có.";
  const QString no_template = "Hãng này chưa có mẫu URL – hãy chọn kiểu kết nối ONVIF hoặc URL tùy chỉnh.";
  const Case cases[] = {
      {"rtsp", "imou", "", "s3cret", "rtsp://admin:***@10.0.0.5:554/cam/realmonitor?channel=1&subtype=0", ""},
      {"rtsp", "imou", "", "", "rtsp://admin@10.0.0.5:554/cam/realmonitor?channel=1&subtype=0", ""},
      // The password in a query key, and its percent-encoded form.
      {"nvr", "tapo", "", "s3cret", "rtsp://10.0.0.5:554/stream1?user=admin&pwd=***",
       "Bật tài khoản camera trong ứng dụng Tapo."},
      {"rtsp", "nomodel", "", "x", "—", "Ghi chú riêng.\n" + no_template},
      {"custom", "imou", "", "s3cret", "—", custom_note},
      // A custom address that carries the typed password where no mask pattern looks.
      {"custom", "imou", "rtsp://10.0.0.9/live?code=s3cret", "s3cret", "rtsp://admin:***@10.0.0.9/live?code=***",
       custom_note},
      {"onvif", "imou", "", "s3cret", "—", ""},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(std::string(k.conn) + " " + k.brand + " " + k.main);
    auto c = cam(5);
    c->brand = k.brand;
    c->conn = k.conn;
    c->main_url = k.main;
    c->set_password(k.password);
    auto d = open(c);
    EXPECT_EQ(d->preview->text(), k.preview);
    EXPECT_FALSE(d->preview->text().contains(k.password) && QString(k.password).size() > 1);
    EXPECT_EQ(d->note->text(), k.note);
    EXPECT_EQ(d->note->isHidden(), k.note.isEmpty());
  }
  // The preview follows typing.
  auto d = open();
  d->host->setText("10.0.0.8");
  d->password->setText("topsecret");
  EXPECT_EQ(d->preview->text(), "rtsp://admin:***@10.0.0.8:554/cam/realmonitor?channel=1&subtype=0");
  d->channel->setValue(2);
  EXPECT_TRUE(d->preview->text().contains("channel=2"));
  set_data(d->conn, "agentdvr");
  EXPECT_TRUE(d->note->text().endsWith("Hình được Agent DVR chuyển mã lại – tốn CPU hơn kết nối trực tiếp."));
}

TEST_F(CameraDialogTest, RecordFromTheForm) {
  auto edited = cam(7);
  edited->device_id = "DS-2CD";
  edited->mac = "aa:bb:cc:dd:ee:ff";
  config.cameras = {edited};
  auto d = open(edited);
  d->name->setText("  Cổng  ");
  d->host->setText(" 10.0.0.70 ");
  d->username->setText(" op ");
  d->password->setText("  pw  ");
  set_data(d->conn, "custom");
  d->main_url->setText(" rtsp://10.0.0.70/a ");
  d->sub_url->setText(" rtsp://10.0.0.70/b ");
  Camera c = d->build();
  EXPECT_EQ(c.number, 7);
  EXPECT_EQ(c.name, "Cổng");
  EXPECT_EQ(c.host, "10.0.0.70");
  EXPECT_EQ(c.username, "op");
  EXPECT_EQ(c.password(), "  pw  ");
  EXPECT_EQ(c.main_url, "rtsp://10.0.0.70/a");
  EXPECT_EQ(c.sub_url, "rtsp://10.0.0.70/b");
  EXPECT_EQ(c.device_id, "DS-2CD");
  EXPECT_EQ(c.mac, "aa:bb:cc:dd:ee:ff");
  EXPECT_EQ(c.schedule_id, "");
  EXPECT_EQ(c.storage_id, "");
  EXPECT_EQ(c.conn, "custom");
  // Given number and channel win; zero means the form's.
  c = d->build(9, 4);
  EXPECT_EQ(c.number, 9);
  EXPECT_EQ(c.channel, 4);
  EXPECT_EQ(d->build(0, 0).number, 7);
  d->password->clear();
  EXPECT_TRUE(d->build().password_enc.isEmpty());
  // A new camera from a preset: its device id, no MAC.
  auto n = open(nullptr, Json{{"device_id", "IPC-F22"}, {"mac", "11:22:33:44:55:66"}});
  EXPECT_EQ(n->build().device_id, "IPC-F22");
  EXPECT_EQ(n->build().mac, "");
}

TEST_F(CameraDialogTest, APasswordThisKeyCannotReadIsKeptUnlessOneIsTyped) {
  auto c = cam(5);
  c->username = "op";
  c->password_enc = QString::fromStdString(crypto::Fernet(crypto::Fernet::generate_key()).encrypt("theirs", 1));
  config.cameras = {c};
  c->brand = "imou";
  c->conn = "rtsp";
  auto d = open(c);
  EXPECT_TRUE(d->password->text().isEmpty());
  EXPECT_FALSE(d->password->placeholderText().isEmpty());
  // The address still shows, its password hidden, with the reason under it; the test says why it
  // cannot run instead of trying the camera with another password.
  const QString unreadable = "Không đọc được mật khẩu đã lưu bằng khóa của máy này – hãy nhập lại mật khẩu.";
  EXPECT_EQ(d->preview->text(), "rtsp://op:***@10.0.0.5:554/cam/realmonitor?channel=1&subtype=0");
  EXPECT_EQ(d->note->text(), unreadable);
  EXPECT_FALSE(d->note->isHidden());
  d->test();
  EXPECT_EQ(d->test_result->text(), "✘ " + unreadable);
  EXPECT_EQ(d->test_result->property("state").toString(), "error");
  EXPECT_TRUE(d->test_btn->isEnabled());
  d->name->setText("Cổng");
  EXPECT_EQ(d->build().password_enc, c->password_enc);  // a Save of another field keeps it
  d->password->setText("mới");
  EXPECT_EQ(d->build().password(), "mới");
  EXPECT_EQ(d->preview->text(), "rtsp://op:***@10.0.0.5:554/cam/realmonitor?channel=1&subtype=0");
  EXPECT_TRUE(d->note->isHidden());
}

TEST_F(CameraDialogTest, SaveRefusesIncompleteForms) {
  struct Case {
    const char* conn;
    const char* host;
    const char* main;
    int number, count;
    QString title, text;  // empty title: accepted
  };
  const QString missing = "Thiếu thông tin";
  const QString bad_address = "Sai địa chỉ luồng";
  const QString bad_address_text = "Địa chỉ luồng phải bắt đầu bằng rtsp://, rtsps://, http:// hoặc https://.";
  const Case cases[] = {
      {"rtsp", "  ", "", 5, 1, missing, "Hãy nhập địa chỉ IP."},
      {"agentdvr", "", "", 5, 1, missing, "Hãy nhập địa chỉ IP."},
      {"nvr", "", "", 5, 1, missing, "Hãy nhập địa chỉ IP."},
      {"onvif", "10.0.0.5", "", 5, 1, missing, "Hãy bấm 'Lấy luồng từ ONVIF'."},
      {"custom", "", " ", 5, 1, missing, "Hãy nhập URL luồng chính."},
      {"custom", "", "rtsp://x/y", 5, 1, "", ""},
      // The service's own scheme rule: what it would refuse is not saved.
      {"custom", "", "rtsp:file:/etc/passwd", 5, 1, bad_address, bad_address_text},
      {"custom", "", "file:///etc/passwd", 5, 1, bad_address, bad_address_text},
      {"custom", "", "concat:rtsp://x/y", 5, 1, bad_address, bad_address_text},
      {"onvif", "10.0.0.5", "-i rtsp://x/y", 5, 1, bad_address, bad_address_text},
      {"custom", "", "HTTPS://x/y", 5, 1, "", ""},
      {"rtsp", "10.0.0.5", "", 256, 1, "", ""},
      {"nvr", "10.0.0.5", "", 254, 4, "Quá số camera", "Tối đa CAM256."},
      {"nvr", "10.0.0.5", "", 253, 4, "", ""},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(std::string(k.conn) + " " + std::to_string(k.number));
    prompts->boxes.clear();
    auto d = open();
    set_data(d->conn, k.conn);
    d->host->setText(k.host);
    d->main_url->setText(k.main);
    d->number->setValue(k.number);
    d->channel_count->setValue(k.count);
    d->save();
    if (k.title.isEmpty()) {
      EXPECT_TRUE(prompts->boxes.empty());
      EXPECT_EQ(d->result(), QDialog::Accepted);
      EXPECT_EQ(int(d->cameras().size()), k.count);
    } else {
      ASSERT_EQ(prompts->boxes.size(), 1u);
      EXPECT_EQ(prompts->boxes[0].kind, "warning");
      EXPECT_EQ(prompts->boxes[0].title, k.title);
      EXPECT_EQ(prompts->boxes[0].text, k.text);
      EXPECT_TRUE(d->is_open());
      EXPECT_TRUE(d->cameras().empty());
    }
  }
}

TEST_F(CameraDialogTest, ChannelRunsAndTheOverwriteQuestion) {
  struct Case {
    const char* base;
    int start, count;
    std::vector<bool> answers;
    QString question;  // empty: none asked
    std::vector<QString> names;  // empty: not accepted
  };
  const Case cases[] = {
      {"Kho", 5, 4, {}, "", {"Kho K1", "Kho K2", "Kho K3", "Kho K4"}},
      {"", 5, 3, {}, "", {"Kênh 1", "Kênh 2", "Kênh 3"}},
      {"Kho", 5, 1, {}, "", {"Kho"}},  // a single camera keeps its name as typed
      {"Kho", 2, 3, {true}, "CAM03, CAM04 đã có. Ghi đè?", {"Kho K1", "Kho K2", "Kho K3"}},
      {"Kho", 2, 3, {false}, "CAM03, CAM04 đã có. Ghi đè?", {}},
      {"Kho", 99, 3, {true}, "CAM100 đã có. Ghi đè?", {"Kho K1", "Kho K2", "Kho K3"}},
  };
  config.cameras = {cam(3), cam(4), cam(100)};
  for (const auto& k : cases) {
    SCOPED_TRACE(std::to_string(k.start) + "+" + std::to_string(k.count));
    prompts->boxes.clear();
    prompts->questions = {k.answers.begin(), k.answers.end()};
    auto d = open();
    set_data(d->conn, "nvr");
    d->host->setText("10.0.0.50");
    d->name->setText(k.base);
    d->number->setValue(k.start);
    d->channel->setValue(1);
    d->channel_count->setValue(k.count);
    d->save();
    if (k.question.isEmpty()) {
      EXPECT_TRUE(prompts->boxes.empty());
    } else {
      ASSERT_EQ(prompts->boxes.size(), 1u);
      EXPECT_EQ(prompts->boxes[0].title, "Trùng số camera");
      EXPECT_EQ(prompts->boxes[0].text, k.question);
    }
    ASSERT_EQ(d->cameras().size(), k.names.size());
    EXPECT_EQ(d->is_open(), k.names.empty());
    for (size_t i = 0; i < k.names.size(); ++i) {
      EXPECT_EQ(d->cameras()[i].number, k.start + int(i));
      EXPECT_EQ(d->cameras()[i].channel, 1 + int(i));
      EXPECT_EQ(d->cameras()[i].name, k.names[i]);
      EXPECT_EQ(d->cameras()[i].conn, "nvr");
    }
  }
  // Editing: its own number never counts, a run is never made, another camera's number asks.
  auto three = config.camera(3);
  three->conn = "nvr";
  prompts->boxes.clear();
  auto e = open(three);
  EXPECT_TRUE(e->channel_count->isHidden());
  e->channel_count->setValue(4);
  e->save();
  EXPECT_TRUE(prompts->boxes.empty());
  ASSERT_EQ(e->cameras().size(), 1u);
  EXPECT_EQ(e->cameras()[0].number, 3);
  auto f = open(three);
  f->number->setValue(4);
  prompts->questions = {false};
  f->save();
  ASSERT_EQ(prompts->boxes.size(), 1u);
  EXPECT_EQ(prompts->boxes[0].text, "CAM04 đã có. Ghi đè?");
  f->reject();
  EXPECT_TRUE(f->cameras().empty());
}

// ---- network actions ----

class CameraDialogNetwork : public CameraDialogTest {};

TEST_F(CameraDialogNetwork, StreamTestAgainstTheTestCamera) {
  kt::TestCamera camera({.auth = kt::CameraAuth::digest, .user = "admin", .password = "secret"});
  struct Case {
    QString address;
    QString password;
    bool ok;
    QString text;  // after the mark
  };
  const QString good = camera.url("/main", false);
  const Case cases[] = {
      {good, "secret", true, "H264 640x360 @ 15 fps"},
      {good, "wrong", false,
       "Sai tài khoản hoặc mật khẩu (401). Nhập sai nhiều lần camera sẽ tạm khóa khoảng 30 phút."},
      {camera.url("/nothing", false), "secret", false, "Sai đường dẫn luồng (404) – thử chọn hãng khác hoặc ONVIF."},
      {"rtsp://127.0.0.1:1/main", "secret", false,
       "Camera từ chối kết nối – kiểm tra cổng RTSP và đã bật RTSP chưa."},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.address.toStdString() + " " + k.password.toStdString());
    auto d = open();
    set_data(d->conn, "custom");
    d->main_url->setText(k.address);
    d->username->setText("admin");
    d->password->setText(k.password);
    d->test_result->setProperty("state", "error");
    d->test();
    EXPECT_FALSE(d->test_btn->isEnabled());
    EXPECT_EQ(d->test_result->text(), "Đang kiểm tra…");
    EXPECT_EQ(d->test_result->property("state").toString(), "");
    ASSERT_TRUE(kt::wait_until([&] { return d->test_btn->isEnabled(); }, 30000));
    EXPECT_EQ(d->test_result->text(), (k.ok ? "✔ " : "✘ ") + k.text);
    EXPECT_EQ(d->test_result->property("state").toString(), k.ok ? "ok" : "error");
  }
  // Nothing to compose: probe's own answer, no process.
  auto d = open();
  set_data(d->conn, "onvif");
  d->test();
  ASSERT_TRUE(kt::wait_until([&] { return d->test_btn->isEnabled(); }));
  EXPECT_EQ(d->test_result->text(), "✘ Chưa đủ thông tin để tạo địa chỉ luồng.");
  EXPECT_EQ(d->test_result->property("state").toString(), "error");
}

TEST_F(CameraDialogNetwork, ACompletionNeverReachesAClosedDialog) {
  kt::FakeHttpServer silent([](const kt::HttpRequest&) { return kt::HttpReply::silence(); });
  auto d = open();
  set_data(d->conn, "custom");
  d->main_url->setText("http://127.0.0.1:" + QString::number(silent.port()) + "/never");
  d->test();
  set_data(d->conn, "onvif");
  d->host->setText("127.0.0.1");
  d->onvif_port->setValue(silent.port());
  d->fetch_onvif();
  d->reject();
  ASSERT_TRUE(kt::tasks_settled());
  EXPECT_EQ(d->test_result->text(), "Đang kiểm tra…");
  EXPECT_FALSE(d->test_btn->isEnabled());
  EXPECT_EQ(d->onvif_fetch->text(), "Đang lấy luồng…");
  EXPECT_TRUE(prompts->boxes.empty());
  // A dialog destroyed while its work runs: the result is dropped.
  auto gone = open();
  set_data(gone->conn, "custom");
  gone->main_url->setText("http://127.0.0.1:" + QString::number(silent.port()) + "/never");
  gone->test();
  gone.reset();
}

TEST_F(CameraDialogNetwork, OnvifFetch) {
  kt::FakeOnvif dev;
  std::string password;
  {
    std::lock_guard lock(dev.mutex);
    password = dev.password;
  }
  struct Case {
    std::vector<kt::OnvifProfile> profiles;
    QString pw;
    QString main, sub, result;  // expected after the fetch
    QString warning;            // expected box text (prefix); empty: none
  };
  const QString before_main = "rtsp://old/main", before_sub = "rtsp://old/sub";
  const Case cases[] = {
      {{{"p1", "Main", "rtsp://127.0.0.1:554/live/1"}}, "", "rtsp://127.0.0.1:554/live/1", "",
       "Tìm thấy 1 luồng: Main", ""},
      {{{"p1", "Main", "rtsp://127.0.0.1/a?x=1&amp;y=2"}, {"p2", "", "rtsp://127.0.0.1/b"}, {"p3", "Third", "rtsp://127.0.0.1/c"}},
       "", "rtsp://127.0.0.1/a?x=1&y=2", "rtsp://127.0.0.1/b", "Tìm thấy 3 luồng: Main, p2, Third", ""},
      // Only RTSP addresses are stored; one on another host is stored with a warning.
      {{{"p1", "Web", "http://127.0.0.1/video.mjpg"}, {"p2", "Main", "RTSP://10.9.9.9/main"}, {"p3", "Sub", "rtsps://127.0.0.1/sub"}},
       "", "RTSP://10.9.9.9/main", "rtsps://127.0.0.1/sub", "Tìm thấy 2 luồng: Main, Sub",
       "Bỏ qua luồng Web: địa chỉ không phải RTSP (http://127.0.0.1/video.mjpg).\n"
       "Luồng Main trỏ tới máy khác (10.9.9.9), không phải 127.0.0.1 – hãy kiểm tra lại."},
      // An address that reaches this PC is called so, never another machine.
      {{{"p1", "Main", "rtsp://0.0.0.0/main"}}, "", "rtsp://0.0.0.0/main", "", "Tìm thấy 1 luồng: Main",
       "Luồng Main trỏ tới chính máy tính này (0.0.0.0), không phải camera 127.0.0.1 – hãy kiểm tra lại."},
      {{{"p1", "Main", "file:///etc/passwd"}}, "", before_main, before_sub, "", "Camera không trả về địa chỉ luồng RTSP nào."},
      {{{"p1", "Main", "rtsp:file:/etc/passwd"}}, "", before_main, before_sub, "", "Camera không trả về địa chỉ luồng RTSP nào."},
      {{{"p1", "Main", "rtsp://127.0.0.1/a"}}, "wrong", before_main, before_sub, "",
       "Sai tài khoản/mật khẩu hoặc camera từ chối ONVIF."},
      // A profile name the camera writes as markup is shown as the characters it is.
      {{{"p1", "&lt;h1&gt;Main&lt;br&gt;&lt;br&gt;X&lt;/h1&gt;", "rtsp://127.0.0.1/a"}}, "", "rtsp://127.0.0.1/a", "",
       "Tìm thấy 1 luồng: <h1>Main<br><br>X</h1>", ""},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.main.toStdString());
    {
      std::lock_guard lock(dev.mutex);
      dev.profiles = k.profiles;
    }
    prompts->boxes.clear();
    auto d = open();
    set_data(d->conn, "onvif");
    d->host->setText("127.0.0.1");
    d->onvif_port->setValue(dev.port());
    d->username->setText("admin");
    d->password->setText(k.pw.isEmpty() ? QString::fromStdString(password) : k.pw);
    d->main_url->setText(before_main);
    d->sub_url->setText(before_sub);
    d->fetch_onvif();
    EXPECT_FALSE(d->onvif_fetch->isEnabled());
    EXPECT_EQ(d->onvif_fetch->text(), "Đang lấy luồng…");
    ASSERT_TRUE(kt::wait_until([&] { return d->onvif_fetch->isEnabled(); }));
    EXPECT_EQ(d->onvif_fetch->text(), "Lấy luồng từ ONVIF");
    EXPECT_EQ(d->main_url->text(), k.main);
    EXPECT_EQ(d->sub_url->text(), k.sub);
    EXPECT_EQ(d->test_result->text(), k.result);
    QLabel plain(k.result);
    plain.setTextFormat(Qt::PlainText);
    plain.setWordWrap(true);
    EXPECT_EQ(d->test_result->sizeHint(), plain.sizeHint());
    if (k.warning.isEmpty()) {
      EXPECT_TRUE(prompts->boxes.empty());
    } else {
      ASSERT_EQ(prompts->boxes.size(), 1u);
      EXPECT_EQ(prompts->boxes[0].title, "ONVIF");
      EXPECT_EQ(prompts->boxes[0].text, k.warning);
    }
  }
  // No host: a warning and no request.
  prompts->boxes.clear();
  auto d = open();
  set_data(d->conn, "onvif");
  d->fetch_onvif();
  ASSERT_EQ(prompts->boxes.size(), 1u);
  EXPECT_EQ(prompts->boxes[0].text, "Nhập địa chỉ IP trước.");
  EXPECT_TRUE(d->onvif_fetch->isEnabled());
}

TEST_F(CameraDialogNetwork, AgentDvrPick) {
  std::string answer = R"({"objectList": [
      {"typeID": 2, "id": 3, "name": "Cổng"}, {"typeID": 1, "id": 4, "name": "Mic"},
      {"typeID": 2, "id": 7, "name": "Kho - sau"}, {"typeID": 2, "id": 300}]})";
  std::mutex m;
  kt::FakeHttpServer agent([&](const kt::HttpRequest& req) {
    std::lock_guard lock(m);
    if (req.path != "/command/getObjects") return kt::HttpReply(404);
    return kt::HttpReply(200, answer, {{"Content-Type", "application/json"}});
  });
  // Editing camera 9 (Agent DVR id 7): the list loads at opening and preselects id 7.
  auto c = cam(9);
  c->conn = "agentdvr";
  c->host = "127.0.0.1";
  c->port = agent.port();
  c->channel = 7;
  config.cameras = {c};
  auto d = open(c);
  int channel_changes = 0;
  QObject::connect(d->channel, &QSpinBox::valueChanged, [&] { ++channel_changes; });
  ASSERT_TRUE(kt::wait_until([&] { return d->agent_list->count() == 3; }));
  EXPECT_EQ(d->agent_list->itemText(0), "3 - Cổng");
  EXPECT_EQ(d->agent_list->currentText(), "7 - Kho - sau");
  EXPECT_EQ(d->channel->value(), 7);
  EXPECT_EQ(d->name->text(), "Kho - sau");  // the name after the first " - " only
  EXPECT_EQ(channel_changes, 0);
  // A typed name stays; an id above 256 is bounded by the field.
  d->name->setText("Sân");
  d->agent_list->setCurrentIndex(2);
  EXPECT_EQ(d->channel->value(), 256);
  EXPECT_EQ(d->name->text(), "Sân");
  // Reload when id 7 is gone: the first camera's id replaces the channel, once.
  {
    std::lock_guard lock(m);
    answer = R"({"objectList": [{"typeID": 2, "id": 5, "name": "Năm"}, {"typeID": 2, "id": 6, "name": "Sáu"}]})";
  }
  channel_changes = 0;
  d->load_agent();
  EXPECT_FALSE(d->agent_load->isEnabled());
  ASSERT_TRUE(kt::wait_until([&] { return d->agent_load->isEnabled(); }));
  EXPECT_EQ(d->agent_list->count(), 2);
  EXPECT_EQ(d->channel->value(), 5);
  EXPECT_EQ(channel_changes, 1);
  // An unreachable server: the reason shows, the list stays.
  d->port->setValue(1);
  d->load_agent();
  ASSERT_TRUE(kt::wait_until([&] { return d->agent_load->isEnabled(); }));
  // In Vietnamese; curl's own words go to the log only.
  EXPECT_EQ(d->test_result->text(), "✘ Không đọc được Agent DVR: Không kết nối được – kiểm tra địa chỉ IP, cổng và mạng.");
  EXPECT_EQ(d->agent_list->count(), 2);
  // Switching to agentdvr with a list present loads nothing again.
  set_data(d->conn, "rtsp");
  set_data(d->conn, "agentdvr");
  EXPECT_TRUE(d->agent_load->isEnabled());
}

}  // namespace
