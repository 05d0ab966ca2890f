#pragma once

#include <QObject>
#include <QString>
#include <string>
#include <vector>

#include "core/base/process.h"

class QSocketNotifier;
class QTimer;

namespace korvessa::gui {

// A child process (through the process helper: argument vector, no shell) whose merged standard
// output and error arrive on the GUI thread as whole lines, followed by its end.
//
// Lines break at "\n", "\r\n" or a lone "\r"; a line cut across two reads is joined before it is
// passed on, and the last unterminated piece is passed on at the end of the output. `finished`
// comes exactly once per `start`, after every line: when the process has been reaped and its
// output has reached its end (or, when something the child left behind still holds the pipe open,
// a short while after the exit, with what had arrived by then).
//
// GUI thread only; signals are emitted from the event loop, never from inside `start`. Deleting
// the object while the child runs stops watching it without killing it (a root script must never
// be cut off halfway); the child is then left to end by itself.
class LineProcess : public QObject {
  Q_OBJECT

 public:
  explicit LineProcess(QObject* parent = nullptr);
  ~LineProcess() override;

  // Starts `argv` (argv[0] found on PATH, or a path). Throws process::SpawnError when it cannot
  // start; nothing is emitted then. One run per object.
  void start(const std::vector<std::string>& argv);
  bool running() const { return started_ && !done_; }

 signals:
  // One whole line without its line break; invalid UTF-8 becomes U+FFFD.
  void line(const QString& text);
  // After the last line.
  void finished(const korvessa::process::ExitStatus& status);

 private:
  void read_output();
  void check_exit();
  void split(bool at_end);
  void maybe_finish();

  process::Child child_;
  QSocketNotifier* out_note_ = nullptr;
  QSocketNotifier* exit_note_ = nullptr;
  QTimer* poll_ = nullptr;    // exit polling where the kernel offers no pidfd
  QTimer* linger_ = nullptr;  // the wait for the end of output after the exit
  std::string pending_;
  bool started_ = false;
  bool eof_ = false;
  bool done_ = false;
};

}  // namespace korvessa::gui
