#include "core/base/privileged.h"

#include <sys/stat.h>

#include <QFile>
#include <QFileInfo>
#include <climits>
#include <cstdlib>

#include "core/base/fileio.h"

namespace korvessa::privileged {

namespace {

[[noreturn]] void untrusted(const QString& script, const QString& why) {
  throw UntrustedScript(QStringLiteral("Không chạy tập lệnh quản trị %1: %2.").arg(script, why).toStdString());
}

// Root's and closed to writes by anyone else.
bool root_only_writable(const struct stat& st) {
  return st.st_uid == 0 && (st.st_mode & (S_IWGRP | S_IWOTH)) == 0;
}

}  // namespace

void require_trusted_script(const QString& script) {
  char resolved[PATH_MAX];
  if (::realpath(fileio::path_bytes(script).c_str(), resolved) == nullptr)
    untrusted(script, QStringLiteral("không tìm thấy tệp"));
  QString path = QFile::decodeName(resolved);
  struct stat st {};
  if (::stat(resolved, &st) != 0 || !S_ISREG(st.st_mode)) untrusted(script, QStringLiteral("không phải tệp thường"));
  if (!root_only_writable(st))
    untrusted(script, QStringLiteral("tệp phải thuộc root và chỉ root được sửa (cài đặt lại chương trình)"));
  // Whoever may write a folder on the way may put another file in the script's place.
  while (path != "/") {
    path = QFileInfo(path).path();
    if (::stat(fileio::path_bytes(path).c_str(), &st) != 0 || !root_only_writable(st))
      untrusted(script, QStringLiteral("thư mục %1 phải thuộc root và chỉ root được sửa").arg(path));
  }
}

}  // namespace korvessa::privileged
