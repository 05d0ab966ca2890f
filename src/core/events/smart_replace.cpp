// Replacing a recording file by its cut pieces so that a kill at any moment loses nothing, and the
// sweep that finishes or discards what an interrupted cut left behind.
#include "core/events/smart_replace.h"

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QDir>
#include <cerrno>

#include "core/base/errors.h"
#include "core/base/fileio.h"
#include "core/base/jsonio.h"
#include "core/media/recordings.h"

namespace korvessa::smart {

namespace detail {

namespace {

using jsonio::Json;

const QString TEMP_PREFIX = QStringLiteral(".loc-");
const QString PLAN_PREFIX = QStringLiteral(".loc-plan-");

QString plan_name(const QString& source) { return PLAN_PREFIX + source; }

bool exists(const QString& path) {
  struct stat st {};
  if (::lstat(fileio::path_bytes(path).c_str(), &st) == 0) return true;
  if (errno == ENOENT) return false;
  errors::throw_errno("stat " + fileio::path_bytes(path), errno);
}

void remove_if_there(const QString& path) {
  if (::unlink(fileio::path_bytes(path).c_str()) != 0 && errno != ENOENT)
    errors::throw_errno("xóa " + fileio::path_bytes(path), errno);
}

void step(const Env& env) {
  if (env.step) env.step();
}

// The same name one second later (the names count whole seconds).
QString next_second(const QString& name) {
  const auto parsed = recordings::parse_name(name);
  if (!parsed) throw std::runtime_error("tên lạ: " + name.toStdString());
  return recordings::segment_name(parsed->start + std::chrono::seconds(1), parsed->camera, name.section('.', -1));
}

// True when both names are links of one file (a link-and-unlink rename stopped halfway).
bool same_file(const QString& a, const QString& b) {
  struct stat sa {}, sb {};
  return ::stat(fileio::path_bytes(a).c_str(), &sa) == 0 && ::stat(fileio::path_bytes(b).c_str(), &sb) == 0 &&
         sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
}

// Renames a piece to `name`, or to the next free second when a file took that name meanwhile.
QString place(const QString& folder, const QString& tmp, QString name) {
  for (int i = 0; i < 3600; ++i, name = next_second(name)) {
    if (rename_no_replace(folder + '/' + tmp, folder + '/' + name)) return name;
    if (same_file(folder + '/' + tmp, folder + '/' + name)) {
      remove_if_there(folder + '/' + tmp);
      return name;
    }
  }
  throw errors::os_error("đổi tên " + fileio::path_bytes(folder + '/' + tmp), EEXIST);
}

// Steps 3 to 5 for a written plan; every step finds out itself whether it was done already, so a
// plan read back by the sweep is carried on from where it stopped.
QStringList carry_out(const QString& folder, const QString& source, const std::vector<PlannedPiece>& pieces,
                      const Env& env) {
  QStringList names;
  const PlannedPiece* own = nullptr;
  for (const PlannedPiece& p : pieces) {
    if (p.name == source) {
      own = &p;
      continue;
    }
    names << (exists(folder + '/' + p.tmp) ? place(folder, p.tmp, p.name) : p.name);
    step(env);
  }
  if (own) {
    // The one step that makes the source's footage disappear is also the one that puts the
    // piece in its place.
    const QString tmp = folder + '/' + own->tmp;
    if (exists(tmp) && ::rename(fileio::path_bytes(tmp).c_str(), fileio::path_bytes(folder + '/' + source).c_str()) != 0)
      errors::throw_errno("đổi tên " + fileio::path_bytes(tmp), errno);
    names.prepend(source);
  } else {
    remove_if_there(folder + '/' + source);
  }
  step(env);
  fileio::sync_dir(folder);
  remove_if_there(folder + '/' + plan_name(source));
  step(env);
  return names;
}

std::vector<PlannedPiece> read_plan(const QString& path) {
  const Json plan = jsonio::load_file(path);
  const Json* list = jsonio::member(plan, "pieces");
  if (!list || !list->is_array()) throw jsonio::JsonFileError("kế hoạch cắt hỏng");
  std::vector<PlannedPiece> out;
  for (const Json& p : *list) {
    PlannedPiece piece{jsonio::text(p, "tmp"), jsonio::text(p, "name")};
    // Only names of this folder: a plan never sends a rename elsewhere.
    for (const QString& n : {piece.tmp, piece.name}) {
      if (n.isEmpty() || n.contains('/') || n == QLatin1String(".") || n == QLatin1String(".."))
        throw jsonio::JsonFileError("kế hoạch cắt hỏng");
    }
    if (!piece.tmp.startsWith(TEMP_PREFIX) || !recordings::parse_name(piece.name))
      throw jsonio::JsonFileError("kế hoạch cắt hỏng");
    out.push_back(piece);
  }
  return out;
}

}  // namespace

QString fresh_piece(const QString& folder, int index, const QString& source) {
  const QString path =
      fileio::fresh_temp(folder + '/' + TEMP_PREFIX + QString::number(index) + '-', '-' + source);
  return path.mid(folder.size() + 1);
}

bool rename_no_replace(const QString& from, const QString& to) {
  const std::string f = fileio::path_bytes(from), t = fileio::path_bytes(to);
  if (::renameat2(AT_FDCWD, f.c_str(), AT_FDCWD, t.c_str(), RENAME_NOREPLACE) == 0) return true;
  if (errno == EEXIST) return false;
  if (errno != EINVAL && errno != ENOSYS) errors::throw_errno("đổi tên " + f, errno);
  // A file system without RENAME_NOREPLACE: a hard link fails on an existing name just the same.
  if (::link(f.c_str(), t.c_str()) != 0) {
    if (errno == EEXIST) return false;
    errors::throw_errno("đổi tên " + f, errno);
  }
  if (::unlink(f.c_str()) != 0) errors::throw_errno("xóa " + f, errno);
  return true;
}

QStringList replace_by_pieces(const QString& folder, const QString& source, const std::vector<PlannedPiece>& pieces,
                              const Env& env) {
  Json list = Json::array();
  for (const PlannedPiece& p : pieces) list.push_back(Json{{"tmp", p.tmp.toStdString()}, {"name", p.name.toStdString()}});
  const Json plan{{"source", source.toStdString()}, {"pieces", list}};
  fileio::AtomicOptions opts;
  opts.sync_folder = true;
  fileio::write_atomic(folder + '/' + plan_name(source), jsonio::dump(plan, -1), opts,
                       folder + '/' + plan_name(source) + ".tmp");
  step(env);
  return carry_out(folder, source, pieces, env);
}

}  // namespace detail

std::vector<QStringList> sweep_folder(const QString& folder, const Env& env) {
  const QDir dir(folder);
  const QDir::Filters filter = QDir::Files | QDir::Hidden | QDir::System;
  std::vector<QStringList> done;
  for (const QString& entry : dir.entryList({detail::PLAN_PREFIX + '*'}, filter, QDir::Name)) {
    const QString source = entry.mid(detail::PLAN_PREFIX.size());
    if (!recordings::parse_name(source)) continue;  // a plan's own temporary file: discarded below
    std::vector<detail::PlannedPiece> pieces;
    try {
      pieces = detail::read_plan(folder + '/' + entry);
    } catch (const jsonio::JsonFileError&) {
      // Never written whole (it is written atomically): the source was not touched yet.
      continue;
    }
    QStringList names = detail::carry_out(folder, source, pieces, env);
    if (names.isEmpty() || names.front() != source) names.prepend(source);
    done.push_back(names);
  }
  // Whatever is left was cut for a source that is still whole.
  for (const QString& entry : dir.entryList({detail::TEMP_PREFIX + '*'}, filter))
    detail::remove_if_there(folder + '/' + entry);
  return done;
}

}  // namespace korvessa::smart
