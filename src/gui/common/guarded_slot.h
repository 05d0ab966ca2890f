#pragma once

#include <QString>
#include <exception>
#include <utility>

#include "core/base/guarded.h"
#include "core/base/log.h"
#include "gui/common/prompt.h"

class QWidget;

namespace korvessa::gui {

// The edge of a slot, a timer callback or a menu action: runs `fn` and logs (masked, as every log
// record is) whatever it throws under `what`, so no exception reaches Qt's event loop.
template <class Fn>
void guarded(const char* what, Fn&& fn) {
  korvessa::guarded(what, std::forward<Fn>(fn), log::get_logger("korvessa.gui"));
}

// Like guarded, and the failure is shown too: a warning titled `title` whose text is the
// exception's own (or a general one for a non-standard exception). True when `fn` returned.
template <class Fn>
bool guarded_shown(const char* what, Prompter& prompter, QWidget* parent, const QString& title,
                   Fn&& fn) {
  std::exception_ptr error;
  const bool ok = korvessa::guarded(
      what,
      [&] {
        try {
          std::forward<Fn>(fn)();
        } catch (...) {
          error = std::current_exception();
          throw;
        }
      },
      log::get_logger("korvessa.gui"));
  if (ok) return true;
  QString text = QStringLiteral("Lỗi không xác định.");
  try {
    std::rethrow_exception(error);
  } catch (const std::exception& e) {
    text = QString::fromUtf8(e.what());
  } catch (...) {
  }
  korvessa::guarded(what, [&] { prompter.warning(parent, title, text); },
                    log::get_logger("korvessa.gui"));
  return false;
}

}  // namespace korvessa::gui
