#pragma once

#include <QString>
#include <QStringList>
#include <vector>

#include "core/events/smart.h"

// Inside smart recording: the crash-safe replacement of a source file by its cut pieces (steps 2
// to 5 of smart.h) and the names of its files.
namespace korvessa::smart::detail {

// One cut piece in the source's folder: its temporary name and the name it is to take.
struct PlannedPiece {
  QString tmp;
  QString name;
};

// Creates the temporary file of piece `index` of `source` in `folder`, a new empty file of a
// unique name ".loc-<index>-XXXXXX-<source name>" (the Xs a unique part), and returns that name:
// the cut writes into a file made here, never into a name someone else may have put a link or
// FIFO in. Throws std::system_error.
QString fresh_piece(const QString& folder, int index, const QString& source);

// Writes the plan, then renames the pieces into place and replaces or removes the source. The
// pieces must already be cut, timed and on disk. Returns the final names in order (a name that a
// file took meanwhile is passed to the next free second). Throws std::system_error; what is done
// stays done and the next sweep finishes the rest.
QStringList replace_by_pieces(const QString& folder, const QString& source, const std::vector<PlannedPiece>& pieces,
                              const Env& env);

// Renames `from` to `to` unless `to` exists (then false, nothing changed). Throws std::system_error
// for other failures.
bool rename_no_replace(const QString& from, const QString& to);

}  // namespace korvessa::smart::detail
