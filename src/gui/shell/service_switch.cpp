#include "gui/shell/service_switch.h"

#include <QCoreApplication>
#include <QPointer>
#include <QThread>

#include "core/base/errors.h"
#include "core/base/log.h"
#include "core/base/numfmt.h"
#include "gui/common/busy.h"
#include "gui/common/workers.h"

namespace korvessa::gui {

QString stop_text(StopOutcome outcome, double timeout, const QString& error) {
  switch (outcome) {
    case StopOutcome::stopped:
      return QStringLiteral("Đã dừng ghi hình.");
    case StopOutcome::killed:
      return QStringLiteral("Dịch vụ ghi hình không tự dừng sau %1 giây chờ nên đã bị buộc dừng.")
          .arg(numfmt::qfixed(timeout, 0));
    case StopOutcome::still_running:
      return QStringLiteral("Dịch vụ ghi hình chưa dừng: vẫn chạy sau %1 giây chờ.")
          .arg(numfmt::qfixed(timeout, 0));
    case StopOutcome::failed:
      break;
  }
  return QStringLiteral("Không dừng được dịch vụ ghi hình: ") + error;
}

ServiceSwitch::ServiceSwitch(QStringList command, double stop_timeout, QObject* parent)
    : QObject(parent), command_(std::move(command)), stop_timeout_(stop_timeout) {}

bool ServiceSwitch::running() const { return recorder_ctl::running_pid().has_value(); }

void ServiceSwitch::counted_start(Marks& marks, const QStringList& command) {
  struct Done {
    Marks& m;
    ~Done() { --m.starts; }
  } done{marks};
  recorder_ctl::start(command);
}

void ServiceSwitch::start() {
  marks_->operator_stopped = false;
  // One call at a time: the service's own check (a pid file naming it) cannot see a start whose
  // process has not written it yet.
  if (marks_->starts > 0) return;
  ++marks_->starts;
  ++marks_->asked;
  run_async(this, [marks = marks_, command = command_] { counted_start(*marks, command); },
            [this](std::exception_ptr error) {
              const QString why = error ? QString::fromStdString(errors::message_of(error)) : QString();
              if (error) log::get_logger("korvessa.gui").error("không bật được dịch vụ ghi hình: %s", why.toStdString());
              emit start_finished(why);
            });
}

void ServiceSwitch::start_waiting(QWidget* busy_parent, const QString& text) {
  marks_->operator_stopped = false;
  if (marks_->starts > 0) return;  // one call at a time, as start()
  ++marks_->starts;
  ++marks_->asked;
  wait_off_thread(busy_parent, text, [marks = marks_, command = command_] { counted_start(*marks, command); });
}

std::function<void()> ServiceSwitch::dialog_start() const {
  return [marks = marks_, command = command_, self = QPointer<ServiceSwitch>(const_cast<ServiceSwitch*>(this))] {
    QCoreApplication* app = QCoreApplication::instance();
    if (app && QThread::currentThread() == app->thread()) {
      if (self) {
        self->start();
        return;
      }
      // The window is gone (a dialog outliving it): the start still runs, its failure is logged.
      ++marks->starts;
      ++marks->asked;
      run_async(app, [marks, command] { counted_start(*marks, command); }, [](std::exception_ptr error) {
        if (error)
          log::get_logger("korvessa.gui").error("không bật được dịch vụ ghi hình: %s", errors::message_of(error));
      });
      return;
    }
    ++marks->starts;
    ++marks->asked;
    counted_start(*marks, command);
  };
}

void ServiceSwitch::restart_for_app(bool auto_record, QWidget* busy_parent) {
  const bool ran = running();
  if (ran) {
    const double timeout = stop_timeout_;
    wait_off_thread(busy_parent, QStringLiteral("Đang dừng dịch vụ ghi hình để mở lại với cấu hình mới…"),
                    [timeout] { return recorder_ctl::stop(timeout); });
  }
  if (ran || auto_record)
    start_waiting(busy_parent, QStringLiteral("Đang bật lại dịch vụ ghi hình với cấu hình mới…"));
}

std::function<recorder_ctl::Stopped()> ServiceSwitch::dialog_stop() const {
  return [marks = marks_, timeout = stop_timeout_] {
    // Counted first: a refresh in between must not clear the mark it is about to set.
    ++marks->dialog_stops;
    marks->operator_stopped = true;
    struct Done {
      Marks& m;
      ~Done() { --m.dialog_stops; }
    } done{*marks};
    return recorder_ctl::stop(timeout);
  };
}

void ServiceSwitch::stop() {
  if (stopping_) return;
  stopping_ = true;
  marks_->operator_stopped = true;
  const double timeout = stop_timeout_;
  run_async(this, [timeout] { return recorder_ctl::stop(timeout); },
            [this, timeout](std::optional<recorder_ctl::Stopped> how, std::exception_ptr error) {
              stopping_ = false;
              StopOutcome outcome = StopOutcome::failed;
              if (!error) {
                switch (*how) {
                  case recorder_ctl::Stopped::orderly: outcome = StopOutcome::stopped; break;
                  case recorder_ctl::Stopped::killed: outcome = StopOutcome::killed; break;
                  case recorder_ctl::Stopped::still_running: outcome = StopOutcome::still_running; break;
                }
              }
              const QString why = error ? QString::fromStdString(errors::message_of(error)) : QString();
              emit stop_finished(outcome, stop_text(outcome, timeout, why));
            });
}

}  // namespace korvessa::gui
