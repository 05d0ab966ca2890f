#pragma once

#include <QObject>
#include <QString>
#include <functional>

class QFileSystemWatcher;

// How a second start of the program tells the running one that the operator looked for it: a
// file in a folder of the data folder (the user's alone, 0700) that the running instance
// watches. The running one takes the call (removes the file) and comes to the front; the second
// start waits for that before it shows its box, so the box maps last and stands in front.
// GUI thread only.
namespace korvessa::gui {

// <data folder>/gui.calls
QString calls_dir();

class CallWatch : public QObject {
  Q_OBJECT

 public:
  // Makes the folder (0700) and watches it; a call left by a start that nobody answered is
  // dropped. `come_forward` runs once per call taken.
  explicit CallWatch(std::function<void()> come_forward, QObject* parent = nullptr);
  int calls_taken() const { return taken_; }

 private:
  void look();
  std::function<void()> come_forward_;
  QFileSystemWatcher* watcher_ = nullptr;
  int taken_ = 0;
};

// The second start's side: leaves a call and runs the event loop until the running instance has
// taken it or `timeout_ms` passed; true when it was taken. The call is withdrawn otherwise.
bool call_running_instance(int timeout_ms = 1000);

}  // namespace korvessa::gui
