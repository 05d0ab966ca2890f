/*
 * Builds four of the setup wizard's screens and carries what the user types into the configuration
 * held by SetupWizard. Constructors create the widgets, mostly with fixed defaults. QWizard then
 * calls initializePage when a page is entered with Next and validatePage when the user moves on,
 * which is when typed values are stored. The camera screen differs: its dialogs' results go into
 * the configuration at once, and its list is redrawn from there. Dialogs and restoring are reached
 * through the wizard's env(), so the pages hold no such logic themselves.
 */
#include "gui/setup/wizard_pages.h"

#include <QCheckBox>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QVBoxLayout>

#include "core/model/accounts.h"
#include "gui/common/guarded_slot.h"
#include "gui/setup/setup_wizard.h"
#include "gui/setup/wizard_rules.h"

namespace korvessa::gui {

namespace rules = wizard_rules;

WelcomePage::WelcomePage(SetupWizard& wiz) : wiz_(wiz) {
  setTitle(QStringLiteral("Chào mừng đến với Korvessa"));
  setSubTitle(QStringLiteral("Vài bước cài đặt ban đầu – mọi thứ đều đổi lại được sau trong Cài đặt."));
  // Filled once, here, because this page has no initializePage; the text returns to the
  // configuration only in validatePage.
  name = new QLineEdit(wiz_.config().settings.app_name);
  name->setPlaceholderText(QStringLiteral("VD: Cửa hàng Minh Anh"));
  auto* form = new QFormLayout(this);
  form->addRow(hint_label(
      QStringLiteral("Tên này hiện trên thanh tiêu đề của phần mềm (thường là tên cửa hàng / công ty).")));
  form->addRow(QStringLiteral("Tên hiển thị:"), name);
  form->addRow(hint_label(QStringLiteral(
      "<br>Đã dùng Korvessa trước đây? Khôi phục từ file sao lưu trên USB, hoặc bản <b>tự sao lưu</b> trên ổ "
      "ghi hình cũ (thư mục <i>_SaoLuuCauHinh</i>) – có lại toàn bộ camera, cài đặt, tài khoản và gắn lại ổ "
      "ghi hình cũ, không cần làm các bước sau.")));
  auto* btn = new QPushButton(QStringLiteral("♻ Khôi phục cấu hình cũ (cài lại Linux / chuyển máy)…"));
  connect(btn, &QPushButton::clicked, this, [this] { guarded("restore", [&] { restore(); }); });
  form->addRow(btn);
}

bool WelcomePage::validatePage() {
  const QString text = name->text().trimmed();
  // A blank name falls back to the product name, so this page never stores an empty title: "  Shop
  // " becomes "Shop" and "   " becomes "Korvessa". The page therefore has no reason to refuse.
  wiz_.config().settings.app_name = text.isEmpty() ? QStringLiteral("Korvessa") : text;
  return true;
}

void WelcomePage::restore() {
  // A false result ends here with the wizard untouched; adopt_restored runs only after a restore
  // that reported success.
  if (!wiz_.env().restore(this)) return;
  wiz_.adopt_restored();
}

CamerasPage::CamerasPage(SetupWizard& wiz) : wiz_(wiz) {
  setTitle(QStringLiteral("Thêm camera"));
  setSubTitle(QStringLiteral("Quét tự động trong mạng (ONVIF) hoặc nhập tay. Có thể bỏ qua và thêm sau."));
  // Created without a parent; adding it to the page's layout below makes the page its owner.
  list = new QListWidget;
  auto* v = new QVBoxLayout(this);
  auto* row = new QHBoxLayout;
  auto* scan_btn = new QPushButton(QStringLiteral("⌕ Quét camera trong mạng…"));
  auto* add_btn = new QPushButton(QStringLiteral("＋ Thêm camera thủ công…"));
  connect(scan_btn, &QPushButton::clicked, this, [this] { guarded("scan cameras", [&] { scan(); }); });
  connect(add_btn, &QPushButton::clicked, this, [this] { guarded("add camera", [&] { add(); }); });
  row->addWidget(scan_btn);
  row->addWidget(add_btn);
  row->addStretch(1);
  v->addLayout(row);
  v->addWidget(list);
  v->addWidget(hint_label(QStringLiteral(
      "Camera Imou/Dahua cần bật RTSP/ONVIF và dùng <b>Safety Code</b> (in dưới đáy camera) làm mật khẩu. "
      "Hikvision: tài khoản admin của camera.")));
}

// Redrawing on entry picks up cameras that reached the configuration since the page was built.
void CamerasPage::initializePage() { refresh(); }

// Rebuilds all rows from the configuration, which stays the only source of truth. The "no camera"
// line is an ordinary item, so an empty configuration still gives a list count of 1; don't use
// that count as the number of cameras.
void CamerasPage::refresh() {
  list->clear();
  for (const auto& cam : wiz_.config().cameras) list->addItem(rules::camera_line(*cam));
  if (wiz_.config().cameras.empty()) list->addItem(QStringLiteral("(chưa có camera)"));
}

void CamerasPage::scan() {
  auto& cfg = wiz_.config();
  const auto found = wiz_.env().scan_dialog(cfg, this);
  // An empty result from the dialog changes nothing. Otherwise each camera is copied into its own
  // shared object, as the configuration keeps cameras by pointer, and upsert is called once per
  // camera.
  if (found)
    for (const auto& cam : *found) cfg.upsert(std::make_shared<config::Camera>(cam));
  refresh();
}

void CamerasPage::add() {
  auto& cfg = wiz_.config();
  // With no camera number free, the dialog is not opened at all.
  if (cfg.free_numbers().empty()) return;
  const auto made = wiz_.env().camera_dialog(cfg, this);
  if (made)
    for (const auto& cam : *made) cfg.upsert(std::make_shared<config::Camera>(cam));
  refresh();
}

AccountPage::AccountPage(SetupWizard& wiz) : wiz_(wiz) {
  setTitle(QStringLiteral("Mật khẩu quản trị"));
  setSubTitle(QStringLiteral(
      "Bảo vệ cài đặt: người khác chỉ xem được, muốn sửa / xóa camera phải có mật khẩu."));
  enable = new QCheckBox(QStringLiteral("Đặt mật khẩu quản trị (khuyên dùng)"));
  enable->setChecked(true);
  user = new QLineEdit(QStringLiteral("admin"));
  pw = new QLineEdit;
  pw->setEchoMode(QLineEdit::Password);
  pw2 = new QLineEdit;
  pw2->setEchoMode(QLineEdit::Password);
  viewer = new QCheckBox(
      QStringLiteral("Mở phần mềm tự vào chế độ Người xem (chỉ xem, không sửa được cài đặt)"));
  viewer->setChecked(true);
  auto* form = new QFormLayout(this);
  form->addRow(enable);
  form->addRow(QStringLiteral("Tên đăng nhập:"), user);
  form->addRow(QStringLiteral("Mật khẩu:"), pw);
  form->addRow(QStringLiteral("Nhập lại:"), pw2);
  form->addRow(viewer);
  form->addRow(hint_label(
      QStringLiteral("Quên mật khẩu quản trị sẽ phải cài lại cấu hình – hãy ghi lại ở nơi an toàn.")));
  // toggled fires for changes made in code as well as for clicks, so the setChecked(false) in
  // initializePage also greys out these four fields. The initial setChecked(true) came before this
  // connection, which is harmless because widgets start enabled.
  connect(enable, &QCheckBox::toggled, this, [this](bool on) {
    guarded("account switch", [&] {
      for (QWidget* w : {static_cast<QWidget*>(user), static_cast<QWidget*>(pw), static_cast<QWidget*>(pw2),
                         static_cast<QWidget*>(viewer)})
        w->setEnabled(on);
    });
  });
}

// When an administrator already exists, the box is unticked and locked. That makes validatePage
// leave at its first line, so the stored accounts stay as they are.
void AccountPage::initializePage() {
  if (accounts::admins(wiz_.config().settings.users).empty()) return;
  enable->setChecked(false);
  enable->setText(QStringLiteral("Đã có tài khoản quản trị – giữ nguyên (đổi trong Hệ thống → Tài khoản)"));
  enable->setEnabled(false);
}

bool AccountPage::validatePage() {
  if (!enable->isChecked()) return true;
  // Only the name is trimmed. Spaces in the password count, so "abcd" and "abcd " are a mismatch.
  const QString name = user->text().trimmed();
  const auto problem = rules::check_account(name, pw->text(), pw2->text(), viewer->isChecked());
  if (problem != rules::AccountProblem::none) {
    // Returning false keeps the wizard on this page, and nothing has been written by then.
    wiz_.prompter().warning(this, QStringLiteral("Mật khẩu"), rules::account_problem_text(problem));
    return false;
  }
  rules::write_accounts(wiz_.config().settings, name, pw->text(), viewer->isChecked());
  return true;
}

StartupPage::StartupPage(SetupWizard& wiz) : wiz_(wiz) {
  setTitle(QStringLiteral("Tự động chạy"));
  setSubTitle(QStringLiteral("Như đầu ghi thật: bật máy là ghi hình, mất điện có lại tự chạy tiếp."));
  const auto& s = wiz_.config().settings;
  service = new QCheckBox(QStringLiteral("Ghi hình ngay khi bật máy (kể cả chưa đăng nhập)"));
  gui = new QCheckBox(QStringLiteral("Tự mở phần mềm khi vào Linux"));
  full = new QCheckBox(QStringLiteral("Mở ở chế độ toàn màn hình"));
  motion = new QCheckBox(QStringLiteral("Đánh dấu chuyển động (nhận sự kiện từ camera)"));
  service->setChecked(true);
  gui->setChecked(true);
  full->setChecked(true);
  // Only this box reflects the configuration; the three above start ticked whatever is stored.
  motion->setChecked(s.motion_events);
  auto* v = new QVBoxLayout(this);
  for (QCheckBox* box : {service, gui, full, motion}) v->addWidget(box);
  v->addWidget(hint_label(QStringLiteral(
      "Để máy tự bật khi có điện lại: vào BIOS bật <b>Restore on AC Power Loss = Power On</b>. Tự đăng nhập "
      "Linux, chặn máy ngủ, bỏ khóa màn hình… sửa bằng 1 nút ở dưới (sau này: Hệ thống → Kiểm tra chế độ đầu "
      "ghi).")));
  auto* btn = new QPushButton(QStringLiteral("🛠 Kiểm tra chế độ đầu ghi (chạy 24/7)…"));
  connect(btn, &QPushButton::clicked, this, [this] { guarded("dvr mode", [&] { dvr_mode(); }); });
  v->addWidget(btn);
  v->addStretch(1);
}

void StartupPage::dvr_mode() { wiz_.run_saving_dialog(wiz_.env().dvr_dialog, this); }

// The choices go two ways: full screen and motion into the configuration, service and autostart
// into flags on the wizard. auto_record is switched on even when the service box is unticked.
bool StartupPage::validatePage() {
  auto& s = wiz_.config().settings;
  s.start_fullscreen = full->isChecked();
  s.motion_events = motion->isChecked();
  s.auto_record = true;
  wiz_.want_service = service->isChecked();
  wiz_.want_gui = gui->isChecked();
  return true;
}

}  // namespace korvessa::gui
