#pragma once

// What the benchmarks read of a process they measure, from /proc.
#include <dirent.h>
#include <sys/types.h>
#include <unistd.h>

#include <QByteArray>
#include <QFile>
#include <QList>
#include <QString>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace korvessa::bench {

namespace detail {
// The fields of /proc/<pid>/stat after the command name (the first is the state); empty when
// the process is gone.
inline QList<QByteArray> stat_fields(pid_t pid) {
  QFile f(QStringLiteral("/proc/%1/stat").arg(pid));
  if (!f.open(QIODevice::ReadOnly)) return {};
  const QByteArray s = f.readAll();
  return s.mid(s.lastIndexOf(')') + 2).split(' ');
}
inline double ticks(const QByteArray& field) { return field.toDouble() / static_cast<double>(sysconf(_SC_CLK_TCK)); }
}  // namespace detail

// utime + stime of the process itself (fields 14 and 15 of /proc/<pid>/stat), in seconds; -1
// when it cannot be read.
inline double own_cpu_seconds(pid_t pid) {
  const QList<QByteArray> rest = detail::stat_fields(pid);
  if (rest.size() < 13) return -1;
  return detail::ticks(rest[11]) + detail::ticks(rest[12]);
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

// Memory of one process, in MB. Resident memory counts every shared library page the process
// maps (Qt, libmpv, libav*) in full, although those pages are one copy for the whole machine;
// PSS divides each shared page among the processes that map it, and the anonymous part is the
// process's own heap and stacks, which is what it adds.
struct Memory {
  double rss = 0;
  double pss = 0;
  double anon = 0;
  Memory& operator+=(const Memory& o) {
    rss += o.rss;
    pss += o.pss;
    anon += o.anon;
    return *this;
  }
};

// From /proc/<pid>/smaps_rollup; zeros when the process is gone.
inline Memory memory_of(pid_t pid) {
  Memory m;
  QFile f(QStringLiteral("/proc/%1/smaps_rollup").arg(pid));
  if (!f.open(QIODevice::ReadOnly)) return m;
  for (const QByteArray& line : f.readAll().split('\n')) {
    const auto kb = [&](const char* key) {
      return line.mid(static_cast<int>(std::strlen(key))).trimmed().split(' ').front().toDouble() / 1024.0;
    };
    if (line.startsWith("Rss:")) m.rss = kb("Rss:");
    else if (line.startsWith("Pss:")) m.pss = kb("Pss:");
    else if (line.startsWith("Anonymous:")) m.anon = kb("Anonymous:");
  }
  return m;
}

// The processes whose parent is `pid`.
inline std::vector<pid_t> children_of(pid_t pid) {
  std::vector<pid_t> out;
  DIR* d = ::opendir("/proc");
  if (!d) return out;
  while (dirent* e = ::readdir(d)) {
    char* end = nullptr;
    const long p = std::strtol(e->d_name, &end, 10);
    if (p <= 0 || *end != '\0') continue;
    const QList<QByteArray> rest = detail::stat_fields(static_cast<pid_t>(p));
    if (rest.size() > 1 && rest[1].toLong() == pid) out.push_back(static_cast<pid_t>(p));
  }
  ::closedir(d);
  return out;
}

// CPU seconds of `pid`, of its children that ended and were reaped (cutime + cstime), and of its
// living descendants.
inline double tree_cpu_seconds(pid_t pid) {
  const QList<QByteArray> rest = detail::stat_fields(pid);
  if (rest.size() < 15) return -1;
  double sum = 0;
  for (int i = 11; i <= 14; ++i) sum += detail::ticks(rest[i]);
  for (pid_t child : children_of(pid)) {
    const double c = tree_cpu_seconds(child);
    if (c > 0) sum += c;
  }
  return sum;
}

// The summed memory of the living descendants of `pid` (not `pid` itself), and how many there are.
inline Memory descendants_memory(pid_t pid, int* count = nullptr) {
  Memory sum;
  for (pid_t child : children_of(pid)) {
    sum += memory_of(child);
    if (count) ++*count;
    sum += descendants_memory(child, count);
  }
  return sum;
}

// The machine's 1-minute load average, as /proc/loadavg gives it.
inline std::string load_average() {
  QFile f(QStringLiteral("/proc/loadavg"));
  if (!f.open(QIODevice::ReadOnly)) return "?";
  return f.readAll().split(' ').front().toStdString();
}

}  // namespace korvessa::bench
