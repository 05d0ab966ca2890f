#pragma once

#include <QDateTime>
#include <QString>
#include <optional>

#include "core/model/config.h"

// How long the files of a stream are and until when that holds, decided in one place.
namespace korvessa::recorder {

// What the service takes from its environment, read once when the service object is made.
struct RecorderOptions {
  // KORVESSA_SEGMENT_SECONDS: a fixed file length that wins over the setting and over schedule
  // blocks (tests and load runs use it). None when unset.
  std::optional<int> segment_seconds;
  // Set when the variable holds no whole positive number: every configuration load then fails
  // with this text, as a length of 0 or less would make ffmpeg cut at every key frame and leave
  // cleaning no protection window.
  QString segment_seconds_error;

  static RecorderOptions from_environment();
};

// The longest file in minutes: a day (clock-aligned files never run past midnight).
inline constexpr int MAX_FILE_MINUTES = 1440;

// The fixed file length: the option when set, else the setting (15 min to a day). Throws
// std::invalid_argument when the option was refused.
int fixed_segment_seconds(const config::Settings& s, const RecorderOptions& opts);

// The files a process started at `now` writes.
struct SegmentPlan {
  int seconds = 1800;              // file length
  std::optional<QDateTime> until;  // end of the schedule block planned for; none = fixed length
  int block_minutes = 0;           // the block's file length in minutes (when `until` is set)
};

// Fixed length for schedules without rules or with the option set; else the block in force just
// past the hand-over lead, so that a process started in a block's last seconds (as every
// hand-over's is) already records with the next block's length and end. Pure.
SegmentPlan plan_segment(const config::Settings& s, const config::Camera& cam, const QDateTime& now,
                         const RecorderOptions& opts = {});

// A text that changes exactly when the camera's schedule of file lengths does ("uniform" for a
// schedule without rules).
QString schedule_signature(const config::Settings& s, const config::Camera& cam);

}  // namespace korvessa::recorder
