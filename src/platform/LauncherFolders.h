#pragma once

#include <QString>

namespace zuna::platform {

// Where the launcher keeps what it writes: its settings file, and its state (the day's log
// files under "logs/", the store of records waiting for the log servers).
//
// Beside the program when its folder can be written by the account that runs it, or already
// holds the settings file: a copy in a folder of its own, the build tree, the demo, an existing
// installation. An installed program lies in a folder of root's that the store's account cannot
// write: its settings then go to $XDG_CONFIG_HOME/launcher-zuna/ (default ~/.config) and its
// state to $XDG_STATE_HOME/launcher-zuna/ (default ~/.local/state), each readable by the
// account only. The product's tools are looked for beside the program either way.
struct LauncherFolders {
    // The settings file's path: the program's file name with ".ini".
    QString settingsFile;
    // The folder of the day files and the pending-record store, with a trailing "/".
    QString stateFolder;
    bool besideProgram = true;
    // Why a folder of the account's could not be made; empty when both are there. The launcher
    // runs all the same: its writes there fail and are shown.
    QString problem;
};

// The account's base folders, as the environment gives them: XDG_CONFIG_HOME and XDG_STATE_HOME
// when they are absolute paths (the XDG rule: a relative one is ignored), HOME, and the home
// folder of the account's entry for a HOME that is not set.
struct UserFolders {
    QString configHome;
    QString stateHome;
    QString home;

    static UserFolders fromEnvironment();
};

// Chooses the folders for the program at `executablePath`, making the account's folders (mode
// 0700) when the program's own cannot be used.
LauncherFolders chooseLauncherFolders(const QString& executablePath, const UserFolders& user);

// The running program's folders, chosen at the first call (the program's start) and kept.
const LauncherFolders& launcherFolders();

} // namespace zuna::platform
