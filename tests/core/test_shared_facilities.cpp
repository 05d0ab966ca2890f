// The small shared helpers: exact number text, atomic file replacement, JSON file layout.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <QDir>
#include <QFileInfo>
#include <thread>

#include "core/base/fileio.h"
#include "core/base/jsonio.h"
#include "core/base/numfmt.h"
#include "support/temp_home.h"

using namespace korvessa;
namespace kt = korvessa::testing;

TEST(NumFmt, PrintfExactRounding) {
  struct Case { double v; int d; const char* text; };
  for (const auto& c : std::vector<Case>{{0.125, 2, "0.12"}, {0.375, 2, "0.38"}, {2.5, 0, "2"},
                                         {1.05, 1, "1.1"}, {-0.04, 1, "-0.0"}, {5321.44, 1, "5321.4"}})
    EXPECT_EQ(numfmt::fixed(c.v, c.d), c.text) << c.v;
  struct R { double v; long long r; };
  for (const auto& c : std::vector<R>{{12.5, 12}, {13.5, 14}, {-0.5, 0}, {29.97, 30}, {0.49, 0}})
    EXPECT_EQ(numfmt::round_half_even(c.v), c.r) << c.v;
}

TEST(FileIo, AtomicWriteReplacesWholeAndLeavesNoTemporary) {
  kt::TempHome home;
  QString target = home.data() + "/state.json";
  fileio::write_atomic(target, "old", {0600, true, true}, fileio::tmp_sibling(target));
  fileio::write_atomic(target, "new", {0600, true, true}, fileio::tmp_sibling(target));
  EXPECT_EQ(fileio::read_all(target), "new");
  struct stat st {};
  ASSERT_EQ(::stat(target.toLocal8Bit().constData(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_EQ(QDir(home.data()).entryList(QDir::Files), QStringList{"state.json"});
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
  EXPECT_EQ(jsonio::dump(doc),
            "{\n  \"tên\": \"Cổng trước\\n\",\n  \"rate\": 5.0,\n  \"empty\": [],\n  \"obj\": {}\n}");
  // Floats keep one notation up to 1e16, as the files have always been written.
  struct F { double v; const char* text; };
  for (const auto& c : std::vector<F>{{1e15, "1000000000000000.0"}, {1.5e15, "1500000000000000.0"},
                                      {9999999999999998.0, "9999999999999998.0"}, {1e16, "1e+16"},
                                      {1234.5, "1234.5"}, {100000.0, "100000.0"}, {0.0001, "0.0001"},
                                      {0.00001, "1e-05"}, {-2.5e-7, "-2.5e-07"}, {-0.0, "-0.0"},
                                      {0.1, "0.1"}, {1.5e300, "1.5e+300"}})
    EXPECT_EQ(jsonio::dump(jsonio::Json(c.v)), c.text) << c.text;
  jsonio::Json nested = {{"a", jsonio::Json::array({1, 2.0})}, {"b", {{"c", true}}}};
  EXPECT_EQ(jsonio::dump(nested, 1), "{\n \"a\": [\n  1,\n  2.0\n ],\n \"b\": {\n  \"c\": true\n }\n}");
  EXPECT_EQ(jsonio::dump(nested, -1), "{\"a\": [1, 2.0], \"b\": {\"c\": true}}");
  EXPECT_THROW(jsonio::parse("\xEF\xBB\xBF{}"), jsonio::JsonFileError);
  EXPECT_THROW(jsonio::parse("{\"a\": \"\xC3\"}"), jsonio::JsonFileError);
  EXPECT_THROW(jsonio::parse(""), jsonio::JsonFileError);
  EXPECT_THROW(jsonio::dump(jsonio::Json(std::string("\xFF"))), jsonio::JsonFileError);
}
