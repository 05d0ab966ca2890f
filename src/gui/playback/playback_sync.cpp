// The playback screen's one clock: the master tile, the 250 ms tick that keeps the followers in
// step, and the seeks that move every tile together.
#include <QCalendarWidget>
#include <QListWidget>
#include <algorithm>
#include <cmath>

#include "gui/playback/playback_view.h"
#include "gui/playback/timeline.h"

namespace korvessa::gui::playback {

namespace {

QString hms_of(LocalTime t) { return wall::to_qdatetime(t).toString(QStringLiteral("HH:mm:ss")); }

}  // namespace

PlaybackTile* PlaybackView::master() const {
  // The selected tile when `rule` holds for it, else the first in grid order for which it does.
  const auto first = [this](auto rule) -> PlaybackTile* {
    if (selected_ && rule(selected_)) return selected_;
    const auto it = std::find_if(tiles_.begin(), tiles_.end(), rule);
    return it != tiles_.end() ? *it : nullptr;
  };
  PlaybackTile* m = first([this](PlaybackTile* t) {
    return t->day().current() && !t->day().in_recorded_pause() && !rejoining_.contains(t);
  });
  return m ? m : first([](PlaybackTile* t) { return t->day().current().has_value(); });
}

void PlaybackView::tick() {
  if (!active_) return;
  follow_today();
  refresh_today();
  std::vector<std::optional<LocalTime>> moments(tiles_.size());
  for (std::size_t i = 0; i < tiles_.size(); ++i)
    if (tiles_[i]->day().current()) moments[i] = tiles_[i]->tick();
  PlaybackTile* m = master();
  std::optional<LocalTime> master_time;
  if (m) master_time = moments[std::find(tiles_.begin(), tiles_.end(), m) - tiles_.begin()];
  // A tile standing in a recorded pause while another keeps the screen's moment joins again as
  // a follower, so it is brought to the screen's moment rather than the screen to it.
  if (m && !m->day().in_recorded_pause())
    for (PlaybackTile* t : tiles_)
      if (t->day().current() && t->day().in_recorded_pause()) rejoining_.insert(t);
  if (master_time) {
    position_ = master_time;
    timeline_->set_position(position_);
    update_time_label();
  } else if (playing_ && position_) {
    seek(plus_seconds(*position_, 1.0));
    return;
  }
  skip_counter_ = (skip_counter_ + 1) % 4;
  if (skip_counter_ == 0) skip_idle_check();
  sync_counter_ = (sync_counter_ + 1) % 4;
  if (sync_counter_ != 0 || !master_time) return;
  resync(moments, m, *master_time);
}

void PlaybackView::resync(const std::vector<std::optional<LocalTime>>& moments,
                          PlaybackTile* master, LocalTime master_time) {
  const double tolerance = sync_tolerance(SPEEDS[speed_index_]);
  for (std::size_t i = 0; i < tiles_.size(); ++i) {
    PlaybackTile* t = tiles_[i];
    if (t == master || !t->has_data()) continue;
    // A picture standing in a recorded pause is not behind: the player shows the next one at its
    // time, and a seek into the pause would show that one too early.
    if (t->day().in_recorded_pause()) continue;
    rejoining_.erase(t);
    if (moments[i] && std::abs(wall::seconds_between(master_time, *moments[i])) <= tolerance)
      continue;
    // In a gap a tile is left alone once it says so; a note on a file it could not play goes
    // as soon as the moment has left that file.
    if (!t->day().recording_at(master_time) && !t->day().current() && !t->day().notes_a_file())
      continue;
    t->seek(master_time, true);
    t->day().set_paused(!playing_);
  }
}

void PlaybackView::seek(LocalTime t) {
  rejoining_.clear();
  std::optional<LocalTime> reached;
  for (PlaybackTile* tile : tiles_) {
    if (!tile->camera() || !tile->has_data()) continue;
    auto got = tile->seek(t, true);
    if (got && !reached) reached = got;
  }
  if (!reached) {
    std::optional<LocalTime> first;
    // A tile whose file at t could not be opened goes on with its next recording, not the one
    // it stands in (which would bring the screen back here).
    for (PlaybackTile* tile : tiles_) {
      if (!tile->has_data()) continue;
      auto nxt = tile->day().next_start_after(t);
      if (nxt && (!first || *nxt < *first)) first = nxt;
    }
    // A recording at t that could not be played is told as what it is, not as none.
    std::optional<Trouble> trouble;
    for (PlaybackTile* tile : tiles_)
      if (!trouble && tile->has_data()) trouble = tile->day().trouble_at(t);
    const QString at_t = trouble ? cannot_open_text(t, *trouble)
                                 : QStringLiteral("Không có bản ghi lúc ") + hms_of(t);
    if (first) {
      for (PlaybackTile* tile : tiles_)
        if (tile->has_data()) tile->seek(*first, true);
      emit message(at_t + QStringLiteral(" \u2013 chuyển tới ") + hms_of(*first));
      reached = first;
    } else {
      emit message(trouble ? at_t : QStringLiteral("Không có bản ghi sau ") + hms_of(t));
      set_playing(false);
    }
  }
  position_ = reached.value_or(t);
  timeline_->set_position(position_);
  for (PlaybackTile* tile : tiles_) tile->day().set_paused(!playing_);
  update_time_label();
}

void PlaybackView::jump(int seconds) {
  const LocalTime base = position_.value_or(wall::day_start(day_));
  seek(plus_seconds(base, seconds));
}

void PlaybackView::open_at(const std::vector<int>& numbers, LocalTime when) {
  follow_today();  // a moment of today after midnight must be selectable
  day_ = wall::date_of(when);
  calendar_->blockSignals(true);
  calendar_->setSelectedDate(day_);
  calendar_->blockSignals(false);
  timeline_->set_day(day_);
  const std::vector<int> wanted(numbers.begin(),
                                numbers.begin() + std::min<std::size_t>(numbers.size(), MAX_PLAYBACK));
  cam_list_->blockSignals(true);
  for (int i = 0; i < cam_list_->count(); ++i) {
    QListWidgetItem* item = cam_list_->item(i);
    const int n = item->data(Qt::UserRole).toInt();
    item->setCheckState(std::find(wanted.begin(), wanted.end(), n) != wanted.end() ? Qt::Checked
                                                                                  : Qt::Unchecked);
  }
  cam_list_->blockSignals(false);
  position_ = when;
  mark_days();
  load_sources(true);
  set_playing(true);
}

}  // namespace korvessa::gui::playback
