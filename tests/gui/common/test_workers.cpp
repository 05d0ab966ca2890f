#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QThread>
#include <atomic>
#include <stdexcept>
#include <string>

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
  run_async(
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
  run_async([]() -> int { throw std::runtime_error("hỏng"); },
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
  run_async([] {}, [&](std::exception_ptr error) { void_done = !error; });
  run_async([] { throw std::logic_error("x"); }, [&](std::exception_ptr error) { void_failed = bool(error); });
  ASSERT_TRUE(pump_until([&] { return failed && void_done && void_failed; }));
}

TEST(RunAsync, ManyTasksEachDeliveredOnce) {
  const int base = pending_tasks();
  std::atomic<int> ran{0};
  std::vector<int> calls(50, 0);
  for (int i = 0; i < 50; ++i)
    run_async([&ran, i] { ++ran; return i; },
              [&calls](std::optional<int> r, std::exception_ptr) { ++calls[*r]; });
  EXPECT_EQ(pending_tasks(), base + 50);
  ASSERT_TRUE(pump_until([&] { return pending_tasks() == base; }));
  QCoreApplication::processEvents();
  EXPECT_EQ(ran.load(), 50);
  for (int c : calls) EXPECT_EQ(c, 1);
}
