// The small shared helpers: exact number text, errno kinds, folders and atomic file replacement,
// JSON file layout and typed fields, the guarded edge.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <QDir>
#include <QFileInfo>
#include <thread>

#include "core/base/errors.h"
#include "core/base/fileio.h"
#include "core/base/guarded.h"
#include "core/base/jsonio.h"
#include "core/base/numfmt.h"
#include "support/temp_home.h"

using namespace korvessa;
namespace kt = korvessa::testing;

TEST(NumFmt, PrintfExactRounding) {
  struct Case { double v; int d; const char* text; };
  // 0.125 and 0.375 are exact in binary, so they are true ties and go to the even digit. 1.05 is
  // stored slightly above its decimal value and therefore rounds up. A negative value that rounds
  // to zero keeps its sign.
  for (const auto& c : std::vector<Case>{{0.125, 2, "0.12"}, {0.375, 2, "0.38"}, {2.5, 0, "2"},
                                         {1.05, 1, "1.1"}, {-0.04, 1, "-0.0"}, {5321.44, 1, "5321.4"}})
    EXPECT_EQ(numfmt::fixed(c.v, c.d), c.text) << c.v;
  struct R { double v; long long r; };
  // Ties go to the even neighbour: 12.5 gives 12 and 13.5 gives 14.
  for (const auto& c : std::vector<R>{{12.5, 12}, {13.5, 14}, {-0.5, 0}, {29.97, 30}, {0.49, 0}})
    EXPECT_EQ(numfmt::round_half_even(c.v), c.r) << c.v;
}

TEST(FileIo, AtomicWriteReplacesWholeAndLeavesNoTemporary) {
  kt::TempHome home;
  QString target = home.data() + "/state.json";
  fileio::write_atomic(target, "old", {0600, true, true}, fileio::tmp_sibling(target));
  // The second write goes over an existing file, which is the case that needs replacing and not
  // just creating.
  fileio::write_atomic(target, "new", {0600, true, true}, fileio::tmp_sibling(target));
  EXPECT_EQ(fileio::read_all(target), "new");
  struct stat st {};
  ASSERT_EQ(::stat(target.toLocal8Bit().constData(), &st), 0);
  // st_mode also holds the file type, so the mask leaves just the permission bits.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_EQ(QDir(home.data()).entryList(QDir::Files), QStringList{"state.json"});
  // The temporary name replaces the suffix and stays in the target's folder, so that a rename does
  // not have to cross file systems.
  EXPECT_EQ(fileio::tmp_sibling(target), home.data() + "/state.tmp");

  // A folder that is gone: the error reaches the caller and nothing is left behind.
  EXPECT_THROW(fileio::write_atomic(home.data() + "/missing/x.json", "x"), std::system_error);
}

TEST(JsonIo, FileLayoutAndInputErrors) {
  jsonio::Json doc = jsonio::Json::object();
  doc["tên"] = "Cổng trước\n";
  doc["rate"] = 5.0;
  doc["empty"] = jsonio::Json::array();
  doc["obj"] = jsonio::Json::object();
  // Keys keep the order of insertion, letters outside ASCII are written as they are, and empty
  // containers stay on one line even when indenting.
  EXPECT_EQ(jsonio::dump(doc),
            "{\n  \"tên\": \"Cổng trước\\n\",\n  \"rate\": 5.0,\n  \"empty\": [],\n  \"obj\": {}\n}");
  // Floats keep one notation up to 1e16, as the files have always been written.
  struct F { double v; const char* text; };
  // A whole number held as a double keeps its ".0", so it reads back as a float and not as an
  // integer. Small values switch to an exponent below 0.0001, and exponents have at least two
  // digits.
  for (const auto& c : std::vector<F>{{1e15, "1000000000000000.0"}, {1.5e15, "1500000000000000.0"},
                                      {9999999999999998.0, "9999999999999998.0"}, {1e16, "1e+16"},
                                      {1234.5, "1234.5"}, {100000.0, "100000.0"}, {0.0001, "0.0001"},
                                      {0.00001, "1e-05"}, {-2.5e-7, "-2.5e-07"}, {-0.0, "-0.0"},
                                      {0.1, "0.1"}, {1.5e300, "1.5e+300"}})
    EXPECT_EQ(jsonio::dump(jsonio::Json(c.v)), c.text) << c.text;
  jsonio::Json nested = {{"a", jsonio::Json::array({1, 2.0})}, {"b", {{"c", true}}}};
  EXPECT_EQ(jsonio::dump(nested, 1), "{\n \"a\": [\n  1,\n  2.0\n ],\n \"b\": {\n  \"c\": true\n }\n}");
  // A negative indent gives a single line, still with a space after each colon and comma.
  EXPECT_EQ(jsonio::dump(nested, -1), "{\"a\": [1, 2.0], \"b\": {\"c\": true}}");
  // A byte order mark, a cut-off UTF-8 sequence and empty input are all refused with the same
  // exception type; dump applies the UTF-8 rule on the way out as well.
  EXPECT_THROW(jsonio::parse("\xEF\xBB\xBF{}"), jsonio::JsonFileError);
  EXPECT_THROW(jsonio::parse("{\"a\": \"\xC3\"}"), jsonio::JsonFileError);
  EXPECT_THROW(jsonio::parse(""), jsonio::JsonFileError);
  EXPECT_THROW(jsonio::dump(jsonio::Json(std::string("\xFF"))), jsonio::JsonFileError);
}

