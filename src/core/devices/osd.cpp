#include "core/devices/osd.h"

#include <exception>
#include <optional>
#include <system_error>

#include "core/base/errors.h"
#include "core/base/fileio.h"
#include "core/base/paths.h"

namespace korvessa::onvif {

namespace {

// The root of a backup file; the saved OSD elements are its children, in the camera's order.
const QString BACKUP_ROOT = QStringLiteral("DateTimeOSDBackup");

// The default date-time line at a position: "UpperLeft", or "Custom" near the upper left.
std::unique_ptr<xml::Element> default_datetime_osd(const QString& video_source, bool custom) {
  const QString tt = ns_uri(QStringLiteral("tt"));
  auto make = [&](const QString& local, const QString& text = {}) {
    auto el = std::make_unique<xml::Element>(tt, local, QStringLiteral("tt"));
    el->text = text;
    return el;
  };
  auto osd = make(QStringLiteral("OSD"));
  osd->set_attribute(QStringLiteral("token"), QString());
  osd->append(make(QStringLiteral("VideoSourceConfigurationToken"), video_source));
  osd->append(make(QStringLiteral("Type"), QStringLiteral("Text")));
  xml::Element& position = osd->append(make(QStringLiteral("Position")));
  position.append(make(QStringLiteral("Type"), custom ? QStringLiteral("Custom") : QStringLiteral("UpperLeft")));
  if (custom) {
    // Normalised picture coordinates: -1..1 from left to right and from bottom to top.
    xml::Element& pos = position.append(make(QStringLiteral("Pos")));
    pos.set_attribute(QStringLiteral("x"), QStringLiteral("-0.9"));
    pos.set_attribute(QStringLiteral("y"), QStringLiteral("0.9"));
  }
  xml::Element& text = osd->append(make(QStringLiteral("TextString")));
  text.append(make(QStringLiteral("Type"), QStringLiteral("DateAndTime")));
  text.append(make(QStringLiteral("DateFormat"), QStringLiteral("yyyy-MM-dd")));
  text.append(make(QStringLiteral("TimeFormat"), QStringLiteral("HH:mm:ss")));
  return osd;
}

// The root's attribute naming the device the backup was taken from.
const QString DEVICE_ATTRIBUTE = QStringLiteral("device");

// The OSD elements under a backup's root: its children, or the root itself when it was saved alone.
std::vector<OsdElement> backup_elements(const std::shared_ptr<const xml::Element>& root) {
  if (!root->ns.isEmpty() || root->local != BACKUP_ROOT) return {root};
  std::vector<OsdElement> out;
  for (const auto& child : root->children) out.emplace_back(root, child.get());
  return out;
}

// The backup's text; nullopt when this PC holds none. A few elements of one camera: past the cap
// it is nothing this program wrote (a configuration restore takes no larger file either).
constexpr std::size_t MAX_BACKUP_BYTES = 16u << 20;

std::optional<std::string> read_backup(const QString& path) {
  try {
    return fileio::read_all(path, MAX_BACKUP_BYTES);
  } catch (const std::system_error& e) {
    if (errors::kind_of(e.code()) == errors::Kind::not_found) return std::nullopt;
    throw;
  }
}

}  // namespace

std::vector<OsdElement> get_osds(const EncoderClient& client) {
  const auto [url, p] = osd_url(client);
  const std::shared_ptr<const xml::Element> reply = client.call(url, QStringLiteral("<%1:GetOSDs/>").arg(p));
  std::vector<OsdElement> out;
  const std::string path = (QStringLiteral(".//") + p + QStringLiteral(":OSDs")).toStdString();
  for (const xml::Element* el : reply->find_all(path, namespaces())) out.emplace_back(reply, el);
  return out;
}

bool is_datetime_osd(const xml::Element& el) {
  const QString type = el.find_text("tt:TextString/tt:Type", namespaces()).value_or(QString());
  return type == QLatin1String("DateAndTime") || type == QLatin1String("Date") || type == QLatin1String("Time");
}

void delete_osd(const EncoderClient& client, const QString& token) {
  const auto [url, p] = osd_url(client);
  client.call(url, QStringLiteral("<%1:DeleteOSD><%1:OSDToken>").arg(p) + xml::escape(token) +
                       QStringLiteral("</%1:OSDToken></%1:DeleteOSD>").arg(p));
}

QString video_source_token(const EncoderClient& client, const std::vector<OsdElement>& osds) {
  const xml::Namespaces nss = namespaces();
  for (const OsdElement& osd : osds) {
    const QString token = osd->find_text("tt:VideoSourceConfigurationToken", nss).value_or(QString());
    if (!token.isEmpty()) return token;
  }
  const auto [url, p] = osd_url(client);
  const auto reply = client.call(url, QStringLiteral("<%1:GetVideoSourceConfigurations/>").arg(p));
  const auto found =
      plural_or_singular(*reply, (QStringLiteral(".//") + p + QStringLiteral(":Configurations")).toStdString());
  return found.empty() ? QString() : found.front()->attribute(QStringLiteral("token")).value_or(QString());
}

void create_default_datetime_osd(const EncoderClient& client, const std::vector<OsdElement>& osds) {
  const QString vs = video_source_token(client, osds);
  if (vs.isEmpty()) throw OnvifError(QStringLiteral("không đọc được nguồn video của camera"));
  // Some cameras take only named positions, others only custom ones.
  std::exception_ptr last;
  for (const bool custom : {false, true}) {
    try {
      create_osd(client, *default_datetime_osd(vs, custom));
      return;
    } catch (...) {
      last = std::current_exception();
    }
  }
  std::rethrow_exception(last);
}

void create_osd(const EncoderClient& client, const xml::Element& el) {
  const auto [url, p] = osd_url(client);
  const std::unique_ptr<xml::Element> copy = el.clone();
  copy->ns = ns_uri(p);
  copy->local = QStringLiteral("OSD");
  copy->prefix = p;
  client.call(url, QStringLiteral("<%1:CreateOSD>").arg(p) + QString::fromStdString(xml::serialize(*copy)) +
                       QStringLiteral("</%1:CreateOSD>").arg(p));
}

QString osd_backup_path(const QString& camera_code) {
  return paths::base_dir() + QStringLiteral("/osd_backup/") + camera_code + QStringLiteral(".xml");
}

QString osd_device_key(const config::Camera& cam) { return cam.device_id.isEmpty() ? cam.mac : cam.device_id; }

void datetime_osd_off(const EncoderClient& client, const std::vector<OsdElement>& osds, const QString& backup_path,
                      const QString& device) {
  std::vector<OsdElement> datetime;
  for (const OsdElement& osd : osds)
    if (is_datetime_osd(*osd)) datetime.push_back(osd);
  if (datetime.empty()) return;
  // Every line is saved before the first is deleted, so switching on can bring each one back.
  xml::Element backup(QString(), BACKUP_ROOT);
  if (!device.isEmpty()) backup.set_attribute(DEVICE_ATTRIBUTE, device);
  for (const OsdElement& osd : datetime) backup.append(osd->clone());
  const qsizetype slash = backup_path.lastIndexOf(QLatin1Char('/'));
  if (slash > 0) fileio::make_folders(backup_path.left(slash), "osd backup folder");
  fileio::write_atomic(backup_path, xml::serialize(backup));
  for (const OsdElement& osd : datetime) delete_osd(client, osd->attribute(QStringLiteral("token")).value_or(QString()));
}

void datetime_osd_on(const EncoderClient& client, const std::vector<OsdElement>& osds, const QString& backup_path,
                     const QString& device) {
  const std::optional<std::string> backup = read_backup(backup_path);
  std::vector<OsdElement> saved;
  if (backup) {
    const std::shared_ptr<const xml::Element> root = xml::parse(*backup);
    const QString owner = root->attribute(DEVICE_ATTRIBUTE).value_or(QString());
    if (owner.isEmpty() || device.isEmpty() || owner == device) saved = backup_elements(root);
  }
  std::size_t made = 0;
  std::exception_ptr refused;
  for (const OsdElement& el : saved) {
    try {
      create_osd(client, *el);
      ++made;
    } catch (const OnvifError& e) {
      // A camera out of reach or refusing the account refuses the default line just the same.
      if (e.kind() == ErrorKind::network || e.kind() == ErrorKind::credentials) throw;
      refused = std::current_exception();
    }
  }
  if (made == 0) {
    create_default_datetime_osd(client, osds);
    return;
  }
  if (refused) std::rethrow_exception(refused);
}

std::vector<OsdElement> read_osd_backup(std::string_view text) { return backup_elements(xml::parse(text)); }

}  // namespace korvessa::onvif
