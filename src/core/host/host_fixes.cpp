/*
 * Applies the fixes of the items it is given and collects what worked and what failed as texts for
 * the user. fix() walks the list once: app items are applied through apply_app(), user items run
 * their commands one by one, and root items only add their job name to a list. After the walk
 * root_run() starts the script a single time for the collected jobs and matches its reply lines
 * back to item titles.
 */
#include "core/host/host_fixes.h"

#include <QFile>
#include <QFileInfo>
#include <map>

#include "core/base/fileio.h"
#include "core/base/paths.h"
#include "core/base/privileged.h"
#include "core/host/autostart.h"
#include "core/host/backup.h"

namespace korvessa::dvrmode {

namespace {

QString q(const std::string& s) { return QString::fromStdString(s); }

// "xfconf-query -c xfce4-power-manager -p" for the error text: the first four words.
QString first_words(const Command& cmd) {
  QStringList words;
  for (std::size_t i = 0; i < cmd.size() && i < 4; ++i) words << q(cmd[i]);
  return words.join(' ');
}

bool hide_autostart(const std::string& name, const QString& root) {
  const QString dir = paths::home_dir() + "/.config/autostart";
  // A name that is not a plain file name would write outside the autostart folder.
  if (name.empty() || name.find('/') != std::string::npos || name == "." || name == "..") return false;
  fileio::make_folders(dir, "tạo thư mục " + dir.toStdString());
  QString source;
  const QString system_entry = root + "/etc/xdg/autostart/" + q(name);
  // Without a system entry a minimal one is made up, so the command also succeeds where that
  // program is not installed; lock_state() hands out the command on xfce in either case.
  if (QFileInfo::exists(system_entry)) {
    QFile f(system_entry);
    if (!f.open(QIODevice::ReadOnly)) return false;
    source = QString::fromLocal8Bit(f.readAll());
  } else {
    source = QStringLiteral("[Desktop Entry]\nType=Application\nName=") + q(name);
  }
  // Lines starting with "Hidden=" and trailing blank lines are dropped before the new one is
  // added: "[Desktop Entry]\nHidden=false\nExec=a\n" becomes "[Desktop
  // Entry]\nExec=a\nHidden=true\n". user_autostart_hidden() later looks for that text.
  QStringList kept;
  for (const QString& line : source.split('\n'))
    if (!line.startsWith(QLatin1String("Hidden="))) kept << line;
  while (!kept.isEmpty() && kept.last().isEmpty()) kept.removeLast();
  const QString text = kept.join('\n') + QStringLiteral("\nHidden=true\n");
  try {
    fileio::AtomicOptions opts;
    opts.mode = 0644;
    fileio::write_atomic(dir + "/" + q(name), text.toLocal8Bit().toStdString(), opts);
  } catch (const std::exception&) {
    return false;
  }
  return true;
}

// The keys are those set in check(). The service and autostart branches act on the system at once,
// the others only change the record; what they throw is caught in fix().
void apply_app(const Item& it, config::Settings& settings) {
  if (it.key == "service")
    autostart::install_service();
  else if (it.key == "gui_autostart")
    autostart::set_gui_autostart(true, settings.app_name);
  else if (it.key == "gui_watchdog")
    settings.gui_watchdog = true;
  else if (it.key == "auto_backup")
    settings.auto_backup = true;
  else if (it.key == "alarm_sound")
    settings.alarm_sound = true;
}

void root_run(const std::vector<Item>& items, const QStringList& jobs, const FixEnv& env, FixOutcome& out) {
  // The script answers with job names, so this leads back to the title the user knows.
  std::map<QString, QString> titles;
  for (const Item& it : items)
    if (!it.root_job.isEmpty()) titles[it.root_job] = it.title;
  const QString all_root = QStringLiteral(" – các mục cần quyền quản trị chưa được sửa");
  // This comes before pkexec: when the check throws, its message is reported and no password is
  // asked for.
  try {
    (env.check_script ? env.check_script : [](const QString& s) { privileged::require_trusted_script(s); })(script());
  } catch (const std::exception& e) {
    out.errors << QString::fromUtf8(e.what());
    return;
  }
  const auto run_root = env.run_root ? env.run_root : [](const std::vector<std::string>& argv, double t) {
    return process::run(argv, t);
  };
  const process::RunResult r = run_root(root_command(jobs), ROOT_TIMEOUT);
  if (r.not_found || r.status.kind == process::ExitKind::launch_failed) {
    out.errors << QStringLiteral("Không chạy được pkexec") + all_root;
    return;
  }
  if (r.timed_out()) {
    out.errors << QStringLiteral("Quá %1 giây chưa xong (chờ mật khẩu quản trị)").arg(int(ROOT_TIMEOUT)) + all_root;
    return;
  }
  const QString output = QString::fromLocal8Bit(r.out.data(), qsizetype(r.out.size())).trimmed();
  // A signal gives a negative code, the same convention as in run().
  const int code = r.status.kind == process::ExitKind::normal ? r.status.code : -r.status.signal;
  // The output must be empty too: if the script printed results, they are evaluated below whatever
  // the exit code was.
  if (privileged::pkexec_cancelled(code) && output.isEmpty()) {
    out.errors << QString::fromUtf8(CANCELLED_TEXT);
    return;
  }
  // A job name that was not requested comes straight from the script output, so it goes through
  // printable() with a limit of 60 before it is shown.
  auto title_of = [&](const QString& job) {
    auto it = titles.find(job);
    return it != titles.end() ? it->second : backup::printable(job.toStdString(), 60);
  };
  std::set<QString> answered;
  // Reply lines are "OK <job>" or "ERROR <job> <text>"; others are ignored. "ERROR ntp no network
  // here" marks ntp as answered and reports "no network here", since section() takes everything
  // from the third word on.
  for (const QString& line : output.split('\n')) {
    const QStringList parts = line.split(' ');
    if (parts.size() < 2) continue;
    const QString rest = parts.size() > 2 ? line.section(' ', 2) : QString();
    if (parts[0] == "OK") {
      out.done << title_of(parts[1]);
      answered.insert(parts[1]);
    } else if (parts[0] == "ERROR") {
      out.errors << title_of(parts[1]) + ": " +
                        (rest.isEmpty() ? QStringLiteral("lỗi") : backup::printable(rest.toStdString(), 300));
      answered.insert(parts[1]);
    }
  }
  // A failed run without a single answer gets one text for all jobs, with the last line of stderr
  // as the reason. With at least one answer, the loop below reports the silent jobs one by one.
  if (answered.empty() && code != 0) {
    QString why = QStringLiteral("Tập lệnh quản trị dvr_mode.sh lỗi (mã %1)").arg(code);
    const QString err = QString::fromLocal8Bit(r.err.data(), qsizetype(r.err.size())).trimmed();
    if (!err.isEmpty()) why += ": " + backup::printable(err.section('\n', -1).toStdString(), 300);
    out.errors << why + all_root;
    return;
  }
  // Silence is not success: for the jobs autologin and ntp and the sole reply "OK autologin", ntp
  // gets an error, even when the script exits with 0.
  for (const QString& job : jobs)
    if (!answered.count(job)) out.errors << title_of(job) + QStringLiteral(": không có kết quả từ tập lệnh quản trị");
}

}  // namespace

bool apply_user(const Command& cmd, const QString& root) {
  if (cmd.empty()) return false;
  // This has to come before the search for an executable, which would not find the pseudo-command.
  // A missing name gives false.
  if (cmd[0] == HIDE_AUTOSTART) return cmd.size() >= 2 && hide_autostart(cmd[1], root);
  if (process::find_executable(cmd[0]).empty()) return false;
  return run(cmd).code == 0;
}

std::vector<std::string> root_command(const QStringList& jobs) {
  // Under pkexec the script runs as root, so the desktop user's name comes in as its first
  // argument. Each job is a separate word and no shell is involved.
  std::vector<std::string> argv{privileged::PKEXEC.toStdString(), script().toStdString(), login_name().toStdString()};
  for (const QString& j : jobs) argv.push_back(j.toStdString());
  return argv;
}

FixOutcome fix(const std::vector<Item>& items, config::Settings& settings, const FixEnv& env) {
  FixOutcome out;
  QStringList jobs;
  for (const Item& it : items) {
    if (it.fix == FixKind::root && !it.root_job.isEmpty()) {
      // Items that share a job request it once.
      if (!jobs.contains(it.root_job)) jobs << it.root_job;
      for (const Command& c : it.user_cmds) apply_user(c, env.root);
    } else if (it.fix == FixKind::user) {
      int failed = 0;
      const Command* first_failed = nullptr;
      for (const Command& c : it.user_cmds) {
        // The commands after a failed one still run; only the first failure is kept for the error
        // text.
        if (apply_user(c, env.root)) continue;
        ++failed;
        if (!first_failed) first_failed = &c;
      }
      // first_failed is set whenever failed is above 0, so the dereference below holds. One
      // failure among three commands is reported as partly fixed, three among three as not fixed.
      if (failed == 0)
        out.done << it.title;
      else
        out.errors << it.title +
                          (failed == int(it.user_cmds.size()) ? QStringLiteral(": chưa sửa được (")
                                                               : QStringLiteral(": mới sửa được một phần (")) +
                          first_words(*first_failed) + QStringLiteral("…)");
    } else if (it.fix == FixKind::app) {
      // An exception costs only this item; the loop goes on with the next.
      try {
        apply_app(it, settings);
        out.done << it.title;
      } catch (const std::exception& e) {
        out.errors << it.title + ": " + QString::fromUtf8(e.what());
      }
    }
  }
  // Running this last puts the script's results behind those of the other items in the outcome.
  if (!jobs.isEmpty()) root_run(items, jobs, env, out);
  return out;
}

}  // namespace korvessa::dvrmode
