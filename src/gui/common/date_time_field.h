#pragma once

class QDateTimeEdit;

// Date and time fields the operator types into. GUI thread only.
namespace korvessa::gui {

// A click into `edit` picks the whole part under the pointer (the day, the hour, …), so the
// digits typed next replace it, as on a recorder's own time field. Qt only puts the cursor there:
// a digit typed into a part already full (the "18" of an hour) would make it too long, so it was
// refused and typing seemed to do nothing; only the arrow keys changed the value.
void pick_part_on_click(QDateTimeEdit* edit);

}  // namespace korvessa::gui
