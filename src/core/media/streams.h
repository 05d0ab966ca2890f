#pragma once

#include <QString>
#include <stdexcept>

#include "core/base/ids.h"
#include "core/base/jsonio.h"
#include "core/model/config.h"

// Stream addresses of cameras, brand templates from data/brands.json.
//
// Everything here is a pure function of its arguments except the brand table, which is read
// once per process at first use (under a lock, so concurrent first callers share one table) and
// is read-only afterwards. Nothing here logs; errors are exceptions.
namespace korvessa::streams {

inline const QString AGENTDVR_MAIN_SIZE = QStringLiteral("1920x1080");
inline const QString AGENTDVR_SUB_SIZE = QStringLiteral("640x360");

// A stored address whose authority is malformed in the IPv6 bracket notation (an unmatched
// bracket, text before '[' or between ']' and the port, brackets around something that is not an
// IPv6 address), or whose non-ASCII authority normalises into URL delimiters.
struct UrlError : std::invalid_argument {
  using std::invalid_argument::invalid_argument;
};

// A template with an unknown, empty or numbered placeholder, an unmatched brace or a
// format description that does not suit its value.
struct TemplateError : std::invalid_argument {
  using std::invalid_argument::invalid_argument;
};

// True when `url` uses one of the schemes the system plays and records (rtsp, rtsps, http,
// https, in any letter case). Only such addresses may reach ffmpeg, ffprobe or the player: any
// other (file:, concat:, a text the tool would read as an option) could open local files or
// other protocols.
bool is_stream_address(const QString& url);
// The scheme of a stream address, in lower case; empty for any other text. The one rule for the
// service, the tools and the dialogs ("rtsp:file:/etc/passwd" is no stream address anywhere).
QString stream_scheme(const QString& url);

// Whether the packets of the stream at `url` are to be stamped by the clock as they arrive (ffmpeg's
// -use_wallclock_as_timestamps). Pictures sent over HTTP one after the other (MJPEG, multipart
// JPEG, as cheap cameras and local video servers send them) carry no timestamps, and ffmpeg then
// counts 25 pictures a second whatever the camera sends: a 10 fps camera's minute would hold 24 s.
// An HTTP address whose path names a container with timestamps of its own (.mp4, .m3u8, .flv,
// .ts, .mkv, .webm) keeps them; RTSP streams always carry theirs.
bool stamped_on_arrival(const QString& url);

// `url` as it is handed to ffmpeg, ffprobe or the player: a stream address with its scheme in
// lower case ("RTSP://" typed by hand is not a protocol ffmpeg knows, and the RTSP options key on
// "rtsp://"); any other text unchanged.
QString tool_address(const QString& url);

// The brand table, brand key to entry object, in the file's order: read from
// paths::data_dir()/brands.json at the first call and the same object on every later call.
// Throws std::system_error (unreadable) or jsonio::JsonFileError (not UTF-8 JSON, the table or an
// entry not an object); a failed read keeps nothing, so the next call reads the file again.
const jsonio::Json& brands();
// The entry's "label"; the key itself when there is no such entry or label. Throws like brands().
QString brand_label(const QString& key);

// `url` with the account (encoded user name, then ':' and the encoded password when there is
// one) inserted after "scheme://". Returned unchanged when `url` or `user` is empty, when it has
// no scheme or no (or an empty) authority, or when the authority already holds an '@'. A rebuilt
// address has its scheme in lower case, tab/CR/LF removed, leading blanks and control characters
// dropped, and an empty '?' or '#' left out. Throws UrlError (see above).
QString with_credentials(const QString& url, const QString& user, const QString& password);

// `tpl` filled from the camera: {auth} {host} {port} {channel} {user} {password}, "{{" and "}}"
// for literal braces, and after ':' a format description [[fill]align][sign][0][width][type]
// (align one of < > ^ =; sign and '=' for numbers only; type 'd' for port and channel, 's' for
// the texts). Empty for an empty template. Throws TemplateError.
QString from_template(const QString& tpl, const config::Camera& cam);

using korvessa::Tier;

// Full address of the camera's main or sub stream, account included, scheme in lower case
// (tool_address); empty when it cannot be built. A sub request for a camera without a sub stream gives the main address. RTSP and NVR
// cameras consult the brand table (before the host is tested) and throw as brands() does.
QString stream_url(const config::Camera& cam, Tier tier = Tier::main);
// Whether the camera has a sub stream of its own.
bool has_sub_stream(const config::Camera& cam);

// Percent-encoding of a user name or password: UTF-8 bytes, letters, digits and "-._~" kept,
// every other byte as %XX (upper-case hex).
QString encode_credential(const QString& text);

namespace detail {
// Tests only: read the brand table from `path` (empty: paths::data_dir()/brands.json) at the
// next call. Tables handed out before stay valid.
void set_brands_path(const QString& path);
}  // namespace detail

}  // namespace korvessa::streams
