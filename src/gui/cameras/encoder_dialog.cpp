/*
 * Reads a camera's encoder, overlay and clock state on a worker and fills the dialog from it. load
 * numbers each reading, and its completion passes the result to loaded_onvif or loaded_isapi,
 * depending on which kind came back. Whether isapi_osd_ then holds a value decides which way later
 * overlay and clock writes go. After an encoder write another load is started with a check_ tied
 * to its number, and the completion compares the fresh values with those sent. Apply and the
 * preset stay disabled, and the overlay and clock boxes hidden, until a reading allows them.
 */
#include "gui/cameras/encoder_dialog.h"

#include <QCheckBox>
#include <QDialogButtonBox>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QScreen>
#include <QScrollArea>
#include <QTimer>
#include <QVBoxLayout>

#include "core/base/log.h"
#include "core/devices/device_error.h"
#include "gui/cameras/encoder_stream_box.h"
#include "gui/common/guarded_slot.h"
#include "gui/common/window_fit.h"
#include "gui/common/workers.h"

namespace korvessa::gui {

namespace {

const QString ONVIF_READING = QStringLiteral("Đang đọc cấu hình từ camera qua ONVIF…");

QLabel* hint(const QString& text) {
  auto* l = new QLabel(text);
  l->setObjectName(QStringLiteral("HintLabel"));
  l->setWordWrap(true);
  return l;
}

}  // namespace

EncoderDialog::EncoderDialog(const config::Camera& camera, QWidget* parent, std::shared_ptr<Prompter> prompter)
    : QDialog(parent), camera_(camera), prompter_(prompter ? std::move(prompter) : qt_prompter()) {
  setWindowTitle(QStringLiteral("Cấu hình mã hóa – ") + camera_.display_name());
  setMinimumWidth(560);
  status_ = new QLabel(ONVIF_READING);
  status_->setWordWrap(true);
  status_->setTextFormat(Qt::PlainText);  // it quotes camera fault texts
  // Empty until an ONVIF reading arrives; its stream boxes go in here, which keeps them above the
  // overlay and clock boxes.
  body_ = new QVBoxLayout;

  osd_box_ = new QGroupBox(QStringLiteral("Chữ camera tự vẽ lên hình (OSD)"));
  auto* ov = new QVBoxLayout(osd_box_);
  osd_time_ = new QCheckBox(QStringLiteral("Hiện ngày giờ của camera (logo hãng không bị ảnh hưởng)"));
  ov->addWidget(osd_time_);
  ov->addWidget(hint(QStringLiteral("Tắt thì file ghi gốc không còn ngày giờ trên hình – ngày giờ vẫn hiện trên phần mềm "
                                    "(lấy theo tên file). Bật lại bất cứ lúc nào để khôi phục.")));
  osd_box_->hide();

  time_box_ = new QGroupBox(QStringLiteral("Đồng hồ camera"));
  auto* th = new QHBoxLayout(time_box_);
  time_label_ = new QLabel;
  time_label_->setWordWrap(true);
  time_btn_ = new QPushButton(QStringLiteral("Đồng bộ giờ theo máy tính"));
  connect(time_btn_, &QPushButton::clicked, this, [this] { guarded("encoder: clock", [this] { sync_time(); }); });
  th->addWidget(time_label_, 1);
  th->addWidget(time_btn_);
  time_box_->hide();

  preset_btn_ = new QPushButton(QStringLiteral("Tiết kiệm dung lượng (khuyên dùng)"));
  preset_btn_->setToolTip(QStringLiteral("H.265, 15 fps, bitrate vừa đủ nét theo độ phân giải, VBR"));
  connect(preset_btn_, &QPushButton::clicked, this, [this] {
    guarded("encoder: saving preset", [this] {
      // The boxes are looked up at the click, so the preset reaches those of the latest reading
      // and not ones already replaced.
      for (StreamBox* b : boxes_) b->apply_saving_preset();
    });
  });
  // Only loaded_onvif enables this, as an ISAPI reading brings no streams to set.
  preset_btn_->setEnabled(false);

  buttons_ = new QDialogButtonBox(QDialogButtonBox::Apply | QDialogButtonBox::Close);
  apply_button()->setText(QStringLiteral("Áp dụng vào camera"));
  apply_button()->setEnabled(false);
  buttons_->button(QDialogButtonBox::Close)->setText(QStringLiteral("Đóng"));
  // Qt's Apply role emits neither accepted nor rejected, so the button's own click is used; Close
  // has the reject role and arrives through rejected.
  connect(apply_button(), &QPushButton::clicked, this, [this] { guarded("encoder: apply", [this] { apply(); }); });
  connect(buttons_, &QDialogButtonBox::rejected, this, &QDialog::reject);

  auto* top = new QHBoxLayout;
  top->addWidget(status_, 1);
  top->addWidget(preset_btn_);
  // Everything but the button row goes into one scrolled widget, so Apply and Close stay in reach
  // when the content is taller than the screen.
  content_ = new QWidget;
  auto* cv = new QVBoxLayout(content_);
  cv->setContentsMargins(0, 0, 0, 0);
  cv->addLayout(top);
  cv->addLayout(body_);
  cv->addWidget(osd_box_);
  cv->addWidget(time_box_);
  cv->addWidget(hint(QStringLiteral("Lưu ý: Smart Codec (H.265+) của Imou/Dahua không chỉnh được qua ONVIF – nếu cần, "
                                    "bật trong trang cấu hình web của camera.")));
  cv->addStretch(1);
  auto* scroll = new QScrollArea;
  scroll->setWidget(content_);
  // The content follows the width of the scroll area, so long labels wrap; with the horizontal bar
  // off, text could not be scrolled to sideways.
  scroll->setWidgetResizable(true);
  scroll->setFrameShape(QFrame::NoFrame);
  scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  auto* v = new QVBoxLayout(this);
  v->addWidget(scroll, 1);
  v->addWidget(buttons_);

  // This first fit knows no stream boxes yet; each loaded reading asks for another one.
  fit_screen();
  load();
}

// Looks the button up in buttons_, so it must not be called before the constructor has made that
// box.
QPushButton* EncoderDialog::apply_button() const { return buttons_->button(QDialogButtonBox::Apply); }

// The parent's screen is preferred because on the first call the dialog has not been shown and may
// still count as being on another one.
void EncoderDialog::fit_screen() {
  QScreen* screen = parentWidget() ? parentWidget()->screen() : nullptr;
  if (!screen) screen = this->screen();
  if (!screen) return;
  const QRect avail = screen->availableGeometry();
  setMaximumHeight(avail.height() - 40);
  // On an area 800 high, a content hint of 900 and buttons of 40 ask for 980 but get 740, and the
  // rest is scrolled. The height limit set above is 760, so it does not cut into this size.
  const int wanted = content_->sizeHint().height() + buttons_->sizeHint().height() + 40;
  resize(std::min(640, avail.width() - 40), std::min(wanted, avail.height() - 60));
  keep_on_screen(this);
}

// Returns at once; the widgets are filled in the completion. It is called again after writes, so
// several readings can be under way together.
void EncoderDialog::load() {
  // Leaves before loads_ is raised: no reading starts, and in a new dialog the buttons stay
  // disabled.
  if (camera_.host.isEmpty()) {
    status_->setText(QStringLiteral("Camera này không có địa chỉ IP (kết nối qua Agent DVR / URL) – không chỉnh được."));
    return;
  }
  const int number = ++loads_;
  run_async(
      this, [cam = camera_] { return onvif::read_encoder_camera(cam); },
      [this, number](std::optional<onvif::EncoderReading> reading, std::exception_ptr error) {
        guarded("encoder: reading", [&] {
          std::optional<SentCheck> check;
          // Taken out before the error test, so a failed re-read drops its check instead of
          // leaving it behind. With a check waiting for reading 4, reading 3 ending late does not
          // touch it.
          if (check_ && check_->load == number) check.swap(check_);
          if (error) {
            log::get_logger("korvessa.encoder").warning("%s: không đọc được cấu hình: %s", camera_.code(), devices::log_text(error));
            status_->setText(QStringLiteral("✘ Không đọc được cấu hình: ") + devices::error_text(error));
            return;
          }
          // Without an error the optional is taken to hold a reading, of one kind or the other;
          // the std::get further down relies on this branch having returned.
          if (auto* isapi = std::get_if<onvif::IsapiReading>(&*reading)) {
            loaded_isapi(*isapi);
            return;
          }
          auto& onvif_reading = std::get<onvif::OnvifReading>(*reading);
          // Passed as a copy on purpose of the next line: loaded_onvif moves the streams out of
          // its parameter, while check_sent still needs them whole. The check also has to come
          // second, because loaded_onvif writes its own text to the status line.
          loaded_onvif(onvif_reading);
          if (check) check_sent(onvif_reading, *check);
        });
      });
}

void EncoderDialog::loaded_onvif(onvif::OnvifReading reading) {
  client_ = reading.client;
  ctime_ = reading.clock;
  // The camera answers ONVIF now: the overlay and the clock go that way from here on.
  isapi_osd_.reset();
  // The label is shown as markup, so text from the reading is escaped before it goes between the
  // tags.
  time_label_->setText(QStringLiteral("Giờ camera so với máy tính: <b>") + ctime_->text().toHtmlEscaped() +
                       QStringLiteral("</b>") + (ctime_->needs_sync() ? QStringLiteral(" → nên đồng bộ") : QString()));
  time_box_->show();
  // A missing overlay list differs from an empty one: missing hides the box, empty shows it with
  // the tick off.
  osds_ = reading.osds.value_or(std::vector<onvif::OsdElement>{});
  osd_box_->setVisible(reading.osds.has_value());
  osd_time_->setChecked(std::any_of(osds_.begin(), osds_.end(),
                                    [](const onvif::OsdElement& o) { return onvif::is_datetime_osd(*o); }));
  osd_time_->setEnabled(true);
  for (StreamBox* b : boxes_) {
    // deleteLater acts only once control is back in the event loop, so the old box is taken out
    // and hidden now, or it would stand beside the new ones until then.
    body_->removeWidget(b);
    b->hide();
    b->deleteLater();  // an Apply question open meanwhile may still read it
  }
  boxes_.clear();
  for (std::size_t i = 0; i < reading.streams.size(); ++i) {
    auto& [cfg, opts] = reading.streams[i];
    // Position alone decides the title: index 0 is the main stream and each later one gets the
    // secondary title.
    auto* box = new StreamBox(i == 0 ? QStringLiteral("Luồng chính (bản nét)") : QStringLiteral("Luồng phụ (bản nhẹ, xem lưới)"),
                              std::move(cfg), std::move(opts), this);
    body_->addWidget(box);
    boxes_.push_back(box);
  }
  // Put off to the event loop, so the size is worked out after this method has finished changing
  // the content. With the dialog as its context the timer is dropped if the dialog goes first.
  QTimer::singleShot(0, this, [this] { guarded("encoder: fit", [this] { fit_screen(); }); });
  status_->setText(QStringLiteral("Đã đọc cấu hình. Chỉnh rồi bấm 'Áp dụng vào camera'."));
  preset_btn_->setEnabled(true);
  apply_button()->setEnabled(true);
  adjustSize();
}

void EncoderDialog::loaded_isapi(const onvif::IsapiReading& reading) {
  // Having a value here, even false, is what sends overlay and clock writes over ISAPI; the value
  // itself is what osd_changed compares the tick with.
  isapi_osd_ = reading.overlay;
  const QString model = reading.model.isEmpty() ? QStringLiteral("Hikvision") : reading.model;
  status_->setText(QStringLiteral("Camera ") + model +
                   QStringLiteral(" – ONVIF đang tắt trên camera, dùng ISAPI của Hikvision. (Chỉnh mã hóa qua ISAPI chưa hỗ "
                                  "trợ – chỉnh ngày giờ trên hình & đồng hồ.)"));
  osd_box_->show();
  osd_time_->setEnabled(true);
  osd_time_->setChecked(reading.overlay);
  // Changed in a copy, as the reading is const: the T between date and time becomes a space for
  // display.
  QString local = reading.time.local_time;
  local.replace(QLatin1Char('T'), QLatin1Char(' '));
  time_label_->setText(QStringLiteral("Giờ camera: <b>") + local.toHtmlEscaped() + QStringLiteral("</b> (múi giờ ") +
                       reading.time.zone.toHtmlEscaped() + QStringLiteral(", chế độ ") +
                       reading.time.mode.toHtmlEscaped() + QLatin1Char(')'));
  time_box_->show();
  // Needed for the overlay tick, which apply sends even when no stream has changed.
  apply_button()->setEnabled(true);
  QTimer::singleShot(0, this, [this] { guarded("encoder: fit", [this] { fit_screen(); }); });
  adjustSize();
}

void EncoderDialog::sync_time() {
  // No way to the camera is known until a reading has succeeded.
  if (!isapi_osd_ && !client_) return;
  time_btn_->setEnabled(false);
  const bool over_isapi = isapi_osd_.has_value();
  std::optional<camtime::CamTime> current;
  // A failed clock reading is not handed on; camtime::sync then gets an empty optional.
  if (ctime_ && ctime_->error.isEmpty()) current = ctime_;
  run_async(
      this,
      [cam = camera_, over_isapi, current] {
        // Both ways return the text of the time that was set, so one completion serves them.
        if (over_isapi) return isapi::Isapi(cam.host, cam.username, cam.password(), cam.onvif_port).sync_time();
        return camtime::sync(cam, current);
      },
      [this](std::optional<QString> done, std::exception_ptr error) {
        guarded("encoder: clock set", [&] {
          // Enabled before the outcome is looked at, so a failure leaves the button ready for
          // another try.
          time_btn_->setEnabled(true);
          if (error) {
            log::get_logger("korvessa.encoder").warning("%s: không đặt được giờ: %s", camera_.code(), devices::log_text(error));
            // Escaped here, unlike in status_, which is set to plain text and shows error texts as
            // they are.
            time_label_->setText(QStringLiteral("✘ Không đặt được giờ: ") + devices::error_text(error).toHtmlEscaped());
            return;
          }
          log::get_logger("korvessa.encoder").info("%s: đồng bộ giờ camera = %s", camera_.code(), *done);
          time_label_->setText(QStringLiteral("✔ Đã đặt giờ camera: <b>") + done->toHtmlEscaped() + QStringLiteral("</b>"));
        });
      });
}

}  // namespace korvessa::gui
