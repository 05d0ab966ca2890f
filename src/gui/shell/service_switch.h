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

// The window's switch for the recording service: starts and stops it off the GUI thread (a start
// through the unit waits for systemctl, up to its time-out; a stop waits up to STOP_TIMEOUT
// seconds for a service that is slow to go), then says what happened. GUI thread only; the
// waits run on pool threads.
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
  // Asks for a start (unless one runs, which recorder_ctl::start checks on the worker) and returns
  // at once; `start_finished` follows on the GUI thread. A press while a start is under way
  // asks nothing more.
  void start();
  // The same start for a flow the operator waits on: behind a busy box over `busy_parent` while
  // the event loop keeps turning; returns when the start call has ended. Throws as
  // recorder_ctl::start does. Returns at once while another start is under way.
  void start_waiting(QWidget* busy_parent, const QString& text);
  // A start call is under way, the switch's own or one of dialog_start()'s.
  bool starting() const { return marks_->starts > 0; }
  // How many starts were asked for so far, on any path: each one new is a start the window must
  // not call an outage while the service comes up.
  int starts_asked() const { return marks_->asked; }
  // The start the operator's dialogs make after their own work (a disk format): counted with the
  // switch's own, so the window knows a start is under way. On the GUI thread the call goes to a
  // worker (through the switch while it lives: `start_finished` follows); on a worker it runs
  // there and throws as recorder_ctl::start does. Stays usable after the switch is gone.
  std::function<void()> dialog_start() const;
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
  // A start call ended: `error` is empty when it went through, else its text (for the log and
  // the status bar).
  void start_finished(const QString& error);

 private:
  QStringList command_;
  double stop_timeout_;
  bool stopping_ = false;
  // Shared with the dialogs' stop functions, which run on their workers.
  struct Marks {
    std::atomic<bool> operator_stopped{false};
    std::atomic<int> dialog_stops{0};  // dialog stops under way
    std::atomic<int> starts{0};        // start calls under way
    std::atomic<int> asked{0};         // start calls asked for so far
  };
  // Runs one start call on the calling thread, counted while it runs.
  static void counted_start(Marks& marks, const QStringList& command);
  std::shared_ptr<Marks> marks_ = std::make_shared<Marks>();
};

}  // namespace korvessa::gui
