#pragma once

#include <QString>
#include <cstdint>
#include <string>
#include <vector>

// Zip archives in memory through libzip: building one from named byte strings, and reading every
// member of one file with limits. Errors are std::runtime_error with the reader's own text.
namespace korvessa::zipio {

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

// Reads every member of the zip file at `path`. Refuses (std::runtime_error, text in Vietnamese
// or libzip's) a path that is not a regular file, a file or member over the limits (the member
// limit is enforced on the bytes actually inflated, so a forged size does not help), and more
// members than allowed.
std::vector<Member> read_all(const QString& path, const Limits& limits);

}  // namespace korvessa::zipio
