#pragma once

#include <QString>
#include <nlohmann/json.hpp>
#include <cstddef>
#include <optional>
#include <stdexcept>
#include <string>

// JSON files: nlohmann::ordered_json keeps the members in file order (Qt's JSON classes sort
// them and are not used for files).
namespace korvessa::jsonio {

using Json = nlohmann::ordered_json;

struct JsonFileError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// The layout of the system's JSON files: `indent` blanks per level (negative = one line with
// ", " between items), ": " after keys, raw UTF-8 (only what JSON requires is escaped), "[]" and
// "{}" for empty containers, no final line end. Floats as numfmt::shortest writes them (5.0 stays
// 5.0, 1e15 is 1000000000000000.0); a NaN or infinity is written as null.
// Throws JsonFileError for text that is not valid UTF-8.
std::string dump(const Json& value, int indent = 2);

// Arrays and objects nested deeper than this are refused: far beyond any file or peer of ours,
// and it keeps every later walk of a parsed value within a bounded stack.
inline constexpr int MAX_DEPTH = 100;

// Parses UTF-8 JSON text, in time linear in its length. A byte-order mark, invalid UTF-8, invalid
// JSON and nesting deeper than MAX_DEPTH are errors (JsonFileError naming `what`).
Json parse(const std::string& text, const QString& what = {});

// The largest file load_file reads unless told otherwise: far beyond any state or table file of
// ours, and it bounds what a damaged or planted file can cost.
inline constexpr std::size_t MAX_FILE_BYTES = 16u << 20;

// Reads and parses a file of at most `max_bytes` (std::system_error when it cannot be read or is
// larger, JsonFileError otherwise).
Json load_file(const QString& path, std::size_t max_bytes = MAX_FILE_BYTES);

// --- typed field readers: a member of the wanted type, else the fallback (never throws) ---

// The member `key` of `obj`, or nullptr when `obj` is no object or has no such member.
const Json* member(const Json& obj, const char* key);
// A string member; nullopt when absent or of another type.
std::optional<QString> string_field(const Json& obj, const char* key);
// A string member, or `fallback`.
QString text(const Json& obj, const char* key, const QString& fallback = {});
// An integer member (a float does not count), or `fallback`. Values outside int wrap as
// nlohmann's get<int> does.
int integer(const Json& obj, const char* key, int fallback = 0);
// A boolean member (1 and "true" do not count), or `fallback`.
bool flag(const Json& obj, const char* key, bool fallback = false);

}  // namespace korvessa::jsonio
