/*
 * Builds the address at which a camera's main or sub stream is opened. stream_url lets the
 * connection kind choose the source (a brand template, an Agent DVR address or a stored URL),
 * falls back from sub to main, and finally lower-cases the scheme. Templates are filled by a small
 * format language, while stored URLs are split by hand, checked and rebuilt with the account in
 * them. The brand table is the one piece of changing shared state: it is loaded on first use under
 * a mutex, and references to it outlive the lock, so a loaded table is never freed or altered. Bad
 * templates, addresses and tables are reported by exceptions.
 */
#include "core/media/streams.h"

#include <arpa/inet.h>

#include <QRegularExpression>
#include <memory>
#include <mutex>
#include <variant>
#include <vector>

#include <QUrl>

#include "core/base/paths.h"

namespace korvessa::streams {

QString stream_scheme(const QString& url) {
  const qsizetype sep = url.indexOf(QStringLiteral("://"));
  // Covers both a missing separator (-1) and an address that starts with it (0), which has an
  // empty scheme.
  if (sep <= 0) return {};
  const QString scheme = url.left(sep).toLower();
  const bool known = scheme == u"rtsp" || scheme == u"rtsps" || scheme == u"http" || scheme == u"https";
  return known ? scheme : QString();
}

bool is_stream_address(const QString& url) { return !stream_scheme(url).isEmpty(); }

bool stamped_on_arrival(const QString& url) {
  const QString scheme = stream_scheme(url);
  if (scheme != u"http" && scheme != u"https") return false;
  // QUrl::path() leaves out the query, so "/video.mp4?oid=1" counts as .mp4, while
  // "/mjpg?file=a.mp4" does not.
  QString path = QUrl(url).path().toLower();
  for (const char* timed : {".mp4", ".m3u8", ".flv", ".ts", ".mkv", ".webm"}) {
    if (path.endsWith(QLatin1String(timed))) return false;
  }
  return true;
}

QString tool_address(const QString& url) {
  if (!is_stream_address(url)) return url;
  const qsizetype sep = url.indexOf(QStringLiteral("://"));
  return url.left(sep).toLower() + url.mid(sep);
}

// ---------------------------------------------------------------------------------------------
// Brand table
// ---------------------------------------------------------------------------------------------

namespace {

// The mutex guards every other member. It does not cover reads through a reference that brands()
// has returned, which is why the tables are const.
struct BrandCache {
  std::mutex mu;
  QString path_override;
  std::shared_ptr<const jsonio::Json> table;
  // Tables replaced by a test's set_brands_path; kept so references handed out stay valid.
  std::vector<std::shared_ptr<const jsonio::Json>> retired;
};

BrandCache& brand_cache() {
  static BrandCache c;
  return c;
}

// JSON truth as the table's readers take it: absent, null, false, 0, "" and empty containers
// count as missing.
bool truthy(const jsonio::Json* v) {
  // A null pointer stands for an absent member, so a lookup result can be passed in without a test
  // of its own.
  if (!v || v->is_null()) return false;
  if (v->is_boolean()) return v->get<bool>();
  if (v->is_number()) return v->get<double>() != 0.0;
  if (v->is_string() || v->is_array() || v->is_object()) return !v->empty();
  return true;
}

// The entry of `key`, or nullptr when the table has none.
const jsonio::Json* brand_entry(const QString& key) {
  // The returned pointer leads into the shared table and stays valid without the lock. A table
  // that cannot be loaded throws from here, so nullptr means only that the brand has no entry.
  const jsonio::Json& table = brands();
  return jsonio::member(table, key.toStdString().c_str());
}

// The template under `name` ("main" or "sub"); empty when missing.
QString template_of(const jsonio::Json* entry, const char* name) {
  const jsonio::Json* v = entry ? jsonio::member(*entry, name) : nullptr;
  if (!truthy(v)) return {};
  // Reached only by values that count as present: 0 or false was already treated as missing above,
  // whereas 5 or a non-empty list is an error in the table.
  if (!v->is_string())
    throw TemplateError(std::string("mẫu địa chỉ \"") + name + "\" không phải là chuỗi");
  return QString::fromStdString(v->get<std::string>());
}

}  // namespace

const jsonio::Json& brands() {
  BrandCache& c = brand_cache();
  std::lock_guard<std::mutex> g(c.mu);
  if (c.table) return *c.table;
  QString path = c.path_override.isEmpty() ? paths::data_dir() + "/brands.json" : c.path_override;
  auto table = std::make_shared<const jsonio::Json>(jsonio::load_file(path));
  // The shape is checked once here, so brand_entry and its callers can look up members without
  // testing for objects again.
  if (!table->is_object())
    throw jsonio::JsonFileError(path.toStdString() + ": bảng hãng không phải là đối tượng JSON");
  for (const auto& [key, entry] : table->items())
    if (!entry.is_object())
      throw jsonio::JsonFileError(path.toStdString() + ": mục \"" + key +
                                  "\" không phải là đối tượng JSON");
  // Stored only after the checks, since the early return above takes any cached table as valid.
  c.table = std::move(table);
  return *c.table;
}

QString brand_label(const QString& key) {
  const jsonio::Json* entry = brand_entry(key);
  const QString label = entry ? jsonio::text(*entry, "label") : QString();
  return label.isEmpty() ? key : label;
}

namespace detail {

void set_brands_path(const QString& path) {
  BrandCache& c = brand_cache();
  std::lock_guard<std::mutex> g(c.mu);
  // Moving the pointer keeps the table at its address, so references taken earlier still point at
  // living data.
  if (c.table) c.retired.push_back(std::move(c.table));
  c.table.reset();
  c.path_override = path;
}

}  // namespace detail

// ---------------------------------------------------------------------------------------------
// Accounts in addresses
// ---------------------------------------------------------------------------------------------

QString encode_credential(const QString& text) {
  // Only the unreserved characters stay; every other UTF-8 byte becomes %XX (upper-case hex).
  return QString::fromLatin1(text.toUtf8().toPercentEncoding());
}

namespace {

// The parts are held without their delimiters ("//", "?", "#"), so an empty query or fragment
// cannot be told from an absent one when the address is rebuilt.
struct UrlParts {
  QString scheme;
  bool has_authority = false;
  QString authority, path, query, fragment;
};

// ASCII only: QChar::isLetter() would also accept accented letters, which no URL scheme may
// contain.
bool is_ascii_letter(QChar c) {
  return (c >= QChar('a') && c <= QChar('z')) || (c >= QChar('A') && c <= QChar('Z'));
}

bool is_scheme_char(QChar c) {
  return is_ascii_letter(c) || (c >= QChar('0') && c <= QChar('9')) || c == QChar('+') ||
         c == QChar('-') || c == QChar('.');
}

// The host inside brackets must be an IPv6 address (with an optional zone after '%') or an
// IPvFuture literal; an IPv4 address in brackets is an error too.
void check_bracketed_host(const QString& host) {
  if (host.startsWith('v')) {
    static const QRegularExpression future(QStringLiteral("\\Av[a-fA-F0-9]+\\..+\\z"));
    if (!future.match(host).hasMatch()) throw UrlError("địa chỉ IPvFuture không hợp lệ");
    return;
  }
  QString addr = host;
  // inet_pton knows no zones, so "fe80::1%eth0" is tested as "fe80::1", and the zone only has to
  // be non-empty and free of a second '%'.
  int pct = host.indexOf('%');
  if (pct >= 0) {
    QString zone = host.mid(pct + 1);
    if (zone.isEmpty() || zone.contains('%')) throw UrlError("địa chỉ IPv6 không hợp lệ");
    addr = host.left(pct);
  }
  QByteArray a = addr.toUtf8();
  unsigned char buf[16];
  // The IPv6 test below would reject an IPv4 address as well; testing it first gives a message
  // that names the mistake. The parsed bytes in buf are not used, only the result of the call.
  if (inet_pton(AF_INET, a.constData(), buf) == 1)
    throw UrlError("địa chỉ IPv4 không được đặt trong ngoặc vuông");
  if (inet_pton(AF_INET6, a.constData(), buf) != 1) throw UrlError("địa chỉ IPv6 không hợp lệ");
}

void check_brackets(const QString& authority) {
  bool open = authority.contains('['), close = authority.contains(']');
  if (open != close) throw UrlError("địa chỉ IPv6 không hợp lệ (thiếu ngoặc vuông)");
  if (!open) return;
  // Only the part after the last '@' is the host, so brackets inside an account are not taken for
  // an IPv6 address.
  QString host_port = authority.mid(authority.lastIndexOf('@') + 1);
  int lb = host_port.indexOf('[');
  if (lb < 0) return;
  if (lb > 0) throw UrlError("địa chỉ IPv6 không hợp lệ (có chữ trước ngoặc vuông)");
  QString bracketed = host_port.mid(lb + 1);
  int rb = bracketed.indexOf(']');
  QString host = rb < 0 ? bracketed : bracketed.left(rb);
  QString port = rb < 0 ? QString() : bracketed.mid(rb + 1);
  // "[::1]:554" leaves ":554" and "[::1]" leaves nothing, both accepted; "[::1]554" is rejected.
  if (!port.isEmpty() && !port.startsWith(':'))
    throw UrlError("địa chỉ IPv6 không hợp lệ (có chữ sau ngoặc vuông)");
  check_bracketed_host(host);
}

// A non-ASCII authority must not turn into URL delimiters under NFKC normalisation (full-width
// '／' and the like would move the account or host somewhere else in a client that normalises).
void check_normalisation(const QString& authority) {
  bool ascii = true;
  for (QChar c : authority)
    if (c.unicode() > 0x7F) ascii = false;
  if (ascii) return;
  QString n = authority;
  // Delimiters that were there from the start are taken out before the comparison, so only those
  // that normalisation creates are reported. A full-width '／' becomes '/' and throws; a full-width
  // letter changes too but is accepted.
  n.remove('@').remove(':').remove('#').remove('?');
  QString norm = n.normalized(QString::NormalizationForm_KC);
  if (n == norm) return;
  for (QChar c : QStringLiteral("/?#@:"))
    if (norm.contains(c))
      throw UrlError("phần máy chủ của địa chỉ có ký tự không hợp lệ sau khi chuẩn hóa NFKC");
}

UrlParts split_url(QString url) {
  int k = 0;
  while (k < url.size() && url[k].unicode() <= 0x20) ++k;
  url = url.mid(k);
  // Done before any delimiter is searched, so a line break pasted into the middle of an address
  // cannot split its scheme or host.
  url.remove('\t').remove('\r').remove('\n');

  UrlParts p;
  int colon = url.indexOf(':');
  if (colon > 0 && is_ascii_letter(url[0])) {
    bool ok = true;
    for (int i = 0; i < colon && ok; ++i) ok = is_scheme_char(url[i]);
    if (ok) {
      p.scheme = url.left(colon).toLower();
      url = url.mid(colon + 1);
    }
  }
  if (url.startsWith(QStringLiteral("//"))) {
    int end = url.size();
    // The authority ends at whichever delimiter comes first: in "//h:80?x=/a" that is '?' at index
    // 6, which gives "h:80" and not "h:80?x=".
    for (QChar d : QStringLiteral("/?#")) {
      int at = url.indexOf(d, 2);
      if (at >= 0 && at < end) end = at;
    }
    p.has_authority = true;
    p.authority = url.mid(2, end - 2);
    url = url.mid(end);
    check_brackets(p.authority);
  }
  // The fragment is cut off before the query because it may contain a '?': "/a#b?c" has the
  // fragment "b?c" and no query.
  int hash = url.indexOf('#');
  if (hash >= 0) {
    p.fragment = url.mid(hash + 1);
    url = url.left(hash);
  }
  int q = url.indexOf('?');
  if (q >= 0) {
    p.query = url.mid(q + 1);
    url = url.left(q);
  }
  p.path = url;
  check_normalisation(p.authority);
  return p;
}

}  // namespace

QString with_credentials(const QString& url, const QString& user, const QString& password) {
  if (url.isEmpty() || user.isEmpty()) return url;
  UrlParts p = split_url(url);
  // An account already in the address wins over the one passed in.
  if (p.scheme.isEmpty() || p.authority.isEmpty() || p.authority.contains('@')) return url;
  // Encoding keeps a delimiter in the account from ending it early: user "admin" with password
  // "a@b" gives "admin:a%40b", so the only '@' is the one added before the host.
  QString account = encode_credential(user);
  if (!password.isEmpty()) account += ':' + encode_credential(password);
  QString out = p.scheme + "://" + account + '@' + p.authority + p.path;
  if (!p.query.isEmpty()) out += '?' + p.query;
  if (!p.fragment.isEmpty()) out += '#' + p.fragment;
  return out;
}

// ---------------------------------------------------------------------------------------------
// Templates
// ---------------------------------------------------------------------------------------------

namespace {

using Value = std::variant<QString, int>;

// Being noreturn lets value_of end with a call to it instead of a return value.
[[noreturn]] void bad_template(const QString& tpl, const std::string& why) {
  // Templates come from brands.json and hold no secrets; the error names the template.
  throw TemplateError("mẫu địa chỉ \"" + tpl.toStdString() + "\": " + why);
}

bool is_align(QChar c) {
  return c == QChar('<') || c == QChar('>') || c == QChar('^') || c == QChar('=');
}

// Applies a format description [[fill]align][sign][0][width][type] to one value.
QString apply_spec(const Value& value, const QString& format, const QString& tpl) {
  const bool number = std::holds_alternative<int>(value);
  QChar fill(' '), align, sign;
  bool fill_given = false;
  int pos = 0;
  // The second character is tested first, so an alignment sign can itself be the fill: "<>5" fills
  // with '<' and aligns right.
  if (format.size() >= 2 && is_align(format[1])) {
    fill = format[0];
    align = format[1];
    fill_given = true;
    pos = 2;
  } else if (!format.isEmpty() && is_align(format[0])) {
    align = format[0];
    pos = 1;
  }
  if (pos < format.size() && (format[pos] == '+' || format[pos] == '-' || format[pos] == ' '))
    sign = format[pos++];
  // A leading 0 is a flag only when no fill was given. In "*>05" it is simply the first digit of
  // the width 5. For "{channel:02}" it sets fill '0' and align '=', so channel 3 becomes "03".
  if (!fill_given && pos < format.size() && format[pos] == '0') {
    fill = QChar('0');
    if (align.isNull() && number) align = QChar('=');
    ++pos;
  }
  int width = 0;
  // isDigit() also accepts digits of other scripts, for which subtracting '0' would give a wrong
  // number; hence the ASCII test.
  while (pos < format.size() && format[pos].isDigit() && format[pos].unicode() < 0x80) {
    width = width * 10 + (format[pos].unicode() - '0');
    // Tested after each digit, so width never exceeds 100009 and the multiplication cannot
    // overflow. It also bounds the padding allocated below.
    if (width > 10000) bad_template(tpl, "độ rộng quá lớn");
    ++pos;
  }
  // Whatever is left must be empty or the one matching type letter, so a precision such as ".2" is
  // an error.
  QString type = format.mid(pos);
  if (!type.isEmpty() && type != (number ? QStringLiteral("d") : QStringLiteral("s")))
    bad_template(tpl, "định dạng \"" + format.toStdString() + "\" không hợp với giá trị");
  if (!number && !sign.isNull()) bad_template(tpl, "dấu không dùng được cho chuỗi");
  if (!number && align == QChar('=')) bad_template(tpl, "căn '=' không dùng được cho chuỗi");

  QString prefix, body;
  if (number) {
    // Widened before the sign is changed, because the smallest int has no positive counterpart in
    // int.
    long long v = std::get<int>(value);
    if (v < 0) prefix = QStringLiteral("-");
    else if (sign == QChar('+')) prefix = QStringLiteral("+");
    else if (sign == QChar(' ')) prefix = QStringLiteral(" ");
    body = QString::number(v < 0 ? -v : v);
  } else {
    body = std::get<QString>(value);
  }
  if (align.isNull()) align = number ? QChar('>') : QChar('<');
  // Counted in code points, so a character stored as a surrogate pair takes one place of the
  // width, not two.
  const int len = static_cast<int>((prefix + body).toUcs4().size());
  const int n = width > len ? width - len : 0;
  const QString pad(n, fill);
  if (align == QChar('<')) return prefix + body + pad;
  if (align == QChar('>')) return pad + prefix + body;
  // Padding goes between sign and digits: -5 with "04" gives "-005", where '>' with fill '0' would
  // give "00-5".
  if (align == QChar('=')) return prefix + pad + body;
  // An odd remainder goes to the right: three fill characters are split into one before and two
  // after.
  return QString(n / 2, fill) + prefix + body + QString(n - n / 2, fill);
}

// The account fields hold percent-encoded text by the time they get here; fill_template inserts
// values as they are.
struct TemplateValues {
  QString auth, host, user, password;
  int port = 0, channel = 0;
};

// Names must match exactly, so "{Host}" or "{ port}" is an unknown placeholder. The variant's type
// decides later which format descriptions are allowed.
Value value_of(const TemplateValues& v, const QString& name, const QString& tpl) {
  if (name == QLatin1String("auth")) return v.auth;
  if (name == QLatin1String("host")) return v.host;
  if (name == QLatin1String("port")) return v.port;
  if (name == QLatin1String("channel")) return v.channel;
  if (name == QLatin1String("user")) return v.user;
  if (name == QLatin1String("password")) return v.password;
  if (name.isEmpty()) bad_template(tpl, "chỗ điền trống {}");
  bool numbered = false;
  name.toUInt(&numbered);
  if (numbered) bad_template(tpl, "chỗ điền đánh số {" + name.toStdString() + "}");
  bad_template(tpl, "chỗ điền không biết {" + name.toStdString() + "}");
}

QString fill_template(const QString& tpl, const TemplateValues& v) {
  QString out;
  const int n = tpl.size();
  // The loop header does not advance i; each branch moves it past what it consumed or throws.
  for (int i = 0; i < n;) {
    QChar c = tpl[i];
    if (c == '}') {
      if (i + 1 < n && tpl[i + 1] == '}') {
        out += '}';
        i += 2;
        continue;
      }
      bad_template(tpl, "dấu '}' lẻ");
    }
    if (c != '{') {
      out += c;
      ++i;
      continue;
    }
    if (i + 1 < n && tpl[i + 1] == '{') {
      out += '{';
      i += 2;
      continue;
    }
    int close = tpl.indexOf('}', i + 1);
    int nested = tpl.indexOf('{', i + 1);
    if (close < 0) bad_template(tpl, "dấu '{' không được đóng");
    // The first '{' after the opening one must lie behind the closing brace, so "{port:{channel}}"
    // is refused instead of being cut at the first '}'.
    if (nested >= 0 && nested < close) bad_template(tpl, "ngoặc nhọn lồng nhau");
    QString field = tpl.mid(i + 1, close - i - 1);
    // Only the first colon separates name and format, so a later one can still serve as the fill
    // character.
    int colon = field.indexOf(':');
    QString name = colon < 0 ? field : field.left(colon);
    QString format = colon < 0 ? QString() : field.mid(colon + 1);
    // The value goes straight to the output and is not scanned again, so braces inside a host stay
    // ordinary text.
    out += apply_spec(value_of(v, name, tpl), format, tpl);
    i = close + 1;
  }
  return out;
}

}  // namespace

QString from_template(const QString& tpl, const config::Camera& cam) {
  if (tpl.isEmpty()) return {};
  TemplateValues v;
  const QString password = cam.password();
  v.user = encode_credential(cam.username);
  v.password = encode_credential(password);
  if (!cam.username.isEmpty()) {
    v.auth = v.user;
    if (!password.isEmpty()) v.auth += ':' + v.password;
    v.auth += '@';
  }
  v.host = cam.host;
  v.port = cam.port;
  v.channel = cam.channel;
  return fill_template(tpl, v);
}

// ---------------------------------------------------------------------------------------------
// Stream addresses
// ---------------------------------------------------------------------------------------------

namespace {

// The kind decides through the one reading of the stored text (conn_kind), so a text this
// version does not know is an RTSP camera everywhere, never a camera without an address.
bool uses_template(const config::Camera& cam) {
  const config::ConnKind kind = cam.conn_kind();
  return kind == config::ConnKind::rtsp || kind == config::ConnKind::nvr;
}

bool uses_stored_url(const config::Camera& cam) {
  const config::ConnKind kind = cam.conn_kind();
  return kind == config::ConnKind::onvif || kind == config::ConnKind::custom;
}

QString address_of(const config::Camera& cam, Tier tier) {
  const bool sub = tier == Tier::sub;
  if (uses_template(cam)) {
    // A brand that is not in the table gives a null entry, then an empty template and finally an
    // empty address, not an error.
    QString tpl = template_of(brand_entry(cam.brand), sub ? "sub" : "main");
    return cam.host.isEmpty() ? QString() : from_template(tpl, cam);
  }
  if (cam.conn_kind() == config::ConnKind::agentdvr) {
    if (cam.host.isEmpty()) return {};
    return QStringLiteral("http://") + cam.host + ':' + QString::number(cam.port) +
           QStringLiteral("/video.mp4?oid=") + QString::number(cam.channel) +
           QStringLiteral("&size=") + (sub ? AGENTDVR_SUB_SIZE : AGENTDVR_MAIN_SIZE);
  }
  if (uses_stored_url(cam)) {
    const QString& url = sub ? cam.sub_url : cam.main_url;
    // The password is decrypted only when it will be used.
    if (url.isEmpty() || cam.username.isEmpty()) return url;
    return with_credentials(url, cam.username, cam.password());
  }
  return {};
}

}  // namespace

QString stream_url(const config::Camera& cam, Tier tier) {
  QString url = address_of(cam, tier);
  // An empty sub address falls back to the main one, which may be empty too. A bad sub template
  // throws instead and does not fall back.
  if (tier == Tier::sub && url.isEmpty()) url = address_of(cam, Tier::main);
  return tool_address(url);
}

bool has_sub_stream(const config::Camera& cam) {
  if (uses_template(cam)) {
    const jsonio::Json* entry = brand_entry(cam.brand);
    // Uses the same test for missing values as template_of, so an entry with "sub": "" has no sub
    // stream here and an empty sub address there.
    return entry && truthy(jsonio::member(*entry, "sub"));
  }
  if (uses_stored_url(cam)) return !cam.sub_url.isEmpty();
  // Agent DVR cameras end up here: their sub stream is the same source requested at a smaller
  // size.
  return true;
}

}  // namespace korvessa::streams
