// The scan dialog: the brand guess and table texts as tables, the scan and the bulk add with a
// given device list and the fake ONVIF device, and the real WS-Discovery on a private network.
#include <gtest/gtest.h>

#include <QComboBox>
#include <QItemSelectionModel>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTableWidget>
#include <stdexcept>

#include "gui/cameras/camera_form.h"
#include "gui/cameras/scan_dialog.h"
#include "support/fake_onvif.h"
#include "support/fake_prompt.h"
#include "support/private_network.h"
#include "dialog_support.h"

using namespace korvessa;
namespace kt = korvessa::testing;
using config::Camera;
using config::Config;
using discovery::Device;
using gui::ScanDialog;

namespace {

// Leaves `source` at its default; the one test that cares about where an answer came from sets it
// afterwards.
Device dev(const QString& host, int port, const QString& hardware, const QString& name = {}) {
  Device d;
  d.host = host;
  d.port = port;
  d.hardware = hardware;
  d.name = name;
  return d;
}

TEST(ScanLogic, BrandGuessAndTableTexts) {
  // Each row fixes one rule. Port 8899 outranks the hardware text, so "DS-2CD1023" is vantech
  // there and hikvision on port 80. Case does not matter ("ds-x" is hikvision). "IPC-HFW-1230" and
  // "IPC-HFW1230" differ by one hyphen, yet only the first is imou. The name never decides the
  // brand ("DS-Name" stays other). The address drops port 80, and the model is cut at the first
  // underscore, taken from the name when the hardware is empty: "Cam_Front" gives "Cam".
  struct Case {
    Device d;
    const char* brand;
    const char* address;
    const char* model;
  };
  const Case cases[] = {
      {dev("10.0.0.2", 80, "DS-2CD1023"), "hikvision", "10.0.0.2", "DS-2CD1023"},
      {dev("10.0.0.3", 8899, "DS-2CD1023"), "vantech", "10.0.0.3:8899", "DS-2CD1023"},
      {dev("10.0.0.4", 80, "ipc-a22_x"), "imou", "10.0.0.4", "ipc-a22"},
      {dev("10.0.0.5", 80, "IPC-HFW-1230"), "imou", "10.0.0.5", "IPC-HFW-1230"},
      {dev("10.0.0.6", 80, "IPC-HFW1230"), "other", "10.0.0.6", "IPC-HFW1230"},
      {dev("10.0.0.7", 81, "ds-x"), "hikvision", "10.0.0.7:81", "ds-x"},
      {dev("10.0.0.8", 80, "", "Cam_Front"), "other", "10.0.0.8", "Cam"},
      {dev("10.0.0.9", 80, "A_B_C", "DS-Name"), "other", "10.0.0.9", "A"},
  };
  for (const auto& k : cases) {
    // The hosts differ from row to row, so the trace alone tells which row failed.
    SCOPED_TRACE(k.d.host.toStdString());
    EXPECT_EQ(gui::camera_form::guess_brand(k.d), k.brand);
    EXPECT_EQ(gui::camera_form::device_address_text(k.d), k.address);
    EXPECT_EQ(gui::camera_form::device_model_text(k.d), k.model);
  }
}

// Runs the dialog against a scripted discovery: a test fills `config` and `found` first, then
// calls open().
class ScanDialogTest : public ::testing::Test {
 protected:
  kt::TempHome home;
  kt::ShippedBrands brands;
  Config config;
  std::shared_ptr<kt::FakePrompter> prompts = std::make_shared<kt::FakePrompter>();
  // Read through `this` each time a scan runs, not copied when the dialog is made, so a test can
  // change it between two scans of one dialog. Change it only while no scan is running.
  std::vector<Device> found;
  std::string failure;  // non-empty: the next discovery fails with it

  // Runs after the test body has destroyed its dialogs but before the fixture's members go, so a
  // task still using `found` or `failure` is caught while they exist.
  void TearDown() override { EXPECT_TRUE(kt::tasks_settled()); }

