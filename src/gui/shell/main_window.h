#pragma once

#include <QDateTime>
#include <QMainWindow>
#include <QPoint>
#include <QStringList>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <type_traits>
#include <utility>
#include <vector>

#include "core/ipc/recorder_ctl.h"
#include "core/model/config.h"
#include "gui/common/guarded_slot.h"
#include "gui/common/prompt.h"
#include "gui/live/live_view.h"
#include "gui/shell/alerts.h"
#include "gui/shell/commands.h"
#include "gui/shell/window_logic.h"

class QAction;
class QButtonGroup;
class QDialog;
class QFrame;
class QLabel;
class QMenu;
class QSplitter;
class QStackedWidget;
class QTimer;
class QToolButton;
class QTreeWidget;
class QTreeWidgetItem;

// The application's main window: the frame around the camera panel, the live grid, the playback
// page, the bars, menus and status bar, and the one-second tick that keeps them current. It owns
// components, each in its own file with a narrow interface: the config store (config_store.h),
// the operator session and its administrator guard (operator_session.h), the kiosk grab and
// modal runs (kiosk.h), the recording-service switch (service_switch.h), the status labels
// (status_labels.h), the camera panel (camera_panel.h) and the pages (pages.h). Commands come
// from one table (commands.h) and pass the session's guard in run(). The window's own code is in
// files by concern: main_window.cpp (frame: construction, bars, page switch, tick, geometry,
// closing), main_window_commands.cpp (dispatch), main_window_menus.cpp (menu bar, tile menus),
// main_window_cameras.cpp (current camera, camera operations, view switches, playback moves,
// exports, recording switches, address sync, Agent DVR import) and main_window_system.cpp
// (service state, accounts, the recording service, one launcher per dialog).
//
// Every slot, timer callback and menu action runs behind an edge that lets no exception out.
// Every modal dialog and box runs with the kiosk keyboard grab released. Every save goes
// through save_config and the config store, which first takes over what the recording service
// wrote into the file. GUI thread only.
namespace korvessa::gui {

namespace playback {
class PlaybackTile;
class PlaybackView;
}  // namespace playback
class PtzKeys;
class PtzPanel;
class PtzWindow;
class AlertBanner;
class CameraPanel;
class Pages;
class ConfigStore;
class Kiosk;
class OperatorSession;
class ServiceSwitch;
class StatusLabels;

// What the window uses of the world; tests replace them.
struct WindowSeams {
  live::TileEnv tiles;                                 // the live grid's players
  std::function<int(QDialog&)> run_dialog;             // null: the dialog's exec
  std::function<std::vector<std::pair<int, QString>>()> agentdvr_list;  // null: the local server
  std::function<QString()> cpu_source;                 // null: /proc/stat
  std::function<window::RamUsage()> ram;               // null: /proc/meminfo
  std::function<void()> restart;                       // null: restart the application
  double service_stop_timeout = recorder_ctl::STOP_TIMEOUT;  // how long a stop waits for the service
  const Clock* clock = nullptr;                        // null: the system clock; banner and alarm
  QStringList alarm_sounds;                            // empty: the desktop's alarm sounds
  int alarm_repeat_ms = 0;                             // 0: the alarm's own period
  // The host checks for round-the-clock recording: the titles of the failing mandatory checks,
  // in check order; run off the GUI thread on a copy of the settings. Null: the real checks.
  std::function<QStringList(const config::Settings&)> host_check;
};

// How long a close waits for the players' ends before the window goes anyway: with the wait for
// background work after it, the program has ended within 5 s of the close.
inline constexpr int PLAYER_END_WAIT_MS = 3000;

class MainWindow : public QMainWindow {
  Q_OBJECT

 public:
  // Builds the whole window around `cfg` (the one configuration, shared with the live grid and
  // the playback page), not shown, with the clock running and one tick done. `service_command`
  // replaces the recording service's command line (empty: the program's own).
  explicit MainWindow(std::shared_ptr<config::Config> cfg, std::shared_ptr<Prompter> prompter = {},
                      QStringList service_command = {}, WindowSeams seams = {});
  ~MainWindow() override;

  const std::shared_ptr<config::Config>& config() const { return cfg_; }
  OperatorSession& session() { return *session_; }

