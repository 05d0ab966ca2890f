/*
 * Keeps the state of a playback screen and answers its controls without showing any footage.
 * open_at sets the cameras, day and position together; the transport methods then change position,
 * speed or the playing flag. request_export turns that state into a camera list and a time range,
 * and hands them on by signal. Timeline seconds count from midnight of `day`, so a selection has
 * meaning only together with that day.
 */
#include "gui/shell/playback_standin.h"

#include <QLabel>
#include <QTimer>
#include <QVBoxLayout>
#include <algorithm>
#include <cmath>


namespace korvessa::gui::playback_standin {

QString speed_label(double s) {
  if (s < 1) return QStringLiteral("1/%1x").arg(std::lround(1.0 / s));
  return QString::number(s, 'g') + QStringLiteral("x");
}

PlaybackTile::PlaybackTile(QWidget* parent)
    : QWidget(parent), zoom_([] { return nullptr; }, [this] { return this; }) {}

PlaybackView::PlaybackView(config::Config& config, QWidget* parent)
    : QWidget(parent), config_(config) {
  setObjectName(QStringLiteral("PlaybackView"));
  setFocusPolicy(Qt::StrongFocus);
  auto* v = new QVBoxLayout(this);
  auto* note = new QLabel(QStringLiteral("Xem lại bản ghi chưa có trong bản này."), this);
  note->setAlignment(Qt::AlignCenter);
  v->addWidget(note, 1);
  timeline = new Timeline(this);
  v->addWidget(timeline);
  tick_ = new QTimer(this);
  tick_->setInterval(250);
  events_ = new QTimer(this);
  events_->setInterval(30000);
}

void PlaybackView::activate() {
  active = true;
  tick_->start();
  events_->start();
}

void PlaybackView::deactivate() {
  active = false;
  set_playing(false);
  tick_->stop();
  events_->stop();
}

// Stops the timers only; unlike deactivate it leaves the active and playing flags as they were.
void PlaybackView::shutdown() {
  tick_->stop();
  events_->stop();
}

void PlaybackView::apply_overlay() {}

void PlaybackView::reload_cameras() {
  std::vector<int> keep;
  for (int n : checked)
    if (config_.camera(n)) keep.push_back(n);
  checked = keep;
}

void PlaybackView::open_at(const std::vector<int>& numbers, const QDateTime& when) {
  checked.clear();
  // The limit counts the numbers given, not those accepted: an unknown camera among the first 16
  // still uses up a place.
  for (size_t i = 0; i < numbers.size() && i < static_cast<size_t>(MAX_PLAYBACK); ++i)
    if (config_.camera(numbers[i])) checked.push_back(numbers[i]);
  day = when.date();
  // The old selection was measured from another day's midnight and would now mark the wrong hours.
  timeline->selection.reset();
  position = when;
  set_playing(true);
}

void PlaybackView::set_playing(bool on) {
  // No tile holds a segment in this form, so playback never runs.
  playing = on && std::any_of(tiles.begin(), tiles.end(),
                              [](PlaybackTile* t) { return t->current_time().has_value(); });
}

void PlaybackView::toggle_play() { set_playing(!playing); }

void PlaybackView::jump(int seconds) {
  // With no position yet the jump counts from midnight, so jump(30) lands on 00:00:30 of `day`.
  const QDateTime base = position ? *position : QDateTime(day, QTime(0, 0));
  position = base.addSecs(seconds);
}

void PlaybackView::frame_step(bool) { set_playing(false); }

void PlaybackView::change_speed(int step) {
  // Steps past either end stay there: from index 3 (1x), +1 gives 2x and +10 gives index 7, 16x.
  // The label is sent even when nothing moved.
  speed_index = std::clamp(speed_index + step, 0, static_cast<int>(SPEEDS.size()) - 1);
  emit message(speed_label(SPEEDS[static_cast<size_t>(speed_index)]));
}

void PlaybackView::select(PlaybackTile* tile) { selected_ = tile; }

void PlaybackView::toggle_maximize(PlaybackTile* tile) {
  // While one tile is alone, a call with any tile ends that state; the tile passed becomes the
  // selected one either way.
  alone_ = alone_ ? nullptr : tile;
  select(tile);
}

void PlaybackView::snapshot() { emit message(QStringLiteral("Chọn một ô đang có hình để chụp.")); }

// The range comes from the first source present: both arguments, then the timeline selection, then
// five minutes on each side of the position or, without one, of now.
void PlaybackView::request_export(std::optional<double> a, std::optional<double> b) {
  const QDateTime now = QDateTime::currentDateTime();
  QDateTime start, end;
  if (a && b) {
    start = QDateTime(day, QTime(0, 0)).addSecs(static_cast<qint64>(*a));
    end = QDateTime(day, QTime(0, 0)).addSecs(static_cast<qint64>(*b));
  } else if (timeline->selection) {
    start = QDateTime(day, QTime(0, 0)).addSecs(static_cast<qint64>(timeline->selection->first));
    end = QDateTime(day, QTime(0, 0)).addSecs(static_cast<qint64>(timeline->selection->second));
  } else {
    const QDateTime mid = position ? *position : now;
    start = mid.addSecs(-300);
    end = mid.addSecs(300);
  }
  // Nothing is recorded beyond now: at 10:02 a position of 10:00 gives 09:55 to 10:02, not 10:05.
  end = std::min(end, now);
  std::vector<int> numbers = checked;
  // A tile shown alone narrows the export to its own camera.
  if (alone_ && alone_->camera && numbers.size() > 1) numbers = {alone_->camera->number};
  // Drops the milliseconds, so both ends fall on whole seconds.
  auto whole = [](const QDateTime& t) {
    return QDateTime(t.date(), QTime(t.time().hour(), t.time().minute(), t.time().second()));
  };
  emit export_requested(numbers, whole(start), whole(end));
}

}  // namespace korvessa::gui::playback_standin
