// The smart-recording day state files: smart/YYYY-MM-DD.json in the data folder, one JSON object
// on one line mapping each handled recording file name to its result, and their pruning; the
// marker smart/swept.
#include <sys/stat.h>
#include <unistd.h>

#include <QDate>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <algorithm>
#include <cerrno>
#include <system_error>

#include "core/base/clock.h"
#include "core/base/errors.h"
#include "core/base/fileio.h"
#include "core/base/jsonio.h"
#include "core/base/paths.h"
#include "core/events/smart.h"

namespace korvessa::smart {

namespace {

// Creates the folder on every call, so reading a day through state_file() makes it too;
// swept_whole() and cleanup_state() build the path themselves and create nothing.
QString smart_dir() {
  const QString dir = paths::base_dir() + QStringLiteral("/smart");
  fileio::make_folders(dir, "tạo thư mục " + fileio::path_bytes(dir));
  return dir;
}

}  // namespace

// Anything but a regular file at the marker's path, and any failure to look at it, reads as not
// swept.
bool swept_whole() {
  struct stat st {};
  const QString marker = paths::base_dir() + QStringLiteral("/smart/swept");
  return ::stat(fileio::path_bytes(marker).c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

void note_swept(bool whole) {
  const QString marker = smart_dir() + QStringLiteral("/swept");
  if (!whole) {
    // A marker already gone is fine, so clearing it twice is no error.
    if (::unlink(fileio::path_bytes(marker).c_str()) != 0 && errno != ENOENT)
      errors::throw_errno("không xóa được " + fileio::path_bytes(marker));
    return;
  }
  fileio::AtomicOptions opts;
  opts.unique_tmp = false;
  fileio::write_atomic(marker, "1\n", opts, marker + QStringLiteral(".tmp"));
}

QString state_file(QDate day) { return smart_dir() + '/' + day.toString(Qt::ISODate) + QStringLiteral(".json"); }

std::vector<std::pair<QString, QString>> load_state(QDate day) {
  jsonio::Json state;
  try {
    state = jsonio::load_file(state_file(day));
  } catch (const std::system_error&) {
    return {};
  } catch (const jsonio::JsonFileError&) {
    return {};
  }
  // Valid JSON of another shape counts as unreadable: the day's files come due again.
  if (!state.is_object()) return {};
  std::vector<std::pair<QString, QString>> out;
  for (const auto& [key, value] : state.items()) {
    // A value that is not a string is kept as its JSON text, so an entry 3 comes back as "3", and
    // mark() then writes it as that string.
    out.emplace_back(QString::fromStdString(key),
                     QString::fromStdString(value.is_string() ? value.get<std::string>() : jsonio::dump(value, -1)));
  }
  return out;
}

// Rewrites the whole day: the stored entries are read back, the given names set over them, and the
// result written in one go. A name already there takes the new result; the others keep theirs.
void mark(QDate day, const QStringList& names, const QString& result) {
  jsonio::Json state = jsonio::Json::object();
  for (const auto& [name, value] : load_state(day)) state[name.toStdString()] = value.toStdString();
  for (const QString& name : names) state[name.toStdString()] = result.toStdString();
  const QString path = state_file(day);
  fileio::AtomicOptions opts;
  opts.unique_tmp = false;  // one pass at a time writes them; the sibling has a fixed name
  // The temporary file is YYYY-MM-DD.tmp in the same folder, a name the *.json filter of
  // cleanup_state() does not match.
  fileio::write_atomic(path, jsonio::dump(state, -1), opts, QFileInfo(path).path() + '/' + day.toString(Qt::ISODate) + ".tmp");
}

void cleanup_state(int keep_days, const Clock& clock) {
  QDir dir(paths::base_dir() + QStringLiteral("/smart"));
  if (!dir.exists()) return;
  // At least 7 days are kept: a keep_days of 3, 0 or below gives a limit 7 days back, and the file
  // of the limit day itself stays.
  const QDate limit = clock.now().date().addDays(-std::max(keep_days, 7));
  for (const QString& name : dir.entryList({QStringLiteral("*.json")}, QDir::Files)) {
    // Cuts off the five characters of ".json"; a file whose name is then no date is left alone.
    const QDate day = QDate::fromString(name.left(name.size() - 5), QStringLiteral("yyyy-MM-dd"));
    if (!day.isValid() || day >= limit) continue;
    // A failed removal counts only if the file is still there; the throw then leaves the remaining
    // days for another call.
    if (!QFile::remove(dir.filePath(name)) && QFile::exists(dir.filePath(name)))
      errors::throw_errno("không xóa được " + dir.filePath(name).toStdString(), EIO);
  }
}

}  // namespace korvessa::smart
