#pragma once

#include <QString>
#include <QStringList>

#include "core/base/ids.h"

// The ffmpeg command line of a recording process; built from values only, it changes nothing.
namespace korvessa::recorder {

struct RecorderArgs {
  QString url;      // stream address, account included
  QString root;     // folder of the storage location
  int camera = 0;   // camera number
  Tier tier = Tier::main;
  int segment_seconds = 1800;
};

// Stream copy into clock-aligned Matroska segment files in the catalogue's tree.
QStringList recorder_argv(const RecorderArgs& a);

}  // namespace korvessa::recorder
