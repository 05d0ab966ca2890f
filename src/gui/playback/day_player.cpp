#include "gui/playback/day_player.h"

#include <algorithm>
#include <chrono>

#include "core/base/clock.h"
#include "gui/live/player.h"

namespace korvessa::gui::playback {

namespace {

// How far a first position may run ahead of its load's offset (beyond what the time since the
// load allows) and lag behind it, to count as the new file's.
constexpr double OPENING_AHEAD_S = 1.0;
constexpr double OPENING_BEHIND_S = 0.5;

QString hms_of(LocalTime t) { return wall::to_qdatetime(t).toString(QStringLiteral("HH:mm:ss")); }

}  // namespace

LocalTime plus_seconds(LocalTime t, double seconds) {
  return t + std::chrono::duration_cast<std::chrono::microseconds>(
                 std::chrono::duration<double>(seconds));
}

DayPlayer::DayPlayer(DayHost& host, const Clock& clock) : host_(host), clock_(clock) {}

void DayPlayer::set_source(std::shared_ptr<const config::Camera> camera,
                           std::vector<recordings::Segment> segments) {
  if (camera != camera_) host_.reset_zoom();
  camera_ = std::move(camera);
  segments_ = std::move(segments);
  current_.reset();
  pending_.reset();
  opening_.reset();
  if (host_.player()) host_.player()->command({QStringLiteral("stop")});
  if (!camera_)
    host_.show_status(QStringLiteral("Chọn camera bên trái"));
  else if (segments_.empty())
    host_.show_status(camera_->display_name() + QStringLiteral("\nKhông có bản ghi trong ngày này"));
  else
    host_.show_status(camera_->display_name() +
                      QStringLiteral("\nChọn thời điểm trên thanh thời gian"));
}

void DayPlayer::stop_player() {
  opening_.reset();
  if (host_.player()) host_.player()->command({QStringLiteral("stop")});
}

std::optional<LocalTime> DayPlayer::seek(LocalTime t, bool exact) {
  if (!camera_ || segments_.empty()) return std::nullopt;
  auto [seg, nxt] = recordings::find_at(segments_, t);
  if (!seg && exact) {
    current_.reset();
    pending_.reset();
    stop_player();
    host_.show_status(camera_->display_name() + QStringLiteral("\nKhông có bản ghi lúc ") +
                      hms_of(t));
    return std::nullopt;
  }
  if (!seg && !nxt) {
    current_.reset();
    stop_player();
    host_.show_status(camera_->display_name() + QStringLiteral("\nKhông có bản ghi sau ") +
                      hms_of(t));
    return std::nullopt;
  }
  if (!seg) {
    seg = nxt;
    t = nxt->start;
  }
  load(*seg, std::max(0.0, wall::seconds_between(seg->origin(), t)));
  return t;
}

void DayPlayer::load(const recordings::Segment& seg, double offset) {
  current_ = seg;
  host_.show_surface();
  if (!host_.player() && !host_.surface_ready()) {
    pending_ = std::pair{seg, offset};
    return;
  }
  pending_.reset();
  live::Player& p = host_.ensure_player();
  // libmpv 0.35's form: the per-file options follow the flags (later versions put an index
  // between them).
  p.command({QStringLiteral("loadfile"), seg.path, QStringLiteral("replace"),
             QStringLiteral("start=%1").arg(offset, 0, 'f', 3)});
  opening_ = Opening{offset, clock_.monotonic()};
  p.set_property(QStringLiteral("speed"), QString::number(speed_, 'g', 6));
  p.set_property(QStringLiteral("pause"), paused_ ? QStringLiteral("yes") : QStringLiteral("no"));
  host_.after_load(p);
  host_.show_surface();
}

std::optional<LocalTime> DayPlayer::current_time() {
  if (pending_) return plus_seconds(pending_->first.origin(), pending_->second);
  if (!current_ || !host_.player()) return std::nullopt;
  const std::optional<double> pos = host_.player()->time_pos();
  if (opening_) {
    const double elapsed = clock_.monotonic() - opening_->since;
    const bool belongs = pos && *pos >= opening_->offset - OPENING_BEHIND_S &&
                         *pos <= opening_->offset + elapsed * speed_ + OPENING_AHEAD_S;
    if (!belongs) return plus_seconds(current_->origin(), opening_->offset);
    opening_.reset();
  }
  if (!pos) return std::nullopt;
  return plus_seconds(current_->origin(), *pos);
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
  if (host_.window_id() != host_.player_window()) {
    const LocalTime t = current_time().value_or(current_->start);
    seek(t);
    return t;
  }
  const std::optional<LocalTime> now = current_time();
  const bool eof = !opening_ && host_.player()->eof_reached();
  // A file also ends at its segment's end when it runs on beyond it: a sub piece cut out of a
  // longer file, or a main file that overlaps the next one at a schedule hand-over.
  const bool finished = eof || (now && !opening_ && *now >= current_->end);
  if (finished) {
    if (auto next = hand_over(now, eof)) return next;
  }
  host_.update_overlay();
  return current_time();
}

std::optional<LocalTime> DayPlayer::hand_over(std::optional<LocalTime> now, bool eof) {
  const auto nxt = recordings::next_after(segments_, *current_);
  if (nxt) {
    // Where the files overlap, the next one goes on from the moment already shown rather than
    // from its own start, so no second plays twice.
    LocalTime t = nxt->start;
    if (now && nxt->contains(*now)) t = *now;
    load(*nxt, std::max(0.0, wall::seconds_between(nxt->origin(), t)));
    return t;
  }
  if (eof) {
    paused_ = true;
    return current_->end;
  }
  return std::nullopt;
}

void DayPlayer::set_paused(bool paused) {
  paused_ = paused;
  if (host_.player() && current_)
    host_.player()->set_property(QStringLiteral("pause"),
                                 paused ? QStringLiteral("yes") : QStringLiteral("no"));
}

void DayPlayer::set_speed(double speed) {
  speed_ = speed;
  if (host_.player())
    host_.player()->set_property(QStringLiteral("speed"), QString::number(speed, 'g', 6));
}

void DayPlayer::frame_step(bool back) {
  if (!host_.player() || !current_) return;
  paused_ = true;
  host_.player()->command({back ? QStringLiteral("frame-back-step") : QStringLiteral("frame-step")});
}

}  // namespace korvessa::gui::playback
