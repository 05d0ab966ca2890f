#pragma once

#include <QDateTime>
#include <QString>
#include <cstdint>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <utility>

#include "core/base/ids.h"
#include "core/base/process.h"
#include "core/media/recordings.h"
#include "core/media/stream_errors.h"
#include "core/model/config.h"
#include "recorder/pacing.h"

// One recorded stream and the process superseded at a schedule hand-over: plain values that the
// jobs component owns and changes on the main loop only.
namespace korvessa::recorder {

using config::Camera;
using config::Config;

// The key of a job: (camera number, tier). Ordered by number, then main before sub. The status
// file writes it as the number, plus "-sub" for the sub tier.
struct JobKey {
  int camera = 0;
  Tier tier = Tier::main;
  auto operator<=>(const JobKey&) const = default;
};

// "main" or "sub".
QString tier_text(Tier tier);

// What one recording process wrote: the stream's folders under a root, from its start on. A
// process that was killed or failed by itself may have left a file without its index, or an
// empty one; its files are owed a repair (the workers' repair thread settles them).
struct Written {
  QString root;
  int camera = 0;
  Tier tier = Tier::main;
  QDateTime since;  // wall clock: the process's start
  QDateTime until;  // wall clock: when it was found ended or was killed (set when owed)
};

// One recorded stream: one tier of one camera. Created by the configuration follow-up with
// camera, tier, url, schedule_sig and root; every other field takes its default.
struct Job {
  std::shared_ptr<const Camera> camera;  // the record the job was created with (kept across reloads)
  Tier tier = Tier::main;
  QString url;                           // stream address handed to ffmpeg, account included
  // The running ffmpeg; empty() = no process. Clearing it (assigning an empty Child) closes the
  // service's ends of both pipes; a Child dropped while its process runs is killed and reaped, so
  // every deliberate stop goes through Jobs::stop/stop_all and a hand-over moves it to `retiring`.
  process::Child proc;
  double started = 0.0;                  // monotonic: start of the current process
  QDateTime started_at;                  // wall clock: start of the current process
  double next_start = 0.0;               // monotonic: earliest next start; 0.0 = at once
  int delay = RESTART_MIN;               // current restart back-off, seconds
  std::int64_t last_size = -1;           // newest file size at the last growth; -1 = none yet
  double last_growth = 0.0;              // monotonic: progress or size last changed
  // The reason a waiting stream shows, in Vietnamese: the text of the cause ffmpeg's error lines
  // name (`failure`; its own words go to the log only), or the service's own reason. A new
  // process keeps the previous one's until it says something itself or records, so the reason
  // never goes blank while a retry connects.
  QString last_error;
  // The cause behind last_error; a line that names no cause never replaces one this process
  // named before it (ffmpeg ends with lines such as "Error initializing output stream").
  streams::StreamFailure failure = streams::StreamFailure::other;
  bool error_from_this_run = false;      // last_error came from the current process
  QString root;                          // folder of the storage location written under
  std::int64_t out_time = -1;            // furthest "out_time_us" read; -1 = none yet
  std::string progress_buf;              // unfinished progress line carried to the next read
  std::optional<std::pair<std::int64_t, std::int64_t>> last_mark;  // (progress, size); none = (none, none)
  double fail_since = 0.0;               // monotonic: when the job began failing; 0.0 = not failing
  QString schedule_sig;                  // schedule signature at creation
  // End of the block the running process was planned for; none = fixed length. Set from the
  // segment plan when the process starts.
  std::optional<QDateTime> plan_until;
  // The newest file of today's folder, followed without listing the folder at every pass.
  recordings::NewestFile newest;
  // Camera folders cleared of what stands in the names of recordings still to come (a link, a
  // FIFO): each once per process, and a folder first seen while it runs (the next day's).
  std::set<QString> swept;

  Job(std::shared_ptr<const Camera> cam, Tier t, QString u, QString sig, QString root_path);

  // The camera's code, plus "-SUB" for the sub tier (CAM03, CAM03-SUB). Starts every job log line.
  QString name() const;
  JobKey key() const;
  // What the current process writes.
  Written written() const;
};

// A process superseded at a schedule hand-over, still finishing its last file. It gets SIGINT at
// the first pass at or after `deadline` and SIGKILL STOP_GRACE later (at a later pass: the main
// loop never waits for it); an ended process is dropped. At shutdown it is stopped with the jobs,
// under the same deadline. A stopped job's process is kept the same way, signalled at once.
struct Retiring {
  process::Child proc;
  double deadline = 0.0;  // monotonic
  QString name;           // the job's name at the hand-over
  double kill_at = 0.0;   // monotonic; 0.0 = SIGINT not sent yet
  Written written;        // its files, owed a repair when it does not end cleanly
};

// True when an ffmpeg error line (already masked) reports that the camera refused the account:
// "Unauthorized", or 401 as an HTTP status ("401 Unauthorized", "returned 401", "failed: 401"),
// never a 401 that is part of a path, a number or a hidden password.
bool is_auth_failure(const QString& masked_line);

}  // namespace korvessa::recorder
