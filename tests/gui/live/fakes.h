#pragma once

#include <QFile>
#include <QSize>
#include <QString>
#include <QStringList>
#include <cstddef>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <vector>

#include "gui/live/player.h"
#include "gui/live/tile_core.h"

namespace korvessa::gui::live::testing {

// What a fake player was told and what it shows; outlives the player so tests see its end.
struct FakeScreen {
  unsigned long long wid = 0;
  std::vector<QStringList> commands;
  std::vector<std::pair<QString, QString>> properties;
  bool idle = true;
  bool video = false;
  std::optional<double> time;
  bool shut_down = false;  // commands throw PlayerError
  bool destroyed = false;
  // The fate of the latest loadfile as the player's events tell it, and what a loadfile comes to
  // at once: failed by default, as for a camera that cannot be reached; a screen that plays opens
  // what it is given from then on.
  FileLoad load = FileLoad::loaded;
  FileLoad load_outcome = FileLoad::failed;
  // Commands asked with a reply are answered at once with `reply_error` (nothing: success), or,
  // with `hold_replies`, kept in `held` for the test to answer. A screenshot writes its file:
  // a small one on success, an empty one on an error (as libmpv does on a full disk).
  std::optional<std::string> reply_error;
  bool hold_replies = false;
  std::vector<Player::Reply> held;
  // What end_handle() gives: set, the player's end runs on after it is let go until the test
  // finishes it.
  std::shared_ptr<PlayerEnd> end;
  // What the tile handed on_picture; `picture_up` calls it as the player's events would.
  std::function<void()> picture;

  // The first picture of a load at playback time `t`, told as the real player tells it.
  void picture_up(double t) {
    play(t);
    if (picture) picture();
  }

  // Playing a picture at playback time `t`.
  void play(double t) {
    idle = false;
    video = true;
    time = t;
    load = load_outcome = FileLoad::loaded;
  }
  void go_idle() {
    idle = true;
    video = false;
    time.reset();
  }
  int count(const QString& name) const {
    int n = 0;
    for (const auto& c : commands) n += c.value(0) == name;
    return n;
  }
  std::optional<QStringList> last(const QString& name) const {
    for (auto it = commands.rbegin(); it != commands.rend(); ++it)
      if (it->value(0) == name) return *it;
    return std::nullopt;
  }
  std::optional<QString> property(const QString& name) const {
    for (auto it = properties.rbegin(); it != properties.rend(); ++it)
      if (it->first == name) return it->second;
    return std::nullopt;
  }
};

class FakePlayer final : public Player {
 public:
  explicit FakePlayer(std::shared_ptr<FakeScreen> s) : s_(std::move(s)) {}
  // While `reuse_places` holds, a freed player's place is the next one's, as the allocator often
  // gives it: a tile that knew its player by address alone would take a new player for the one
  // that ended. Off by default, so the address checker still sees a player used after its end.
  static inline bool reuse_places = false;
  static void* operator new(std::size_t size) {
    std::vector<void*>& places = freed();
    if (!reuse_places || places.empty()) return ::operator new(size);
    void* p = places.back();
    places.pop_back();
    return p;
  }
  static void operator delete(void* p) {
    if (reuse_places) freed().push_back(p);
    else ::operator delete(p);
  }
  // Ends the reuse and gives the places still kept back to the allocator.
  static void stop_reusing() {
    reuse_places = false;
    for (void* p : freed()) ::operator delete(p);
    freed().clear();
  }
  ~FakePlayer() override { s_->destroyed = true; }
  void command(const QStringList& args) override {
    if (s_->shut_down) throw PlayerError("shut down");
    s_->commands.push_back(args);
    if (args.value(0) == "stop") s_->go_idle();
    if (args.value(0) == "loadfile") s_->load = s_->load_outcome;
  }
  void command_with_reply(const QStringList& args, Reply done) override {
    command(args);
    if (args.value(0) == "screenshot-to-file") {
      QFile out(args.value(1));
      if (out.open(QIODevice::WriteOnly) && !s_->reply_error) out.write("jpeg");
    }
    if (s_->hold_replies) s_->held.push_back(std::move(done));
    else done(s_->reply_error);
  }
  void set_property(const QString& name, const QString& value) override {
    if (s_->shut_down) throw PlayerError("shut down");
    s_->properties.push_back({name, value});
  }
  bool idle_active() override { return s_->idle; }
  bool has_video_params() override { return s_->video; }
  std::optional<double> playback_time() override { return s_->time; }
  FileLoad file_load() override { return s_->load; }
  std::shared_ptr<PlayerEnd> end_handle() override { return s_->end; }
  void on_picture(std::function<void()> fn) override { s_->picture = std::move(fn); }

