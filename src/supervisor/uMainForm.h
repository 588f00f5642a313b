#pragma once

#include "common/DateTime.h"
#include "common/uLauncherCommun.h"
#include "dbmonitor/DbRecords.h"
#include "eventlog/LogItem.h"
#include "supervisor/TTimer.h"

#include <QMainWindow>
#include <QString>

#include <array>
#include <functional>

class QLabel;
class QMenu;
class QAction;
class QSystemTrayIcon;

namespace zuna {

class TEventPanel;
class TileRow;

// The launcher's only permanent window and the owner of everything the supervisor does. Its
// creation is the start-up of the supervisor, its destruction the orderly stop. Closing it
// only hides it; the launcher ends through the tray menu's confirmed "Quitter".
//
// The state that the monitors fill and the jobs read is held here in plain members, so that a
// test can drive the supervisor's logic without a screen.
class TFrm_Launcher : public QMainWindow {
    Q_OBJECT
public:
    static constexpr int kTileCount = 19;
    static constexpr int kStatusPanels = 5;

    // settingsPath: the launcher's settings file (the program's path with ".ini").
    explicit TFrm_Launcher(QString settingsPath, QWidget* parent = nullptr);
    ~TFrm_Launcher() override;

    // Settings file.
    void ReadSettings();
    void WriteSettings();
    TDateTime ReadLastRun(const QString& key) const;
    void WriteLastRun(const QString& key, TDateTime value);
    const QString& settingsPath() const { return m_settingsPath; }

    // Window and tray.
    void pOuvrirClick();
    void pQuitterClick();
    // The confirmed "Quitter": the window may close and the program ends. A stop of the server
    // (SIGTERM) and the end of the desktop session come here too.
    void quitConfirmed();
    void FormResize();
    void AdjustWidth();
    void BINFOClick();
    // Asks the quit question; true for Yes. A test replaces it to answer without a screen.
    std::function<bool()> confirmQuit;

    // Board.
    TEventPanel* tile(int index) const { return EventPanel.at(static_cast<size_t>(index)); }
    TileRow* PnlServices = nullptr;
    TileRow* PnlDB = nullptr;
    TileRow* PnlProgrammes = nullptr;
    QSystemTrayIcon* TrayIcon1 = nullptr;
    QMenu* PopupMenu1 = nullptr;
    QAction* pOuvrir = nullptr;
    QAction* pQuitter = nullptr;

    // Status bar: panel texts and widths.
    QString statusText(int panel) const;
    void setStatusText(int panel, const QString& text);
    int statusWidth(int panel) const;
    // Adds 1 to a counter panel (0 when its text is not a number).
    void incrementCounter(int panel);

    // Timers; the monitor timers' tags hold their intervals in seconds.
    TTimer* tmDB = nullptr;
    TTimer* tmLOG = nullptr;
    TTimer* tmWMI = nullptr;
    TTimer* tmSTARTED = nullptr;
    // Starts one system pass (also what the tiles' menus call).
    void tmWMITimer();
    // The minute report: uptime, and the worst shown tile or "Launcher OK" to the log server.
    void tmSTARTEDTimer();

    // Supervisor state, in the order the window declares it.
    TDateTime FStartTime = 0;
    bool LOCKINFO = false;
    QString VersionDB;
    TGENPARAM PARAM_11_60;
    TGENPARAM PARAM_81_1;
    TGENPARAM PARAM_60_1;
    TGENPARAM PARAM_60_3;
    TGENPARAM PARAM_60_6;
    TGENPARAM PARAM_60_8;
    TGENPARAM PARAM_3_36;
    TGENPARAM PARAM_9_414;
    qint32 Base0Size = 0;
    TDateTime BRDernier = 0;
    QString BasNOMPOURNOUS;
    bool FDBFirstPass = true;
    bool FTimerFirstPass = true;
    QString BasGUID;
    QString BASID;
    QString BasMAGID;
    bool IsBaseProd = false;
    qint32 FDateLastBaseSizesArchivage = 0;
    TDateTime FLastCGT = 0;
    TPlanifTime BackupTime;
    TPlanifTime VerifTime;
    bool BackRestEnd = false;
    TRunFlag BackRestRunning = kRunUnknown;
    QString ZunaLog;
    TRunFlag ZUNARunning = kRunUnknown;
    TRunFlag VerifRunning = kRunNo;

    // The program's version text, "" without one.
    const QString& versionText() const { return m_version; }
    bool canClose() const { return FCanClose; }

signals:
    // The window has allowed its close: the program's loop ends.
    void closed();
    // The information window is asked for (double-click on "Autres Infos").
    void informationRequested(const QString& base0);

protected:
    void closeEvent(QCloseEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    void FormCreate();
    void FormDestroy();
    void createControls();
    void createTiles();
    void createTray();
    void openEventLog();
    QPixmap tileIcon(int index) const;

    QString m_settingsPath;
    QString m_version;
    bool FCanClose = false;
    bool m_settingsNarrowed = false;
    std::array<TEventPanel*, kTileCount> EventPanel{};
    std::array<QLabel*, kStatusPanels> m_statusPanels{};
};

} // namespace zuna
