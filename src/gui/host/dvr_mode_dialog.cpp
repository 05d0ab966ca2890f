/*
 * Shows the results of the host checks as a table, runs the fixes the user leaves ticked and
 * checks again. The functions in dvr_view decide texts, colours and default ticks; the dialog only
 * puts them into widgets. Data goes in a circle: reload() stores a check result in items_, fill()
 * draws it, fix_selected() reads the ticks back, runs the fixes and ends in reload(). Table row r
 * stands for items_[r], so both must change together. Checks and fixes work on copies of the
 * settings, and results reach cfg_ only after the worker has returned.
 */
#include "gui/host/dvr_mode_dialog.h"

#include <QCheckBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QPushButton>
#include <QTableWidget>
#include <QVBoxLayout>

#include "gui/common/busy.h"
#include "gui/common/guarded_slot.h"
#include "gui/host/power_guide.h"

namespace korvessa::gui {

namespace dvr_view {

// `ok` has three states: no value gives an amber "?", true a green mark, false a red one. It is
// tested for a value before it is dereferenced.
Row row_of(const dvrmode::Item& item) {
  Row r;
  r.checkable = dvrmode::fixable(item.fix);
  // The default tick needs both conditions, so an unmet item without a fix gets no tick and a
  // fixable item that is already met starts unticked.
  r.checked = r.checkable && dvrmode::not_met(item);
  if (!item.ok) {
    r.mark = QStringLiteral("?");
    r.colour = QStringLiteral("#e0b040");
  } else if (*item.ok) {
    r.mark = QStringLiteral("✔");
    r.colour = QStringLiteral("#4cd07d");
  } else {
    r.mark = QStringLiteral("✖");
    r.colour = QStringLiteral("#ff5c5c");
  }
  r.title = item.title + QStringLiteral("   [") + dvrmode::level_label(item.level) + QStringLiteral("]");
  r.grey = item.level == dvrmode::Level::info;
  r.current = item.current;
  return r;
}

// Green needs both lists empty. Otherwise red means at least one entry in `bad`, and amber means
// only recommended items are open: 0 in `bad` and 2 in `rec` give an amber line with the counts 0
// and 2.
QString summary_html(const std::vector<dvrmode::Item>& items) {
  const auto bad = dvrmode::failing(items);
  const auto rec = dvrmode::failing(items, {dvrmode::Level::recommended});
  if (bad.empty() && rec.empty())
    return QStringLiteral("<b style='color:#4cd07d'>✔ Máy đã sẵn sàng chạy như đầu ghi 24/7.</b>");
  return QStringLiteral("<b style='color:%1'>%2 mục Bắt buộc, %3 mục Nên làm chưa đạt.</b> Mục đã đánh dấu ở cột "
                        "Sửa sẽ được sửa khi bấm «Sửa các mục đã chọn».")
      .arg(bad.empty() ? QStringLiteral("#e0b040") : QStringLiteral("#ff5c5c"))
      .arg(bad.size())
      .arg(rec.size());
}

// Builds up to three paragraphs: what was fixed, what failed, and the restart note. The box
// becomes a warning as soon as one error is present, even if other fixes succeeded.
FixMessage fix_message(const dvrmode::FixOutcome& outcome, const std::vector<dvrmode::Item>& chosen) {
  QString text;
  if (!outcome.done.isEmpty()) text += QStringLiteral("Đã sửa:\n• ") + outcome.done.join(QStringLiteral("\n• "));
  if (!outcome.errors.isEmpty()) {
    // The blank line is only wanted between two lists; with errors alone the text starts at their
    // heading.
    if (!text.isEmpty()) text += QStringLiteral("\n\n");
    text += QStringLiteral("Chưa sửa được:\n• ") + outcome.errors.join(QStringLiteral("\n• "));
  }
  // The note depends on what was chosen, and the break keeps it single when both keys are in the
  // list.
  for (const auto& it : chosen) {
    if (it.key == "autologin" || it.key == "nolock") {
      text += QStringLiteral("\n\nTự đăng nhập / bỏ khóa màn hình có hiệu lực hẳn từ lần khởi động lại máy sau.");
      break;
    }
  }
  return {!outcome.errors.isEmpty(), text.isEmpty() ? QStringLiteral("Không có gì để sửa.") : text};
}

}  // namespace dvr_view

namespace {
const QString TITLE = QStringLiteral("Chế độ đầu ghi");
}

// Empty members of `env` get the real implementation and a null prompter becomes qt_prompter(), so
// a caller replaces just the parts it needs. This has to come before the reload() at the end,
// which already calls env_.check.
DvrModeDialog::DvrModeDialog(config::Config& cfg, QWidget* parent, std::shared_ptr<Prompter> prompter,
                             DvrModeEnv env)
    : QDialog(parent), cfg_(cfg), prompter_(prompter ? std::move(prompter) : qt_prompter()), env_(std::move(env)) {
  if (!env_.check) env_.check = [](const config::Settings& s) { return dvrmode::check(s); };
  if (!env_.fix)
    env_.fix = [](const std::vector<dvrmode::Item>& items, config::Settings& s) { return dvrmode::fix(items, s); };
  if (!env_.save) env_.save = [](const config::Config& c) { c.save(); };
  if (!env_.show_guide)
    env_.show_guide = [](QWidget* w) {
      // exec() blocks until the guide is closed, so a guide on the stack is enough.
      PowerGuideDialog guide(w);
      guide.exec();
    };

  setWindowTitle(QStringLiteral("Kiểm tra chế độ đầu ghi"));
  resize(1000, 600);
  auto* lay = new QVBoxLayout(this);
  summary_ = new QLabel(this);
  summary_->setWordWrap(true);
  summary_->setTextFormat(Qt::RichText);
  lay->addWidget(summary_);

  // Columns: 0 fix box, 1 mark, 2 title, 3 current state. fill() and fix_selected() rely on these
  // indexes.
  table_ = new QTableWidget(0, 4, this);
  table_->setHorizontalHeaderLabels({QStringLiteral("Sửa"), QString(), QStringLiteral("Mục"), QStringLiteral("Hiện tại")});
  table_->horizontalHeader()->setSectionResizeMode(QHeaderView::ResizeToContents);
  table_->horizontalHeader()->setStretchLastSection(true);
  table_->verticalHeader()->setVisible(false);
  table_->verticalHeader()->setDefaultSectionSize(26);
  // Text cells are editable by default in Qt; this makes them read-only. The boxes in column 0
  // still toggle, since they depend on the item flags and not on edit triggers.
  table_->setEditTriggers(QAbstractItemView::NoEditTriggers);
  table_->setSelectionBehavior(QAbstractItemView::SelectRows);
  table_->setSelectionMode(QAbstractItemView::SingleSelection);
  table_->setWordWrap(false);
  lay->addWidget(table_, 1);

  detail_ = new QLabel(this);
  detail_->setObjectName(QStringLiteral("HintLabel"));
  detail_->setWordWrap(true);
  // Hints are shown literally, so a "<" or "&" in one is not taken for markup.
  detail_->setTextFormat(Qt::PlainText);
  detail_->setMinimumHeight(40);
  lay->addWidget(detail_);

  auto* row1 = new QHBoxLayout;
  bios_ = new QCheckBox(QStringLiteral("Tôi đã cài BIOS: máy tự bật khi có điện lại"), this);
  // Set before toggled is connected below; otherwise a stored "on" would start a check run while
  // the dialog is still being built.
  bios_->setChecked(cfg_.settings.bios_power_done);
  auto* guide = new QPushButton(QStringLiteral("Hướng dẫn BIOS…"), this);
  remind_ = new QCheckBox(QStringLiteral("Nhắc trên băng cảnh báo khi còn mục Bắt buộc chưa đạt"), this);
  remind_->setChecked(cfg_.settings.dvr_mode_remind);
  row1->addWidget(bios_);
  row1->addWidget(guide);
  row1->addStretch(1);
  row1->addWidget(remind_);
  lay->addLayout(row1);

  auto* note = new QLabel(QStringLiteral("Mục cần quyền quản trị (tự đăng nhập, chặn ngủ, đồng bộ giờ, tự cập nhật): "
                                         "hệ thống hỏi mật khẩu máy 1 lần. Ghi hình không bị gián đoạn khi sửa."),
                          this);
  note->setObjectName(QStringLiteral("HintLabel"));
  note->setWordWrap(true);
  lay->addWidget(note);

  auto* row2 = new QHBoxLayout;
  fix_btn_ = new QPushButton(QStringLiteral("🛠 Sửa các mục đã chọn"), this);
  fix_btn_->setObjectName(QStringLiteral("PrimaryButton"));
  auto* again = new QPushButton(QStringLiteral("⟳ Kiểm tra lại"), this);
  auto* close = new QPushButton(QStringLiteral("Đóng"), this);
  row2->addWidget(fix_btn_);
  row2->addWidget(again);
  row2->addStretch(1);
  row2->addWidget(close);
  lay->addLayout(row2);

  // A check run that fails from a button leaves the table as it was and says why.
  auto reload_shown = [this] {
    try {
      reload();
    } catch (const std::exception& e) {
      prompter_->warning(this, TITLE, QStringLiteral("Không kiểm tra được: ") + QString::fromUtf8(e.what()));
    }
  };
  connect(table_, &QTableWidget::itemSelectionChanged, this, [this] { guarded("dvr selection", [&] { selected(); }); });
  // reload_shown is a local of the constructor, so the slot keeps its own copy.
  connect(bios_, &QCheckBox::toggled, this, [this, reload_shown](bool on) {
    guarded("dvr bios", [&] {
      // Must precede the reload, which copies cfg_.settings: the check then already sees the new
      // answer.
      cfg_.settings.bios_power_done = on;
      reload_shown();
    });
  });
  connect(remind_, &QCheckBox::toggled, this,
          [this](bool on) { guarded("dvr remind", [&] { cfg_.settings.dvr_mode_remind = on; }); });
  connect(guide, &QPushButton::clicked, this, [this] { guarded("dvr guide", [&] { env_.show_guide(this); }); });
  connect(fix_btn_, &QPushButton::clicked, this, [this] { guarded("dvr fix", [&] { fix_selected(); }); });
  connect(again, &QPushButton::clicked, this, [reload_shown] { guarded("dvr reload", [&] { reload_shown(); }); });
  connect(close, &QPushButton::clicked, this, [this] { guarded("dvr close", [&] { accept(); }); });

  // Called directly and not through reload_shown: if the first check throws, the exception leaves
  // the constructor and no dialog comes into being.
  reload();
}

void DvrModeDialog::reload() {
  // The worker gets its own copies of the settings and of the function, so it touches neither cfg_
  // nor the dialog.
  const config::Settings copy = cfg_.settings;
  auto check = env_.check;
  // items_ is assigned only once the check has returned. A throw skips both this and fill(), so
  // the rows and items_ still match.
  items_ = wait_off_thread(this, QStringLiteral("Đang kiểm tra máy…"), [check, copy] { return check(copy); });
  fill();
}

// Redraws the whole table from items_. Ticks are derived anew from the results, so whatever the
// user had ticked or unticked before is lost.
void DvrModeDialog::fill() {
  table_->setRowCount(int(items_.size()));
  for (int r = 0; r < int(items_.size()); ++r) {
    const dvr_view::Row row = dvr_view::row_of(items_[size_t(r)]);
    auto* fix = new QTableWidgetItem;
    fix->setFlags(row.checkable ? Qt::ItemIsUserCheckable | Qt::ItemIsEnabled | Qt::ItemIsSelectable
                                : Qt::ItemIsEnabled | Qt::ItemIsSelectable);
    // Qt draws a box only for an item that has a check state, so rows that cannot be fixed get
    // none at all.
    if (row.checkable) fix->setCheckState(row.checked ? Qt::Checked : Qt::Unchecked);
    auto* mark = new QTableWidgetItem(row.mark);
    mark->setForeground(QColor(row.colour));
    mark->setTextAlignment(Qt::AlignCenter);
    auto* title = new QTableWidgetItem(row.title);
    if (row.grey) title->setForeground(QColor(QStringLiteral("#8a94a0")));
    table_->setItem(r, 0, fix);
    table_->setItem(r, 1, mark);
    table_->setItem(r, 2, title);
    table_->setItem(r, 3, new QTableWidgetItem(row.current));
  }
  summary_->setText(dvr_view::summary_html(items_));
  // Without items there is no row to select, so the hint is cleared here.
  if (!items_.empty())
    table_->selectRow(0);
  else
    detail_->clear();
}

void DvrModeDialog::selected() {
  // currentRow() is -1 when no cell is current; the range check turns that into an empty hint.
  const int r = table_->currentRow();
  detail_->setText(r >= 0 && r < int(items_.size()) ? items_[size_t(r)].hint : QString());
}

// Collects the ticked items, runs their fixes, merges and saves the settings, reports, then checks
// again. Exceptions from the run or the save pass on to the caller.
void DvrModeDialog::fix_selected() {
  std::vector<dvrmode::Item> chosen;
  for (int r = 0; r < int(items_.size()); ++r) {
    const auto* cell = table_->item(r, 0);
    // An item without a check state reads as unchecked, and a missing cell is skipped.
    if (dvrmode::fixable(items_[size_t(r)].fix) && cell && cell->checkState() == Qt::Checked)
      chosen.push_back(items_[size_t(r)]);
  }
  if (chosen.empty()) {
    prompter_->information(this, TITLE, QStringLiteral("Chưa chọn mục nào ở cột Sửa."));
    return;
  }
  // Keeps the button from starting a second run while the first is in progress.
  fix_btn_->setEnabled(false);
  // Carries the outcome and the changed settings out of the worker as one value.
  struct Done {
    dvrmode::FixOutcome outcome;
    config::Settings settings;
  };
  Done done;
  try {
    auto fix = env_.fix;
    done = wait_off_thread(this, QStringLiteral("Đang sửa… (có thể hệ thống hỏi mật khẩu quản trị)"),
                           [fix, chosen, s = cfg_.settings]() mutable {
                             // The fix changes its settings argument in place. Here that is the
                             // lambda's own copy, which is why the lambda is mutable.
                             dvrmode::FixOutcome out = fix(chosen, s);
                             return Done{std::move(out), std::move(s)};
                           });
  } catch (...) {
    // Without this a failed run would leave the button disabled. cfg_ has not been changed or
    // saved at this point.
    fix_btn_->setEnabled(true);
    throw;
  }
  fix_btn_->setEnabled(true);
  // The fixes switch on these three; everything else in the settings stays as the GUI left it.
  cfg_.settings.gui_watchdog = cfg_.settings.gui_watchdog || done.settings.gui_watchdog;
  // The OR only ever switches a flag on: true in cfg_ and false in the returned copy stays true,
  // false and true becomes true.
  cfg_.settings.auto_backup = cfg_.settings.auto_backup || done.settings.auto_backup;
  cfg_.settings.alarm_sound = cfg_.settings.alarm_sound || done.settings.alarm_sound;
  // Saved even when the outcome lists errors, so the flags set by the fixes that worked are kept.
  env_.save(cfg_);
  const dvr_view::FixMessage msg = dvr_view::fix_message(done.outcome, chosen);
  if (msg.warning)
    prompter_->warning(this, TITLE, msg.text);
  else
    prompter_->information(this, TITLE, msg.text);
  // Runs after the message box is closed, so the table shows the state the fixes really left.
  reload();
}

// Saves first: if that throws, the dialog stays open.
void DvrModeDialog::accept() {
  env_.save(cfg_);
  QDialog::accept();
}

}  // namespace korvessa::gui
