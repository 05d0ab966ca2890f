// The status file's name, line format and typed records.
#include "core/ipc/status_file.h"

#include <QRegularExpression>

#include "core/base/paths.h"
#include "core/ipc/outages.h"

namespace korvessa::recorder_status {

namespace {

// Each prefix ends in its blank, so `mid(size())` in `read_line` yields the bare text and a longer
// word that merely begins the same way does not match.
const QString UPDATED = QStringLiteral("updated ");
const QString STORAGE = QStringLiteral("storage ");
const QString ALERT = QStringLiteral("alert ");

// `read_line` compares against these same words, so a changed word still reads back, but files
// written earlier with the old word no longer match.
QString stream_word(StreamState s) {
  return s == StreamState::recording ? QStringLiteral("recording") : QStringLiteral("waiting");
}
QString motion_word(MotionState s) {
  return s == MotionState::active ? QStringLiteral("active") : QStringLiteral("idle");
}

// The cap of nine digits keeps `toInt` from overflowing (999999999 fits an int). Signs and
// non-ASCII digits are refused, and so is the empty number of a key like "-sub".
bool all_digits(QStringView s) {
  if (s.isEmpty() || s.size() > 9) return false;
  for (QChar c : s)
    if (c < u'0' || c > u'9') return false;
  return true;
}

// "<word> <text>" or "<word>" (then the text is empty).
std::pair<QString, QString> word_and_text(const QString& s) {
  // Only the first blank separates, so "bad disk is full" gives "bad" and "disk is full".
  const qsizetype blank = s.indexOf(u' ');
  if (blank < 0) return {s, QString()};
  return {s.left(blank), s.mid(blank + 1)};
}

// `text` within MAX_ALERT_CHARS code points, its middle replaced by "…" when it is longer.
QString cut_middle(const QString& text) {
  const QList<uint> points = text.toUcs4();
  if (points.size() <= MAX_ALERT_CHARS) return text;
  // The head gets 200 - 90 - 1 = 109 points, the 1 being the "…". A text of 250 points thus loses
  // the 51 in its middle and comes out at exactly 200.
  const qsizetype head = MAX_ALERT_CHARS - ALERT_TAIL_CHARS - 1;
  return QString::fromUcs4(reinterpret_cast<const char32_t*>(points.constData()), head) + QChar(0x2026) +
         QString::fromUcs4(reinterpret_cast<const char32_t*>(points.constData() + points.size() - ALERT_TAIL_CHARS),
                           ALERT_TAIL_CHARS);
}

}  // namespace

QString level_text(AlertLevel level) {
  return level == AlertLevel::bad ? QStringLiteral("bad") : QStringLiteral("warn");
}

// The pointer leads into the map itself: it must not outlive this Status. Null means the report
// had no line for the stream.
const StreamStatus* Status::stream(int camera, Tier tier) const {
  auto it = streams.find({camera, tier});
  return it == streams.end() ? nullptr : &it->second;
}

const MotionStatus* Status::motion_of(int camera) const {
  auto it = motion.find(camera);
  return it == motion.end() ? nullptr : &it->second;
}

bool Status::recording(int camera, Tier tier) const {
  const StreamStatus* s = stream(camera, tier);
  return s && s->state == StreamState::recording;
}

QString Status::storage_text() const {
  QStringList parts;
  for (const QString& s : storage)
    if (!s.isEmpty()) parts << s;
  return parts.join(QStringLiteral("; "));
}

QString path() { return paths::base_dir() + QLatin1Char('/') + QLatin1String(FILE_NAME); }

QString stream_key(int camera, Tier tier) {
  return QString::number(camera) + (tier == Tier::sub ? QStringLiteral("-sub") : QString());
}

// No zone is written, so the reader gets only the wall time that `now` shows in its own zone.
QString updated_line(const QDateTime& now) {
  return UPDATED + now.toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss"));
}

QString storage_line(const QString& text) { return STORAGE + text; }

// The blank after the state is written even when `text` is empty; `read_line` then gives back an
// empty text.
QString stream_line(int camera, Tier tier, StreamState state, const QString& text) {
  return stream_key(camera, tier) + QLatin1Char(' ') + stream_word(state) + QLatin1Char(' ') + text;
}

QString motion_line(int camera, MotionState state, const QString& text) {
  return QString::number(camera) + QStringLiteral("-motion ") + motion_word(state) + QLatin1Char(' ') + text;
}

// Only the text is cut; the prefix and level come on top of the limit.
QString alert_line(AlertLevel level, const QString& text) {
  return ALERT + level_text(level) + QLatin1Char(' ') + cut_middle(text);
}

std::optional<QDateTime> read_updated(const QString& line) {
  if (!line.startsWith(UPDATED)) return std::nullopt;
  const QStringList words = line.split(QRegularExpression(QStringLiteral("\\s+")), Qt::SkipEmptyParts);
  // A bare "updated " passes the prefix test but splits into one word, leaving no time to parse.
  if (words.size() < 2) return std::nullopt;
  return outages::parse_time(words[1]);
}

void read_line(Status& into, const QString& line) {
  if (line.startsWith(STORAGE)) {
    into.storage << line.mid(STORAGE.size());
    return;
  }
  if (line.startsWith(ALERT)) {
    const auto [level, text] = word_and_text(line.mid(ALERT.size()));
    if (level == level_text(AlertLevel::bad)) into.alerts.push_back({AlertLevel::bad, text});
    else if (level == level_text(AlertLevel::warn)) into.alerts.push_back({AlertLevel::warn, text});
    return;
  }
  const qsizetype blank = line.indexOf(u' ');
  if (blank < 0) return;
  const QString key = line.left(blank);
  const auto [state, text] = word_and_text(line.mid(blank + 1));
  // "7-sub" splits into number "7" and kind "sub"; a key without a dash is all number.
  const qsizetype dash = key.indexOf(u'-');
  const QStringView number = QStringView(key).left(dash < 0 ? key.size() : dash);
  if (!all_digits(number)) return;
  const int camera = number.toInt();
  const QStringView kind = dash < 0 ? QStringView() : QStringView(key).mid(dash + 1);
  // The dash is tested rather than an empty kind, so "7-" is passed over instead of being taken
  // for the main stream of 7.
  if (dash < 0 || kind == u"sub") {
    const Tier tier = dash < 0 ? Tier::main : Tier::sub;
    // The entry is touched only once the state is known, so an unknown word neither creates a
    // record nor disturbs an earlier one.
    if (state == stream_word(StreamState::recording)) into.streams[{camera, tier}] = {StreamState::recording, text};
    else if (state == stream_word(StreamState::waiting)) into.streams[{camera, tier}] = {StreamState::waiting, text};
  } else if (kind == u"motion") {
    if (state == motion_word(MotionState::active)) into.motion[camera] = {MotionState::active, text};
    else if (state == motion_word(MotionState::idle)) into.motion[camera] = {MotionState::idle, text};
  }
}

}  // namespace korvessa::recorder_status
