#include "gui/cameras/ptz_panel.h"

#include <QComboBox>
#include <QCoreApplication>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QSlider>
#include <QToolButton>
#include <QThreadPool>
#include <QVBoxLayout>
#include <deque>
#include <functional>
#include <mutex>
#include <type_traits>

#include "core/base/errors.h"
#include "core/base/log.h"
#include "core/devices/device_error.h"
#include "core/devices/ptz_steer.h"
#include "core/model/crypto.h"
#include "gui/common/guarded_slot.h"

namespace korvessa::gui {

namespace ptz_detail {

// A panel's calls, one at a time in order on the shared pool. Owned jointly by the panel and the
// call under way; closing drops the calls still waiting.
class CallQueue : public std::enable_shared_from_this<CallQueue> {
 public:
  // Any thread.
  void push(std::function<void()> call) {
    std::lock_guard lock(mu_);
    if (closed_) return;
    calls_.push_back(std::move(call));
    if (draining_) return;
    draining_ = true;
    QThreadPool::globalInstance()->start([self = shared_from_this()] { self->drain(); });
  }
  // GUI thread, from the panel's destructor: nothing waiting starts any more.
  void close() {
    std::deque<std::function<void()>> dropped;
    {
      std::lock_guard lock(mu_);
      closed_ = true;
      dropped.swap(calls_);
    }
  }

 private:
  void drain() {
    for (;;) {
      std::function<void()> call;
      {
        std::lock_guard lock(mu_);
        if (calls_.empty()) {
          draining_ = false;
          return;
        }
        call = std::move(calls_.front());
        calls_.pop_front();
      }
      call();
    }
  }