 private:
  static std::vector<void*>& freed() {
    static std::vector<void*> places;
    return places;
  }
  std::shared_ptr<FakeScreen> s_;
};

// The widget side of a tile: window ids, spare surfaces, timers and probes held for the test.
class FakeView final : public TileView {
 public:
  std::vector<std::shared_ptr<FakeScreen>> players;  // every player made, in order
  unsigned long long wid = 100;
  unsigned long long next_spare = 500;
  std::optional<unsigned long long> spare;
  int spares_dropped = 0;
  int promotions = 0;
  QSize size{640, 360};
  QString status;
  bool video_shown = false;
  bool fail_creation = false;
  FileLoad load_outcome = FileLoad::failed;  // that of every player made from now on
  struct Later {
    int ms;
    std::function<void()> fn;
  };
  std::vector<Later> later;
  struct Probe {
    QString url;
    int timeout;
    ProbeDone done;
  };
  std::deque<Probe> probes;

  FakeScreen& screen() { return *players.back(); }

  int window_asked = 0;  // asking makes the real widget's native window
  unsigned long long window_id() override {
    ++window_asked;
    return wid;
  }
  QSize surface_size() override { return size; }
  QWidget* surface_widget() override { return nullptr; }
  unsigned long long make_spare_surface() override {
    spare = next_spare++;
    return *spare;
  }
  void promote_spare_surface() override {
    wid = *spare;
    spare.reset();
    ++promotions;
  }
  void drop_spare_surface() override {
    spare.reset();
    ++spares_dropped;
  }
  std::unique_ptr<Player> create_player(unsigned long long w, const QString&) override {
    if (fail_creation) throw PlayerError("mpv_create failed");
    auto s = std::make_shared<FakeScreen>();
    s->wid = w;
    s->load_outcome = load_outcome;
    players.push_back(s);
    return std::make_unique<FakePlayer>(s);
  }
  void set_status(const QString& text) override {
    status = text;
    video_shown = false;
  }
  void show_video() override { video_shown = true; }
  void call_later(int ms, std::function<void()> fn) override { later.push_back({ms, std::move(fn)}); }
  void probe(const QString& url, int timeout, ProbeDone done) override {
    probes.push_back({url, timeout, std::move(done)});
  }
  std::vector<std::pair<QString, bool>> snapshots;  // every snapshot_finished, in order
  void snapshot_finished(const QString& path, bool saved) override { snapshots.push_back({path, saved}); }

  // Runs every delayed start that was asked for.
  void run_later() {
    auto pending = std::move(later);
    later.clear();
    for (auto& l : pending) l.fn();
  }
  void answer_probe(std::optional<probe::ProbeResult> r, std::exception_ptr e = nullptr) {
    Probe p = std::move(probes.front());
    probes.pop_front();
    p.done(std::move(r), e);
  }
};

inline probe::ProbeResult probe_ok() {
  probe::ProbeResult r;
  r.ok = true;
  r.message = "OK";
  r.codec = "h264";
  r.width = 640;
  r.height = 360;
  r.fps = 15;
  return r;
}

inline probe::ProbeResult probe_fault(const QString& message) {
  probe::ProbeResult r;
  r.message = message;
  r.auth_failed = message.contains("(401)");
  return r;
}

}  // namespace korvessa::gui::live::testing
