/*
 * Runs a child process and hands its output to line() one line at a time, then reports its exit
 * status through finished(). End of output and exit can come in either order, so both paths call
 * maybe_finish(), which waits until both have happened. Unfinished text stays in pending_ between
 * reads.
 */
#include "gui/common/line_process.h"

#include <QSocketNotifier>
#include <QTimer>

#include "gui/common/guarded_slot.h"

namespace korvessa::gui {

namespace {
// How long the output may stay open after the child's exit (a grandchild holding the pipe).
constexpr int LINGER_MS = 2000;
constexpr int POLL_MS = 100;
}  // namespace

LineProcess::LineProcess(QObject* parent) : QObject(parent) {}

LineProcess::~LineProcess() {
  if (child_.running()) child_.release();
}

void LineProcess::start(const std::vector<std::string>& argv) {
  process::Options opts;
  // Only stdout is watched below, so stderr has to share its pipe to be reported.
  opts.merge_stderr = true;
  child_ = process::Child::spawn(argv, opts);
  started_ = true;

  out_note_ = new QSocketNotifier(child_.stdout_fd(), QSocketNotifier::Read, this);
  connect(out_note_, &QSocketNotifier::activated, this, guarded_slot("child output", [this] { read_output(); }));

  if (child_.exit_fd() >= 0) {
    exit_note_ = new QSocketNotifier(child_.exit_fd(), QSocketNotifier::Read, this);
    connect(exit_note_, &QSocketNotifier::activated, this, guarded_slot("child exit", [this] { check_exit(); }));
  } else {
    poll_ = new QTimer(this);
    connect(poll_, &QTimer::timeout, this, guarded_slot("child exit", [this] { check_exit(); }));
    poll_->start(POLL_MS);
  }
  linger_ = new QTimer(this);
  linger_->setSingleShot(true);
  connect(linger_, &QTimer::timeout, this, guarded_slot("child output end", [this] {
    read_output();
    eof_ = true;  // what still holds the pipe is no longer ours to wait for
    out_note_->setEnabled(false);
    split(true);
    maybe_finish();
  }));
}

void LineProcess::read_output() {
  if (eof_ || done_) return;
  const std::size_t got = child_.read_available(process::Pipe::out, pending_);
  (void)got;
  if (!child_.pipe_open(process::Pipe::out)) {
    eof_ = true;
    // A pipe at its end stays readable, so a notifier left enabled would fire on every turn of the
    // event loop.
    out_note_->setEnabled(false);
  }
  split(eof_);
  maybe_finish();
}

void LineProcess::check_exit() {
  if (!child_.running()) return;
  if (!child_.poll()) return;
  if (exit_note_) exit_note_->setEnabled(false);
  if (poll_) poll_->stop();
  // Whatever the child wrote before it ended is in the pipe now: drain it before judging.
  read_output();
  if (!eof_) linger_->start(LINGER_MS);
  // Needed when the output ended before the exit: read_output() then returns at once without
  // reaching its own maybe_finish().
  maybe_finish();
}

// Ends a line at "\n", "\r" or "\r\n". With "a\r\nb\r" pending it emits "a" and keeps "b\r"; if
// "\nc" follows, it emits "b" and keeps "c", which goes out once at_end is true.
void LineProcess::split(bool at_end) {
  std::size_t from = 0;
  for (std::size_t i = 0; i < pending_.size(); ++i) {
    const char c = pending_[i];
    if (c != '\n' && c != '\r') continue;
    if (c == '\r' && i + 1 == pending_.size() && !at_end) break;  // maybe the half of "\r\n"
    const std::string one = pending_.substr(from, i - from);
    if (c == '\r' && i + 1 < pending_.size() && pending_[i + 1] == '\n') ++i;
    from = i + 1;
    emit line(QString::fromUtf8(one));
    if (done_) return;
  }
  pending_.erase(0, from);
  if (at_end && !pending_.empty()) {
    const std::string rest = std::move(pending_);
    pending_.clear();
    emit line(QString::fromUtf8(rest));
  }
}

void LineProcess::maybe_finish() {
  if (done_ || !eof_ || child_.running() || !child_.status()) return;
  // Set before the signal, so a call arriving from a slot cannot emit finished() twice.
  done_ = true;
  linger_->stop();
  const process::ExitStatus status = *child_.status();
  emit finished(status);
}

}  // namespace korvessa::gui
