#include <gtest/gtest.h>

#include <QApplication>
#include <QCoreApplication>
#include <QDialog>
#include <QKeyEvent>
#include <QTimer>
#include <QObject>
#include <QPointer>
#include <QElapsedTimer>
#include <QThread>
#include <atomic>
#include <stdexcept>
#include <string>

#include "gui/common/busy.h"
#include "gui/common/workers.h"

using korvessa::gui::pending_tasks;
using korvessa::gui::run_async;

namespace {

// Runs the event loop until `done` holds, for at most 10 s.
template <class Pred>
bool pump_until(Pred done) {
  QElapsedTimer t;
  t.start();
  while (!done() && t.elapsed() < 10000) QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
  return done();
}

}  // namespace

TEST(RunAsync, ResultComesBackOnTheCallingThread) {
  QThread* gui = QThread::currentThread();
  QThread* worker = nullptr;
  QThread* delivered_on = nullptr;
  std::optional<std::string> got;
  bool called = false;
  QObject receiver;
  run_async(
      &receiver,
      [&worker] {
        worker = QThread::currentThread();
        return std::string("xong");
      },
      [&](std::optional<std::string> result, std::exception_ptr error) {
        called = true;
        delivered_on = QThread::currentThread();
        got = result;
        EXPECT_FALSE(error);
      });
  EXPECT_FALSE(called);  // never from inside run_async, even for work that ends at once
  ASSERT_TRUE(pump_until([&] { return called; }));
  EXPECT_EQ(got, std::optional<std::string>("xong"));
  EXPECT_NE(worker, gui);
  EXPECT_EQ(delivered_on, gui);
}

TEST(RunAsync, ErrorsAndVoidWork) {
  bool failed = false, void_done = false, void_failed = false;
  QObject receiver;
  run_async(&receiver, []() -> int { throw std::runtime_error("hỏng"); },
            [&](std::optional<int> result, std::exception_ptr error) {
              EXPECT_FALSE(result.has_value());
              ASSERT_TRUE(error);
              try {
                std::rethrow_exception(error);
              } catch (const std::runtime_error& e) {
                EXPECT_STREQ(e.what(), "hỏng");
              }
              failed = true;
            });
  run_async(&receiver, [] {}, [&](std::exception_ptr error) { void_done = !error; });
  run_async(&receiver, [] { throw std::logic_error("x"); },
            [&](std::exception_ptr error) { void_failed = bool(error); });
  ASSERT_TRUE(pump_until([&] { return failed && void_done && void_failed; }));
}

TEST(RunAsync, ManyTasksEachDeliveredOnce) {
  const int base = pending_tasks();
  std::atomic<int> ran{0};
  std::vector<int> calls(50, 0);
  QObject receiver;
  for (int i = 0; i < 50; ++i)
    run_async(&receiver, [&ran, i] { ++ran; return i; },
              [&calls](std::optional<int> r, std::exception_ptr) { ++calls[*r]; });
  EXPECT_EQ(pending_tasks(), base + 50);
  ASSERT_TRUE(pump_until([&] { return pending_tasks() == base; }));
  QCoreApplication::processEvents();
  EXPECT_EQ(ran.load(), 50);
  for (int c : calls) EXPECT_EQ(c, 1);
}

// A window closed while its work runs: the result is dropped, what the completion held is released
// on the GUI thread at the moment of delivery, and the task leaves the pending set all the same.
TEST(RunAsync, DestroyedReceiverGetsNothing) {
  const int base = pending_tasks();
  std::atomic<bool> release{false};
  bool called = false;
  auto held = std::make_shared<int>(7);
  std::weak_ptr<int> watch = held;
  QThread* released_on = nullptr;
  struct Tracker {
    std::shared_ptr<int> held;
    QThread** where;
    ~Tracker() {
      if (held) *where = QThread::currentThread();
    }
  };
  {
    auto receiver = std::make_unique<QObject>();
    auto tracker = std::make_shared<Tracker>(Tracker{std::move(held), &released_on});
    run_async(
        receiver.get(),
        [&release] {
          while (!release) QThread::msleep(1);
          return 1;
        },
        [&called, tracker](std::optional<int>, std::exception_ptr) { called = true; });
  }  // the receiver goes while the work still runs
  release = true;
  ASSERT_TRUE(pump_until([&] { return pending_tasks() == base; }));
  EXPECT_FALSE(called);
  EXPECT_TRUE(watch.expired());
  EXPECT_EQ(released_on, QThread::currentThread());
}

// A completion that throws neither reaches the event loop nor keeps its task pending.
TEST(RunAsync, ThrowingCompletionIsContained) {
  const int base = pending_tasks();
  QObject receiver;
  bool later = false;
  run_async(&receiver, [] { return 1; },
            [](std::optional<int>, std::exception_ptr) { throw std::runtime_error("trong on_done"); });
  run_async(&receiver, [] {}, [&later](std::exception_ptr) { later = true; });
  ASSERT_TRUE(pump_until([&] { return later && pending_tasks() == base; }));
}