TEST(JsonIo, NestingLimitCountsOnlyBracketsOutsideTexts) {
  // Even levels open an array and odd ones an object, and the closing loop runs backwards with the
  // same parity. A depth of 3 gives [{"k": [0]}].
  const auto nested = [](int depth, const std::string& inner = "") {
    std::string t;
    for (int i = 0; i < depth; ++i) t += i % 2 ? "{\"k\": " : "[";
    t += inner.empty() ? "0" : inner;
    for (int i = depth - 1; i >= 0; --i) t += i % 2 ? "}" : "]";
    return t;
  };
  EXPECT_NO_THROW(jsonio::parse(nested(jsonio::MAX_DEPTH)));
  EXPECT_THROW(jsonio::parse(nested(jsonio::MAX_DEPTH + 1)), jsonio::JsonFileError);
  // Brackets inside a text, escaped quotes included, are no nesting.
  const std::string text = R"("[[[{{\"[[\\")";
  // The text has brackets after an escaped quote and ends in an escaped backslash. A scanner that
  // took the first for the closing quote would count the brackets after it, and one that misread
  // the second would miss the real end.
  EXPECT_NO_THROW(jsonio::parse(nested(jsonio::MAX_DEPTH, text)));
  EXPECT_THROW(jsonio::parse(nested(jsonio::MAX_DEPTH + 1, text)), jsonio::JsonFileError);
  // Many shallow values side by side are no depth at all.
  std::string wide = "[";
  // Each element opens three brackets and closes them again, 15001 openings in all with the outer
  // one, yet the depth never exceeds 4.
  for (int i = 0; i < 5000; ++i) wide += i ? ",{\"a\": [{}]}" : "{\"a\": [{}]}";
  EXPECT_EQ(jsonio::parse(wide + "]").size(), 5000u);
}

TEST(JsonIo, FilesAreReadOnlyUpToTheirCap) {
  kt::TempHome home;
  const QString path = home.data() + "/big.json";
  // Two brackets and 1000 spaces make 1002 bytes, so a cap equal to the size passes and a cap of
  // 1001 fails.
  kt::write_file(path, "[" + std::string(1000, ' ') + "]");
  EXPECT_EQ(jsonio::load_file(path, 1002), jsonio::Json::array());
  try {
    jsonio::load_file(path, 1001);
    FAIL();
  } catch (const std::system_error& e) {
    EXPECT_EQ(e.code(), std::errc::value_too_large);
    // A file that is too large must not be reported to the user as a full disk.
    EXPECT_NE(errors::kind_of(e.code()), errors::Kind::disk_full);
  }
  kt::write_file(path, "[" + std::string(jsonio::MAX_FILE_BYTES, ' ') + "]");
  EXPECT_THROW(jsonio::load_file(path), std::system_error);
}

TEST(Errors, ErrnoKindsAndTheThrownText) {
  using errors::Kind;
  struct Case { int err; Kind kind; };
  for (const auto& c : std::vector<Case>{{ENOSPC, Kind::disk_full}, {EDQUOT, Kind::disk_full},
                                         {EROFS, Kind::read_only}, {EACCES, Kind::permission},
                                         {EPERM, Kind::permission}, {ENOENT, Kind::not_found},
                                         {EBUSY, Kind::busy}, {ETIMEDOUT, Kind::timeout},
                                         {EMFILE, Kind::no_descriptors}, {ENFILE, Kind::no_descriptors},
                                         {EIO, Kind::io}, {EPROTO, Kind::io}, {0, Kind::none}})
    EXPECT_EQ(errors::kind_of(c.err), c.kind) << c.err;
  EXPECT_EQ(errors::kind_of(std::make_error_code(std::errc::no_space_on_device)), Kind::disk_full);
  try {
    errors::throw_errno("ghi /x", ENOSPC);
    FAIL();
  } catch (const std::system_error& e) {
    EXPECT_EQ(errors::kind_of(e.code()), Kind::disk_full);
    // The expected message is taken from the standard library, so the test does not depend on the
    // platform's wording.
    EXPECT_EQ(std::string(e.what()), "ghi /x: " + std::generic_category().message(ENOSPC));
  }
}

TEST(FileIo, MakeFoldersCreatesParentsAndNamesWhatIsInTheWay) {
  kt::TempHome home;
  // The doubled and the trailing slash must not produce empty folder names.
  const QString deep = home.data() + "/a/b//c/";
  // The returned error code is false on success, hence EXPECT_FALSE.
  EXPECT_FALSE(fileio::try_make_folders(deep));
  EXPECT_TRUE(QFileInfo(home.data() + "/a/b/c").isDir());
  EXPECT_FALSE(fileio::try_make_folders(deep)) << "an existing folder is success";
  fileio::write_atomic(home.data() + "/file", "x");
  // A regular file gives the same error whether it is the last part of the path or a parent.
  EXPECT_EQ(fileio::try_make_folders(home.data() + "/file"), std::errc::not_a_directory);
  EXPECT_EQ(fileio::try_make_folders(home.data() + "/file/sub"), std::errc::not_a_directory);
  EXPECT_EQ(fileio::try_make_folders(""), std::errc::invalid_argument);
  try {
    fileio::make_folders(home.data() + "/file/sub", "không tạo được thư mục");
    FAIL();
  } catch (const std::system_error& e) {
    EXPECT_EQ(e.code(), std::errc::not_a_directory);
    // rfind with position 0 tests for a prefix: the caller's text comes first and the system's
    // message follows.
    EXPECT_EQ(std::string(e.what()).rfind("không tạo được thư mục: ", 0), 0u) << e.what();
  }
  // Non-ASCII names reach the kernel as UTF-8, and links read back as stored.
  const QString viet = home.data() + "/Ổ đĩa";
  fileio::make_folders(viet, "x");
  EXPECT_EQ(fileio::path_bytes(viet), viet.toUtf8().toStdString());
  ASSERT_EQ(::symlink("Ổ đĩa", fileio::path_bytes(home.data() + "/link").c_str()), 0);
  // The link's target is relative and comes back as stored, not resolved to a full path. A path
  // that is no link gives nullopt.
  EXPECT_EQ(fileio::read_link(fileio::path_bytes(home.data() + "/link")), "Ổ đĩa");
  EXPECT_EQ(fileio::read_link(fileio::path_bytes(viet)), std::nullopt);
}

TEST(JsonIo, TypedFieldsTakeOnlyTheirTypeElseTheFallback) {
  const jsonio::Json obj = jsonio::parse(
      R"({"s": "Cổng", "empty": "", "n": 7, "f": 7.5, "b": true, "nul": null, "ns": "7"})");
  EXPECT_EQ(jsonio::text(obj, "s"), "Cổng");
  // An empty string is a value of its own and must not be confused with a missing field, which
  // gives nullopt.
  EXPECT_EQ(jsonio::string_field(obj, "empty"), QString(""));
  for (const char* key : {"n", "b", "nul", "missing"}) {
    EXPECT_EQ(jsonio::string_field(obj, key), std::nullopt) << key;
    EXPECT_EQ(jsonio::text(obj, key, "mặc định"), "mặc định") << key;
  }
  EXPECT_EQ(jsonio::integer(obj, "n"), 7);
  // Nothing is converted: 7.5 is not truncated, "7" is not parsed and true does not count as 1.
  for (const char* key : {"f", "ns", "b", "missing"}) EXPECT_EQ(jsonio::integer(obj, key, -1), -1) << key;
  EXPECT_TRUE(jsonio::flag(obj, "b"));
  for (const char* key : {"n", "s", "missing"}) EXPECT_TRUE(jsonio::flag(obj, key, true)) << key;
  // Not an object: every member is missing.
  for (const jsonio::Json& other : {jsonio::Json::array({"s"}), jsonio::Json("s"), jsonio::Json()}) {
    EXPECT_EQ(jsonio::member(other, "s"), nullptr);
    EXPECT_EQ(jsonio::text(other, "s"), QString());
  }
}

TEST(Guarded, LogsTheFailureMaskedAndReportsIt) {
  kt::TempHome home;
  // The reset comes after the TempHome is set up, so that the log opens inside it, where the test
  // reads events.log. The one at the end keeps later tests from writing there.
  log::detail::reset_sink();
  log::Logger& logger = log::get_logger("korvessa.test");
  int runs = 0;
  EXPECT_TRUE(guarded("việc tốt", [&] { ++runs; }, logger));
  EXPECT_FALSE(guarded("việc hỏng", [] { throw std::runtime_error("rtsp://u:Secret@h/ hỏng"); }, logger));
  EXPECT_EQ(guarded_value("số", [] { return 42; }, logger), 42);
  // Throwing an int shows that exceptions not derived from std::exception are caught too; the log
  // then names just the type.
  EXPECT_EQ(guarded_value("số", []() -> int { throw 7; }, logger), std::nullopt);
  EXPECT_EQ(runs, 1);
  const std::string text = fileio::read_all(home.data() + "/logs/events.log");
  // The entry holds the label, then the exception's type and its text. The user name stays
  // readable in the address while the password is masked.
  EXPECT_NE(text.find("ERROR   korvessa.test: việc hỏng\nstd::runtime_error: rtsp://u:"), std::string::npos)
      << text;
  EXPECT_EQ(text.find("Secret"), std::string::npos) << text;
  EXPECT_NE(text.find("ERROR   korvessa.test: số\nint"), std::string::npos) << text;
  EXPECT_EQ(text.find("việc tốt"), std::string::npos) << text;
  log::detail::reset_sink();
}