  // Runs `command` once the operator session lets the current operator (an administrator-only
  // command asks a viewer for the password); false when it was refused. `body` replaces the
  // command's own handler for commands that act on one camera or stretch.
  bool run(Command command, const std::function<void()>& body = {});
  QAction* action(Command command) const { return actions_.at(command); }
  live::LiveView* live_view() const { return live; }
  // The playback screen, built now if it was not yet (a start shows live and seldom playback).
  playback::PlaybackView* playback_view();
  Prompter& prompter() { return *prompter_; }

  // ---- frame
  void apply_branding();
  void show_page(Page page);
  Page current_page() const;
  void update_title();
  void tick();
  int tick_count() const { return tick_count_; }

  // ---- cameras and views
  void refresh_tree();
  void add_camera(std::optional<config::Json> preset = std::nullopt);
  void edit_camera();
  void encoder_settings();
  void delete_camera();
  void scan_cameras();
  void import_agentdvr();
  void set_layout(int n);
  void snapshot();
  void toggle_time(bool on);
  void toggle_aspect(bool on);
  void toggle_fullscreen();
  // The window's first showing: full screen at once when the settings start so, else maximised.
  void show_at_start();
  void set_camera_recording(int number, bool on);
  void select_recording();
  void export_video(const std::vector<int>& numbers, const QDateTime& start, const QDateTime& end);
  void live_menu(live::VideoTile* tile, const QPoint& pos);
  void playback_menu(playback::PlaybackTile* tile, const QPoint& pos);
  void open_playback(const std::vector<int>& numbers, const QDateTime& when);

  // ---- system actions
  // The one way the window writes config.json: takes over first what the recording service
  // wrote (hosts, device ids, MACs), then saves. A failure is shown in the status bar as
  // "Không lưu được cấu hình: …" and gives false.
  bool save_config();
  // Runs a dialog modally with the kiosk keyboard grab released, then puts the grab back.
  int run_modal(QDialog& dlg);
  Kiosk& kiosk() { return *kiosk_; }
  AlertBanner& banner() { return *banner_; }
  // Runs the host checks in the background; their end updates the reminder and the banner.
  void check_dvr_mode();
  const QString& dvr_alert() const { return dvr_alert_; }
  void startup();
  void restart_app();
  void refresh_recorder_state();
  void edit_accounts();
  void toggle_recorder();
  void open_settings(SettingsTab tab = SettingsTab::general);
  void open_disk_health();
  void manage_disks();
  void edit_schedules();
  void edit_locations();
  void open_dvr_mode();
  void sync_camera_times();
  void run_setup_wizard();
  void backup_config();
  void restore_config();
  void show_about();
  void show_outages();

  // ---- widgets and state other parts and tests reach (names as the design gives them)
  QFrame* side = nullptr;
  QTreeWidget* tree = nullptr;
  PtzPanel* ptz = nullptr;
  PtzWindow* ptz_window = nullptr;
  live::LiveView* live = nullptr;
  QSplitter* splitter = nullptr;
  QFrame* controls = nullptr;
  playback::PlaybackView* playback = nullptr;  // built when first shown (playback_view())
  Pages* pages = nullptr;
  QFrame* nav = nullptr;
  QFrame* brand_bar = nullptr;
  QFrame* alert_banner = nullptr;
  QLabel* brand_logo = nullptr;
  QLabel* brand_name = nullptr;
  QLabel* brand_clock = nullptr;
  QButtonGroup* nav_group = nullptr;
  QToolButton* rec_btn = nullptr;
  QToolButton* side_btn = nullptr;
  QButtonGroup* layout_group = nullptr;
  QLabel* page_label = nullptr;
  QToolButton* time_btn = nullptr;
  QToolButton* aspect_btn = nullptr;
  QLabel* selected_label = nullptr;
  QLabel* cpu_label = nullptr;
  QLabel* ram_label = nullptr;
  QLabel* clock_label = nullptr;
  QLabel* user_label = nullptr;
  QLabel* storage_label = nullptr;
  QLabel* disk_label = nullptr;
  QTimer* clock_timer = nullptr;
  std::map<int, QAction*> layout_actions;
  QAction* exit_full = nullptr;

  // Called once when a close goes ahead (past the kiosk check, the configuration saved), before
  // the players are let go: what a new start of the program needs is given up here, not when
  // this window has finally gone.
  std::function<void()> on_closing;

  std::optional<int> picked;
  recorder_status::Status rec_states;
  bool force_quit = false;
  bool skip_save = false;
  bool was_maximized = true;

