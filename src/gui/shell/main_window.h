#pragma once

#include <QMainWindow>
#include <QStringList>
#include <memory>

#include "core/model/config.h"
#include "gui/common/prompt.h"
#include "gui/live/live_view.h"

// The main window in its least form until the window's frame, camera control and system actions
// are built: a window titled with the application's name around the live grid, and its start-up
// step.
namespace korvessa::gui {

class MainWindow : public QMainWindow {
 public:
  // Keeps and shares `cfg` (the one configuration of the application). Does not show itself.
  // `service_command` replaces the recording service's command line (empty: the program's own;
  // tests give a fake).
  explicit MainWindow(std::shared_ptr<config::Config> cfg, std::shared_ptr<Prompter> prompter = {},
                      QStringList service_command = {});

  // Called once after the window is shown and before the event loop runs: starts the recording
  // service when automatic recording is on and none runs, and enters full screen when the
  // settings ask for it. A failure to start the service is logged; the window stays.
  void startup();

  const std::shared_ptr<config::Config>& config() const { return cfg_; }
  live::LiveView* live_view() const { return live_; }

 protected:
  // Ends every player before the window and its native child windows go.
  void closeEvent(QCloseEvent* event) override;

 private:
  std::shared_ptr<config::Config> cfg_;
  std::shared_ptr<Prompter> prompter_;
  QStringList service_command_;
  live::LiveView* live_ = nullptr;
};

}  // namespace korvessa::gui
