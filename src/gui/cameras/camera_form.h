#pragma once

#include <functional>

#include <QString>
#include <QStringList>
#include <exception>
#include <utility>
#include <vector>

#include "core/base/jsonio.h"
#include "core/devices/discovery.h"
#include "core/model/config.h"

// The decisions of the camera and scan dialogs, without widgets: which rows a connection kind
// shows, the brand's defaults and the notes under the address preview, the numbers a save
// occupies, the checks on stream addresses a camera reports over ONVIF, the brand guess of a
// discovered device and the camera the bulk add makes of it. GUI thread or any thread: the only
// shared input is the brand table (read once, read-only afterwards).
namespace korvessa::gui::camera_form {

// Which widgets of the camera dialog the connection kind shows (hidden fields keep their text).
struct KindView {
  bool port = false;           // RTSP or Agent DVR port and its label
  bool onvif_port = false;     // ONVIF port and its label
  bool host_enabled = true;
  bool channel = false;
  bool channel_count = false;  // the run length: a new recorder (nvr) camera only
  bool agent = false;          // the Agent DVR list and its load button
  QString channel_label;
  bool onvif_fetch = false;
  bool credentials = false;    // user name, password and their labels
  bool addresses = false;      // main and sub address rows
  bool addresses_read_only = false;
  bool operator==(const KindView&) const = default;
};
KindView kind_view(config::ConnKind kind, bool new_camera);

// rtsp and nvr: the address comes from the brand's templates.
bool is_template_kind(config::ConnKind kind);

// The brand table's entry for `key`; an empty object when the table has none. Throws as
// streams::brands().
const jsonio::Json& brand_entry(const QString& key);
int brand_port(const jsonio::Json& entry);          // 554 when absent
QString brand_username(const jsonio::Json& entry);  // "admin" when absent
bool has_template(const jsonio::Json& entry);       // a non-empty "main"

// The preview line for a composed address: "—" for none; otherwise every password hidden, by
// the log mask and, where the address carries the typed password elsewhere (a brand's query
// key the mask does not know), by its literal and percent-encoded forms.
QString preview_text(const QString& url, const QString& password);
// What the operator reads of a failed camera call in the camera and scan dialogs: the shared
// camera-error sentence (Vietnamese for a failed connection), masked, since a message may quote
// an address with its account. The failure's own words, whatever library wrote them, go to the
// log under `context`.
QString failure_text(const std::exception_ptr& error, const QString& context);

// A stored password this machine's key cannot decrypt (another machine's key, a damaged one):
// what the connection test shows instead of testing, and the first hint under the preview,
// which shows the address with the password hidden as any other.
inline const QString UNREADABLE_PASSWORD =
    QStringLiteral("Không đọc được mật khẩu đã lưu bằng khóa của máy này – hãy nhập lại mật khẩu.");
// The hints under the preview for the kind and the record's brand entry, in order.
QStringList preview_notes(config::ConnKind kind, const jsonio::Json& entry);

// The camera numbers one save occupies and those other cameras hold.
struct SavePlan {
  std::vector<int> numbers;  // start, start + 1, ...
  std::vector<int> taken;    // numbers held by another camera than the edited one, ascending
};
SavePlan save_plan(const config::Config& config, int start, int count, std::optional<int> own);
// "CAM03, CAM04 đã có. Ghi đè?"
QString overwrite_question(const std::vector<int>& taken);
// The name of channel `channel` in a run: "<base> K<ch>", or "Kênh <ch>" without a base name.
QString run_name(const QString& base, int channel);

// What a camera's ONVIF stream list may store. Only rtsp/rtsps addresses are kept (an address
// of another scheme would hand the recorder a file or another protocol); the first two kept are
// the main and sub stream. An address whose host is not the camera's own is kept, with a
// warning, as a camera behind a recorder or NAT may legitimately name another address.
struct FetchedStreams {
  QString main_url;
  QString sub_url;              // empty with a single kept address
  QStringList names;            // profile names of the kept addresses
  QStringList warnings;         // masked, for the operator
};
// The stored stream addresses of a camera whose addresses are typed or fetched whole (ONVIF,
// custom) that the service would refuse: the text to show, or empty when both may be saved (the
// sub address may be empty). The rule is streams::is_stream_address, the service's own.
QString stream_address_problem(const QString& main_url, const QString& sub_url);

// Keeps the RTSP addresses and warns of one on another host than the camera's: `own` tells the
// camera's own addresses (the ONVIF client's own_address: its name and what that resolves to),
// by host name alone when empty; an address on this PC is called so, never another machine.
// Throws onvif::OnvifError when no address is kept.
FetchedStreams check_stream_uris(const std::vector<std::pair<QString, QString>>& uris,
                                 const QString& camera_host,
                                 const std::function<bool(const QString& url)>& own = {});

// The brand key guessed from a discovered device: "vantech", "imou", "hikvision" or "other".
QString guess_brand(const discovery::Device& device);
// The scan table's "IP" and "Model" texts.
QString device_address_text(const discovery::Device& device);
QString device_model_text(const discovery::Device& device);
// The brand's label; the key itself when the table has no such entry.
QString guessed_brand_label(const discovery::Device& device);

// The camera the bulk add makes of one device. `kind` is CONN_RTSP or CONN_ONVIF; an RTSP
// choice for a brand without an address template gives an ONVIF camera. Throws as the password
// cipher and the brand table do.
config::Camera bulk_camera(const discovery::Device& device, int number, const QString& kind,
                           const QString& username, const QString& password);

}  // namespace korvessa::gui::camera_form
