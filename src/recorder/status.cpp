// The status file's lines and the small text rules they share with the alerts.
#include "recorder/status.h"

#include <QStringList>
#include <limits>
#include <system_error>

#include "core/base/fileio.h"
#include "core/base/mask.h"
#include "core/base/outside_text.h"
#include "core/events/events.h"
#include "recorder/duties.h"
#include "recorder/jobs.h"
#include "recorder/pacing.h"
#include "recorder/rlog.h"
#include "recorder/storage_watch.h"

namespace korvessa::recorder {

namespace duties {

QString one_line(const QString& text) {
  QString out = text;
  for (QChar& c : out) {
    switch (c.unicode()) {
      case 0x0A: case 0x0B: case 0x0C: case 0x0D: case 0x85: case 0x2028: case 0x2029:
        c = QLatin1Char(' ');
        break;
      default:
        break;
    }
  }
  // Other control characters (a terminal escape in a camera's reply) are shown, not obeyed.
  return outside::text(out, std::numeric_limits<qsizetype>::max());
}

QString cut(const QString& text, int n) {
  // Count code points, so a surrogate pair is never split.
  int units = 0;
  int points = 0;
  while (units < text.size() && points < n) {
    units += (text.at(units).isHighSurrogate() && units + 1 < text.size()) ? 2 : 1;
    ++points;
  }
  return text.left(units);
}

QString hm_dm(const QDateTime& t) { return t.toString(QStringLiteral("HH:mm dd/MM")); }

QString stream_key(const JobKey& key) { return recorder_status::stream_key(key.camera, key.tier); }

bool records(Job& job) {
  if (job.proc.empty() || job.proc.poll()) return false;
  return job.out_time >= 0;
}

}  // namespace duties

namespace {

// A waiting stream always says why: the cause its process named, else what it waits for.
QString waiting_reason(const Job& job, bool network_wait) {
  if (!job.last_error.trimmed().isEmpty()) return job.last_error;
  if (network_wait) return QStringLiteral("Chưa có mạng tới camera – chờ tối đa %1 giây rồi vẫn ghi.").arg(NETWORK_WAIT);
  return QStringLiteral("Đang kết nối tới camera…");
}

QString motion_line(int number, const Watcher& w) {
  const QString prefix = w->source() == events::Source::software ? QString() : QStringLiteral("camera báo: ");
  const auto state = w->active_since() ? recorder_status::MotionState::active : recorder_status::MotionState::idle;
  const QString line = recorder_status::motion_line(number, state,
                                                    prefix + duties::one_line(w->status()));
  return duties::cut(line, 160);
}

}  // namespace

StatusWriter::Text StatusWriter::render(const Inputs& in) {
  using duties::cut;
  using duties::one_line;
  namespace rs = recorder_status;
  QStringList lines;
  // Seconds are cut, never rounded up, so the written moment is never later than the true one.
  lines << rs::updated_line(clock_.now());
  for (const auto& [path, text] : in_location_order(in.storage.issues(), in.locations))
    lines << rs::storage_line(one_line(text));
  for (auto& [key, job] : in.jobs.all()) {
    const bool recording = duties::records(job);
    lines << rs::stream_line(key.camera, key.tier, recording ? rs::StreamState::recording : rs::StreamState::waiting,
                             cut(one_line(secret::mask(recording ? job.last_error
                                                                 : waiting_reason(job, in.network_wait))),
                                 120));
  }
  for (const auto& [number, entry] : in.watchers)
    if (entry.second) lines << motion_line(number, entry.second);
  for (const Alert& a : alerts(in)) lines << rs::alert_line(a.level, one_line(a.text));

  const QByteArray body = (lines.join(QLatin1Char('\n')) + QLatin1Char('\n')).toUtf8();
  return {rs::path(), std::string(body.constData(), static_cast<std::size_t>(body.size()))};
}

void StatusWriter::put_file(const Text& text) {
  fileio::AtomicOptions opts;
  opts.mode = 0600;  // stream lines and errors may name addresses and hosts
  opts.sync_file = false;
  // The application learns the service's state from this name alone, so no alert could tell of
  // a folder standing in it: such a folder is moved aside whole (the log says where).
  QString moved;
  if (const std::error_code e = fileio::free_own_name(text.target, fileio::FolderInName::move_aside, &moved))
    throw std::system_error(e, "thay " + fileio::path_bytes(text.target));
  if (!moved.isEmpty()) rlog().warning("%s là một thư mục – đã chuyển nó sang %s", text.target, moved);
  fileio::write_atomic(text.target, text.body, opts, fileio::tmp_sibling(text.target));
}

void StatusWriter::write(const Inputs& in) { put_file(render(in)); }

void StatusWriter::post(const Inputs& in) {
  Text text = render(in);
  {
    std::lock_guard<std::mutex> g(mu_);
    pending_ = std::move(text);
  }
  if (!writer_.joinable()) writer_ = std::jthread([this](std::stop_token st) { writer_body(st); });
  wake_.notify_one();
}

void StatusWriter::writer_body(std::stop_token st) {
  QString told;  // the last failure logged: a lasting one is told once
  for (;;) {
    std::optional<Text> next;
    {
      std::unique_lock<std::mutex> lock(mu_);
      wake_.wait(lock, st, [&] { return pending_.has_value(); });
      if (!pending_) return;  // stopped with nothing left to write
      next = std::move(pending_);
      pending_.reset();
    }
    try {
      put_(*next);
      told.clear();
    } catch (const std::exception& e) {
      const QString why = QString::fromUtf8(e.what());
      if (why != told) rlog().warning("không ghi được tệp trạng thái: %s", why);
      told = why;
    }
  }
}

void StatusWriter::finish() {
  if (!writer_.joinable()) return;
  writer_.request_stop();
  wake_.notify_one();
  writer_.join();
}

StatusWriter::~StatusWriter() { finish(); }

}  // namespace korvessa::recorder
