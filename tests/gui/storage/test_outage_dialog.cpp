/*
 * Checks how the outage journal becomes text and table rows. Each dialog test writes raw JSON to
 * outages::outage_file() in a temporary home and only then builds the dialog, which reads it
 * during construction. The cases cover rounding and unit limits, incomplete entries, the order of
 * the rows, and journals that are absent or unreadable. Those must give an empty table with a
 * hint, and the dialog must leave the file as it was.
 */
#include <gtest/gtest.h>

#include <QDialogButtonBox>
#include <QFile>
#include <QHeaderView>
#include <QLabel>
#include <QPushButton>
#include <QTableWidget>
#include <string>

#include "core/ipc/outages.h"
#include "gui/storage/outage_dialog.h"
#include "support/temp_home.h"

namespace korvessa::gui {
namespace {

using testing::TempHome;

// Replaces the whole journal, so a shorter text leaves no tail of the previous one. The file is
// closed on return, which puts the text on disk before a dialog reads it.
void write_journal(const std::string& text) {
  QFile f(outages::outage_file());
  ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
  f.write(text.data(), static_cast<qint64>(text.size()));
}

// Each cell must hold an item, even when its text is empty, because the pointer is used unchecked.
QStringList row(QTableWidget* t, int r) {
  QStringList out;
  for (int c = 0; c < t->columnCount(); ++c) out << t->item(r, c)->text();
  return out;
}

TEST(OutageDialogText, DurationsAndTimes) {
  // The unit is chosen before rounding: 119.6 is below 120, so it reads "120 phút", while 120
  // itself becomes "2.0 giờ". Halves go to the even digit: 12.5 gives 12, 13.5 gives 14, and 135 /
  // 60 = 2.25 gives 2.2.
  const std::pair<double, const char*> durations[] = {
      {45, "45 phút"},   {2.5, "2 phút"},    {12.5, "12 phút"},  {13.5, "14 phút"},
      {119.6, "120 phút"}, {120, "2.0 giờ"}, {135, "2.2 giờ"},   {150, "2.5 giờ"},
      {3000, "50.0 giờ"},  {0, "0 phút"},
  };
  for (const auto& [m, text] : durations) EXPECT_EQ(outage_duration_text(m), QString(text)) << m;

  // A date without a time counts as midnight. Text that is no date is passed through unchanged, so
  // the user still sees what the journal says, and only an empty one becomes a dash.
  const std::pair<const char*, const char*> times[] = {
      {"2025-03-05T14:07:09", "05/03/2025 14:07:09"},
      {"2025-03-05", "05/03/2025 00:00:00"},
      {"2025-03-05T14:07:09+09:00", "05/03/2025 14:07:09"},  // zone neither applied nor shown
      {"không phải ngày", "không phải ngày"},
      {"", "—"},
  };
  for (const auto& [iso, text] : times) EXPECT_EQ(outage_time_text(iso), QString(text)) << iso;
}

TEST(OutageDialog, ShowsTheJournalNewestAdditionFirst) {
  TempHome home;
  // The J delimiter is needed because one reason ends in a bracket followed by a quote, which
  // would close a plain raw string. The last entry lacks most fields and gives its minutes as a
  // string, yet it still gets a row.
  write_journal(R"J([
 {"from": "2025-03-05T23:00:00", "to": "2025-03-06T01:15:00", "boot": "2025-03-06T01:14:10",
  "minutes": 135.0, "reason": "Mất điện hoặc mất nguồn đột ngột"},
 {"from": "2025-03-07T09:00:00", "to": "2025-03-07T09:01:30", "minutes": 1.5,
  "reason": "Ổ D (/mnt/d) bị tháo / mất kết nối – camera trên ổ này ngừng ghi"},
 {"from": "2025-03-01T10:00:00", "to": "2025-03-01T10:00:00", "boot": "", "minutes": 0,
  "reason": "CAM03 đổi IP 192.168.1.20 → 192.168.1.31 (đã tự cập nhật)"},
 {"to": "bad time", "minutes": "45"}
])J");
  OutageDialog dlg;
  EXPECT_EQ(dlg.windowTitle(), "Nhật ký mất điện / gián đoạn ghi hình");
  auto* table = dlg.findChild<QTableWidget*>();
  ASSERT_NE(table, nullptr);
  ASSERT_EQ(table->rowCount(), 4);
  QStringList headers;
  for (int c = 0; c < 5; ++c) headers << table->horizontalHeaderItem(c)->text();
  EXPECT_EQ(headers, (QStringList{"Ngừng ghi lúc", "Ghi lại lúc", "Thời gian", "Máy bật lúc", "Nguyên nhân"}));
  // File order A, B, C, D shows as D, C, B, A, whatever the times.
  EXPECT_EQ(row(table, 0), (QStringList{"—", "bad time", "45 phút", "—", ""}));
  // An empty boot time shows the same dash as one that is missing altogether.
  EXPECT_EQ(row(table, 1), (QStringList{"01/03/2025 10:00:00", "01/03/2025 10:00:00", "0 phút", "—",
                                        "CAM03 đổi IP 192.168.1.20 → 192.168.1.31 (đã tự cập nhật)"}));
  EXPECT_EQ(row(table, 2)[2], "2 phút");  // 1.5 -> 2 (half to even)
  EXPECT_EQ(row(table, 2)[3], "—");       // disk entries carry no boot
  EXPECT_EQ(row(table, 3), (QStringList{"05/03/2025 23:00:00", "06/03/2025 01:15:00", "2.2 giờ",
                                        "06/03/2025 01:14:10", "Mất điện hoặc mất nguồn đột ngột"}));
  EXPECT_EQ(table->editTriggers(), QAbstractItemView::NoEditTriggers);
  EXPECT_FALSE(table->verticalHeader()->isVisible());
  EXPECT_EQ(table->horizontalHeader()->sectionResizeMode(4), QHeaderView::Stretch);
  EXPECT_EQ(table->horizontalHeader()->sectionResizeMode(0), QHeaderView::ResizeToContents);

