/*
 * Builds file contents that lead a format-guessing reader to some other file, a FIFO or a network
 * address, and tells whether the network one was followed. The constructor first makes the
 * targets, since their paths and the port are written into the contents kept in kinds_. A test can
 * then put such bytes over an existing file with replace_contents() and ask contacted()
 * afterwards.
 */
#include "support/hostile_recordings.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <sys/types.h>

#include <QFile>
#include <stdexcept>

#include "core/base/fileio.h"
#include "core/base/process.h"
#include "support/loopback.h"

namespace korvessa::testing {

namespace {

// Comment lines, so that the file is as large as a recording the catalogue lists.
std::string padding() {
  // A line is 63 bytes (2 + 60 + 1), so this adds 6300 bytes.
  std::string lines;
  for (int i = 0; i < 100; ++i) lines += "# " + std::string(60, '-') + "\n";
  return lines;
}

std::string playlist(const std::string& entry) {
  return "#EXTM3U\n#EXT-X-VERSION:3\n#EXT-X-TARGETDURATION:10\n#EXTINF:10.0,\n" + entry + "\n" + padding() +
         "#EXT-X-ENDLIST\n";
}

}  // namespace

HostileRecordings::HostileRecordings(const QString& dir) : outside_(dir + "/outside.mkv") {
  const auto r = process::run({"ffmpeg", "-nostdin", "-v", "error", "-y", "-f", "lavfi", "-i",
                               "testsrc2=size=176x144:rate=10", "-t", "6", "-c:v", "libx264", "-preset",
                               "ultrafast", "-g", "10", fileio::path_bytes(outside_)},
                              60);
  if (!r.status.success()) throw std::runtime_error("outside recording: " + r.err);
  const std::string fifo = fileio::path_bytes(dir + "/fifo.ts");
  if (::mkfifo(fifo.c_str(), 0600) != 0) throw std::runtime_error("mkfifo " + fifo);
  int port = 0;
  listener_ = listen_on_loopback(8, port, "hostile recordings");
  const std::string out = fileio::path_bytes(outside_);
  std::string text;
  for (int i = 0; i < 200; ++i) text += "Camera 1 was here.\n";
  kinds_ = {
      {"an HLS playlist naming a FIFO", playlist(fifo)},
      {"an HLS playlist naming a file elsewhere", playlist(out)},
      {"an HLS playlist naming an http address", playlist("http://127.0.0.1:" + std::to_string(port) + "/a.ts")},
      {"a concat list naming a file elsewhere", "ffconcat version 1.0\nfile '" + out + "'\n" + padding()},
      {"plain text", text},
  };
}

// The listener turns readable once a connection waits in its backlog. Nothing here accepts it, so
// the answer does not use the connection up; the zero timeout makes this a look, not a wait.
bool HostileRecordings::contacted() const {
  pollfd p{listener_.get(), POLLIN, 0};
  return ::poll(&p, 1, 0) > 0;
}

void replace_contents(const QString& path, const std::string& bytes) {
  // The times are read before the file is opened, because truncating and writing change the
  // modification time.
  struct stat st{};
  const std::string name = fileio::path_bytes(path);
  if (::stat(name.c_str(), &st) != 0) throw std::runtime_error("stat " + name);
  QFile f(path);
  if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate) ||
      f.write(bytes.data(), static_cast<qint64>(bytes.size())) != static_cast<qint64>(bytes.size())) {
    throw std::runtime_error("rewrite " + name);
  }
  // Closing flushes what QFile still buffers; a write after the times were put back would change
  // them again.
  f.close();
  const timespec times[2] = {st.st_atim, st.st_mtim};
  ::utimensat(AT_FDCWD, name.c_str(), times, 0);
}

}  // namespace korvessa::testing
