/*
 * Lays out the live tiles and decides which camera number each one shows. The state is layout_n,
 * page, selected and max_tile_; operations change it and then call refresh(), which alone rebuilds
 * the grid from it and from the configuration. Tiles are only ever added, so the vector may be
 * longer than the current layout, and just its first layout_n entries belong to the page.
 */
#include "gui/live/live_view.h"

#include <QGridLayout>
#include <QTimer>
#include <algorithm>
#include <cmath>

#include "core/base/ids.h"
#include "gui/common/guarded_slot.h"
#include "gui/live/video_window.h"

namespace korvessa::gui::live {

namespace {

bool is_layout(int n) { return std::find(LAYOUTS.begin(), LAYOUTS.end(), n) != LAYOUTS.end(); }

// Rounded, not truncated, so a root slightly below the whole number still gives the right side: 36
// gives 6.
int side_of(int n) { return static_cast<int>(std::lround(std::sqrt(static_cast<double>(n)))); }

// Floor division and the matching non-negative remainder.
int floor_div(int a, int b) { return a / b - ((a % b != 0) && ((a < 0) != (b < 0)) ? 1 : 0); }
// Unlike %, the result is not negative for a positive b: -1 and 4 give 3, which lets a step back
// from the first page land on the last.
int floor_mod(int a, int b) { return a - floor_div(a, b) * b; }

int ceil_div(int a, int b) { return (a + b - 1) / b; }

}  // namespace

// Goes by the highest number, not by how many cameras there are: a single camera numbered 17 needs
// 2 pages of 16.
int page_count_for(int highest, int layout_n) {
  if (highest <= 0) return 1;
  return std::max(1, std::min(ceil_div(highest, layout_n), ceil_div(config::MAX_CAMERAS, layout_n)));
}

LiveView::LiveView(config::Config& config, QWidget* parent, TileEnv env)
    : QWidget(parent), config_(config), env_(env.completed()) {
  setObjectName(QStringLiteral("LiveView"));
  // The native parent of the tiles, which become native at their first player's turn: a widget
  // made native while it shows is placed right only inside a native parent.
  make_native(this);
  // An unknown saved layout falls back to 4 here; the setting itself is left as it is.
  layout_n = is_layout(config_.settings.layout) ? config_.settings.layout : 4;
  grid_ = new QGridLayout(this);
  grid_->setContentsMargins(0, 0, 0, 0);
  grid_->setSpacing(2);
  // Only the tiles the saved layout shows: the others are made when a larger layout first needs
  // them, so the window's build does not pay for 36 tiles while 16 are on screen.
  ensure_tiles(layout_n);
  // Runs from the event loop, so a caller can connect to the signals after construction and still
  // get the first ones.
  QTimer::singleShot(0, this, [this] { guarded("live grid refresh", [this] { refresh(); }); });
}

void LiveView::ensure_tiles(int count) {
  while (static_cast<int>(tiles.size()) < count) {
    auto* t = new VideoTile(static_cast<int>(tiles.size()), this, env_);
    connect(t, &VideoTile::clicked, this, [this](VideoTile* tile) { guarded("select tile", [&] { select(tile); }); });
    connect(t, &VideoTile::menu_requested, this, &LiveView::menu_requested);
    connect(t, &VideoTile::double_clicked, this,
            [this](VideoTile* tile) { guarded("maximise tile", [&] { toggle_maximize(tile); }); });
    connect(t, &VideoTile::snapshot_taken, this, &LiveView::snapshot_taken);
    connect(t, &VideoTile::snapshot_failed, this, &LiveView::snapshot_failed);
    // Hidden explicitly, or Qt would show the new child together with its parent before refresh()
    // has placed it.
    t->hide();
    tiles.push_back(t);
  }
}

int LiveView::page_count() const {
  int highest = 0;
  for (const auto& c : config_.cameras) highest = std::max(highest, c->number);
  return page_count_for(highest, layout_n);
}

// Brings the tiles in line with the current state and may be called at any time. Emptying the grid
// deletes only the layout items; the tiles live on and are added again.
void LiveView::refresh() {
  const config::Settings& s = config_.settings;
  const int n = layout_n;
  const int cols = side_of(n);
  ensure_tiles(n);
  // Cameras may have been removed since the page was chosen, so it is clamped to the last one
  // left.
  page = std::min(page, page_count() - 1);
  while (grid_->count() > 0) delete grid_->takeAt(0);
  const int first = first_number_on_page();
  // Taken after ensure_tiles(), whose push_back could invalidate it. A maximised or selected tile
  // at or beyond this end is no longer on the page.
  auto on_page = tiles.begin() + n;
  if (max_tile_ && std::find(tiles.begin(), on_page, max_tile_) == on_page) max_tile_ = nullptr;
  for (int i = 0; i < static_cast<int>(tiles.size()); ++i) {
    VideoTile* t = tiles[static_cast<std::size_t>(i)];
    if (i >= n) {
      t->hide();
      t->park();
      continue;
    }
    const int number = first + i;
    // The last page can reach past the highest allowed number; such tiles get number 0 and no
    // camera.
    auto cam = number <= config::MAX_CAMERAS ? config_.camera(number) : nullptr;
    t->set_snapshot_dir(s.snapshot_dir);
    t->set_overlay(s.show_time, s.keep_aspect);
    if (max_tile_ && t != max_tile_) {
      t->hide();
      t->park();
      continue;
    }
    if (t == max_tile_) grid_->addWidget(t, 0, 0);
    else grid_->addWidget(t, i / cols, i % cols);
    t->show();
    // The last argument is true only while the tile shares the page with others: more than one per
    // page and none maximised.
    t->set_camera(number <= config::MAX_CAMERAS ? number : 0, cam, n > 1 && !max_tile_);
  }
  // Qt keeps the stretch of emptied rows and columns, so it is reset up to the largest side.
  // Otherwise going from 36 tiles to 4 would leave blank space.
  const int side = side_of(LAYOUTS.back());
  const int span = max_tile_ ? 1 : cols;
  for (int r = 0; r < side; ++r) {
    grid_->setRowStretch(r, r < span ? 1 : 0);
    grid_->setColumnStretch(r, r < span ? 1 : 0);
  }
  if (!selected || std::find(tiles.begin(), on_page, selected) == on_page) select(tiles.front());
  emit page_changed(page + 1, page_count());
}

// Keeps the selected camera in view: camera 7 and a change to 4 tiles give page (7 - 1) / 4 = 1,
// which shows 5 to 8. An invisible or unnumbered selection falls back to the first number of the
// page, read before layout_n changes because it depends on it.
void LiveView::set_layout(int n) {
  if (!is_layout(n)) return;
  int first = first_number_on_page();
  if (selected && selected->isVisible() && selected->slot_number() != 0) first = selected->slot_number();
  layout_n = n;
  page = floor_div(first - 1, n);
  max_tile_ = nullptr;
  config_.settings.layout = n;
  refresh();
}

void LiveView::next_page(int step) {
  page = floor_mod(page + step, page_count());
  max_tile_ = nullptr;
  refresh();
}

void LiveView::show_camera(int number) {
  page = floor_div(number - 1, layout_n);
  refresh();
  // Camera 20 with 16 tiles is page 1, tile 3. refresh() has made at least layout_n tiles, so the
  // index exists.
  select(tiles[static_cast<std::size_t>(floor_mod(number - 1, layout_n))]);
}

// While a tile is maximised, a call with any tile restores the grid. Only a tile with a number and
// a camera can be maximised.
void LiveView::toggle_maximize(VideoTile* tile) {
  if (max_tile_) {
    max_tile_ = nullptr;
    refresh();
    select(tile);
    return;
  }
  if (tile->slot_number() == 0 || !tile->camera()) return;
  max_tile_ = tile;
  refresh();
  select(tile);
}

void LiveView::suspend() {
  for (VideoTile* t : tiles) t->stop();
}

void LiveView::shutdown() {
  for (VideoTile* t : tiles) t->release();
}

bool LiveView::players_ending() {
  return std::any_of(tiles.begin(), tiles.end(), [](VideoTile* t) { return t->core().players_ending(); });
}

// Tiles beyond the layout are left out; refresh() sets their overlay when they come onto a page.
void LiveView::apply_overlay() {
  for (int i = 0; i < layout_n; ++i)
    tiles[static_cast<std::size_t>(i)]->set_overlay(config_.settings.show_time, config_.settings.keep_aspect);
}

Snapshot LiveView::snapshot_selected() {
  if (!selected) return {};
  return selected->snapshot();
}

void LiveView::select(VideoTile* tile) {
  if (tile != selected) {
    if (selected) selected->set_selected(false);
    selected = tile;
    tile->set_selected(true);
  }
  // Sent even when the tile stays the same, since its camera may have changed.
  emit selection_changed(tile->camera());
}

}  // namespace korvessa::gui::live
