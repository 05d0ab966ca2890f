#pragma once

#include <QPoint>
#include <QWidget>
#include <array>
#include <memory>
#include <optional>
#include <vector>

#include "core/model/config.h"
#include "gui/live/video_tile.h"

class QGridLayout;

namespace korvessa::gui::live {

// Tiles a page that the grid offers; the largest also fixes how many tiles there can be.
inline constexpr std::array<int, 6> LAYOUTS = {1, 4, 9, 16, 25, 36};

// Pages for `layout_n` tiles a page when the highest configured camera number is `highest`
// (0 when none): at least 1, never more than MAX_CAMERAS needs.
int page_count_for(int highest, int layout_n);

// The live grid of the main window's live page: pages of 1 to 36 tiles numbered like the channels
// of a hardware recorder (tile k of page p stands for camera p * n + k + 1), one tile selected,
// one maximisable. It owns its tiles, each made once when a layout first needs it (at most 36);
// tiles out of sight are parked, not stopped. The
// configuration is shared with the main window and read anew by every operation. GUI thread only.
class LiveView : public QWidget {
  Q_OBJECT

 public:
  explicit LiveView(config::Config& config, QWidget* parent = nullptr, TileEnv env = {});

  int layout_n = 4;
  int page = 0;
  std::vector<VideoTile*> tiles;
  VideoTile* selected = nullptr;
  VideoTile* max_tile() const { return max_tile_; }
  QGridLayout* grid() const { return grid_; }

  void refresh();
  int page_count() const;
  void set_layout(int n);
  void next_page(int step = 1);
  void show_camera(int number);
  void toggle_maximize(VideoTile* tile);
  void suspend();
  void shutdown();
  // A player let go is still ending: the tiles' windows must live on until none is.
  bool players_ending();
  void apply_overlay();
  // The selected tile's snapshot; none without a selected tile.
  Snapshot snapshot_selected();
  void select(VideoTile* tile);

 signals:
  void page_changed(int page, int pages);
  void selection_changed(std::shared_ptr<config::Camera> camera);
  void snapshot_taken(const QString& path);
  // A snapshot of a tile was asked for and not written (passed on from the tile).
  void snapshot_failed();
  void menu_requested(VideoTile* tile, const QPoint& global_pos);

 private:
  int first_number_on_page() const { return page * layout_n + 1; }
  void ensure_tiles(int count);

  config::Config& config_;
  TileEnv env_;
  VideoTile* max_tile_ = nullptr;
  QGridLayout* grid_ = nullptr;
};

}  // namespace korvessa::gui::live
