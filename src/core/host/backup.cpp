#include "core/host/backup.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QDir>
#include <QFileInfo>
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
  QStringList unreadable;  // cameras whose password the key in force will not decrypt
  std::map<std::string, std::string> files;  // exact member name -> bytes
  std::vector<Member> overlays;
};

[[noreturn]] void damaged(const std::string& why, const std::string& detail = {}) {
  throw BackupError(DAMAGED + why, detail);
}

std::string shown_name(const std::string& name) { return "«" + printable(name).toStdString() + "»"; }

// The archive read with the limits; what the reader refuses is said in Vietnamese, the reader's
// own words kept for the log.
std::vector<Member> read_members(const QString& src) {
  try {
    return zipio::read_all(src, {MAX_ARCHIVE_BYTES, MAX_MEMBER_BYTES, MAX_TOTAL_BYTES, MAX_MEMBERS});
  } catch (const zipio::ZipError& e) {
    using zipio::Failure;
    switch (e.kind) {
      case Failure::unreadable: damaged("không mở được file (ổ đã bị rút ra hoặc không có quyền đọc?)", e.what());
      case Failure::not_regular: damaged("đây không phải là một file", e.what());
      case Failure::too_large:
        damaged("file lớn quá " + std::to_string(MAX_ARCHIVE_BYTES >> 20) + " MB, không phải file sao lưu cấu hình",
                e.what());
      case Failure::not_zip: damaged("không phải file nén zip hợp lệ (file hỏng hoặc bị cắt dở)", e.what());
      case Failure::too_many: damaged("file chứa quá " + std::to_string(MAX_MEMBERS) + " tệp", e.what());
      case Failure::member_too_large: damaged("tệp " + shown_name(e.member) + " trong file sao lưu quá lớn", e.what());
      case Failure::twice:
        damaged("tên tệp " + shown_name(e.member) + " có hai lần trong file sao lưu", e.what());
      case Failure::member_unreadable:
        damaged("không đọc được tệp " + shown_name(e.member) + " trong file sao lưu (hỏng hoặc nén kiểu không hỗ trợ)",
                e.what());
    }
    damaged("không đọc được file", e.what());
  }
}

// The configuration member goes through the same reading as the service's (strict): what it
// refuses, the service would refuse after the restore. It is read from the archive's bytes, so
// a refusal names the archive's config.json and never a file of this machine.
struct CheckedConfig {
  config::Config cfg;
  Json settings;  // the "settings" object as stored
};

CheckedConfig check_config(const std::string& bytes) {
  CheckedConfig out;
  if (bytes.size() > config::MAX_FILE_BYTES)
    damaged("tệp config.json lớn quá " + std::to_string(config::MAX_FILE_BYTES >> 20) + " MB");
  Json doc;
  try {
    doc = jsonio::parse(bytes, QStringLiteral("config.json"));
  } catch (const std::exception& e) {
    damaged("tệp config.json không phải JSON hợp lệ", e.what());
  }
  const Json* s = jsonio::member(doc, "settings");
  out.settings = s && s->is_object() ? *s : Json::object();
  try {
    out.cfg = config::Config::from_json(doc, config::Strictness::strict);
  } catch (const config::ConfigError& e) {
    damaged(e.what());  // the loader's own sentence, naming the setting
  } catch (const std::exception& e) {
    damaged("tệp config.json không đọc được", e.what());
  }
  return out;
}

// What the key in force after the restore makes of the archived configuration's passwords.
struct Passwords {
  int stored = 0;
  QStringList missed;  // codes of the cameras whose token it does not decrypt
  QStringList shown;   // the same cameras as the operator knows them (code and name)
  bool none_read() const { return stored > 0 && missed.size() == stored; }
};

Passwords not_decrypted(const crypto::Fernet* key, const config::Config& cfg) {
  Passwords out;
  for (const auto& cam : cfg.cameras) {
    if (cam->password_enc.isEmpty()) continue;
    ++out.stored;
    const QByteArray token = cam->password_enc.toUtf8();
    if (!key || !key->decrypt(std::string_view(token.constData(), std::size_t(token.size())))) {
      out.missed << cam->code();
      out.shown << printable(cam->display_name().toStdString(), 80);
    }
  }
  return out;
}

// The key in force after the restore (the archive's, else this machine's) must decrypt at least
// one camera password of the configuration, or there must be none: a key that reads none is
// another configuration's. Cameras whose password it cannot read are returned (shown as the
// operator knows them), to be typed again; their tokens are restored as stored, and the recording
// service never calls such a camera without its password.
QStringList check_key(const std::optional<std::string>& archived, const config::Config& cfg) {
  if (archived) {
    std::optional<crypto::Fernet> key;
    try {
      key.emplace(crypto::Fernet::from_key_file(*archived));
    } catch (const crypto::CryptoError&) {
      damaged("tệp secret.key không chứa khóa hợp lệ");
    }
    const Passwords read = not_decrypted(&*key, cfg);
    if (read.none_read())
      damaged("khóa secret.key không giải mã được mật khẩu của camera " + read.missed.join(", ").toStdString() +
              " (khóa của máy khác?)");
    return read.shown;
  }
  if (not_decrypted(nullptr, cfg).stored == 0) return {};  // no password to decrypt
  std::shared_ptr<const crypto::Fernet> here;
  std::string detail;
  try {
    here = crypto::load_key_file();
  } catch (const std::exception& e) {
    detail = e.what();
  }
  const Passwords read = not_decrypted(here.get(), cfg);
  if (!read.none_read()) return read.shown;
  const std::string cams = read.missed.join(", ").toStdString();
  if (!detail.empty())
    throw BackupError("File sao lưu không kèm khóa secret.key, mà khóa của máy này không đọc được – không giải mã "
                      "được mật khẩu của camera " + cams + ".",
                      detail);
  if (!here)
    throw BackupError("File sao lưu không kèm khóa secret.key và máy này chưa có khóa – không giải mã được mật khẩu "
                      "của camera " + cams + ". Hãy dùng file sao lưu có kèm khóa.");
  throw BackupError("File sao lưu không kèm khóa secret.key và khóa của máy này không giải mã được mật khẩu của "
                    "camera " + cams + ". Hãy dùng file sao lưu có kèm khóa.");
}

