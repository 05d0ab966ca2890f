// The playback screen's camera and day choice, the loading of the tiles' sources and the grid.
#include <QBrush>
#include <QCalendarWidget>
#include <QColor>
#include <QGridLayout>
#include <QListWidget>
#include <QTextCharFormat>
#include <algorithm>
#include <cmath>

#include "core/base/clock.h"
#include "core/base/log.h"
#include "core/model/config.h"
#include "core/storage/locations.h"
#include "gui/common/guarded_slot.h"
#include "gui/common/workers.h"
#include "gui/playback/playback_view.h"
#include "gui/playback/timeline.h"

namespace korvessa::gui::playback {

namespace {
constexpr int DEFAULT_TICKED = 4;  // cameras ticked when the list is first built
log::Logger& playback_log() { return log::get_logger("korvessa.playback"); }
}  // namespace

QStringList PlaybackView::roots() const { return locations::roots(config_.settings); }

// Numbers come back in list order, and load_sources gives the i-th ticked camera to the i-th tile,
// so this order also fixes the order of tiles and timeline rows.
std::vector<int> PlaybackView::checked_numbers() const {
  std::vector<int> numbers;
  for (int i = 0; i < cam_list_->count(); ++i)
    if (cam_list_->item(i)->checkState() == Qt::Checked)
      numbers.push_back(cam_list_->item(i)->data(Qt::UserRole).toInt());
  return numbers;
}

// Ticks are carried over by camera number, so they survive a renamed or reordered camera; a number
// no longer configured simply drops out.
void PlaybackView::reload_cameras() {
  const std::vector<int> before = checked_numbers();
  cam_list_->blockSignals(true);
  cam_list_->clear();
  for (const auto& cam : config_.cameras) {
    auto* item = new QListWidgetItem(cam->display_name());
    item->setData(Qt::UserRole, cam->number);
    item->setFlags(item->flags() | Qt::ItemIsUserCheckable);
    // The item is added only after this test, so count() is the number of rows before it: 0 to 3
    // are ticked, the fifth row is not. Having unticked every camera counts as a first build too.
    const bool ticked = before.empty()
                            ? cam_list_->count() < DEFAULT_TICKED
                            : std::find(before.begin(), before.end(), cam->number) != before.end();
    item->setCheckState(ticked ? Qt::Checked : Qt::Unchecked);
    cam_list_->addItem(item);
  }
  cam_list_->blockSignals(false);
  mark_days();
  load_sources(true);
}

void PlaybackView::cameras_changed(QListWidgetItem* item) {
  // The item already has its new state here, so the count includes it: a count above MAX_PLAYBACK
  // means this very tick is one too many. It is taken back with signals blocked, so the undo
  // raises no second change, and the sources stay as they were.
  if (item->checkState() == Qt::Checked && checked_numbers().size() > std::size_t(MAX_PLAYBACK)) {
    cam_list_->blockSignals(true);
    item->setCheckState(Qt::Unchecked);
    cam_list_->blockSignals(false);
    emit message(QStringLiteral("Chỉ xem lại tối đa %1 camera cùng lúc.").arg(MAX_PLAYBACK));
    return;
  }
  mark_days();
  load_sources(true);
}

void PlaybackView::day_changed() {
  // day_ must change before load_sources, which lists recordings and events by it.
  day_ = calendar_->selectedDate();
  timeline_->set_day(day_);
  load_sources(false);
}

void PlaybackView::follow_today() {
  const QDate today = env_.clock->now().date();
  // The limit only moves forward; the selected day stays, even when midnight has passed.
  if (calendar_->maximumDate() >= today) return;
  calendar_->blockSignals(true);
  calendar_->setMaximumDate(today);
  calendar_->blockSignals(false);
}

// A folder that cannot be listed costs the month its marks (the failure is logged), never the
// loading of the day that follows.
void PlaybackView::mark_days() {
  // A null date clears the format of every date, so marks left by another month or other cameras
  // go before the new ones are set.
  calendar_->setDateTextFormat(QDate(), QTextCharFormat());
  QTextCharFormat mark;
  mark.setBackground(QBrush(QColor("#2fbf4a")));
  mark.setForeground(QBrush(QColor("#ffffff")));
  std::vector<int> numbers = checked_numbers();
  // With nothing ticked, the marks cover all configured cameras rather than leaving the month
  // blank.
  if (numbers.empty())
    for (const auto& cam : config_.cameras) numbers.push_back(cam->number);
  guarded("calendar marks", [&] {
    for (const QDate& d : recordings::days_with_recordings(roots(), numbers, calendar_->yearShown(),
                                                           calendar_->monthShown()))
      calendar_->setDateTextFormat(d, mark);
  });
}

void PlaybackView::load_sources(bool keep_position) {
  // Shares its counter with refresh_today: a listing still under way there no longer matches and
  // is dropped instead of overwriting what is loaded here.
  ++sources_asked_;
  listed_at_ = env_.clock->monotonic();
  const std::vector<int> numbers = checked_numbers();
  const QStringList where = roots();
  std::vector<TimelineRow> rows;
  for (std::size_t i = 0; i < tiles_.size(); ++i) {
    std::shared_ptr<const config::Camera> cam;
    // Tiles past the last ticked camera keep a null camera and are emptied by the same set_source
    // call.
    if (i < numbers.size()) cam = config_.camera(numbers[i]);
    std::vector<recordings::Segment> segs;
    bool unreadable = false;
    if (cam) {
      try {
        segs = recordings::playable_segments(where, cam->number, day_);
      } catch (const std::exception& e) {
        // One camera's folder that cannot be listed costs that camera, not the screen.
        playback_log().warning("không đọc được bản ghi %s ngày %s: %s", cam->code(),
                               day_.toString(Qt::ISODate), e.what());
        unreadable = true;
      }
      // Copies segs before set_source moves it away. An unreadable camera still gets a row,
      // without bars, so rows stay in step with the tiles' cameras.
      rows.push_back({cam->code(), segs});
    }
    tiles_[i]->set_source(cam, std::move(segs));
    if (unreadable)
      tiles_[i]->show_message(cam->display_name() +
                              QStringLiteral("\nKhông đọc được thư mục bản ghi của ngày này"));
    tiles_[i]->set_overlay(config_.settings.show_time, config_.settings.keep_aspect);
    tiles_[i]->day().set_speed(SPEEDS[speed_index_]);
  }
  // Tiles may now hold other cameras or none, so the full grid returns before it is laid out.
  maximized_ = nullptr;
  layout_tiles();
  timeline_->set_rows(std::move(rows));
  // Comes after the set_source calls because event_cameras reads the cameras from the tiles.
  load_events();

  std::optional<LocalTime> start;
  bool autoplay = true;
  // The moment shown stays through a change of cameras, also across a choice that holds no
  // recording (every camera unticked on the way to another one).
  const bool keep = keep_position && position_ && wall::date_of(*position_) == day_;
  const bool any = std::any_of(tiles_.begin(), tiles_.end(), [](PlaybackTile* t) { return t->has_data(); });
  if (keep) {
    start = position_;
    autoplay = false;
  } else {
    for (PlaybackTile* t : tiles_)
      if (t->has_data() && (!start || t->day().segments().front().start < *start))
        start = t->day().segments().front().start;
    // A recording may begin before midnight: with first files at 23:58 the day before and 00:10,
    // the earliest is 23:58 and playback starts at 00:00.
    if (start) start = std::max(*start, wall::day_start(day_));
  }
  if (start && any) {
    const bool was_playing = playing_;
    seek(*start);
    // A newly opened day starts playing; a change of cameras only goes on playing if it was
    // already doing so.
    set_playing(autoplay || was_playing);
  } else {
    if (!keep) position_.reset();
    timeline_->set_position(position_);
    set_playing(false);
    update_time_label();
  }
}

// Today's files grow and new ones begin (a camera added today has none when the day is first
// listed): every camera shown gets its bars once its files are there. A camera whose folder
// cannot be listed this time keeps what it had.
void PlaybackView::refresh_today() {
  if (!active_ || day_ != env_.clock->now().date() ||
      env_.clock->monotonic() - listed_at_ < TODAY_RELIST_S)
    return;
  // Set when asking, not when answered, so a slow folder is not listed again before the interval
  // has passed.
  listed_at_ = env_.clock->monotonic();
  const std::vector<int> numbers = event_cameras();
  if (numbers.empty()) return;
  const std::uint64_t asked = ++sources_asked_;
  using Listing = std::vector<std::optional<std::vector<recordings::Segment>>>;
  run_async(
      this,
      [where = roots(), numbers, day = day_] {
        Listing out;
        for (int n : numbers) {
          try {
            out.emplace_back(recordings::playable_segments(where, n, day));
          } catch (const std::exception& e) {
            playback_log().warning("không đọc lại được bản ghi camera %d ngày %s: %s", n,
                                   day.toString(Qt::ISODate), e.what());
            // No value means "could not be listed" and keeps the old bars; an empty list is a real
            // answer and replaces them.
            out.emplace_back(std::nullopt);
          }
        }
        return out;
      },
      [this, asked, day = day_, numbers](std::optional<Listing> got, std::exception_ptr error) {
        // The camera comparison also guarantees one entry in the answer for each tile with a
        // camera, which the indexing below relies on.
        if (error || !got || asked != sources_asked_ || day != day_ || numbers != event_cameras()) return;
        std::vector<TimelineRow> rows;
        std::size_t row = 0;
        for (PlaybackTile* t : tiles_) {
          if (!t->camera()) continue;
          // row advances only for tiles with a camera: if tiles 0 and 2 have one, they take
          // entries 0 and 1.
          std::optional<std::vector<recordings::Segment>>& segs = (*got)[row++];
          if (segs && *segs != t->day().segments()) t->day().update_segments(std::move(*segs));
          rows.push_back({t->camera()->code(), t->day().segments()});
        }
        timeline_->set_rows(std::move(rows));
      });
}

void PlaybackView::layout_tiles() {
  while (grid_->count() != 0) delete grid_->takeAt(0);
  std::vector<PlaybackTile*> used;
  for (PlaybackTile* t : tiles_)
    if (t->camera()) used.push_back(t);
  // Without any camera the first tile is still shown, so the grid and the selection are never
  // empty.
  if (used.empty()) used.push_back(tiles_.front());
  if (maximized_) used = {maximized_};
  // Nearest square, rounded up: five tiles give 3 columns and 2 rows, and index 4 lands in row 1,
  // column 1.
  const int cols = int(std::ceil(std::sqrt(double(used.size()))));
  for (PlaybackTile* t : tiles_) {
    auto it = std::find(used.begin(), used.end(), t);
    if (it == used.end()) {
      t->hide();
      continue;
    }
    const int idx = int(it - used.begin());
    grid_->addWidget(t, idx / cols, idx % cols);
    t->show();
  }
  const int side = int(std::ceil(std::sqrt(double(MAX_PLAYBACK))));
  const int rows_used = int(std::ceil(double(used.size()) / cols));
  // Runs over the largest possible grid, since the layout keeps old stretch factors: going from
  // four tiles to one would otherwise leave empty rows and columns taking space.
  for (int r = 0; r < side; ++r) {
    grid_->setRowStretch(r, r < rows_used ? 1 : 0);
    grid_->setColumnStretch(r, r < cols ? 1 : 0);
  }
  // A hidden tile does not stay selected; this also makes the first selection while selected_ is
  // null.
  if (std::find(used.begin(), used.end(), selected_) == used.end()) select(used.front());
}

void PlaybackView::select(PlaybackTile* tile) {
  if (selected_) selected_->set_selected(false);
  selected_ = tile;
  tile->set_selected(true);
}

void PlaybackView::toggle_maximize(PlaybackTile* tile) {
  // While a tile is maximized, a call for any tile restores the grid.
  maximized_ = maximized_ ? nullptr : tile;
  layout_tiles();
  select(tile);
}

}  // namespace korvessa::gui::playback
