/*
 * Declares the wizard's screens as QWizardPage subclasses. QWizard drives them through the
 * overrides: initializePage on entry with Next, validatePage before moving on, where false holds
 * the user on the page. The pages don't talk to each other; what they share passes through the
 * SetupWizard given to each constructor.
 */
#pragma once

#include <QString>
#include <QWizardPage>

class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QListWidget;

// The five pages of the setup wizard. Each edits the wizard's copy of the configuration; the
// widgets are public for the tests' driving.
namespace korvessa::gui {

// A forward declaration is enough, since the pages only keep a reference.
class SetupWizard;

class WelcomePage : public QWizardPage {
  Q_OBJECT
 public:
  explicit WelcomePage(SetupWizard& wiz);
  bool validatePage() override;
  void restore();
  // Not deleted by hand: the page owns it through Qt's parent tree once the layout takes it.
  QLineEdit* name = nullptr;

 private:
  // Not owned, and must outlive the page, whose slots use it.
  SetupWizard& wiz_;
};

class StoragePage : public QWizardPage {
  Q_OBJECT
 public:
  explicit StoragePage(SetupWizard& wiz);
  void initializePage() override;
  bool validatePage() override;
  void fill();
  void changed();
  void browse();
  void manage_disks();
  QComboBox* combo = nullptr;
  QLabel* info = nullptr;

 private:
  SetupWizard& wiz_;
  QString custom_;
};

class CamerasPage : public QWizardPage {
  Q_OBJECT
 public:
  explicit CamerasPage(SetupWizard& wiz);
  void initializePage() override;
  void refresh();
  void scan();
  void add();
  QListWidget* list = nullptr;

 private:
  SetupWizard& wiz_;
};

class AccountPage : public QWizardPage {
  Q_OBJECT
 public:
  explicit AccountPage(SetupWizard& wiz);
  void initializePage() override;
  bool validatePage() override;
  QCheckBox* enable = nullptr;
  QLineEdit* user = nullptr;
  QLineEdit* pw = nullptr;
  QLineEdit* pw2 = nullptr;
  QCheckBox* viewer = nullptr;

 private:
  SetupWizard& wiz_;
};

class StartupPage : public QWizardPage {
  Q_OBJECT
 public:
  explicit StartupPage(SetupWizard& wiz);
  bool validatePage() override;
  void dvr_mode();
  QCheckBox* service = nullptr;
  QCheckBox* gui = nullptr;
  QCheckBox* full = nullptr;
  QCheckBox* motion = nullptr;

 private:
  SetupWizard& wiz_;
};

}  // namespace korvessa::gui
