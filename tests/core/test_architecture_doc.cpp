// The code map names only what is there: every path of the tree it puts in backticks exists.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

// A backticked name of the tree: it starts with one of the tree's top folders (names of files in
// the data folder such as `events/…` or `logs/…` are not the tree's).
bool names_the_tree(const std::string& p) {
  static const std::regex tree(
      R"(^(src|core|gui|recorder|tests|data|cmake|packaging|bench|docs|tools)/[A-Za-z0-9_./*-]*$)");
  return std::regex_match(p, tree);
}

// A path exists as written, under src/, or as a source stem (`core/base/fd` for fd.h/fd.cpp); a
// trailing `*` stands for any ending.
bool exists(const fs::path& root, std::string p) {
  const bool glob = !p.empty() && p.back() == '*';
  if (glob) p.pop_back();
  for (const fs::path& base : {root, root / "src"}) {
    const fs::path full = base / p;
    if (!glob && fs::exists(full)) return true;
    for (const char* ext : {".h", ".cpp"})
      if (!glob && fs::exists(full.string() + ext)) return true;
    if (glob && fs::is_directory(full.parent_path()))
      for (const auto& e : fs::directory_iterator(full.parent_path()))
        if (e.path().filename().string().starts_with(full.filename().string())) return true;
  }
  return false;
}

TEST(ArchitectureDoc, EveryPathItNamesExists) {
  const fs::path root(KORVESSA_TEST_SOURCE);
  std::ifstream in(root / "docs" / "architecture.md");
  ASSERT_TRUE(in) << "docs/architecture.md";
  std::stringstream text;
  text << in.rdbuf();
  const std::string doc = text.str();
  static const std::regex tick("`([^`\n]+)`");
  int checked = 0;
  for (std::sregex_iterator m(doc.begin(), doc.end(), tick), none; m != none; ++m) {
    const std::string p = (*m)[1];
    if (!names_the_tree(p)) continue;
    ++checked;
    EXPECT_TRUE(exists(root, p)) << "docs/architecture.md names `" << p << "`, which the tree lacks";
  }
  EXPECT_GT(checked, 40);  // the map still names its folders and files
}

TEST(ArchitectureDoc, TheRuleTellsTreePathsFromOthers) {
  const fs::path root(KORVESSA_TEST_SOURCE);
  EXPECT_TRUE(names_the_tree("core/base/fd"));
  EXPECT_FALSE(names_the_tree("events/YYYY-MM-DD.jsonl"));
  EXPECT_FALSE(names_the_tree("/usr/bin/pkexec"));
  EXPECT_FALSE(names_the_tree("<prefix>/share/korvessa/data"));
  EXPECT_TRUE(exists(root, "core/base/fd"));
  EXPECT_TRUE(exists(root, "src/main.cpp"));
  EXPECT_TRUE(exists(root, "gui/storage/disk_dialog*"));
  EXPECT_FALSE(exists(root, "core/dispatch"));
  EXPECT_FALSE(exists(root, "gui/nowhere*"));
}

}  // namespace