  auto* hint = dlg.findChild<QLabel*>("HintLabel");
  ASSERT_NE(hint, nullptr);
  EXPECT_TRUE(hint->text().startsWith("Ghi lại mỗi khi việc ghi hình bị ngắt từ 2 phút trở lên. "
                                      "\"Mất điện hoặc mất nguồn đột ngột\" = "));
  auto* box = dlg.findChild<QDialogButtonBox*>();
  ASSERT_NE(box, nullptr);
  EXPECT_EQ(box->button(QDialogButtonBox::Close)->text(), "Đóng");
  // Shown first, so that being invisible after the click proves that the button closed it.
  dlg.show();
  box->button(QDialogButtonBox::Close)->click();
  EXPECT_FALSE(dlg.isVisible());
  EXPECT_EQ(dlg.result(), QDialog::Rejected);
}

TEST(OutageDialog, EmptyOrBrokenJournalShowsNoRows) {
  TempHome home;
  // Covers a missing journal, an empty list, broken JSON, and valid JSON that is an object where a
  // list is expected.
  for (const char* text : {"", "[]", "{not json", "{\"from\": 1}"}) {
    SCOPED_TRACE(text);
    // The empty text writes nothing, so the first round runs with no journal file at all. It has
    // to stay first, as later rounds leave a file in the shared home.
    if (*text) write_journal(text);
    OutageDialog dlg;
    EXPECT_EQ(dlg.findChild<QTableWidget*>()->rowCount(), 0);
    EXPECT_EQ(dlg.findChild<QLabel*>("HintLabel")->text(), "Chưa có lần gián đoạn nào.");
  }
  // The dialog only reads.
  write_journal("{not json");
  OutageDialog dlg;
  // Opened while the dialog still exists. Broken content must not be replaced by an empty list, or
  // the user's journal would be lost just by looking at it.
  QFile f(outages::outage_file());
  ASSERT_TRUE(f.open(QIODevice::ReadOnly));
  EXPECT_EQ(f.readAll(), "{not json");
}

}  // namespace
}  // namespace korvessa::gui
