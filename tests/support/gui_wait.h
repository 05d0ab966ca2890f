#pragma once

// Header-only: the support library links core only, and just the GUI test program includes this.
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QThread>
#include <functional>

namespace korvessa::testing {

// Runs the event loop until `done` holds or `ms` passed; returns whether it held.
inline bool wait_until(const std::function<bool()>& done, int ms = 20000) {
  QElapsedTimer t;
  t.start();
  while (!done() && t.elapsed() < ms) {
    QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    QThread::msleep(5);
  }
  return done();
}

}  // namespace korvessa::testing
