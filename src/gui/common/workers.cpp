#include "gui/common/workers.h"

#include <QThreadPool>
#include <map>

#include "gui/common/guarded_slot.h"

namespace korvessa::gui::detail {

namespace {

// A task between its start and its delivery, with its own hold on the signal object (whose
// connection carries the delivery), so neither goes before the delivery has run.
struct Pending {
  std::unique_ptr<Task> task;
  std::shared_ptr<TaskSignals> emitter;
};

// Every task started and not yet delivered: the only owner of each task. Touched only on the GUI
// thread: added to in start_task, removed from in the delivery, which always runs there.
std::map<Task*, Pending>& alive() {
  static std::map<Task*, Pending> tasks;
  return tasks;
}

void release_signals(TaskSignals* s) { s->deleteLater(); }

}  // namespace

void Task::run() {
  work_();
  work_ = nullptr;
  // After the emission the GUI thread may delete this task at any moment: keep the signal object
  // through a local reference and touch no member afterwards.
  std::shared_ptr<TaskSignals> emitter = std::move(emitter_);
  emit emitter->done();
}

void start_task(QObject* receiver, std::function<void()> work, std::function<void()> deliver) {
  std::shared_ptr<TaskSignals> emitter(new TaskSignals, release_signals);
  auto task = std::make_unique<Task>(std::move(work), emitter);
  Task* key = task.get();
  task->setAutoDelete(false);
  alive().emplace(key, Pending{std::move(task), emitter});
  QPointer<QObject> wanted(receiver);
  // Connected before the start, so `done` can never be emitted unconnected. The signal object is
  // the context: the delivery runs on its thread (queued from the pool thread) and always runs,
  // so the task leaves the set even when the receiver has gone.
  QObject::connect(emitter.get(), &TaskSignals::done, emitter.get(),
                   [key, wanted, deliver = std::move(deliver)]() mutable {
                     guarded("run_async", [&] {
                       alive().erase(key);
                       std::function<void()> d = std::move(deliver);
                       if (wanted) d();  // a destroyed receiver: the result is dropped here
                     });
                   });
  QThreadPool::globalInstance()->start(key);
}

std::shared_ptr<ProgressSignals> make_progress_signals() {
  // Let go on whichever thread drops the last reference; deleted on its own thread.
  return std::shared_ptr<ProgressSignals>(new ProgressSignals, [](ProgressSignals* s) { s->deleteLater(); });
}

}  // namespace korvessa::gui::detail

namespace korvessa::gui {

int pending_tasks() { return static_cast<int>(detail::alive().size()); }

void TaskControl::cancel() {
  std::function<void()> interrupt;
  {
    std::lock_guard g(mu_);
    cancelled_ = true;
    interrupt = interrupt_;
  }
  if (interrupt) interrupt();
}

void TaskControl::set_interrupt(std::function<void()> fn) {
  bool now = false;
  {
    std::lock_guard g(mu_);
    interrupt_ = fn;
    now = cancelled_;
  }
  if (now && fn) fn();
}

bool wait_for_background_work(int ms) { return QThreadPool::globalInstance()->waitForDone(ms); }

}  // namespace korvessa::gui
