// Following config.json: reload when its modification time changed, and restart only the jobs
// whose recording really changed (stream address, schedule signature, storage folder, or the
// global file length). Anything else, a camera's name or a GUI setting, never cuts a recording.
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <set>
#include <system_error>

#include "core/base/errors.h"
#include "core/base/fileio.h"
#include "core/base/jsonio.h"
#include "core/base/mask.h"
#include "core/base/paths.h"
#include "core/media/recordings.h"
#include "core/media/streams.h"
#include "core/model/crypto.h"
#include "recorder/rlog.h"
#include "recorder/service.h"

namespace korvessa::recorder {

namespace {

// Modification time of `path` in seconds with fraction; 0.0 when the file does not exist
// (`missing` tells that apart from a time of 0).
double mtime_of(const QString& path, bool* missing = nullptr) {
  struct stat st {};
  if (missing) *missing = false;
  if (::stat(fileio::path_bytes(path).c_str(), &st) != 0) {
    if (errno == ENOENT) {
      if (missing) *missing = true;
      return 0.0;
    }
    throw std::system_error(errno, std::generic_category(), path.toStdString());
  }
  return static_cast<double>(st.st_mtim.tv_sec) + st.st_mtim.tv_nsec / 1e9;
}

// What tells a replaced secret.key: its inode, size and modification time; all zero when absent.
KeyStamp key_stamp() {
  struct stat st {};
  if (::stat(fileio::path_bytes(paths::key_file()).c_str(), &st) != 0) {
    if (errno == ENOENT) return {};
    throw std::system_error(errno, std::generic_category(), paths::key_file().toStdString());
  }
  return {static_cast<std::uint64_t>(st.st_ino), static_cast<std::int64_t>(st.st_size),
          static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1'000'000'000 + st.st_mtim.tv_nsec};
}

using Ring = std::vector<std::shared_ptr<const crypto::Fernet>>;

bool opens(const crypto::Fernet& key, const QString& token) {
  const QByteArray raw = token.toUtf8();
  return key.decrypt(std::string_view(raw.constData(), std::size_t(raw.size()))).has_value();
}

// The first key of `keys` that makes `token`, or none.
std::shared_ptr<const crypto::Fernet> key_for(const Ring& keys, const QString& token) {
  for (const auto& k : keys)
    if (opens(*k, token)) return k;
  return nullptr;
}

// The camera is called where it was and as whom: the password held for it still goes to that
// camera alone.
bool same_address(const Camera& a, const Camera& b) {
  return a.conn == b.conn && a.brand == b.brand && a.host == b.host && a.port == b.port &&
         a.channel == b.channel && a.main_url == b.main_url && a.sub_url == b.sub_url &&
         a.onvif_port == b.onvif_port && a.username == b.username;
}

void add_once(Ring& ring, const std::shared_ptr<const crypto::Fernet>& key) {
  if (key && std::find(ring.begin(), ring.end(), key) == ring.end()) ring.push_back(key);
}

// What the operator reads for a config.json that does not load: the fault in Vietnamese, without
// the file's name (the alert names it once) or a library's text (the log has the whole error).
QString load_reason(const std::exception& e) {
  if (dynamic_cast<const jsonio::JsonFileError*>(&e)) {
    // "<file>: <fault>", the parser's own (English) sentence in brackets after a syntax fault.
    QString text = QString::fromUtf8(e.what());
    const QString file = paths::config_file() + QStringLiteral(": ");
    if (text.startsWith(file)) text = text.mid(file.size());
    if (text.startsWith(QStringLiteral("JSON không hợp lệ"))) return QStringLiteral("JSON không hợp lệ (tệp hỏng hoặc ghi dở)");
    return text;
  }
  if (const auto* c = dynamic_cast<const config::ConfigError*>(&e)) {
    QString text = QString::fromUtf8(c->what());
    if (text.startsWith(QStringLiteral("config.json: "))) text = text.mid(13);
    return text;
  }
  if (const auto* os = dynamic_cast<const std::system_error*>(&e)) {
    if (os->code() == std::errc::invalid_argument) return QStringLiteral("không phải tệp thường");
    if (os->code() == std::errc::value_too_large) return QStringLiteral("tệp lớn bất thường");
    switch (errors::kind_of(os->code())) {
      case errors::Kind::permission: return QStringLiteral("không có quyền đọc tệp");
      case errors::Kind::no_memory: return QStringLiteral("không đủ bộ nhớ");
      default: return QStringLiteral("lỗi đọc tệp");
    }
  }
  return QStringLiteral("tệp hỏng");
}

struct Wanted {
  JobKey key;
  std::shared_ptr<const Camera> cam;
  QString url;
  QString sig;
  QString root;
};

}  // namespace

void Recorder::take_passwords(Config& cfg) {
  // Each camera's password is what its token decrypts to under the key on disk or a key the
  // service already holds: a restore puts a new key and the configuration written with it in
  // place one after the other, and a token verifies under its own key alone, so trying both is
  // safe. A token neither decrypts keeps the password held for that camera while it is called at
  // the same address, else the camera is not called at all: called without its password, a
  // camera refuses us, and one that locks accounts locks ours. The service never makes a key:
  // one made now could never decrypt the stored passwords.
  std::shared_ptr<const crypto::Fernet> file_key;
  QString why = QStringLiteral("không có tệp khóa");
  try {
    file_key = crypto::load_key_file();
    if (file_key) why = QStringLiteral("khóa khác hoặc mật khẩu hỏng");
  } catch (const std::exception& e) {
    rlog().error("không đọc được khóa %s: %s", paths::key_file(), e.what());
    why = QStringLiteral("tệp khóa hỏng hoặc không đọc được");
  }
  Ring candidates;
  add_once(candidates, file_key);
  for (const auto& k : keys_) add_once(candidates, k);

  Ring used;
  add_once(used, file_key);  // what the application saves next is made with it
  password_alerts_.clear();
  no_password_.clear();
  for (const auto& cam : cfg.cameras) {
    if (!cam->enabled || cam->password_enc.isEmpty()) continue;
    const QString head = cam->code() + QStringLiteral(": không giải mã được mật khẩu camera bằng khóa ") +
                         paths::key_file() + QStringLiteral(" (") + why + QStringLiteral(")");
    if (auto k = key_for(candidates, cam->password_enc)) {
      add_once(used, k);
      // Only a key held since an earlier file makes it: recorded on, but a restart would lose it.
      if (k != file_key) {
        password_alerts_.push_back({AlertLevel::warn, head + QStringLiteral(" – vẫn ghi bằng khóa đang dùng; "
                                                                            "khởi động lại sẽ dừng camera")});
        rlog().warning("%s", password_alerts_.back().text);
      }
      continue;
    }
    const std::shared_ptr<Camera> held = cfg_ ? cfg_->camera(cam->number) : nullptr;
    std::shared_ptr<const crypto::Fernet> held_key;
    if (held && held->enabled && !held->password_enc.isEmpty() && same_address(*held, *cam))
      held_key = key_for(candidates, held->password_enc);
    if (held_key) {
      cam->password_enc = held->password_enc;  // in memory only: the file keeps its own token
      add_once(used, held_key);
      password_alerts_.push_back({AlertLevel::bad, head + QStringLiteral(" – vẫn ghi bằng mật khẩu đang dùng; hãy nhập lại")});
    } else {
      no_password_.insert(cam->number);
      password_alerts_.push_back({AlertLevel::bad, head + QStringLiteral(" – không gọi camera này; hãy nhập lại mật khẩu")});
    }
    rlog().error("%s", password_alerts_.back().text);
  }
  // Until the new configuration is in force the one before it may still convert with a key it
  // alone needs; reload_if_changed narrows the keys to `keys_` once it is replaced.
  Ring both = used;
  for (const auto& k : keys_) add_once(both, k);
  keys_ = used;
  crypto::use_keys(both);  // every thread of the service converts with these keys, and only them
}

void Recorder::reload_if_changed() {
  bool missing = false;
  const double mtime = mtime_of(paths::config_file(), &missing);
  cfg_missing_ = missing;
  const KeyStamp key = key_stamp();
  if (mtime == cfg_mtime_ && key == key_stamp_) return;
  // The time is remembered only at the end: a reload that fails part-way (file half-written,
  // unreadable disk, bad environment) is tried again at the next pass instead of leaving the
  // service on a half-applied configuration until the file changes again.
  std::shared_ptr<Config> fresh;
  try {
    fresh = std::make_shared<Config>(Config::load({}, config::Strictness::strict, config::AccountsPart::tolerated));
  } catch (const std::exception& e) {
    throw ConfigLoadError(secret::mask(QString::fromUtf8(e.what())).toStdString(),
                          secret::mask(load_reason(e)));
  }
  take_passwords(*fresh);
  key_stamp_ = key;
  const std::shared_ptr<const Config> loaded = fresh;
  const config::Settings& s = loaded->settings;
  const int length = fixed_segment_seconds(s, options_);
  const bool restart_all = length != segment_seconds_;

  cfg_ = loaded;
  crypto::use_keys(keys_);
  locations_ = locations::locations(s);
  root_ = locations_.empty() ? QStringLiteral(".") : locations_.front().path;
  if (!leftovers_ended_) {
    leftovers_ended_ = true;
    end_leftover_recorders();
  }
  for (const locations::Location& loc : locations_) {
    if (!check_root(loc.path).usable()) continue;
    // A folder that cannot be converted must not hold up recording: logged, and tried again at
    // the next reload.
    try {
      const int moved = recordings::migrate_old_layout(loc.path);
      if (moved != 0) {
        rlog().info("%s: đã chuyển %d file sang cấu trúc thư mục ngày/camera", loc.name, moved);
      }
    } catch (const std::exception& e) {
      rlog().error("%s: lỗi khi chuyển cấu trúc thư mục: %s", loc.name, e.what());
    }
  }
  retention_.clean_soon();

  std::vector<Wanted> wanted;
  for (const auto& cam : loaded->cameras) {
    if (!cam->enabled || !cam->record || no_password_.count(cam->number)) continue;
    // One camera whose stored address cannot be built (a typing error in it) is left without
    // jobs; it never keeps the other cameras from being recorded.
    try {
      const QString main = streams::stream_url(*cam, Tier::main);
      const QString root_path = locations::location_for(s, *cam).path;
      std::vector<Wanted> mine;
      if (!main.isEmpty()) mine.push_back({{cam->number, Tier::main}, cam, main, {}, root_path});
      if ((s.record_sub || cam->mode() == config::RecordMode::smart) && streams::has_sub_stream(*cam)) {
        const QString sub = streams::stream_url(*cam, Tier::sub);
        if (!sub.isEmpty() && sub != main) {
          mine.push_back({{cam->number, Tier::sub}, cam, sub, {}, root_path});
        }
      }
      wanted.insert(wanted.end(), mine.begin(), mine.end());
    } catch (const std::exception& e) {
      rlog().error("%s: không tạo được địa chỉ luồng, không ghi camera này: %s", cam->code(), e.what());
    }
  }
  std::map<JobKey, const Wanted*> by_key;
  for (Wanted& w : wanted) {
    w.sig = schedule_signature(s, *w.cam);
    by_key[w.key] = &w;
  }

  std::vector<Job*> to_stop;
  std::vector<JobKey> to_remove;
  for (auto& [key, job] : jobs_.all()) {
    auto it = by_key.find(key);
    if (it == by_key.end() || restart_all || it->second->url != job.url ||
        it->second->sig != job.schedule_sig || it->second->root != job.root) {
      to_stop.push_back(&job);
      to_remove.push_back(key);
    }
  }
  jobs_.stop_soon(to_stop);  // signalled now, ended at later passes: the loop never waits
  for (const JobKey& key : to_remove) jobs_.all().erase(key);
  segment_seconds_ = length;
  for (const Wanted& w : wanted) {
    if (!jobs_.all().count(w.key)) jobs_.all().emplace(w.key, Job(w.cam, w.key.tier, w.url, w.sig, w.root));
  }

  watchers_.sync(*cfg_);

  std::set<int> cams;
  for (const auto& [key, job] : jobs_.all()) cams.insert(key.camera);
  QStringList places;
  for (const locations::Location& loc : locations_) places << loc.name + "=" + loc.path;
  rlog().info(
      "cấu hình: %d camera (%d luồng), ổ: %s, chia file %d phút, lưu %s ngày (nét %d ngày), "
      "giới hạn ổ chính %d GB",
      static_cast<int>(cams.size()), static_cast<int>(jobs_.all().size()), places.join(", "),
      segment_seconds_ / 60,
      s.retention_days == 0 ? QStringLiteral("∞") : QString::number(s.retention_days), s.hd_days,
      s.storage_limit_gb);
  accounts_problem_ = loaded->accounts_refused
                          ? secret::mask(QString::fromUtf8(loaded->accounts_refused->what()))
                          : QString();
  if (!accounts_problem_.isEmpty())
    rlog().error("phần tài khoản trong %s bị từ chối: %s – vẫn ghi hình theo camera và cài đặt của tệp",
                 paths::config_file(), accounts_problem_);
  cfg_mtime_ = mtime;
  cfg_problem_.reset();
}

void Recorder::follow_config() {
  try {
    reload_if_changed();
  } catch (const ConfigLoadError& e) {
    // Tried again at every pass (a file half-written by a saver is whole a moment later), but
    // told once per change of the file: the service keeps recording on the last good one.
    const double mtime = mtime_of(paths::config_file());
    const QString error = QString::fromStdString(e.what());
    if (!cfg_problem_ || cfg_problem_->mtime != mtime || cfg_problem_->error != e.reason)
      rlog().error("không đọc được %s – vẫn ghi theo cấu hình trước: %s", paths::config_file(), error);
    cfg_problem_ = ConfigProblem{mtime, e.reason};
  }
}

}  // namespace korvessa::recorder
