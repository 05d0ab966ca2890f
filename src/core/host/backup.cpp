#include "core/host/backup.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QDir>
#include <QFileInfo>
#include <QTemporaryFile>
#include <algorithm>
#include <cerrno>
#include <map>
#include <set>
#include <system_error>

#include "core/base/fd.h"
#include "core/base/fileio.h"
#include "core/base/paths.h"
#include "core/base/version.h"
#include "core/host/zipio.h"
#include "core/model/config.h"
#include "core/model/crypto.h"

namespace korvessa::backup {

namespace {

using zipio::Member;

QString data_path(const QString& name) { return paths::base_dir() + "/" + name; }

bool is_file(const QString& path) { return QFileInfo(path).isFile(); }

// The overlay files of the data folder, sorted by name.
QStringList overlay_names() {
  QDir dir(data_path(OSD_DIR));
  if (!QFileInfo(dir.path()).isDir()) return {};
  QStringList names = dir.entryList({QStringLiteral("*.xml")}, QDir::Files | QDir::Hidden, QDir::Name);
  std::sort(names.begin(), names.end());
  return names;
}

// A member name that could reach anything but its own file: absolute, "..", a backslash (a
// separator elsewhere), a control character, or empty parts.
bool unsafe_name(const std::string& name) {
  if (name.empty() || name.front() == '/') return true;
  for (unsigned char c : name)
    if (c < 0x20 || c == 0x7f || c == '\\') return true;
  std::size_t start = 0;
  while (start <= name.size()) {
    std::size_t end = name.find('/', start);
    if (end == std::string::npos) end = name.size();
    const std::string part = name.substr(start, end - start);
    if (part == ".." || part == "." || (part.empty() && end != name.size())) return true;
    start = end + 1;
  }
  return false;
}

// osd_backup/<name>.xml directly in the folder, and nothing else.
bool overlay_member(const std::string& name) {
  const std::string prefix = OSD_DIR.toStdString() + "/";
  if (name.rfind(prefix, 0) != 0 || name.size() <= prefix.size() + 4) return false;
  if (name.compare(name.size() - 4, 4, ".xml") != 0) return false;
  return name.find('/', prefix.size()) == std::string::npos && name.find("..") == std::string::npos;
}

struct Checked {
  Json manifest;
  Json settings;
  std::map<std::string, std::string> files;  // exact member name -> bytes
  std::vector<Member> overlays;
};

[[noreturn]] void damaged(const std::string& why) { throw BackupError(DAMAGED + why); }

// The configuration member goes through the same loader, as strict as the recording service
// reads it: what it refuses, the service would refuse after the restore. The copy it loads lies
// in the system's temporary folder, so a refusal leaves the data folder as it was.
struct CheckedConfig {
  config::Config cfg;
  Json settings;  // the "settings" object as stored
};

CheckedConfig check_config(const std::string& bytes) {
  CheckedConfig out;
  try {
    const Json doc = jsonio::parse(bytes, QStringLiteral("config.json"));
    const Json* s = jsonio::member(doc, "settings");
    out.settings = s && s->is_object() ? *s : Json::object();
  } catch (const std::exception& e) {
    damaged(e.what());
  }
  QTemporaryFile tmp;  // mode 0600: the file holds password tokens
  if (!tmp.open()) damaged("không tạo được tệp tạm để kiểm tra cấu hình");
  tmp.write(bytes.data(), qint64(bytes.size()));
  tmp.close();
  try {
    out.cfg = config::Config::load(tmp.fileName(), config::Strictness::strict);
  } catch (const std::exception& e) {
    damaged(e.what());
  }
  return out;
}

// The archive's key must be a key, and the one its configuration's passwords were made with: a
// restored key that decrypts none of them would leave every camera with an account unrecorded.
void check_key(const std::string& key_bytes, const config::Config& cfg) {
  std::optional<crypto::Fernet> key;
  try {
    key.emplace(crypto::Fernet::from_key_file(key_bytes));
  } catch (const crypto::CryptoError&) {
    damaged("secret.key không chứa khóa hợp lệ");
  }
  for (const auto& cam : cfg.cameras) {
    if (cam->password_enc.isEmpty()) continue;
    const QByteArray token = cam->password_enc.toUtf8();
    if (!key->decrypt(std::string_view(token.constData(), std::size_t(token.size()))))
      damaged("khóa secret.key không giải mã được mật khẩu của camera " + cam->code().toStdString() +
              " (khóa của máy khác?)");
  }
}

Checked check_archive(const QString& src) {
  std::vector<Member> members;
  try {
    members = zipio::read_all(src, {MAX_ARCHIVE_BYTES, MAX_MEMBER_BYTES, MAX_TOTAL_BYTES, MAX_MEMBERS});
  } catch (const std::exception& e) {
    damaged(e.what());
  }
  Checked out;
  std::set<std::string> seen;
  for (Member& m : members) {
    if (unsafe_name(m.name)) damaged("tên tệp không an toàn «" + printable(m.name).toStdString() + "»");
    if (!seen.insert(m.name).second) damaged("trùng tên tệp «" + printable(m.name).toStdString() + "»");
    if (m.name == MANIFEST.toStdString() || FILES.contains(QString::fromStdString(m.name)))
      out.files[m.name] = std::move(m.data);
    else if (overlay_member(m.name))
      out.overlays.push_back(std::move(m));
  }
  if (!out.files.count(MANIFEST.toStdString()) || !out.files.count("config.json")) throw BackupError(NOT_A_BACKUP);
  try {
    out.manifest = jsonio::parse(out.files[MANIFEST.toStdString()], MANIFEST);
  } catch (const std::exception& e) {
    damaged(e.what());
  }
  if (!out.manifest.is_object()) damaged("nội dung tệp mô tả không phải đối tượng JSON");
  CheckedConfig checked = check_config(out.files["config.json"]);
  if (auto key = out.files.find("secret.key"); key != out.files.end()) check_key(key->second, checked.cfg);
  out.settings = std::move(checked.settings);
  out.manifest["has_key"] = out.files.count("secret.key") > 0;
  out.manifest["settings"] = out.settings;
  return out;
}

// The three plain files as they are before an import: bytes, or none when absent.
using Prior = std::map<QString, std::optional<std::string>>;

Prior prior_from_disk() {
  Prior p;
  for (const QString& name : FILES)
    p[name] = is_file(data_path(name)) ? std::optional(fileio::read_all(data_path(name))) : std::nullopt;
  return p;
}

// Read back from the safety archive just written: the rollback uses exactly what was saved.
Prior prior_from_archive(const QString& archive) {
  Prior p;
  for (const QString& name : FILES) p[name] = std::nullopt;
  for (Member& m : zipio::read_all(archive, {MAX_ARCHIVE_BYTES, MAX_MEMBER_BYTES, MAX_TOTAL_BYTES, MAX_MEMBERS}))
    if (FILES.contains(QString::fromStdString(m.name))) p[QString::fromStdString(m.name)] = std::move(m.data);
  return p;
}

mode_t mode_of(const QString& name) { return name == QLatin1String("logo.png") ? 0644 : 0600; }

void remove_if_present(const QString& path) {
  if (::unlink(fileio::path_bytes(path).c_str()) != 0 && errno != ENOENT)
    throw std::system_error(errno, std::generic_category(), "xoá " + path.toStdString());
}

// The order in which an import replaces the plain files: the key before the configuration, so
// that a configuration is never read beside a key that cannot decrypt its passwords.
const QStringList PUT_ORDER = {QStringLiteral("secret.key"), QStringLiteral("config.json"),
                               QStringLiteral("logo.png")};

// Puts `state` in place: every file staged and synced first, then renamed in PUT_ORDER.
void put_files(const Prior& state) {
  std::vector<std::pair<QString, QString>> staged;  // (temporary, target)
  try {
    for (const QString& name : PUT_ORDER) {
      const auto& bytes = state.at(name);
      if (bytes) staged.emplace_back(fileio::stage(data_path(name), *bytes, mode_of(name)), data_path(name));
    }
  } catch (...) {
    for (const auto& [tmp, target] : staged) ::unlink(fileio::path_bytes(tmp).c_str());
    throw;
  }
  std::size_t next = 0;
  try {
    for (const QString& name : PUT_ORDER) {
      if (state.at(name)) {
        fileio::commit_staged(staged[next].first, staged[next].second);
        ++next;
      } else {
        remove_if_present(data_path(name));
      }
    }
  } catch (...) {
    for (; next < staged.size(); ++next) ::unlink(fileio::path_bytes(staged[next].first).c_str());
    throw;
  }
  fileio::sync_dir(paths::base_dir());
}

// Adds overlay files that do not exist yet, noting each one created in `created`. The folder must
// be a real folder of the data folder, not a link that leads elsewhere.
void add_overlays(const std::vector<Member>& overlays, QStringList& created) {
  if (overlays.empty()) return;
  const QString dir = data_path(OSD_DIR);
  struct stat st {};
  if (::lstat(fileio::path_bytes(dir).c_str(), &st) != 0) {
    if (errno != ENOENT) throw std::system_error(errno, std::generic_category(), "thư mục " + dir.toStdString());
    fileio::make_folders(dir, "tạo thư mục " + dir.toStdString());
  } else if (!S_ISDIR(st.st_mode)) {
    return;
  }
  for (const Member& m : overlays) {
    const QString target = paths::base_dir() + "/" + QString::fromUtf8(m.name.data(), qsizetype(m.name.size()));
    const std::string bytes = fileio::path_bytes(target);
    UniqueFd fd(::open(bytes.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644));
    if (!fd.valid()) {
      if (errno == EEXIST) continue;
      throw std::system_error(errno, std::generic_category(), "tạo " + bytes);
    }
    created << target;
    std::size_t done = 0;
    while (done < m.data.size()) {
      const ssize_t n = ::write(fd.get(), m.data.data() + done, m.data.size() - done);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) throw std::system_error(errno, std::generic_category(), "ghi " + bytes);
      done += std::size_t(n);
    }
  }
}

}  // namespace

