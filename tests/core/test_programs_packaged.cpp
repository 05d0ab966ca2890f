// Every program the code and its root scripts run comes with the set-up: its Debian package is in
// packaging/debian-packages.txt (what run.sh and test.sh install) from the "# runtime" line on,
// and the package check holds that part against the .deb's Depends. A program missing there
// works on the machine it was written on and fails on one set up from the list.
#include <gtest/gtest.h>

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <map>
#include <set>

#include "support/temp_home.h"

namespace {

enum class Kind {
  runtime,  // the set-up installs it and the package depends on it
  system,   // part of every Debian installation (essential or required): listed nowhere
  optional  // asked only where it is there: a desktop's own tool, a second choice, a probe
};

struct Program {
  const char* package;
  Kind kind;
};

// The programs run through the process helper (src/) and by the root scripts (data/*.sh).
const std::map<std::string, Program>& programs() {
  static const std::map<std::string, Program> table{
      {"ffmpeg", {"ffmpeg", Kind::runtime}},
      {"ffprobe", {"ffmpeg", Kind::runtime}},
      {"busctl", {"systemd", Kind::runtime}},
      {"systemctl", {"systemd", Kind::runtime}},
      {"loginctl", {"systemd", Kind::runtime}},
      {"timedatectl", {"systemd", Kind::runtime}},
      {"udisksctl", {"udisks2", Kind::runtime}},
      {"pkexec", {"pkexec", Kind::runtime}},
      {"ping", {"iputils-ping", Kind::runtime}},
      {"ip", {"iproute2", Kind::runtime}},
      {"xset", {"x11-xserver-utils", Kind::runtime}},
      {"paplay", {"pulseaudio-utils", Kind::runtime}},
      {"sfdisk", {"fdisk", Kind::runtime}},
      {"mkfs.ext4", {"e2fsprogs", Kind::runtime}},
      {"mount", {"mount", Kind::runtime}},
      {"umount", {"mount", Kind::runtime}},
      {"lsblk", {"util-linux", Kind::system}},
      {"findmnt", {"util-linux", Kind::system}},
      {"blkid", {"util-linux", Kind::system}},
      {"wipefs", {"util-linux", Kind::system}},
      {"partx", {"util-linux", Kind::system}},
      {"setsid", {"util-linux", Kind::system}},
      {"ionice", {"util-linux", Kind::system}},
      {"nice", {"coreutils", Kind::system}},
      {"timeout", {"coreutils", Kind::system}},
      {"sync", {"coreutils", Kind::system}},
      {"apt-config", {"apt", Kind::system}},
      {"pw-play", {"pipewire-bin", Kind::optional}},                 // the alarm's second choice
      {"canberra-gtk-play", {"gnome-session-canberra", Kind::optional}},  // and its third
      {"gsettings", {"libglib2.0-bin", Kind::optional}},
      {"xfconf-query", {"xfconf", Kind::optional}},
      {"xfce4-screensaver", {"xfce4-screensaver", Kind::optional}},
      {"lightdm", {"lightdm", Kind::optional}},
      {"unattended-upgrade", {"unattended-upgrades", Kind::optional}},
      {"udevadm", {"udev", Kind::optional}},  // format_disk.sh waits for udev only where it runs
  };
  return table;
}

// Brace-list members that name a program of the system but are data here (JSON members).
const std::set<std::string> NOT_RUN{"id", "users"};

QString read(const QString& path) {
  QFile f(path);
  return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()) : QString();
}

std::set<std::string> runtime_packages(const QString& list) {
  std::set<std::string> out;
  bool runtime = false;
  for (QString line : read(list).split('\n')) {
    line = line.trimmed();
    if (line == "# runtime") runtime = true;
    else if (runtime && !line.isEmpty() && !line.startsWith('#')) out.insert(line.toStdString());
  }
  return out;
}

bool on_system_path(const std::string& name) {
  for (const char* dir : {"/usr/sbin", "/usr/bin", "/sbin", "/bin"}) {
    const QFileInfo f(QString(dir) + "/" + QString::fromStdString(name));
    if (f.isFile() && f.isExecutable()) return true;
  }
  return false;
}

}  // namespace

TEST(ProgramsPackaged, EveryProgramRunIsInTheSetUpList) {
  const QString top = korvessa::testing::test_source_dir();
  const std::set<std::string> runtime = runtime_packages(top + "/packaging/debian-packages.txt");
  ASSERT_FALSE(runtime.empty()) << "no '# runtime' part in packaging/debian-packages.txt";
  for (const auto& [name, p] : programs())
    if (p.kind == Kind::runtime)
      EXPECT_TRUE(runtime.count(p.package)) << name << " needs " << p.package << " in the runtime part of the list";

  // A program's name where an argument vector begins ({"ping", ...}) that the table does not know.
  // Names of programs this machine lacks cannot be told from data here: those the table holds.
  const QRegularExpression first_member(R"re(\{\s*(?:QStringLiteral\()?"([a-z][a-z0-9.+-]*)"\s*[,}])re");
  QString all_text;
  QDirIterator it(top + "/src", {"*.cpp", "*.h"}, QDir::Files, QDirIterator::Subdirectories);
  while (it.hasNext()) {
    const QString path = it.next();
    const QString text = read(path);
    all_text += text;
    for (auto m = first_member.globalMatch(text); m.hasNext();) {
      const std::string name = m.next().captured(1).toStdString();
      if (!programs().count(name) && !NOT_RUN.count(name) && on_system_path(name))
        ADD_FAILURE() << path.toStdString() << " runs " << name << ", which the table of programs lacks";
    }
  }
  for (const QString& script : QDir(top + "/data").entryList({"*.sh"}, QDir::Files)) all_text += read(top + "/data/" + script);
  // And the table names nothing that is no longer run.
  for (const auto& [name, p] : programs())
    EXPECT_TRUE(all_text.contains(QRegularExpression("(^|[^a-z0-9.-])" + QRegularExpression::escape(QString::fromStdString(name)) +
                                                     "($|[^a-z0-9.-])")))
        << name << " is run nowhere";
}
