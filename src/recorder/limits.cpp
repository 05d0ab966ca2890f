#include "recorder/limits.h"

#include <sys/resource.h>

#include <algorithm>
#include <climits>

namespace korvessa::recorder {

long raise_open_file_limit() {
  rlimit lim{};
  if (::getrlimit(RLIMIT_NOFILE, &lim) != 0) return 0;
  if (lim.rlim_cur < lim.rlim_max) {
    rlimit wanted = lim;
    wanted.rlim_cur = lim.rlim_max;
    if (::setrlimit(RLIMIT_NOFILE, &wanted) == 0) lim = wanted;
  }
  if (lim.rlim_cur == RLIM_INFINITY) return LONG_MAX;
  return static_cast<long>(std::min<rlim_t>(lim.rlim_cur, INT_MAX));
}

long stream_capacity(long limit) { return std::max(0L, (limit - FDS_RESERVED) / FDS_PER_STREAM); }

QString no_descriptors_text() {
  return QStringLiteral("không đủ tài nguyên hệ thống (quá nhiều tệp đang mở)");
}

}  // namespace korvessa::recorder
