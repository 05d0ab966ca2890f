#pragma once

#include <QFrame>
#include <QImage>
#include <QPixmap>
#include <QSize>
#include <QString>
#include <map>
#include <set>
#include <utility>
#include <vector>

#include "core/events/event_record.h"

class QCheckBox;
class QComboBox;
class QLabel;
class QListWidget;
class QToolButton;

namespace korvessa::gui::playback {

// The icon size of the event list and the size of the placeholder picture (16:9).
inline const QSize THUMB{112, 63};

// Camera number and code ("CAM01") of each camera played back, in the order the filter lists them.
using CameraCodes = std::vector<std::pair<int, QString>>;

// A length in seconds as the event rows show it: "45s", "1p05s", "62p05s" (no unit above minutes).
QString dur(int sec);

// The event column of the playback screen: the day's motion events of the cameras played back,
// one row with a thumbnail per event, a camera filter, the skip-idle check box and a reload
// button. It reads no event file (the screen hands the events over with set_events) and seeks
// nothing: it emits, and the screen asks visible_events which events the filter lets through.
// Thumbnails are decoded off the GUI thread and kept, so a refill (every 30 s while today is shown)
// decodes only pictures it has not got yet; a row shows the placeholder until its picture arrives.
// GUI thread only.
class EventPanel : public QFrame {
  Q_OBJECT
 public:
  explicit EventPanel(QWidget* parent = nullptr);

  // Replaces the events (expected in start order) and the cameras, rebuilds the filter (the
  // chosen camera stays chosen while it is still among `codes`) and refills the list once.
  void set_events(std::vector<events::Event> events, CameraCodes codes);
  // The events the filter lets through, in the order handed to set_events (never sorted here).
  std::vector<events::Event> visible_events() const;

  const std::vector<events::Event>& events() const { return events_; }
  const CameraCodes& codes() const { return codes_; }
  QComboBox* cam_filter() const { return cam_filter_; }
  QLabel* count() const { return count_; }
  QListWidget* list() const { return list_; }
  QCheckBox* skip() const { return skip_; }
  QToolButton* reload_button() const { return reload_; }
  // Thumbnails are being read off the GUI thread.
  bool thumbnails_pending() const { return !loading_.empty(); }

 signals:
  // A row was clicked or activated (double-click, Enter): the row's event.
  void event_clicked(const korvessa::events::Event& ev);
  // The skip check box changed, by the operator or by code.
  void skip_toggled(bool on);
  // The reload button was clicked.
  void refresh_requested();

 private:
  // Rebuilds the rows and the count line from visible_events, keeping the scroll position.
  void fill();
  QString code_of(int cam) const;
  // Reads the thumbnails of `paths` off the GUI thread; the rows showing them are updated when
  // they arrive.
  void load_thumbnails(std::vector<QString> paths);
  void thumbnails_arrived(const std::vector<std::pair<QString, QImage>>& pictures,
                          const std::vector<QString>& asked);

  std::vector<events::Event> events_;
  CameraCodes codes_;
  QPixmap placeholder_;
  // Thumbnails read so far, by path, already scaled to THUMB (those of the events shown only),
  // and the paths being read now.
  std::map<QString, QPixmap> thumbs_;
  std::set<QString> loading_;
  QToolButton* reload_ = nullptr;
  QComboBox* cam_filter_ = nullptr;
  QLabel* count_ = nullptr;
  QListWidget* list_ = nullptr;
  QCheckBox* skip_ = nullptr;
};

}  // namespace korvessa::gui::playback
