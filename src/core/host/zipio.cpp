#include "core/host/zipio.h"

#include <sys/stat.h>
#include <zip.h>

#include <cerrno>
#include <cstring>
#include <memory>
#include <stdexcept>

#include "core/base/fileio.h"

namespace korvessa::zipio {

namespace {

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
    zip_source_t* s = zip_source_buffer(zip.get(), m.data.data(), m.data.size(), 0);
    if (!s) throw std::runtime_error(zip_strerror(zip.get()));
    const zip_int64_t idx = zip_file_add(zip.get(), m.name.c_str(), s, ZIP_FL_ENC_UTF_8);
    if (idx < 0) {
      zip_source_free(s);
      throw std::runtime_error(zip_strerror(zip.get()));
    }
    if (zip_set_file_compression(zip.get(), static_cast<zip_uint64_t>(idx), ZIP_CM_DEFLATE, 0) != 0)
      throw std::runtime_error(zip_strerror(zip.get()));
  }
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

std::vector<Member> read_all(const QString& path, const Limits& limits) {
  const std::string bytes = fileio::path_bytes(path);
  struct stat st {};
  if (::stat(bytes.c_str(), &st) != 0) throw ZipError(Failure::unreadable, std::strerror(errno));
  // A FIFO or a device would block the reader or never end.
  if (!S_ISREG(st.st_mode)) throw ZipError(Failure::not_regular, "not a regular file");
  if (st.st_size > limits.archive_bytes) throw ZipError(Failure::too_large, std::to_string(st.st_size) + " bytes");

  int code = 0;
  zip_t* raw = zip_open(bytes.c_str(), ZIP_RDONLY | ZIP_CHECKCONS, &code);
  if (!raw) {
    zip_error_t err;
    zip_error_init_with_code(&err, code);
    const std::string what = zip_error_strerror(&err);
    zip_error_fini(&err);
    // Opening can fail on the file itself (gone, no permission) as well as on its content.
    const bool file_fault = code == ZIP_ER_OPEN || code == ZIP_ER_READ || code == ZIP_ER_SEEK ||
                            code == ZIP_ER_NOENT || code == ZIP_ER_MEMORY;
    throw ZipError(file_fault ? Failure::unreadable : Failure::not_zip, what);
  }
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
      const zip_int64_t n = zip_fread(f.get(), chunk, sizeof chunk);
      if (n < 0) throw ZipError(Failure::member_unreadable, zip_file_strerror(f.get()), m.name);
      if (n == 0) break;
      m.data.append(chunk, static_cast<std::size_t>(n));
      total += n;
      if (static_cast<std::int64_t>(m.data.size()) > limits.member_bytes || total > limits.total_bytes)
        throw ZipError(Failure::member_too_large, "inflated past the limit", m.name);
    }
    out.push_back(std::move(m));
  }
  return out;
}

}  // namespace korvessa::zipio
