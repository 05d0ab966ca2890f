#include "gui/shell/config_store.h"

#include <QFileInfo>

#include "core/base/paths.h"

namespace korvessa::gui {

ConfigStore::ConfigStore(std::shared_ptr<config::Config> cfg)
    : cfg_(std::move(cfg)), known_(window::service_fields_of(*cfg_)) {}

void ConfigStore::save() {
  // Taken over first, so this save never writes the service's old values back.
  sync_addresses();
  cfg_->save();
  known_ = window::service_fields_of(*cfg_);
}

QStringList ConfigStore::sync_addresses() {
  const QFileInfo info(paths::config_file());
  if (!info.exists()) return {};
  const QDateTime mtime = info.fileTime(QFileDevice::FileModificationTime);
  if (file_time_ && *file_time_ == mtime) return {};
  file_time_ = mtime;
  config::Config file;
  try {
    file = config::Config::load(paths::config_file());
  } catch (const std::exception&) {
    return {};  // read again once the file changes
  }
  return window::merge_service_fields(*cfg_, file, known_);
}

}  // namespace korvessa::gui
