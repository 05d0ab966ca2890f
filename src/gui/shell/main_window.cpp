// The main window's frame: construction, brand bar, navigation bar, page switch, control bar,
// status bar, the one-second tick, geometry and closing.
#include "gui/shell/main_window.h"

#include <QApplication>
#include <QButtonGroup>
#include <QCloseEvent>
#include <QElapsedTimer>
#include <QFile>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QPixmap>
#include <QScreen>
#include <QSplitter>
#include <QStackedWidget>
#include <QStatusBar>
#include <QStyle>
#include <QTimer>
#include <QWindow>
#include <QToolButton>
#include <QTreeWidget>
#include <QVBoxLayout>
#include <algorithm>

#include "core/base/local_time.h"
#include "core/base/numfmt.h"
#include "gui/cameras/ptz_keys.h"
#include "gui/playback/playback_view.h"
#include "gui/common/branding.h"
#include "gui/common/fit_label.h"
#include "gui/shell/camera_panel.h"
#include "gui/shell/config_store.h"
#include "gui/shell/kiosk.h"
#include "gui/shell/operator_session.h"
#include "gui/shell/pages.h"
#include "gui/shell/service_switch.h"
#include "gui/shell/status_labels.h"

namespace korvessa::gui {

namespace {

// Calls `fn` once for a press of any mouse button on the watched widget.
class PressFilter : public QObject {
 public:
  // The filter is a child of the widget it watches and is deleted with it, so callers can create
  // one and keep no pointer.
  PressFilter(QWidget* target, std::function<void()> fn) : QObject(target), fn_(std::move(fn)) {
    target->installEventFilter(this);
  }
  bool eventFilter(QObject*, QEvent* e) override {
    if (e->type() == QEvent::MouseButtonPress) guarded("status label", fn_);
    // False lets the press travel on to the widget, so the filter only listens and takes nothing
    // away from it.
    return false;
  }

