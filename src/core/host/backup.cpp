#include "core/host/backup.h"

namespace korvessa::backup {

std::vector<QString> auto_backup(const config::Settings&) {
  // No archive format yet: every location counts as current.
  return {};
}

}  // namespace korvessa::backup
