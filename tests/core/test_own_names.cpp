// Files the program writes under names of its own are made fresh: whatever stands in such a
// name (a link to a file elsewhere, a FIFO, a folder with an entry) is never written through,
// and the file the writer meant is there afterwards, or the folder is named (EISDIR).
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <functional>
#include <string>
#include <system_error>

#include "core/base/fileio.h"
#include "support/not_regular.h"
#include "support/temp_home.h"

namespace korvessa {
namespace {

namespace kt = korvessa::testing;

enum class Planted { link_outside, fifo, folder };

const char* name_of(Planted p) {
  switch (p) {
    case Planted::link_outside: return "a link to a file elsewhere";
    case Planted::fifo: return "a FIFO";
    case Planted::folder: return "a folder with an entry";
  }
  return "?";
}

std::string read(const QString& path) {
  QFile f(path);
  return f.open(QIODevice::ReadOnly) ? f.readAll().toStdString() : std::string();
}

mode_t type_of(const QString& path) {
  struct stat st {};
  return ::lstat(QFile::encodeName(path).constData(), &st) == 0 ? (st.st_mode & S_IFMT) : 0;
}

void plant(Planted p, const QString& path, const QString& outside) {
  switch (p) {
    case Planted::link_outside:
      ASSERT_EQ(::symlink(QFile::encodeName(outside).constData(), QFile::encodeName(path).constData()), 0);
      break;
    case Planted::fifo: kt::make_not_regular(path, kt::NotRegular::fifo); break;
    case Planted::folder: kt::make_not_regular(path, kt::NotRegular::folder); break;
  }
}

// One writer of a name of the program's own: where the stand-in is planted, what it writes, the
// file it means to leave, and what becomes of a folder with entries.
struct Writer {
  const char* what;
  QString planted_at;  // relative to the data folder
  std::function<void(const QString& data)> write;
  QString result;      // the file written, relative to the data folder
  std::string bytes;   // what it holds afterwards
  enum class Folder { named, moved_aside, passed_by } folder;
};

TEST(OwnNames, NothingIsWrittenThroughWhatStandsInTheName) {
  using F = Writer::Folder;
  const Writer writers[] = {
      {"write_atomic", "state.json", [](const QString& d) { fileio::write_atomic(d + "/state.json", "{}"); },
       "state.json", "{}", F::named},
      {"write_atomic through its fixed temporary name", "day.tmp",
       [](const QString& d) {
         fileio::write_atomic(d + "/day.json", "{}", {.mode = 0600, .sync_file = false, .unique_tmp = false},
                              d + "/day.tmp");
       },
       "day.json", "{}", F::passed_by},
      {"replace_file", "recorder.pid", [](const QString& d) { fileio::replace_file(d + "/recorder.pid", "42"); },
       "recorder.pid", "42", F::named},
      {"replace_file moving a folder aside", "recorder.status",
       [](const QString& d) {
         fileio::replace_file(d + "/recorder.status", "updated\n", {}, fileio::FolderInName::move_aside);
       },
       "recorder.status", "updated\n", F::moved_aside},
      {"open_append", "events.log",
       [](const QString& d) {
         UniqueFd fd = fileio::open_append(d + "/events.log");
         fileio::write_all(fd.get(), "line\n", "events.log");
       },
       "events.log", "line\n", F::named},
  };
  for (const Writer& w : writers) {
    for (const Planted p : {Planted::link_outside, Planted::fifo, Planted::folder}) {
      SCOPED_TRACE(std::string(w.what) + " with " + name_of(p));
      kt::TempHome home;
      const QString data = home.data();
      const QString outside = home.root() + "/outside";
      kt::write_file(outside, "precious\n");
      plant(p, data + "/" + w.planted_at, outside);

      std::error_code failed;
      try {
        w.write(data);
      } catch (const std::system_error& e) {
        failed = e.code();
      }
      EXPECT_EQ(read(outside), "precious\n");
      if (p == Planted::folder && w.folder == F::named) {
        EXPECT_EQ(failed, std::errc::is_a_directory);
        EXPECT_TRUE(QFile::exists(data + "/" + w.planted_at + "/keep"));
        continue;
      }
      ASSERT_FALSE(failed) << failed.message();
      EXPECT_EQ(type_of(data + "/" + w.result), S_IFREG);
      EXPECT_EQ(read(data + "/" + w.result), w.bytes);
      if (p == Planted::folder && w.folder == F::moved_aside)
        EXPECT_TRUE(QFile::exists(data + "/" + w.planted_at + ".aside-1/keep"));
      if (p == Planted::folder && w.folder == F::passed_by)
        EXPECT_TRUE(QFile::exists(data + "/" + w.planted_at + "/keep"));
      // No temporary file is left beside it.
      QStringList left = QDir(data).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::System);
      left.removeAll(w.result);
      left.removeAll(w.planted_at);
      left.removeAll(w.planted_at + ".aside-1");
      EXPECT_TRUE(left.isEmpty()) << left.join(' ').toStdString();
    }
  }
}

// The name is freed of anything but a regular file; a folder moved aside never replaces one
// moved aside before.
TEST(OwnNames, FreeingANameKeepsRegularFilesAndEveryFolderMovedAside) {
  kt::TempHome home;
  const QString name = home.data() + "/gui.lock";
  kt::write_file(name, "1\n");
  EXPECT_FALSE(fileio::free_own_name(name));
  EXPECT_EQ(read(name), "1\n");
  QFile::remove(name);
  EXPECT_FALSE(fileio::free_own_name(name));  // nothing there

  for (int round = 1; round <= 2; ++round) {
    kt::make_not_regular(name, kt::NotRegular::folder);
    EXPECT_EQ(fileio::free_own_name(name), std::errc::is_a_directory);
    EXPECT_TRUE(QFile::exists(name + "/keep"));
    QString moved;
    EXPECT_FALSE(fileio::free_own_name(name, fileio::FolderInName::move_aside, &moved));
    EXPECT_EQ(moved, name + ".aside-" + QString::number(round));
    EXPECT_EQ(type_of(name), 0u);
    EXPECT_TRUE(QFile::exists(moved + "/keep"));
  }
  ASSERT_TRUE(QDir().mkdir(name));  // an empty folder simply goes
  EXPECT_FALSE(fileio::free_own_name(name));
  EXPECT_EQ(type_of(name), 0u);
}

}  // namespace
}  // namespace korvessa
