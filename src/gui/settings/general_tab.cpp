// The "Chung" tab: product name, picture options, snapshot folder, the start-up switches with
// the service's state, the alarm test and the power-on guide.
#include <QApplication>
#include <QCheckBox>
#include <QFormLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSpinBox>
#include <QTimer>
#include <QVBoxLayout>
#include <utility>

#include "core/base/errors.h"
#include "core/base/log.h"
#include "gui/common/guarded_slot.h"
#include "gui/common/workers.h"
#include "gui/host/power_guide.h"
#include "gui/settings/settings_dialog.h"

namespace korvessa::gui {

namespace {

const char* const ALARM_TEST = "🔊 Thử còi";

QCheckBox* check(const QString& text, bool on, QWidget* parent) {
  auto* box = new QCheckBox(text, parent);
  box->setChecked(on);
  return box;
}

// What the host said about the recording service's unit: each query on its own, so one that
// fails (loginctl missing or hanging) leaves the others' answers standing. nullopt where a query
// failed; `errors` holds the raw causes for the log.
struct HostState {
  bool installed = false;
  std::optional<bool> enabled, running, linger;
  std::vector<std::string> errors;
};

template <class Fn>
std::optional<bool> ask(HostState& st, const char* what, const Fn& fn) {
  try {
    return fn();
  } catch (...) {
    st.errors.push_back(std::string(what) + ": " + log::describe(std::current_exception()));
    return std::nullopt;
  }
}

}  // namespace

QWidget* SettingsDialog::general_tab() {
  const config::Settings& s = config_.settings;
  auto* page = new QWidget;
  auto* form = new QFormLayout(page);
  ui_.app_name = new QLineEdit(s.app_name, page);
  form->addRow(QStringLiteral("Tên phần mềm:"), ui_.app_name);
  ui_.show_time = check(QStringLiteral("Hiện ngày giờ trên hình camera"), s.show_time, page);
  form->addRow(QStringLiteral("Hiển thị:"), ui_.show_time);
  ui_.keep_aspect = check(QStringLiteral("Giữ tỉ lệ gốc của hình (bỏ chọn = kéo giãn đầy ô)"), s.keep_aspect, page);
  form->addRow(QString(), ui_.keep_aspect);
  ui_.snapshot_dir = dir_row(form, QStringLiteral("Thư mục ảnh chụp:"), s.snapshot_dir);

  auto* group = new QGroupBox(QStringLiteral("Tự động khởi động (khi mất điện có lại)"), page);
  auto* v = new QVBoxLayout(group);
  ui_.auto_service = check(QStringLiteral("Ghi hình chạy nền ngay khi bật máy (chưa cần đăng nhập, tự "
                                          "chạy lại nếu lỗi)"),
                           false, group);
  ui_.auto_record = check(QStringLiteral("Mở phần mềm là tự bật ghi hình"), s.auto_record, group);
  ui_.auto_gui = check(QStringLiteral("Tự mở phần mềm khi vào Linux"), false, group);
  ui_.start_full = check(QStringLiteral("Mở ở chế độ toàn màn hình (như đầu ghi)"), s.start_fullscreen, group);
  ui_.auto_ip = check(QStringLiteral("Camera mất kết nối → tự quét mạng tìm IP mới (theo serial / MAC) "
                                     "và ghi tiếp"),
                      s.auto_find_ip, group);
  ui_.motion_events = check(QStringLiteral("Nhận sự kiện chuyển động từ camera → đánh dấu khi xem lại "
                                           "(gần như không tốn CPU)"),
                            s.motion_events, group);
  for (QCheckBox* box : {ui_.auto_service, ui_.auto_record, ui_.auto_gui, ui_.start_full, ui_.auto_ip,
                         ui_.motion_events})
    v->addWidget(box);
  ui_.guide_btn = new QPushButton(
      QStringLiteral("Hướng dẫn: máy tự bật khi có điện lại && tự đăng nhập…"), group);
  v->addWidget(ui_.guide_btn);
  connect(ui_.guide_btn, &QPushButton::clicked, this, [this] {
    guarded("power guide", [this] {
      PowerGuideDialog dlg(this);
      env_.run_dialog(dlg);
    });
  });

  auto* alarm_row = new QHBoxLayout;
  ui_.alarm_sound = check(QStringLiteral("Còi báo động khi có cảnh báo đỏ (ngừng ghi, ổ hỏng / mất ổ), "
                                         "kêu tối đa"),
                          s.alarm_sound, group);
  ui_.alarm_minutes = new QSpinBox(group);
  ui_.alarm_minutes->setRange(1, 60);
  ui_.alarm_minutes->setSuffix(QStringLiteral(" phút"));
  ui_.alarm_minutes->setValue(s.alarm_minutes);
  ui_.alarm_minutes->setEnabled(s.alarm_sound);
  connect(ui_.alarm_sound, &QCheckBox::toggled, ui_.alarm_minutes, &QSpinBox::setEnabled);
  ui_.alarm_test = new QPushButton(QString::fromUtf8(ALARM_TEST), group);
  // While the sound plays the button says so (a press then would start no second one) and
  // comes back when it ends.
  alarm_watch_ = new QTimer(this);
  alarm_watch_->setInterval(300);
  connect(alarm_watch_, &QTimer::timeout, this, [this] { guarded("alarm test watch", [this] { watch_alarm(); }); });
  connect(ui_.alarm_test, &QPushButton::clicked, this,
          [this] { guarded_shown("alarm test", *prompter_, this, QStringLiteral("Thử còi"), [this] { test_alarm(); }); });
  alarm_row->addWidget(ui_.alarm_sound);
  alarm_row->addWidget(ui_.alarm_minutes);
  alarm_row->addWidget(ui_.alarm_test);
  alarm_row->addStretch(1);
  v->addLayout(alarm_row);

  ui_.auto_backup = check(QStringLiteral("Tự sao lưu cấu hình mỗi ngày vào ổ ghi hình (thư mục "
                                         "_SaoLuuCauHinh, giữ 30 ngày) – cài lại Linux thì khôi phục từ đây"),
                          s.auto_backup, group);
  ui_.gui_watchdog = check(QStringLiteral("Giao diện bị tắt đột ngột / bị treo → tự mở lại (bấm Thoát "
                                          "thì không mở lại; có hiệu lực từ lần mở phần mềm sau)"),
                           s.gui_watchdog, group);
  v->addWidget(ui_.auto_backup);
  v->addWidget(ui_.gui_watchdog);
  ui_.auto_status = new QLabel(group);
  ui_.auto_status->setObjectName(QStringLiteral("HintLabel"));
  ui_.auto_status->setTextFormat(Qt::PlainText);
  ui_.auto_status->setWordWrap(true);
  v->addWidget(ui_.auto_status);
  form->addRow(group);
  query_host();
  return page;
}

void SettingsDialog::query_host() {
  // The autostart entry is one small file: read here. The unit's state takes systemctl and
  // loginctl, which may hang for their whole time-out: asked on a worker, and until the answer is
  // in the box cannot be changed (Save then leaves the unit as it is).
  if (env_.gui_autostart_enabled) {
    guarded("autostart state", [this] { autostart_enabled_ = env_.gui_autostart_enabled(); });
  }
  ui_.auto_gui->setChecked(autostart_enabled_.value_or(false));
  ui_.auto_gui->setEnabled(autostart_enabled_.has_value());
  ui_.auto_service->setEnabled(false);
  ui_.auto_status->setText(QStringLiteral("Đang kiểm tra dịch vụ ghi hình…"));
  ++pending_work_;
  run_async(
      this,
      [host = env_.host, active = env_.service_active, linger = env_.linger_enabled] {
        HostState st;
        st.installed = host.service_installed();
        if (host.service_enabled) st.enabled = ask(st, "is-enabled", host.service_enabled);
        if (st.installed) {
          // Recording counts whether the unit runs it or it was started directly (before the unit
          // was installed, or when the unit would not start).
          const auto unit = ask(st, "is-active", active);
          const auto direct = ask(st, "pid", host.service_running);
          if (unit.value_or(false) || direct.value_or(false)) st.running = true;
          else if (unit && direct) st.running = false;
          st.linger = ask(st, "linger", linger);
        }
        return st;
      },
      [this](std::optional<HostState> st, std::exception_ptr error) {
        guarded("service state", [&] {
          if (!st) {
            const QString why = QString::fromStdString(errors::message_of(error));
            ui_.auto_status->setText(QStringLiteral("Không kiểm tra được dịch vụ ghi hình: ") + why);
            return;
          }
          for (const auto& why : st->errors)
            log::get_logger("korvessa.gui").warning("trạng thái dịch vụ ghi hình: %s", why);
          service_enabled_ = st->enabled;
          ui_.auto_service->setChecked(st->enabled.value_or(false));
          ui_.auto_service->setEnabled(st->enabled.has_value());
          ui_.auto_status->setText(host_apply::status_text(st->installed, st->running, st->linger));
        });
        done_work();
      });
}

void SettingsDialog::test_alarm() {
  if (!env_.play_alarm || !env_.play_alarm()) {
    tell_no_sound();
    return;
  }
  // A started player has not played yet: one that reaches no sound server ends at once with a
  // failure, which the watch tells as "nothing could play" when it sees the end.
  alarm_pressed_ = true;
  watch_alarm();
}

void SettingsDialog::tell_no_sound() {
  QApplication::beep();
  prompter_->information(this, QStringLiteral("Thử còi"),
                         QStringLiteral("Máy chưa có trình phát âm thanh (paplay) hoặc file âm thanh – "
                                        "chỉ kêu bíp. Cài gói pulseaudio-utils, sound-theme-freedesktop."));
}

void SettingsDialog::watch_alarm() {
  const bool playing = env_.alarm_playing && env_.alarm_playing();
  ui_.alarm_test->setText(playing ? QStringLiteral("🔊 Đang phát…") : QString::fromUtf8(ALARM_TEST));
  ui_.alarm_test->setEnabled(!playing);
  if (playing) {
    if (!alarm_watch_->isActive()) alarm_watch_->start();
    return;
  }
  alarm_watch_->stop();
  const bool pressed = std::exchange(alarm_pressed_, false);
  if (pressed && env_.alarm_failed && env_.alarm_failed()) tell_no_sound();
}

}  // namespace korvessa::gui
