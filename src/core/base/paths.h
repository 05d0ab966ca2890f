#pragma once

#include <QString>
#include <QStringList>

// Where the installation lies and where the per-user data lives.
//
// Install layout: <prefix>/bin/korvessa and <prefix>/share/korvessa/data. The build tree has the
// same shape, so a build runs without installing. Every per-user path is computed at the moment of
// use: nothing is cached, so KORVESSA_HOME and a deleted folder take effect at the next call.
namespace korvessa::paths {

inline constexpr const char* APP_ID = "korvessa";

// Absolute, symlink-resolved path of the running executable (/proc/self/exe).
QString app_exe();
// The folder that holds the executable.
QString project_dir();
// <prefix>/share/korvessa; KORVESSA_PACKAGE_DIR overrides it (tests, unusual installs).
QString package_dir();
// package_dir()/data: brands.json and the root scripts.
QString data_dir();
// True in an installed build, false in a development build.
bool frozen();

// The per-user data folder: KORVESSA_HOME when set and non-empty (taken literally), else
// $HOME/.config/korvessa. Created with its parents on every call; throws std::system_error when
// that fails.
QString base_dir();
QString config_file();  // base_dir()/config.json
QString key_file();     // base_dir()/secret.key
QString lock_file();    // base_dir()/gui.lock

// The user's home folder: HOME, else the account's home from the user database; without a
// trailing separator ("/" stays "/").
QString home_dir();

// Argument vector that starts the recording service: {app_exe(), "--recorder"}.
QStringList recorder_command();
// The command that starts the application again.
QString gui_command();

}  // namespace korvessa::paths
