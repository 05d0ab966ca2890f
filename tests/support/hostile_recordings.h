#pragma once

#include <QString>
#include <string>
#include <vector>

#include "core/base/fd.h"

namespace korvessa::testing {

// Files a recordings disk may hold under a recording's name that are no Matroska file, each of
// which a tool guessing the format would follow elsewhere: HLS playlists naming a FIFO, another
// recording outside the folder or an address on a loopback listener, a concat list, plain text.
// Each is as large as a recording the catalogue lists. Made in `dir`: the outside recording
// (`outside()`, 176x144, 6 s, as no fixture recording is), the FIFO and the listener.
class HostileRecordings {
 public:
  explicit HostileRecordings(const QString& dir);

  struct Kind {
    const char* what;
    std::string bytes;
  };
  const std::vector<Kind>& kinds() const { return kinds_; }
  const QString& outside() const { return outside_; }
  // Whether anything has connected to the listener.
  bool contacted() const;

 private:
  QString outside_;
  UniqueFd listener_;
  std::vector<Kind> kinds_;
};

// Puts `bytes` in place of the file at `path`, keeping its name and modification time.
void replace_contents(const QString& path, const std::string& bytes);

}  // namespace korvessa::testing
