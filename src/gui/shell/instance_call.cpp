/*
 * Passes a request to come forward between two processes through one file, whose disappearance is
 * the answer. The second start writes it and polls; in the running instance the watcher reports
 * the folder change, and look() removes the file, then runs the callback. Both sides must resolve
 * the same data folder.
 */
#include "gui/shell/instance_call.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QFileSystemWatcher>
#include <QTimer>

#include "core/base/fileio.h"
#include "core/base/log.h"
#include "core/base/paths.h"
#include "gui/common/guarded_slot.h"

namespace korvessa::gui {

namespace {

QString call_file() { return calls_dir() + QStringLiteral("/raise"); }

}  // namespace

QString calls_dir() { return paths::base_dir() + QStringLiteral("/gui.calls"); }

CallWatch::CallWatch(std::function<void()> come_forward, QObject* parent)
    : QObject(parent), come_forward_(std::move(come_forward)) {
  // Without the folder nothing is watched: the object still exists but takes no calls.
  if (const std::error_code e = fileio::try_make_folders(calls_dir(), 0700)) {
    log::get_logger("korvessa.gui").warning("không tạo được %s: %s", calls_dir(), e.message());
    return;
  }
  // A call nobody answered goes, and so does anything else in its name (a folder there, moved
  // aside whole, would hold every call back).
  fileio::free_own_name(call_file(), fileio::FolderInName::move_aside);
  // Cleared before the watcher exists, so a leftover call does not bring the window forward.
  QFile::remove(call_file());
  watcher_ = new QFileSystemWatcher({calls_dir()}, this);
  connect(watcher_, &QFileSystemWatcher::directoryChanged, this, guarded_slot("second start", [this] { look(); }));
}

void CallWatch::look() {
  // Only a regular file counts; whatever it holds is not read.
  if (!QFileInfo(call_file()).isFile()) return;
  // The removal changes the folder as well; a notice caused by it finds no file and ends at the
  // check above.
  QFile::remove(call_file());
  ++taken_;
  log::get_logger("korvessa.gui").info("phần mềm được mở lần nữa – đưa cửa sổ lên trước");
  if (come_forward_) come_forward_();
}

bool call_running_instance(int timeout_ms) {
  const QString file = call_file();
  try {
    fileio::replace_file(file, "raise\n", {}, fileio::FolderInName::move_aside);
  } catch (const std::exception& e) {
    log::get_logger("korvessa.gui").warning("không gọi được phần mềm đang chạy: %s", e.what());
    return false;
  }
  QEventLoop loop;
  QTimer poll;
  QElapsedTimer waited;
  waited.start();
  poll.setInterval(20);
  QObject::connect(&poll, &QTimer::timeout, &loop, guarded_slot("second start wait", [&] {
                     if (!QFileInfo::exists(file) || waited.elapsed() >= timeout_ms) loop.quit();
                   }));
  poll.start();
  loop.exec();
  // Checked anew, because the loop also ends on the timeout, when the file may still be there.
  const bool taken = !QFileInfo::exists(file);
  if (!taken) QFile::remove(file);
  return taken;
}

}  // namespace korvessa::gui