 private:
  std::function<void()> fn_;
};

QToolButton* tool_button(QWidget* parent, const QString& text, const QString& tip,
                         const QString& object_name = {}) {
  auto* b = new QToolButton(parent);
  b->setText(text);
  b->setToolTip(tip);
  if (!object_name.isEmpty()) b->setObjectName(object_name);
  return b;
}

}  // namespace

// The order of the steps matters. The kiosk comes before the prompter that wraps it, and that
// prompter before the panels and views that receive it. The labels exist before wire_views, whose
// control bar asks for the meter labels, and the side panel before it too, because the splitter
// takes `side`. The timer and the first tick come last, as a tick writes into labels that all the
// earlier steps have made.
MainWindow::MainWindow(std::shared_ptr<config::Config> cfg, std::shared_ptr<Prompter> prompter,
                       QStringList service_command, WindowSeams seams)
    : cfg_(std::move(cfg)),
      own_prompter_(prompter ? std::move(prompter) : qt_prompter()),
      seams_(std::move(seams)) {
  setObjectName(QStringLiteral("MainWindow"));
  service_ = new ServiceSwitch(std::move(service_command), seams_.service_stop_timeout, this);
  connect(service_, &ServiceSwitch::stop_finished, this,
          [this](StopOutcome, const QString& text) { guarded("service stop", [&] { stop_finished(text); }); });
  connect(service_, &ServiceSwitch::start_finished, this,
          [this](const QString& error) { guarded("service start", [&] { start_finished(error); }); });
  kiosk_ = std::make_unique<Kiosk>(
      [this](bool on) {
        // windowHandle() is null until the widget has a native window, so there is nothing to call
        // before then.
        if (QWindow* native = windowHandle()) native->setKeyboardGrabEnabled(on);
      },
      seams_.run_dialog);
  // Hand prompter_ to components, not own_prompter_: a box opened through the inner one would
  // leave the kiosk's grab in place and the operator could not type into it.
  prompter_ = kiosk_->releasing(own_prompter_);
  session_ = std::make_unique<OperatorSession>(
      cfg_->settings, this, [this](QDialog& dlg) { return run_modal(dlg) == QDialog::Accepted; });
  session_->changed = [this] { update_user_label(); };
  cpu_ = std::make_unique<window::CpuMeter>(seams_.cpu_source);
  store_ = std::make_unique<ConfigStore>(cfg_);
  resize(1366, 800);
  fit_to_screen();
  update_title();
  labels_ = new StatusLabels(this);
  build_side_panel();
  wire_views();
  build_status_bar();
  build_menu();
  refresh_tree();
  // The grid was built before its signals were connected, so its starting page and selection are
  // passed on by hand here. Page 0 goes in as 1.
  page_changed(live->page + 1, live->page_count());
  selection_changed(live->selected ? live->selected->camera() : nullptr);
  clock_timer = new QTimer(this);
  clock_timer->setInterval(1000);
  on(clock_timer, &QTimer::timeout, "tick", [this] { tick(); });
  clock_timer->start();
  // Fills the clocks and meters at once instead of leaving them blank until the first timeout a
  // second later.
  tick();
}

MainWindow::~MainWindow() {
  // The filter sits on the application and its callbacks use this window, so it is taken off
  // before the members they read are destroyed. qApp is null when the application object has
  // already gone.
  if (ptz_keys_ && qApp) qApp->removeEventFilter(ptz_keys_.get());
}

// Sets `side`, which wire_views and the control bar use without a check, so this has to run before
// them.
void MainWindow::build_side_panel() {
  panel_ = new CameraPanel;
  side = panel_;
  tree = panel_->tree();
  // A double click goes through live_or_later because it changes what the grid shows; a single
  // click goes straight to camera_clicked.
  on(panel_, &CameraPanel::camera_activated, "tree double click", [this](int number) {
    live_or_later([this, number] { live->show_camera(number); });
  });
  on(panel_, &CameraPanel::camera_clicked, "tree click", [this](int number) { camera_clicked(number); });
  on(panel_, &CameraPanel::command_requested, "camera panel", [this](Command c) { run(c); });
  ptz = new PtzPanel(side, nullptr, prompter_);
  panel_->add_below(ptz);

  // The filter gets callbacks rather than pointers because the answers change while the program
  // runs: the separate PTZ window's panel is used while that window is visible, otherwise the one
  // in the side panel.
  ptz_keys_ = std::make_unique<PtzKeys>(
      [this]() -> PtzPanel* {
        return ptz_window && ptz_window->isVisible() ? ptz_window->panel() : ptz;
      },
      [this] { return pages && current_page() == Page::live; },
      [this] { return std::vector<QWidget*>{this, ptz_window}; });
  // From here on key events can arrive although wire_views has not made the pages yet, which is
  // why the page callback tests `pages` before it calls current_page.
  qApp->installEventFilter(ptz_keys_.get());
}

// Builds from the inside out: the grid first, since the control bar reads its layout, then the
// live page, the page switch, the navigation bar and the outer column. Branding is applied last
// because it writes into the brand bar's widgets.
void MainWindow::wire_views() {
  // The tiles' boxes go through the window's prompter, which lets the kiosk grab go.
  live::TileEnv tile_env = seams_.tiles;
  tile_env.prompter = prompter_;
  live = new live::LiveView(*cfg_, nullptr, tile_env);
  on(live, &live::LiveView::page_changed, "page label",
     [this](int page, int total) { page_changed(page, total); });
  on(live, &live::LiveView::selection_changed, "selection",
     [this](std::shared_ptr<config::Camera> cam) { selection_changed(std::move(cam)); });
  on(live, &live::LiveView::menu_requested, "live tile menu",
     [this](live::VideoTile* tile, const QPoint& pos) { live_menu(tile, pos); });
  on(live, &live::LiveView::snapshot_taken, "snapshot message",
     [this](const QString& path) { status(QStringLiteral("Đã chụp ảnh: ") + path, 5000); });
  on(live, &live::LiveView::snapshot_failed, "snapshot failure",
     [this] { status(live::SNAPSHOT_NOT_SAVED, 4000); });

  splitter = new QSplitter(Qt::Horizontal);
  splitter->addWidget(side);
  splitter->addWidget(live);
  // Index 1 is the grid: it takes the extra width when the window grows, while the camera list
  // keeps its own.
  splitter->setStretchFactor(1, 1);
  splitter->setSizes({240, 1100});
  // The grid cannot be dragged shut; the camera list beside it still can.
  splitter->setCollapsible(1, false);

  controls = build_controls();
  auto* live_page = new QWidget;
  auto* lv = new QVBoxLayout(live_page);
  lv->setContentsMargins(0, 0, 0, 0);
  lv->setSpacing(0);
  lv->addWidget(splitter, 1);
  lv->addWidget(controls);

  // The two playback hooks use `playback` without a null check, so they count on build_playback
  // having run before the first switch to that page. Focus moves to the view on entry so that key
  // presses reach it.
  Pages::Hooks hooks;
  hooks.leave_live = [this] { live->suspend(); };
  hooks.enter_playback = [this] {
    playback->activate();
    playback->setFocus();
  };
  hooks.leave_playback = [this] { playback->deactivate(); };
  hooks.enter_live = [this] { live->refresh(); };
  // Pages receives the builder, not a finished view, so `playback` stays null until the page is
  // first needed. Code that may run earlier, such as closing, has to test it.
  pages = new Pages(live_page, [this] { return build_playback(); }, std::move(hooks));

  nav = build_nav();
  auto* body = new QWidget;
  auto* bh = new QHBoxLayout(body);
  bh->setContentsMargins(0, 0, 0, 0);
  bh->setSpacing(0);
  bh->addWidget(nav);
  bh->addWidget(pages, 1);

  auto* outer = new QWidget;
  auto* ov = new QVBoxLayout(outer);
  ov->setContentsMargins(0, 0, 0, 0);
  ov->setSpacing(0);
  brand_bar = build_brand_bar();
  alert_banner = build_alert_banner();
  ov->addWidget(brand_bar);
  ov->addWidget(alert_banner);
  ov->addWidget(body, 1);
  setCentralWidget(outer);
  apply_branding();
}

// Stores the view in `playback` as well as returning it, so the page hooks, playback_view and
// closing all work on the one view that Pages holds.
playback::PlaybackView* MainWindow::build_playback() {
  playback::PlaybackEnv playback_env;
  playback_env.prompter = prompter_;  // the timeline's menus, under the kiosk grab too
  playback = new playback::PlaybackView(*cfg_, playback_env);
  on(playback, &playback::PlaybackView::message, "playback message",
     [this](const QString& text) { status(text, 5000); });
  on(playback, &playback::PlaybackView::menu_requested, "playback tile menu",
     [this](playback::PlaybackTile* tile, QPoint pos) { playback_menu(tile, pos); });
  on(playback, &playback::PlaybackView::export_requested, "export request",
     [this](const std::vector<int>& n, wall::LocalTime a, wall::LocalTime b) {
       // The export passes the command's guard first, and the body given here then replaces the
       // command's own handler. The lambda refers to the signal's arguments, so it must not be
       // kept after run returns.
       run(Command::export_stretch,
           [&] { export_video(n, wall::to_qdatetime(a), wall::to_qdatetime(b)); });
     });
  return playback;
}

playback::PlaybackView* MainWindow::playback_view() {
  // Called for its effect: it has the page built if it was not yet, which sets the member returned
  // below.
  pages->playback_page();
  return playback;
}

void MainWindow::build_status_bar() {
  user_label = labels_->user();
  storage_label = labels_->storage();
  disk_label = labels_->disk();
  // The labels start commands through run, so a press on one meets the same operator check as the
  // menu entry.
  new PressFilter(user_label, [this] { run(Command::login); });
  new PressFilter(storage_label, [this] { run(Command::storage_settings); });
  new PressFilter(disk_label, [this] { run(Command::disk_health); });
  labels_->add_to(statusBar());
}

QFrame* MainWindow::build_brand_bar() {
  auto* bar = new QFrame;
  bar->setObjectName(QStringLiteral("BrandBar"));
  auto* h = new QHBoxLayout(bar);
  h->setContentsMargins(10, 2, 14, 2);
  h->setSpacing(12);
  brand_logo = new QLabel(bar);
  brand_logo->setObjectName(QStringLiteral("BrandLogo"));
  brand_logo->setAlignment(Qt::AlignCenter);
  brand_logo->setToolTip(QStringLiteral("Logo – đổi trong Cài đặt → Giao diện"));
  new PressFilter(brand_logo, [this] { run(Command::appearance); });
  brand_name = new ElideLabel(bar);  // the program's name as the shop wrote it
  brand_name->setObjectName(QStringLiteral("BrandName"));
  brand_clock = new QLabel(bar);
  brand_clock->setObjectName(QStringLiteral("BrandClock"));
  h->addWidget(brand_logo);
  h->addWidget(brand_name);
  h->addStretch(1);
  h->addWidget(brand_clock);
  return bar;
}

// Can be called again whenever the name, logo or bar setting changes. Both branches set text,
// pixmap, size and the "empty" property, so nothing of the former look remains when a logo is
// added or removed.
void MainWindow::apply_branding() {
  const auto& s = cfg_->settings;
  brand_name->setText(s.app_name.toUpper());
  QPixmap pm = QPixmap::fromImage(branding::read_logo());
  if (pm.isNull()) {
    brand_logo->setPixmap(QPixmap());
    brand_logo->setText(QStringLiteral("LOGO"));
    brand_logo->setFixedSize(110, 34);
    brand_logo->setProperty("empty", true);
  } else {
    // Height is fitted first, then width is capped, keeping the proportions. A 400x100 logo
    // becomes 144x36 and stays so; a 1000x100 one becomes 360x36, is over the cap, and ends as
    // 220x22.
    pm = pm.scaledToHeight(36, Qt::SmoothTransformation);
    if (pm.width() > 220) pm = pm.scaledToWidth(220, Qt::SmoothTransformation);
    brand_logo->setText(QString());
    brand_logo->setPixmap(pm);
    brand_logo->setFixedSize(pm.size());
    brand_logo->setProperty("empty", false);
  }
  // Qt does not re-evaluate style sheet rules when a dynamic property changes, so the label is
  // polished again to pick up the new "empty" value.
  brand_logo->style()->polish(brand_logo);
  // Full screen wins over the setting, so applying the branding there does not bring the bar back.
  brand_bar->setVisible(s.show_brand_bar && !isFullScreen());
  // Without a logo the window icon is left as it was.
  if (!pm.isNull()) setWindowIcon(QIcon(pm));
}

QFrame* MainWindow::build_nav() {
  auto* bar = new QFrame;
  bar->setObjectName(QStringLiteral("NavBar"));
  auto* v = new QVBoxLayout(bar);
  v->setContentsMargins(4, 8, 4, 8);
  v->setSpacing(6);
  nav_group = new QButtonGroup(this);
  const struct {
    const char* text;
    const char* tip;
  } page_buttons[] = {{"▦\nTrực tiếp", "Xem trực tiếp (F2)"}, {"⟲\nXem lại", "Xem lại bản ghi (F3)"}};
  // The page's numeric value serves as index into page_buttons and as button id, and the id is
  // turned back into a Page on a click. The rows above must therefore stay in the enum's order.
  for (const Page page : {Page::live, Page::playback}) {
    const int id = static_cast<int>(page);
    auto* b = tool_button(bar, QString::fromUtf8(page_buttons[id].text),
                          QString::fromUtf8(page_buttons[id].tip), QStringLiteral("NavButton"));
    b->setCheckable(true);
    b->setChecked(page == Page::live);
    b->setToolButtonStyle(Qt::ToolButtonTextOnly);
    nav_group->addButton(b, id);
    v->addWidget(b);
  }
  on(nav_group, &QButtonGroup::idClicked, "page button", [this](int id) { show_page(Page(id)); });
  v->addSpacing(12);
  rec_btn = tool_button(bar, QStringLiteral("●\nGhi hình"),
                        QStringLiteral("Bật / tắt dịch vụ ghi hình\nChuột phải: chọn camera nào được ghi"),
                        QStringLiteral("NavButton"));
  rec_btn->setCheckable(true);
  on(rec_btn, &QToolButton::clicked, "record button", [this] {
    // Qt has flipped the check mark before `clicked` arrives, so a refused command would otherwise
    // leave the button showing a state the service is not in.
    if (!run(Command::recording_service)) refresh_recorder_state();  // the button shows the truth again
  });
  // With this policy a right click arrives as customContextMenuRequested, which opens the camera
  // selection instead of a menu.
  rec_btn->setContextMenuPolicy(Qt::CustomContextMenu);
  on(rec_btn, &QToolButton::customContextMenuRequested, "record selection",
     [this] { run(Command::select_recording); });
  v->addWidget(rec_btn);
  v->addStretch(1);
  auto* settings = tool_button(bar, QStringLiteral("⚙\nCài đặt"), QStringLiteral("Cài đặt hệ thống"),
                               QStringLiteral("NavButton"));
  on(settings, &QToolButton::clicked, "settings button", [this] { run(Command::settings); });
  v->addWidget(settings);
  return bar;
}

// Needs `pages`, so it cannot be called before wire_views has created them.
Page MainWindow::current_page() const { return pages->current(); }

void MainWindow::show_page(Page page) {
  if (page == current_page()) return;
  // Keeps the button in step when the switch comes from somewhere other than a click. setChecked
  // does not emit idClicked, so this does not call show_page again.
  if (auto* b = nav_group->button(static_cast<int>(page))) b->setChecked(true);
  pages->show_page(page);
}

void MainWindow::live_or_later(std::function<void()> fn) { pages->live_or_later(std::move(fn)); }

QFrame* MainWindow::build_controls() {
  auto* bar = new QFrame;
  bar->setObjectName(QStringLiteral("ControlBar"));
  auto* h = new QHBoxLayout(bar);
  h->setContentsMargins(8, 4, 8, 4);
  h->setSpacing(4);
  side_btn = tool_button(bar, QStringLiteral("☰"), QStringLiteral("Ẩn/hiện danh sách camera"));
  side_btn->setCheckable(true);
  side_btn->setChecked(true);
  // Connected after setChecked(true), so the button's starting state triggers nothing; from then
  // on the check mark and the list's visibility move together.
  connect(side_btn, &QToolButton::toggled, side, &QWidget::setVisible);
  h->addWidget(side_btn);
  h->addSpacing(10);
  layout_group = new QButtonGroup(this);
  for (int n : live::LAYOUTS) {
    auto* b = tool_button(bar, QString::number(n), QStringLiteral("Chia %1 ô").arg(n),
                          QStringLiteral("LayoutButton"));
    b->setCheckable(true);
    b->setChecked(n == live->layout_n);
    // The button's id is its number of tiles, so idClicked passes set_layout the layout itself and
    // no lookup is needed.
    layout_group->addButton(b, n);
    h->addWidget(b);
  }
  on(layout_group, &QButtonGroup::idClicked, "layout button", [this](int n) { set_layout(n); });
  h->addSpacing(10);
  auto* prev = tool_button(bar, QStringLiteral("◀"), QStringLiteral("Trang trước (PageUp)"));
  page_label = new QLabel(bar);
  page_label->setObjectName(QStringLiteral("PageLabel"));
  auto* next = tool_button(bar, QStringLiteral("▶"), QStringLiteral("Trang sau (PageDown)"));
  on(prev, &QToolButton::clicked, "previous page", [this] { live_or_later([this] { live->next_page(-1); }); });
  on(next, &QToolButton::clicked, "next page", [this] { live_or_later([this] { live->next_page(1); }); });
  h->addWidget(prev);
  h->addWidget(page_label);
  h->addWidget(next);
  h->addSpacing(10);
  auto* snap = tool_button(bar, QStringLiteral("📷"), QStringLiteral("Chụp ảnh camera đang chọn (Ctrl+S)"));
  on(snap, &QToolButton::clicked, "snapshot", [this] { snapshot(); });
  time_btn = tool_button(bar, QStringLiteral("🕒"), QStringLiteral("Bật/tắt ngày giờ trên hình"));
  time_btn->setCheckable(true);
  // This button and the aspect one take their state from the settings before `toggled` is
  // connected below. The other way round, building the bar would already run toggle_time and
  // toggle_aspect.
  time_btn->setChecked(cfg_->settings.show_time);
  aspect_btn = tool_button(bar, QStringLiteral("▭"), QStringLiteral("Giữ tỉ lệ gốc / kéo giãn đầy ô"));
  aspect_btn->setCheckable(true);
  aspect_btn->setChecked(cfg_->settings.keep_aspect);
  on(time_btn, &QToolButton::toggled, "time overlay", [this](bool on) { toggle_time(on); });
  on(aspect_btn, &QToolButton::toggled, "aspect", [this](bool on) { toggle_aspect(on); });
  auto* full = tool_button(bar, QStringLiteral("⛶"), QStringLiteral("Toàn màn hình (F11)"));
  on(full, &QToolButton::clicked, "full screen", [this] { toggle_fullscreen(); });
  for (QWidget* w : {static_cast<QWidget*>(snap), static_cast<QWidget*>(time_btn),
                     static_cast<QWidget*>(aspect_btn), static_cast<QWidget*>(full)})
    h->addWidget(w);
  h->addStretch(1);
  selected_label = new ElideLabel(bar);  // a camera's name: cut, never widening the window
  selected_label->setObjectName(QStringLiteral("SelectedLabel"));
  cpu_label = labels_->cpu();
  ram_label = labels_->ram();
  clock_label = new QLabel(bar);
  clock_label->setObjectName(QStringLiteral("ClockLabel"));
  h->addWidget(selected_label);
  h->addSpacing(16);
  h->addSpacing(16);
  h->addWidget(clock_label);
  // Stands at the end because findChildren sees just the buttons that exist by then.
  for (auto* b : bar->findChildren<QToolButton*>()) b->setIconSize(QSize(18, 18));
  return bar;
}

void MainWindow::update_title() { setWindowTitle(cfg_->settings.app_name); }

// Fits the window into the screen area left free by panels and docks. With no screen at all it
// leaves size and position alone.
void MainWindow::fit_to_screen() {
  QScreen* screen = this->screen();
  if (!screen) screen = QGuiApplication::primaryScreen();
  if (!screen) return;
  const QRect area = screen->availableGeometry();
  // The height the window manager adds for title bar and borders: a frame of 830 around a content
  // of 800 gives 30. It is 0 while the window has no frame yet.
  const int frame_extra = frameGeometry().height() - geometry().height();
  const QSize want = window::fit_size(size(), area, frame_extra);
  if (want != size()) resize(want);
  // Checked after the resize, since a smaller window may already fit where it is. If not, the top
  // left corner goes to the area's corner, which keeps the title bar within reach.
  if (!area.contains(frameGeometry())) move(area.topLeft());
}

void MainWindow::tick() {
  // Read once, so the two clocks below cannot show different seconds.
  const QDateTime now = QDateTime::currentDateTime();
  clock_label->setText(now.toString(QStringLiteral("dd/MM/yyyy  HH:mm:ss")));
  brand_clock->setText(now.toString(QStringLiteral("dd/MM/yyyy   HH:mm:ss")));
  const int cpu = cpu_->percent();
  const window::RamUsage ram = seams_.ram ? seams_.ram() : window::ram_usage();
  labels_->show_meters(cpu, ram);
  // Counted before the duties are looked up, so the tick made during construction is number 1.
  ++tick_count_;
  const window::TickDuties due = window::tick_duties(tick_count_);
  // Each duty has its own edge, so one that fails does not cost the others their turn.
  if (due.service_state) guarded("service state", [this] { refresh_recorder_state(); });
  if (due.addresses) guarded("address sync", [this] { sync_camera_ips(); });
  if (due.storage) guarded("storage label", [this] { update_storage_label(); });
}

// Works as a small state machine on closing_. The first accepted close does the checks, the save
// and the shutdown; if players are still ending it hides the window and moves to
// waiting_for_players. The poll in close_after_player_ends later sets players_ended and closes
// again, and that second event is accepted straight away, so nothing is asked or saved twice.
void MainWindow::closeEvent(QCloseEvent* event) {
  if (closing_ == Closing::players_ended) {
    QMainWindow::closeEvent(event);
    return;
  }
  if (closing_ == Closing::waiting_for_players) {
    event->ignore();  // it closes by itself once the players have ended
    return;
  }
  bool refused = false;
  guarded("close check", [&] {
    // The order decides whether the password box appears: it is asked for only when the quit is
    // not forced and the kiosk is locked.
    if (!force_quit && kiosk_locked() &&
        !session_->allow(Access::admin, QStringLiteral("Đóng phần mềm cần mật khẩu quản trị.")))
      refused = true;
  });
  if (refused) {
    event->ignore();
    return;
  }
  guarded("release keyboard", [this] { kiosk_->grab_keyboard(false); });
  if (!skip_save) save_config();
  // The exchange empties the member before the call, so no later close event can run it again.
  if (on_closing) guarded("closing", std::exchange(on_closing, {}));
  // The grid and playback are shut down behind separate guards, so a failure in one still lets the
  // other release its players.
  guarded("close live grid", [this] { live->shutdown(); });
  guarded("close playback", [this] {
    if (playback) playback->shutdown();
  });
  if (!players_ending()) {
    QMainWindow::closeEvent(event);
    return;
  }
  event->ignore();
  // Set before hiding, so any further close event is ignored instead of starting the checks and
  // the shutdown over again.
  closing_ = Closing::waiting_for_players;
  hide();
  close_after_player_ends();
}

bool MainWindow::players_ending() {
  // A query that throws leaves this false, which counts as nothing left to wait for, so a failure
  // here cannot keep the window from closing.
  bool ending = false;
  guarded("player ends", [&] { ending = live->players_ending() || (playback && playback->players_ending()); });
  return ending;
}

void MainWindow::close_after_player_ends() {
  auto* poll = new QTimer(this);
  poll->setInterval(20);
  QElapsedTimer waited;
  waited.start();
  // The lambda holds a copy of `waited`, which keeps the start time taken above, so elapsed()
  // measures from the moment the wait began and not from the latest poll.
  connect(poll, &QTimer::timeout, this, guarded_slot("close after the players' ends", [this, poll, waited] {
    const bool ending = players_ending();
    // Returning leaves the timer running for another look in 20 ms. Players still ending at 2980
    // ms are waited for; at 3000 ms the code goes on, logs the warning with 3 seconds and closes
    // anyway.
    if (ending && waited.elapsed() < PLAYER_END_WAIT_MS) return;
    if (ending)
      log::get_logger("korvessa.gui").warning("trình phát chưa dừng sau %d giây – vẫn đóng cửa sổ",
                                              static_cast<long long>(PLAYER_END_WAIT_MS / 1000));
    // The timer is deleted later, not here, because this code runs inside its own timeout signal.
    poll->deleteLater();
    // Has to come before close(), which calls closeEvent at once: in the waiting state that would
    // ignore the event and the window would stay hidden.
    closing_ = Closing::players_ended;
    close();
    // Qt quits on the last window closed only when that window was still visible; this one was
    // hidden while it waited, so the application is told here, as it would have been.
    const auto windows = QGuiApplication::topLevelWindows();
    // Another window still visible keeps the application running, and so does an application set
    // not to quit with its last window.
    if (QGuiApplication::quitOnLastWindowClosed() &&
        std::none_of(windows.begin(), windows.end(), [](QWindow* w) { return w->isVisible(); }))
      QCoreApplication::quit();
  }));
  poll->start();
}

// The message disappears after `ms` milliseconds; with 0 Qt keeps it until it is cleared or
// replaced.
void MainWindow::status(const QString& text, int ms) { statusBar()->showMessage(text, ms); }

}  // namespace korvessa::gui
