#include "gui/shell/camera_panel.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QScrollArea>
#include <QToolButton>
#include <QTreeWidget>
#include <QVBoxLayout>

#include "gui/common/guarded_slot.h"
#include "gui/shell/window_logic.h"

namespace korvessa::gui {

namespace {

void fill_row(QTreeWidgetItem* item, const window::TreeRow& row) {
  item->setText(0, row.text);
  item->setData(0, Qt::UserRole, row.number);
  item->setToolTip(0, row.tooltip);
  const QColor c = window::row_colour(row.colour);
  item->setData(0, Qt::ForegroundRole, c.isValid() ? QVariant(c) : QVariant());
}

// Rows of the camera list that stay in view however short the window.
constexpr int MIN_TREE_ROWS = 6;

int row_number(const QTreeWidgetItem* item) { return item->data(0, Qt::UserRole).toInt(); }

// A scroll area that asks for what its widget asks for now. QScrollArea keeps the first size hint
// it reads of its widget for good: read while the window is built, before the theme's sheet
// comes, it would keep the panel's unthemed size.
class FollowingScroll : public QScrollArea {
 public:
  using QScrollArea::QScrollArea;
  QSize sizeHint() const override {
    if (!widget()) return QScrollArea::sizeHint();
    const int frame = 2 * frameWidth();
    const int h = fontMetrics().height();
    return (widget()->sizeHint() + QSize(frame, frame)).boundedTo(QSize(36 * h, 24 * h));
  }
};

}  // namespace

CameraPanel::CameraPanel(QWidget* parent) : QFrame(parent) {
  setObjectName(QStringLiteral("SidePanel"));
  box_ = new QVBoxLayout(this);
  box_->setContentsMargins(6, 6, 6, 6);
  auto* title = new QLabel(QStringLiteral("THIẾT BỊ"), this);
  title->setObjectName(QStringLiteral("PanelTitle"));
  tree_ = new QTreeWidget(this);
  tree_->setObjectName(QStringLiteral("CameraTree"));
  tree_->setHeaderHidden(true);
  tree_->setRootIsDecorated(false);
  connect(tree_, &QTreeWidget::itemDoubleClicked, this, [this](QTreeWidgetItem* item, int) {
    guarded("tree double click", [&] { emit camera_activated(row_number(item)); });
  });
  connect(tree_, &QTreeWidget::itemClicked, this, [this](QTreeWidgetItem* item, int) {
    guarded("tree click", [&] { emit camera_clicked(row_number(item)); });
  });
  auto* row = new QHBoxLayout;
  const struct {
    const char* text;
    const char* tip;
    Command command;
  } buttons[] = {
      {"＋", "Thêm camera", Command::add_camera},
      {"✎", "Sửa camera", Command::edit_camera},
      {"🗑", "Xóa camera", Command::delete_camera},
      {"⌕", "Quét camera ONVIF", Command::scan_cameras},
      {"⚙", "Cấu hình mã hóa camera (tiết kiệm dung lượng)", Command::encoder},
  };
  for (const auto& b : buttons) {
    auto* btn = new QToolButton(this);
    btn->setText(QString::fromUtf8(b.text));
    btn->setToolTip(QString::fromUtf8(b.tip));
    btn->setObjectName(QStringLiteral("PanelButton"));
    connect(btn, &QToolButton::clicked, this,
            guarded_slot(b.tip, [this, c = b.command] { emit command_requested(c); }));
    row->addWidget(btn);
  }
  row->addStretch();
  box_->addWidget(title);
  box_->addWidget(tree_, 1);
  box_->addLayout(row);
  // A short screen (1280x720) still shows a usable list: what sits below scrolls rather than
  // squeezing the list to a few rows.
  tree_->setMinimumHeight(MIN_TREE_ROWS * (tree_->fontMetrics().height() + 8) +
                          2 * tree_->frameWidth());
}

void CameraPanel::add_below(QWidget* w) {
  auto* scroll = new FollowingScroll(this);
  scroll->setObjectName(QStringLiteral("SidePanelScroll"));
  scroll->setFrameShape(QFrame::NoFrame);
  scroll->setWidgetResizable(true);
  scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  scroll->viewport()->setAutoFillBackground(false);
  w->setAutoFillBackground(false);
  scroll->setWidget(w);
  // As tall as what it holds while there is room; the list gives way only down to its minimum.
  scroll->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Maximum);
  box_->addWidget(scroll);
}

void CameraPanel::show_cameras(const std::vector<std::shared_ptr<config::Camera>>& cams,
                               const recorder_status::Status& states) {
  bool same = tree_->topLevelItemCount() == static_cast<int>(cams.size());
  for (int i = 0; same && i < tree_->topLevelItemCount(); ++i)
    same = row_number(tree_->topLevelItem(i)) == cams[static_cast<size_t>(i)]->number;
  if (!same) tree_->clear();
  for (size_t i = 0; i < cams.size(); ++i) {
    QTreeWidgetItem* item = same ? tree_->topLevelItem(static_cast<int>(i)) : new QTreeWidgetItem;
    fill_row(item, window::tree_row(*cams[i], states));
    if (!same) tree_->addTopLevelItem(item);
  }
}

std::optional<int> CameraPanel::current_number() const {
  if (const QTreeWidgetItem* item = tree_->currentItem()) return row_number(item);
  return std::nullopt;
}

void CameraPanel::select(int number) {
  for (int i = 0; i < tree_->topLevelItemCount(); ++i) {
    if (row_number(tree_->topLevelItem(i)) == number) {
      tree_->setCurrentItem(tree_->topLevelItem(i));
      return;
    }
  }
}

}  // namespace korvessa::gui
