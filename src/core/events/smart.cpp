/*
 * Defines a `run_once` overload that ignores its arguments and reports zero files handled.
 */
#include "core/events/smart.h"

namespace korvessa::smart {

int run_once(const std::vector<std::shared_ptr<const config::Camera>>&, const QStringList&,
             const config::Settings&, log::Logger&, const std::function<bool()>&, int) {
  return 0;
}

}  // namespace korvessa::smart
