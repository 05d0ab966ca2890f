#pragma once

#include <QDialog>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <vector>

#include "core/devices/camtime.h"
#include "core/model/config.h"
#include "gui/common/prompt.h"

class QCheckBox;
class QTableWidget;

namespace korvessa::gui {

namespace camtime_view {

inline const QString RED = QStringLiteral("#ff5c5c");
inline const QString AMBER = QStringLiteral("#e0b040");
inline const QString GREEN = QStringLiteral("#4cd07d");

// The cameras the dialog lists: enabled, with a host, not from Agent DVR; in the configuration's
// order.
std::vector<std::shared_ptr<config::Camera>> listed(const config::Config& cfg);
// The colour of a reading: failed, needs a sync, or in order.
QString colour(const camtime::CamTime& t);

// The narrowest the result column is made beside a reading that needs the room.
inline constexpr int MIN_RESULT_WIDTH = 160;
// The widths of the reading and result columns in `room` pixels (what the name column leaves),
// from the widths their longest cells need: the reading takes what it needs first, so an offset
// never loses its end to a long result, which wraps in what is left (at least MIN_RESULT_WIDTH);
// room to spare goes to the reading column.
struct ColumnWidths {
  int reading = 0;
  int result = 0;
};
ColumnWidths share_columns(int room, int reading_need, int result_need);

}  // namespace camtime_view

// Every listed camera's clock against the PC's, the sync of the ticked ones, and the service's
// periodic sync switch (saved by "Đóng" when changed). Readings run through run_async, at most
// MAX_RUNNING at once so a large site does not take over the shared pool; the rest wait their
// turn in order, in a queue that goes with the dialog. Settings start at once and do not depend on
// the dialog: each runs to its end and logs its outcome even after the dialog has gone.
class CamTimeDialog : public QDialog {
  Q_OBJECT
 public:
  static constexpr int MAX_RUNNING = 4;

  CamTimeDialog(config::Config& config, QWidget* parent = nullptr, std::shared_ptr<Prompter> prompter = {});

  QTableWidget* table() const { return table_; }
  QCheckBox* auto_sync() const { return auto_; }
  // Readings started and not yet completed, and those waiting to start.
  int running() const { return running_; }
  int waiting() const { return int(waiting_.size()); }

  void read_all();
  void sync_ticked();
  void accept() override;

 protected:
  void resizeEvent(QResizeEvent* event) override;

 private:
  using Job = std::function<void(std::function<void()> finished)>;
  void set(int row, int column, const QString& text, const QString& colour = {});
  // Widens the window for its cells as far as the screen allows and shares the table's width.
  void fit_columns();
  void got(int row, int number, camtime::CamTime reading);
  void read_row(int row);
  void enqueue(Job job);
  void start_waiting();

  config::Config& config_;
  std::shared_ptr<Prompter> prompter_;
  std::vector<std::shared_ptr<config::Camera>> cams_;
  std::map<int, camtime::CamTime> times_;
  std::deque<Job> waiting_;
  int running_ = 0;
  QTableWidget* table_ = nullptr;
  QCheckBox* auto_ = nullptr;
};

}  // namespace korvessa::gui
