#include <QComboBox>
#include <QDir>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QSignalBlocker>
#include <QVBoxLayout>
#include <filesystem>
#include <system_error>

#include "core/base/log.h"
#include "gui/common/guarded_slot.h"
#include "gui/setup/setup_wizard.h"
#include "gui/setup/wizard_pages.h"
#include "gui/setup/wizard_rules.h"

namespace korvessa::gui {

namespace rules = wizard_rules;

StoragePage::StoragePage(SetupWizard& wiz) : wiz_(wiz) {
  setTitle(QStringLiteral("Nơi lưu bản ghi"));
  setSubTitle(QStringLiteral("Nên dùng ổ cứng riêng (HDD) cho camera – không lưu trên ổ hệ thống."));
  combo = new QComboBox;
  connect(combo, &QComboBox::currentIndexChanged, this, [this](int) { guarded("storage choice", [&] { changed(); }); });
  auto* browse_btn = new QPushButton(QStringLiteral("Chọn thư mục khác…"));
  auto* disks_btn = new QPushButton(QStringLiteral("Quản lý / định dạng ổ cứng mới…"));
  connect(browse_btn, &QPushButton::clicked, this, [this] { guarded("storage browse", [&] { browse(); }); });
  connect(disks_btn, &QPushButton::clicked, this, [this] { guarded("storage disks", [&] { manage_disks(); }); });
  info = hint_label(QString());
  auto* row = new QHBoxLayout;
  row->addWidget(browse_btn);
  row->addWidget(disks_btn);
  row->addStretch(1);
  auto* v = new QVBoxLayout(this);
  v->addWidget(new QLabel(QStringLiteral("Lưu bản ghi vào:")));
  v->addWidget(combo);
  v->addLayout(row);
  v->addWidget(info);
  v->addStretch(1);
}

void StoragePage::initializePage() { fill(); }

void StoragePage::fill() {
  const auto& env = wiz_.env();
  std::vector<rules::Candidate> candidates;
  try {
    try {
      candidates = rules::disk_candidates(env.list_disks(), env.free_bytes);
    } catch (...) {
      candidates = rules::mount_candidates(env.mounts(), env.free_bytes);
    }
  } catch (...) {
    // Without a readable mount table the configured, hand-picked and home entries remain.
    log::get_logger("korvessa.gui").warning("ổ ghi hình: %s", log::describe(std::current_exception()));
  }
  const auto list = rules::storage_list(candidates, wiz_.config().settings.recordings_dir, custom_, env.home_folder);
  {
    const QSignalBlocker block(combo);
    combo->clear();
    for (const auto& e : list.entries) combo->addItem(e.label, e.folder);
    combo->setCurrentIndex(list.index);
  }
  changed();
}

void StoragePage::changed() {
  const QString path = combo->currentIndex() < 0 ? QString() : combo->currentData().toString();
  const QString probe = rules::existing_ancestor(path, [](const QString& p) {
    std::error_code ec;
    return std::filesystem::exists(std::filesystem::path(p.toStdString()), ec);
  });
  std::int64_t free = 0;
  try {
    free = wiz_.env().free_bytes(probe.isEmpty() ? QStringLiteral(".") : probe);
  } catch (...) {
    free = 0;
  }
  info->setText(rules::free_hint(free, rules::on_system_disk(probe, wiz_.env().user_home)));
}

void StoragePage::browse() {
  const QString folder =
      wiz_.prompter().existing_directory(this, QStringLiteral("Chọn thư mục lưu bản ghi"), QStringLiteral("/mnt"));
  if (folder.isEmpty()) return;
  custom_ = folder;
  wiz_.config().settings.recordings_dir = folder;
  fill();
}

void StoragePage::manage_disks() {
  try {
    wiz_.run_saving_dialog(wiz_.env().disk_dialog, this);
  } catch (...) {
    fill();
    throw;
  }
  fill();
}

bool StoragePage::validatePage() {
  const QString path = combo->currentData().toString();
  std::error_code ec;
  std::filesystem::create_directories(std::filesystem::path(path.toStdString()), ec);
  if (ec) {
    wiz_.prompter().warning(this, QStringLiteral("Nơi lưu"),
                            QStringLiteral("Không tạo được thư mục ") + path + QStringLiteral(":\n") +
                                QString::fromStdString(ec.message()));
    return false;
  }
  wiz_.config().settings.recordings_dir = path;
  return true;
}

}  // namespace korvessa::gui
