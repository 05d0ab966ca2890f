#include "gui/live/video_tile.h"

#include <QLabel>
#include <QMouseEvent>
#include <QPointer>
#include <QStackedLayout>
#include <QStyle>
#include <QTimer>

#include "core/base/clock.h"
#include "core/base/log.h"
#include "gui/common/fit_label.h"
#include "gui/common/guarded_slot.h"
#include "gui/common/workers.h"
#include "gui/live/mpv_player.h"
#include "gui/live/video_window.h"

namespace korvessa::gui::live {

namespace {
constexpr int TICK_SPREAD = 36;  // tiles whose ticks fall at different moments of the second
}  // namespace

VideoSurface::VideoSurface(QWidget* parent) : QWidget(parent) {
  // Black through the application's sheet (#VideoSurface): a sheet of the widget's own would make
  // Qt build a style sheet style for every surface of every tile.
  setObjectName(QStringLiteral("VideoSurface"));
  setAutoFillBackground(true);
}

TileEnv TileEnv::completed() const {
  TileEnv e = *this;
  if (!e.create_player) {
    e.create_player = [](unsigned long long wid, const QString& code) {
      return live::create_player(wid, code, PlayerMode::live);
    };
  }
  if (!e.probe) e.probe = [](const QString& url, int t) { return probe::probe(url, t); };
  if (!e.clock) e.clock = &system_clock();
  if (!e.prompter) e.prompter = qt_prompter();
  if (!e.blocks) e.blocks = std::make_shared<AuthBlocks>();
  return e;
}

VideoTile::VideoTile(int index, QWidget* parent, TileEnv env)
    : QFrame(parent), index(index), env_(env.completed()) {
  setObjectName(QStringLiteral("VideoTile"));
  setProperty("selected", false);
  setFrameShape(QFrame::NoFrame);
  surface_ = new VideoSurface(this);
  placeholder_ = new FitLabel(this);  // shrinks its text to the tile rather than cutting it
  placeholder_->setObjectName(QStringLiteral("TilePlaceholder"));
  stack_ = new QStackedLayout(this);
  stack_->setStackingMode(QStackedLayout::StackOne);
  stack_->setContentsMargins(2, 2, 2, 2);
  stack_->addWidget(surface_);
  stack_->addWidget(placeholder_);
  surface_->installEventFilter(this);
  surface_->setMouseTracking(true);
  core_ = std::make_unique<TileCore>(static_cast<TileView&>(*this), *env_.clock, env_.blocks);
  timer_ = new QTimer(this);
  timer_->setInterval(1000);
  connect(timer_, &QTimer::timeout, this, [this] {
    guarded("live tile tick", [this] {
      core_->tick();
      delete_retired_surfaces();
      map_player_window();
    });
  });
  // The tiles' ticks are spread over the second: each asks the X server about its video window,
  // and a grid's worth of ticks at once would hold the GUI thread for the lot.
  QTimer::singleShot(index % TICK_SPREAD * 1000 / TICK_SPREAD, timer_, guarded_slot("live tile ticks", [this] {
    if (!core_->state().released) timer_->start();
  }));
}

// The core waits for its players' ends (run in parallel, each on its own thread) before the
// surfaces go with the widget.
VideoTile::~VideoTile() { core_.reset(); }

QWidget* VideoTile::surface() const { return surface_; }

void VideoTile::release() {
  timer_->stop();
  core_->release();
}

Snapshot VideoTile::snapshot() {
  Snapshot shot;
  try {
    shot.path = core_->snapshot();
  } catch (const SnapshotFolderError& e) {
    env_.prompter->warning(this, QStringLiteral("Chụp ảnh"),
                           QStringLiteral("Không tạo được thư mục lưu ảnh:\n%1").arg(e.folder));
    shot.folder_refused = true;
  }
  return shot;
}

void VideoTile::snapshot_finished(const QString& path, bool saved) {
  if (saved) emit snapshot_taken(path);
  else emit snapshot_failed();
}

void VideoTile::set_selected(bool selected) {
  setProperty("selected", selected);
  style()->unpolish(this);
  style()->polish(this);
}

bool VideoTile::eventFilter(QObject* watched, QEvent* event) {
  if (watched != surface_) return QFrame::eventFilter(watched, event);
  if (core_ && core_->zoomer().handle(event)) return true;
  switch (event->type()) {
    case QEvent::MouseButtonPress:
      mousePressEvent(static_cast<QMouseEvent*>(event));
      return true;
    case QEvent::MouseButtonDblClick:
      mouseDoubleClickEvent(static_cast<QMouseEvent*>(event));
      return true;
    case QEvent::Resize:
      if (core_) core_->surface_resized();
      break;
    default:
      break;
  }
  return QFrame::eventFilter(watched, event);
}

void VideoTile::mousePressEvent(QMouseEvent* event) {
  if (event->button() != Qt::LeftButton && event->button() != Qt::RightButton) return;
  emit clicked(this);
  if (event->button() == Qt::RightButton) emit menu_requested(this, event->globalPosition().toPoint());
}

void VideoTile::mouseDoubleClickEvent(QMouseEvent* event) {
  if (event->button() == Qt::LeftButton) emit double_clicked(this);
}

void VideoTile::make_native_surface() {
  if (!testAttribute(Qt::WA_NativeWindow)) make_native(this);
  if (!surface_->testAttribute(Qt::WA_NativeWindow)) make_native(surface_);
}

unsigned long long VideoTile::window_id() {
  make_native_surface();
  return static_cast<unsigned long long>(surface_->winId());
}

QSize VideoTile::surface_size() { return surface_->size(); }

QWidget* VideoTile::surface_widget() { return surface_; }

unsigned long long VideoTile::make_spare_surface() {
  drop_spare_surface();
  make_native_surface();
  spare_ = new VideoSurface(this);
  make_native(spare_);
  spare_->setGeometry(surface_->geometry());
  spare_->show();
  spare_->lower();
  return static_cast<unsigned long long>(spare_->winId());
}

void VideoTile::promote_spare_surface() {
  if (!spare_) return;
  VideoSurface* old = surface_;
  int at = stack_->indexOf(old);
  stack_->insertWidget(at, spare_);
  stack_->removeWidget(old);
  stack_->setCurrentWidget(spare_);
  spare_->installEventFilter(this);
  spare_->setMouseTracking(true);
  spare_->raise();
  surface_ = spare_;
  spare_ = nullptr;
  old->removeEventFilter(this);
  old->hide();
  retired_.push_back(old);
}

void VideoTile::drop_spare_surface() {
  if (!spare_) return;
  spare_->hide();
  retired_.push_back(spare_);
  spare_ = nullptr;
}

// A surface let go is deleted once no player of the tile is still ending: the player that drew
// into it may still use its window until its core has ended.
void VideoTile::delete_retired_surfaces() {
  if (retired_.empty() || core_->players_ending()) return;
  for (VideoSurface* s : retired_) s->deleteLater();
  retired_.clear();
}

std::unique_ptr<Player> VideoTile::create_player(unsigned long long wid, const QString& code) {
  return env_.create_player(wid, code);
}

void VideoTile::set_status(const QString& text) {
  placeholder_->setText(text);
  stack_->setCurrentWidget(placeholder_);
}

void VideoTile::show_video() {
  if (stack_->currentWidget() == surface_) return;
  stack_->setCurrentWidget(surface_);
  map_player_window();
}

// libmpv sometimes leaves its video window in the surface unmapped: a dark tile that plays.
void VideoTile::map_player_window() {
  if (surface_->isVisible() && map_player_windows(surface_->internalWinId()))
    log::get_logger("korvessa.live")
        .info("%s: cửa sổ hình của trình phát chưa hiện – hiện lên",
              camera() ? camera()->code() : QStringLiteral("ô %1").arg(slot_number()));
}

void VideoTile::call_later(int ms, std::function<void()> fn) {
  QTimer::singleShot(ms, this, [fn = std::move(fn)] { guarded("live tile start", fn); });
}

void VideoTile::probe(const QString& url, int timeout_seconds, ProbeDone done) {
  auto test = env_.probe;
  // A tile that has gone by the time of delivery gets nothing: run_async drops it.
  run_async(this, [test, url, timeout_seconds] { return test(url, timeout_seconds); },
            [done = std::move(done)](std::optional<probe::ProbeResult> result, std::exception_ptr error) {
              guarded("live tile diagnosis", [&] { done(std::move(result), error); });
            });
}

}  // namespace korvessa::gui::live
