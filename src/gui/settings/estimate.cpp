// The retention estimate of the storage tab: the draft, the run on a worker, and the labels and
// tables filled from its report.
#include <QCheckBox>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QSpinBox>
#include <QStyle>
#include <QTableWidget>
#include <system_error>

#include "core/base/errors.h"
#include "core/storage/locations.h"
#include "gui/common/guarded_slot.h"
#include "gui/common/workers.h"
#include "gui/settings/disk_choice.h"
#include "gui/settings/estimate_texts.h"
#include "gui/settings/settings_dialog.h"
#include "gui/settings/stream_probe.h"

namespace korvessa::gui {

namespace {

using stream_probe::EstimateRun;

// The row must already exist, as setItem() does not add rows. The table owns the new items and
// deletes those they replace. An invalid colour leaves the default text colour; otherwise the
// cells from column coloured_from onwards are coloured.
void put_row(QTableWidget* table, int row, const QStringList& cells, const QColor& colour,
             int coloured_from) {
  for (int col = 0; col < cells.size(); ++col) {
    auto* item = new QTableWidgetItem(cells[col]);
    if (colour.isValid() && col >= coloured_from) item->setForeground(colour);
    table->setItem(row, col, item);
  }
}

// Columns sized to their contents; the last one takes the spare width only when everything fits,
// otherwise the table scrolls sideways rather than cutting the last column's text.
void fit_columns(QTableWidget* table) {
  auto* header = table->horizontalHeader();
  // Switched off before measuring, or the last column would report its stretched width instead of
  // the width of its contents.
  header->setStretchLastSection(false);
  table->resizeColumnsToContents();
  int total = 0;
  for (int c = 0; c < table->columnCount(); ++c) total += header->sectionSize(c);
  header->setStretchLastSection(total < table->viewport()->width());
}

}  // namespace

config::Config SettingsDialog::draft() const {
  // A copy, cameras included: the worker must not share records the dialogs edit.
  config::Config d = config_.clone();
  // A blank field keeps the configured folder, so the estimate still has a place to look at.
  const QString folder = ui_.recordings_dir->text().trimmed();
  if (!folder.isEmpty()) d.settings.recordings_dir = folder;
  d.settings.storage_limit_gb = ui_.limit->value();
  d.settings.retention_days = ui_.retention->value();
  d.settings.hd_days = ui_.hd_days->value();
  d.settings.record_sub = ui_.record_sub->isChecked();
  d.settings.hd_cleanup = ui_.hd_cleanup->isChecked();
  return d;
}

// Runs one estimate at a time. Calls made during a run only set a flag, so several quick edits
// lead to a single further run, whose draft is taken from the widgets when it starts.
void SettingsDialog::recalc() {
  if (estimating_) {
    estimate_again_ = true;
    return;
  }
  estimating_ = true;
  // A report over many files takes seconds: the plan says it is being worked out, and a field
  // with nothing to show yet says so too (a later run keeps the values it replaces meanwhile).
  for (QLabel* l : {ui_.lbl_disk, ui_.lbl_used, ui_.lbl_rate})
    if (l->text().isEmpty()) l->setText(estimate::WORKING);
  ui_.lbl_plan->setProperty("state", QString());
  ui_.lbl_plan->setText(estimate::WORKING);
  // A style sheet rule that depends on a property is not applied again by itself when the property
  // changes; polishing does that.
  ui_.lbl_plan->style()->polish(ui_.lbl_plan);
  // The worker gets only the numbers of the cameras already probed, so it never touches
  // probe_cache_ itself.
  std::set<int> known;
  for (const auto& [n, answer] : probe_cache_) known.insert(n);
  // The draft is built here, before the worker starts, because it reads widgets. The worker holds
  // copies of all it needs and does not use the dialog.
  run_async(
      this,
      [d = draft(), known, states = env_.camera_states, ffprobe = env_.ffprobe] {
        return stream_probe::estimate(d, states(), known, ffprobe);
      },
      [this](std::optional<EstimateRun> run, std::exception_ptr error) {
        // Cleared before the recalc() further down, which would otherwise see a run in progress
        // and just set the flag again.
        estimating_ = false;
        guarded("estimate", [&] {
          if (run) {
            finish_estimate(std::move(run->report), std::move(run->probes), nullptr);
          } else {
            finish_estimate(std::nullopt, {}, error);
          }
        });
        // Counts failed runs as well. settled() is held back while a further run is due or the
        // dialog is still busy.
        ++estimates_done_;
        if (estimate_again_) {
          estimate_again_ = false;
          recalc();
        } else if (!busy()) {
          emit settled();
        }
      });
}

void SettingsDialog::finish_estimate(std::optional<storage::StorageReport> report,
                                     std::map<int, std::pair<QString, QString>> probes,
                                     std::exception_ptr error) {
  // After a failure the tables and the values of an earlier run stay; only labels still showing
  // the working text fall back to a dash. The plan line carries the reason.
  if (!report) {
    const QString why = QString::fromStdString(errors::message_of(error));
    ui_.lbl_plan->setText(QStringLiteral("Không đọc được thư mục: ") + why);
    for (QLabel* l : {ui_.lbl_disk, ui_.lbl_used, ui_.lbl_rate})
      if (l->text() == estimate::WORKING) l->setText(estimate::DASH);
    return;
  }
  // The cache keeps every later run free of child processes: one probe per camera and opening.
  for (auto& [n, answer] : probes) probe_cache_.emplace(n, std::move(answer));
  const storage::StorageReport& r = *report;
  ui_.lbl_disk->setText(estimate::disk_line(r));
  fill_disk_table(r);
  fill_extra_disks();
  ui_.lbl_used->setText(estimate::used_line(r));
  // Only cameras that are both enabled and set to record count towards the rate line.
  int recording = 0;
  for (const auto& cam : config_.cameras)
    if (cam->enabled && cam->record) ++recording;
  ui_.lbl_rate->setText(estimate::rate_line(r, recording, ui_.record_sub->isChecked()));
  ui_.lbl_plan->setProperty("state", QStringLiteral("ok"));
  // Looks up probe_cache_, so it has to come after the new probe answers are merged in.
  fill_cam_table(r);
  ui_.lbl_plan->setText(estimate::plan_text(r, ui_.retention->value()));
  ui_.lbl_plan->style()->polish(ui_.lbl_plan);
}

void SettingsDialog::fill_disk_table(const storage::StorageReport& r) {
  std::map<int, QString> codes;
  for (const auto& cam : config_.cameras) codes.emplace(cam->number, cam->code());
  // Creates the rows that put_row() fills. The tooltip line needs at least one cell per row, since
  // it uses the item in column 0.
  ui_.disk_table->setRowCount(int(r.locations.size()));
  for (int row = 0; row < int(r.locations.size()); ++row) {
    const auto line = estimate::location_row(r.locations[size_t(row)], codes);
    const QString colour = estimate::state_color(line.state);
    // An empty colour name becomes an invalid QColor, which put_row() takes as no colouring;
    // otherwise colouring starts at column 8.
    put_row(ui_.disk_table, row, line.cells, colour.isEmpty() ? QColor() : QColor(colour), 8);
    ui_.disk_table->item(row, 0)->setToolTip(line.tooltip);
  }
  fit_columns(ui_.disk_table);
}

void SettingsDialog::fill_cam_table(const storage::StorageReport& r) {
  // A camera without a cached probe answer shows dashes in both fields.
  const auto rows = estimate::camera_rows(r, config_, [this](int n, const QString&) {
    const auto it = probe_cache_.find(n);
    return it != probe_cache_.end() ? it->second : std::make_pair(estimate::DASH, estimate::DASH);
  });
  ui_.cam_table->setRowCount(int(rows.size()));
  for (int row = 0; row < int(rows.size()); ++row)
    put_row(ui_.cam_table, row, rows[size_t(row)].cells,
            rows[size_t(row)].offline ? QColor(estimate::OFFLINE_COLOR) : QColor(), 0);
  fit_columns(ui_.cam_table);
}

// Lists the additional locations of the stored settings, not of the draft, so unsaved fields have
// no effect here.
void SettingsDialog::fill_extra_disks() {
  std::vector<locations::Location> extras;
  for (auto& loc : locations::locations(config_.settings))
    if (!loc.is_main()) extras.push_back(std::move(loc));
  ui_.extra_disks->setText(estimate::extra_disks_html(extras, config_.cameras, [this](const locations::Location& loc) {
    estimate::ExtraFacts f;
    f.unmounted = locations::mount_missing(loc.path);
    // With the disk absent, the path would be measured on whichever file system holds the empty
    // mount folder, so neither disk name nor free space is looked up.
    if (f.unmounted) return f;
    const auto holder = disk_choice::disk_of(disks_, loc.path);
    if (holder.disk)
      f.disk_text = disk_choice::partition_name(*holder.partition, false) + QStringLiteral(" – ") + holder.disk->model;
    // A failing query leaves the free space unset for this location, and the others are still
    // listed.
    try {
      f.free_bytes = locations::disk_usage(loc.path).free;
    } catch (const std::system_error&) {
    }
    return f;
  }));
}

}  // namespace korvessa::gui
