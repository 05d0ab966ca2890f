#pragma once

#include <QString>
#include <QStringList>

#include "core/base/ids.h"
#include "core/base/local_time.h"

namespace korvessa::testing {

// What the recording files of a fixture hold. Key frames fall on every whole second, as a camera
// with a one-second GOP sends them, so stream-copy cuts land exactly on the asked times.
struct ClipShape {
  int width = 320;
  int height = 240;
  QString encoder = QStringLiteral("libx264");  // or "libx265"
  bool audio = true;
  // lavfi video source ("testsrc2", or "color=c=0x808080" for a flat picture).
  QString source = QStringLiteral("testsrc2");
  // Slices per H.264 picture (cameras often send several NAL units per picture); 0: one.
  int slices = 0;
};

// Writes `count` recording files of `seconds` each for camera `number` and `tier` under `root`,
// the first beginning at `start` and each next one where the previous ends: made by ffmpeg's
// segment muxer from lavfi as the recorder makes them (Matroska, timestamps reset per file), then
// named and dated the way the catalogue reads them (name = start, modification time = end).
// Returns their paths in order. Throws std::runtime_error when ffmpeg fails.
QStringList write_recordings(const QString& root, int number, Tier tier, wall::LocalTime start,
                             int count, int seconds, const ClipShape& shape = {});

// Writes one recording file of `seconds` to `path` whose camera's picture stops at `pause_from`
// for `pause_s` seconds while the recorder goes on: no video frame in between, so the video's
// timestamps jump over the pause, and with `shape.audio` the sound goes on through it. Throws
// std::runtime_error when ffmpeg fails.
void write_paused_recording(const QString& path, int seconds, int pause_from, int pause_s,
                            const ClipShape& shape = {});

// Overwrites bytes [from, to) of `path` with noise (the same for the same seed), keeping its size
// and modification time: a file damaged in its middle, whose head still opens. Throws
// std::runtime_error when the file cannot be rewritten.
void garble(const QString& path, qint64 from, qint64 to, unsigned seed = 1);

// The same with zero bytes: a block a failing disk or a crash left blank.
void zero(const QString& path, qint64 from, qint64 to);

// Keeps the first `size` bytes of `path`, its modification time unchanged: a copy broken off.
// Throws std::runtime_error when the file cannot be cut.
void cut_to(const QString& path, qint64 size);

}  // namespace korvessa::testing