namespace {

using korvessa::gui::run_cancellable;
using korvessa::gui::TaskControl;

// A cancellable run reports progress in order before its end; a cancel reaches the work through
// its interrupt and its flag; a receiver gone takes neither reports nor the end.
TEST(RunCancellable, ProgressInOrderThenTheEnd) {
  QObject receiver;
  std::vector<double> seen;
  std::vector<QString> texts;
  std::optional<int> result;
  bool done = false, progress_after_end = false;
  run_cancellable(
      &receiver,
      [](TaskControl& task) {
        for (int i = 1; i <= 5; ++i) task.report(i * 20.0, QString::number(i));
        return 42;
      },
      [&](double pc, const QString& text) {
        progress_after_end = progress_after_end || done;
        seen.push_back(pc);
        texts.push_back(text);
      },
      [&](std::optional<int> r, std::exception_ptr error) {
        EXPECT_FALSE(error);
        result = r;
        done = true;
      });
  ASSERT_TRUE(pump_until([&] { return done; }));
  EXPECT_EQ(seen, (std::vector<double>{20, 40, 60, 80, 100}));
  EXPECT_EQ(texts.back(), "5");
  EXPECT_FALSE(progress_after_end);
  EXPECT_EQ(result, 42);
}

TEST(RunCancellable, CancelInterruptsTheWork) {
  QObject receiver;
  std::atomic<bool> waiting{false};
  std::exception_ptr error;
  bool done = false;
  auto control = run_cancellable(
      &receiver,
      [&](TaskControl& task) {
        std::atomic<bool> interrupted{false};
        task.set_interrupt([&] { interrupted = true; });
        waiting = true;
        while (!interrupted) QThread::msleep(2);  // a long step only the interrupt ends
        task.set_interrupt({});
        if (task.cancelled()) throw std::runtime_error("cancelled");
      },
      [](double, const QString&) {},
      [&](std::exception_ptr e) {
        error = e;
        done = true;
      });
  ASSERT_TRUE(pump_until([&] { return waiting.load(); }));
  control->cancel();
  ASSERT_TRUE(pump_until([&] { return done; }));
  EXPECT_TRUE(error);
  EXPECT_TRUE(control->cancelled());

  // An interrupt set after the cancel runs at once.
  bool late = false;
  control->set_interrupt([&] { late = true; });
  EXPECT_TRUE(late);
}

TEST(RunCancellable, AGoneReceiverGetsNoReportAndNoEnd) {
  auto receiver = std::make_unique<QObject>();
  std::atomic<bool> go{false};
  bool reported = false, ended = false;
  run_cancellable(
      receiver.get(),
      [&](TaskControl& task) {
        while (!go) QThread::msleep(2);
        task.report(50, "x");
      },
      [&](double, const QString&) { reported = true; },
      [&](std::exception_ptr) { ended = true; });
  receiver.reset();
  go = true;
  ASSERT_TRUE(korvessa::gui::wait_for_background_work(10000));
  for (int i = 0; i < 20; ++i) QCoreApplication::processEvents();
  EXPECT_FALSE(reported);
  EXPECT_FALSE(ended);
}

// The busy box stays up through Esc, a close and a reject while its work runs, and goes with the
// work's end: the window under it cannot be used while the work it waits for goes on.
TEST(WaitOffThread, BusyBoxStaysUntilTheWorkEnds) {
  std::atomic<bool> release{false};
  std::atomic<bool> ran{false};
  bool up_while_running = false;
  QPointer<QWidget> box;
  QTimer::singleShot(0, [&] {
    box = QApplication::activeModalWidget();
    if (!box) {
      ADD_FAILURE() << "no busy box";
      release = true;
      return;
    }
    QKeyEvent esc(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
    QCoreApplication::sendEvent(box, &esc);
    box->close();
    if (auto* dialog = qobject_cast<QDialog*>(box.data())) dialog->reject();
    for (int i = 0; i < 10; ++i) QCoreApplication::processEvents();
    up_while_running = box->isVisible() && QApplication::activeModalWidget() == box && !ran;
    release = true;
  });
  const int got = korvessa::gui::wait_off_thread(nullptr, QStringLiteral("Đang sửa…"), [&] {
    while (!release) QThread::msleep(5);
    ran = true;
    return 7;
  });
  EXPECT_EQ(got, 7);
  EXPECT_TRUE(up_while_running);
  EXPECT_TRUE(box.isNull());  // gone with the work
  EXPECT_EQ(QApplication::activeModalWidget(), nullptr);
}

}  // namespace
