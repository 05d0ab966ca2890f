#pragma once

#include <QFrame>
#include <QPointer>
#include <exception>
#include <map>
#include <memory>
#include <optional>

#include "core/devices/ptz.h"
#include "core/model/config.h"
#include "gui/common/prompt.h"

class QComboBox;
class QLabel;
class QSlider;
class QToolButton;

namespace korvessa::gui {

namespace ptz_detail {
class CallQueue;
class Relay;
}  // namespace ptz_detail

// The PTZ connections of the application, shared by every panel, keyed by what each was made
// with (camera number, address, port, account). GUI thread only. A camera answered "no PTZ" is
// remembered as a null connection; a failed attempt is not remembered, so it is tried again.
class PtzConnections {
 public:
  // nullopt: never asked; a null pointer: the camera offers no PTZ.
  std::optional<std::shared_ptr<onvif::PtzClient>> find(const onvif::PtzTarget& target) const;
  // Keeps the outcome for `target`, dropping what the same number was connected with before.
  void remember(const onvif::PtzTarget& target, std::shared_ptr<onvif::PtzClient> client);

 private:
  std::map<onvif::PtzTarget, std::shared_ptr<onvif::PtzClient>> clients_;
};

// The press-and-hold pan-tilt-zoom panel: direction pad, zoom pair, speed slider and presets for
// the camera it is bound to. Every camera call goes through the panel's own queue: one call at a
// time on the shared pool, first in first out, so a stop never overtakes the move before it.
// Failures are logged on korvessa.ptz and shown in the panel. Destroying the panel never waits:
// the calls still waiting are dropped, the one under way finishes on its own, and its completion
// is dropped.
class PtzPanel : public QFrame {
  Q_OBJECT
 public:
  explicit PtzPanel(QWidget* parent = nullptr, std::shared_ptr<PtzConnections> connections = {},
                    std::shared_ptr<Prompter> prompter = {});
  ~PtzPanel() override;

  // Binds the panel to `cam` (null: unbound). A record of the bound number reached by the same
  // address and account changes nothing; any change of those rebinds.
  void set_camera(std::shared_ptr<config::Camera> cam);
  const std::shared_ptr<config::Camera>& camera() const { return camera_; }
  // The bound camera's PTZ connection; null while there is none.
  const std::shared_ptr<onvif::PtzClient>& client() const { return client_; }
  const std::shared_ptr<PtzConnections>& connections() const { return connections_; }
  // A move was sent and no stop after it.
  bool moving() const { return moving_ != nullptr; }

  // Unit velocities (each -1..1), scaled here by the speed slider. A camera whose address or
  // account changed since binding is connected afresh and this move is dropped.
  void move(double pan, double tilt, double zoom);
  // Stops the camera that received the last move, even when the panel was bound elsewhere since.
  void stop();
  void goto_preset();
  void save_preset();

  // Calls queued and not yet completed.
  int pending() const { return pending_; }
  QLabel* title_label() const { return title_; }
  QLabel* status_label() const { return status_; }
  QWidget* pad() const { return pad_; }
  QToolButton* zoom_in_button() const { return zoom_in_; }
  QToolButton* zoom_out_button() const { return zoom_out_; }
  QSlider* speed() const { return speed_; }
  QWidget* preset_row() const { return preset_row_; }
  QComboBox* presets() const { return presets_; }

 private:
  // Queues `fn` (no arguments) on the panel's worker; `done(result, error)` (or `done(error)` for
  // a void fn) runs on the GUI thread after the failure, if any, was logged and shown.
  template <class Fn, class Done>
  void run(Fn fn, Done done);
  void finish(const std::exception_ptr& error);
  void set_enabled(bool on);
  void bind();
  void connected(const onvif::PtzTarget& target, const std::shared_ptr<onvif::PtzClient>& client);
  void load_presets();
  // False (and a new binding under way) when the bound camera's address or account changed.
  bool binding_holds();

  std::shared_ptr<PtzConnections> connections_;
  std::shared_ptr<Prompter> prompter_;
  std::shared_ptr<config::Camera> camera_;
  onvif::PtzTarget bound_;  // what camera_ was bound with
  std::shared_ptr<onvif::PtzClient> client_;
  std::shared_ptr<onvif::PtzClient> moving_;  // received the last move, no stop since
  // Shared with the call under way, so neither depends on the panel's life.
  std::shared_ptr<ptz_detail::CallQueue> queue_;
  std::shared_ptr<ptz_detail::Relay> relay_;
  int pending_ = 0;

  QLabel* title_ = nullptr;
  QLabel* status_ = nullptr;
  QWidget* pad_ = nullptr;
  QToolButton* zoom_out_ = nullptr;
  QToolButton* zoom_in_ = nullptr;
  QSlider* speed_ = nullptr;
  QWidget* preset_row_ = nullptr;
  QComboBox* presets_ = nullptr;
};

}  // namespace korvessa::gui
