// The encoder dialog's writing side: the changed streams and the camera's date-time overlay.
#include <algorithm>
#include <stdexcept>

#include <QCheckBox>
#include <QGroupBox>
#include <QLabel>
#include <QPushButton>

#include "core/base/log.h"
#include "core/devices/device_error.h"
#include "core/devices/osd.h"
#include "core/devices/xml.h"
#include "gui/cameras/encoder_dialog.h"
#include "gui/cameras/encoder_stream_box.h"
#include "gui/common/guarded_slot.h"
#include "gui/common/workers.h"

namespace korvessa::gui {

namespace {

log::Logger& elog() {
  static log::Logger& l = log::get_logger("korvessa.encoder");
  return l;
}

// The overlay backup file could not be parsed; `parser` is the parser's own text, for the log.
struct BackupUnreadable : std::runtime_error {
  // The path and the parser's text are kept apart from what(), so the status line can name the
  // file while the parser's wording goes to the log.
  BackupUnreadable(QString file, QString parser_text)
      : std::runtime_error("overlay backup unreadable"), path(std::move(file)), parser(std::move(parser_text)) {}
  QString path;
  QString parser;
};

}  // namespace

// Sends the two kinds of change separately, each after its own question: the overlay first, then
// the streams. Declining the overlay question does not stop the stream changes.
void EncoderDialog::apply() {
  // Read before any question: a question runs its own event loop, in which a finished re-read
  // replaces (and deletes) the boxes.
  std::vector<StreamChange> changed;
  for (StreamBox* b : boxes_)
    if (b->changed()) changed.push_back({b->title(), b->cfg(), b->values()});
  if (osd_changed()) {
    apply_osd();
    // Ends here when the overlay was the only change, so the message about nothing having changed
    // does not follow its question.
    if (changed.empty()) return;
  }
  if (changed.empty()) {
    prompter_->information(this, QStringLiteral("Không có thay đổi"), QStringLiteral("Cấu hình chưa thay đổi."));
    return;
  }
  apply_encoders(changed);
}

// Asks for confirmation with one line for each changed stream, writes on a worker, and after a
// success starts the re-read that check_sent judges. Declining leaves the boxes and their edits as
// they are.
void EncoderDialog::apply_encoders(const std::vector<StreamChange>& changed) {
  QStringList lines;
  for (const StreamChange& c : changed) {
    QString line = QStringLiteral("• ") + c.title + QStringLiteral(": ") + c.cfg.label() + QStringLiteral(" → ") +
                   onvif::settings_label(c.values);
    // The label leaves out the GOP and the rate control: a change of either is named after it.
    for (const onvif::ValueChange& v : onvif::changed_values(onvif::settings_of(c.cfg), c.values))
      if (v.what == onvif::ValueChange::Value::gop || v.what == onvif::ValueChange::Value::rate_control)
        line += QStringLiteral(", ") + v.name + QLatin1Char(' ') + v.before + QStringLiteral(" → ") + v.after;
    lines << line;
  }
  if (!prompter_->question(this, QStringLiteral("Áp dụng vào camera"),
                           QStringLiteral("Ghi cấu hình mới vào camera?\n\n") + lines.join(QLatin1Char('\n')) +
                               QStringLiteral("\n\nCamera sẽ khởi động lại luồng video vài giây.")))
    return;
  // Fetched after the question, during which a re-read may have put another client in place. The
  // shared pointer also keeps this one alive for the worker.
  const std::shared_ptr<const onvif::EncoderClient> client = client_;
  if (!client) return;
  // Kept off while the write runs. A refusal turns it on again below; after a success the re-read
  // does so once it has loaded.
  apply_button()->setEnabled(false);
  status_->setText(QStringLiteral("Đang ghi cấu hình…"));
  // The worker needs just the configurations and the wanted values; the changes with their titles
  // are kept for the completion.
  std::vector<std::pair<onvif::EncoderConfig, onvif::EncoderSettings>> job;
  for (const StreamChange& c : changed) job.emplace_back(c.cfg, c.values);
  run_async(
      this,
      [client, job] {
        // The first refusal ends the work: the streams before it stay written.
        for (const auto& [cfg, values] : job) client->apply(cfg, values);
      },
      [this, job, changed](std::exception_ptr error) {
        guarded("encoder: written", [&] {
          if (error) {
            elog().warning("%s: camera không nhận cấu hình: %s", camera_.code(), devices::log_text(error));
            status_->setText(QStringLiteral("✘ Camera không nhận cấu hình: ") + devices::error_text(error));
            apply_button()->setEnabled(true);
            return;
          }
          QStringList records;
          for (const auto& entry : job) records << onvif::settings_record(entry.second);
          elog().info("%s: đã đổi cấu hình mã hóa: %s", camera_.code(), records.join(QStringLiteral("; ")));
          status_->setText(QStringLiteral("✔ Đã áp dụng. Đang đọc lại để kiểm tra…"));
          // load must come before the check is stored, because it raises loads_ and the check is
          // tied to that number. With loads_ at 3 the re-read is number 4, so an older reading
          // that ends late cannot be taken for the answer to this write.
          load();
          check_ = SentCheck{loads_, changed};
        });
      });
}

// Sorts the differences between the sent and the re-read values into kept ones, which make the
// check fail, and rounded ones, which count as accepted.
void EncoderDialog::check_sent(const onvif::OnvifReading& reading, const SentCheck& check) {
  // A camera may answer a write as done and keep its old values: only the re-read tells.
  QStringList kept, rounded;
  for (const StreamChange& c : check.sent) {
    // Matched by token and not by position, so the comparison holds if the camera lists its
    // streams in another order.
    const auto it = std::find_if(reading.streams.begin(), reading.streams.end(),
                                 [&](const auto& s) { return s.first.token == c.cfg.token; });
    if (it == reading.streams.end()) {
      kept << c.title + QStringLiteral(": camera không còn cấu hình này");
      continue;
    }
    // The values from before the write are needed as a third point: without them a value left
    // alone could not be told from one moved close to what was sent.
    const onvif::EncoderSettings before = onvif::settings_of(c.cfg), read = onvif::settings_of(it->first);
    const onvif::EncoderOptions& options = it->second;
    // A bitrate or GOP the camera moved to the nearest value of its own step was taken, not
    // refused: told apart from a value it kept.
    const auto judged = [&](const onvif::ValueChange& v) {
      switch (v.what) {
        case onvif::ValueChange::Value::bitrate:
          return onvif::judge_read_back(before.bitrate, c.values.bitrate, read.bitrate, options.bitrate_range);
        case onvif::ValueChange::Value::gop:
          return onvif::judge_gop_read_back(before, c.values, read, options.gov_range);
        // Other kinds of value have no rounding rule here, so a difference in one of them counts
        // as kept.
        default:
          return onvif::ReadBack::kept;
      }
    };
    QStringList values, moved;
    // The sent values go in first, so before is what was sent and after is what the camera
    // reports: 2000 sent and 4096 read gives 4096 followed by 2000 as the sent value.
    for (const onvif::ValueChange& v : onvif::changed_values(c.values, read)) {
      const QString sent = QStringLiteral(" (đã gửi ") + v.before + QLatin1Char(')');
      const onvif::ReadBack how = judged(v);
      if (how == onvif::ReadBack::rounded)
        moved << v.name + QStringLiteral(": camera đã làm tròn thành ") + v.after + sent;
      else if (how == onvif::ReadBack::with_frame_rate)
        moved << v.name + QStringLiteral(": camera đổi theo tốc độ khung hình thành ") + v.after + sent;
      else
        values << v.name + QLatin1Char(' ') + v.after + sent;
    }
    // A stream with one value kept and another rounded appears in both lists.
    if (!values.isEmpty()) kept << c.title + QStringLiteral(": ") + values.join(QStringLiteral(", "));
    if (!moved.isEmpty()) rounded << c.title + QStringLiteral(": ") + moved.join(QStringLiteral(", "));
  }
  // Logged ahead of the verdict, so rounding is on record whether the check passes or fails.
  if (!rounded.isEmpty())
    elog().info("%s: camera chỉnh theo bước hoặc tốc độ khung hình của nó: %s", camera_.code(), rounded.join(QStringLiteral("; ")));
  // Rounded values alone still pass; a single kept value or a vanished stream fails the whole
  // check.
  if (kept.isEmpty()) {
    status_->setText(rounded.isEmpty() ? QStringLiteral("✔ Đã kiểm tra: camera đã nhận đủ cấu hình mới.")
                                       : QStringLiteral("✔ Đã kiểm tra: camera đã nhận cấu hình mới – ") +
                                             rounded.join(QStringLiteral("; ")));
    return;
  }
  elog().warning("%s: camera trả lời đã nhận nhưng giữ giá trị khác: %s", camera_.code(), kept.join(QStringLiteral("; ")));
  QString text = QStringLiteral("✘ Camera trả lời đã nhận nhưng vẫn giữ giá trị khác – ") + kept.join(QStringLiteral("; "));
  if (!rounded.isEmpty()) text += QStringLiteral(". Còn lại: ") + rounded.join(QStringLiteral("; "));
  status_->setText(text);
}

// Compares the tick with the state the last reading found, taken from isapi_osd_ when that has a
// value and from the overlay elements otherwise.
bool EncoderDialog::osd_changed() const {
  if (isapi_osd_) return osd_time_->isChecked() != *isapi_osd_;
  // A hidden box means the reading brought no overlay list, so its tick says nothing. isVisibleTo
  // ignores whether the dialog itself is on screen, which isVisible would not.
  if (!osd_box_->isVisibleTo(this)) return false;
  // This must stay the same test that loaded_onvif sets the tick by, or an untouched dialog would
  // count as changed.
  const bool on = std::any_of(osds_.begin(), osds_.end(), [](const onvif::OsdElement& o) { return onvif::is_datetime_osd(*o); });
  return osd_time_->isChecked() != on;
}

void EncoderDialog::apply_osd() {
  // Read before the question, since a reading that completes while it is open sets the check box
  // anew.
  const bool on = osd_time_->isChecked();
  const QString word = on ? QStringLiteral("bật") : QStringLiteral("tắt");
  if (!prompter_->question(this, QStringLiteral("Chữ ngày giờ của camera"),
                           (on ? QStringLiteral("Bật lại") : QStringLiteral("Tắt")) +
                               QStringLiteral(" dòng ngày giờ do camera vẽ lên hình?")))
    return;
  // The way is settled here and handed to the worker by value, because a reading that completes
  // meanwhile can set or clear isapi_osd_.
  const bool over_isapi = isapi_osd_.has_value();
  run_async(
      this,
      [client = client_, osds = osds_, path = onvif::osd_backup_path(camera_.code()),
       device = onvif::osd_device_key(camera_), cam = camera_, over_isapi, on] {
        // This way uses neither the ONVIF client nor the backup file, so it is done before the
        // client is tested.
        if (over_isapi) {
          isapi::Isapi(cam.host, cam.username, cam.password(), cam.onvif_port).set_datetime_overlay(on, 1);
          return;
        }
        // Thrown and not just returned, so the completion reports a failure instead of a success.
        if (!client) throw onvif::OnvifError(QStringLiteral("Chưa đọc được camera qua ONVIF."));
        if (!on) {
          onvif::datetime_osd_off(*client, osds, path, device);
          return;
        }
        try {
          onvif::datetime_osd_on(*client, osds, path, device);
        } catch (const xml::ParseError& e) {
          // The client turns unreadable camera replies into its own errors: a parse failure here
          // is our backup file, not the camera.
          throw BackupUnreadable(path, QString::fromUtf8(e.what()));
        }
      },
      [this, word](std::exception_ptr error) {
        guarded("encoder: overlay written", [&] {
          if (error) {
            try {
              // An exception_ptr cannot be examined directly; rethrowing it lets the catch clauses
              // tell a damaged backup file from a refusal by the camera.
              std::rethrow_exception(error);
            } catch (const BackupUnreadable& e) {
              elog().warning("%s: tệp sao lưu ngày giờ OSD %s hỏng: %s", camera_.code(), e.path, e.parser);
              status_->setText(QStringLiteral("✘ Không bật lại được ngày giờ: tệp sao lưu ") + e.path +
                               QStringLiteral(" bị hỏng (không đọc được). Xóa tệp này để camera dùng dòng ngày giờ "
                                              "mặc định."));
            } catch (...) {
              elog().warning("%s: camera không nhận thay đổi OSD: %s", camera_.code(), devices::log_text(error));
              status_->setText(QStringLiteral("✘ Camera không nhận thay đổi OSD: ") + devices::error_text(error));
            }
          } else {
            elog().info("%s: %s ngày giờ OSD của camera", camera_.code(), word);
            status_->setText(QStringLiteral("✔ Đã ") + word + QStringLiteral(" ngày giờ của camera. Đang đọc lại…"));
          }
          // Reads again after a failure too: once loaded, the tick matches the camera's real state
          // and osd_changed no longer reports the refused change.
          load();
        });
      });
}

}  // namespace korvessa::gui
