#pragma once

#include <QString>
#include <QStringList>
#include <map>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include "core/devices/onvif.h"

// The camera's video encoder configurations over ONVIF: reading them, the values they may take,
// and writing changes back. Media2 when the camera lists it with an address, else Media1; the
// choice is made once per client. Changes are written by editing a copy of the camera's own
// configuration element, so whatever this program does not edit (vendor extensions included)
// goes back as the camera reported it. The on-screen display operations (osd.h) use the same
// media-service choice.
namespace korvessa::onvif {

// One video encoder configuration as the camera gave it.
struct EncoderConfig {
  QString token;
  QString name;
  QString encoding;  // upper-cased codec name
  int width = 0;
  int height = 0;
  int fps = 0;
  int bitrate = 0;  // kbps
  int gov = 0;      // GOP length
  bool media2 = false;
  std::shared_ptr<const xml::Element> element;  // exactly as returned; never edited in place

  // "H264 1920x1080 @25fps 4096 kbps".
  QString label() const;
  // Variable bit rate (true), constant (false), or not said (nullopt): the ConstantBitRate
  // attribute of the element's tt:RateControl.
  std::optional<bool> vbr() const;
};

// (width, height) in pixels.
using Resolution = std::pair<int, int>;
// Inclusive (minimum, maximum).
using Range = std::pair<int, int>;

// What a configuration may be set to. Whatever the camera leaves out keeps these defaults.
struct EncoderOptions {
  QStringList encodings;  // upper case, in the camera's order
  std::map<QString, std::vector<Resolution>> resolutions;  // per codec, in the camera's order
  Range fps_range{1, 30};
  Range bitrate_range{32, 16384};  // kbps
  Range gov_range{1, 400};
};

// The values the operator chose for one configuration. `vbr` nullopt leaves the rate-control
// mode as the camera has it.
struct EncoderSettings {
  QString encoding;
  int width = 0;
  int height = 0;
  int fps = 0;
  int bitrate = 0;  // kbps
  int gov = 0;
  std::optional<bool> vbr;
};

class EncoderClient : public Client {
 public:
  // Reads the clock offset, then decides the media service once. Throws OnvifError when the
  // Media1 address is needed and cannot be read.
  EncoderClient(QString host, int port, QString user, QString password, double timeout_seconds = 6);

  const std::optional<QString>& media2_url() const { return media2_url_; }
  const std::optional<QString>& media1_url() const { return media1_url_; }
  // Media2 is used: the camera listed it with a non-empty address.
  bool media2() const { return media2_url_ && !media2_url_->isEmpty(); }

  // Every video encoder configuration, in the camera's order. Throws OnvifError (also when the
  // camera lists none) and std::invalid_argument for a Media2 GovLength that
  // is not an integer.
  std::vector<EncoderConfig> encoders() const;
  // The values `cfg` (from encoders()) may take. Throws OnvifError and
  // std::invalid_argument for Media2 frame rates or GOP bounds that are not numbers.
  EncoderOptions options(const EncoderConfig& cfg) const;
  // Sends `cfg`'s own element back with `values` written into it; `cfg` stays unchanged. Media1
  // keeps the codec and asks the camera to keep the change across restarts. Throws OnvifError.
  void apply(const EncoderConfig& cfg, const EncoderSettings& values) const;

 private:
  std::optional<QString> media2_url_;
  std::optional<QString> media1_url_;
};

// The Media2 address the camera lists (GetServices); nullopt when it lists none or refuses.
// Throws OnvifError of kind network: a camera out of reach.
std::optional<QString> find_media2(const Client& client);
// The Media1 address from GetCapabilities; the device address when the camera gives none.
QString media1_url(const Client& client);
// (address, element prefix) for the OSD requests.
std::pair<QString, QString> osd_url(const EncoderClient& client);
// The elements at `plural` (a path of ONVIF names ending in a plural such as
// ".//trt:Configurations"), or, when there are none, at its singular: some cameras answer a
// listing in the singular.
std::vector<const xml::Element*> plural_or_singular(const xml::Element& reply, std::string_view plural);
// The integer value of an element's text ("25", "25.9", "2.5e1" -> 25); `fallback` when the
// element or its text is missing, or the text is not a finite number in range.
int int_value(const xml::Element* el, int fallback);
// Replaces the text of the first element at `path` (prefixed names joined by '/') below `root`;
// nothing when there is none.
void set_text(xml::Element& root, std::string_view path, const QString& value);

}  // namespace korvessa::onvif
