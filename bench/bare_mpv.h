#pragma once

// A bare libmpv player for the benchmarks that set the application's players against libmpv
// alone: the tiles' option table, no tile logic. GUI benchmarks only (it uses the live player's
// option table).
#include <mpv/client.h>

#include <QByteArray>
#include <QGridLayout>
#include <QString>
#include <QWidget>
#include <vector>

#include "core/media/hwdec.h"
#include "gui/live/mpv_player.h"

namespace korvessa::bench {

// Made, given the live tiles' options for the native window `wid`, initialised and loading `url`;
// `async` sends the load without waiting for libmpv to take it. The caller destroys it.
inline mpv_handle* bare_player(unsigned long long wid, const QString& url, bool async) {
  static const bool gpu = !hwdec::gpus().empty();
  mpv_handle* h = mpv_create();
  for (const auto& [name, value] : gui::live::player_options(wid, gui::live::PlayerMode::live, hwdec::choose(), gpu)) {
    if (name == "profile") {
      for (const QString& p : value.split(',')) mpv_set_option_string(h, "profile", p.toUtf8().constData());
    } else {
      mpv_set_option_string(h, name.toUtf8().constData(), value.toUtf8().constData());
    }
  }
  mpv_initialize(h);
  const QByteArray bytes = url.toUtf8();
  const char* cmd[] = {"loadfile", bytes.constData(), "replace", nullptr};
  if (async) mpv_command_async(h, 0, cmd);
  else mpv_command(h, cmd);
  return h;
}

// `n` native windows of their own in a grid of `side` columns over `top` (spacing `spacing`; -1:
// the style's), each a surface for one bare player; `top` is shown at 1366x768.
inline std::vector<QWidget*> native_surfaces(QWidget& top, int n, int side, int spacing = -1) {
  auto* grid = new QGridLayout(&top);
  grid->setContentsMargins(0, 0, 0, 0);
  if (spacing >= 0) grid->setSpacing(spacing);
  std::vector<QWidget*> surfaces;
  for (int k = 0; k < n; ++k) {
    auto* w = new QWidget(&top);
    w->setAttribute(Qt::WA_NativeWindow);
    w->setAttribute(Qt::WA_DontCreateNativeAncestors);
    grid->addWidget(w, k / side, k % side);
    surfaces.push_back(w);
  }
  top.setGeometry(0, 0, 1366, 768);
  top.show();
  return surfaces;
}

}  // namespace korvessa::bench
