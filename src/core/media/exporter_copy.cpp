// The ffmpeg runner, the join and the stream-copy export of Exporter.
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <deque>
#include <map>
#include <optional>
#include <set>

#include "core/base/clock.h"
#include "core/base/errors.h"
#include "core/base/fileio.h"
#include "core/base/log.h"
#include "core/base/numfmt.h"
#include "core/base/process.h"
#include "core/media/exporter.h"
#include "core/media/recording_input.h"

namespace korvessa::exporting {

namespace {

// Error lines kept of one run: the message uses the last five, the rest is slack.
constexpr std::size_t ERROR_LINES_KEPT = 50;
// After a cancel, how long ffmpeg gets to end on SIGTERM before SIGKILL.
constexpr double STOP_GRACE_SECONDS = 5;

// Moves whole lines (with their line break) from `buffer` to `sink`.
template <class Sink>
void take_lines(std::string& buffer, Sink&& sink) {
  std::size_t from = 0;
  for (std::size_t nl; (nl = buffer.find('\n', from)) != std::string::npos; from = nl + 1) {
    sink(buffer.substr(from, nl + 1 - from));
  }
  buffer.erase(0, from);
}

int exit_number(const process::ExitStatus& st) {
  if (st.kind == process::ExitKind::normal) return st.code;
  return st.signal != 0 ? -st.signal : st.code;
}

// Puts a finished output in its place in the destination. What stands at its name is replaced,
// never written through (a link itself, a FIFO, an empty folder); a folder with entries is the
// operator's to move.
void place_output(const QString& working, const QString& out) {
  try {
    fileio::place(working, out);
  } catch (const std::system_error& e) {
    if (e.code() != std::errc::is_a_directory) throw;
    throw ExportError(QStringLiteral("Không ghi được ") + out +
                      QStringLiteral(": ở đó có một thư mục trùng tên – hãy xóa hoặc đổi tên thư mục ấy rồi xuất lại"));
  }
}

}  // namespace

Exporter::RunEnd Exporter::run_ffmpeg(std::vector<std::string> cmd, double total, double base,
                                      double span, const QString& label) {
  if (cancelled()) throw Cancelled();
  std::vector<std::string> inputs;
  for (std::size_t i = 1; i + 1 < cmd.size(); ++i) {
    if (cmd[i] == "-i") inputs.push_back(cmd[i + 1]);
  }
  cmd.insert(cmd.begin() + 1,
             {"-nostdin", "-hide_banner", "-loglevel", "error", "-progress", "pipe:1"});
  process::Options opts;
  // An export left behind by a dead application would only fill the drive.
  opts.die_with_parent = true;
  opts.death_signal = SIGTERM;
  process::Child child = process::Child::spawn(cmd, opts);

  std::string out_buf, err_buf;
  std::deque<std::string> errors;
  bool input_ended = false;
  auto keep_error = [&](std::string line) {
    if (input_failed(line, inputs)) input_ended = true;
    errors.push_back(std::move(line));
    if (errors.size() > ERROR_LINES_KEPT) errors.pop_front();
  };
  std::optional<double> written;
  bool progress_told = false;  // ffmpeg told its output time at least once (a number or N/A)
  auto report = [&](const std::string& line) {
    if (line.starts_with("out_time_us=")) progress_told = true;
    const auto t = progress_seconds(line);
    if (!t) return;
    written = t;
    if (total <= 0) return;
    // Before its first packet ffmpeg reports a time far below zero, and a stretch cut from a
    // file starts a little below zero: neither may pull the bar back under this run's base.
    progress_(base + span * std::clamp(*t / total, 0.0, 1.0), label);
  };

  // One loop reads both pipes and the cancel wake-up; a cancel terminates the child here, on the
  // thread that owns it, so no other thread ever signals a process that may have been reaped.
  bool stopping = false;
  bool killed = false;
  double stop_at = 0;
  Clock& clock = system_clock();
  while (child.pipe_open(process::Pipe::out) || child.pipe_open(process::Pipe::err)) {
    pollfd fds[3];
    nfds_t n = 0;
    for (int fd : {child.stdout_fd(), child.stderr_fd()}) {
      if (fd >= 0) fds[n++] = pollfd{fd, POLLIN, 0};
    }
    if (!stopping && wake_.valid()) fds[n++] = pollfd{wake_.get(), POLLIN, 0};
    const int timeout_ms = stopping ? 200 : (wake_.valid() ? -1 : 200);
    if (::poll(fds, n, timeout_ms) < 0 && errno != EINTR) errors::throw_errno("poll");

    if (!stopping && cancelled()) {
      child.send_signal(SIGTERM);
      stopping = true;
      stop_at = clock.monotonic();
    }
    if (stopping && !killed && clock.monotonic() - stop_at > STOP_GRACE_SECONDS) {
      child.send_signal(SIGKILL);
      killed = true;
    }
    child.read_available(process::Pipe::out, out_buf);
    take_lines(out_buf, report);
    child.read_available(process::Pipe::err, err_buf);
    take_lines(err_buf, keep_error);
  }
  if (!err_buf.empty()) keep_error(err_buf);
  const process::ExitStatus st = child.wait();

  if (cancelled()) throw Cancelled();
  if (!st.success()) {
    // ffmpeg's own lines are English and name its internals: they go to the log, the operator
    // reads a sentence of ours.
    const int status = exit_number(st);
    log::get_logger("korvessa.export")
        .warning("%s: ffmpeg lỗi (mã %d): %s", label, status, failure_message({errors.begin(), errors.end()}, status));
    throw ExportError(shown_failure(status));
  }
  // ffmpeg ends a run on an input that fails to read (a damaged packet, a file that cannot be
  // opened) as on its end, and exits 0: what it wrote tells.
  RunEnd end;
  end.written = written;
  // A run whose output time stayed N/A wrote nothing, however it ended.
  end.stopped = input_ended ||
                (total > 0 && (written ? *written < total - HOLE_SECONDS : progress_told));
  if (end.stopped) {
    end.detail = errors.empty() ? QStringLiteral("ghi được %1 s trong %2 s")
                                      .arg(numfmt::qfixed(written.value_or(0), 1), numfmt::qfixed(total, 1))
                                : failure_message({errors.begin(), errors.end()}, 0);
  }
  return end;
}

Exporter::RunEnd Exporter::join(const std::vector<JoinEntry>& files, const QString& working,
                                const QString& tmp, double total, double base, double span,
                                const QString& label, bool copy_tag, bool encode_audio) {
  const QString name = working.mid(working.lastIndexOf(u'/') + 1);
  const QString stem = name.endsWith(QStringLiteral(".mp4")) ? name.chopped(4) : name;
  const QString list = tmp + u'/' + stem + QStringLiteral(".txt");
  fileio::AtomicOptions plain;
  plain.sync_file = false;
  fileio::write_atomic(list, join_list(files), plain);

  std::vector<std::string> cmd = media::recording_list_input(list);
  cmd.insert(cmd.begin(), {"ffmpeg", "-y"});
  cmd.insert(cmd.end(), {"-map", "0:v:0", "-map", "0:a:0?", "-c", "copy"});
  // Sound MP4 cannot hold (G.711) becomes AAC in the same run; the picture is still copied.
  if (encode_audio) cmd.insert(cmd.end(), aac_audio_args().begin(), aac_audio_args().end());
  cmd.insert(cmd.end(), {"-movflags", "+faststart"});
  if (copy_tag) cmd.insert(cmd.end(), {"-tag:v", "hvc1"});
  cmd.push_back(fileio::path_bytes(working));
  return run_ffmpeg(std::move(cmd), total, base, span, label);
}

void Exporter::place(const QString& working, const QString& out) {
  place_output(working, out);
  outputs_ << out;
}

void Exporter::concat(const std::vector<JoinEntry>& files, const QString& out, const QString& tmp,
                      double total, double base, double span, const QString& label,
                      bool copy_tag, bool encode_audio) {
  const QString working = tmp + u'/' + out.mid(out.lastIndexOf(u'/') + 1);
  // What is joined here are this export's own parts: one that cannot be read whole is a failure
  // of the export, never a hole.
  const RunEnd r = join(files, working, tmp, total, base, span, label, copy_tag, encode_audio);
  if (r.stopped) {
    log::get_logger("korvessa.export").warning("%s: nối các phần dừng sớm: %s", label, r.detail);
    throw ExportError(shown_failure(0));
  }
  place(working, out);
}

// One run joins the whole group. A run that stops early (a damaged packet ends the concat
// demuxer's input) keeps what it wrote; the next run goes on from the piece after the one it
// stopped in, so damage costs at most the rest of its own file; the runs' parts are then joined.
void Exporter::copy_group(std::size_t first, std::size_t count, const QString& out, const QString& tmp,
                          double base, double span, const QString& label, bool copy_tag,
                          bool encode_audio) {
  const QString name = out.mid(out.lastIndexOf(u'/') + 1);
  const QString working = tmp + u'/' + name;
  const std::size_t end = first + count;
  double group_seconds = 0;
  for (std::size_t i = first; i < end; ++i) group_seconds += shown_[i].duration;

  std::vector<JoinEntry> parts;
  double done = 0;  // seconds of the group the runs have gone through
  for (std::size_t from = first; from < end;) {
    std::vector<JoinEntry> entries;
    double total = 0;
    for (std::size_t i = from; i < end; ++i) {
      const Piece& p = shown_[i];
      std::optional<double> in = p.offset;
      // A file whose first key frame is not known is started at its beginning without a seek.
      if (!files_.at(p.path).first_key && p.offset <= 0) in.reset();
      entries.push_back(JoinEntry{p.path, in, p.offset + p.duration});
      total += p.duration;
    }
    // The first run writes the output itself; only a run after a stop writes a part of it.
    const QString part =
        from == first ? working : tmp + u'/' + name.chopped(4) + QStringLiteral(".%1.mp4").arg(from);
    const double share = group_seconds > 0 ? span / group_seconds : 0;
    const RunEnd r = join(entries, part, tmp, total, base + share * done, share * total, label,
                          copy_tag, encode_audio);
    if (!r.stopped) {
      parts.push_back(JoinEntry{part, std::nullopt, std::nullopt});
      break;
    }
    // Where the output stopped: in the piece whose stretch of it holds that time; at a piece's
    // very end, in that piece (the next run then starts at the next one).
    const double written = std::max(0.0, r.written.value_or(0));
    std::size_t k = from;
    double before = 0;
    while (k + 1 < end && written > before + shown_[k].duration) before += shown_[k++].duration;
    stopped_in(k, written - before, r.detail);
    if (written > 0) {
      parts.push_back(JoinEntry{part, std::nullopt, std::nullopt});
    } else {
      ::unlink(fileio::path_bytes(part).c_str());
    }
    for (std::size_t i = from; i <= k; ++i) done += shown_[i].duration;
    from = k + 1;
  }
  if (parts.empty()) return;  // nothing of the group could be read
  if (parts.size() == 1) {
    place(parts.front().path, out);
  } else {
    // The parts are MP4 files of this export, their sound already in MP4's codec.
    if (parts.front().path == working) {
      const QString moved = tmp + u'/' + name.chopped(4) + QStringLiteral(".first.mp4");
      if (::rename(fileio::path_bytes(working).c_str(), fileio::path_bytes(moved).c_str()) != 0) {
        errors::throw_errno("chuyển " + fileio::path_bytes(working));
      }
      parts.front().path = moved;
    }
    concat(parts, out, tmp, 0, base + span, 0, label, copy_tag);
  }
  for (std::size_t i = first; i < end; ++i) written_seconds_ += kept_[i].duration;
}

QStringList Exporter::copy(const QString& tmp) {
  if (cancelled()) throw Cancelled();
  // `run` has cut the pieces to what their files can show (readable_pieces): the join cannot
  // start a file before its first key frame (and fails whole), and no picture before it can be
  // shown.
  const std::vector<Piece>& pieces = shown_;

  // Stream copy joins only what shares one codec and one picture size: the main and sub
  // recordings differ, and so does a camera whose encoder settings changed inside the range.
  // Each distinct file is probed once; a change of any of the three starts a new output.
  std::map<QString, VideoInfo> info;
  std::map<QString, bool> foreign_audio;  // sound MP4 does not hold as it is
  for (const Piece& p : pieces) {
    if (info.count(p.path)) continue;
    info.emplace(p.path, probe_video(p.path));
    const QString audio = audio_codec(p.path);
    foreign_audio.emplace(p.path, !audio.isEmpty() && !mp4_holds_audio(audio));
  }
  auto key = [&](const Piece& p) {
    const VideoInfo& v = info.at(p.path);
    return QStringLiteral("%1/%2/%3x%4")
        .arg(p.tier == Tier::main ? QStringLiteral("main") : QStringLiteral("sub"), v.codec)
        .arg(v.width)
        .arg(v.height);
  };
  const auto gs = groups<Piece>(pieces, [](const Piece& p) { return p.size; }, limit_, key);

  const double T = covered_seconds(pieces);
  double S = 0;
  std::size_t first = 0;
  const int n = static_cast<int>(gs.size());
  bool format_change = false;
  for (int i = 0; i < n; ++i) {
    const auto& g = gs[static_cast<std::size_t>(i)];
    if (i > 0 && gs[i - 1].back().tier == g.front().tier && key(gs[i - 1].back()) != key(g.front())) {
      format_change = true;
    }
    const double D = covered_seconds(g);
    const QString out = final_name(g, i, n);
    const bool copy_tag = info.at(g.front().path).codec == u"hevc";
    const bool encode_audio =
        std::any_of(g.begin(), g.end(), [&](const Piece& p) { return foreign_audio.at(p.path); });
    const QString label = code_ + QStringLiteral(": đang chép ") + out.mid(out.lastIndexOf(u'/') + 1);
    copy_group(first, g.size(), out, tmp, T > 0 ? 100 * S / T : 0, T > 0 ? 100 * D / T : 0, label,
               copy_tag, encode_audio);
    first += g.size();
    S += D;
  }

  std::set<Tier> tiers;
  for (const Piece& p : pieces) tiers.insert(p.tier);
  if (tiers.size() > 1) {
    notes_ << code_ + QStringLiteral(": một phần chỉ còn bản nhẹ → tách thành file riêng");
  }
  if (format_change) {
    notes_ << code_ + QStringLiteral(": chuẩn nén hoặc độ phân giải của camera đổi giữa chừng → tách thành file riêng");
  }
  return outputs_;
}

}  // namespace korvessa::exporting
