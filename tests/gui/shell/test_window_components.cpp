// The window's small components on their own: the config store's one save and address merge, and
// the kiosk's grab around modal runs.
#include <gtest/gtest.h>

#include <QDialog>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <stdexcept>
#include <thread>

#include "core/base/paths.h"
#include "core/model/config.h"
#include "gui/shell/config_store.h"
#include "gui/shell/kiosk.h"
#include "support/fake_prompt.h"
#include "support/temp_home.h"

namespace korvessa::gui {
namespace {

std::shared_ptr<config::Camera> cam(int number, const QString& host) {
  auto c = std::make_shared<config::Camera>();
  c->number = number;
  c->host = host;
  return c;
}

// What the service writes after the window loaded the file.
void service_writes(int number, const QString& host) {
  std::this_thread::sleep_for(std::chrono::milliseconds(20));  // a new modification time
  config::Config file = config::Config::load();
  file.camera(number)->host = host;
  file.save();
}

TEST(ConfigStore, TheOneSaveKeepsWhatTheServiceWroteAndTheOperatorsEdits) {
  korvessa::testing::TempHome home;
  auto cfg = std::make_shared<config::Config>();
  cfg->cameras = {cam(1, "10.0.0.1"), cam(2, "10.0.0.2")};
  cfg->save();
  ConfigStore store(cfg);
  EXPECT_TRUE(store.sync_addresses().isEmpty());  // nothing moved yet

  service_writes(1, "10.0.0.99");
  cfg->camera(2)->host = "10.0.0.22";  // the operator's edit, not saved yet
  store.save();
  const config::Config saved = config::Config::load();
  EXPECT_EQ(saved.camera(1)->host, "10.0.0.99");
  EXPECT_EQ(saved.camera(2)->host, "10.0.0.22");
  EXPECT_EQ(cfg->camera(1)->host, "10.0.0.99");

  // A sync reports a move once; the same file is not read again.
  service_writes(2, "10.0.0.50");
  const QStringList notes = store.sync_addresses();
  ASSERT_EQ(notes.size(), 1);
  EXPECT_TRUE(notes[0].startsWith("CAM02: 10.0.0.22 → 10.0.0.50")) << notes[0].toStdString();
  EXPECT_TRUE(store.sync_addresses().isEmpty());

  // A file that cannot be written: the save throws and the caller says so.
  QFile::remove(paths::config_file());
  ASSERT_TRUE(QDir().mkpath(paths::config_file() + "/blocked"));
  EXPECT_ANY_THROW(store.save());
}

TEST(Kiosk, ModalRunsAndBoxesLetGoOfTheGrabAndPutItBack) {
  std::vector<bool> calls;  // what the window was told: true = grab, false = let go
  std::optional<bool> grabbed_inside;
  bool fail = false;
  Kiosk* self = nullptr;
  Kiosk k([&](bool on) { calls.push_back(on); },
          [&](QDialog&) {
            grabbed_inside = self->grabbed();
            if (fail) throw std::runtime_error("dialog failed");
            return int(QDialog::Accepted);
          });
  self = &k;
  QDialog dlg;
  // Not grabbed: nothing to let go of.
  EXPECT_EQ(k.run_modal(dlg), QDialog::Accepted);
  EXPECT_TRUE(calls.empty());

  k.grab_keyboard(true);
  k.grab_keyboard(true);  // already held: not asked again
  EXPECT_EQ(calls, std::vector<bool>{true});
  calls.clear();
  EXPECT_EQ(k.run_modal(dlg), QDialog::Accepted);
  EXPECT_EQ(grabbed_inside, false);
  EXPECT_EQ(calls, (std::vector<bool>{false, true}));
  // The run throws: the grab comes back all the same.
  fail = true;
  calls.clear();
  EXPECT_THROW(k.run_modal(dlg), std::runtime_error);
  EXPECT_EQ(calls, (std::vector<bool>{false, true}));
  EXPECT_TRUE(k.grabbed());

  // Boxes through the releasing prompter: let go while each shows.
  auto inner = std::make_shared<korvessa::testing::FakePrompter>();
  inner->questions = {true};
  auto p = k.releasing(inner);
  calls.clear();
  EXPECT_TRUE(p->question(nullptr, "t", "x"));
  p->information(nullptr, "t", "x");
  EXPECT_EQ(calls, (std::vector<bool>{false, true, false, true}));
  EXPECT_TRUE(k.grabbed());
  EXPECT_EQ(inner->boxes.size(), 2u);
}

}  // namespace
}  // namespace korvessa::gui
