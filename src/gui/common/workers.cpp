#include "gui/common/workers.h"

#include <QMetaObject>
#include <QObject>
#include <QRunnable>
#include <QThreadPool>

namespace korvessa::gui::detail {

namespace {

// Tasks between start and delivery; touched only on the GUI thread (in start_task and in the
// delivery, which always runs there).
int g_pending = 0;

// Lives on the calling thread; the pool thread posts the delivery to it. The delivery schedules
// its deletion.
class Receiver final : public QObject {};

// Owned by the pool (auto-deleted after run). The receiver belongs to the GUI thread: the pool
// thread only posts an event to it and never touches it afterwards.
class Task final : public QRunnable {
 public:
  Task(std::function<void()> work, std::function<void()> deliver, Receiver* receiver)
      : work_(std::move(work)), deliver_(std::move(deliver)), receiver_(receiver) {}

  void run() override {
    work_();  // catches everything itself (run_async wraps fn)
    work_ = nullptr;
    QMetaObject::invokeMethod(
        receiver_,
        [deliver = std::move(deliver_), receiver = receiver_]() mutable {
          // Not deleted in its own event: deleteLater, scheduled before on_done may throw.
          receiver->deleteLater();
          --g_pending;
          std::function<void()> d = std::move(deliver);
          d();
        },
        Qt::QueuedConnection);
  }

 private:
  std::function<void()> work_;
  std::function<void()> deliver_;
  Receiver* receiver_;
};

}  // namespace

void start_task(std::function<void()> work, std::function<void()> deliver) {
  auto* receiver = new Receiver;
  auto* task = new Task(std::move(work), std::move(deliver), receiver);
  task->setAutoDelete(true);
  ++g_pending;
  QThreadPool::globalInstance()->start(task);
}

}  // namespace korvessa::gui::detail

namespace korvessa::gui {

int pending_tasks() { return detail::g_pending; }

}  // namespace korvessa::gui
