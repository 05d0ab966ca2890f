#include "core/base/numfmt.h"

#include <locale.h>

#include <cfenv>
#include <charconv>
#include <cstdlib>
#include <cmath>
#include <cstdio>

namespace korvessa::numfmt {

namespace {

// A C locale of our own, applied to the calling thread only while formatting.
locale_t c_locale() {
  static locale_t loc = newlocale(LC_NUMERIC_MASK, "C", static_cast<locale_t>(nullptr));
  return loc;
}

}  // namespace

std::string fixed(double value, int decimals) {
  locale_t old = uselocale(c_locale());
  char buf[64];
  int n = std::snprintf(buf, sizeof buf, "%.*f", decimals, value);
  std::string out;
  if (n >= static_cast<int>(sizeof buf)) {
    out.resize(static_cast<size_t>(n) + 1);
    std::snprintf(out.data(), out.size(), "%.*f", decimals, value);
    out.resize(static_cast<size_t>(n));
  } else {
    out.assign(buf, n > 0 ? static_cast<size_t>(n) : 0);
  }
  uselocale(old);
  return out;
}

QString qfixed(double value, int decimals) { return QString::fromStdString(fixed(value, decimals)); }

std::string shortest(double value) {
  if (std::isnan(value)) return "nan";
  if (std::isinf(value)) return value < 0 ? "-inf" : "inf";
  // to_chars gives the shortest round-trip digits; only the notation is chosen here.
  char buf[64];
  auto res = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::scientific);
  std::string sci(buf, res.ptr);  // [-]d[.ddd]e(+|-)xx
  std::string out;
  if (sci[0] == '-') {
    out = "-";
    sci.erase(0, 1);
  }
  const std::size_t e = sci.find('e');
  const int exponent = std::atoi(sci.c_str() + e + 1);
  std::string digits = sci.substr(0, e);
  if (digits.size() > 1) digits.erase(1, 1);  // the point after the first digit
  const int point = exponent + 1;  // digits before the decimal point
  const int n = static_cast<int>(digits.size());
  if (point > -4 && point <= 16) {
    if (point <= 0) out += "0." + std::string(static_cast<std::size_t>(-point), '0') + digits;
    else if (point >= n) out += digits + std::string(static_cast<std::size_t>(point - n), '0') + ".0";
    else out += digits.substr(0, static_cast<std::size_t>(point)) + "." + digits.substr(static_cast<std::size_t>(point));
    return out;
  }
  out += digits.substr(0, 1);
  if (n > 1) out += "." + digits.substr(1);
  char exp[16];
  std::snprintf(exp, sizeof exp, "e%c%02d", exponent < 0 ? '-' : '+', std::abs(exponent));
  return out + exp;
}

long long round_half_even(double value) {
  double r = std::nearbyint(value);  // default rounding mode: to nearest, ties to even
  if (std::fegetround() != FE_TONEAREST) {
    double f = std::floor(value);
    double diff = value - f;
    r = diff < 0.5 ? f : diff > 0.5 ? f + 1 : (std::fmod(f, 2.0) == 0 ? f : f + 1);
  }
  return static_cast<long long>(r);
}

}  // namespace korvessa::numfmt
