#include "gui/playback/event_panel.h"

#include <QCheckBox>
#include <QComboBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QListWidget>
#include <QScrollBar>
#include <QToolButton>
#include <QVBoxLayout>

#include "core/events/event_store.h"
#include "gui/common/guarded_slot.h"
#include "gui/common/stored_image.h"
#include "gui/common/workers.h"

namespace korvessa::gui::playback {

namespace {

QString time_text(wall::LocalTime t, const char* format) {
  return wall::to_qdatetime(t).toString(QString::fromLatin1(format));
}

// The events folder, once per fill (finding it makes sure it exists); empty when it cannot be
// made (every row then shows the placeholder like any other missing picture).
QString events_folder() {
  try {
    return events::events_dir();
  } catch (const std::exception&) {
    return {};
  }
}

// The thumbnail's path inside the events folder; none when the event has none or names a place
// outside it.
std::optional<QString> thumb_of(const QString& folder, const events::Event& ev) {
  if (folder.isEmpty() || ev.thumb.isEmpty() || ev.thumb.startsWith(QLatin1Char('/')) ||
      ev.thumb.split(QLatin1Char('/')).contains(QStringLiteral("..")))
    return std::nullopt;
  return folder + QLatin1Char('/') + ev.thumb;
}

// The path a row keeps for its thumbnail (the event itself sits under Qt::UserRole).
constexpr int THUMB_ROLE = Qt::UserRole + 1;

// Pictures larger than this are not thumbnails anybody wrote for us: not decoded.
constexpr int MAX_THUMB_SIDE = 8192;
// A thumbnail the service wrote is a few tens of kilobytes; a file past this is not read.
constexpr std::size_t MAX_THUMB_BYTES = 4u << 20;

// One thumbnail read and scaled to fit THUMB; a null image when it is missing, unreadable,
// implausibly large, or anything but a regular file (a FIFO in its place would hold the worker).
// Runs off the GUI thread.
QImage read_thumbnail(const QString& path) {
  return read_stored_image(path, {MAX_THUMB_BYTES, MAX_THUMB_SIDE}, THUMB);
}

}  // namespace

QString dur(int sec) {
  if (sec < 60) return QString::number(sec) + QLatin1Char('s');
  return QStringLiteral("%1p%2s").arg(sec / 60).arg(sec % 60, 2, 10, QLatin1Char('0'));
}

EventPanel::EventPanel(QWidget* parent) : QFrame(parent) {
  setObjectName(QStringLiteral("SidePanel"));
  setMinimumWidth(220);
  setMaximumWidth(320);
  placeholder_ = QPixmap(THUMB);
  // Fixed, not themed: the dark of an empty video tile.
  placeholder_.fill(QColor(0x0e, 0x11, 0x14));

  auto* box = new QVBoxLayout(this);
  box->setContentsMargins(6, 6, 6, 6);
  auto* header = new QHBoxLayout;
  auto* title = new QLabel(QStringLiteral("SỰ KIỆN"));
  title->setObjectName(QStringLiteral("PanelTitle"));
  header->addWidget(title);
  header->addStretch();
  reload_ = new QToolButton;
  reload_->setObjectName(QStringLiteral("PanelButton"));
  reload_->setText(QStringLiteral("\u21bb"));
  reload_->setToolTip(QStringLiteral("Tải lại danh sách sự kiện"));
  header->addWidget(reload_);
  box->addLayout(header);

  cam_filter_ = new QComboBox;
  box->addWidget(cam_filter_);
  count_ = new QLabel;
  count_->setObjectName(QStringLiteral("HintLabel"));
  box->addWidget(count_);

  list_ = new QListWidget;
  list_->setObjectName(QStringLiteral("CameraTree"));
  list_->setIconSize(THUMB);
  list_->setSpacing(2);
  list_->setWordWrap(true);
  list_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  box->addWidget(list_, 1);

  skip_ = new QCheckBox(QStringLiteral("Chỉ phát đoạn có sự kiện"));
  skip_->setToolTip(QStringLiteral("Khi phát, tự nhảy qua các đoạn không có chuyển động"));
  box->addWidget(skip_);
  // The orange is the timeline's motion colour, fixed like it.
  auto* legend = new QLabel(QStringLiteral(
      "<span style=\"color:#ff9800\">\u25ac</span> chuyển động trên thanh thời gian"));
  legend->setObjectName(QStringLiteral("BigInfo"));
  legend->setTextFormat(Qt::RichText);
  // At the column's usual 240 px the line is a few pixels too long: it wraps rather than clips.
  legend->setWordWrap(true);
  box->addWidget(legend);

  connect(reload_, &QToolButton::clicked, this, &EventPanel::refresh_requested);
  connect(cam_filter_, &QComboBox::currentIndexChanged, this,
          [this](int) { guarded("event list", [this] { fill(); }); });
  auto clicked = [this](QListWidgetItem* item) {
    if (item) emit event_clicked(item->data(Qt::UserRole).value<events::Event>());
  };
  connect(list_, &QListWidget::itemClicked, this, guarded_slot("event pick", clicked));
  connect(list_, &QListWidget::itemActivated, this, guarded_slot("event pick", clicked));
  connect(skip_, &QCheckBox::toggled, this, &EventPanel::skip_toggled);
}

void EventPanel::set_events(std::vector<events::Event> events, CameraCodes codes) {
  const QVariant keep = cam_filter_->currentData();
  events_ = std::move(events);
  codes_ = std::move(codes);
  // Only the pictures of the events handed over are kept.
  const QString folder = events_folder();
  std::set<QString> wanted;
  for (const auto& ev : events_)
    if (const std::optional<QString> path = thumb_of(folder, ev)) wanted.insert(*path);
  std::erase_if(thumbs_, [&](const auto& kv) { return !wanted.count(kv.first); });
  cam_filter_->blockSignals(true);
  cam_filter_->clear();
  cam_filter_->addItem(QStringLiteral("Tất cả camera đang xem"), QVariant());
  for (const auto& [number, code] : codes_) cam_filter_->addItem(code, number);
  int chosen = 0;
  if (keep.isValid())
    for (int i = 1; i < cam_filter_->count(); ++i)
      if (cam_filter_->itemData(i).toInt() == keep.toInt()) chosen = i;
  cam_filter_->setCurrentIndex(chosen);
  cam_filter_->blockSignals(false);
  fill();
}

std::vector<events::Event> EventPanel::visible_events() const {
  const QVariant n = cam_filter_->currentData();
  if (!n.isValid()) return events_;
  std::vector<events::Event> out;
  for (const auto& ev : events_)
    if (ev.cam == n.toInt()) out.push_back(ev);
  return out;
}

QString EventPanel::code_of(int cam) const {
  for (const auto& [number, code] : codes_)
    if (number == cam) return code;
  return QStringLiteral("CAM%1").arg(cam, 2, 10, QLatin1Char('0'));
}

void EventPanel::fill() {
  const int scrolled = list_->verticalScrollBar()->value();
  list_->clear();
  const std::vector<events::Event> evs = visible_events();
  const auto& labels = events::type_labels();
  std::vector<QString> missing;
  const QString folder = events_folder();
  for (const auto& ev : evs) {
    const auto label = labels.find(ev.type);
    auto* item = new QListWidgetItem(
        time_text(ev.start, "HH:mm:ss") + QStringLiteral("  ") + code_of(ev.cam) +
        QLatin1Char('\n') + (label != labels.end() ? label->second : ev.type) +
        QStringLiteral(" \u00b7 ") + dur(ev.seconds()));
    const std::optional<QString> path = thumb_of(folder, ev);
    const auto known = path ? thumbs_.find(*path) : thumbs_.end();
    item->setIcon(known != thumbs_.end() ? known->second : placeholder_);
    if (path) {
      item->setData(THUMB_ROLE, *path);
      if (known == thumbs_.end() && !loading_.count(*path)) missing.push_back(*path);
    }
    item->setData(Qt::UserRole, QVariant::fromValue(ev));
    item->setToolTip(time_text(ev.start, "dd/MM/yyyy HH:mm:ss") + QStringLiteral(" \u2013 ") +
                     time_text(ev.end, "HH:mm:ss"));
    list_->addItem(item);
  }
  count_->setText(evs.empty() ? QStringLiteral("Không có sự kiện trong ngày")
                              : QString::number(evs.size()) + QStringLiteral(" sự kiện"));
  // The view lays its items out lazily; the scroll bar knows the new length only after that.
  list_->doItemsLayout();
  list_->verticalScrollBar()->setValue(scrolled);
  if (!missing.empty()) load_thumbnails(std::move(missing));
}

void EventPanel::load_thumbnails(std::vector<QString> paths) {
  for (const QString& p : paths) loading_.insert(p);
  auto read = [paths] {
    std::vector<std::pair<QString, QImage>> out;
    for (const QString& p : paths) {
      QImage img = read_thumbnail(p);
      if (!img.isNull()) out.emplace_back(p, std::move(img));
    }
    return out;
  };
  run_async(this, std::move(read),
            [this, paths](std::optional<std::vector<std::pair<QString, QImage>>> pictures,
                          std::exception_ptr) {
              thumbnails_arrived(pictures ? *pictures : std::vector<std::pair<QString, QImage>>{},
                                 paths);
            });
}

// A picture that could not be read is not kept: a later fill tries it again (the thumbnail of an
// event may be written after the event is listed).
void EventPanel::thumbnails_arrived(const std::vector<std::pair<QString, QImage>>& pictures,
                                    const std::vector<QString>& asked) {
  for (const QString& p : asked) loading_.erase(p);
  // Pictures of events no longer listed are dropped; the rows say which are still wanted.
  std::set<QString> wanted;
  for (int i = 0; i < list_->count(); ++i) wanted.insert(list_->item(i)->data(THUMB_ROLE).toString());
  std::map<QString, QPixmap> got;
  for (const auto& [path, img] : pictures)
    if (wanted.count(path)) got.emplace(path, QPixmap::fromImage(img));
  if (got.empty()) return;
  thumbs_.insert(got.begin(), got.end());
  for (int i = 0; i < list_->count(); ++i) {
    QListWidgetItem* item = list_->item(i);
    const auto it = got.find(item->data(THUMB_ROLE).toString());
    if (it != got.end()) item->setIcon(it->second);
  }
}

}  // namespace korvessa::gui::playback
