/*
 * Builds zip archives in memory and reads them back whole through libzip, with no temporary file.
 * Building adds the members to an archive over a memory buffer, closes it so the bytes get
 * written, then copies the buffer out. Reading loads the file's bytes first, opens them with a
 * consistency check and inflates one member after another, counting as it goes. In both directions
 * libzip borrows the caller's bytes instead of copying them, so they have to outlive the archive.
 */
#include "core/host/zipio.h"

#include <zip.h>

#include <cerrno>
#include <cstring>
#include <memory>
#include <set>
#include <system_error>
#include <stdexcept>

#include "core/base/fileio.h"

namespace korvessa::zipio {

namespace {

// Discards rather than closes, so leaving early through an exception writes nothing to the source.
struct ZipClose {
  void operator()(zip_t* z) const { zip_discard(z); }
};
struct FileClose {
  void operator()(zip_file_t* f) const { zip_fclose(f); }
};
struct SourceFree {
  void operator()(zip_source_t* s) const { zip_source_free(s); }
};
using ZipPtr = std::unique_ptr<zip_t, ZipClose>;

// The text belongs to err, so it is copied before zip_error_fini releases it.
[[noreturn]] void fail(zip_error_t* err) {
  std::string what = zip_error_strerror(err);
  zip_error_fini(err);
  throw std::runtime_error(what);
}

}  // namespace

std::string build(const std::vector<Member>& members) {
  zip_error_t err;
  zip_error_init(&err);
  std::unique_ptr<zip_source_t, SourceFree> buffer(zip_source_buffer_create(nullptr, 0, 0, &err));
  if (!buffer) fail(&err);
  zip_t* raw = zip_open_from_source(buffer.get(), ZIP_TRUNCATE, &err);
  if (!raw) fail(&err);
  zip_source_keep(buffer.get());  // the archive's close would otherwise free the buffer we read
  ZipPtr zip(raw);
  for (const Member& m : members) {
    // The last 0 leaves ownership with the caller. libzip reads m.data only during zip_close, so
    // the members must stay alive and unchanged until then.
    zip_source_t* s = zip_source_buffer(zip.get(), m.data.data(), m.data.size(), 0);
    if (!s) throw std::runtime_error(zip_strerror(zip.get()));
    const zip_int64_t idx = zip_file_add(zip.get(), m.name.c_str(), s, ZIP_FL_ENC_UTF_8);
    if (idx < 0) {
      // zip_file_add takes over the source only on success; after a failure it still has to be
      // freed here.
      zip_source_free(s);
      throw std::runtime_error(zip_strerror(zip.get()));
    }
    if (zip_set_file_compression(zip.get(), static_cast<zip_uint64_t>(idx), ZIP_CM_DEFLATE, 0) != 0)
      throw std::runtime_error(zip_strerror(zip.get()));
  }
  // Deflating and writing happen here. A successful close frees the archive, so the pointer must
  // let go of it; after a failed one the archive still exists and ZipPtr discards it.
  if (zip_close(zip.get()) != 0) throw std::runtime_error(zip_strerror(zip.get()));
  (void)zip.release();

  if (zip_source_open(buffer.get()) != 0) throw std::runtime_error("zip: không đọc lại được bộ đệm");
  std::string out;
  char chunk[65536];
  for (;;) {
    const zip_int64_t n = zip_source_read(buffer.get(), chunk, sizeof chunk);
    if (n < 0) {
      zip_source_close(buffer.get());
      throw std::runtime_error("zip: không đọc lại được bộ đệm");
    }
    if (n == 0) break;
    out.append(chunk, static_cast<std::size_t>(n));
  }
  zip_source_close(buffer.get());
  return out;
}

namespace {

// The archive's bytes, read as every stored file is (a FIFO or a device never holds the reader).
std::string archive_bytes(const QString& path, const Limits& limits) {
  try {
    return fileio::read_all(path, static_cast<std::size_t>(limits.archive_bytes));
  } catch (const std::system_error& e) {
    if (e.code() == std::errc::invalid_argument) throw ZipError(Failure::not_regular, e.what());
    if (e.code() == std::errc::value_too_large) throw ZipError(Failure::too_large, e.what());
    throw ZipError(Failure::unreadable, e.what());
  }
}

// The archive over `bytes` (which must outlive it); nullptr with `err` set when libzip refuses it.
zip_t* open_bytes(const std::string& bytes, int flags, zip_error_t* err) {
  zip_source_t* src = zip_source_buffer_create(bytes.data(), bytes.size(), 0, err);
  if (!src) return nullptr;
  zip_t* z = zip_open_from_source(src, flags, err);
  // A successful open hands src to the archive, while a refused one leaves it with this function.
  if (!z) zip_source_free(src);
  return z;
}

// The first name the archive stores twice, read without the consistency check that refused it.
std::string twice_stored(const std::string& bytes) {
  zip_error_t err;
  zip_error_init(&err);
  ZipPtr zip(open_bytes(bytes, ZIP_RDONLY, &err));
  zip_error_fini(&err);
  if (!zip) return {};
  std::set<std::string> seen;
  const zip_int64_t count = zip_get_num_entries(zip.get(), 0);
  // For the names a, b, a the third insert fails and "a" is returned. Raw names are compared, so
  // only byte-for-byte equal ones count as repeated.
  for (zip_int64_t i = 0; i < count; ++i)
    if (const char* name = zip_get_name(zip.get(), static_cast<zip_uint64_t>(i), ZIP_FL_ENC_RAW); name && !seen.insert(name).second)
      return name;
  return {};
}

}  // namespace

std::vector<Member> read_all(const QString& path, const Limits& limits) {
  // Declared before the archive pointer, so it is destroyed after the archive that reads from it.
  const std::string bytes = archive_bytes(path, limits);
  zip_error_t err;
  zip_error_init(&err);
  zip_t* raw = open_bytes(bytes, ZIP_RDONLY | ZIP_CHECKCONS, &err);
  if (!raw) {
    const int code = zip_error_code_zip(&err);
    const std::string what = zip_error_strerror(&err);
    zip_error_fini(&err);
    if (code == ZIP_ER_EXISTS) throw ZipError(Failure::twice, what, twice_stored(bytes));
    throw ZipError(code == ZIP_ER_MEMORY ? Failure::unreadable : Failure::not_zip, what);
  }
  zip_error_fini(&err);
  ZipPtr zip(raw);
  const zip_int64_t count = zip_get_num_entries(zip.get(), 0);
  if (count < 0) throw ZipError(Failure::not_zip, zip_strerror(zip.get()));
  if (count > limits.members) throw ZipError(Failure::too_many, std::to_string(count) + " members");

  std::vector<Member> out;
  std::int64_t total = 0;
  for (zip_uint64_t i = 0; i < static_cast<zip_uint64_t>(count); ++i) {
    const char* name = zip_get_name(zip.get(), i, ZIP_FL_ENC_RAW);
    if (!name) throw ZipError(Failure::not_zip, zip_strerror(zip.get()));
    Member m;
    m.name = name;
    std::unique_ptr<zip_file_t, FileClose> f(zip_fopen_index(zip.get(), i, 0));
    if (!f) throw ZipError(Failure::member_unreadable, zip_strerror(zip.get()), m.name);
    char chunk[65536];
    for (;;) {
      // Reading on until 0 matters even for the last bytes: libzip can compare the checksum only
      // at the member's end.
      const zip_int64_t n = zip_fread(f.get(), chunk, sizeof chunk);
      if (n < 0) throw ZipError(Failure::member_unreadable, zip_file_strerror(f.get()), m.name);
      if (n == 0) break;
      m.data.append(chunk, static_cast<std::size_t>(n));
      total += n;
      // Checked after each chunk, so a limit is overrun by at most 65536 bytes. With member_bytes
      // at 100000, a first full chunk passes at 65536 and a second is refused at 131072; exactly
      // 100000 passes.
      if (static_cast<std::int64_t>(m.data.size()) > limits.member_bytes || total > limits.total_bytes)
        throw ZipError(Failure::member_too_large, "inflated past the limit", m.name);
    }
    out.push_back(std::move(m));
  }
  return out;
}

}  // namespace korvessa::zipio
