#pragma once

#include <QString>
#include <nlohmann/json.hpp>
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

// Parses UTF-8 JSON text. A byte-order mark, invalid UTF-8 and invalid JSON are errors
// (JsonFileError naming `what`).
Json parse(const std::string& text, const QString& what = {});

// Reads and parses a file (std::system_error when it cannot be read, JsonFileError otherwise).
Json load_file(const QString& path);

}  // namespace korvessa::jsonio