  std::mutex mu_;
  std::deque<std::function<void()>> calls_;
  bool draining_ = false;
  bool closed_ = false;
};

// What a call's completion finds the panel by. Completions are posted to the application object,
// which outlives every panel; the panel is looked up only on the GUI thread, where it may have
// gone. Not a QObject, so whichever thread lets go of it last may destroy it.
class Relay {
 public:
  QPointer<PtzPanel> panel;
};

}  // namespace ptz_detail

namespace {

log::Logger& plog() {
  static log::Logger& l = log::get_logger("korvessa.ptz");
  return l;
}

const QString TITLE = QStringLiteral("ĐIỀU KHIỂN XOAY");
const QString CHOOSE = QStringLiteral("Chọn một camera.");
const QString NO_ADDRESS = QStringLiteral("Camera này không có địa chỉ IP – không điều khiển được.");
const QString NO_PASSWORD = QStringLiteral("Không giải mã được mật khẩu camera này (khóa secret.key khác hoặc hỏng) – nhập lại mật khẩu trong phần sửa camera.");
const QString CHECKING = QStringLiteral("Đang kiểm tra camera có xoay được không…");
const QString NOT_STEERABLE = QStringLiteral("Camera này không xoay được (hoặc không hỗ trợ PTZ qua ONVIF).");
const QString READY = QStringLiteral("Giữ mũi tên (trên đây hoặc phím ← → ↑ ↓) để xoay, thả ra để dừng.");
const QString NO_ZOOM = QStringLiteral(" (Camera không có zoom quang.)");

// The pad in row-major order; an empty text is the stop button in the middle.
struct Direction {
  const char* text;
  int pan, tilt;
};
constexpr Direction DIRECTIONS[] = {{"↖", -1, 1}, {"▲", 0, 1},  {"↗", 1, 1},   {"◀", -1, 0}, {"", 0, 0},
                                    {"▶", 1, 0},  {"↙", -1, -1}, {"▼", 0, -1}, {"↘", 1, -1}};

}  // namespace

std::optional<std::shared_ptr<onvif::PtzClient>> PtzConnections::find(const onvif::PtzTarget& target) const {
  const auto it = clients_.find(target);
  if (it == clients_.end()) return std::nullopt;
  return it->second;
}

void PtzConnections::remember(const onvif::PtzTarget& target, std::shared_ptr<onvif::PtzClient> client) {
  std::erase_if(clients_, [&](const auto& entry) { return entry.first.number == target.number; });
  clients_[target] = std::move(client);
}

PtzPanel::PtzPanel(QWidget* parent, std::shared_ptr<PtzConnections> connections, std::shared_ptr<Prompter> prompter)
    : QFrame(parent),
      connections_(connections ? std::move(connections) : std::make_shared<PtzConnections>()),
      prompter_(prompter ? std::move(prompter) : qt_prompter()),
      queue_(std::make_shared<ptz_detail::CallQueue>()),
      relay_(std::make_shared<ptz_detail::Relay>()) {
  setObjectName(QStringLiteral("PtzPanel"));
  relay_->panel = this;
  auto* v = new QVBoxLayout(this);
  v->setContentsMargins(6, 6, 6, 6);
  v->setSpacing(6);
  title_ = new QLabel(TITLE);
  title_->setObjectName(QStringLiteral("PanelTitle"));
  title_->setWordWrap(true);  // the side pane is narrow: the camera's code goes to a second line
  status_ = new QLabel;
  status_->setObjectName(QStringLiteral("HintLabel"));
  status_->setWordWrap(true);
  status_->setTextFormat(Qt::PlainText);  // it quotes camera fault texts
  v->addWidget(title_);
  v->addWidget(status_);

  pad_ = new QWidget;
  auto* grid = new QGridLayout(pad_);
  grid->setSpacing(4);
  grid->setContentsMargins(0, 0, 0, 0);
  for (int i = 0; i < 9; ++i) {
    const Direction& d = DIRECTIONS[i];
    auto* b = new QToolButton;
    b->setObjectName(QStringLiteral("PtzButton"));
    if (!*d.text) {
      b->setText(QStringLiteral("■"));
      b->setToolTip(QStringLiteral("Dừng"));
      connect(b, &QToolButton::clicked, this, [this] { guarded("ptz stop button", [this] { stop(); }); });
    } else {
      b->setText(QString::fromUtf8(d.text));
      b->setAutoRepeat(false);
      const int pan = d.pan, tilt = d.tilt;
      connect(b, &QToolButton::pressed, this,
              [this, pan, tilt] { guarded("ptz pad press", [&] { move(pan, tilt, 0); }); });
      connect(b, &QToolButton::released, this, [this] { guarded("ptz pad release", [this] { stop(); }); });
    }
    grid->addWidget(b, i / 3, i % 3);
  }
  v->addWidget(pad_, 0, Qt::AlignHCenter);

  auto* zoom = new QHBoxLayout;
  zoom_out_ = new QToolButton;
  zoom_out_->setText(QStringLiteral("－ Thu"));
  zoom_out_->setObjectName(QStringLiteral("PtzZoom"));
  zoom_in_ = new QToolButton;
  zoom_in_->setText(QStringLiteral("＋ Phóng"));
  zoom_in_->setObjectName(QStringLiteral("PtzZoom"));
  connect(zoom_out_, &QToolButton::pressed, this, [this] { guarded("ptz zoom out", [this] { move(0, 0, -1); }); });
  connect(zoom_in_, &QToolButton::pressed, this, [this] { guarded("ptz zoom in", [this] { move(0, 0, 1); }); });
  for (QToolButton* b : {zoom_out_, zoom_in_}) {
    connect(b, &QToolButton::released, this, [this] { guarded("ptz zoom release", [this] { stop(); }); });
    zoom->addWidget(b);
  }
  v->addLayout(zoom);

  auto* speed_row = new QHBoxLayout;
  speed_row->addWidget(new QLabel(QStringLiteral("Tốc độ")));
  speed_ = new QSlider(Qt::Horizontal);
  speed_->setRange(1, 10);
  speed_->setValue(5);
  speed_row->addWidget(speed_, 1);
  v->addLayout(speed_row);

  preset_row_ = new QWidget;
  // The list on a line of its own, the buttons below it: side by side, in a narrow pane or the
  // small floating window, the buttons left the list too little room for a name.
  auto* pv = new QVBoxLayout(preset_row_);
  pv->setContentsMargins(0, 0, 0, 0);
  pv->setSpacing(4);
  auto* ph = new QHBoxLayout;
  presets_ = new QComboBox;
  presets_->setToolTip(QStringLiteral("Vị trí đã lưu"));
  // A long name is elided in the closed list; its popup still shows whole names.
  presets_->setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
  presets_->setMinimumContentsLength(6);
  auto* go = new QPushButton(QStringLiteral("Tới"));
  auto* save = new QPushButton(QStringLiteral("Lưu vị trí…"));
  connect(go, &QPushButton::clicked, this, [this] { guarded("ptz preset", [this] { goto_preset(); }); });
  connect(save, &QPushButton::clicked, this, [this] { guarded("ptz save preset", [this] { save_preset(); }); });
  pv->addWidget(presets_);
  ph->addWidget(go);
  ph->addWidget(save);
  pv->addLayout(ph);
  v->addWidget(preset_row_);
  v->addStretch(1);

  set_enabled(false);
  status_->setText(CHOOSE);
}

PtzPanel::~PtzPanel() {
  // No wait for a call under way (a silent camera holds it for its whole time-out): it finishes
  // on the pool and its completion finds no panel.
  queue_->close();
}

template <class Fn, class Done>
void PtzPanel::run(Fn fn, Done done) {
  using R = std::invoke_result_t<Fn&>;
  ++pending_;
  // Only values and the relay cross to the worker; `done` runs on the GUI thread while the panel
  // lives, and is otherwise released unused.
  queue_->push([relay = relay_, fn = std::move(fn), done = std::move(done)]() mutable {
    std::exception_ptr error;
    auto result = std::make_shared<std::conditional_t<std::is_void_v<R>, bool, std::optional<R>>>();
    try {
      if constexpr (std::is_void_v<R>) fn();
      else result->emplace(fn());
    } catch (...) {
      error = std::current_exception();
    }
    QCoreApplication* app = QCoreApplication::instance();
    if (!app) return;  // the application has ended: nobody is left to tell
    QMetaObject::invokeMethod(
        app,
        [relay, result, error, done = std::move(done)]() mutable {
          guarded("ptz completion", [&] {
            PtzPanel* panel = relay->panel;
            if (!panel) return;
            panel->finish(error);
            if constexpr (std::is_void_v<R>) done(error);
            else done(std::move(*result), error);
          });
        },
        Qt::QueuedConnection);
  });
}

void PtzPanel::finish(const std::exception_ptr& error) {
  --pending_;
  if (!error) return;
  // The log keeps the failure's own words; the panel shows the Vietnamese sentence.
  plog().warning("%s: lỗi PTZ: %s", camera_ ? camera_->code() : QStringLiteral("?"),
                 devices::log_text(error));
  status_->setText(QStringLiteral("✘ ") + devices::error_text(error));
}

void PtzPanel::set_enabled(bool on) {
  for (QWidget* w : {pad_, static_cast<QWidget*>(speed_), static_cast<QWidget*>(zoom_in_),
                     static_cast<QWidget*>(zoom_out_), preset_row_})
    w->setEnabled(on);
}

void PtzPanel::set_camera(std::shared_ptr<config::Camera> cam) {
  if (cam == camera_ && !cam) return;
  if (cam && camera_ && cam->number == camera_->number && onvif::ptz_target(*cam) == bound_) {
    camera_ = std::move(cam);  // the same camera reached the same way: nothing to redo
    return;
  }
  camera_ = std::move(cam);
  bind();
}

bool PtzPanel::binding_holds() {
  if (!camera_ || onvif::ptz_target(*camera_) == bound_) return true;
  plog().info("%s: địa chỉ hoặc tài khoản camera đã đổi – kết nối PTZ lại", camera_->code());
  bind();
  return false;
}

void PtzPanel::bind() {
  client_.reset();
  set_enabled(false);
  presets_->clear();
  if (!camera_) {
    bound_ = {};
    title_->setText(TITLE);
    status_->setText(CHOOSE);
    return;
  }
  bound_ = onvif::ptz_target(*camera_);
  title_->setText(TITLE + QStringLiteral(" – ") + camera_->code());
  if (camera_->host.isEmpty()) {
    status_->setText(NO_ADDRESS);
    return;
  }
  if (const auto known = connections_->find(bound_)) {
    connected(bound_, *known);
    return;
  }
  // The worker gets values, never the record, which the main window may rewrite meanwhile.
  QString password;
  try {
    password = camera_->password();
  } catch (const crypto::CryptoError&) {
    status_->setText(NO_PASSWORD);  // never tried without the password it should have
    return;
  }
  status_->setText(CHECKING);
  const onvif::PtzTarget target = bound_;
  run([host = camera_->host, port = camera_->onvif_port, user = camera_->username, password] {
        return std::shared_ptr<onvif::PtzClient>(onvif::PtzClient::connect(host, port, user, password));
      },
      [this, target](std::optional<std::shared_ptr<onvif::PtzClient>> client, std::exception_ptr error) {
        // A failed connection keeps the reason the panel has shown for it (a refused account, a
        // camera out of reach); only a camera that answered without PTZ is called not steerable.
        if (error) return;
        connections_->remember(target, *client);
        connected(target, *client);
      });
}

void PtzPanel::connected(const onvif::PtzTarget& target, const std::shared_ptr<onvif::PtzClient>& client) {
  if (!camera_ || target != bound_ || client_) return;  // a late answer for another binding
  client_ = client;
  if (!client_) {
    status_->setText(NOT_STEERABLE);
    return;
  }
  set_enabled(true);
  zoom_in_->setEnabled(client_->has_zoom());
  zoom_out_->setEnabled(client_->has_zoom());
  status_->setText(client_->has_zoom() ? READY : READY + NO_ZOOM);
  load_presets();
}

void PtzPanel::load_presets() {
  const std::shared_ptr<onvif::PtzClient> c = client_;
  if (!c) return;
  run([c] { return c->presets(); },
      [this, c](std::optional<std::vector<onvif::Preset>> list, std::exception_ptr) {
        if (client_ != c) return;
        presets_->clear();
        if (list)
          for (const onvif::Preset& p : *list) presets_->addItem(p.name, p.token);
        preset_row_->setVisible(c->has_presets());
      });
}

void PtzPanel::move(double pan, double tilt, double zoom) {
  if (!binding_holds()) return;
  // A movement still under way on another camera ends before this one starts.
  if (moving_ && moving_ != client_) stop();
  if (!client_) return;
  const ptz::Velocity v = ptz::at_speed({pan, tilt, zoom}, speed_->value());
  run([c = client_, v] { c->move(v.pan, v.tilt, v.zoom); }, [](std::exception_ptr) {});
  moving_ = client_;
}

void PtzPanel::stop() {
  const std::shared_ptr<onvif::PtzClient> target = moving_ ? moving_ : client_;
  moving_.reset();
  if (!target) return;
  run([target] { target->stop(); }, [](std::exception_ptr) {});
}

void PtzPanel::goto_preset() {
  if (!binding_holds() || !client_) return;
  const QString token = presets_->currentData().toString();
  if (token.isEmpty()) return;
  run([c = client_, token] { c->goto_preset(token); }, [](std::exception_ptr) {});
}

void PtzPanel::save_preset() {
  if (!binding_holds() || !client_) return;
  const std::shared_ptr<onvif::PtzClient> asked_for = client_;
  const auto name = prompter_->get_text(this, QStringLiteral("Lưu vị trí"),
                                        QStringLiteral("Tên vị trí (ví dụ: Cổng, Bãi xe):"), QString());
  if (!name || name->trimmed().isEmpty()) return;
  // The prompt runs its own event loop: the panel may have been rebound meanwhile, and the name
  // belongs to the camera it was asked for.
  if (!binding_holds() || !client_ || client_ != asked_for) return;
  run([c = client_, n = name->trimmed()] { return c->set_preset(n); },
      [this](std::optional<QString>, std::exception_ptr error) {
        if (!error) load_presets();
      });
}

}  // namespace korvessa::gui
