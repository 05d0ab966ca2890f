// The playback screen's construction, control bar and transport.
#include "gui/playback/playback_view.h"

#include <QCalendarWidget>
#include <QFrame>
#include <QGridLayout>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QListWidget>
#include <QLocale>
#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>
#include <QSplitter>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>
#include <algorithm>
#include <cmath>

#include "core/base/clock.h"
#include "core/model/config.h"
#include "gui/common/guarded_slot.h"
#include "gui/playback/event_panel.h"
#include "gui/playback/timeline.h"

namespace korvessa::gui::playback {

// Below 1 the speed is shown as a fraction, 0.25 giving "1/4x"; from 1 up with at most six
// significant digits and no trailing zeros, so 2.0 gives "2x" and 1.5 gives "1.5x". The speed must
// be above zero, as the fraction divides by it.
QString speed_label(double speed) {
  if (speed < 1) return QStringLiteral("1/%1x").arg(std::lround(1.0 / speed));
  return QString::number(speed, 'g', 6) + QLatin1Char('x');
}

// The unit is picked from the raw seconds, before rounding, so 3599 still counts as minutes and
// reads "60 phút", while 3600 reads "1 giờ".
QString zoom_label(int seconds) {
  if (seconds >= 3600) {
    const double h = seconds / 3600.0;
    // Within 0.05 of a whole hour the decimal is dropped, which avoids a text like "2.0 giờ": 7200
    // reads "2 giờ", 5400 reads "1.5 giờ".
    if (std::abs(h - std::round(h)) < 0.05) return QString::number(h, 'f', 0) + QStringLiteral(" giờ");
    return QString::number(h, 'f', 1) + QStringLiteral(" giờ");
  }
  if (seconds >= 60) return QString::number(std::nearbyint(seconds / 60.0)) + QStringLiteral(" phút");
  return QString::number(seconds) + QStringLiteral(" giây");
}

// Recorded time runs faster than real time at high speed, so the same delay between two players
// spans more recorded seconds. At 4x the tolerance is four times SYNC_TOLERANCE; at half speed it
// stays at SYNC_TOLERANCE. resync() seeks a follower that has drifted further than this.
double sync_tolerance(double speed) { return SYNC_TOLERANCE * std::max(1.0, speed); }

// Builds the widgets from the inside out: panels, tiles and bars are made without a parent and
// adopted by the layouts, scroll areas and splitter they are put into. completed() has filled the
// empty members of env_ before the body runs, so the clock can be used at once.
PlaybackView::PlaybackView(config::Config& config, PlaybackEnv env, QWidget* parent)
    : QWidget(parent), config_(config), env_(env.completed()) {
  // Must come before build_side_panel(), which gives this date to the calendar as both its latest
  // and its selected day.
  day_ = env_.clock->now().date();
  QWidget* side = build_side_panel();

  grid_host_ = new QWidget;
  grid_host_->setObjectName(QStringLiteral("LiveView"));
  grid_ = new QGridLayout(grid_host_);
  grid_->setContentsMargins(0, 0, 0, 0);
  grid_->setSpacing(2);
  // All the tiles are made once, here, and open_at() cuts its camera list to the same limit.
  // grid_host_ owns them as their Qt parent; tiles_ holds plain pointers in grid order, the order
  // in which master() looks for a tile.
  for (int i = 0; i < MAX_PLAYBACK; ++i) {
    auto* tile = new PlaybackTile(grid_host_, env_);
    tiles_.push_back(tile);
    connect(tile, &PlaybackTile::clicked, this,
            [this](PlaybackTile* t) { guarded("select tile", [&] { select(t); }); });
    connect(tile, &PlaybackTile::menu_requested, this, &PlaybackView::menu_requested);
    connect(tile, &PlaybackTile::double_clicked, this,
            [this](PlaybackTile* t) { guarded("maximise tile", [&] { toggle_maximize(t); }); });
    connect(tile, &PlaybackTile::snapshot_finished, this, [this](const QString& path, bool saved) {
      guarded("playback snapshot", [&] { snapshot_done(path, saved); });
    });
  }

  timeline_ = new Timeline(*env_.clock, env_.prompter);
  connect(timeline_, &Timeline::seek_requested, this,
          [this](LocalTime t) { guarded("playback seek", [&] { seek(t); }); });
  // zoom_label_ is made in build_controls() further down, so nothing may change the timeline's
  // zoom before that has run.
  connect(timeline_, &Timeline::zoom_changed, this,
          [this](int span) { guarded("timeline zoom", [&] { zoom_label_->setText(zoom_label(span)); }); });
  connect(timeline_, &Timeline::export_requested, this,
          [this](double a, double b) { guarded("timeline export", [&] { request_export(a, b); }); });

  controls_ = build_controls();
  auto* centre = new QWidget;
  centre_ = centre;
  auto* column = new QVBoxLayout(centre);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(0);
  column->addWidget(grid_host_, 1);
  // The bar keeps every control at its full size: where one row does not fit, its right end
  // (the timeline zoom and the clock) goes to a second row; only a column narrower than the
  // transport group alone scrolls.
  controls_scroll_ = new QScrollArea;
  controls_scroll_->setWidget(controls_);
  controls_scroll_->setWidgetResizable(true);
  controls_scroll_->setFrameShape(QFrame::NoFrame);
  // No vertical scroll bar is needed, because fit_controls() fixes the area's height to what the
  // bar asks for.
  controls_scroll_->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  controls_scroll_->setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
  controls_scroll_->setMinimumWidth(200);
  // Both are watched because either can change the fit: the scroll area's size gives the width
  // available, and the bar's layout and style give the width wanted.
  controls_scroll_->installEventFilter(this);
  controls_->installEventFilter(this);
  column->addWidget(controls_scroll_);
  // The timeline keeps a row per camera; past a third of the column its rows scroll.
  timeline_scroll_ = new QScrollArea;
  timeline_scroll_->setWidget(timeline_);
  timeline_scroll_->setWidgetResizable(true);
  timeline_scroll_->setFrameShape(QFrame::NoFrame);
  timeline_scroll_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  timeline_scroll_->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
  timeline_->installEventFilter(this);
  centre->installEventFilter(this);
  column->addWidget(timeline_scroll_);

  event_panel_ = new EventPanel;
  connect(event_panel_, &EventPanel::event_clicked, this, [this](const events::Event& ev) {
    guarded("playback event", [&] { goto_event(ev); });
  });
  connect(event_panel_, &EventPanel::refresh_requested, this,
          [this] { guarded("playback events", [this] { load_events(); }); });
  connect(event_panel_, &EventPanel::skip_toggled, this, [this](bool on) { guarded("skip idle", [&] { skip_idle_ = on; }); });
  events_timer_ = new QTimer(this);
  events_timer_->setInterval(EVENTS_RELOAD_MS);
  connect(events_timer_, &QTimer::timeout, this,
          [this] { guarded("playback events", [this] { auto_refresh_events(); }); });

  auto* splitter = new QSplitter(Qt::Horizontal);
  splitter->addWidget(side);
  splitter->addWidget(centre);
  splitter->addWidget(event_panel_);
  // Passes the same state as the toggle button, which starts unchecked.
  set_events_visible(false);
  // Index 1 is the centre column: it takes the extra width when the window grows, and the handles
  // cannot collapse it, so the video stays on screen.
  splitter->setStretchFactor(1, 1);
  splitter->setSizes({250, 900, 240});
  splitter->setCollapsible(1, false);
  auto* layout = new QHBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->addWidget(splitter);

  timer_ = new QTimer(this);
  timer_->setInterval(TICK_MS);
  // A player's failure is logged and the tick goes on.
  connect(timer_, &QTimer::timeout, this, [this] { guarded("playback tick", [this] { tick(); }); });
  // The first fit is made by hand; later ones come from eventFilter() when a size, layout or style
  // changes.
  layout_tiles();
  fit_controls();
  fit_timeline();
}

// The players end while every native window is still there: a player whose window went first
// fails on it inside Xlib, which ends the process.
PlaybackView::~PlaybackView() {
  // The timer stops first, so that no tick can reach a tile whose player has been let go.
  timer_->stop();
  // Every player is let go before the first tile is destroyed. Each tile's destructor then waits
  // up to 5 seconds for its own cores, and since all of them are already ending side by side,
  // these waits overlap instead of adding up.
  for (PlaybackTile* t : tiles_) t->release();
}

// Returns the panel without a parent; the constructor's splitter adopts it. day_ must be set
// before the call.
QWidget* PlaybackView::build_side_panel() {
  auto* side = new QFrame;
  side->setObjectName(QStringLiteral("SidePanel"));
  auto* box = new QVBoxLayout(side);
  box->setContentsMargins(6, 6, 6, 6);
  auto title = [&](const QString& text) {
    auto* l = new QLabel(text);
    l->setObjectName(QStringLiteral("PanelTitle"));
    box->addWidget(l);
  };
  title(QStringLiteral("CAMERA XEM LẠI"));
  cam_list_ = new QListWidget;
  cam_list_->setObjectName(QStringLiteral("CameraTree"));
  // itemChanged fires for any change of an item, including a tick set from code. That is why
  // open_at() blocks the list's signals while it sets the ticks and then loads the sources once
  // itself.
  connect(cam_list_, &QListWidget::itemChanged, this, [this](QListWidgetItem* item) {
    guarded("playback cameras", [&] { cameras_changed(item); });
  });
  box->addWidget(cam_list_, 1);
  auto* hint = new QLabel(QStringLiteral("Chọn tối đa %1 camera").arg(MAX_PLAYBACK));
  hint->setObjectName(QStringLiteral("HintLabel"));
  box->addWidget(hint);
  title(QStringLiteral("THỜI GIAN BẢN GHI"));
  auto* clock = new QFrame;
  clock->setObjectName(QStringLiteral("PlaybackClock"));
  auto* clock_box = new QVBoxLayout(clock);
  clock_box->setContentsMargins(8, 6, 8, 8);
  clock_box->setSpacing(0);
  auto label = [&](const QString& text, const char* name) {
    auto* l = new QLabel(text);
    l->setObjectName(QString::fromLatin1(name));
    l->setAlignment(Qt::AlignCenter);
    clock_box->addWidget(l);
    return l;
  };
  big_date_ = label(QStringLiteral("--/--/----"), "BigDate");
  big_time_ = label(QStringLiteral("--:--:--"), "BigTime");
  big_info_ = label(QString(), "BigInfo");
  box->addWidget(clock);
  title(QStringLiteral("NGÀY"));
  calendar_ = new QCalendarWidget;
  calendar_->setObjectName(QStringLiteral("Calendar"));
  calendar_->setGridVisible(false);
  calendar_->setVerticalHeaderFormat(QCalendarWidget::NoVerticalHeader);
  // The latest day follows the clock (follow_today), so today stays pickable past midnight.
  calendar_->setMaximumDate(day_);
  calendar_->setFirstDayOfWeek(Qt::Monday);
  calendar_->setLocale(QLocale(QLocale::Vietnamese, QLocale::Vietnam));
  // Set before selectionChanged is connected, so day_changed() does not run during construction,
  // when neither the tiles nor the timeline exist yet.
  calendar_->setSelectedDate(day_);
  connect(calendar_, &QCalendarWidget::selectionChanged, this,
          [this] { guarded("playback day", [this] { day_changed(); }); });
  connect(calendar_, &QCalendarWidget::currentPageChanged, this, [this](int, int) { guarded("playback month", [this] { mark_days(); }); });
  // The calendar's own size hint leaves out the padding the theme gives its cells, so on a
  // 768-pixel screen its last week was cut off: it shares the free height with the camera list.
  box->addWidget(calendar_, 1);
  return side;
}

// The button has no parent until a layout takes it. Nothing is connected here, because the events
// button needs toggled where the others use clicked.
QToolButton* PlaybackView::button(const QString& text, const QString& tip) {
  auto* b = new QToolButton;
  b->setText(text);
  b->setToolTip(tip);
  return b;
}

// Fills two groups, transport on the left and timeline zoom with the clock on the right, so that
// place_controls() can move the right one to a second row as a whole.
QWidget* PlaybackView::build_controls() {
  auto* bar = new QFrame;
  bar->setObjectName(QStringLiteral("ControlBar"));
  controls_grid_ = new QGridLayout(bar);
  controls_grid_->setContentsMargins(8, 4, 8, 4);
  controls_grid_->setHorizontalSpacing(4);
  controls_grid_->setVerticalSpacing(2);
  controls_left_ = new QWidget;
  controls_right_ = new QWidget;
  // The row that add() appends to. It is null until group() is called, so each group must be
  // opened before its first button is added.
  QHBoxLayout* row = nullptr;
  auto group = [&](QWidget* w) {
    row = new QHBoxLayout(w);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(4);
  };
  // Returns the button so that a caller can keep it or name it; most callers ignore the result.
  auto add = [&](const QString& text, const QString& tip, auto fn) {
    QToolButton* b = button(text, tip);
    connect(b, &QToolButton::clicked, this, guarded_slot("playback control", std::move(fn)));
    row->addWidget(b);
    return b;
  };
  group(controls_left_);
  add(QStringLiteral("\u23ea 30s"), QStringLiteral("Lùi 30 giây"), [this] { jump(-30); });
  add(QStringLiteral("\u25c0|"), QStringLiteral("Lùi 1 khung hình"), [this] { frame_step(true); });
  play_btn_ = add(QStringLiteral("\u25b6"), QStringLiteral("Phát / Tạm dừng (Space)"),
                  [this] { toggle_play(); });
  play_btn_->setObjectName(QStringLiteral("PlayButton"));
  add(QStringLiteral("|\u25b6"), QStringLiteral("Tiến 1 khung hình"), [this] { frame_step(false); });
  add(QStringLiteral("30s \u23e9"), QStringLiteral("Tiến 30 giây"), [this] { jump(30); });
  row->addSpacing(10);
  add(QStringLiteral("\u2212"), QStringLiteral("Phát chậm hơn"), [this] { change_speed(-1); });
  speed_label_ = new QLabel(speed_label(1.0));
  speed_label_->setObjectName(QStringLiteral("SpeedLabel"));
  speed_label_->setAlignment(Qt::AlignCenter);
  speed_label_->setToolTip(QStringLiteral("Tốc độ phát"));
  // A minimum width keeps the buttons beside it from shifting when the text changes between short
  // and longer speeds.
  speed_label_->setMinimumWidth(48);
  row->addWidget(speed_label_);
  add(QStringLiteral("+"), QStringLiteral("Nhanh hơn"), [this] { change_speed(1); });
  row->addSpacing(10);
  add(QStringLiteral("\U0001F4F7"), QStringLiteral("Chụp ảnh ô đang chọn"), [this] { snapshot(); });
  add(QStringLiteral("\u21e9 Xuất USB"),
      QStringLiteral("Xuất đoạn video ra USB (có ngày giờ trên hình)\nMẹo: kéo chuột phải trên "
                     "thanh thời gian để chọn khung giờ trước"),
      [this] { request_export(); })
      ->setObjectName(QStringLiteral("ExportButton"));
  row->addSpacing(10);
  prev_ev_btn_ = add(QStringLiteral("\u23ee"), QStringLiteral("Sự kiện trước"), [this] { step_event(-1); });
  next_ev_btn_ = add(QStringLiteral("\u23ed"), QStringLiteral("Sự kiện kế tiếp"), [this] { step_event(1); });
  events_btn_ = button(QStringLiteral("\U0001F514 Sự kiện"),
                       QStringLiteral("Bật / tắt hiển thị sự kiện chuyển động: dải trên thanh thời "
                                      "gian, cột Sự kiện, \u23ee / \u23ed.\nMặc định tắt \u2013 việc "
                                      "nhận sự kiện vẫn chạy ngầm."));
  events_btn_->setObjectName(QStringLiteral("EventsToggle"));
  events_btn_->setCheckable(true);
  // toggled also fires when code changes the button's state, so the events display follows the
  // button however it was switched.
  connect(events_btn_, &QToolButton::toggled, this,
          [this](bool on) { guarded("playback events", [&] { set_events_visible(on); }); });
  row->addWidget(events_btn_);

  group(controls_right_);
  add(QStringLiteral("\u2212"), QStringLiteral("Thu nhỏ thanh thời gian"),
      [this] { timeline_->set_zoom(timeline_->zoom() - 1); });
  // Shows the first zoom level until the timeline reports a change through zoom_changed.
  zoom_label_ = new QLabel(zoom_label(timeline::ZOOM_LEVELS[0]));
  zoom_label_->setObjectName(QStringLiteral("SpeedLabel"));
  zoom_label_->setAlignment(Qt::AlignCenter);
  zoom_label_->setToolTip(QStringLiteral("Khung thời gian đang hiện trên thanh thời gian"));
  zoom_label_->setMinimumWidth(56);
  row->addWidget(zoom_label_);
  add(QStringLiteral("+"), QStringLiteral("Phóng to thanh thời gian"),
      [this] { timeline_->set_zoom(timeline_->zoom() + 1); });
  row->addSpacing(10);
  time_label_ = new QLabel(QStringLiteral("--/--/---- --:--:--"));
  time_label_->setObjectName(QStringLiteral("ClockLabel"));
  QScreen* screen = QGuiApplication::primaryScreen();
  // Decided once, from the primary screen's width; without a screen the clock stays hidden. A
  // hidden label takes no room in its row, so fit_controls() then measures a narrower right group.
  time_label_->setVisible(screen && screen->availableGeometry().width() >= 1600);
  row->addWidget(time_label_);
  // Gives the grid a first arrangement and controls_rows_ a value; fit_controls() corrects it once
  // the real width is known.
  place_controls(1);
  return bar;
}

// One row is used when everything fits exactly or with room to spare. With margins 16, left 700,
// spacing 4 and right 300 the sum is 1020: a width of 1020 gives one row, 1019 gives two.
int controls_rows(int available, int left, int right, int margins, int spacing) {
  return margins + left + spacing + right <= available ? 1 : 2;
}

// The timeline gets its full height up to a limit, which is a third of the column but not less
// than four rows. If four rows took 120 pixels, a 500-pixel timeline would get 300 in a column of
// 900, and 120 in a column of 240, where a third is only 80.
int timeline_room(int column, int timeline) {
  return std::min(timeline, std::max(timeline::height_for_rows(4), column / 3));
}

// removeWidget() only takes a group out of the grid, the widget itself lives on, so this can be
// called again for each change of arrangement.
void PlaybackView::place_controls(int rows) {
  QGridLayout* grid = controls_grid_;
  grid->removeWidget(controls_left_);
  grid->removeWidget(controls_right_);
  grid->addWidget(controls_left_, 0, 0, Qt::AlignLeft);
  // In one row the right group sits in column 2; in two rows it spans all three columns, so its
  // width does not widen the left group's column.
  if (rows == 1) grid->addWidget(controls_right_, 0, 2, Qt::AlignRight);
  else grid->addWidget(controls_right_, 1, 0, 1, 3, Qt::AlignRight);
  // Column 1 holds no widget of its own and takes all the spare width, which pushes the groups to
  // opposite ends of a single row.
  grid->setColumnStretch(1, 1);
  controls_rows_ = rows;
}

void PlaybackView::fit_controls() {
  if (!controls_ || !controls_scroll_) return;
  const QMargins m = controls_grid_->contentsMargins();
  // Measures the groups' own size hints, not the bar's present width, so the answer does not
  // depend on the current arrangement and cannot swing between one and two rows.
  const int rows = controls_rows(controls_scroll_->viewport()->width(),
                                 controls_left_->sizeHint().width(),
                                 controls_right_->sizeHint().width(), m.left() + m.right(),
                                 controls_grid_->horizontalSpacing());
  if (rows != controls_rows_) place_controls(rows);
  // The bar's height, and room for the scroll bar only while the bar is wider than the column.
  const bool scrolls = controls_->minimumSizeHint().width() > controls_scroll_->viewport()->width();
  // Read after place_controls(), so that a second row is counted in the height.
  const int height = controls_->sizeHint().height() +
                     (scrolls ? controls_scroll_->horizontalScrollBar()->sizeHint().height() : 0);
  // Setting the height resizes the scroll area, which leads back here through eventFilter(). The
  // comparison ends that loop: the next pass finds the same height and changes nothing.
  if (controls_scroll_->height() != height) controls_scroll_->setFixedHeight(height);
}

void PlaybackView::fit_timeline() {
  if (!timeline_scroll_ || !centre_) return;
  // Uses the timeline's actual height, so this has to run again whenever the timeline is resized.
  const int height = timeline_room(centre_->height(), timeline_->height());
  if (timeline_scroll_->height() != height) timeline_scroll_->setFixedHeight(height);
}

// Only observes: each event goes on to the base class and is not consumed here.
bool PlaybackView::eventFilter(QObject* watched, QEvent* event) {
  const bool resized = watched == controls_scroll_ && event->type() == QEvent::Resize;
  // LayoutRequest arrives when something in the bar wants another size, such as a label with a
  // longer text; StyleChange when a new style may alter fonts and padding.
  const bool changed = watched == controls_ && (event->type() == QEvent::LayoutRequest ||
                                                event->type() == QEvent::StyleChange);
  if (resized || changed) guarded("playback controls", [this] { fit_controls(); });
  // A new number of rows changes the timeline's height; a new window size the column's.
  if ((watched == timeline_ || watched == centre_) && event->type() == QEvent::Resize)
    guarded("playback timeline", [this] { fit_timeline(); });
  return QWidget::eventFilter(watched, event);
}

// Playing needs at least one tile standing on a recording. Asked to play without one, the screen
// stays paused and the button keeps the play sign. The state goes to every tile even when
// unchanged, so tiles that have just loaded a file take it too.
void PlaybackView::set_playing(bool playing) {
  const bool any = std::any_of(tiles_.begin(), tiles_.end(),
                               [](PlaybackTile* t) { return t->day().current().has_value(); });
  playing_ = playing && any;
  for (PlaybackTile* t : tiles_) t->day().set_paused(!playing_);
  play_btn_->setText(playing_ ? QStringLiteral("\u23f8") : QStringLiteral("\u25b6"));
}

void PlaybackView::toggle_play() {
  const bool any = std::any_of(tiles_.begin(), tiles_.end(),
                               [](PlaybackTile* t) { return t->day().current().has_value(); });
  // With no tile on a recording, seek() first tries the kept position, and may move on to the next
  // recording after it. If it finds none it has already stopped playback, and set_playing() below
  // refuses to start since it checks the tiles afresh.
  if (!any && position_) seek(*position_);
  set_playing(!playing_);
}

void PlaybackView::frame_step(bool back) {
  // Pauses first, so that the tiles stay on the frame stepped to and the button shows the pause.
  set_playing(false);
  for (PlaybackTile* t : tiles_) t->day().frame_step(back);
}

void PlaybackView::change_speed(int step) {
  // At either end of SPEEDS a further press keeps the index and only sends the same speed again.
  // resync() reads the same index for its tolerance.
  speed_index_ = std::clamp(speed_index_ + step, 0, int(SPEEDS.size()) - 1);
  const double sp = SPEEDS[speed_index_];
  for (PlaybackTile* t : tiles_) t->day().set_speed(sp);
  speed_label_->setText(speed_label(sp));
}

// The arrow keys move by 10 seconds, a finer step than the 30 of the buttons. Other keys go to the
// base class, so that a parent widget can still handle them.
void PlaybackView::keyPressEvent(QKeyEvent* event) {
  switch (event->key()) {
    case Qt::Key_Space:
      toggle_play();
      break;
    case Qt::Key_Left:
      jump(-10);
      break;
    case Qt::Key_Right:
      jump(10);
      break;
    default:
      QWidget::keyPressEvent(event);
  }
}

// Reads the clock of env_ rather than the system's directly, so a replaced clock governs the whole
// screen.
LocalTime PlaybackView::now() const { return wall::to_local(env_.clock->now()); }

}  // namespace korvessa::gui::playback
