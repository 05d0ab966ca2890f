// Every callable the GUI hands to Qt (connect, singleShot, callOnTimeout, a menu's addAction)
// runs behind gui::guarded, so no exception reaches the event loop. The rule is read off the
// sources: the callable is a lambda whose first statement is guarded(...) or guarded_shown(...),
// a guarded_slot(...), one of Qt's own members (&QWidget::setVisible) or one of our signals (a
// relay). Anything else, such as a variable holding a lambda or one of our own member functions,
// fails.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <fstream>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

// Reads the whole file in binary mode, so no line-end translation alters the bytes. A file that
// cannot be opened comes back as an empty string, in which scan finds no calls.
std::string read(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

// Comments and the insides of string and character literals blanked, so brackets and commas in
// them do not count; line breaks stay where they were.
std::string code_only(const std::string& src) {
  // The copy keeps its length, since blanking only swaps a character for a space. Offsets and
  // newline counts taken on the result therefore hold for the source too, which scan needs for its
  // line numbers.
  std::string s = src;
  const std::size_t n = s.size();
  for (std::size_t i = 0; i < n;) {
    if (s.compare(i, 2, "//") == 0) {
      while (i < n && s[i] != '\n') s[i++] = ' ';
    } else if (s.compare(i, 2, "/*") == 0) {
      const std::size_t end = std::min(n, s.find("*/", i + 2) + 2);
      for (; i < end; ++i)
        if (s[i] != '\n') s[i] = ' ';
    } else if (s.compare(i, 2, "R\"") == 0) {
      // A raw string ends only at its own delimiter: for R"x(a)x" the text between quote and
      // bracket is x, so the closing mark is )x". This branch has to come before the plain quote
      // one, which would stop at the first inner quote and treat backslashes as escapes.
      const std::size_t open = s.find('(', i);
      const std::string close = ")" + s.substr(i + 2, open - i - 2) + "\"";
      const std::size_t end = s.find(close, open);
      for (std::size_t k = open + 1; k < end; ++k)
        if (s[k] != '\n') s[k] = ' ';
      i = end + close.size();
    } else if (s[i] == '"' || (s[i] == '\'' && (i == 0 || !std::isalnum(static_cast<unsigned char>(s[i - 1]))))) {
      const char q = s[i];
      std::size_t k = i + 1;
      for (; k < n && s[k] != q; ++k) {
        // A backslash is blanked together with the character it escapes, so \" does not end the
        // literal. The bound is checked again because the step may have reached the end of the
        // text.
        if (s[k] == '\\') s[k++] = ' ';
        if (k < n) s[k] = ' ';
      }
      i = k + 1;
    } else {
      ++i;
    }
  }
  return s;
}

// Index of the bracket that closes the one at `open`, or npos if none does. Only brackets of that
// one kind are counted, so the text must have been through code_only first, or a bracket inside a
// string would shift the depth.
std::size_t matching(const std::string& s, std::size_t open) {
  const char o = s[open];
  const char c = o == '(' ? ')' : o == '[' ? ']' : '}';
  int depth = 0;
  for (std::size_t i = open; i < s.size(); ++i) {
    if (s[i] == o) ++depth;
    if (s[i] == c && --depth == 0) return i;
  }
  return std::string::npos;
}

std::string trim(const std::string& s) {
  const auto b = s.find_first_not_of(" \t\n");
  if (b == std::string::npos) return {};
  return s.substr(b, s.find_last_not_of(" \t\n") - b + 1);
}

// The top-level arguments of the call whose '(' is at `open`.
std::vector<std::string> arguments(const std::string& s, std::size_t open) {
  std::vector<std::string> out;
  const std::size_t close = matching(s, open);
  if (close == std::string::npos) return out;
  // Depth counts all three bracket kinds together, and a comma splits only at depth 0: f(a, g(b,
  // c)) gives "a" and "g(b, c)".
  int depth = 0;
  std::size_t start = open + 1;
  for (std::size_t i = open + 1; i < close; ++i) {
    if (s[i] == '(' || s[i] == '[' || s[i] == '{') ++depth;
    if (s[i] == ')' || s[i] == ']' || s[i] == '}') --depth;
    if (s[i] == ',' && depth == 0) {
      out.push_back(trim(s.substr(start, i - start)));
      start = i + 1;
    }
  }
  // No comma follows the last argument, so it is added here. An empty call f() thus yields one
  // empty string, while an unclosed call yields an empty vector above.
  out.push_back(trim(s.substr(start, close - start)));
  return out;
}

// A lambda's first statement is a call of guarded.
bool lambda_guarded(const std::string& lambda) {
  // Captures and parameters are skipped by bracket matching, so a brace inside them, as in [s =
  // T{}], is not taken for the start of the body. The search for '{' then also passes over words
  // such as mutable.
  std::size_t i = matching(lambda, 0) + 1;
  while (i < lambda.size() && lambda[i] == ' ') ++i;
  if (i < lambda.size() && lambda[i] == '(') i = matching(lambda, i) + 1;
  const std::size_t body = lambda.find('{', i);
  if (body == std::string::npos) return false;
  static const std::regex first(R"(^\s*(korvessa::)?(gui::)?guarded(_shown)?\()");
  return std::regex_search(lambda.substr(body + 1), first);
}

// The names declared under `signals:` in our headers.
std::set<std::string> signal_names(const fs::path& root) {
  std::set<std::string> names;
  static const std::regex decl(R"(\b(\w+)\s*\()");
  for (const auto& e : fs::recursive_directory_iterator(root)) {
    if (e.path().extension() != ".h") continue;
    const std::string s = code_only(read(e.path()));
    // A header may hold several signal sections. Each runs to the next closing brace or access
    // label, whichever comes first; a label that is not found gives npos, which never wins the
    // minimum.
    for (std::size_t at = s.find("signals:"); at != std::string::npos; at = s.find("signals:", at + 1)) {
      std::size_t end = s.find_first_of("}", at);
      for (const char* stop : {"public:", "private:", "protected:"})
        end = std::min(end, s.find(stop, at));
      const std::string block = s.substr(at, end - at);
      for (std::sregex_iterator m(block.begin(), block.end(), decl), none; m != none; ++m)
        names.insert((*m)[1]);
    }
  }
  // Names are pooled without their class, so callable_ok recognises a relay by its last name
  // alone.
  return names;
}

// Whether the callable `arg` may be handed to Qt as it is.
bool callable_ok(const std::string& arg, const std::set<std::string>& relays) {
  if (arg.starts_with("[")) return lambda_guarded(arg);
  static const std::regex helper(R"(^(korvessa::)?(gui::)?guarded_slot\()");
  static const std::regex qt_member(R"(^&Q\w+::\w+$)");
  static const std::regex own_member(R"(^&[\w:]+::(\w+)$)");
  std::smatch m;
  if (std::regex_search(arg, helper) || std::regex_match(arg, qt_member)) return true;
  // The greedy prefix leaves just the last name in the group: &gui::B::clicked is looked up as
  // "clicked".
  return std::regex_match(arg, m, own_member) && relays.count(m[1]);
}

struct Finding {
  std::string where;
  std::string callable;
};

// Every unguarded callable handed to Qt in `src`.
std::vector<Finding> scan(const std::string& file, const std::string& src,
                          const std::set<std::string>& relays) {
  std::vector<Finding> out;
  const std::string s = code_only(src);
  static const std::regex call(R"(\b(connect|singleShot|callOnTimeout|addAction|invokeMethod)\s*\()");
  for (std::sregex_iterator m(s.begin(), s.end(), call), none; m != none; ++m) {
    // The pattern ends in the bracket, so the last matched character is the '(' that arguments
    // expects. Its leading word boundary keeps disconnect from matching as connect.
    const std::size_t open = m->position() + m->length() - 1;
    // The name decides below how many arguments make the last one a callable. addAction needs
    // three, so addAction(text) passes; invokeMethod has only its lambdas checked.
    const std::string name = (*m)[1];
    std::vector<std::string> args = arguments(s, open);
    // A trailing connection type such as Qt::QueuedConnection is dropped before the arguments are
    // counted, so that the callable is the last one.
    if (!args.empty() && args.back().starts_with("Qt::")) args.pop_back();
    const auto line = std::to_string(std::count(s.begin(), s.begin() + m->position(), '\n') + 1);
    auto flag = [&](const std::string& a) { out.push_back({file + ":" + line + " " + name, a.substr(0, 60)}); };
    // Any lambda among the arguments, wherever it stands.
    for (const std::string& a : args)
      if (a.starts_with("[") && !lambda_guarded(a)) flag(a);
    // The callable itself, where the call takes one.
    const bool takes_callable = name == "connect" ? args.size() >= 3
                                : name == "addAction" ? args.size() >= 3
                                : name == "invokeMethod" ? false
                                                         : args.size() >= 1;
    // Lambdas are left out here because the loop above has already judged them; otherwise a bare
    // one would be reported twice.
    if (takes_callable && !args.back().starts_with("[") && !callable_ok(args.back(), relays))
      flag(args.back());
  }
  return out;
}

// Stands in for the result of signal_names: &B::clicked passes as a relay, &B::go does not.
const std::set<std::string> SIGNALS{"clicked", "ready"};

TEST(GuardedSlots, TheRuleTellsGuardedCallablesFromBareOnes) {
  struct Case {
    const char* code;
    bool ok;
  };
  // Each snippet pins one branch of the rule. A guarded( inside a comment does not count, nor does
  // one that follows another statement, and a brace in a captured string must not upset the
  // matching.
  const Case cases[] = {
      {"connect(a, &A::x, this, [this] { guarded(\"x\", [this] { go(); }); });", true},
      {"connect(a, &A::x, this, [this](int n) {\n  gui::guarded(\"x\", [&] { go(n); });\n});", true},
      {"connect(a, &A::x, this, [this] { go(); });", false},
      {"connect(a, &A::x, this, [this] { guarded_shown(\"x\", p, this, t, [this] { go(); }); });", true},
      {"connect(a, &A::x, this, [this] { go(); guarded(\"x\", [] {}); });", false},
      {"connect(a, &A::x, this, [this]() mutable { /* guarded( */ go(); });", false},
      {"connect(a, &A::x, this, [s = \"{\"] { guarded(\"x\", [] {}); });", true},
      {"connect(a, &A::x, this, guarded_slot(\"x\", [this] { go(); }));", true},
      {"connect(a, &A::x, this, guarded_slot(\"x\", this, &A::go));", true},
      {"connect(a, &A::x, b, &QWidget::setVisible);", true},
      {"connect(a, &A::x, this, &B::clicked);", true},
      {"connect(a, &A::x, this, &B::go);", false},
      {"connect(a, &A::x, this, fn);", false},
      {"connect(a, &A::x, this, [this] { go(); }, Qt::QueuedConnection);", false},
      {"QTimer::singleShot(5, this, [this] { go(); });", false},
      {"QTimer::singleShot(5, this, guarded_slot(\"x\", [this] { go(); }));", true},
      {"t->callOnTimeout([this] { go(); });", false},
      {"menu->addAction(text, this, [this] { go(); });", false},
      {"menu->addAction(text, this, fn);", false},
      {"menu->addAction(text);", true},
      {"QMetaObject::invokeMethod(o, [this] { go(); }, Qt::QueuedConnection);", false},
      {"disconnect(a, nullptr, this, nullptr);", true},
  };
  for (const Case& c : cases)
    EXPECT_EQ(scan("t.cpp", c.code, SIGNALS).empty(), c.ok) << c.code;
}

TEST(GuardedSlots, EveryCallableTheGuiHandsToQtIsGuarded) {
  const fs::path root = fs::path(KORVESSA_TEST_SOURCE) / "src" / "gui";
  ASSERT_TRUE(fs::is_directory(root));
  // Relays are gathered from the whole tree before any file is scanned, since a source may relay a
  // signal declared in another header.
  const std::set<std::string> relays = signal_names(root);
  EXPECT_TRUE(relays.count("menu_requested")) << "signal declarations not found";
  std::vector<Finding> bad;
  int files = 0;
  for (const auto& e : fs::recursive_directory_iterator(root)) {
    const auto ext = e.path().extension();
    if (ext != ".cpp" && ext != ".h") continue;
    ++files;
    for (Finding& f : scan(fs::relative(e.path(), root).string(), read(e.path()), relays))
      bad.push_back(std::move(f));
  }
  // Without a lower bound on the files read, a wrong root or extension filter would leave nothing
  // to flag and the test would pass.
  EXPECT_GT(files, 50);
  // The failures are non-fatal, so one run lists every finding with its file, line and call.
  for (const Finding& f : bad) ADD_FAILURE() << f.where << ": " << f.callable;
}

}  // namespace
