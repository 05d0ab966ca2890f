// The main window's menus: the menu bar with every shortcut of the window, and the context menus
// of the live and playback tiles.
#include <QAction>
#include <QActionGroup>
#include <QMenu>
#include <QMenuBar>
#include <QToolButton>

#include "core/base/local_time.h"
#include "core/ipc/recorder_ctl.h"
#include "gui/live/zoom.h"
#include "gui/playback/playback_view.h"
#include "gui/shell/main_window.h"
#include "gui/shell/service_switch.h"

namespace korvessa::gui {

void MainWindow::build_menu() {
  // One action per command, shared by the menu bar and the tile menus.
  actions_.clear();
  for (const CommandInfo& info : command_table()) {
    auto* a = new QAction(action_text(info), this);
    // The shortcut is a C string, so this tests its first character: an empty string means the
    // command has no shortcut.
    if (*info.shortcut) a->setShortcut(QKeySequence(QString::fromLatin1(info.shortcut)));
    // The id is copied into the lambda, as info belongs to the loop. Going through run() puts
    // shortcuts under the same access check as menu clicks.
    connect(a, &QAction::triggered, this, guarded_slot(info.text, [this, c = info.id] { run(c); }));
    actions_[info.id] = a;
    // The window holds every action too: a shortcut lives only while one of its action's widgets
    // shows, and full screen hides the menu bar.
    addAction(a);
  }
  QMenuBar* bar = menuBar();
  fill_menu(bar->addMenu(QStringLiteral("&Hệ thống")), Menu::system);
  fill_menu(bar->addMenu(QStringLiteral("&Camera")), Menu::cameras);
  QMenu* view = bar->addMenu(QStringLiteral("&Xem"));
  fill_menu(view, Menu::view);
  view->addSeparator();
  // An action group is exclusive by default, so checking one layout unchecks the previous one.
  auto* group = new QActionGroup(this);
  layout_actions.clear();
  for (size_t i = 0; i < live::LAYOUTS.size(); ++i) {
    const int n = live::LAYOUTS[i];
    auto* a = new QAction(QStringLiteral("Chia %1 ô").arg(n), this);
    a->setCheckable(true);
    a->setChecked(n == live->layout_n);
    // The shortcut follows the position in LAYOUTS, not the number of tiles: the first layout is
    // Ctrl+1, the second Ctrl+2.
    a->setShortcut(QKeySequence(QStringLiteral("Ctrl+%1").arg(i + 1)));
    connect(a, &QAction::triggered, this, guarded_slot("layout entry", [this, n] { set_layout(n); }));
    group->addAction(a);
    view->addAction(a);
    addAction(a);
    // Kept by tile count so that set_layout() can check the right entry when the choice came from
    // elsewhere.
    layout_actions[n] = a;
  }
  view->addSeparator();
  view->addAction(action(Command::previous_page));
  view->addAction(action(Command::next_page));
  view->addSeparator();
  view->addAction(action(Command::snapshot));
  view->addAction(action(Command::full_screen));

  // Belongs to no menu and works through its shortcut alone, which is why it is added to the
  // window.
  exit_full = new QAction(QStringLiteral("Thoát toàn màn hình"), this);
  exit_full->setShortcut(QKeySequence(Qt::Key_Escape));
  connect(exit_full, &QAction::triggered, this, guarded_slot("leave full screen", [this] {
            // Without this test Escape would put an ordinary window into full screen, since the
            // function toggles.
            if (isFullScreen()) toggle_fullscreen();
          }));
  addAction(exit_full);
}

// An empty entry in the layout stands for a separator. The actions are the shared ones from
// build_menu(), so that must have run first, and a change to an action shows in each menu holding
// it.
void MainWindow::fill_menu(QMenu* menu, Menu layout) {
  for (const std::optional<Command>& entry : menu_layout(layout)) {
    if (entry) menu->addAction(action(*entry));
    else menu->addSeparator();
  }
}

void MainWindow::menu_header(QMenu* menu, const QString& text) {
  QAction* a = menu->addAction(text);
  // Disabled so that the title cannot be chosen like an entry.
  a->setEnabled(false);
  QFont f = a->font();
  f.setBold(true);
  a->setFont(f);
  menu->addSeparator();
}

void MainWindow::add_common_tail(QMenu* menu) {
  menu->addSeparator();
  // The wording is fixed when the menu is built, which is enough because the tile menus are built
  // anew for each opening.
  const char* text = isFullScreen() ? "⛶  Thoát toàn màn hình (Esc)" : "⛶  Toàn màn hình (F11)";
  menu->addAction(QString::fromUtf8(text), this, guarded_slot("full screen", [this] { toggle_fullscreen(); }));
}

void MainWindow::live_menu(live::VideoTile* tile, const QPoint& pos) {
  // The menu lives on the stack and takes its submenus and entries with it when this returns, so
  // it must be complete before it is executed.
  QMenu menu(this);
  menu.setObjectName(QStringLiteral("NvrMenu"));
  build_live_menu_body(&menu, tile);
  add_common_tail(&menu);
  prompter_->exec_menu(&menu, pos);
}

void MainWindow::build_live_menu_body(QMenu* menu, live::VideoTile* tile) {
  // A shared pointer of its own keeps this record alive for the entries that capture it, even if
  // the tile is given another camera meanwhile. It is null for an empty tile, which gets only the
  // entries that need no camera.
  const std::shared_ptr<config::Camera> cam = tile->camera();
  auto act = [this](QMenu* m, const QString& text, std::function<void()> fn) {
    return m->addAction(text, this, guarded_slot("tile menu", std::move(fn)));
  };
  menu_header(menu, cam ? cam->display_name()
                        : QStringLiteral("Ô ") + window::cam_code(tile->slot_number()) +
                              QStringLiteral(" – trống"));
  QMenu* grid = menu->addMenu(QStringLiteral("▦  Chia màn hình"));
  for (int n : live::LAYOUTS) {
    QAction* a = act(grid, QStringLiteral("%1 ô").arg(n), [this, n] { set_layout(n); });
    // These entries are separate from the menu bar's and in no group; the tick only shows the
    // layout at the moment of opening.
    a->setCheckable(true);
    a->setChecked(n == live->layout_n);
  }
  act(menu, QStringLiteral("◀  Trang trước"), [this] { live->next_page(-1); });
  act(menu, QStringLiteral("▶  Trang sau"), [this] { live->next_page(1); });
  if (cam) {
    act(menu, QStringLiteral("🔍  Phóng to / Thu nhỏ ô này"), [this, tile] { live->toggle_maximize(tile); });
    // The way back to the full picture is offered only while the tile is zoomed.
    if (tile->zoomer().active())
      act(menu, QStringLiteral("⤢  Về hình gốc (đang zoom %1)").arg(live::zoom_factor_text(tile->zoomer().zoom)),
          [tile] { tile->zoomer().reset(); });
  }
  menu->addSeparator();
  QMenu* back = menu->addMenu(QStringLiteral("⟲  Xem lại"));
  // Read once, so the look-back times count from the opening of the menu and not from the click.
  // Half an hour is now.addSecs(-60 * 30), or 1800 seconds earlier.
  const QDateTime now = QDateTime::currentDateTime();
  if (cam) {
    const int number = cam->number;
    const std::pair<const char*, int> looks[] = {
        {"5 phút trước", 5}, {"30 phút trước", 30}, {"1 giờ trước", 60}};
    for (const auto& [text, minutes] : looks)
      act(back, cam->code() + QStringLiteral(" – ") + QString::fromUtf8(text),
          [this, number, t = now.addSecs(-60 * minutes)] { open_playback({number}, t); });
    act(back, cam->code() + QStringLiteral(" – từ đầu ngày hôm nay"),
        [this, number, t = QDateTime(now.date(), QTime(0, 0))] { open_playback({number}, t); });
    back->addSeparator();
  }
  std::vector<int> shown;
  // Collects the cameras of the visible tiles in grid order, skipping empty ones. The list is
  // copied into the entry below, which opens them together 300 seconds back.
  for (int i = 0; i < live->layout_n && i < static_cast<int>(live->tiles.size()); ++i)
    if (auto c = live->tiles[static_cast<size_t>(i)]->camera()) shown.push_back(c->number);
  if (!shown.empty())
    act(back, QStringLiteral("Các camera đang hiện – 5 phút trước"),
        [this, shown, t = now.addSecs(-300)] { open_playback(shown, t); });
  act(back, QStringLiteral("Mở màn hình xem lại"), [this] { show_page(Page::playback); });
  if (cam) {
    act(menu, QStringLiteral("🕹  Điều khiển xoay (PTZ)…"), [this, cam] { show_ptz_window(cam); });
    act(menu, QStringLiteral("📷  Chụp ảnh"), [tile] { tile->snapshot(); });
    act(menu, QStringLiteral("↻  Kết nối lại camera này"), [tile] { tile->reconnect(); });
  }
  // Toggles the button rather than the setting, so the button cannot fall out of step with the
  // menu.
  QAction* t = act(menu, QStringLiteral("🕒  Hiện ngày giờ trên hình"), [this] { time_btn->toggle(); });
  t->setCheckable(true);
  // The entry reacts to triggered, which setChecked() does not emit, so showing the current state
  // does not toggle anything.
  t->setChecked(cfg_->settings.show_time);
  QAction* a = act(menu, QStringLiteral("▭  Giữ tỉ lệ gốc của hình"), [this] { aspect_btn->toggle(); });
  a->setCheckable(true);
  a->setChecked(cfg_->settings.keep_aspect);
  menu->addSeparator();
  if (cam) {
    const int number = cam->number;
    // The same test of both flags that set_camera_recording() satisfies when it switches on; a
    // disabled camera is offered the start entry even if its record flag is set.
    if (cam->record && cam->enabled)
      act(menu, QStringLiteral("⏹  Dừng ghi ") + cam->code(), [this, number] {
        run(Command::camera_recording, [&] { set_camera_recording(number, false); });
      });
    else
      act(menu, QStringLiteral("⏺  Ghi hình ") + cam->code(), [this, number] {
        run(Command::camera_recording, [&] { set_camera_recording(number, true); });
      });
  }
  QMenu* all = menu->addMenu(QStringLiteral("⏺  Ghi hình tất cả"));
  // Both labels lead to the same toggling command; only the text depends on whether the service
  // runs when the menu opens.
  act(all, service_->running() ? QStringLiteral("⏹  Dừng ghi tất cả camera")
                                        : QStringLiteral("⏺  Bật ghi hình (dịch vụ ghi)"),
      [this] { run(Command::recording_service); });
  act(all, QStringLiteral("☑  Chọn camera ghi hình…"), [this] { run(Command::select_recording); });
  QMenu* cams = menu->addMenu(QStringLiteral("🎥  Camera"));
  if (cam) {
    const int number = cam->number;
    // Captures the number, so the edit looks the camera up in the configuration at the click. The
    // encoder entry below captures the record itself.
    act(cams, QStringLiteral("Sửa ") + cam->code() + QStringLiteral("…"),
        [this, number] { run(Command::edit_this_camera, [&] { edit_specific(number); }); });
    act(cams, QStringLiteral("Cấu hình mã hóa / ngày giờ ") + cam->code() + QStringLiteral("…"),
        [this, cam] { run(Command::encoder_of_camera, [&] { encoder_for(cam); }); });
    cams->addSeparator();
  }
  act(cams, QStringLiteral("Thêm camera…"), [this] { run(Command::add_camera); });
  act(cams, QStringLiteral("Quét camera trong mạng…"), [this] { run(Command::scan_cameras); });
  act(cams, QStringLiteral("Chọn camera ghi hình…"), [this] { run(Command::select_recording); });
  add_system_submenu(menu);
}

void MainWindow::add_system_submenu(QMenu* menu) {
  fill_menu(menu->addMenu(QStringLiteral("⚙  Hệ thống")), Menu::tile_system);
}

void MainWindow::playback_menu(playback::PlaybackTile* tile, const QPoint& pos) {
  playback::PlaybackView* pb = playback_view();  // a tile of its own makes sure the screen is built
  QMenu menu(this);
  menu.setObjectName(QStringLiteral("NvrMenu"));
  auto act = [this](QMenu* m, const QString& text, std::function<void()> fn) {
    return m->addAction(text, this, guarded_slot("playback tile menu", std::move(fn)));
  };
  // Read once for the whole menu. The time may be absent, and then the title leaves it out.
  const std::optional<wall::LocalTime> t = tile->current_time();
  const auto cam = tile->camera();
  QString head = cam ? cam->display_name() : QStringLiteral("Xem lại");
  if (t)
    head += QStringLiteral("  –  ") +
            wall::to_qdatetime(*t).toString(QStringLiteral("dd/MM/yyyy HH:mm:ss"));
  menu_header(&menu, head);
  act(&menu, pb->playing() ? QStringLiteral("⏸  Tạm dừng") : QStringLiteral("▶  Phát"),
      [pb] { pb->toggle_play(); });
  QMenu* speed = menu.addMenu(QStringLiteral("⏩  Tốc độ"));
  for (int i = 0; i < static_cast<int>(playback::SPEEDS.size()); ++i) {
    // change_speed() takes a step, not an index, so the entry passes the difference from the speed
    // at the click: from index 1 to entry 3 is +2, and choosing the current speed gives 0.
    QAction* a = act(speed, playback::speed_label(playback::SPEEDS[static_cast<size_t>(i)]),
                     [pb, i] { pb->change_speed(i - pb->speed_index()); });
    a->setCheckable(true);
    a->setChecked(i == pb->speed_index());
  }
  act(&menu, QStringLiteral("⏪  Lùi 30 giây"), [pb] { pb->jump(-30); });
  act(&menu, QStringLiteral("⏩  Tiến 30 giây"), [pb] { pb->jump(30); });
  act(&menu, QStringLiteral("◀|  Lùi 1 khung hình"), [pb] { pb->frame_step(true); });
  act(&menu, QStringLiteral("|▶  Tiến 1 khung hình"), [pb] { pb->frame_step(false); });
  menu.addSeparator();
  if (cam) {
    act(&menu, QStringLiteral("🔍  Phóng to / Thu nhỏ ô này"), [pb, tile] { pb->toggle_maximize(tile); });
    if (tile->zoomer().active())
      act(&menu, QStringLiteral("⤢  Về hình gốc (đang zoom %1)").arg(live::zoom_factor_text(tile->zoomer().zoom)),
          [z = &tile->zoomer()] { z->reset(); });
    act(&menu, QStringLiteral("📷  Chụp ảnh"), [pb, tile] {
      // The view's snapshot takes no tile, so the clicked one is selected first; otherwise the
      // picture could come from another tile.
      pb->select(tile);
      pb->snapshot();
    });
    act(&menu, QStringLiteral("⇩  Xuất video ") + cam->code() + QStringLiteral("…"),
        [this, tile] { export_tile(tile); });
  }
  QAction* tm = act(&menu, QStringLiteral("🕒  Hiện ngày giờ trên hình"), [this] { time_btn->toggle(); });
  tm->setCheckable(true);
  tm->setChecked(cfg_->settings.show_time);
  menu.addSeparator();
  // Needs both a camera and a current time on the tile. The plain return to live view below is
  // offered in either case.
  if (cam && t)
    act(&menu, QStringLiteral("▦  Xem trực tiếp ") + cam->code(),
        [this, n = cam->number] { back_to_live(n); });
  act(&menu, QStringLiteral("▦  Quay về xem trực tiếp"), [this] { show_page(Page::live); });
  add_common_tail(&menu);
  prompter_->exec_menu(&menu, pos);
}

}  // namespace korvessa::gui
