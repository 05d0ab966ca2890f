// Questions about what the event store holds: coverage seconds, the latest event, the days of a month.
#include <QDir>
#include <algorithm>
#include <set>

#include "core/events/event_store.h"

namespace korvessa::events {

double watched_seconds(int cam, int days, const std::optional<QString>& src, const Clock& clock) {
  const wall::LocalTime now = wall::to_local(clock.now());
  const wall::LocalTime since = now - std::chrono::hours(24) * days;
  const QDate today = wall::date_of(now);
  // Consecutive days read the same coverage file twice, and a file may hold an interval twice:
  // equal intervals count once.
  std::set<Interval> seen;
  for (int i = 0; i <= days; ++i)
    for (const Interval& iv : load_watch(today.addDays(-i), cam, src)) seen.insert(iv);
  double total = 0;
  for (const auto& [start, end] : seen)
    if (end > since) total += wall::seconds_between(std::max(start, since), end);
  return total;
}

std::optional<wall::LocalTime> last_event_time(int cam, int days, const std::optional<QString>& src,
                                               const Clock& clock) {
  const QDate today = clock.now().date();
  for (int i = 0; i <= days; ++i) {
    std::optional<wall::LocalTime> latest;
    for (const Event& ev : load(today.addDays(-i), std::vector<int>{cam})) {
      if (src && ev.src != *src) continue;
      if (!latest || ev.end > *latest) latest = ev.end;
    }
    if (latest) return latest;
  }
  return std::nullopt;
}

std::set<QDate> days_with_events(int year, int month) {
  const QString pattern = QString::asprintf("%04d-%02d-*.jsonl", year, month);
  std::set<QDate> out;
  for (const QString& name : QDir(events_dir()).entryList({pattern}, QDir::Files | QDir::System)) {
    const QDate day = QDate::fromString(name.chopped(6), QStringLiteral("yyyy-MM-dd"));
    if (day.isValid()) out.insert(day);
  }
  return out;
}

}  // namespace korvessa::events
