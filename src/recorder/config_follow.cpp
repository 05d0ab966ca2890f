// Following config.json: reload when its modification time changed, and restart only the jobs
// whose recording really changed (stream address, schedule signature, storage folder, or the
// global file length). Anything else, a camera's name or a GUI setting, never cuts a recording.
#include <sys/stat.h>

#include <cerrno>
#include <set>
#include <system_error>

#include "core/base/fileio.h"
#include "core/base/mask.h"
#include "core/base/paths.h"
#include "core/media/recordings.h"
#include "core/media/streams.h"
#include "core/model/crypto.h"
#include "recorder/rlog.h"
#include "recorder/service.h"

namespace korvessa::recorder {

namespace {

// Modification time of `path` in seconds with fraction; 0.0 when the file does not exist.
double mtime_of(const QString& path) {
  struct stat st {};
  if (::stat(fileio::path_bytes(path).c_str(), &st) != 0) {
    if (errno == ENOENT) return 0.0;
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

// The cameras to record whose stored password the key in force cannot decrypt (another
// machine's key, a damaged or missing key file): they get no job, as they could only be called
// without their password.
std::vector<QString> undecryptable(const Config& cfg) {
  std::vector<QString> out;
  for (const auto& cam : cfg.cameras) {
    if (!cam->enabled || !cam->record || cam->password_enc.isEmpty()) continue;
    bool ok = false;
    try {
      ok = crypto::try_decrypt(cam->password_enc).has_value();
    } catch (const std::exception&) {
    }
    if (!ok) out.push_back(cam->code());
  }
  return out;
}

// What `key` makes of the stored passwords of the cameras the service calls (the enabled ones):
// how many there are, and the codes of those it cannot decrypt.
struct Fit {
  int passwords = 0;
  std::vector<QString> missed;
  int decrypted() const { return passwords - int(missed.size()); }
  // A key and a configuration make a pair when the key decrypts the configuration's passwords;
  // a configuration without passwords goes with any key, or none.
  bool pairs() const { return passwords == 0 || decrypted() > 0; }
};

Fit fit(const crypto::Fernet* key, const Config& cfg) {
  Fit out;
  for (const auto& cam : cfg.cameras) {
    if (!cam->enabled || cam->password_enc.isEmpty()) continue;
    ++out.passwords;
    const QByteArray token = cam->password_enc.toUtf8();
    if (!key || !key->decrypt(std::string_view(token.constData(), std::size_t(token.size()))))
      out.missed.push_back(cam->code());
  }
  return out;
}

QString codes(const std::vector<QString>& list) {
  QStringList out;
  for (const QString& c : list) out << c;
  return out.join(QStringLiteral(", "));
}

struct Wanted {
  JobKey key;
  std::shared_ptr<const Camera> cam;
  QString url;
  QString sig;
  QString root;
};

}  // namespace

void Recorder::reload_if_changed() {
  // The key is followed with the configuration, and the two are taken as a pair: a restore puts
  // a new key and the configuration written with it in place one after the other, and a key
  // replaced by another machine's or deleted must not cost the cameras their passwords (called
  // without one, a camera refuses us, and one that locks accounts locks ours). The service
  // never makes a key: one made now could never decrypt the stored passwords.
  const double mtime = mtime_of(paths::config_file());
  const KeyStamp key = key_stamp();
  if (mtime == cfg_mtime_ && key == key_stamp_) return;
  if (refused_pair_ && refused_pair_->first == mtime && refused_pair_->second == key) return;
  // The time is remembered only at the end: a reload that fails part-way (file half-written,
  // unreadable disk, bad environment) is tried again at the next pass instead of leaving the
  // service on a half-applied configuration until the file changes again.
  std::shared_ptr<const Config> loaded;
  try {
    loaded = std::make_shared<const Config>(Config::load({}, config::Strictness::strict, config::AccountsPart::tolerated));
  } catch (const std::exception& e) {
    throw ConfigLoadError(secret::mask(QString::fromUtf8(e.what())).toStdString());
  }

  // The key file, when it changed since the key in force was taken (or at the first load).
  const bool first = !key_chosen_;
  QString refusal;
  if (first || key != key_stamp_) {
    std::shared_ptr<const crypto::Fernet> file_key;
    QString why = QStringLiteral("không khớp với cấu hình");
    try {
      file_key = crypto::load_key_file();
      if (!file_key) why = QStringLiteral("đã bị xoá");
    } catch (const std::exception& e) {
      rlog().error("không đọc được khóa %s: %s", paths::key_file(), e.what());
      why = QStringLiteral("không đọc được hoặc không chứa khóa hợp lệ");
    }
    const Fit by_file = fit(file_key.get(), *loaded);
    const Fit by_force = fit(key_.get(), *loaded);
    // At the start the service takes what there is and records the cameras it can.
    if (first || by_file.passwords == 0 ||
        (file_key && by_file.pairs() && by_file.decrypted() >= by_force.decrypted())) {
      key_ = file_key;
      key_stamp_ = key;
      key_chosen_ = true;
      crypto::use_key(key_);  // every thread of the service converts with this key, and only it
    } else {
      refusal = QStringLiteral("Khóa ") + paths::key_file() + QStringLiteral(" ") + why +
                QStringLiteral(": không giải mã được mật khẩu camera ") + codes(by_file.missed) +
                QStringLiteral(" – vẫn ghi bằng khóa và cấu hình đang dùng");
    }
  }
  // A new configuration whose passwords the key taken cannot decrypt (copied without its key,
  // or landed before its key) is not taken either, while one is in force to record by.
  bool keep_config = false;
  if (!first && cfg_mtime_ != 0.0 && mtime != cfg_mtime_) {
    const Fit by_key = fit(key_.get(), *loaded);
    if (!by_key.pairs()) {
      keep_config = true;
      refusal = QStringLiteral("Cấu hình ") + paths::config_file() + QStringLiteral(" không khớp với khóa ") +
                paths::key_file() + QStringLiteral(": không giải mã được mật khẩu camera ") + codes(by_key.missed) +
                QStringLiteral(" – vẫn ghi theo cấu hình trước");
    }
  }
  if (!refusal.isEmpty() && (keep_config || mtime == cfg_mtime_)) {
    rlog().error("%s", refusal);
    key_alert_ = refusal;
    refused_pair_ = std::make_pair(mtime, key);
    return;
  }
  const config::Settings& s = loaded->settings;
  const int length = fixed_segment_seconds(s, options_);
  const bool restart_all = length != segment_seconds_;

  cfg_ = loaded;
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
    if (!cam->enabled || !cam->record) continue;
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
  bad_passwords_ = undecryptable(*loaded);
  for (const QString& code : bad_passwords_)
    rlog().error("%s: khóa %s không giải mã được mật khẩu camera – không gọi camera này", code, paths::key_file());
  if (!refusal.isEmpty()) rlog().error("%s", refusal);
  key_alert_ = refusal;
  // A key refused beside a configuration taken: not looked at again until one of them changes.
  if (refusal.isEmpty())
    refused_pair_.reset();
  else
    refused_pair_ = std::make_pair(mtime, key);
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
    if (!cfg_problem_ || cfg_problem_->mtime != mtime || cfg_problem_->error != error)
      rlog().error("không đọc được %s: %s – vẫn ghi theo cấu hình trước", paths::config_file(), error);
    cfg_problem_ = ConfigProblem{mtime, error};
  }
}

}  // namespace korvessa::recorder
