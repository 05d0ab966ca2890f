#include "gui/setup/setup_wizard.h"

#include <QDialogButtonBox>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

#include "core/base/log.h"
#include "gui/common/guarded_slot.h"

namespace korvessa::gui {

SetupWizard::SetupWizard(config::Config& cfg, QWidget* parent, std::shared_ptr<Prompter> prompter)
    : QDialog(parent), cfg_(cfg), prompter_(prompter ? std::move(prompter) : qt_prompter()) {
  setWindowTitle(QStringLiteral("Thiết lập ban đầu"));
  setMinimumWidth(460);
  auto* layout = new QVBoxLayout(this);
  auto* text = new QLabel(QStringLiteral(
      "Chào mừng bạn đến với %1.\nCó thể thêm camera và chọn nơi lưu ghi hình sau trong "
      "cửa sổ chính.").arg(cfg_.settings.app_name));
  text->setWordWrap(true);
  layout->addWidget(text);
  auto* buttons = new QDialogButtonBox;
  buttons->addButton(QStringLiteral("Để sau"), QDialogButtonBox::RejectRole);
  buttons->addButton(QStringLiteral("Hoàn tất"), QDialogButtonBox::AcceptRole);
  connect(buttons, &QDialogButtonBox::accepted, this, guarded_slot("setup finish", this, &SetupWizard::accept));
  connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
  layout->addWidget(buttons);
}

void SetupWizard::accept() {
  try {
    cfg_.save();
  } catch (...) {
    std::string why = log::describe(std::current_exception());
    log::get_logger("korvessa.gui").error("lưu cấu hình: %s", why);
    prompter_->warning(this, windowTitle(),
                       QStringLiteral("Không lưu được cấu hình: %1").arg(QString::fromStdString(why)));
    return;
  }
  QDialog::accept();
}

}  // namespace korvessa::gui