 protected:
  // Closing lets the players go without waiting for them: while their cores still end, the window
  // only hides (closing it would destroy the native windows they draw into) and closes by itself
  // once they have ended.
  void closeEvent(QCloseEvent* event) override;

 private:
  // The frame's parts, the current camera and the window's own updates.
  QFrame* build_brand_bar();
  QFrame* build_nav();
  QFrame* build_controls();
  void build_menu();
  playback::PlaybackView* build_playback();
  void fit_to_screen();
  // Hides the bars and shows full screen; leaving it returns maximised when `maximized_after`.
  void enter_fullscreen(bool maximized_after);
  std::shared_ptr<config::Camera> current_camera() const;
  // A camera row clicked: the camera becomes the one acted on and its tile, if shown, selected.
  void camera_clicked(int number);
  // Saves and brings the tree and the page on screen up to date; false when the save failed.
  bool apply_camera_change();
  // Brings every place the window itself shows cameras (the tree, the selected camera's name
  // under the grid, the PTZ panels) up to the configuration's records.
  void follow_cameras();
  void sync_camera_ips();
  void encoder_for(const std::shared_ptr<config::Camera>& cam);
  void export_from_menu();
  void export_tile(playback::PlaybackTile* tile);
  void menu_header(QMenu* menu, const QString& text);
  void add_common_tail(QMenu* menu);
  void show_ptz_window(const std::shared_ptr<config::Camera>& cam);
  void back_to_live(int number);
  void edit_specific(int number);
  void page_changed(int page, int total);
  void selection_changed(std::shared_ptr<config::Camera> cam);
  bool kiosk_locked() const;
  // A player of the live grid or of playback is still ending (the windows must live on).
  bool players_ending();
  // Hidden while the players' ends finish: closes once none is under way (or after
  // PLAYER_END_WAIT_MS).
  void close_after_player_ends();
  enum class Closing { no, waiting_for_players, players_ended };
  Closing closing_ = Closing::no;
  QFrame* build_alert_banner();
  // Gathers the alerts afresh and hands them to the banner and its alarm.
  void update_alerts();
  void update_storage_label();
  void update_disk_label();
  void update_user_label();

  // Connects a signal to `fn` behind an edge that logs what it throws.
  template <class Sender, class Signal, class Fn>
  void on(Sender* sender, Signal signal, const char* what, Fn fn);
  void build_side_panel();
  void build_status_bar();
  void wire_views();
  void status(const QString& text, int ms);
  void stop_finished(const QString& text);
  void start_finished(const QString& error);
  const Clock& clock() const { return seams_.clock ? *seams_.clock : system_clock(); }
  void live_or_later(std::function<void()> fn);
  void handle(Command command);
  void build_live_menu_body(QMenu* menu, live::VideoTile* tile);
  void add_system_submenu(QMenu* menu);
  void fill_menu(QMenu* menu, Menu layout);

  std::shared_ptr<config::Config> cfg_;
  std::unique_ptr<ConfigStore> store_;
  std::unique_ptr<Kiosk> kiosk_;
  std::shared_ptr<Prompter> own_prompter_;
  std::shared_ptr<Prompter> prompter_;
  std::unique_ptr<OperatorSession> session_;
  std::map<Command, QAction*> actions_;  // one per command shown in a menu, shared by every menu
  ServiceSwitch* service_ = nullptr;
  StatusLabels* labels_ = nullptr;
  AlertBanner* banner_ = nullptr;
  alerts::OffWatch off_watch_;
  int starts_seen_ = 0;  // the service switch's starts_asked() at the last gathering
  QString dvr_alert_;  // the host-check reminder, empty when none
  bool storage_busy_ = false;  // a storage report is under way
  CameraPanel* panel_ = nullptr;
  WindowSeams seams_;
  std::unique_ptr<window::CpuMeter> cpu_;
  std::unique_ptr<PtzKeys> ptz_keys_;
  int tick_count_ = 0;
  QTimer* dvr_timer_ = nullptr;
};

template <class Sender, class Signal, class Fn>
void MainWindow::on(Sender* sender, Signal signal, const char* what, Fn fn) {
  QObject::connect(sender, signal, this, [what, fn = std::move(fn)](auto&&... args) {
    guarded(what, [&] {
      if constexpr (std::is_invocable_v<const Fn&, decltype(args)...>) fn(args...);
      else fn();
    });
  });
}

}  // namespace korvessa::gui
