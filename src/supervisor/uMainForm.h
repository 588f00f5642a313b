#pragma once

#include "core/Board.h"
#include "core/LauncherSettings.h"
#include "core/PassThread.h"
#include "core/SupervisorState.h"
#include "core/TTimer.h"
#include "cycle/SupervisionCycle.h"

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

// The launcher's only permanent window and the owner of everything the supervisor does: the
// tiles, the timers, the supervisor's state and the passes in flight. Its creation is the
// start-up of the supervisor, its destruction the orderly stop. Closing it only hides it; the
// launcher ends through the tray menu's confirmed "Quitter".
//
// It is the board the passes, the cycle and the jobs see (TBoard over its tiles); the decisions
// themselves live in the cycle, which works on the state and the board without a screen.
class TFrm_Launcher : public QMainWindow, public TBoard {
    Q_OBJECT
public:
    // settingsPath: the launcher's settings file (the program's path with ".ini").
    explicit TFrm_Launcher(QString settingsPath, QWidget* parent = nullptr);
    ~TFrm_Launcher() override;

    // Settings file.
    void ReadSettings() { m_cycle.ReadSettings(); }
    void WriteSettings() { m_cycle.WriteSettings(); }
    TDateTime ReadLastRun(const QString& key) const { return m_settings.readLastRun(key); }
    // A failure is logged by the settings.
    void WriteLastRun(const QString& key, TDateTime value) {
        (void)m_settings.writeLastRun(key, value);
    }
    const QString& settingsPath() const { return m_settings.path(); }
    LauncherSettings& settings() { return m_settings; }

    // Window and tray.
    void pOuvrirClick();
    void pQuitterClick();
    // The confirmed "Quitter": the window may close and the program ends. A stop of the server
    // (SIGTERM) and the end of the desktop session come here too.
    void quitConfirmed();
    // Stops the timers and ends the passes and the jobs' writes in flight (serving the passes'
    // display steps meanwhile); the program's stop runs it before the window goes. Idempotent.
    void stopSupervision();
    // A pass or a job's write did not end in time (a read that does not return): it is left to
    // the process's end.
    bool passesLeftRunning() const { return m_passesLeftRunning; }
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
    int statusWidth(int panel) const;

    // TBoard over the tiles, the status bar and the caption.
    QString title(int index) const override;
    void setTitle(int index, const QString& value) override;
    bool tileVisible(int index) const override;
    void setTileVisible(int index, bool value) override;
    TLogLevel level(int index) const override;
    void setLevel(int index, TLogLevel value) override;
    QString detail(int index) const override;
    void setDetail(int index, const QString& value) override;
    QString hint(int index) const override;
    void setHint(int index, const QString& value) override;
    QString infoValue1(int index) const override;
    void setInfoValue1(int index, const QString& value) override;
    QString infoValue2(int index) const override;
    void setInfoValue2(int index, const QString& value) override;
    bool menuItemEnabled(int index, int tag) const override;
    void setMenuItemEnabled(int index, int tag, bool enabled) override;
    QString statusText(int panel) const override;
    void setStatusText(int panel, const QString& text) override;
    QString windowHint() const override { return m_windowHint; }
    QString caption() const override { return windowTitle(); }
    void setCaption(const QString& text) override { setWindowTitle(text); }
    void adjustWidth() override { AdjustWidth(); }

    // Timers, owned by the window; the monitor timers' tags hold their intervals in seconds.
    // Made before the cycle that drives them.
    TTimer* tmDB = new TTimer(this);
    TTimer* tmLOG = new TTimer(this);
    TTimer* tmWMI = new TTimer(this);
    TTimer* tmSTARTED = new TTimer(this);
    // Starts one system pass (also what the tiles' menus call).
    void tmWMITimer();
    void tmSTARTEDTimer() { m_cycle.tmSTARTEDTimer(); }
    void tmDBTimer() { m_cycle.tmDBTimer(); }
    void tmLOGTimer() { m_cycle.tmLOGTimer(); }

    // The supervisor's state, which the passes fill and the jobs read.
    TSupervisorState state;
    TSupervisionCycle& cycle() { return m_cycle; }
    TPassSet& passes() { return m_passes; }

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
    // Opens the information window on `base0`; it clears LOCKINFO when it closes.
    void openInformation(const QString& base0);
    QPixmap tileIcon(int index) const;

    LauncherSettings m_settings;
    TPassSet m_passes;
    TSupervisionCycle m_cycle;
    QString m_version;
    QString m_windowHint;
    bool FCanClose = false;
    bool m_settingsNarrowed = false;
    bool m_supervisionStopped = false;
    bool m_passesLeftRunning = false;
    std::array<TEventPanel*, kTileCount> EventPanel{};
    std::array<QLabel*, kStatusPanels> m_statusPanels{};
    // The width the last adjustment gave the window; none before the first.
    int m_adjustedWidth = -1;
};

} // namespace zuna
