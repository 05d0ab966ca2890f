// Recorders left behind by an earlier run of this service. Our own children die with the service
// (PR_SET_PDEATHSIG), but a recorder of a run that was started differently, or that survived its
// parent, would keep writing: two ffmpeg must never write the same file, so at start every ffmpeg
// that writes into our recording roots or our data folder is ended.
#include <signal.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <chrono>
#include <thread>

#include "core/base/paths.h"
#include "core/base/process.h"
#include "recorder/rlog.h"
#include "recorder/service.h"

namespace korvessa::recorder {

namespace {

// Alive and not a zombie (the real process table, whatever table the search used).
bool alive(pid_t pid) {
  if (::kill(pid, 0) != 0 && errno == ESRCH) return false;
  return !process::is_zombie(pid);
}

bool under(const QString& path, const QStringList& folders) {
  for (const QString& dir : folders) {
    if (!dir.isEmpty() && path.startsWith(dir + QLatin1Char('/'))) return true;
  }
  return false;
}

}  // namespace

int Recorder::end_leftover_recorders() {
  QStringList folders;
  for (const locations::Location& loc : locations_) {
    folders << loc.path << locations::canonical_path(loc.path);
  }
  try {
    folders << paths::base_dir() << locations::canonical_path(paths::base_dir());
  } catch (const std::exception&) {
  }
  folders.removeDuplicates();

  std::set<pid_t> ours = jobs_.pids();
  ours.insert(::getpid());

  std::vector<std::pair<pid_t, QString>> found;
  const QDir proc(env_.proc_root);
  for (const QString& entry : proc.entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
    bool ok = false;
    const pid_t pid = entry.toInt(&ok);
    if (!ok || pid <= 0 || ours.count(pid)) continue;
    const std::vector<std::string> argv = process::command_line(pid, env_.proc_root);
    if (argv.size() < 2 || QFileInfo(QString::fromStdString(argv.front())).fileName() != QStringLiteral("ffmpeg"))
      continue;
    // The output is the last argument: a recorder's segment pattern, a cut's target file.
    const QString out = QString::fromStdString(argv.back());
    if (!under(out, folders)) continue;
    found.emplace_back(pid, out);
  }
  if (found.empty()) return 0;

  // SIGINT to all (ffmpeg closes its file), one shared deadline, then SIGKILL to the rest.
  for (const auto& [pid, out] : found) {
    rlog().warning("còn tiến trình ghi cũ (pid %d, %s) – dừng trước khi ghi", static_cast<int>(pid), out);
    ::kill(pid, SIGINT);
  }
  using steady = std::chrono::steady_clock;
  const auto deadline = steady::now() + std::chrono::duration<double>(STOP_GRACE);
  auto any_alive = [&] {
    for (const auto& [pid, out] : found) {
      if (alive(pid)) return true;
    }
    return false;
  };
  while (any_alive() && steady::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  for (const auto& [pid, out] : found) {
    if (alive(pid)) ::kill(pid, SIGKILL);
  }
  return static_cast<int>(found.size());
}

}  // namespace korvessa::recorder
