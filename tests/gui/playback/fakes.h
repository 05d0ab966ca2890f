#pragma once

#include <QFile>
#include <QFileInfo>
#include <QString>
#include <QStringList>
#include <QThread>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>
#include <vector>

#include "gui/live/player.h"
#include "gui/playback/day_player.h"

namespace korvessa::gui::playback::testing {

// Holds the calls of workers while set, as a hung or unplugged disk holds a stat or a read;
// counts the calls and tells whether one came on the thread that made the hold (the GUI thread).
class Hold {
 public:
  void set(bool on) {
    {
      std::lock_guard lock(mu_);
      held_ = on;
    }
    cv_.notify_all();
  }
  // A worker's call: waits while held (5 s at most, so a failing test still ends).
  void pass() {
    std::unique_lock lock(mu_);
    ++calls_;
    on_gui_ = on_gui_ || QThread::currentThread() == gui_;
    cv_.wait_for(lock, std::chrono::seconds(5), [this] { return !held_; });
  }
  int calls() {
    std::lock_guard lock(mu_);
    return calls_;
  }
  bool came_on_gui_thread() {
    std::lock_guard lock(mu_);
    return on_gui_;
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  QThread* gui_ = QThread::currentThread();
  bool held_ = false;
  int calls_ = 0;
  bool on_gui_ = false;
};

// What a fake file player was told and what it shows; outlives the player.
struct FakeFile {
  std::vector<QStringList> commands;
  std::vector<std::pair<QString, QString>> properties;
  std::optional<double> pos;  // time-pos
  std::optional<double> read;  // demuxer-cache-time
  std::optional<double> damaged;  // where the demuxer last skipped damaged bytes
  bool eof = false;
  bool destroyed = false;
  live::FileLoad load = live::FileLoad::loaded;     // the fate of the latest loadfile
  live::FileLoad next_load = live::FileLoad::loaded;  // what a loadfile turns it into
  bool alive = true;
  bool refuse_loads = false;  // loadfile throws
  QString refused;  // a command that fails as libmpv's do on a file that failed to load
  std::optional<std::string> reply_error;  // the answer to every command asked with a reply

  QStringList last(const QString& name) const {
    for (auto it = commands.rbegin(); it != commands.rend(); ++it)
      if (it->value(0) == name) return *it;
    return {};
  }
  int count(const QString& name) const {
    int n = 0;
    for (const auto& c : commands) n += c.value(0) == name;
    return n;
  }
  QString property(const QString& name) const {
    for (auto it = properties.rbegin(); it != properties.rend(); ++it)
      if (it->first == name) return it->second;
    return {};
  }
};

class FakeFilePlayer final : public live::Player {
 public:
  explicit FakeFilePlayer(std::shared_ptr<FakeFile> f) : f_(std::move(f)) {}
  ~FakeFilePlayer() override { f_->destroyed = true; }
  void command(const QStringList& args) override {
    if (!f_->alive) throw live::PlayerError("player has shut down");
    if (args.value(0) == "loadfile" && f_->refuse_loads) throw live::PlayerError("loadfile refused");
    f_->commands.push_back(args);
    if (!f_->refused.isEmpty() && args.value(0) == f_->refused) throw live::PlayerError("error running command");
    if (args.value(0) == "loadfile" || args.value(0) == "stop") {
      f_->eof = false;  // the old file's position stays readable for a moment, as in libmpv
    }
    if (args.value(0) == "loadfile") f_->load = f_->next_load;
    if (args.value(0) == "screenshot-to-file" && !f_->pos) throw live::PlayerError("no frame");
  }
  // Answered at once with `reply_error`; a screenshot writes its file, empty on an error.
  void command_with_reply(const QStringList& args, Reply done) override {
    command(args);
    if (args.value(0) == "screenshot-to-file") {
      QFile out(args.value(1));
      if (out.open(QIODevice::WriteOnly) && !f_->reply_error) out.write("jpeg");
    }
    done(f_->reply_error);
  }
  void set_property(const QString& name, const QString& value) override {
    if (!f_->alive) throw live::PlayerError("player has shut down");
    f_->properties.push_back({name, value});
  }
  bool idle_active() override { return !f_->pos; }
  bool has_video_params() override { return f_->pos.has_value(); }
  std::optional<double> playback_time() override { return f_->pos; }
  std::optional<double> time_pos() override { return f_->pos; }
  bool eof_reached() override { return f_->eof; }
  std::optional<double> demuxer_time() override { return f_->read; }
  std::optional<double> damaged_at() override { return f_->damaged; }
  live::FileLoad file_load() override { return f_->load; }
  bool alive() override { return f_->alive; }

 private:
  std::shared_ptr<FakeFile> f_;
};

// The tile side of a day player, recorded for the test.
class FakeDayHost final : public DayHost {
 public:
  bool ready = true;
  unsigned long long wid = 100;
  unsigned long long made_for = 0;
  std::unique_ptr<FakeFilePlayer> made;
  std::vector<std::shared_ptr<FakeFile>> files;  // every player made, in order
  std::vector<QString> statuses;
  std::vector<QString> told;  // the lines put on the picture
  bool surface_shown = false;
  int zoom_resets = 0;
  int loads_applied = 0;
  int overlays = 0;

  FakeFile& file() { return *files.back(); }
  void release() { made.reset(); }
  // Every player made from now on gets these settings first.
  std::function<void(FakeFile&)> on_new_player;

  bool surface_ready() override { return ready; }
  unsigned long long window_id() override { return wid; }
  live::Player* player() override { return made.get(); }
  unsigned long long player_window() override { return made_for; }
  live::Player& ensure_player() override {
    if (!made || made_for != wid) {
      made.reset();
      files.push_back(std::make_shared<FakeFile>());
      if (on_new_player) on_new_player(*files.back());
      made = std::make_unique<FakeFilePlayer>(files.back());
      made_for = wid;
    }
    return *made;
  }
  void drop_player() override { made.reset(); }
  void show_status(const QString& text) override {
    statuses.push_back(text);
    surface_shown = false;
  }
  void show_surface() override { surface_shown = true; }
  void after_load(live::Player&) override { ++loads_applied; }
  void reset_zoom() override { ++zoom_resets; }
  void update_overlay() override { ++overlays; }
  void tell(const QString& text) override { told.push_back(text); }
  // Asked whether a file is there: kept until answer() (the tile asks a worker).
  std::vector<std::pair<QString, std::function<void(bool)>>> asked;
  void ask_file_exists(const QString& path, std::function<void(bool)> answer) override {
    asked.emplace_back(path, std::move(answer));
  }
  // Answers every question asked so far as the disk does now.
  void answer() {
    auto now = std::exchange(asked, {});
    for (auto& [path, reply] : now) reply(QFileInfo::exists(path));
  }
};

}  // namespace korvessa::gui::playback::testing
