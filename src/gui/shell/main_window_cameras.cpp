// The main window's camera and view control: the camera tree and the current camera, adding,
// editing and deleting cameras, view switches, moves between live view and playback, export
// requests, per-camera recording switches, the address sync and the Agent DVR import.
#include <QButtonGroup>
#include <QAbstractButton>
#include <QAction>
#include <QFileInfo>
#include <QLabel>
#include <QMenuBar>
#include <QToolButton>
#include <QStackedWidget>
#include <QStatusBar>
#include <QTimer>
#include <QTreeWidget>

#include "core/base/errors.h"
#include "core/base/local_time.h"
#include "core/base/paths.h"
#include "core/devices/agentdvr.h"
#include "gui/common/workers.h"
#include "gui/cameras/camera_dialog.h"
#include "gui/cameras/scan_dialog.h"
#include "gui/export/export_dialog.h"
#include "gui/cameras/encoder_dialog.h"
#include "gui/schedules/record_select_dialog.h"
#include "gui/settings/settings_dialog.h"
#include "gui/cameras/ptz_keys.h"
#include "gui/playback/playback_view.h"
#include "gui/playback/timeline.h"
#include "gui/shell/camera_panel.h"
#include "gui/shell/config_store.h"
#include "gui/shell/kiosk.h"
#include "gui/shell/main_window.h"
#include "gui/shell/operator_session.h"
#include "gui/shell/service_switch.h"

