#pragma once

#include <QDialog>
#include <QString>
#include <functional>
#include <memory>
#include <utility>
#include <vector>

#include "core/host/host_fixes.h"
#include "core/model/config.h"
#include "gui/common/prompt.h"

class QCheckBox;
class QLabel;
class QPushButton;
class QTableWidget;

namespace korvessa::gui {

// The pieces of the DVR-mode dialog that are decisions, not widgets.
namespace dvr_view {

// One table row as shown.
struct Row {
  bool checkable = false;  // a "Sửa" box exists
  bool checked = false;    // ticked by default: fixable and failing
  QString mark;            // ✔ ✖ ?
  QString colour;          // the mark's colour
  QString title;           // "<title>   [<level label>]"
  bool grey = false;       // information items
  QString current;
};
Row row_of(const dvrmode::Item& item);

// The verdict line above the table (rich text built from counts only).
QString summary_html(const std::vector<dvrmode::Item>& items);

// The box after a fix run: warning when something failed; the text.
struct FixMessage {
  bool warning = false;
  QString text;
};
FixMessage fix_message(const dvrmode::FixOutcome& outcome, const std::vector<dvrmode::Item>& chosen);

}  // namespace dvr_view

// What the dialog reaches outside; tests replace the host.
struct DvrModeEnv {
  std::function<std::vector<dvrmode::Item>(const config::Settings&)> check;
  std::function<dvrmode::FixOutcome(const std::vector<dvrmode::Item>&, config::Settings&)> fix;
  std::function<void(const config::Config&)> save;
  std::function<void(QWidget*)> show_guide;  // empty: the power-on guide, modal
};

// The host checks as a table with a fix box per fixable item, the BIOS confirmation and the
// reminder switch. Checks and fixes run off the GUI thread behind a modal busy box, so the
// heartbeat goes on during a password prompt. Changes `cfg.settings` in place; saves after every
// fix run and on "Đóng".
class DvrModeDialog : public QDialog {
  Q_OBJECT
 public:
  DvrModeDialog(config::Config& cfg, QWidget* parent, std::shared_ptr<Prompter> prompter, DvrModeEnv env = {});

  // A fresh check run (throws what the check throws; the table keeps its rows then).
  void reload();
  // Fixes the ticked items.
  void fix_selected();
  void accept() override;

  const std::vector<dvrmode::Item>& items() const { return items_; }
  QTableWidget* table() const { return table_; }
  QLabel* summary() const { return summary_; }
  QLabel* detail() const { return detail_; }
  QCheckBox* bios_box() const { return bios_; }
  QCheckBox* remind_box() const { return remind_; }
  QPushButton* fix_button() const { return fix_btn_; }

 private:
  void fill();
  void selected();

  config::Config& cfg_;
  std::shared_ptr<Prompter> prompter_;
  DvrModeEnv env_;
  std::vector<dvrmode::Item> items_;
  QLabel* summary_ = nullptr;
  QTableWidget* table_ = nullptr;
  QLabel* detail_ = nullptr;
  QCheckBox* bios_ = nullptr;
  QCheckBox* remind_ = nullptr;
  QPushButton* fix_btn_ = nullptr;
};

}  // namespace korvessa::gui
