#pragma once

#include <QStringList>
#include <functional>
#include <memory>
#include <vector>

#include "core/base/clock.h"
#include "core/base/log.h"
#include "core/model/config.h"

// Smart recording: trims finished main-stream files of smart-recording cameras to the stretches
// around motion.
// Stand-in: run_once processes no file and returns 0; cleanup_state is real.
namespace korvessa::smart {

// One pass over at most `limit` pending main-stream files of `cameras` under `roots`; calls `stop`
// between files and ends early when it returns true. Returns the number of files processed.
int run_once(const std::vector<std::shared_ptr<const config::Camera>>& cameras,
             const QStringList& roots, const config::Settings& settings, log::Logger& log,
             const std::function<bool()>& stop = {}, int limit = 20);

// Deletes the day state files (smart/YYYY-MM-DD.json in the data folder) of days earlier than
// today minus max(keep_days, 7) days; other names are left alone, a missing folder is no error.
// An operating-system error reaches the caller.
void cleanup_state(int keep_days, const Clock& clock = system_clock());

}  // namespace korvessa::smart
