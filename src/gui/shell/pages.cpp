/*
 * Switches a widget stack between live and playback in a fixed order: the old page's leave hook,
 * the index change, the new page's enter hook, then page_shown. Changes queued by live_or_later
 * run after the switch to live but before enter_live, so that hook sees their result.
 */
#include "gui/shell/pages.h"

namespace korvessa::gui {

Pages::Pages(QWidget* live_page, std::function<QWidget*()> make_playback, Hooks hooks, QWidget* parent)
    : QStackedWidget(parent), make_playback_(std::move(make_playback)), hooks_(std::move(hooks)) {
  addWidget(live_page);
}

QWidget* Pages::playback_page() {
  // Page::playback serves as the stack index, so this relies on the live page having been added
  // first.
  if (!has_playback_page()) addWidget(make_playback_());
  return widget(static_cast<int>(Page::playback));
}

Page Pages::current() const {
  return currentIndex() == static_cast<int>(Page::playback) ? Page::playback : Page::live;
}

void Pages::show_page(Page page) {
  if (page == current()) return;
  if (page == Page::playback) {
    playback_page();
    if (hooks_.leave_live) hooks_.leave_live();
    setCurrentIndex(static_cast<int>(Page::playback));
    if (hooks_.enter_playback) hooks_.enter_playback();
  } else {
    if (hooks_.leave_playback) hooks_.leave_playback();
    setCurrentIndex(static_cast<int>(Page::live));
    // What was changed of the live grid while playback showed takes effect now, in one lay-out.
    auto pending = std::move(live_pending_);
    // A moved-from vector has no promised content; clearing it makes sure no change runs twice.
    live_pending_.clear();
    for (auto& fn : pending) fn();
    if (hooks_.enter_live) hooks_.enter_live();
  }
  emit page_shown(page);
}

void Pages::live_or_later(std::function<void()> fn) {
  if (current() == Page::live) fn();
  else live_pending_.push_back(std::move(fn));
}

}  // namespace korvessa::gui
