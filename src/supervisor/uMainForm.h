#pragma once

#include "common/DateTime.h"
#include "common/uLauncherCommun.h"
#include "supervisor/TTimer.h"

#include <QMainWindow>
#include <QString>

namespace zuna {

// The launcher's only permanent window and the owner of everything the supervisor does. Its
// creation is the start-up of the supervisor, its destruction the orderly stop. The state that
// the monitors fill and the jobs read is held here in plain members, so that a test can drive
// the supervisor's logic without a screen.
class TFrm_Launcher : public QMainWindow {
    Q_OBJECT
public:
    // settingsPath: the launcher's settings file (the program's path with ".ini").
    explicit TFrm_Launcher(QString settingsPath, QWidget* parent = nullptr);
    ~TFrm_Launcher() override;

    // Settings file.
    void ReadSettings();
    void WriteSettings();
    TDateTime ReadLastRun(const QString& key) const;
    void WriteLastRun(const QString& key, TDateTime value);
    const QString& settingsPath() const { return m_settingsPath; }

    // The confirmed "Quitter": the window may close and the program ends. Also what a stop
    // of the server (SIGTERM) or the end of the desktop session does.
    void quitConfirmed();
    bool canClose() const { return FCanClose; }

    // Base identity.
    QString BasGUID;
    QString BasMAGID;
    QString BASID;

    // Monitor timers; each tag holds its interval in seconds.
    TTimer* tmDB = nullptr;
    TTimer* tmLOG = nullptr;
    TTimer* tmWMI = nullptr;
    TTimer* tmSTARTED = nullptr;

signals:
    // The window has allowed its close: the program's loop ends.
    void closed();

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    void FormCreate();
    void FormDestroy();

    QString m_settingsPath;
    bool FCanClose = false;
};

} // namespace zuna
