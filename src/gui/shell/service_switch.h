#pragma once

#include <QObject>
#include <QString>
#include <QStringList>
#include <exception>
#include <functional>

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

 signals:
  void stop_finished(korvessa::gui::StopOutcome outcome, const QString& text);

 private:
  QStringList command_;
  double stop_timeout_;
  bool stopping_ = false;
};

}  // namespace korvessa::gui