namespace korvessa::gui {

// The panel gets both the configured cameras and the recording states, so a change to either shows
// only after this is called again.
void MainWindow::refresh_tree() { panel_->show_cameras(cfg_->cameras, rec_states); }

// Tries three sources in order: the number last picked, the panel's current row, then the camera
// of the selected live tile. A picked number the configuration no longer knows is passed over, so
// picked need not be cleared after a deletion. Once the panel gives a number its lookup is final,
// even when that finds no camera.
std::shared_ptr<config::Camera> MainWindow::current_camera() const {
  if (picked)
    if (auto cam = cfg_->camera(*picked)) return cam;
  if (const auto number = panel_->current_number()) return cfg_->camera(*number);
  if (live->selected && live->selected->camera()) return live->selected->camera();
  return nullptr;
}

void MainWindow::camera_clicked(int number) {
  // Set before the tiles are searched, so a camera that no visible tile shows still becomes the
  // current one.
  picked = number;
  // Only the first layout_n tiles belong to the grid on show, and the second bound keeps the index
  // valid if fewer tiles exist than the layout asks for.
  for (int i = 0; i < live->layout_n && i < static_cast<int>(live->tiles.size()); ++i) {
    live::VideoTile* t = live->tiles[static_cast<size_t>(i)];
    if (t->camera() && t->camera()->number == *picked) {
      live->select(t);
      return;
    }
  }
}

// A null camera empties the PTZ panels and the label but leaves picked and the panel's row as they
// were, so after a click on an empty tile current_camera() still answers with the earlier camera.
void MainWindow::selection_changed(std::shared_ptr<config::Camera> cam) {
  if (cam) picked = cam->number;
  ptz->set_camera(cam);
  // A hidden PTZ window is passed over; show_ptz_window() gives it its camera before it is shown
  // again.
  if (ptz_window && ptz_window->isVisible()) ptz_window->panel()->set_camera(cam);
  selected_label->setText(cam ? cam->display_name() : QString());
  if (cam) panel_->select(cam->number);
}

void MainWindow::page_changed(int page, int total) {
  page_label->setText(window::page_text(page, total));
  page_label->setToolTip(window::page_tooltip(page, live->layout_n));
}

// The common last step after cameras were added, edited or removed in the configuration. On a
// failed save it returns false before any view is touched, and callers that go on to report
// success or show a camera stop there.
bool MainWindow::apply_camera_change() {
  if (!save_config()) return false;
  // Only the page on show is reloaded, live or playback.
  if (current_page() == Page::live) live->refresh();
  else playback_view()->reload_cameras();
  // Runs after the reload, because it reads the camera of the selected live tile and should see
  // what the reload left there.
  follow_cameras();
  return true;
}

void MainWindow::follow_cameras() {
  refresh_tree();
  // An edit replaces a camera's record: the bar under the grid and the PTZ panels still hold the
  // one the selection came with, so they take the configuration's record of the same number.
  const std::shared_ptr<config::Camera> shown = live->selected ? live->selected->camera() : nullptr;
  // The lookup goes by number, so a camera that was deleted gives null here, and
  // selection_changed() then clears the PTZ panels and the label.
  const std::shared_ptr<config::Camera> now = shown ? cfg_->camera(shown->number) : nullptr;
  selection_changed(now);
}

void MainWindow::add_camera(std::optional<config::Json> preset) {
  // Checked before the dialog opens, so the operator does not fill in a camera that has no number
  // to take.
  if (cfg_->free_numbers().empty()) {
    prompter_->warning(this, QStringLiteral("Đã đủ camera"), QStringLiteral("Đã dùng hết số camera."));
    return;
  }
  // A preset that is not a JSON object is dropped and the dialog opens as if none had been given.
  if (preset && !preset->is_object()) preset.reset();
  CameraDialog dlg(*cfg_, nullptr, preset, this, prompter_);
  if (run_modal(dlg) != QDialog::Accepted) return;
  const auto cams = dlg.cameras();
  if (cams.empty()) return;
  // The dialog may return several cameras. Each is copied into a shared record of its own, which
  // outlives the dialog.
  for (const auto& c : cams) cfg_->upsert(std::make_shared<config::Camera>(c));
  if (!apply_camera_change()) return;
  // Kept as a plain number because the lambda below may run after this function has returned and
  // cams is gone.
  const int first = cams.front().number;
  live_or_later([this, first] { live->show_camera(first); });
}

void MainWindow::edit_camera() {
  const auto cam = current_camera();
  if (!cam) {
    prompter_->information(this, QStringLiteral("Sửa camera"), QStringLiteral("Hãy chọn một camera."));
    return;
  }
  CameraDialog dlg(*cfg_, cam, std::nullopt, this, prompter_);
  if (run_modal(dlg) != QDialog::Accepted || dlg.cameras().empty()) return;
  // The number the camera had before the dialog goes along, so the entry being edited can be found
  // even if the new record carries another number.
  cfg_->upsert(std::make_shared<config::Camera>(dlg.cameras().front()), cam->number);
  apply_camera_change();
}

// Works by making the number the picked one, which current_camera() looks at first; the camera
// therefore stays current after the dialog closes.
void MainWindow::edit_specific(int number) {
  picked = number;
  edit_camera();
}

void MainWindow::delete_camera() {
  const auto cam = current_camera();
  if (!cam) return;
  if (!prompter_->question(this, QStringLiteral("Xóa camera"),
                           QStringLiteral("Xóa ") + cam->display_name() +
                               QStringLiteral("?\n(Bản ghi đã lưu không bị xóa.)")))
    return;
  // cam is a shared pointer held by this function, so the record stays alive while its entry is
  // removed. Until the question is answered with yes, the configuration is untouched.
  cfg_->remove(cam->number);
  apply_camera_change();
}

void MainWindow::scan_cameras() {
  ScanDialog dlg(*cfg_, this, prompter_);
  if (run_modal(dlg) != QDialog::Accepted) return;
  const auto cams = dlg.cameras();
  if (cams.empty()) return;
  for (const auto& c : cams) cfg_->upsert(std::make_shared<config::Camera>(c));
  if (!apply_camera_change()) return;
  // Reached only after a successful save, so the count reported is of cameras that are really
  // stored.
  status(QStringLiteral("Đã thêm %1 camera.").arg(cams.size()), 5000);
}

void MainWindow::encoder_settings() {
  const auto cam = current_camera();
  if (!cam) {
    prompter_->information(this, QStringLiteral("Cấu hình mã hóa"), QStringLiteral("Hãy chọn một camera."));
    return;
  }
  // The dialog works on the record passed in, and its result is ignored: nothing is saved or
  // reloaded here afterwards.
  EncoderDialog dlg(*cam, this, prompter_);
  run_modal(dlg);
}

// Takes the camera from the caller, so opening the dialog from a tile's menu does not change which
// camera is current.
void MainWindow::encoder_for(const std::shared_ptr<config::Camera>& cam) {
  EncoderDialog dlg(*cam, this, prompter_);
  run_modal(dlg);
}

// Brings the layout button and the menu entry in step first, whichever of the two the choice came
// from. A number with no button or entry is skipped there.
void MainWindow::set_layout(int n) {
  if (auto* b = layout_group->button(n)) b->setChecked(true);
  // setChecked() emits toggled but not triggered, and the entries are connected to triggered, so
  // this does not call set_layout() again.
  if (auto it = layout_actions.find(n); it != layout_actions.end()) it->second->setChecked(true);
  if (current_page() == Page::live) {
    live->set_layout(n);
  } else {
    // Only the choice is kept while playback shows; the grid is laid out on the way back.
    if (std::find(live::LAYOUTS.begin(), live::LAYOUTS.end(), n) == live::LAYOUTS.end()) return;
    // Written here because the grid's own set_layout() is put off; without it the save below would
    // store the old layout. A number not in LAYOUTS has already returned, so it is neither stored
    // nor saved.
    cfg_->settings.layout = n;
    live_or_later([this, n] { live->set_layout(n); });
  }
  save_config();
}

void MainWindow::snapshot() {
  // A folder that could not be made has been told already; anything else is a missing picture.
  const live::Snapshot shot = live->snapshot_selected();
  if (!shot.path && !shot.folder_refused)
    status(QStringLiteral("Chọn một ô đang có hình để chụp."), 4000);
}

void MainWindow::toggle_time(bool on) {
  // The setting is changed before the overlays are applied, so that they can draw from the new
  // value.
  cfg_->settings.show_time = on;
  live->apply_overlay();
  if (playback) playback->apply_overlay();  // one not built yet reads the setting when built
  save_config();
}

void MainWindow::toggle_aspect(bool on) {
  cfg_->settings.keep_aspect = on;
  live->apply_overlay();
  save_config();
}

void MainWindow::toggle_fullscreen() {
  if (isFullScreen()) {
    // Asked before anything is changed, so a refused password leaves the window full screen with
    // the keyboard grab still in place.
    if (kiosk_locked() &&
        !session_->allow(Access::admin,
                         QStringLiteral("Đang khóa toàn màn hình – nhập mật khẩu quản trị để thoát.")))
      return;
    // Gives back the keyboard that enter_fullscreen() may have grabbed; otherwise the grab would
    // last into the windowed layout.
    kiosk_->grab_keyboard(false);
    if (was_maximized) {
      showMaximized();
    } else {
      showNormal();
      fit_to_screen();
    }
    menuBar()->show();
    // The brand bar follows its setting and the side panel its button, while the other bars are
    // simply shown. A part the operator had switched off therefore does not return with the rest.
    brand_bar->setVisible(cfg_->settings.show_brand_bar);
    nav->show();
    controls->show();
    side->setVisible(side_btn->isChecked());
    statusBar()->show();
    return;
  }
  // isMaximized() is read here, before the switch to full screen, and kept for the way back.
  enter_fullscreen(isMaximized());
}

void MainWindow::show_at_start() {
  // A full-screen start opens full screen: the windowed layout, its menus included, never shows
  // first. Leaving it later gives the maximised window an ordinary start has.
  if (cfg_->settings.start_fullscreen)
    enter_fullscreen(true);
  else
    showMaximized();
}

void MainWindow::enter_fullscreen(bool maximized_after) {
  was_maximized = maximized_after;
  // The casts give the list one element type, which the loop needs because the pointers are of
  // different widget classes.
  for (QWidget* w : {static_cast<QWidget*>(menuBar()), static_cast<QWidget*>(brand_bar),
                     static_cast<QWidget*>(nav), static_cast<QWidget*>(controls),
                     static_cast<QWidget*>(side), static_cast<QWidget*>(statusBar())})
    w->hide();
  showFullScreen();
  // The keyboard is grabbed only when the kiosk lock and the shortcut block are both on, and half
  // a second late, so the window has time to become full screen.
  if (kiosk_locked() && cfg_->settings.block_shortcuts)
    QTimer::singleShot(500, this, guarded_slot("keyboard grab", [this] {
                         // Checked again because full screen may have been left within that half
                         // second, and a late grab would then hold the keyboard in the windowed
                         // layout.
                         if (isFullScreen()) kiosk_->grab_keyboard(true);
                       }));
}

void MainWindow::sync_camera_ips() {
  const QStringList notes = store_->sync_addresses();
  // No notes means no address changed, so the tree and the running live tiles are left
  // undisturbed.
  if (notes.isEmpty()) return;
  status(QStringLiteral("Camera đổi IP, đã tự cập nhật – ") + notes.join(QStringLiteral("; ")), 15000);
  refresh_tree();
  if (current_page() == Page::live) live->refresh();
}

// Only switching off asks for confirmation. An unknown number is ignored, and a refused question
// leaves the camera as it was.
void MainWindow::set_camera_recording(int number, bool on) {
  const auto cam = cfg_->camera(number);
  if (!cam) return;
  if (!on && !prompter_->question(this, QStringLiteral("Dừng ghi hình"),
                                  QStringLiteral("Dừng ghi hình ") + cam->display_name() +
                                      QStringLiteral("?\n(Các camera khác vẫn ghi bình thường.)")))
    return;
  cam->record = on;
  // A camera counts as recording only when record and enabled are both set, so switching on sets
  // both. Switching off clears record alone, and the camera stays enabled.
  if (on) cam->enabled = true;
  if (!save_config()) return;
  refresh_tree();
  // The flag has no effect without the recording service, so a stopped one is started, after the
  // save so that the new flag is already stored.
  if (on && !service_->running()) service_->start();
  status(cam->code() + (on ? QStringLiteral(": đã bật ghi hình.") : QStringLiteral(": đã dừng ghi hình.")),
         5000);
  // The state is read again after three seconds, since a service just started or told of a change
  // needs time to act.
  QTimer::singleShot(3000, this, guarded_slot("service state", [this] { refresh_recorder_state(); }));
}

void MainWindow::select_recording() {
  RecordSelectDialog dlg(*cfg_, this, recorder_ctl::camera_states());
  if (run_modal(dlg) != QDialog::Accepted) return;
  if (!save_config()) return;
  refresh_tree();
  int n = 0;
  // Adds one for each camera with both flags set. Of three cameras marked to record, one of them
  // disabled, the message reports 2.
  for (const auto& c : cfg_->cameras) n += c->record && c->enabled;
  status(QStringLiteral("Đã lưu: ghi hình %1 camera.").arg(n), 5000);
}

void MainWindow::export_video(const std::vector<int>& numbers, const QDateTime& start,
                              const QDateTime& end) {
  // Playback is halted while the dialog is open and then put back as it was, so a paused view
  // stays paused. The pointer is null until the playback screen is built, and an export from live
  // view does not build it.
  const bool was_playing = playback && playback->playing();
  if (playback) playback->set_playing(false);
  ExportDialog dlg(*cfg_, numbers, start, end, this, prompter_);
  run_modal(dlg);
  if (playback) playback->set_playing(was_playing);
}

void MainWindow::export_from_menu() {
  // On the playback page the view starts the export itself; the rest of this function serves live
  // view, where the stretch is the last ten minutes.
  if (current_page() == Page::playback) {
    playback_view()->request_export();
    return;
  }
  std::optional<int> selected;
  if (live->selected && live->selected->camera()) selected = live->selected->camera()->number;
  const QDateTime now = window::whole_seconds(QDateTime::currentDateTime());
  const auto numbers = window::menu_export_numbers(selected, cfg_->cameras);
  // With the clock at 14:20:05 the stretch is 14:10:05 to 14:20:05. The locals can be captured by
  // reference because run() calls the body before it returns.
  run(Command::export_stretch, [&] { export_video(numbers, now.addSecs(-600), now); });
}

void MainWindow::export_tile(playback::PlaybackTile* tile) {
  if (!tile->camera()) return;
  // Converts a time the tile or view may not have; an absent time stays absent, and the choice of
  // stretch has to cope with it.
  auto shown = [](std::optional<wall::LocalTime> t) {
    return t ? std::optional<QDateTime>(wall::to_qdatetime(*t)) : std::nullopt;
  };
  playback::PlaybackView* view = playback_view();
  const auto [start, end] = window::tile_export_stretch(
      view->timeline()->selection(), view->day(), shown(tile->current_time()),
      shown(view->position()), QDateTime::currentDateTime());
  run(Command::export_stretch, [&] { export_video({tile->camera()->number}, start, end); });
}

void MainWindow::open_playback(const std::vector<int>& numbers, const QDateTime& when) {
  show_page(Page::playback);
  // The lambda holds its own copies of the numbers and the time, because the caller's references
  // may be gone when it runs 150 ms later.
  QTimer::singleShot(150, this, guarded_slot("open playback", [this, numbers, when] {
                       // The operator may be back on live by now; only one page decodes video.
                       if (current_page() == Page::playback)
                         playback_view()->open_at(numbers, wall::to_local(when));
                     }));
}

void MainWindow::back_to_live(int number) {
  // The page is switched first, so that the grid is on show when it is asked for the camera.
  show_page(Page::live);
  live->show_camera(number);
}

void MainWindow::show_ptz_window(const std::shared_ptr<config::Camera>& cam) {
  // Created on first use and kept after that, sharing the main panel's connections instead of
  // opening its own. The later raise() brings forward a window that was already open behind
  // others.
  if (!ptz_window) ptz_window = new PtzWindow(this, ptz->connections(), prompter_);
  ptz_window->panel()->set_camera(cam);
  ptz_window->show();
  ptz_window->raise();
}

void MainWindow::import_agentdvr() {
  std::function<std::vector<std::pair<int, QString>>()> list = seams_.agentdvr_list;
  // A listing function set in seams_ takes the place of the real Agent DVR query.
  if (!list)
    list = [] {
      std::vector<std::pair<int, QString>> out;
      for (const auto& [id, name] : agentdvr::list_cameras()) out.emplace_back(int(id), name);
      return out;
    };
  run_async(this, list, [this](std::optional<std::vector<std::pair<int, QString>>> result,
                               std::exception_ptr error) {
    // The error is tested first because the result holds a value only when the listing succeeded,
    // and it is dereferenced below.
    if (error) {
      const QString why = QString::fromStdString(errors::message_of(error));
      prompter_->warning(this, QStringLiteral("Agent DVR"),
                         QStringLiteral("Không đọc được Agent DVR (127.0.0.1:8090):\n") + why);
      return;
    }
    bool none_new = false;
    const auto fresh = window::agentdvr_new_cameras(*cfg_, *result, &none_new);
    if (none_new) {
      prompter_->information(this, QStringLiteral("Agent DVR"), QStringLiteral("Không có camera mới để nhập."));
      return;
    }
    for (const auto& c : fresh) cfg_->upsert(std::make_shared<config::Camera>(c));
    // The count is reported only once the imported cameras are saved.
    if (!apply_camera_change()) return;
    status(QStringLiteral("Đã nhập %1 camera từ Agent DVR.").arg(fresh.size()), 5000);
  });
}

}  // namespace korvessa::gui
