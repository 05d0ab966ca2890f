#pragma once

#include <QDateTime>
#include <QString>
#include <QStringList>
#include <memory>
#include <optional>

#include "core/model/config.h"
#include "gui/shell/window_logic.h"

// The window's hold on config.json: the one configuration the window edits (shared with the live
// grid and the playback page), the one save, and the merge of what the recording service writes
// into the same file (a camera's new address, its device id and MAC). GUI thread only.
namespace korvessa::gui {

class ConfigStore {
 public:
  // `cfg` arrives as just loaded from the file: what the service writes later is told apart from
  // the operator's edits against it.
  explicit ConfigStore(std::shared_ptr<config::Config> cfg);

  const std::shared_ptr<config::Config>& config() const { return cfg_; }

  // Takes over what the service wrote since the last look, then writes the file. Throws what the
  // save throws.
  void save();
  // Takes over from the file what the service changed since the last look (read again only once
  // the file's modification time moved; an unreadable file is tried again after its next change).
  // Returns the notes "CAM03: old → new" of the cameras whose address changed.
  QStringList sync_addresses();

 private:
  std::shared_ptr<config::Config> cfg_;
  std::optional<QDateTime> file_time_;
  window::KnownFields known_;
};

}  // namespace korvessa::gui
