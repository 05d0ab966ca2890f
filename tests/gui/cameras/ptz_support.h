#pragma once

// Shared by the PTZ panel tests: fake ONVIF cameras that can pan, and camera records for them.
#include <QFile>
#include <memory>
#include <string>
#include <vector>

#include "core/model/config.h"
#include "dialog_support.h"
#include "support/fake_onvif.h"

namespace korvessa::testing {

// A fake camera with a PTZ service and a profile with zoom (or without).
struct PtzCam {
  FakeOnvif dev;
  explicit PtzCam(bool zoom = true) {
    std::lock_guard lock(dev.mutex);
    dev.ptz_xaddr = dev.base() + "/onvif/ptz";
    dev.profiles_xml =
        "<trt:Profiles token=\"P1\"><tt:Name>p</tt:Name><tt:PTZConfiguration token=\"PTZ\"><tt:NodeToken>N</tt:NodeToken>" +
        std::string(zoom ? "<tt:DefaultContinuousZoomVelocitySpace>z</tt:DefaultContinuousZoomVelocitySpace>" : "") +
        "</tt:PTZConfiguration></trt:Profiles>";
  }
  // The PTZ operations the camera received, in order (the set-up requests left out).
  std::vector<std::string> ptz_ops() {
    std::lock_guard lock(dev.mutex);
    std::vector<std::string> out;
    for (const auto& a : dev.actions)
      if (a.find("/ptz/wsdl/") != std::string::npos) out.push_back(a.substr(a.rfind('/') + 1));
    return out;
  }
  // The body of the last request with this operation.
  std::string last(const std::string& op) {
    std::lock_guard lock(dev.mutex);
    for (std::size_t i = dev.actions.size(); i-- > 0;)
      if (dev.actions[i].size() > op.size() && dev.actions[i].ends_with("/" + op)) return dev.bodies[i];
    return {};
  }
};

// A camera record numbered `number` that reaches `cam` with its account.
inline std::shared_ptr<config::Camera> camera_for(int number, FakeOnvif& dev) {
  auto c = std::make_shared<config::Camera>(number);
  c->host = "127.0.0.1";
  c->onvif_port = dev.port();
  std::lock_guard lock(dev.mutex);
  c->username = QString::fromStdString(dev.user);
  c->set_password(QString::fromStdString(dev.password));
  return c;
}

// The application log of the test's data folder.
inline std::string read_log(const TempHome& home) {
  QFile f(home.data() + "/logs/events.log");
  return f.open(QIODevice::ReadOnly) ? f.readAll().toStdString() : std::string();
}

}  // namespace korvessa::testing