QString printable(const std::string& bytes, int max_chars) {
  QString out;
  for (QChar c : QString::fromUtf8(bytes.data(), qsizetype(bytes.size()))) {
    if (out.size() >= max_chars) return out + QStringLiteral("…");
    const char16_t u = c.unicode();
    if (u < 0x20 || u == 0x7f || (u >= 0x80 && u <= 0x9f))
      out += QStringLiteral("\\x%1").arg(int(u), 2, 16, QLatin1Char('0'));
    else
      out += c;
  }
  return out;
}

namespace {

// Writes the archive of the data folder's files, byte for byte, under `target` with `cfg`'s
// figures in the manifest.
QString write_archive(const QString& target, const config::Config& cfg, const Clock& clock) {
  Json manifest = Json::object();
  manifest["app"] = "Korvessa";
  manifest["version"] = VERSION;
  manifest["created"] = clock.now().toString(QStringLiteral("yyyy-MM-dd'T'HH:mm:ss")).toStdString();
  manifest["cameras"] = cfg.cameras.size();
  manifest["name"] = cfg.settings.app_name.toStdString();

  std::vector<Member> members;
  members.push_back({MANIFEST.toStdString(), jsonio::dump(manifest, 2)});
  for (const QString& name : FILES)
    if (is_file(data_path(name))) members.push_back({name.toStdString(), fileio::read_all(data_path(name))});
  for (const QString& name : overlay_names())
    members.push_back({(OSD_DIR + "/" + name).toStdString(), fileio::read_all(data_path(OSD_DIR + "/" + name))});

  fileio::AtomicOptions opts;
  opts.mode = 0600;  // the key inside decrypts every camera password
  fileio::write_atomic(target, zipio::build(members), opts);
  return target;
}

}  // namespace

