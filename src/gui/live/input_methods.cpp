// XOpenIM and XCloseIM of this program: libX11's own, one call at a time (input_methods.h).
// Xlib's header stays in this file alone: its macros (Bool, Status, None) clash with Qt's names.
#include "gui/live/input_methods.h"

#include <dlfcn.h>

#include "core/base/log.h"

// Last: its macros would otherwise reach the headers above.
#include <X11/Xlib.h>

namespace korvessa::gui::live {
namespace {

// Recursive: libX11 may close an input method from inside its own XOpenIM (a failed opening),
// which comes back here through the same symbol on the same thread.
std::recursive_mutex& im_lock() {
  static std::recursive_mutex mu;
  return mu;
}

template <class F>
F real(const char* name) {
  // The next definition after this executable's: libX11's.
  return reinterpret_cast<F>(dlsym(RTLD_NEXT, name));
}

}  // namespace

bool input_methods_serialised() {
  static const bool serialised = [] {
    const bool ours = dlsym(RTLD_DEFAULT, "XOpenIM") == reinterpret_cast<void*>(&XOpenIM) &&
                      dlsym(RTLD_DEFAULT, "XCloseIM") == reinterpret_cast<void*>(&XCloseIM);
    if (!ours)
      log::get_logger("korvessa.live")
          .warning("libX11: XOpenIM không đi qua khóa chung của chương trình – nhiều ô mở hình cùng lúc có thể "
                   "làm chương trình dừng đột ngột");
    return ours;
  }();
  return serialised;
}

namespace detail {
std::unique_lock<std::recursive_mutex> hold_input_methods() {
  return std::unique_lock<std::recursive_mutex>(im_lock());
}
}  // namespace detail

}  // namespace korvessa::gui::live

extern "C" {

__attribute__((visibility("default"))) XIM XOpenIM(Display* display, struct _XrmHashBucketRec* rdb,
                                                    char* res_name, char* res_class) {
  using Fn = XIM (*)(Display*, struct _XrmHashBucketRec*, char*, char*);
  static const Fn open = korvessa::gui::live::real<Fn>("XOpenIM");
  if (!open) return nullptr;
  std::lock_guard<std::recursive_mutex> g(korvessa::gui::live::im_lock());
  return open(display, rdb, res_name, res_class);
}

__attribute__((visibility("default"))) Status XCloseIM(XIM im) {
  using Fn = Status (*)(XIM);
  static const Fn close = korvessa::gui::live::real<Fn>("XCloseIM");
  if (!close) return 0;
  std::lock_guard<std::recursive_mutex> g(korvessa::gui::live::im_lock());
  return close(im);
}

}  // extern "C"
