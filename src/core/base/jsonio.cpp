#include "core/base/jsonio.h"

#include <cmath>

#include "core/base/fileio.h"
#include "core/base/numfmt.h"

namespace korvessa::jsonio {

namespace {

// Our own walk over the value rather than nlohmann's dump: its float notation switches to an
// exponent one decade early (1e+15 for 1000000000000000.0), and the files must not change their
// text when a value crosses that line. Strings still go through nlohmann for the escaping and the
// UTF-8 check.
void write(const Json& v, int indent, int level, std::string& out) {
  switch (v.type()) {
    case Json::value_t::object:
    case Json::value_t::array: {
      const bool object = v.is_object();
      if (v.empty()) {
        out += object ? "{}" : "[]";
        return;
      }
      out += object ? '{' : '[';
      const std::string inner = indent >= 0 ? std::string(static_cast<size_t>(indent * (level + 1)), ' ') : "";
      bool first = true;
      for (auto it = v.begin(); it != v.end(); ++it) {
        if (!first) out += indent >= 0 ? "," : ", ";
        first = false;
        if (indent >= 0) out += '\n' + inner;
        if (object) {
          write(Json(it.key()), indent, level + 1, out);
          out += ": ";
        }
        write(*it, indent, level + 1, out);
      }
      if (indent >= 0) out += '\n' + std::string(static_cast<size_t>(indent * level), ' ');
      out += object ? '}' : ']';
      return;
    }
    case Json::value_t::number_float: {
      const double d = v.get<double>();
      out += std::isfinite(d) ? numfmt::shortest(d) : "null";  // JSON has no NaN or infinity
      return;
    }
    case Json::value_t::binary:
    case Json::value_t::discarded:
      throw JsonFileError("không ghi được JSON: giá trị không biểu diễn được");
    default:  // strings, integers, booleans, null
      out += v.dump(-1, ' ', false, Json::error_handler_t::strict);
      return;
  }
}

}  // namespace

std::string dump(const Json& value, int indent) {
  std::string out;
  try {
    write(value, indent, 0, out);
  } catch (const Json::exception& e) {
    throw JsonFileError(std::string("không ghi được JSON: ") + e.what());
  }
  return out;
}

namespace {

// True when arrays and objects nest deeper than MAX_DEPTH somewhere in `text`. One pass with a
// counter: brackets count only outside strings, and in valid JSON that is exactly the nesting.
// (Text that is not valid JSON is refused by the parser whatever this answers.) A parser
// callback is no place for this: nlohmann's callback parser searches the enclosing container at
// every closed value, which makes a long array of objects quadratic.
bool nested_too_deep(const std::string& text) {
  int depth = 0;
  bool in_string = false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (in_string) {
      if (c == '\\') ++i;
      else if (c == '"') in_string = false;
    } else if (c == '"') {
      in_string = true;
    } else if (c == '[' || c == '{') {
      if (++depth > MAX_DEPTH) return true;
    } else if ((c == ']' || c == '}') && depth > 0) {
      --depth;
    }
  }
  return false;
}

}  // namespace

Json parse(const std::string& text, const QString& what) {
  const std::string where = what.isEmpty() ? std::string("JSON") : what.toStdString();
  if (text.size() >= 3 && static_cast<unsigned char>(text[0]) == 0xEF &&
      static_cast<unsigned char>(text[1]) == 0xBB && static_cast<unsigned char>(text[2]) == 0xBF)
    throw JsonFileError(where + ": có dấu BOM ở đầu tệp");
  if (nested_too_deep(text)) throw JsonFileError(where + ": JSON lồng quá " + std::to_string(MAX_DEPTH) + " cấp");
  try {
    return Json::parse(text);
  } catch (const Json::exception& e) {
    throw JsonFileError(where + ": JSON không hợp lệ (" + e.what() + ")");
  }
}

Json load_file(const QString& path, std::size_t max_bytes) {
  return parse(fileio::read_all(path, max_bytes), path);
}

}  // namespace korvessa::jsonio

namespace korvessa::jsonio {

const Json* member(const Json& obj, const char* key) {
  if (!obj.is_object()) return nullptr;
  auto it = obj.find(key);
  return it == obj.end() ? nullptr : &*it;
}

std::optional<QString> string_field(const Json& obj, const char* key) {
  const Json* v = member(obj, key);
  if (!v || !v->is_string()) return std::nullopt;
  return QString::fromStdString(v->get_ref<const std::string&>());
}

QString text(const Json& obj, const char* key, const QString& fallback) {
  return string_field(obj, key).value_or(fallback);
}

int integer(const Json& obj, const char* key, int fallback) {
  const Json* v = member(obj, key);
  return v && v->is_number_integer() ? v->get<int>() : fallback;
}

bool flag(const Json& obj, const char* key, bool fallback) {
  const Json* v = member(obj, key);
  return v && v->is_boolean() ? v->get<bool>() : fallback;
}

}  // namespace korvessa::jsonio
