#pragma once

// Helpers for the tests that draw into real X windows under a virtual X server.
#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QImage>
#include <QScreen>
#include <QString>
#include <QThread>
#include <QWidget>
#include <cstdlib>
#include <functional>

#include <gtest/gtest.h>

#include "core/base/process.h"

namespace korvessa::testing {

// Runs the event loop until `done` holds or `seconds` pass; `each` is checked on every turn.
inline bool pump_until(const std::function<bool()>& done, double seconds,
                       const std::function<void()>& each = {}) {
  QElapsedTimer t;
  t.start();
  while (!done()) {
    if (t.elapsed() > seconds * 1000) return false;
    QApplication::processEvents(QEventLoop::AllEvents, 20);
    if (each) each();
    QThread::msleep(10);
  }
  return true;
}

inline void pump_for(double seconds, const std::function<void()>& each = {}) {
  pump_until([] { return false; }, seconds, each);
}

// The top left `size` of the screen (the whole screen by default) through ffmpeg's X11 grabber,
// kept as <folder>/<name>.png under the working folder (the build tree) for a look.
inline QImage screenshot(const QString& name, const QString& folder = QStringLiteral("live-screens"),
                         QSize size = QSize()) {
  if (!size.isValid()) size = QGuiApplication::primaryScreen()->size();
  QDir().mkpath(folder);
  const QString path = QDir::current().filePath(folder + "/" + name + ".png");
  process::RunResult r = process::run(
      {"ffmpeg", "-v", "error", "-y", "-f", "x11grab", "-video_size",
       QStringLiteral("%1x%2").arg(size.width()).arg(size.height()).toStdString(), "-i",
       qEnvironmentVariable("DISPLAY").toStdString(), "-frames:v", "1", path.toStdString()},
      30);
  EXPECT_TRUE(r.status.success()) << r.out << r.err;
  return QImage(path);
}

// The share of `w`'s own drawing (its grab) that the screen picture `shot` shows at the widget's
// place: near 1 when the widget is on screen as drawn, low for a black, covered or unpainted one.
inline double shown_share(const QImage& shot, QWidget* w) {
  const QImage drawn = w->grab().toImage().convertToFormat(QImage::Format_RGB32);
  const QImage screen = shot.convertToFormat(QImage::Format_RGB32);
  const QPoint at = w->mapToGlobal(QPoint(0, 0));
  long long same = 0, all = 0;
  for (int y = 0; y < drawn.height(); ++y)
    for (int x = 0; x < drawn.width(); ++x) {
      const QPoint p = at + QPoint(x, y) / qMax(1.0, drawn.devicePixelRatio());
      if (!screen.rect().contains(p)) continue;
      ++all;
      const QRgb a = drawn.pixel(x, y), b = screen.pixel(p);
      same += std::abs(qRed(a) - qRed(b)) + std::abs(qGreen(a) - qGreen(b)) + std::abs(qBlue(a) - qBlue(b)) <= 24;
    }
  return all ? double(same) / double(w->width() * w->height()) : 0.0;
}

}  // namespace korvessa::testing
