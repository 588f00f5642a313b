#pragma once

#include "central/InfosRead.h"
#include "central/UPost.h"
#include "core/LauncherSettings.h"
#include "sysmonitor/uInstallation.h"

#include <QDialog>
#include <QString>

#include <memory>

class QLineEdit;
class QPushButton;
class QTabWidget;

namespace zuna {

class TPassSet;

// What the information window needs from the launcher.
struct TInfosSettings {
    TDatabaseSettings database; // the server and account the store database is read with
    QString centralUrl = QString::fromLatin1(kDefaultCentralUrl);
    int centralTimeoutMs = kCentralTimeoutMs;
    // Where the launcher runs from and keeps what it writes (tab " Launcher ").
    QString programFolder;
    QString settingsFile;
    QString stateFolder;
};

// The information window ("Informations"): the store database's identity, versions and
// backup time on the tab " Base ", the replication service on the tab " ZUNA ", with the
// engine's web console and control centre a click away, and on the tab " Launcher " the folders
// the launcher runs from and writes to. Read once when it opens; only the
// central server's version can be asked again ("..."). It frees itself when closed.
//
// The database is read on a pass of `passes` with a connection of its own, and shown when
// the pass ends: a server that does not answer leaves the window usable (and closable).
class TFrm_Infos : public QDialog {
    Q_OBJECT
public:
    // Reads the replication service at once (FormCreate). `passes` must outlive the reading.
    TFrm_Infos(TPassSet& passes, TInfosSettings settings, QWidget* parent = nullptr);
    ~TFrm_Infos() override;

    const QString& IBFile() const { return FIBFile; }
    // Shows the path and starts reading the database (LoadDBInfos).
    void setIBFile(const QString& value);
    const TZUNAInfos& zunaInfos() const { return SE_ZUNA; }
    // The database reading or a question to the central server is under way.
    bool loading() const { return m_reading || m_asking; }

    QTabWidget* PageControl1 = nullptr;
    QWidget* tsBase = nullptr;
    QWidget* tsZUNA = nullptr;
    QWidget* tsLauncher = nullptr;
    // Tab " Base ".
    QLineEdit* teIBFILE = nullptr;
    QLineEdit* teNODEID = nullptr;
    QLineEdit* teNBTRGSYM = nullptr;
    QLineEdit* teNOMPOURNOUS = nullptr;
    QLineEdit* teBASIDENT = nullptr;
    QLineEdit* teSENDER = nullptr;
    QLineEdit* tePLAGE = nullptr;
    QLineEdit* teGUID = nullptr;
    QLineEdit* teGENERALID = nullptr;
    QLineEdit* teVERSION = nullptr;
    QLineEdit* teBACKRES = nullptr;
    QLineEdit* tyVersion = nullptr;
    QPushButton* Button1 = nullptr; // "..."
    // Tab " ZUNA ".
    QLineEdit* teZUNASERVICE = nullptr;
    QLineEdit* teZUNAPATH = nullptr;
    QLineEdit* teZUNAFileProperties = nullptr;
    QLineEdit* teRegsitrationURL = nullptr;
    QPushButton* BitBtn1 = nullptr; // "Console Web"
    QPushButton* BitBtn2 = nullptr; // "Control Center"
    // Tab " Launcher ".
    QLineEdit* teLAUNCHERPROGRAM = nullptr;
    QLineEdit* teLAUNCHERSETTINGS = nullptr;
    QLineEdit* teLAUNCHERSTATE = nullptr;
    QPushButton* BFERMER = nullptr;

    void Button1Click();
    void BitBtn1Click();
    void BitBtn2Click();
    void BFERMERClick() { close(); }

    // Escape closes the window as its close box does.
    void reject() override { close(); }

signals:
    // The window has closed; it frees itself next.
    void closed();
    // The database's contents (and the central server's version) are shown.
    void loaded();

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    void createControls();
    void FormCreate();
    void LoadDBInfos();
    void showBaseTab(const TBaseTabValues& infos);
    void askCentralVersion();
    void reportError(const QString& key, const QString& message);

    TPassSet& m_passes;
    TInfosSettings m_settings;
    Tconnexion m_central;
    QString FIBFile;
    TZUNAInfos SE_ZUNA;
    bool m_reading = false;
    bool m_asking = false;
    // "..." was pressed while the base was read: the central server is asked once it is.
    bool m_askWhenRead = false;
    // A close asked while the central server was being asked, done once it answered.
    bool m_closePending = false;
    bool m_closed = false;
};

} // namespace zuna
