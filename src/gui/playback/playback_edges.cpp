// The playback screen's edges: events, export requests, still images, the clock, display
// settings and its life as a page of the main window.
#include <QDir>
#include <QFileInfo>
#include <QLabel>
#include <QTimer>
#include <QToolButton>

#include "core/base/clock.h"
#include "core/model/config.h"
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

// Motion events reach this screen once the event store delivers them; until then the event
// bars and the stepping between events work on an empty list.
void PlaybackView::set_events_visible(bool on) {
  show_events_ = on;
  prev_ev_btn_->setEnabled(on);
  next_ev_btn_->setEnabled(on);
  load_events();
}

void PlaybackView::load_events() {
  events_.clear();
  timeline_->set_events({});
}

void PlaybackView::step_event(int direction) {
  const LocalTime pos = position_.value_or(wall::day_start(day_));
  const events::Event* found = nullptr;
  if (direction > 0) {
    for (const auto& e : events_)
      if (e.start > plus_seconds(pos, 4)) {
        found = &e;
        break;
      }
  } else {
    for (auto it = events_.rbegin(); it != events_.rend(); ++it)
      if (it->start < plus_seconds(pos, -1)) {
        found = &*it;
        break;
      }
  }
  if (events_.empty()) {
    emit message(QStringLiteral("Không có sự kiện trong ngày."));
  } else if (!found) {
    emit message(QStringLiteral("Đã hết sự kiện theo hướng này."));
  } else {
    seek(plus_seconds(found->start, -3));
    if (timeline_->span() > 3600) {
      const double s = timeline_->sec_of(found->start);
      timeline_->show_range(s - 600, s + 600);
    }
    set_playing(true);
  }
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
  std::optional<QString> path;
  if (tile) path = tile->snapshot(QDir::cleanPath(config_.settings.snapshot_dir));
  emit message(path ? QStringLiteral("Đã chụp ảnh: ") + *path
                    : QStringLiteral("Chọn một ô đang có hình để chụp."));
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
  QTimer::singleShot(RELOAD_DELAY_MS, this, [this] { reload_cameras(); });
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
    connect(release_timer_, &QTimer::timeout, this, &PlaybackView::release_players);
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

}  // namespace korvessa::gui::playback
