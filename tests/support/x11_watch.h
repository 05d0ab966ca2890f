#pragma once

// Watches what happens to the windows inside a native widget under X: every map, unmap, reparent,
// creation and destruction of its child windows (a player's own video window), with the time it
// came, as the application's own connection receives them.
#include <QAbstractEventDispatcher>
#include <QAbstractNativeEventFilter>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QGuiApplication>
#include <QString>
#include <QStringList>
#include <cstdlib>
#include <map>
#include <set>

#include <xcb/xcb.h>

namespace korvessa::testing {

class ChildWindowWatch : public QAbstractNativeEventFilter {
 public:
  // Starts watching the children of `parent` (a widget's winId()); false where there is no X.
  bool watch(unsigned long long parent) {
    auto* x11 = qGuiApp ? qGuiApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
    xcb_connection_t* c = x11 ? x11->connection() : nullptr;
    if (!c) return false;
    // The toolkit's own selection on its window stays; substructure events are added to it.
    xcb_get_window_attributes_reply_t* a =
        xcb_get_window_attributes_reply(c, xcb_get_window_attributes(c, xcb_window_t(parent)), nullptr);
    if (!a) return false;
    const uint32_t mask = a->your_event_mask | XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY;
    free(a);
    xcb_change_window_attributes(c, xcb_window_t(parent), XCB_CW_EVENT_MASK, &mask);
    xcb_flush(c);
    if (parents_.empty()) QCoreApplication::eventDispatcher()->installNativeEventFilter(this);
    parents_.insert(xcb_window_t(parent));
    if (!clock_.isValid()) clock_.start();
    return true;
  }
  ~ChildWindowWatch() override {
    if (!parents_.empty() && QCoreApplication::eventDispatcher())
      QCoreApplication::eventDispatcher()->removeNativeEventFilter(this);
  }

  // Unmaps of any watched parent's child windows.
  int unmaps() const { return unmaps_; }
  // Maps of child windows inside `parent`.
  int mapped_in(unsigned long long parent) const {
    auto it = maps_.find(xcb_window_t(parent));
    return it == maps_.end() ? 0 : it->second;
  }
  // One line per event, for a failure's message.
  QString log() const { return lines_.join('\n'); }
  void note(const QString& what) { lines_ << QStringLiteral("%1 ms  %2").arg(clock_.elapsed()).arg(what); }

  bool nativeEventFilter(const QByteArray& type, void* message, qintptr*) override {
    if (type != "xcb_generic_event_t") return false;
    auto* e = static_cast<xcb_generic_event_t*>(message);
    switch (e->response_type & 0x7f) {
      case XCB_MAP_NOTIFY: {
        auto* m = reinterpret_cast<xcb_map_notify_event_t*>(e);
        if (m->event != m->window && parents_.count(m->event)) {
          ++maps_[m->event];
          record("map", m->event, m->window);
        }
        break;
      }
      case XCB_UNMAP_NOTIFY: {
        auto* u = reinterpret_cast<xcb_unmap_notify_event_t*>(e);
        if (u->event != u->window && parents_.count(u->event)) {
          ++unmaps_;
          record("UNMAP", u->event, u->window);
        }
        break;
      }
      case XCB_CREATE_NOTIFY: {
        auto* m = reinterpret_cast<xcb_create_notify_event_t*>(e);
        if (parents_.count(m->parent)) record("create", m->parent, m->window);
        break;
      }
      case XCB_DESTROY_NOTIFY: {
        auto* m = reinterpret_cast<xcb_destroy_notify_event_t*>(e);
        if (m->event != m->window && parents_.count(m->event)) record("destroy", m->event, m->window);
        break;
      }
      case XCB_REPARENT_NOTIFY: {
        auto* m = reinterpret_cast<xcb_reparent_notify_event_t*>(e);
        if (m->event != m->window && parents_.count(m->event))
          record(QStringLiteral("reparent to 0x%1").arg(m->parent, 0, 16), m->event, m->window);
        break;
      }
      default:
        break;
    }
    return false;
  }

 private:
  void record(const QString& what, xcb_window_t parent, xcb_window_t child) {
    note(QStringLiteral("%1 0x%2 in 0x%3").arg(what).arg(child, 0, 16).arg(parent, 0, 16));
  }

  std::set<xcb_window_t> parents_;
  QElapsedTimer clock_;
  QStringList lines_;
  std::map<xcb_window_t, int> maps_;
  int unmaps_ = 0;
};

}  // namespace korvessa::testing
