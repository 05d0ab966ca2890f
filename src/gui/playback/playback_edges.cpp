// The playback screen's edges: events, export requests, still images, the clock, display
// settings and its life as a page of the main window.
#include <QCheckBox>
#include <QDir>
#include <QFileInfo>
#include <QLabel>
#include <QTimer>
#include <QToolButton>
#include <algorithm>

#include "core/base/clock.h"
#include "core/base/log.h"
#include "core/events/event_store.h"
#include "core/model/config.h"
#include "gui/common/guarded_slot.h"
#include "gui/common/workers.h"
#include "gui/live/overlay.h"
#include "gui/playback/event_panel.h"
#include "gui/playback/playback_view.h"
#include "gui/playback/timeline.h"

namespace korvessa::gui::playback {

namespace {

constexpr double EXPORT_HALF_S = 300;  // an export around the position: five minutes each side
constexpr int RELOAD_DELAY_MS = 50;

LocalTime whole_second(LocalTime t) {
  return std::chrono::time_point_cast<std::chrono::seconds>(t);
}

}  // namespace

void PlaybackView::set_events_visible(bool on) {
  show_events_ = on;
  event_panel_->setVisible(on);
  prev_ev_btn_->setEnabled(on);
  next_ev_btn_->setEnabled(on);
  if (!on) {
    event_panel_->skip()->setChecked(false);
    skip_idle_ = false;
  }
  load_events();
}

// The day file is read afresh at every call, since the service may have appended since the last
// read: on a worker, since a full day file takes a while to parse and the data folder may be
// slow. The events shown stay until the answer while the day and cameras stay (another day's or
// camera's would stand on the wrong rows: cleared at once); an answer older than the one shown,
// or for a day or cameras no longer shown, is dropped, and so is every answer asked before
// events were turned off.
void PlaybackView::load_events() {
  if (!show_events_) {
    events_shown_ = ++events_asked_;
    clear_events();
    return;
  }
  std::vector<int> numbers = event_cameras();
  if (day_ != events_day_ || numbers != events_cameras_) clear_events();
  const std::uint64_t asked = ++events_asked_;
  run_async(
      this, [read = env_.read_events, day = day_, numbers] { return read(day, numbers); },
      [this, asked, day = day_, numbers](std::optional<std::vector<events::Event>> got, std::exception_ptr error) {
        if (asked <= events_shown_ || !show_events_ || day != day_ || numbers != event_cameras()) return;
        if (error) {
          try {
            std::rethrow_exception(error);
          } catch (const std::exception& e) {
            log::get_logger("korvessa.playback").warning("không đọc được sự kiện ngày %s: %s",
                                                         day.toString(Qt::ISODate), e.what());
          }
          return;
        }
        events_shown_ = asked;
        show_events_read(std::move(*got));
      });
}

std::vector<int> PlaybackView::event_cameras() const {
  std::vector<int> numbers;
  for (PlaybackTile* t : tiles_)
    if (t->camera()) numbers.push_back(t->camera()->number);
  return numbers;
}

void PlaybackView::clear_events() {
  events_.clear();
  events_day_ = QDate();
  events_cameras_.clear();
  timeline_->set_events({});
  event_panel_->set_events({}, {});
}

void PlaybackView::show_events_read(std::vector<events::Event> read) {
  const std::vector<int> numbers = event_cameras();
  events_day_ = day_;
  events_cameras_ = numbers;
  CameraCodes codes;
  for (PlaybackTile* t : tiles_)
    if (t->camera()) codes.emplace_back(t->camera()->number, t->camera()->code());
  events_ = std::move(read);
  // One list per timeline row: the rows are the tiles' cameras in the same order.
  std::vector<std::vector<events::Event>> per_row(numbers.size());
  for (std::size_t i = 0; i < numbers.size(); ++i)
    for (const auto& ev : events_)
      if (ev.cam == numbers[i]) per_row[i].push_back(ev);
  timeline_->set_events(std::move(per_row));
  event_panel_->set_events(events_, std::move(codes));
}

void PlaybackView::auto_refresh_events() {
  if (active_ && show_events_ && day_ == env_.clock->now().date()) load_events();
}

void PlaybackView::goto_event(const events::Event& ev) {
  seek(plus_seconds(ev.start, -3));
  if (timeline_->span() > 3600) {
    const double s = timeline_->sec_of(ev.start);
    timeline_->show_range(s - 600, s + 600);
  }
  set_playing(true);
}

void PlaybackView::step_event(int direction) {
  const std::vector<events::Event> evs = event_panel_->visible_events();
  if (evs.empty()) {
    emit message(QStringLiteral("Không có sự kiện trong ngày."));
    return;
  }
  const LocalTime pos = position_.value_or(wall::day_start(day_));
  const events::Event* found = nullptr;
  if (direction > 0) {
    for (const auto& e : evs)
      if (e.start > plus_seconds(pos, 4)) {
        found = &e;
        break;
      }
  } else {
    for (auto it = evs.rbegin(); it != evs.rend(); ++it)
      if (it->start < plus_seconds(pos, -1)) {
        found = &*it;
        break;
      }
  }
  if (!found) {
    emit message(QStringLiteral("Đã hết sự kiện theo hướng này."));
    return;
  }
  goto_event(*found);
}

// In skip mode playback leaves a stretch without events within about a second of entering it.
void PlaybackView::skip_idle_check() {
  if (!skip_idle_ || !playing_ || !position_) return;
  const LocalTime pos = *position_;
  const std::vector<events::Event> evs = event_panel_->visible_events();
  for (const auto& e : evs)
    if (plus_seconds(e.start, -3) <= pos && pos <= plus_seconds(e.end, 2)) return;
  const auto next = std::find_if(evs.begin(), evs.end(), [&](const events::Event& e) { return e.start > pos; });
  if (next == evs.end()) {
    set_playing(false);
    emit message(QStringLiteral("Hết sự kiện trong ngày."));
    return;
  }
  seek(plus_seconds(next->start, -3));
}

void PlaybackView::request_export(std::optional<double> a, std::optional<double> b) {
  const LocalTime day_start = wall::day_start(day_);
  if (!a && timeline_->selection()) {
    a = timeline_->selection()->first;
    b = timeline_->selection()->second;
  }
  LocalTime start, end;
  if (a && b) {
    start = plus_seconds(day_start, *a);
    end = plus_seconds(day_start, *b);
  } else {
    const LocalTime middle = position_.value_or(now());
    start = plus_seconds(middle, -EXPORT_HALF_S);
    end = plus_seconds(middle, EXPORT_HALF_S);
  }
  end = std::min(end, now());
  start = whole_second(start);
  end = whole_second(end);
  // A stretch wholly in the future ends before it begins once held to the present: nothing to
  // export, and the export dialog is never opened with a reversed range.
  if (end < start) {
    emit message(QStringLiteral("Không xuất được: giờ kết thúc trước giờ bắt đầu."));
    return;
  }
  std::vector<int> numbers = checked_numbers();
  if (selected_ && selected_->camera() && numbers.size() > 1 && maximized_)
    numbers = {selected_->camera()->number};
  emit export_requested(numbers, start, end);
}

void PlaybackView::snapshot() {
  PlaybackTile* tile = selected_ && selected_->day().current() ? selected_ : master();
  live::Snapshot shot;
  if (tile) shot = tile->snapshot(QDir::cleanPath(config_.settings.snapshot_dir));
  // A picture asked for is told when the player has answered (snapshot_done); one the folder
  // kept from being written, at once and in the same words.
  if (shot.folder_refused)
    emit message(live::SNAPSHOT_NOT_SAVED);
  else if (!shot.path)
    emit message(QStringLiteral("Chọn một ô đang có hình để chụp."));
}

void PlaybackView::snapshot_done(const QString& path, bool saved) {
  emit message(saved ? QStringLiteral("Đã chụp ảnh: ") + path : live::SNAPSHOT_NOT_SAVED);
}

void PlaybackView::update_time_label() {
  if (!position_) {
    time_label_->setText(QStringLiteral("--/--/----  --:--:--"));
    big_date_->setText(QStringLiteral("--/--/----"));
    big_time_->setText(QStringLiteral("--:--:--"));
    big_info_->setText(QStringLiteral("Chưa có bản ghi"));
    return;
  }
  const QDateTime shown = wall::to_qdatetime(*position_);
  time_label_->setText(shown.toString(QStringLiteral("dd/MM/yyyy  HH:mm:ss")));
  big_date_->setText(shown.toString(QStringLiteral("dd/MM/yyyy")));
  big_time_->setText(shown.toString(QStringLiteral("HH:mm:ss")));
  PlaybackTile* m = master();
  QString info = m && m->camera() ? m->camera()->code() : QString();
  QString tip;
  if (m && m->day().current()) {
    tip = m->day().current()->path;
    info += QStringLiteral(" \u00b7 ") + QFileInfo(tip).fileName();
  }
  big_info_->setText(info);
  big_info_->setToolTip(tip);
}

void PlaybackView::apply_overlay() {
  for (PlaybackTile* t : tiles_)
    t->set_overlay(config_.settings.show_time, config_.settings.keep_aspect);
}

void PlaybackView::activate() {
  active_ = true;
  follow_today();
  if (release_timer_) release_timer_->stop();
  QTimer::singleShot(RELOAD_DELAY_MS, this, guarded_slot("playback cameras", [this] { reload_cameras(); }));
  timer_->start();
  events_timer_->start();
}

void PlaybackView::deactivate() {
  active_ = false;
  set_playing(false);
  timer_->stop();
  events_timer_->stop();
  if (!release_timer_) {
    release_timer_ = new QTimer(this);
    release_timer_->setSingleShot(true);
    release_timer_->setInterval(RELEASE_AFTER_MS);
    connect(release_timer_, &QTimer::timeout, this,
            guarded_slot("playback release", this, &PlaybackView::release_players));
  }
  release_timer_->start();
}

void PlaybackView::release_players() {
  if (active_) return;
  for (PlaybackTile* t : tiles_) t->release();
}

void PlaybackView::shutdown() {
  timer_->stop();
  for (PlaybackTile* t : tiles_) t->release();
}

bool PlaybackView::players_ending() {
  return std::any_of(tiles_.begin(), tiles_.end(), [](PlaybackTile* t) { return t->players_ending(); });
}

}  // namespace korvessa::gui::playback
