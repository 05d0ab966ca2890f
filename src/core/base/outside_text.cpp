/*
 * Turns outside text into one bounded, printable line. The byte overload decodes a limited prefix
 * and hands it to the UTF-16 overload, which escapes and cuts.
 */
#include "core/base/outside_text.h"

namespace korvessa::outside {

namespace {

bool must_escape(char16_t c) {
  return c < 0x20 || (c >= 0x7f && c <= 0x9f) || c == 0x2028 || c == 0x2029 || (c >= 0x202a && c <= 0x202e) ||
         (c >= 0x2066 && c <= 0x2069) || c == 0x200e || c == 0x200f || c == 0x061c;
}

}  // namespace

QString text(QStringView raw, qsizetype max_chars) {
  QString out;
  out.reserve(std::min(raw.size(), max_chars) + 8);
  qsizetype shown = 0;
  for (qsizetype i = 0; i < raw.size(); ++i) {
    // Checked before a character is added, so text of exactly `max_chars` characters gets no
    // ellipsis.
    if (shown >= max_chars) {
      out += QChar(0x2026);
      break;
    }
    const char16_t c = raw[i].unicode();
    if (raw[i].isHighSurrogate() && i + 1 < raw.size() && raw[i + 1].isLowSurrogate()) {
      out += raw[i];
      out += raw[++i];  // one character in two units, never split
    } else if (must_escape(c)) {
      out += c == u'\n' ? QStringLiteral("\\n")
             : c == u'\r' ? QStringLiteral("\\r")
             : c == u'\t' ? QStringLiteral("\\t")
             : c <= 0xff  ? QStringLiteral("\\x%1").arg(uint(c), 2, 16, QLatin1Char('0'))
                          : QStringLiteral("\\u%1").arg(uint(c), 4, 16, QLatin1Char('0'));
    } else {
      out += raw[i];
    }
    // An escape or a surrogate pair counts once, so the result can hold more than `max_chars`
    // UTF-16 units.
    ++shown;
  }
  return out;
}

QString text(std::string_view raw, qsizetype max_chars) {
  // Only what can be shown is decoded: a peer's body may be megabytes long.
  const size_t take = std::min(raw.size(), size_t(max_chars) * 4 + 4);
  // For 200 characters, 804 bytes hold at least 201, so a sequence split at the end is never
  // shown.
  const QString decoded = QString::fromUtf8(raw.data(), qsizetype(take));
  if (take < raw.size() && decoded.size() <= max_chars) return text(QStringView(decoded), max_chars) + QChar(0x2026);
  return text(QStringView(decoded), max_chars);
}

}  // namespace korvessa::outside
