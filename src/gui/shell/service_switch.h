#pragma once

#include <QObject>
#include <QString>
#include <QStringList>
#include <atomic>
#include <exception>
#include <functional>
#include <memory>

class QWidget;

#include "core/ipc/recorder_ctl.h"

// The window's switch for the recording service: starts it, and stops it off the GUI thread (a
// stop waits up to STOP_TIMEOUT seconds for a service that is slow to go), then says what
// happened. GUI thread only; the stop's wait runs on a pool thread.
namespace korvessa::gui {

// How a stop ended: it went within the wait, it had to be killed after it, it still ran even
// then, or the stop itself failed.
enum class StopOutcome { stopped, killed, still_running, failed };

// The status-bar text for a stop that ended as `outcome` after waiting `timeout` seconds;
// `error` is the failure's text for `failed`.
QString stop_text(StopOutcome outcome, double timeout, const QString& error = {});

class ServiceSwitch : public QObject {
  Q_OBJECT

 public:
  // `command` replaces the service's command line (empty: the program's own); `stop_timeout` is
  // how long a stop waits for the service to go.
  explicit ServiceSwitch(QStringList command, double stop_timeout = recorder_ctl::STOP_TIMEOUT,
                         QObject* parent = nullptr);

  bool running() const;
  // A stop is under way: its result has not come back yet.
  bool stopping() const { return stopping_; }
  // Starts the service unless one runs. Throws as recorder_ctl::start does.
  void start();
  // Asks the service to stop and returns at once; `stop_finished` follows on the GUI thread.
  // Does nothing while a stop is under way.
  void stop();
  const QStringList& command() const { return command_; }
  // For a restart of the application after its configuration was replaced on disk: stops a
  // running service, then starts it when it ran or `auto_record` is on, so it reads the new
  // configuration. The stop's wait (up to the stop time-out, then the kill's) runs off the GUI
  // thread behind a busy box over `busy_parent` while the event loop keeps turning; this returns
  // when it is over. Throws as start and stop do.
  void restart_for_app(bool auto_record, QWidget* busy_parent);
  // The stop one of the operator's dialogs makes for its own work (a disk format, handing the
  // service over to its unit): the operator's stop as much as the switch's own, so the outage
  // alarm stays silent while the service is down for it. The function waits as recorder_ctl::stop
  // does, may be called on any thread (the dialogs call it from their workers) and stays usable
  // after the switch is gone.
  std::function<recorder_ctl::Stopped()> dialog_stop() const;
  // The operator stopped the service, here or through a dialog_stop(); cleared by a start, or
  // once the service is seen running after every such stop ended (a stop that failed, a start
  // from elsewhere, a dialog starting it again after its work).
  bool operator_stopped() const { return marks_->operator_stopped; }
  void saw_running() {
    if (!stopping_ && marks_->dialog_stops == 0) marks_->operator_stopped = false;
  }

 signals:
  void stop_finished(korvessa::gui::StopOutcome outcome, const QString& text);

 private:
  QStringList command_;
  double stop_timeout_;
  bool stopping_ = false;
  // Shared with the dialogs' stop functions, which run on their workers.
  struct Marks {
    std::atomic<bool> operator_stopped{false};
    std::atomic<int> dialog_stops{0};  // dialog stops under way
  };
  std::shared_ptr<Marks> marks_ = std::make_shared<Marks>();
};

}  // namespace korvessa::gui
