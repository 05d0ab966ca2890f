#pragma once

// What the benchmarks read of a process they measure, from /proc.
#include <unistd.h>

#include <QByteArray>
#include <QFile>
#include <QList>
#include <QString>
#include <cstring>

namespace korvessa::bench {

// utime + stime of the process itself (fields 14 and 15 of /proc/<pid>/stat), in seconds; -1
// when it cannot be read.
inline double own_cpu_seconds(pid_t pid) {
  QFile f(QStringLiteral("/proc/%1/stat").arg(pid));
  if (!f.open(QIODevice::ReadOnly)) return -1;
  const QByteArray s = f.readAll();
  const QList<QByteArray> rest = s.mid(s.lastIndexOf(')') + 2).split(' ');
  if (rest.size() < 13) return -1;
  return (rest[11].toDouble() + rest[12].toDouble()) / static_cast<double>(sysconf(_SC_CLK_TCK));
}

// A "VmHWM:"/"VmRSS:" line of /proc/<pid>/status, in MB; -1 when absent.
inline double status_mb(pid_t pid, const char* key) {
  QFile f(QStringLiteral("/proc/%1/status").arg(pid));
  if (!f.open(QIODevice::ReadOnly)) return -1;
  for (const QByteArray& line : f.readAll().split('\n'))
    if (line.startsWith(key))
      return line.mid(static_cast<int>(std::strlen(key))).trimmed().split(' ').front().toDouble() / 1024.0;
  return -1;
}

}  // namespace korvessa::bench
