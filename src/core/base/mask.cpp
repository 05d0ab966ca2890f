#include "core/base/mask.h"

#include <QRegularExpression>
#include <algorithm>
#include <memory>
#include <mutex>
#include <vector>

namespace korvessa::secret {

namespace {

const QString HIDDEN = QStringLiteral("***");

bool is_blank(QChar c) { return c.isSpace(); }

// Characters of a host name or address as they appear in text: ASCII letters and digits, the
// unreserved marks, '%' of an encoded name, and any non-ASCII letter of an international name.
bool is_host_char(QChar c) {
  const char16_t u = c.unicode();
  if ((u >= 'a' && u <= 'z') || (u >= 'A' && u <= 'Z') || (u >= '0' && u <= '9')) return true;
  if (u == '.' || u == '-' || u == '_' || u == '~' || u == '%') return true;
  return u > 127 && c.isLetterOrNumber();
}

// Whether a host begins at `i` (before `end`): a bracketed IPv6 address or a run of host
// characters, not itself followed by '@' (then it was still part of the password).
bool host_at(const QString& s, qsizetype i, qsizetype end) {
  if (i >= end) return false;
  qsizetype j = i;
  if (s[i] == u'[') {
    j = s.indexOf(u']', i);
    if (j < 0 || j >= end) return false;
    ++j;
  } else {
    while (j < end && is_host_char(s[j])) ++j;
    if (j == i) return false;
  }
  return j >= end || s[j] != u'@';
}

// The accounts of addresses. ffmpeg takes a raw '@' inside a password ("Abc@123") as part of it,
// and an address typed by hand may hold a raw '/', '#' or '?' there too, so the password runs to
// the LAST '@' of the address that a host follows. The address ends at white space or at the next
// "://", so an '@' in later text (a mail address, a second address) is never taken for it:
// hiding a little too much inside one address is the safe side, hiding its host is not.
QString mask_accounts(const QString& text) {
  const QString sep = QStringLiteral("://");
  QString out;
  qsizetype copied = 0;
  qsizetype pos = 0;
  const qsizetype n = text.size();
  for (qsizetype k; (k = text.indexOf(sep, pos)) >= 0;) {
    const qsizetype user = k + sep.size();
    pos = user;
    qsizetype colon = user;
    while (colon < n && !is_blank(text[colon]) && text[colon] != u':' && text[colon] != u'/' &&
           text[colon] != u'@')
      ++colon;
    if (colon >= n || text[colon] != u':') continue;  // no password (or a port, checked below)
    qsizetype end = colon + 1;
    while (end < n && !is_blank(text[end])) ++end;
    const qsizetype next = text.indexOf(sep, colon + 1);
    if (next >= 0 && next < end) end = next;
    qsizetype at = -1;
    for (qsizetype i = end - 1; i > colon; --i) {
      if (text[i] == u'@' && host_at(text, i + 1, end)) {
        at = i;
        break;
      }
    }
    if (at < 0) continue;  // "host:port/...": no account
    out += QStringView(text).mid(copied, colon + 1 - copied);
    out += HIDDEN;
    copied = at;
    pos = at;
  }
  if (copied == 0) return text;
  out += QStringView(text).mid(copied);
  return out;
}

// Password keys of query strings and form fields, in any letter case, not as the tail of a longer
// word ("bypass=" is no password). The value runs to the next '&' or the end of the line.
const QRegularExpression& query_pattern() {
  static const QRegularExpression re(
      QStringLiteral("(?<![A-Za-z0-9])((?:password|passwd|pass|pwd|psw|pw)=)[^&\\r\\n]*"),
      QRegularExpression::CaseInsensitiveOption);
  return re;
}

// ---- known secrets ----

std::mutex known_mu;
// Every form of every remembered password, longest first (so a secret holding another is hidden
// whole). Replaced, never changed, so readers use their copy without the lock.
std::shared_ptr<const std::vector<QString>> known;

std::shared_ptr<const std::vector<QString>> known_forms() {
  std::lock_guard<std::mutex> g(known_mu);
  return known;
}

QString percent_encoded(const QString& text, bool upper_hex) {
  const char* hex = upper_hex ? "0123456789ABCDEF" : "0123456789abcdef";
  QString out;
  for (char ch : text.toUtf8()) {
    const auto b = static_cast<unsigned char>(ch);
    const bool keep = (b >= 'A' && b <= 'Z') || (b >= 'a' && b <= 'z') || (b >= '0' && b <= '9') ||
                      b == '-' || b == '.' || b == '_' || b == '~';
    if (keep) {
      out += QChar(b);
    } else {
      out += QChar(u'%');
      out += QChar(hex[b >> 4]);
      out += QChar(hex[b & 0x0F]);
    }
  }
  return out;
}

}  // namespace

QString mask(const QString& text) {
  QString out = mask_accounts(text);
  out.replace(query_pattern(), QStringLiteral("\\1***"));
  if (const auto forms = known_forms()) {
    for (const QString& form : *forms) out.replace(form, HIDDEN);
  }
  return out;
}

std::string mask(const std::string& text) {
  return mask(QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()))).toStdString();
}

void remember(const QString& password) {
  if (password.size() < MIN_SECRET_CHARS) return;
  std::vector<QString> forms{password, percent_encoded(password, true), percent_encoded(password, false)};
  std::lock_guard<std::mutex> g(known_mu);
  auto next = known ? std::make_shared<std::vector<QString>>(*known) : std::make_shared<std::vector<QString>>();
  bool added = false;
  for (QString& f : forms) {
    if (std::find(next->begin(), next->end(), f) != next->end()) continue;
    next->push_back(std::move(f));
    added = true;
  }
  if (!added) return;
  std::stable_sort(next->begin(), next->end(),
                   [](const QString& a, const QString& b) { return a.size() > b.size(); });
  known = std::move(next);
}

namespace detail {
void forget_all() {
  std::lock_guard<std::mutex> g(known_mu);
  known.reset();
}
}  // namespace detail

}  // namespace korvessa::secret