  // The constructor itself starts the first scan, so the disabled button and the scanning text are
  // checked before any waiting. The checks are EXPECT because ASSERT needs a function returning
  // void; after a time-out the dialog is still returned.
  std::unique_ptr<ScanDialog> open() {
    auto d = std::make_unique<ScanDialog>(config, nullptr, prompts, [this] {
      // The text thrown here comes back in the status line after "Lỗi khi quét: ".
      if (!failure.empty()) throw std::runtime_error(failure);
      return found;
    });
    EXPECT_FALSE(d->scan_btn->isEnabled());
    EXPECT_EQ(d->status->text(), "Đang quét mạng…");
    EXPECT_TRUE(kt::wait_until([&] { return d->scan_btn->isEnabled(); }));
    return d;
  }
  // Needs an item in every cell of the row, as a missing one would be a null pointer here.
  static QStringList row(QTableWidget* t, int r) {
    QStringList out;
    for (int c = 0; c < t->columnCount(); ++c) out << t->item(r, c)->text();
    return out;
  }
  // Adds to the current selection and never clears it, so a second choice in the same dialog needs
  // clearSelection() first. The Rows flag widens the index in column 0 to its whole row.
  static void select(ScanDialog& d, std::initializer_list<int> rows) {
    for (int r : rows)
      d.table->selectionModel()->select(d.table->model()->index(r, 0),
                                        QItemSelectionModel::Select | QItemSelectionModel::Rows);
  }
};

TEST_F(ScanDialogTest, ScanFillsTheTableAndMarksKnownHosts) {
  auto off = std::make_shared<Camera>(1);
  off->host = "10.0.0.3";
  off->enabled = false;
  // A configured host name equals none of the found addresses, so it ticks no row.
  auto named = std::make_shared<Camera>(2);
  named->host = "cam.local";
  // Two devices at one address (a recorder and its camera): only the one at the configured
  // camera's ONVIF port is the camera.
  auto shared = std::make_shared<Camera>(3);
  shared->host = "10.0.0.5";
  shared->onvif_port = 8001;
  config.cameras = {off, named, shared};
  found = {dev("10.0.0.2", 80, "DS-2CD"), dev("10.0.0.3", 8899, "X"), dev("10.0.0.4", 80, "", "ipc_model"),
           dev("10.0.0.5", 8000, "NVR"), dev("10.0.0.5", 8001, "IPC")};
  found[0].source = "10.0.0.2";
  found[2].source = "172.16.0.9";  // it answered from another address than it names
  auto d = open();
  EXPECT_EQ(d->windowTitle(), "Quét camera trong mạng (ONVIF)");
  EXPECT_EQ(d->status->text(), "Tìm thấy 5 thiết bị.");
  ASSERT_EQ(d->table->rowCount(), 5);
  EXPECT_EQ(row(d->table, 0), QStringList({"10.0.0.2", "DS-2CD", "Hikvision", ""}));
  EXPECT_EQ(row(d->table, 1), QStringList({"10.0.0.3:8899", "X", "Vantech", "✔"}));
  // The hardware is empty, so the model comes from the name, "ipc_model" cut to "ipc", while the
  // brand takes nothing from that name.
  EXPECT_EQ(row(d->table, 2), QStringList({"10.0.0.4 (trả lời từ 172.16.0.9)", "ipc", "Hãng khác", ""}));
  EXPECT_EQ(row(d->table, 3), QStringList({"10.0.0.5:8000", "NVR", "Hãng khác", ""}));
  EXPECT_EQ(row(d->table, 4), QStringList({"10.0.0.5:8001", "IPC", "Hãng khác", "✔"}));
  EXPECT_FALSE(d->table->item(0, 0)->flags() & Qt::ItemIsEditable);
  EXPECT_EQ(d->username->text(), "admin");
  EXPECT_EQ(d->mode->currentData().toString(), "rtsp");

  // A failed scan empties the table and says why; the devices of the last good scan stay.
  failure = "socket: Network is unreachable";
  d->scan();
  // Relies on scan() disabling the button before it returns; otherwise this would pass at once on
  // the state left by the previous scan.
  ASSERT_TRUE(kt::wait_until([&] { return d->scan_btn->isEnabled(); }));
  EXPECT_EQ(d->status->text(), "Lỗi khi quét: socket: Network is unreachable");
  EXPECT_EQ(d->table->rowCount(), 0);
  EXPECT_EQ(d->devices().size(), 5u);
  // Nothing selected can be added then.
  d->add_selected();
  ASSERT_EQ(prompts->boxes.size(), 1u);
  EXPECT_EQ(prompts->boxes[0].title, "Chưa chọn");
  EXPECT_EQ(prompts->boxes[0].text, "Hãy chọn một hoặc nhiều camera trong bảng.");
  EXPECT_TRUE(d->is_open());

  failure.clear();
  found.clear();
  d->scan();
  ASSERT_TRUE(kt::wait_until([&] { return d->scan_btn->isEnabled(); }));
  EXPECT_EQ(d->status->text(), "Tìm thấy 0 thiết bị.");
}

TEST_F(ScanDialogTest, RtspBulkAddTakesTheLowestFreeNumbersWithoutAskingCameras) {
  // With 1, 2 and 4 taken, the lowest free numbers for three new cameras are 3, 5 and 6.
  for (int n : {1, 2, 4}) config.cameras.push_back(std::make_shared<Camera>(n));
  found = {dev("10.0.0.21", 80, "DS-2CD"), dev("10.0.0.22", 8899, "V"), dev("10.0.0.23", 80, "IPC-A_1"),
           dev("10.0.0.24", 80, "")};
  auto d = open();
  // The user name is expected back trimmed, as "op", but the password exactly as typed, since
  // blanks can be part of it.
  d->username->setText(" op ");
  d->password->setText("  pw");
  // Selected out of order on purpose: the cameras must come back in table order, 21, 22, 23, and
  // take their numbers in that order.
  select(*d, {2, 0, 1});
  d->add_selected();
  EXPECT_TRUE(prompts->boxes.empty());
  // Checked without waiting: these three brands need no answer from the camera in RTSP mode, so
  // add_selected() accepts the dialog before it returns.
  ASSERT_EQ(d->result(), QDialog::Accepted);
  ASSERT_EQ(d->cameras().size(), 3u);
  struct Want {
    int number;
    const char* name;
    const char* brand;
    const char* host;
    const char* device_id;
    int onvif_port;
  };
  // The name is the last part of the address, "21" for 10.0.0.21. The device id keeps the whole
  // hardware text, "IPC-A_1", although the table shortens it.
  const Want want[] = {{3, "21", "hikvision", "10.0.0.21", "DS-2CD", 80},
                       {5, "22", "vantech", "10.0.0.22", "V", 8899},
                       {6, "23", "imou", "10.0.0.23", "IPC-A_1", 80}};
  for (size_t i = 0; i < 3; ++i) {
    const Camera& c = d->cameras()[i];
    EXPECT_EQ(c.number, want[i].number);
    EXPECT_EQ(c.name, want[i].name);
    EXPECT_EQ(c.brand, want[i].brand);
    EXPECT_EQ(c.host, want[i].host);
    EXPECT_EQ(c.device_id, want[i].device_id);
    EXPECT_EQ(c.onvif_port, want[i].onvif_port);
    EXPECT_EQ(c.conn, "rtsp");
    EXPECT_EQ(c.username, "op");
    EXPECT_EQ(c.password(), "  pw");
    EXPECT_EQ(c.channel, 1);
    EXPECT_TRUE(c.main_url.isEmpty());
  }
  EXPECT_EQ(d->cameras()[0].port, 554);  // the brand's port in the shipped table

  // Exactly as many free numbers as rows proceeds; one fewer refuses the whole add.
  config.cameras.clear();
  // Leaves two numbers free, so three selected rows are one too many.
  for (int n = 1; n <= config::MAX_CAMERAS - 2; ++n) config.cameras.push_back(std::make_shared<Camera>(n));
  auto full = open();
  select(*full, {0, 1, 2});
  full->add_selected();
  ASSERT_EQ(prompts->boxes.size(), 1u);
  EXPECT_EQ(prompts->boxes[0].title, "Hết số camera");
  EXPECT_EQ(prompts->boxes[0].text, "Không đủ số camera trống.");
  EXPECT_TRUE(full->is_open());
  EXPECT_TRUE(full->cameras().empty());
  // Without this the third row would stay selected and the add would be refused again.
  full->table->clearSelection();
  select(*full, {0, 1});
  full->add_selected();
  ASSERT_EQ(full->cameras().size(), 2u);
  // Numbers 1 to MAX_CAMERAS - 2 are taken, so the second new camera gets MAX_CAMERAS itself; the
  // literal ties this test to a limit of 256.
  EXPECT_EQ(full->cameras()[1].number, 256);
}

TEST_F(ScanDialogTest, OnvifBulkAddFetchesAddressesAndListsFailures) {
  kt::FakeOnvif good;
  // The dialog has one password field for all selected rows, so the other fake devices are given
  // the first one's password. Their results then depend on their profiles, not on a refused login.
  std::string password;
  {
    std::lock_guard lock(good.mutex);
    good.profiles = {{"p1", "Main", "rtsp://127.0.0.1:554/main"}, {"p2", "Sub", "rtsp://127.0.0.1:554/sub"}};
    password = good.password;
  }
  kt::FakeOnvif single;
  {
    std::lock_guard lock(single.mutex);
    // One profile only: it becomes the main stream and the sub address stays empty.
    single.profiles = {{"p1", "Main", "rtsp://127.0.0.1/only"}};
    single.password = password;
  }
  kt::FakeOnvif odd;  // reports an address that is no RTSP stream
  {
    std::lock_guard lock(odd.mutex);
    odd.profiles = {{"p1", "Main", "file:///etc/shadow"}};
    odd.password = password;
  }
  // All four share one host, so the failure lines can be told apart only by their order. Port 1
  // stands for a camera that cannot be reached.
  found = {dev("127.0.0.1", good.port(), "DS-1"), dev("127.0.0.1", single.port(), "IPC-B_2"),
           dev("127.0.0.1", 1, ""), dev("127.0.0.1", odd.port(), "X")};
  auto d = open();
  d->mode->setCurrentIndex(d->mode->findData(config::CONN_ONVIF));
  d->password->setText(QString::fromStdString(password));
  select(*d, {0, 1, 2, 3});
  d->add_selected();
  EXPECT_FALSE(d->add_btn->isEnabled());
  EXPECT_EQ(d->status->text(), "Đang lấy luồng ONVIF…");
  // The dialog closes by itself once every selected camera has answered or failed.
  ASSERT_TRUE(kt::wait_until([&] { return !d->is_open(); }, 60000));
  EXPECT_EQ(d->result(), QDialog::Accepted);
  // The two failures are added as well, with an empty main address, so the operator can correct
  // them later.
  ASSERT_EQ(d->cameras().size(), 4u);
  EXPECT_EQ(d->cameras()[0].main_url, "rtsp://127.0.0.1:554/main");
  EXPECT_EQ(d->cameras()[0].sub_url, "rtsp://127.0.0.1:554/sub");
  EXPECT_EQ(d->cameras()[1].main_url, "rtsp://127.0.0.1/only");
  EXPECT_EQ(d->cameras()[1].sub_url, "");
  for (int i : {2, 3}) EXPECT_TRUE(d->cameras()[size_t(i)].main_url.isEmpty());
  for (const Camera& c : d->cameras()) EXPECT_EQ(c.conn, "onvif");
  ASSERT_EQ(prompts->boxes.size(), 1u);
  EXPECT_EQ(prompts->boxes[0].title, "Một số camera lỗi");
  const QStringList lines = prompts->boxes[0].text.split('\n');
  // One heading and one line for each of the two failed cameras, in row order.
  ASSERT_EQ(lines.size(), 3) << prompts->boxes[0].text.toStdString();
  EXPECT_EQ(lines[0], "Vẫn thêm vào danh sách, sửa lại sau:");
  // The network library's English words stay in the log.
  EXPECT_EQ(lines[1], "127.0.0.1: Không kết nối được ONVIF của camera – kiểm tra địa chỉ IP, cổng và mạng.");
  EXPECT_EQ(lines[2], "127.0.0.1: Camera không trả về địa chỉ luồng RTSP nào.");
}

TEST_F(ScanDialogTest, RtspChoiceForABrandWithoutTemplateAsksTheCamera_AndClosingDropsTheFetch) {
  kt::FakeHttpServer silent([](const kt::HttpRequest&) { return kt::HttpReply::silence(); });
  // "plain" matches no brand and so has no address template, which makes even RTSP mode ask the
  // camera. One such row is enough to hold up the whole add, although the DS-9 row needs no fetch.
  found = {dev("127.0.0.1", silent.port(), "plain"), dev("10.0.0.9", 80, "DS-9")};
  auto d = open();
  select(*d, {0, 1});
  d->add_selected();
  EXPECT_EQ(d->status->text(), "Đang lấy luồng ONVIF…");
  // "Đóng" while the camera does not answer: no warning, no acceptance, nothing returned.
  d->reject();
  // Waits for the abandoned fetch to end before checking, so a late result would have had its
  // chance to open a box or add a camera.
  ASSERT_TRUE(kt::tasks_settled(60000));
  EXPECT_TRUE(prompts->boxes.empty());
  EXPECT_EQ(d->result(), QDialog::Rejected);
  EXPECT_TRUE(d->cameras().empty());
}

// ---- the real WS-Discovery on a private network ----

void scan_and_add_inside() {
  // Comes first because the responder below answers from these two addresses.
  PRIVATE_NETWORK_OR_SKIP({}, {"10.9.0.30", "10.9.0.40"});
  kt::TempHome home;
  kt::ShippedBrands brands;
  kt::FakeOnvif device;
  std::string password;
  {
    std::lock_guard lock(device.mutex);
    device.profiles = {{"p1", "Main", "rtsp://127.0.0.1:554/main"}};
    password = device.password;
  }
  // Each entry pairs a reply with the address it is sent from. They are listed out of order so
  // that the table's sorting shows.
  kt::ProbeResponder responder({
      {kt::probe_match(device.base() + "/onvif/device_service", "IPC-K22_X", "Front"), "127.0.0.1"},
      {kt::probe_match("http://10.9.0.40:8899/onvif/device_service", "NVR", "Vt"), "10.9.0.40"},
      {kt::probe_match("http://10.9.0.30/onvif/device_service", "DS-2CD2043", "Gate"), "10.9.0.30"},
      // A second device at 10.9.0.40 that names itself on loopback: it is listed at the address
      // it answered from, beside the first, never as this PC's loopback.
      {kt::probe_match("http://127.0.0.1:8080/onvif/device_service", "CAM-LO", "Lo"), "10.9.0.40"},
  });
  Config config;
  auto known = std::make_shared<Camera>(1);
  known->host = "10.9.0.30";
  config.cameras = {known};
  auto prompts = std::make_shared<kt::FakePrompter>();
  // No discovery function is passed, unlike in the fixture, so the dialog runs its own.
  ScanDialog d(config, nullptr, prompts);
  ASSERT_TRUE(kt::wait_until([&] { return d.scan_btn->isEnabled(); }));
  ASSERT_EQ(d.status->text(), "Tìm thấy 4 thiết bị.");
  const auto cells = [&](int r) {
    QStringList out;
    for (int c = 0; c < 4; ++c) out << d.table->item(r, c)->text();
    return out;
  };
  // In address and port order: 10.9.0.30, 10.9.0.40 twice, then the loopback device (sorted by
  // its numbers).
  EXPECT_EQ(cells(0), QStringList({"10.9.0.30", "DS-2CD2043", "Hikvision", "✔"}));
  EXPECT_EQ(cells(1), QStringList({"10.9.0.40:8080", "CAM-LO", "Hãng khác", ""}));
  EXPECT_EQ(cells(2), QStringList({"10.9.0.40:8899", "NVR", "Vantech", ""}));
  // The fake device's port is known only at run time. This row is kept on loopback because its
  // answer came from loopback too.
  EXPECT_EQ(cells(3), QStringList({"127.0.0.1:" + QString::number(device.port()), "IPC-K22", "Imou", ""}));
  d.mode->setCurrentIndex(d.mode->findData(config::CONN_ONVIF));
  d.password->setText(QString::fromStdString(password));
  // Row 3 is the only one with a fake ONVIF device behind it to answer the fetch.
  d.table->selectRow(3);
  d.add_selected();
  ASSERT_TRUE(kt::wait_until([&] { return !d.is_open(); }, 30000));
  EXPECT_TRUE(prompts->boxes.empty());
  ASSERT_EQ(d.cameras().size(), 1u);
  // Number 1 belongs to the configured camera, so the new one gets 2.
  EXPECT_EQ(d.cameras()[0].number, 2);
  EXPECT_EQ(d.cameras()[0].brand, "imou");
  EXPECT_EQ(d.cameras()[0].device_id, "IPC-K22_X");
  EXPECT_EQ(d.cameras()[0].main_url, "rtsp://127.0.0.1:554/main");
  EXPECT_TRUE(kt::tasks_settled());
}

TEST(ScanDialogNetNamespace, DiscoversAndAddsOnAPrivateNetwork) {
  if (!kt::in_private_network()) {
    // The string must match this test's suite and name exactly, so rename them together. The rerun
    // finds itself inside the private network and goes on to the real body below.
    RERUN_IN_PRIVATE_NETWORK("ScanDialogNetNamespace.DiscoversAndAddsOnAPrivateNetwork");
    return;
  }
  scan_and_add_inside();
}

}  // namespace
