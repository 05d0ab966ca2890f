/*
 * Makes the setup wizard's decisions as plain functions over values, with disk access passed in as
 * callbacks so that no widget or real file system is needed. Disks or mounts become candidate
 * folders, storage_list merges these with the configured, hand-picked and home folders and chooses
 * the selected row, and existing_ancestor finds a place whose free space can be asked for a folder
 * not yet created. Account input should pass check_account before write_accounts, which does no
 * checking of its own.
 */
#include "gui/setup/wizard_rules.h"

#include <QFileInfo>
#include <set>

#include "core/base/mask.h"
#include "core/base/numfmt.h"
#include "core/model/accounts.h"
#include "gui/accounts/account_rules.h"

namespace korvessa::gui::wizard_rules {

namespace {
constexpr std::int64_t TIB = 1099511627776LL;
constexpr std::int64_t GIB = 1073741824LL;

// Works on text alone: "/mnt/disk1/" gives "/mnt", "/mnt" gives "/", and "videos" gives an empty
// string. The root is its own parent, which existing_ancestor uses to know it has reached the top.
QString parent_of(const QString& path) {
  if (path.isEmpty()) return path;
  QString p = path;
  while (p.size() > 1 && p.endsWith('/')) p.chop(1);
  const auto slash = p.lastIndexOf('/');
  if (slash < 0) return QString();
  if (slash == 0) return QStringLiteral("/");
  return p.left(slash);
}
}  // namespace

QString gb(std::int64_t bytes) {
  // The unit is chosen before rounding, so one byte less than a tebibyte reads "1024 GB", not "1.0
  // TB".
  if (bytes >= TIB) return numfmt::qfixed(static_cast<double>(bytes) / static_cast<double>(TIB), 1) + " TB";
  return QString::number(numfmt::round_half_even(static_cast<double>(bytes) / static_cast<double>(GIB))) + " GB";
}

std::vector<Candidate> disk_candidates(const std::vector<disks::Disk>& disks, const FreeBytes& free_at) {
  std::vector<Candidate> out;
  for (const auto& disk : disks) {
    // Decided per disk, so no partition of a rejected disk is offered.
    if (disk.is_system() || disk.transport == QLatin1String("usb")) continue;
    for (const auto& part : disk.partitions) {
      for (const auto& mount : part.mountpoints) {
        // The closing slash matters: "/mnt/disk1" passes, while "/mnt" itself and "/mntx" do not.
        if (!mount.startsWith("/mnt/") && !mount.startsWith("/media/")) continue;
        std::int64_t free = 0;
        try {
          free = free_at(mount);
        } catch (...) {
          continue;
        }
        const QString what = disk.model.isEmpty() ? disk.path : disk.model;
        // The size is the whole disk's but the free space is this mount's, so two partitions of
        // one disk show the same size with different free figures.
        out.push_back({QStringLiteral("💽 ") + mount + QStringLiteral(" – ") + what + " " + gb(disk.size) +
                           QStringLiteral(", trống ") + gb(free),
                       mount + "/DVR"});
      }
    }
  }
  return out;
}

std::vector<Candidate> mount_candidates(const std::vector<removable::Mount>& mounts, const FreeBytes& free_at) {
  std::vector<Candidate> out;
  for (const auto& m : mounts) {
    // Only direct children count: "/mnt/a" passes, but "/mnt/a/b" has the parent "/mnt/a" and is
    // dropped.
    if (m.mount_point == QLatin1String("/mnt") || parent_of(m.mount_point) != QLatin1String("/mnt")) continue;
    std::int64_t free = 0;
    try {
      free = free_at(m.mount_point);
    } catch (...) {
      continue;
    }
    out.push_back({QStringLiteral("💽 ") + m.mount_point + QStringLiteral(", trống ") + gb(free),
                   m.mount_point + "/DVR"});
  }
  return out;
}

StorageList storage_list(const std::vector<Candidate>& candidates, const QString& current,
                         const QString& custom, const QString& home) {
  StorageList list;
  QStringList seen;
  for (const auto& c : candidates) {
    list.entries.push_back(c);
    seen << c.folder;
  }
  // A configured or picked folder gets its own row only if no earlier row has it. The home folder
  // is skipped here because its row, with the warning, is always added last.
  for (const QString& folder : {current, custom}) {
    if (folder.isEmpty() || seen.contains(folder) || folder == home) continue;
    list.entries.push_back({QStringLiteral("📁 ") + folder, folder});
    seen << folder;
  }
  list.entries.push_back({QStringLiteral("⚠ ") + home + QStringLiteral(" (ổ hệ thống – chỉ nên dùng để thử)"), home});
  const QString wanted = custom.isEmpty() ? current : custom;
  int index = -1;
  for (std::size_t i = 0; i < list.entries.size(); ++i)
    if (list.entries[i].folder == wanted) {
      index = static_cast<int>(i);
      break;
    }
  // Starts at the top if the wanted folder has no row, or if home is merely the configured folder.
  // With rows "/mnt/a/DVR" and home, current equal to home and nothing picked, the search finds 1
  // and this resets it to 0, preferring the data disk. Picking home by hand keeps 1. The home row
  // guarantees that index 0 exists.
  if (index < 0 || (current == home && custom.isEmpty() && list.entries.size() > 1)) index = 0;
  list.index = index;
  return list;
}

QString existing_ancestor(const QString& path, const std::function<bool(const QString&)>& exists) {
  QString probe = path;
  // If only "/mnt" exists, "/mnt/a/DVR" is tried, then "/mnt/a", then "/mnt", which is returned.
  // Each step shortens the path or leaves the loop, so it ends even if exists never says yes.
  while (!exists(probe.isEmpty() ? QStringLiteral(".") : probe)) {
    const QString up = parent_of(probe);
    if (up == probe || up.isEmpty()) {
      // A relative path runs out of parents at the working folder.
      if (!probe.startsWith('/')) return QString();
      break;
    }
    probe = up;
  }
  return probe;
}

bool on_system_disk(const QString& probe, const QString& home_dir) {
  return probe.startsWith(home_dir) || probe == QLatin1String("/");
}

QString free_hint(std::int64_t free_bytes, bool system) {
  QString text = QStringLiteral("Còn trống: <b>") + gb(free_bytes) +
                 QStringLiteral("</b>. Một camera 2K thường dùng khoảng 10–30 GB/ngày (bản nét). Ổ đầy thì "
                                "bản ghi cũ nhất tự xóa để luôn ghi tiếp.");
  if (system) text += QStringLiteral("<br>⚠ Đây là ổ hệ thống – đầy ổ có thể làm máy chạy chậm.");
  return text;
}

QString camera_line(const config::Camera& cam) {
  // A stream address can carry a login, so it is masked before it is shown.
  const QString where = cam.host.isEmpty() ? secret::mask(cam.main_url) : cam.host;
  return cam.display_name() + QStringLiteral("  –  ") + where;
}

// The first problem found wins, so a three-character password is reported as missing even when the
// repeat differs too. Length is counted in code points: an emoji stored as two UTF-16 units counts
// once. A taken name matters only when the viewer is wanted.
AccountProblem check_account(const QString& name, const QString& password, const QString& repeat,
                             bool viewer) {
  const auto problem = accounts::name_problem(name, {accounts::name_key(VIEWER_NAME)});
  if (problem == accounts::NameProblem::empty || password.toUcs4().size() < 4) return AccountProblem::missing;
  if (problem == accounts::NameProblem::hidden_character) return AccountProblem::hidden_character;
  if (problem == accounts::NameProblem::too_long) return AccountProblem::too_long;
  if (password != repeat) return AccountProblem::mismatch;
  if (viewer && problem == accounts::NameProblem::taken) return AccountProblem::reserved_name;
  return AccountProblem::none;
}

QString account_problem_text(AccountProblem problem) {
  switch (problem) {
    case AccountProblem::missing:
      return QStringLiteral("Nhập tên đăng nhập và mật khẩu (ít nhất 4 ký tự).");
    case AccountProblem::mismatch:
      return QStringLiteral("Hai lần nhập mật khẩu không giống nhau.");
    case AccountProblem::reserved_name:
      return QStringLiteral("Tên \"%1\" dành cho tài khoản Người xem tự đăng nhập – hãy đặt tên khác cho "
                            "tài khoản quản trị.")
          .arg(VIEWER_NAME);
    case AccountProblem::hidden_character:
      // Dereferenced without a check, so name_problem_text must have a text for this problem; the
      // same holds for too_long.
      return *account_rules::name_problem_text(accounts::NameProblem::hidden_character);
    case AccountProblem::too_long:
      return *account_rules::name_problem_text(accounts::NameProblem::too_long);
    case AccountProblem::none:
      break;
  }
  return {};
}

// Both names are cleared from the old records whether or not viewer is set, so with it off an
// earlier viewer record goes and none replaces it. A users value that is not an array counts as
// empty. The new list is built aside because the loop still reads the old one.
void write_accounts(config::Settings& settings, const QString& name, const QString& password, bool viewer) {
  const std::string admin = name.toStdString();
  const std::string view = VIEWER_NAME.toStdString();
  // A record that would be the same account as one written here (one key, accounts::name_key) gives
  // way to it.
  const std::set<QString> replaced = accounts::name_keys({admin, view});
  config::Json kept = config::Json::array();
  if (settings.users.is_array())
    for (const auto& u : settings.users)
      if (!replaced.count(accounts::name_key(QString::fromStdString(accounts::member(u, "name"))))) kept.push_back(u);
  kept.push_back(accounts::make_user(admin, accounts::ADMIN, password));
  if (viewer) {
    kept.push_back(accounts::make_user(view, accounts::VIEWER, QString()));
    settings.auto_login_user = VIEWER_NAME;
  }
  settings.users = std::move(kept);
}

// Both warnings can appear together, parted by a blank line. The raw causes in linger_why and
// start_why are left out of the text.
QString host_outcome_text(const HostOutcome& outcome) {
  QStringList parts;
  if (!outcome.failures.isEmpty())
    parts << QStringLiteral("Chưa cài được tự động chạy:\n") + outcome.failures.join('\n');
  if (outcome.linger_off)
    parts << QStringLiteral("Chưa bật được chế độ chạy khi chưa đăng nhập: dịch vụ ghi hình chỉ ghi sau khi "
                            "đăng nhập vào Linux. Bật lại trong Hệ thống → Kiểm tra chế độ đầu ghi.");
  return parts.join(QStringLiteral("\n\n"));
}

}  // namespace korvessa::gui::wizard_rules