Checked check_archive(const QString& src) {
  std::vector<Member> members = read_members(src);
  Checked out;
  std::set<std::string> seen;
  for (Member& m : members) {
    if (unsafe_name(m.name)) damaged("tên tệp không an toàn " + shown_name(m.name));
    if (!seen.insert(m.name).second) damaged("trùng tên tệp " + shown_name(m.name));
    if (m.name == MANIFEST.toStdString() || FILES.contains(QString::fromStdString(m.name)))
      out.files[m.name] = std::move(m.data);
    else if (overlay_member(m.name))
      out.overlays.push_back(std::move(m));
  }
  if (!out.files.count(MANIFEST.toStdString()) || !out.files.count("config.json")) throw BackupError(NOT_A_BACKUP);
  try {
    out.manifest = jsonio::parse(out.files[MANIFEST.toStdString()], MANIFEST);
  } catch (const std::exception& e) {
    damaged("tệp mô tả " + MANIFEST.toStdString() + " không phải JSON hợp lệ", e.what());
  }
  if (!out.manifest.is_object()) damaged("nội dung tệp mô tả " + MANIFEST.toStdString() + " không phải đối tượng JSON");
  CheckedConfig checked = check_config(out.files["config.json"]);
  const auto key = out.files.find("secret.key");
  out.unreadable = check_key(key != out.files.end() ? std::optional(key->second) : std::nullopt, checked.cfg);
  out.settings = std::move(checked.settings);
  out.manifest["has_key"] = out.files.count("secret.key") > 0;
  out.manifest["settings"] = out.settings;
  return out;
}

// This machine's key file as bytes (read as the cipher reads it: a regular file, a key's size).
std::optional<std::string> key_bytes_here() { return crypto::read_key_file(paths::key_file()); }

// A plain file of the data folder as bytes, or none when absent; past `max_bytes` (when given) a
// std::system_error of value_too_large, the file not read further.
std::optional<std::string> read_plain(const QString& name, std::optional<std::size_t> max_bytes = std::nullopt) {
  if (name == QLatin1String("secret.key")) return key_bytes_here();
  if (!is_file(data_path(name))) return std::nullopt;
  return max_bytes ? fileio::read_all(data_path(name), *max_bytes) : fileio::read_all(data_path(name));
}

// The three plain files as they are before an import: bytes, or none when absent.
using Prior = std::map<QString, std::optional<std::string>>;

Prior prior_from_disk() {
  Prior p;
  for (const QString& name : FILES) p[name] = read_plain(name);
  return p;
}

// Read back from the safety archive just written: the rollback uses exactly what was saved.
Prior prior_from_archive(const QString& archive) {
  Prior p;
  for (const QString& name : FILES) p[name] = std::nullopt;
  for (Member& m : read_members(archive))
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

  // What a restore would refuse is not written: an archive that cannot be restored would be a
  // backup in name only, and a file far past any real one is not read whole for it.
  std::vector<Member> members;
  std::int64_t total = 0;
  auto add = [&](const QString& name, std::string bytes) {
    total += static_cast<std::int64_t>(bytes.size());
    if (total > MAX_TOTAL_BYTES)
      throw BackupError("Không sao lưu được: các tệp cấu hình cộng lại lớn quá " +
                        std::to_string(MAX_TOTAL_BYTES >> 20) + " MB");
    if (static_cast<int>(members.size()) >= MAX_MEMBERS)
      throw BackupError("Không sao lưu được: thư mục " + OSD_DIR.toStdString() + " có quá nhiều tệp");
    members.push_back({name.toStdString(), std::move(bytes)});
  };
  auto read_capped = [&](const QString& name) {
    try {
      return read_plain(name, MAX_MEMBER_BYTES);
    } catch (const std::system_error& e) {
      if (e.code() != std::errc::value_too_large) throw;
      throw BackupError("Không sao lưu được: " + shown_name(name.toStdString()) + " lớn quá " +
                        std::to_string(MAX_MEMBER_BYTES >> 20) + " MB");
    }
  };
  add(MANIFEST, jsonio::dump(manifest, 2));
  for (const QString& name : FILES)
    if (auto bytes = read_capped(name)) add(name, std::move(*bytes));
  for (const QString& name : overlay_names())
    if (auto bytes = read_capped(OSD_DIR + "/" + name)) add(OSD_DIR + "/" + name, std::move(*bytes));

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
  result.unreadable_passwords = a.unreadable;
  return result;
}

bool key_changes(const QString& src) {
  for (const Member& m : read_members(src)) {
    if (m.name != "secret.key") continue;
    try {
      return key_bytes_here() != m.data;
    } catch (const std::exception&) {
      return true;  // a key file that cannot be read is not the archive's
    }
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
