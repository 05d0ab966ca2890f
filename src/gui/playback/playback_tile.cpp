#include "gui/playback/playback_tile.h"

#include <QDir>
#include <QFileInfo>
#include <QGuiApplication>
#include <QLabel>
#include <QMouseEvent>
#include <QPointer>
#include <QStackedLayout>
#include <QStyle>
#include <QWindow>
#include <algorithm>
#include <cstdlib>

#include "core/base/clock.h"
#include "core/base/log.h"
#include "core/events/event_store.h"
#include "gui/common/fit_label.h"
#include "gui/common/guarded_slot.h"
#include "gui/common/prompt.h"
#include "gui/common/workers.h"
#include "gui/live/constants.h"
#include "gui/live/mpv_player.h"
#include "gui/live/overlay.h"
#include "gui/live/video_tile.h"
#include "gui/live/video_window.h"


namespace korvessa::gui::playback {

namespace {

log::Logger& playback_log() { return log::get_logger("korvessa.playback"); }

}  // namespace

PlaybackEnv PlaybackEnv::completed() const {
  PlaybackEnv e = *this;
  if (!e.create_player) {
    e.create_player = [](unsigned long long wid, const QString& code) {
      return live::create_player(wid, code, live::PlayerMode::file);
    };
  }
  if (!e.surface_exposed) {
    e.surface_exposed = [](QWidget* surface) {
      QWindow* w = surface->windowHandle();
      return w && w->isExposed();
    };
  }
  if (!e.clock) e.clock = &system_clock();
  if (!e.prompter) e.prompter = qt_prompter();
  if (!e.file_exists) e.file_exists = [](const QString& path) { return QFileInfo::exists(path); };
  if (!e.read_events)
    e.read_events = [](QDate day, const std::vector<int>& cameras) { return events::load(day, cameras); };
  return e;
}

QString playback_overlay_event(const QString& display_name, bool show_time,
                               std::optional<LocalTime> shown, bool sub, int surface_height,
                               int surface_width) {
  return live::overlay_event(display_name, show_time && shown,
                             shown ? wall::to_qdatetime(*shown) : QDateTime(), surface_height,
                             surface_width, sub ? QStringLiteral("    [bản nhẹ]") : QString());
}

PlaybackTile::PlaybackTile(QWidget* parent, PlaybackEnv env)
    : QFrame(parent), env_(env.completed()), day_(*this, *env_.clock) {
  setObjectName(QStringLiteral("VideoTile"));
  live::make_native(this);  // the surface's native parent
  setProperty("selected", false);
  surface_ = new live::VideoSurface(this);
  live::make_native(surface_);
  surface_->installEventFilter(this);
  surface_->setMouseTracking(true);
  placeholder_ = new FitLabel(this);  // shrinks its text to the tile rather than cutting it
  placeholder_->setObjectName(QStringLiteral("TilePlaceholder"));
  stack_ = new QStackedLayout(this);
  stack_->setContentsMargins(2, 2, 2, 2);
  stack_->addWidget(surface_);
  stack_->addWidget(placeholder_);
  zoomer_ = std::make_unique<live::DigitalZoom>([this] { return player_.get(); },
                                                [this] { return static_cast<QWidget*>(surface_); });
  show_status(QStringLiteral("Chọn camera bên trái"));
  // A load waiting for the surface runs as soon as its window is exposed.
  surface_->winId();
  if (QWindow* w = surface_->windowHandle()) w->installEventFilter(this);
}

// The player ends before its window: it draws into the surface until its core has shut down. The
// cores of the tiles let go before end in parallel; one stuck for longer is left to itself.
PlaybackTile::~PlaybackTile() {
  surface_->removeEventFilter(this);
  if (QWindow* w = surface_->windowHandle()) w->removeEventFilter(this);
  end_player();
  for (const auto& e : ends_)
    if (!e->wait(5000)) playback_log().warning("trình phát xem lại chưa dừng sau 5 giây");
}

void PlaybackTile::end_player() {
  if (!player_) return;
  if (auto e = player_->end_handle()) ends_.push_back(std::move(e));
  player_.reset();
  players_ending();
}

bool PlaybackTile::players_ending() {
  ends_.erase(std::remove_if(ends_.begin(), ends_.end(), [](const auto& e) { return e->finished(); }),
              ends_.end());
  return !ends_.empty();
}

QWidget* PlaybackTile::surface() const { return surface_; }
bool PlaybackTile::surface_shown() const { return stack_->currentWidget() == surface_; }

bool PlaybackTile::surface_ready() { return env_.surface_exposed(surface_); }
unsigned long long PlaybackTile::window_id() { return surface_->winId(); }

live::Player& PlaybackTile::ensure_player() {
  const unsigned long long wid = surface_->winId();
  if (player_ && wid != wid_) end_player();
  if (!player_) {
    stack_->setCurrentWidget(surface_);
    player_ = env_.create_player(wid, camera() ? camera()->code() : QStringLiteral("PB"));
    wid_ = wid;
  }
  return *player_;
}

std::optional<LocalTime> PlaybackTile::tick() {
  const std::optional<LocalTime> t = day_.tick();
  keep_video_mapped();
  return t;
}

// The player draws into a window of its own inside the surface, which libmpv sometimes leaves
// unmapped (see live::map_player_windows): each tick maps it while the surface shows.
void PlaybackTile::keep_video_mapped() {
  if (!player_ || !surface_shown() || !surface_->isVisible()) return;
  // A window the player has not shown yet is simply mapped sooner; one still unmapped under a
  // playing file is worth a line.
  if (live::map_player_windows(wid_) && player_->file_load() == live::FileLoad::loaded && player_->time_pos())
    playback_log().info("%s: cửa sổ hình của trình phát bị ẩn – hiện lại",
                        camera() ? camera()->code() : QStringLiteral("PB"));
}

void PlaybackTile::show_status(const QString& text) {
  placeholder_->setText(text);
  stack_->setCurrentWidget(placeholder_);
}

void PlaybackTile::show_surface() { stack_->setCurrentWidget(surface_); }

void PlaybackTile::after_load(live::Player& player) {
  live::apply_aspect(&player, surface_->size(), keep_aspect_);
  zoomer_->apply();
}

void PlaybackTile::reset_zoom() {
  zoomer_->zoom = 1.0;
  zoomer_->pan_x = 0.0;
  zoomer_->pan_y = 0.0;
}

void PlaybackTile::update_overlay() {
  if (!player_ || !camera()) return;
  const int w = std::max(1, surface_->width()), h = std::max(1, surface_->height());
  const bool sub = day_.current() && day_.current()->tier == Tier::sub;
  if (note_ && env_.clock->monotonic() >= note_until_) note_.reset();
  const QString line =
      playback_overlay_event(camera()->display_name(), show_time_, day_.current_time(), sub, h, w) +
      live::note_event(note_.value_or(live::TileNote{}), h);
  try {
    player_->command({QStringLiteral("osd-overlay"), QString::number(live::OVERLAY_ID),
                      QStringLiteral("ass-events"), line, QString::number(w), QString::number(h),
                      QStringLiteral("0"), QStringLiteral("no"), QStringLiteral("no")});
  } catch (const live::PlayerError&) {
    // A core that shut down or refused the line: the text simply stops following.
  }
}

void PlaybackTile::set_overlay(bool show_time, bool keep_aspect) {
  show_time_ = show_time;
  keep_aspect_ = keep_aspect;
  if (player_) live::apply_aspect(player_.get(), surface_->size(), keep_aspect_);
  update_overlay();
}

live::Snapshot PlaybackTile::snapshot(const QString& folder) {
  live::Snapshot shot;
  const auto shown = day_.current_time();
  if (!shown || !camera() || !player_) return shot;
  if (!QDir().mkpath(folder)) {
    // A picture was there to take: told as a snapshot not saved, on the picture too (full
    // screen hides the status bar), never as a tile without one.
    playback_log().warning("chụp ảnh xem lại lỗi: không tạo được thư mục %s", folder);
    show_note({live::SNAPSHOT_NOT_SAVED, true});
    shot.folder_refused = true;
    return shot;
  }
  const QString path = live::snapshot_path(folder, wall::to_qdatetime(*shown), camera()->number);
  live::Player::Reply done = [tile = QPointer<PlaybackTile>(this), path](std::optional<std::string> error) {
    // The file's fate is settled even when the tile has gone meanwhile.
    const bool saved = live::snapshot_written(path, error);
    if (!saved) {
      playback_log().warning("chụp ảnh xem lại lỗi: %s",
                             error ? QString::fromStdString(*error) : QStringLiteral("tệp ảnh trống"));
    }
    if (!tile) return;
    tile->show_note(saved ? live::TileNote{live::SNAPSHOT_SAVED}
                          : live::TileNote{live::SNAPSHOT_NOT_SAVED, true});
    emit tile->snapshot_finished(path, saved);
  };
  try {
    player_->command_with_reply({QStringLiteral("screenshot-to-file"), path, QStringLiteral("video")},
                                std::move(done));
  } catch (const live::PlayerError& e) {
    playback_log().warning("chụp ảnh xem lại lỗi: %s", e.what());
    return shot;
  }
  shot.path = path;
  return shot;
}

void PlaybackTile::show_note(live::TileNote note) {
  note_ = std::move(note);
  note_until_ = env_.clock->monotonic() + live::NOTE_SECONDS;
  update_overlay();
}

void PlaybackTile::release() { end_player(); }

void PlaybackTile::ask_file_exists(const QString& path, std::function<void(bool)> answer) {
  run_async(
      this, [exists = env_.file_exists, path] { return exists(path); },
      [answer = std::move(answer)](std::optional<bool> there, std::exception_ptr) {
        // A look that failed tells nothing: the file counts as there (a damaged one).
        answer(there.value_or(true));
      });
}

void PlaybackTile::set_selected(bool selected) {
  setProperty("selected", selected);
  style()->unpolish(this);
  style()->polish(this);
}

bool PlaybackTile::eventFilter(QObject* watched, QEvent* event) {
  if (event->type() == QEvent::Expose && watched == surface_->windowHandle()) {
    guarded("playback load", [this] { day_.finish_pending(); });
    return QFrame::eventFilter(watched, event);
  }
  // Events arrive from the surface's construction on, before the zoom exists.
  if (watched != surface_ || !zoomer_) return QFrame::eventFilter(watched, event);
  if (zoomer_->handle(event)) return true;
  switch (event->type()) {
    case QEvent::MouseButtonPress:
      mousePressEvent(static_cast<QMouseEvent*>(event));
      return true;
    case QEvent::MouseButtonDblClick:
      emit double_clicked(this);
      return true;
    case QEvent::Resize:
      update_overlay();
      if (!keep_aspect_) live::apply_aspect(player_.get(), surface_->size(), false);
      break;
    default:
      break;
  }
  return QFrame::eventFilter(watched, event);
}

void PlaybackTile::mousePressEvent(QMouseEvent* event) {
  emit clicked(this);
  if (event->button() == Qt::RightButton)
    emit menu_requested(this, event->globalPosition().toPoint());
}

void PlaybackTile::mouseDoubleClickEvent(QMouseEvent*) { emit double_clicked(this); }

}  // namespace korvessa::gui::playback
