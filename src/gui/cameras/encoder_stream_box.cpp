/*
 * Builds one stream's form from the configuration and options it is given, and turns the widgets
 * back into settings on request. The widgets hold the edited state, while the stored configuration
 * keeps the reported values. A codec change refills the size list and then the estimate; a
 * bitrate, frame rate or VBR change refreshes only the estimate. The preset goes through the same
 * widgets, so the same signals keep the form consistent.
 */
#include "gui/cameras/encoder_stream_box.h"

#include <QCheckBox>
#include <QComboBox>
#include <QFormLayout>
#include <QLabel>
#include <QSpinBox>

#include "core/base/numfmt.h"
#include "core/storage/storage.h"
#include "gui/common/guarded_slot.h"

namespace korvessa::gui {

namespace {

// A value of 0 counts as not reported and gives way to the fallback, which is clamped too: with a
// range of 1 to 12, a fallback of 15 shows 12.
QSpinBox* spin(const onvif::Range& range, int value, int fallback) {
  auto* s = new QSpinBox;
  s->setRange(range.first, range.second);  // the range first, so a value outside it shows clamped
  s->setValue(value ? value : fallback);
  return s;
}

}  // namespace

StreamBox::StreamBox(const QString& title, onvif::EncoderConfig cfg, onvif::EncoderOptions opts, QWidget* parent)
    : QGroupBox(title, parent), cfg_(std::move(cfg)), opts_(std::move(opts)) {
  auto* form = new QFormLayout(this);
  const std::optional<bool> mode = cfg_.vbr();
  auto* current = new QLabel(QStringLiteral("Hiện tại: ") + cfg_.label() +
                             (!mode ? QString() : *mode ? QStringLiteral(", VBR") : QStringLiteral(", CBR")));
  current->setObjectName(QStringLiteral("HintLabel"));
  form->addRow(current);

  encoding_ = new QComboBox;
  for (const QString& name : opts_.encodings)
    encoding_->addItem(name == QLatin1String("H265") ? QStringLiteral("H.265 (tiết kiệm ~40%)") : QStringLiteral("H.264"),
                       name);
  // findData gives -1 for a codec that is not offered; the first entry is then selected instead of
  // none.
  encoding_->setCurrentIndex(std::max(0, encoding_->findData(cfg_.encoding)));
  form->addRow(QStringLiteral("Chuẩn nén:"), encoding_);
  resolution_ = new QComboBox;
  form->addRow(QStringLiteral("Độ phân giải:"), resolution_);
  fps_ = spin(opts_.fps_range, cfg_.fps, 15);
  fps_->setSuffix(QStringLiteral(" fps"));
  form->addRow(QStringLiteral("Khung hình/giây:"), fps_);
  bitrate_ = spin(opts_.bitrate_range, cfg_.bitrate, 1024);
  bitrate_->setSingleStep(128);
  bitrate_->setSuffix(QStringLiteral(" kbps"));
  form->addRow(QStringLiteral("Bitrate tối đa:"), bitrate_);
  gov_ = spin(opts_.gov_range, cfg_.gov, 50);
  gov_->setToolTip(QStringLiteral(
      "Số khung hình giữa 2 khung hình chính (I-frame). Lớn hơn = nhẹ hơn, tua kém chính xác hơn."));
  form->addRow(QStringLiteral("Khoảng khung chính (GOP):"), gov_);
  vbr_ = new QCheckBox(QStringLiteral("VBR – bitrate thay đổi theo cảnh (cảnh tĩnh rất nhẹ)"));
  vbr_->setChecked(mode.value_or(false));
  // Without a reported mode the box stays unchecked and locked, and values() leaves the mode out.
  vbr_->setEnabled(mode.has_value());
  form->addRow(QString(), vbr_);
  estimate_ = new QLabel;
  form->addRow(QStringLiteral("Ước tính:"), estimate_);

  connect(encoding_, &QComboBox::currentIndexChanged, this,
          [this] { guarded("encoder: codec", [this] { fill_resolutions(); }); });
  for (QSpinBox* s : {bitrate_, fps_})
    connect(s, &QSpinBox::valueChanged, this, [this] { guarded("encoder: estimate", [this] { update_estimate(); }); });
  connect(vbr_, &QCheckBox::toggled, this, [this] { guarded("encoder: estimate", [this] { update_estimate(); }); });
  // Needed once by hand: the codec was selected before the signals were connected, so nothing has
  // filled the sizes or the estimate yet.
  fill_resolutions();
}

void StreamBox::fill_resolutions() {
  const QString codec = encoding_->currentData().toString();
  // Read before the list is cleared. On the first call the list is empty, so the configured size
  // is kept instead.
  const QVariant shown = resolution_->currentData();
  const onvif::Resolution kept =
      shown.isValid() ? onvif::Resolution{shown.toSize().width(), shown.toSize().height()}
                      : onvif::Resolution{cfg_.width, cfg_.height};
  const auto sizes = onvif::resolutions_for(opts_, codec, cfg_);
  {
    // Clearing and refilling would otherwise emit index changes for passing states of the list.
    const QSignalBlocker quiet(resolution_);
    resolution_->clear();
    for (const auto& [w, h] : sizes)
      resolution_->addItem(QStringLiteral("%1 x %2  (%3 MP)").arg(w).arg(h).arg(numfmt::qfixed(double(w) * h / 1e6, 1)),
                           QSize(w, h));
    resolution_->setCurrentIndex(onvif::resolution_index(sizes, kept));
  }
  update_estimate();
}

void StreamBox::update_estimate() {
  // Depends on the bitrate and the VBR box alone, so neither size nor codec alters the figure.
  estimate_->setText(QStringLiteral("khoảng ") + storage::human(onvif::bytes_per_day(bitrate_->value(), vbr_->isChecked())) +
                     QStringLiteral("/ngày cho luồng này"));
}

onvif::EncoderSettings StreamBox::values() const {
  const QSize size = resolution_->currentData().toSize();
  onvif::EncoderSettings v;
  v.encoding = encoding_->currentData().toString();
  v.width = size.width();
  v.height = size.height();
  v.fps = fps_->value();
  v.bitrate = bitrate_->value();
  v.gov = gov_->value();
  if (cfg_.vbr()) v.vbr = vbr_->isChecked();
  return v;
}

void StreamBox::apply_saving_preset() {
  // Taken in full before any widget changes, so the signals fired below cannot alter the target.
  const onvif::EncoderSettings want = onvif::saving_preset(values(), opts_, cfg_);
  // The codec first: its list of sizes follows, keeping the chosen one where offered.
  encoding_->setCurrentIndex(std::max(0, encoding_->findData(want.encoding)));
  // Must follow the codec, whose change rebuilds this list; a size missing from the new list falls
  // back to the first entry.
  resolution_->setCurrentIndex(std::max(0, resolution_->findData(QSize(want.width, want.height))));
  fps_->setValue(want.fps);
  bitrate_->setValue(want.bitrate);
  gov_->setValue(want.gov);
  if (vbr_->isEnabled()) vbr_->setChecked(true);
}

}  // namespace korvessa::gui
