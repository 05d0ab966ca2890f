#pragma once

#include <QDialog>
#include <memory>

#include "core/model/config.h"
#include "gui/common/prompt.h"

// The first-run wizard in its least form until the wizard itself is built: one page that either
// keeps the configuration as it is ("Hoàn tất" saves it) or leaves everything for later ("Để
// sau" saves nothing).
namespace korvessa::gui {

class SetupWizard : public QDialog {
 public:
  explicit SetupWizard(config::Config& cfg, QWidget* parent = nullptr,
                       std::shared_ptr<Prompter> prompter = {});

  void accept() override;

 private:
  config::Config& cfg_;
  std::shared_ptr<Prompter> prompter_;
};

}  // namespace korvessa::gui
