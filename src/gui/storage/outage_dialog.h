#pragma once

#include <QDialog>
#include <QString>

class QWidget;

namespace korvessa::gui {

// Shows the outage journal as a read-only table, the most recently added entry first. Reads the
// journal once, when it is built; never writes it and never refreshes. An error that reading the
// journal passes on (other than a missing or unparsable file) escapes the constructor.
class OutageDialog : public QDialog {
  Q_OBJECT

 public:
  explicit OutageDialog(QWidget* parent = nullptr);
};

// A journal time as "dd/MM/yyyy HH:mm:ss" (a date alone is midnight; a zone suffix is neither
// applied nor shown); a text that does not parse is returned as it stands, an empty one as "—".
QString outage_time_text(const QString& iso);

// A gap length in minutes as the dialog shows it: "45 phút" below 120 minutes, else "2.5 giờ".
QString outage_duration_text(double minutes);

}  // namespace korvessa::gui
