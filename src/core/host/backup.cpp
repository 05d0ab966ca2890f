#include "core/host/backup.h"

namespace korvessa::backup {

std::vector<QString> auto_backup(const config::Settings&) {
  return {};
}

}  // namespace korvessa::backup