QString export_config(const QString& dest, const Clock& clock) {
  QString target = dest;
  if (!target.endsWith(EXT, Qt::CaseSensitive)) target += EXT;
  return write_archive(target, config::Config::load(), clock);
}

Json read_manifest(const QString& src) { return check_archive(src).manifest; }

RestoreResult import_config(const QString& src, const Clock& clock) {
  Checked a = check_archive(src);
  RestoreResult result;
  if (is_file(paths::config_file())) {
    const QString name = QStringLiteral("truoc-khi-khoi-phuc-") +
                         clock.now().toString(QStringLiteral("yyyyMMdd-HHmmss")) + EXT;
    // The files are kept as they are: a configuration that no longer loads (the very reason to
    // restore) must not block the restore; its manifest then shows the defaults.
    config::Config current;
    try {
      current = config::Config::load();
    } catch (const std::exception&) {
    }
    result.backup = write_archive(data_path(name), current, clock);
  }
  const Prior before = result.backup ? prior_from_archive(*result.backup) : prior_from_disk();

  Prior wanted;
  for (const QString& name : FILES) {
    auto it = a.files.find(name.toStdString());
    if (it != a.files.end())
      wanted[name] = it->second;
    else if (name == QLatin1String("secret.key"))
      wanted[name] = before.at(name);  // an archive without a key keeps this machine's
    else
      wanted[name] = std::nullopt;
  }
  QStringList created;
  try {
    put_files(wanted);
    add_overlays(a.overlays, created);
  } catch (...) {
    // Half a restore (a new key beside the old configuration) must not stay: back to what the
    // safety archive holds.
    for (const QString& f : created) ::unlink(fileio::path_bytes(f).c_str());
    put_files(before);
    throw;
  }
  result.missing = missing_paths(a.settings);
  return result;
}

bool key_changes(const QString& src) {
  std::vector<Member> members;
  try {
    members = zipio::read_all(src, {MAX_ARCHIVE_BYTES, MAX_MEMBER_BYTES, MAX_TOTAL_BYTES, MAX_MEMBERS});
  } catch (const std::exception& e) {
    damaged(e.what());
  }
  for (const Member& m : members) {
    if (m.name != "secret.key") continue;
    if (!is_file(paths::key_file())) return true;
    return fileio::read_all(paths::key_file()) != m.data;
  }
  return false;
}

QStringList missing_paths(const Json& settings) {
  QStringList candidates{jsonio::text(settings, "recordings_dir")};
  if (const Json* extra = jsonio::member(settings, "extra_storages"); extra && extra->is_array())
    for (const Json& e : *extra) candidates << jsonio::text(e, "path");
  QStringList missing;
  for (const QString& c : candidates) {
    if (c.isEmpty()) continue;
    QString p = c;
    if (p == "~" || p.startsWith("~/")) p = paths::home_dir() + p.mid(1);
    struct stat st {};
    if (::stat(fileio::path_bytes(p).c_str(), &st) != 0) missing << c;
  }
  return missing;
}

}  // namespace korvessa::backup
