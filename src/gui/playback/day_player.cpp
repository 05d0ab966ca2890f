#include "gui/playback/day_player.h"

#include <algorithm>
#include <chrono>

#include "core/base/clock.h"
#include "core/base/log.h"
#include "core/media/recording_input.h"
#include "gui/live/player.h"

namespace korvessa::gui::playback {

namespace {

// How far a first position may run ahead of its load's offset (beyond what the time since the
// load allows) and lag behind it, to count as the new file's.
constexpr double OPENING_AHEAD_S = 1.0;
constexpr double OPENING_BEHIND_S = 0.5;

QString hms_of(LocalTime t) { return wall::to_qdatetime(t).toString(QStringLiteral("HH:mm:ss")); }

log::Logger& playback_log() { return log::get_logger("korvessa.playback"); }

// The player reads a recording with the demuxer its name stands for and no other: guessing from
// the bytes, it would follow a playlist saved under a recording's name to other files or
// addresses. A file of another format then fails to open, as a damaged one does.
QString demuxer_options(const QString& path) {
  const std::string format = media::recording_format(path);
  if (format == "matroska") return QStringLiteral("demuxer=mkv");
  return QStringLiteral("demuxer=lavf,demuxer-lavf-format=") + QString::fromStdString(format);
}

}  // namespace

LocalTime plus_seconds(LocalTime t, double seconds) {
  return t + std::chrono::duration_cast<std::chrono::microseconds>(
                 std::chrono::duration<double>(seconds));
}

double stall_limit_s(double speed) { return speed < 1.0 && speed > 0 ? STALL_S / speed : STALL_S; }

QString trouble_text(Trouble trouble) {
  switch (trouble) {
    case Trouble::damaged: return QStringLiteral("tệp hỏng");
    case Trouble::missing: return QStringLiteral("tệp không còn");
    case Trouble::refused:
    case Trouble::unknown: break;
  }
  return {};
}

namespace {

// `lead`, the moment, and the cause when it is the file's.
QString trouble_line(const QString& lead, LocalTime at, Trouble trouble) {
  const QString cause = trouble_text(trouble);
  return lead + hms_of(at) + (cause.isEmpty() ? QString() : QStringLiteral(" (") + cause + QStringLiteral(")"));
}

}  // namespace

QString cannot_open_text(LocalTime at, Trouble trouble) {
  return trouble_line(QStringLiteral("Không mở được bản ghi lúc "), at, trouble);
}

DayPlayer::DayPlayer(DayHost& host, const Clock& clock) : host_(host), clock_(clock) {}

template <class F>
void DayPlayer::try_player(const char* what, F&& write) {
  live::Player* p = host_.player();
  if (!p) return;
  try {
    write(*p);
  } catch (const live::PlayerError& e) {
    playback_log().warning("trình phát xem lại từ chối %s: %s", what, e.what());
  }
}

void DayPlayer::set_source(std::shared_ptr<const config::Camera> camera,
                           std::vector<recordings::Segment> segments) {
  if (camera != camera_) host_.reset_zoom();
  camera_ = std::move(camera);
  segments_ = std::move(segments);
  current_.reset();
  pending_.reset();
  failed_.clear();
  ended_early_.clear();
  last_shown_.reset();
  stop_player();
  if (!camera_)
    say(QStringLiteral("Chọn camera bên trái"));
  else if (segments_.empty())
    say(camera_->display_name() + QStringLiteral("\nKhông có bản ghi trong ngày này"));
  else
    say(camera_->display_name() + QStringLiteral("\nChọn thời điểm trên thanh thời gian"));
}

void DayPlayer::update_segments(std::vector<recordings::Segment> segments) {
  const bool had = has_data();
  segments_ = std::move(segments);
  if (current_) {
    for (const recordings::Segment& s : segments_)
      if (s.path == current_->path && s.start == current_->start) current_ = s;
  }
  if (!had && has_data() && camera_ && !current_ && !pending_)
    say(camera_->display_name() + QStringLiteral("\nChọn thời điểm trên thanh thời gian"));
}

void DayPlayer::say(const QString& text, std::optional<QString> file) {
  note_of_ = std::move(file);
  host_.show_status(text);
}

std::optional<recordings::Segment> DayPlayer::recording_at(LocalTime t) const {
  auto found = recordings::find_at(segments_, t).at;
  if (!found) return std::nullopt;
  for (const auto& [path, end] : ended_early_)
    if (path == found->path && t >= end) return std::nullopt;
  return found;
}

void DayPlayer::stop_player() {
  ++load_id_;
  judging_.reset();
  opening_.reset();
  progress_.reset();
  try_player("stop", [](live::Player& p) { p.command({QStringLiteral("stop")}); });
}

bool DayPlayer::unplayable(const recordings::Segment& seg) {
  const double now = clock_.monotonic();
  std::erase_if(failed_, [now](const Failed& f) { return now - f.since >= FAILED_RETRY_S; });
  return std::any_of(failed_.begin(), failed_.end(), [&](const Failed& f) { return f.path == seg.path; });
}

std::optional<Trouble> DayPlayer::trouble_at(LocalTime t) {
  const auto found = recordings::find_at(segments_, t);
  if (!found.at || !unplayable(*found.at)) return std::nullopt;
  for (const Failed& f : failed_)
    if (f.path == found.at->path) return f.trouble;
  return std::nullopt;
}

std::optional<recordings::Segment> DayPlayer::next_playable(const recordings::Segment& seg) {
  std::optional<recordings::Segment> nxt = recordings::next_after(segments_, seg);
  while (nxt && unplayable(*nxt)) nxt = recordings::next_after(segments_, *nxt);
  return nxt;
}

std::optional<LocalTime> DayPlayer::seek(LocalTime t, bool exact) {
  if (!camera_ || segments_.empty()) return std::nullopt;
  auto [seg, nxt] = recordings::find_at(segments_, t);
  // Past the end of a file that ended early lies a gap: no picture of the next file before its
  // time.
  if (seg && !recording_at(t)) {
    nxt = recordings::next_after(segments_, *seg);
    seg.reset();
  }
  if (seg && unplayable(*seg)) {
    if (exact) {
      current_.reset();
      pending_.reset();
      stop_player();
      const auto f = std::find_if(failed_.begin(), failed_.end(),
                                  [&](const Failed& x) { return x.path == seg->path; });
      say(camera_->display_name() + QStringLiteral("\n") +
              (f != failed_.end() ? failed_text(*f, t) : cannot_open_text(t, Trouble::damaged)),
          seg->path);
      return std::nullopt;
    }
    nxt = next_playable(*seg);
    seg.reset();
  } else if (!seg && nxt && !exact && unplayable(*nxt)) {
    nxt = next_playable(*nxt);
  }
  if (!seg && exact) {
    current_.reset();
    pending_.reset();
    stop_player();
    say(camera_->display_name() + QStringLiteral("\nKhông có bản ghi lúc ") + hms_of(t));
    return std::nullopt;
  }
  if (!seg && !nxt) {
    current_.reset();
    pending_.reset();
    stop_player();
    say(camera_->display_name() + QStringLiteral("\nKhông có bản ghi sau ") + hms_of(t));
    return std::nullopt;
  }
  if (!seg) {
    seg = nxt;
    t = nxt->start;
  }
  load(*seg, std::max(0.0, wall::seconds_between(seg->origin(), t)));
  if (!current_) return std::nullopt;  // the player refused it
  return t;
}

std::optional<LocalTime> DayPlayer::next_start_after(LocalTime t) {
  auto [seg, nxt] = recordings::find_at(segments_, t);
  if (seg) nxt = next_playable(*seg);
  else if (nxt && unplayable(*nxt)) nxt = next_playable(*nxt);
  if (!nxt) return std::nullopt;
  return nxt->start;
}

void DayPlayer::load(const recordings::Segment& seg, double offset) {
  ++load_id_;  // an answer about the file played before is no longer wanted
  judging_.reset();
  current_ = seg;
  note_of_.reset();
  host_.show_surface();
  if (!host_.player() && !host_.surface_ready()) {
    pending_ = std::pair{seg, offset};
    return;
  }
  pending_.reset();
  opening_.reset();
  // A refusal may be the core's (shut down under us) rather than the file's: one more try with a
  // new player before the file counts as one that cannot be played.
  for (int attempt = 0; attempt < 2; ++attempt) {
    if (send_load(seg, offset)) {
      host_.show_surface();
      return;
    }
    host_.drop_player();
  }
  give_up(Trouble::refused, QStringLiteral("trình phát từ chối"), plus_seconds(seg.origin(), offset));
}

bool DayPlayer::send_load(const recordings::Segment& seg, double offset) {
  try {
    live::Player& p = host_.ensure_player();
    // libmpv 0.35's form: the per-file options follow the flags (later versions put an index
    // between them).
    p.command({QStringLiteral("loadfile"), seg.path, QStringLiteral("replace"),
               QStringLiteral("start=%1,").arg(offset, 0, 'f', 3) + demuxer_options(seg.path)});
    opening_ = Opening{offset, clock_.monotonic()};
    progress_.reset();
    end_told_ = false;
    p.set_property(QStringLiteral("speed"), QString::number(speed_, 'g', 6));
    p.set_property(QStringLiteral("pause"), paused_ ? QStringLiteral("yes") : QStringLiteral("no"));
    host_.after_load(p);
    return true;
  } catch (const live::PlayerError& e) {
    playback_log().warning("không nạp được %s vào trình phát: %s", seg.path, e.what());
    return false;
  }
}

void DayPlayer::give_up(Trouble trouble, const QString& why, LocalTime at, bool stopped) {
  playback_log().warning("không xem được %s (%s): bỏ qua", current_->path, why);
  failed_.push_back({current_->path, clock_.monotonic(), trouble, stopped});
  current_.reset();
  pending_.reset();
  stop_player();
  say(camera_->display_name() + QStringLiteral("\n") + failed_text(failed_.back(), at),
      failed_.back().path);
}

QString DayPlayer::failed_text(const Failed& f, LocalTime t) const {
  return f.stopped ? trouble_line(QStringLiteral("Không xem tiếp được bản ghi lúc "), t, f.trouble)
                   : cannot_open_text(t, f.trouble);
}

void DayPlayer::judge_failure(LocalTime at) {
  judging_ = Judging{load_id_, at, clock_.monotonic()};
  host_.ask_file_exists(current_->path,
                        [this, load = load_id_](bool exists) { failure_judged(load, exists); });
}

void DayPlayer::failure_judged(std::uint64_t load, bool exists) {
  if (!judging_ || judging_->load != load || !current_) return;
  const LocalTime at = judging_->at;
  give_up(exists ? Trouble::damaged : Trouble::missing, QStringLiteral("trình phát báo lỗi tệp"), at);
}

void DayPlayer::check_cut_short(std::optional<LocalTime> ended) {
  if (end_told_ || !ended || *ended >= plus_seconds(current_->end, -CUT_SHORT_S)) return;
  end_told_ = true;
  ended_early_.emplace_back(current_->path, *ended);
  playback_log().warning("%s hết lúc %s, trước giờ kết thúc của bản ghi %s", current_->path,
                         hms_of(*ended), hms_of(current_->end));
  host_.tell(QStringLiteral("Bản ghi hết sớm lúc ") + hms_of(*ended) +
             QStringLiteral(" (tệp bị cắt ngắn)"));
}

std::optional<LocalTime> DayPlayer::current_time() {
  if (pending_) return plus_seconds(pending_->first.origin(), pending_->second);
  if (!current_ || !host_.player()) return std::nullopt;
  const std::optional<double> pos = host_.player()->time_pos();
  if (opening_) {
    const double elapsed = clock_.monotonic() - opening_->since;
    const bool belongs = pos && *pos >= opening_->offset - OPENING_BEHIND_S &&
                         *pos <= opening_->offset + elapsed * speed_ + OPENING_AHEAD_S;
    // A file that opened but never shows the asked position (its times do not start where its
    // name says) is taken at its word after the limit.
    const bool settled = elapsed >= OPEN_LIMIT_S &&
                         host_.player()->file_load() == live::FileLoad::loaded;
    if (!belongs && !settled) return plus_seconds(current_->origin(), opening_->offset);
    opening_.reset();
  }
  if (!pos) return std::nullopt;
  last_shown_ = plus_seconds(current_->origin(), *pos);
  return last_shown_;
}

void DayPlayer::finish_pending() {
  if (!pending_ || !host_.surface_ready()) return;
  auto [seg, offset] = *pending_;
  load(seg, offset);
}

std::optional<LocalTime> DayPlayer::tick() {
  if (pending_) {
    finish_pending();
    return current_time();
  }
  if (!current_ || !host_.player()) return std::nullopt;
  live::Player& p = *host_.player();
  // A new native window, or a core that shut down: a new player goes on from the moment shown.
  if (host_.window_id() != host_.player_window() || !p.alive()) {
    const LocalTime t = current_time().value_or(last_shown_.value_or(current_->start));
    if (!p.alive()) host_.drop_player();
    return seek(t);
  }
  if (judging_) {
    if (clock_.monotonic() - judging_->since < OPEN_LIMIT_S) return current_time();
    give_up(Trouble::unknown, QStringLiteral("trình phát báo lỗi tệp, ổ không cho biết tệp còn không"),
            judging_->at);
    return std::nullopt;
  }
  const live::FileLoad state = p.file_load();
  const LocalTime opened_at = opening_ ? plus_seconds(current_->origin(), opening_->offset)
                                       : last_shown_.value_or(current_->start);
  if (state == live::FileLoad::failed) {
    judge_failure(opened_at);
    return current_time();
  }
  if (opening_ && state == live::FileLoad::opening &&
      clock_.monotonic() - opening_->since >= OPEN_LIMIT_S) {
    give_up(Trouble::damaged, QStringLiteral("quá lâu không mở xong"), opened_at);
    return std::nullopt;
  }
  const std::optional<LocalTime> now = current_time();
  // While a file opens, the end of the file it replaces may still read: only the opened file's
  // own end counts (a file shorter than its name says ends before the asked position).
  const bool eof = (!opening_ || state == live::FileLoad::loaded) && p.eof_reached();
  // A file also ends at its segment's end when it runs on beyond it: a sub piece cut out of a
  // longer file, or a main file that overlaps the next one at a schedule hand-over.
  const bool finished = eof || (now && !opening_ && *now >= current_->end);
  if (eof) {
    // Where the file really ended: a file shorter than its name says ends before the asked
    // position ever shows.
    const std::optional<double> end_pos = p.time_pos();
    check_cut_short(end_pos ? std::optional(plus_seconds(current_->origin(), *end_pos)) : now);
  }
  if (finished) {
    if (auto next = hand_over(now, eof)) return next;
  }
  if (stalled(opening_ ? std::nullopt : p.time_pos(), p.demuxer_time(), p.damaged_at(), eof)) {
    give_up(Trouble::damaged, QStringLiteral("hình đứng, trình phát không đọc thêm"),
            last_shown_.value_or(current_->start), true);
    return std::nullopt;
  }
  host_.update_overlay();
  return current_time();
}

bool DayPlayer::stalled(std::optional<double> pos, std::optional<double> read,
                        std::optional<double> damaged, bool eof) {
  // Only a file that plays is judged: paused, at its end, or still opening (a load or a seek)
  // it is not expected to move.
  if (paused_ || eof || !pos || !current_) {
    progress_.reset();
    return false;
  }
  const double now = clock_.monotonic();
  if (!progress_ || progress_->pos != *pos) {
    progress_ = Progress{*pos, now, read, now};
    return false;
  }
  if (read != progress_->read) {
    progress_->read = read;
    progress_->read_since = now;
  }
  // Holding a later picture read from the file and waiting for its time: a pause in the
  // recording, however long, as long as that picture lies within the recording and the player
  // did not get there by skipping bytes it found damaged just ahead of the picture shown.
  const double length = wall::seconds_between(current_->origin(), current_->end);
  const bool holds_later = read && *read > *pos + READ_AHEAD_S && *read <= length + CUT_SHORT_S;
  const bool skipped_damage = damaged && *damaged >= *pos - READ_AHEAD_S;
  progress_->pause = holds_later && !skipped_damage;
  const double limit = stall_limit_s(speed_);
  if (now - progress_->since < limit || now - progress_->read_since < limit) return false;
  return !progress_->pause;
}

std::optional<LocalTime> DayPlayer::hand_over(std::optional<LocalTime> now, bool eof) {
  const auto nxt = next_playable(*current_);
  if (nxt) {
    // Where the files overlap, the next one goes on from the moment already shown rather than
    // from its own start, so no second plays twice.
    LocalTime t = nxt->start;
    if (now && nxt->contains(*now)) t = *now;
    load(*nxt, std::max(0.0, wall::seconds_between(nxt->origin(), t)));
    return current_ ? std::optional<LocalTime>(t) : std::nullopt;
  }
  if (eof) {
    paused_ = true;
    return current_->end;
  }
  return std::nullopt;
}

void DayPlayer::set_paused(bool paused) {
  if (paused != paused_) progress_.reset();
  paused_ = paused;
  if (!current_) return;
  try_player("pause", [paused](live::Player& p) {
    p.set_property(QStringLiteral("pause"), paused ? QStringLiteral("yes") : QStringLiteral("no"));
  });
}

void DayPlayer::set_speed(double speed) {
  if (speed != speed_) progress_.reset();
  speed_ = speed;
  try_player("speed", [speed](live::Player& p) {
    p.set_property(QStringLiteral("speed"), QString::number(speed, 'g', 6));
  });
}

void DayPlayer::frame_step(bool back) {
  if (!host_.player() || !current_) return;
  paused_ = true;
  progress_.reset();
  try_player("frame-step", [back](live::Player& p) {
    p.command({back ? QStringLiteral("frame-back-step") : QStringLiteral("frame-step")});
  });
}

}  // namespace korvessa::gui::playback
