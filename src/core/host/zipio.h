#pragma once

#include <QString>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

// Zip archives in memory through libzip: building one from named byte strings, and reading every
// member of one file with limits. Building fails with std::runtime_error (libzip's text); reading
// fails with ZipError, whose kind says what went wrong and whose detail keeps the reader's or the
// system's own text for the log.
namespace korvessa::zipio {

// Why a file could not be read as an archive.
enum class Failure {
  unreadable,         // the file cannot be opened or its status read (detail: the system's text)
  not_regular,        // a folder, a device, a FIFO
  too_large,          // the file is over the archive limit
  not_zip,            // not a zip archive, or one whose directory does not hold together
  too_many,           // more members than allowed
  member_too_large,   // a member inflates past its limit, or all of them past theirs
  member_unreadable,  // checksum, encryption, an unsupported method, a cut-off member
  twice,              // a name stored twice (member: that name; which copy counts is unclear)
};

struct ZipError : std::runtime_error {
  ZipError(Failure failure, const std::string& detail, std::string member_name = {})
      : std::runtime_error(detail), kind(failure), member(std::move(member_name)) {}
  Failure kind;
  std::string member;  // the stored name of the member at fault, raw; empty for the whole file
};

struct Member {
  std::string name;  // the stored name, raw bytes as in the archive
  std::string data;
};

// The bytes of a zip holding `members` in order, each deflated.
std::string build(const std::vector<Member>& members);

struct Limits {
  std::int64_t archive_bytes;
  std::int64_t member_bytes;
  std::int64_t total_bytes;
  int members;
};

// Reads every member of the zip file at `path`, read whole as fileio::read_all reads a stored
// file. Refuses (ZipError) a path that is not a regular file, a name stored twice, a file or member over the limits (the member limit is enforced on the bytes actually
// inflated, so a forged size does not help), and more members than allowed.
std::vector<Member> read_all(const QString& path, const Limits& limits);

}  // namespace korvessa::zipio
