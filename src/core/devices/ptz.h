#pragma once

#include <QByteArray>
#include <QString>
#include <atomic>
#include <memory>
#include <tuple>
#include <vector>

#include "core/devices/onvif.h"
#include "core/model/config.h"

// Pan, tilt and zoom of one ONVIF camera, and its presets. A client comes only from connect(),
// which finds the PTZ service and the media profile that carries a PTZ configuration. Each
// operation is one request to that service; a movement lasts until stop(). Calls block for their
// exchange (callers run them off the GUI thread); after connect() the only state that changes is
// has_presets() and takes_timeout(), and the clock offset, which all clients of the camera share
// under its lock (a clock set elsewhere in the process reaches this connection), so two threads
// may share a client.
namespace korvessa::onvif {

struct Preset {
  QString token;
  QString name;
  bool operator==(const Preset&) const = default;
};

class PtzClient : public Client {
 public:
  static constexpr double TIMEOUT_SECONDS = 5;

  PtzClient(QString host, int port, QString user, QString password, double timeout_seconds = TIMEOUT_SECONDS);

  // The client of a camera that can pan, or null when it has no PTZ service or no profile with a
  // PTZ configuration. A camera that refuses the clock request still connects; one out of reach
  // ends the connect with its first time-out. Throws OnvifError.
  static std::unique_ptr<PtzClient> connect(const QString& host, int port, const QString& user,
                                            const QString& password);

  const QString& ptz_url() const { return ptz_url_; }
  const QString& profile() const { return profile_; }
  bool has_zoom() const { return has_zoom_; }
  // False for good once the camera refused a preset listing.
  bool has_presets() const { return has_presets_.load(); }

  // How long a continuous move lasts at most when the camera takes a time-out with it: should a
  // stop be lost (the network, a crash), the camera still comes to rest by itself. Whole seconds,
  // the only form some cameras accept.
  static constexpr int MOVE_TIMEOUT_SECONDS = 60;

  // Continuous movement at these velocities (meant to lie in -1..1; sent as given). Zoom is
  // named only when it is not zero. The move carries MOVE_TIMEOUT_SECONDS; a camera that refuses
  // the move with it gets it again without, and every later move of this client goes without.
  // Throws OnvifError.
  void move(double pan, double tilt, double zoom = 0.0);
  // False once the camera refused a move with a time-out.
  bool takes_timeout() const { return takes_timeout_.load(); }
  // Stops pan, tilt and zoom. Throws OnvifError.
  void stop() const;
  // The camera's presets in its order; empty (and has_presets() false) when the camera refuses.
  // Throws OnvifError for a reply that cannot be read and for a failed exchange.
  std::vector<Preset> presets();
  void goto_preset(const QString& token) const;
  // Stores the current position under `name` (as a new preset when `token` is empty); the token
  // the camera gives, or empty. Throws OnvifError.
  QString set_preset(const QString& name, const QString& token = {}) const;

 private:
  QString ptz_url_;
  QString profile_;
  bool has_zoom_ = false;
  std::atomic<bool> has_presets_{true};
  std::atomic<bool> takes_timeout_{true};
};

// What a PTZ connection was made with: a camera's number and the address and account it is
// reached by. A connection serves a camera only while all of these still hold, so a camera
// whose address or account changed, or a number given to another camera, is connected afresh
// and the device behind the old values is never steered. The password is kept as a digest.
struct PtzTarget {
  int number = 0;
  QString host;
  int port = 0;
  QString user;
  QByteArray password_digest;
  bool operator==(const PtzTarget&) const = default;
  bool operator<(const PtzTarget& o) const {
    return std::tie(number, host, port, user, password_digest) <
           std::tie(o.number, o.host, o.port, o.user, o.password_digest);
  }
};
PtzTarget ptz_target(const config::Camera& cam);

}  // namespace korvessa::onvif
