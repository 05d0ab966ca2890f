#pragma once

#include <QStackedWidget>
#include <functional>
#include <vector>

#include "gui/shell/commands.h"

// The window's two pages in one stack (the playback page built on first use), and the rule that only one of them decodes video: the
// page left lets go before the page shown starts. Changes to the live grid asked for while
// playback shows wait and take effect, in order, when live shows again. GUI thread only.
namespace korvessa::gui {

class Pages : public QStackedWidget {
  Q_OBJECT

 public:
  // What each page does as it is left or shown.
  struct Hooks {
    std::function<void()> leave_live;      // the live grid stops its players
    std::function<void()> enter_playback;  // playback loads and starts
    std::function<void()> leave_playback;  // playback pauses and lets go
    std::function<void()> enter_live;      // the live grid lays itself out again
  };

  // `live_page` becomes the first page; `make_playback` builds the second the first time it is
  // asked for (the window starts on live and most starts never open playback).
  Pages(QWidget* live_page, std::function<QWidget*()> make_playback, Hooks hooks, QWidget* parent = nullptr);

  Page current() const;
  // The playback page, built now if it was not yet.
  QWidget* playback_page();
  bool has_playback_page() const { return count() > 1; }
  // Shows `page` (nothing when it shows already); emits page_shown.
  void show_page(Page page);
  // Runs `fn` now while live shows, else once live shows again.
  void live_or_later(std::function<void()> fn);

 signals:
  void page_shown(korvessa::gui::Page page);

 private:
  std::function<QWidget*()> make_playback_;
  Hooks hooks_;
  std::vector<std::function<void()>> live_pending_;
};

}  // namespace korvessa::gui
