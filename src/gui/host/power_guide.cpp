/*
 * Fills a fixed Vietnamese HTML guide with one variable, the login name, and shows it in a text
 * browser with a close button. The dialog finds the name itself and hands it to
 * power_guide_html(), which needs no widget and so can be used on its own.
 */
#include "gui/host/power_guide.h"

#include <QDialogButtonBox>
#include <QPushButton>
#include <QTextBrowser>
#include <QVBoxLayout>
#include <pwd.h>
#include <unistd.h>

namespace korvessa::gui {

// The account stands between two literals, the first ending in an opened bold tag and the second
// starting with its closing tag, so they must be edited together. Escaping turns a name such as
// "a<b" into "a&lt;b", which keeps it from breaking the markup. The board name and the BIOS steps
// are fixed text and are not read from the machine.
QString power_guide_html(const QString& account) {
  return QStringLiteral(
             "<h3>1. Máy tự bật khi có điện lại (chỉnh trong BIOS)</h3>\n"
             "<p>Mainboard của máy này: <b>ASUS PRIME H510M-K R2.0</b></p>\n"
             "<ol>\n"
             "<li>Khởi động lại máy, bấm liên tục phím <b>Delete</b> (hoặc <b>F2</b>) để vào BIOS.</li>\n"
             "<li>Bấm <b>F7</b> để vào <b>Advanced Mode</b>.</li>\n"
             "<li>Vào thẻ <b>Advanced</b> → <b>APM Configuration</b>.</li>\n"
             "<li>Mục <b>Restore AC Power Loss</b> chọn <b>Power On</b>.</li>\n"
             "<li>Bấm <b>F10</b> → <b>OK</b> để lưu và khởi động lại.</li>\n"
             "</ol>\n"
             "<p><i>Thử: tắt máy bằng cách rút điện (hoặc tắt CB), cắm lại – máy phải tự bật.</i></p>\n"
             "<h3>2. Tự đăng nhập Linux Mint (không phải gõ mật khẩu)</h3>\n"
             "<ol>\n"
             "<li>Mở <b>Menu</b> → gõ <b>Login Window</b> (Cửa sổ đăng nhập) → nhập mật khẩu quản trị.</li>\n"
             "<li>Thẻ <b>Users</b> → bật <b>Enable automatic login</b> → chọn tài khoản <b>") +
         account.toHtmlEscaped() +
         QStringLiteral(
             "</b>.</li>\n"
             "<li>Đóng cửa sổ.</li>\n"
             "</ol>\n"
             "<h3>3. Không cho màn hình tự khóa / tắt</h3>\n"
             "<ol>\n"
             "<li><b>Menu → Screensaver</b> (Bảo vệ màn hình): <i>Delay before starting</i> = <b>Never</b>,\n"
             "    bỏ chọn <i>Lock the computer when put to sleep / after the screensaver starts</i>.</li>\n"
             "<li><b>Menu → Power Management</b>: <i>Turn off the screen when inactive</i> = <b>Never</b>,\n"
             "    <i>Suspend when inactive</i> = <b>Never</b>.</li>\n"
             "</ol>\n"
             "<h3>4. Trong phần mềm (tab này)</h3>\n"
             "<p>Bật cả 3 ô: <b>Ghi hình chạy nền như dịch vụ</b>, <b>Mở phần mềm là tự bật ghi hình</b>,\n"
             "<b>Tự mở phần mềm khi vào Linux</b> (và <b>toàn màn hình</b> nếu muốn giống đầu ghi).</p>\n"
             "<p><b>Kết quả khi mất điện có lại:</b> máy tự bật → dịch vụ ghi hình chạy ngay (khoảng 30–60 giây sau khi bật)\n"
             "→ Linux tự đăng nhập → phần mềm tự mở ra màn hình camera.</p>\n");
}

PowerGuideDialog::PowerGuideDialog(QWidget* parent) : QDialog(parent) {
  setWindowTitle(QStringLiteral("Tự khởi động khi có điện lại"));
  resize(640, 640);
  auto* view = new QTextBrowser(this);
  // Tries USER, then LOGNAME, then the user database. An unset variable and an empty one both give
  // an empty string, so either leads on to the next source.
  QString account = qEnvironmentVariable("USER");
  if (account.isEmpty()) account = qEnvironmentVariable("LOGNAME");
  // getpwuid() returns null when the user id has no entry; the name then stays empty and the guide
  // is still shown, with nothing in that place. The name is copied into the QString at once,
  // because the returned record belongs to the C library and a later call may overwrite it.
  if (account.isEmpty())
    if (const passwd* pw = getpwuid(getuid())) account = QString::fromLocal8Bit(pw->pw_name);
  view->setHtml(power_guide_html(account));
  auto* buttons = new QDialogButtonBox(QDialogButtonBox::Close, this);
  // The standard button exists because it was requested above, so only its label is replaced.
  buttons->button(QDialogButtonBox::Close)->setText(QStringLiteral("Đóng"));
  // Qt gives the Close button the reject role: a click arrives as rejected, not accepted.
  connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
  auto* v = new QVBoxLayout(this);
  v->addWidget(view);
  v->addWidget(buttons);
}

}  // namespace korvessa::gui
