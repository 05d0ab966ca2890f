#pragma once

#include <QString>
#include <QStringView>
#include <string_view>

// Text that came from outside (a camera's reply, a peer's error body, a name it announces) on its
// way into a log line, a status line or a shown error. Control characters (C0, DEL, C1, line and
// paragraph separators, bidirectional overrides) are written as visible escapes, so such a text
// can neither forge a log record, nor drive a terminal, nor reorder what is shown; and it is cut
// to `max_chars` characters with "…" after the cut.
namespace korvessa::outside {

inline constexpr qsizetype MAX_CHARS = 200;

QString text(QStringView raw, qsizetype max_chars = MAX_CHARS);
// Bytes as UTF-8; bytes that are not UTF-8 are shown as the replacement character.
QString text(std::string_view raw, qsizetype max_chars = MAX_CHARS);
inline QString text(const QString& raw, qsizetype max_chars = MAX_CHARS) { return text(QStringView(raw), max_chars); }
inline QString text(const char* raw, qsizetype max_chars = MAX_CHARS) { return text(std::string_view(raw), max_chars); }

}  // namespace korvessa::outside
