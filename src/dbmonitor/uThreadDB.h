#pragma once

#include "common/uLauncherCommun.h"
#include "core/Board.h"
#include "core/PassThread.h"
#include "core/SupervisorState.h"
#include "dbmonitor/uDataMod.h"
#include "eventlog/LogItem.h"

#include <QList>
#include <QString>

#include <functional>
#include <memory>
#include <stdexcept>

namespace zuna {

// One entry of the history a pass collects; each entry feeds one tile.
struct THistoEvent {
    // Last event, last success or last batch, by entry; 0 when there is none.
    TDateTime DATE = 0;
    // "BACKUP_RESTORE", "BI", "LAST_HEARTBEAT" or "LAST_REPLIC".
    QString TUILE;
    // A TLogLevel computed by the pass (the two replication entries).
    qint32 LEVEL = 0;
    // 1 = success.
    qint32 RESULT = 0;
    // The event's time value; kept, not shown.
    TDateTime TEMPS = 0;
    // The tile's hint, lines separated by CR LF.
    QString HINT;
    // The last attempt (entry "BI").
    TDateTime LASTTENTATIVE = 0;
    // For the metrics, the newest of each kind whatever the order of the rows; 0 when none.
    // Entry "BACKUP_RESTORE": the newest success (a 3007 row, or a 3006 row of result 1) and
    // the newest attempt (3006).
    TDateTime lastSuccess = 0;
    TDateTime lastAttempt = 0;
    // Entry "LAST_REPLIC": the last batch sent (push) and received (pull).
    TDateTime lastPush = 0;
    TDateTime lastPull = 0;
};

using THistoEvents = QList<THistoEvent>;

// The four entries of a pass, in this order.
enum THistoEntry : int {
    histoBackupRestore = 0,
    histoBI = 1,
    histoHeartbeat = 2,
    histoReplication = 3,
};

// How much of the base's key range is used.
struct TKInfos {
    TDateTime DATE = 0;
    QString TUILE;
    double TAUX = 0;
    qint32 LEVEL = 0; // a TLogLevel
    QString DETAIL;
};

// The replication engine's tables are missing from the database.
class EZunaNotInstalledError : public std::runtime_error {
public:
    EZunaNotInstalledError();
};

// What one database pass read: the pass's result, a plain value that the display step applies
// and that the cycle reads after the pass is gone.
struct TDBInfos {
    TGENPARAM FPARAM_11_60;
    TGENPARAM FPARAM_81_1;
    TGENPARAM FPARAM_60_1;
    TGENPARAM FPARAM_60_3;
    TGENPARAM FPARAM_60_6;
    TGENPARAM FPARAM_60_8;
    TGENPARAM FPARAM_3_36;
    TGENPARAM FPARAM_9_414;
    bool FBI_INSTALLED = false;
    bool FFirstPass = false;
    QString FIBFILE;
    THistoEvents FHisto;
    TPlanifTime FBackRest;
    TKInfos FKInfos;
    bool FShutdown = false;
    bool FGRANTprobleme = false;
    bool FZunaNotInstalled = false;
    bool FFailConnection = false;
    QString FNode;
    QString FGUID;
    QString FBASID;
    bool FIsBaseProd = false;
    QString FSENDER;
    QString FBASNOMPOURNOUS;
    QString FBASMAGID;
    QString FVersionDB;
    // BAS_ID for the statements' ":BASID" (0 until the identity is read) and the range text.
    qint32 BasId = 0;
    QString Plage;
    // The text of the error that ended the collection (password masked); empty when none did.
    QString Error;
    // How far the collection got: through the launch row's step (the schedule), and through
    // the steps of a first pass (the identity, the parameters, the version and the replication
    // node, whose missing tables count as read).
    bool LaunchRead = false;
    bool FirstPassRead = false;
    // The pass made sure of the session's start entry (the base has its launch row), and why the
    // entry could not be written (a folder of root's that the account cannot write, where the
    // package did not install it); empty when it is there.
    bool AutostartChecked = false;
    QString AutostartError;

    // The pass is shown through the normal branch: no shutdown, connection or rights problem.
    bool normalBranch() const { return !FShutdown && !FFailConnection && !FGRANTprobleme; }
    // The schedule is handed over by a pass of the normal branch that read its launch row, or
    // had no database to read (the default): a pass cut short before it hands none, and the
    // last one stays.
    bool handsOverSchedule() const { return normalBranch() && (FIBFILE.isEmpty() || LaunchRead); }
    // The identity and the parameters are handed over by a first pass of the normal branch
    // that read them all; a first pass cut short hands nothing, and the next pass is a first
    // pass again.
    bool handsOverIdentity() const { return FFirstPass && normalBranch() && FirstPassRead; }
};

// The key range's occupation: range text "[12M_13M]" and generator value, at `now`. Never
// raises: what cannot be computed leaves TAUX -1 and logError.
TKInfos CalcKInfos(const QString& plage, qint64 generator, TDateTime now);

// The occupation's level: logInfo below 80 %, logNotice below 90 %, logWarning from 90 %.
TLogLevel KInfosLevel(double taux);

// Sorts a failure of the server by the words of its message into the pass's flags; a word
// counts from the message's second character on. One message can raise several flags.
void SortNativeError(TDBInfos& infos, const QString& message);

// What the pass makes of the rows a statement returned, kept apart from the statements so that
// rows of any content can be checked without a server. A value that cannot be read as asked
// raises EConvertError, which ends the pass.
using TDBRows = QList<TDBRow>;

// The base's identity and key range text, from the one row of its identity statement; nothing
// without exactly one row.
void ReadIdentityRows(const TDBRows& rows, TDBInfos& infos);
// The key range's occupation at `now`, from the one row of the key generator, with the range
// text read before.
void ReadKeyRangeRows(const TDBRows& rows, TDateTime now, TDBInfos& infos);
// The next backup, from the one row of the base's launch schedule: tonight at its time, or
// tomorrow once more than 5 minutes of real time past (a time in the hour the clocks skip is
// past from the moment they land on). False (and nothing changed) without exactly one row.
bool ReadLaunchRows(const TDBRows& rows, TDateTime now, TPlanifTime& backRest);
// One parameter (type, code), from its one row.
void ReadParameterRows(const TDBRows& rows, int type, int code, TGENPARAM& param);
// The BI is installed: its count row is above 0.
bool ReadBIRows(const TDBRows& rows);
// The backup and BI entries from the history rows, in the statement's order.
void ReadHistoryRows(const TDBRows& rows, THistoEvent& backup, THistoEvent& bi);
// The heartbeat entry at `now`, from the last heartbeat batch's one row.
void ReadHeartbeatRows(const TDBRows& rows, TDateTime now, THistoEvent& heartbeat);
// The replication entry from its four statements, in this order: the last batch sent, the
// batches still to send by status, the last batch received, the batches not loaded by status.
void ReadLastPushRows(const TDBRows& rows, THistoEvent& replic);
void ReadPendingPushRows(const TDBRows& rows, THistoEvent& replic);
void ReadLastPullRows(const TDBRows& rows, THistoEvent& replic);
void ReadPendingPullRows(const TDBRows& rows, THistoEvent& replic);

enum class TDBDisplayBranch { Shutdown, FailConnection, Grant, Normal };

// Where the display step hands the schedule: the supervisor's BackupTime setter.
using TBackupTimeSetter = std::function<void(const TPlanifTime&)>;

// Applies a pass's result to the board and the supervisor's state (main thread): the tiles of
// the database row, tile 9, the status bar's first panel, the schedule when the pass read it,
// and on a first pass that read them the caption and the base's identity and parameters. `base0`
// and `attentionBase0` are the installation record's.
TDBDisplayBranch ShowDBInfos(const TDBInfos& infos, TBoard& board, TSupervisorState& state,
                             const TBackupTimeSetter& setBackupTime, const QString& base0,
                             bool attentionBase0);

// One pass of the database monitor: reads the store database on its own thread over a
// connection of its own (ReadDBInfos), then shows it on the main thread (ShowDBInfos).
class TThreadDB : public TPassThread {
    Q_OBJECT
public:
    TThreadDB(bool aFirstPass, TDataMod dataMod, TBoard& board, TSupervisorState& state,
              TBackupTimeSetter setBackupTime, QObject* parent = nullptr);

    // The database path (the installation record's Base0); the creator sets it before the
    // start.
    const QString& IBFILE() const { return m_infos->FIBFILE; }
    void setIBFILE(const QString& path) { m_infos->FIBFILE = path; }
    // The settings file names another database than the registry (the installation record's
    // AttentionBase0): the status bar marks the path. The creator sets it before the start.
    void setAttentionBase0(bool value) { m_attentionBase0 = value; }
    // Where the start with the session is registered, and the program registered there.
    void setAutostartFolder(const QString& folder) { m_autostartFolder = folder; }
    void setLauncherPath(const QString& path) { m_launcherPath = path; }

    // ReadDBInfos.
    void Execute() override;
    // ShowDBInfos with the installation's values given by the creator.
    void Display() override;

    // The result, shared with whoever must read it once the pass is gone.
    std::shared_ptr<const TDBInfos> result() const { return m_infos; }

private:
    void ReadDBInfos();
    void readSteps(TDBQuery& query);
    void readProduction(TDBQuery& query);
    void readIdentity(TDBQuery& query);
    void readKeyRange(TDBQuery& query);
    void readLaunch(TDBQuery& query);
    void readParameters(TDBQuery& query);
    void readBI(TDBQuery& query);
    void readVersion(TDBQuery& query);
    void readHistory(TDBQuery& query);
    void readNode(TDBQuery& query);
    void readHeartbeat(TDBQuery& query);
    void readReplication(TDBQuery& query);
    void SetLaunchAtStartup();
    void ended(const QString& message);

    std::shared_ptr<TDBInfos> m_infos = std::make_shared<TDBInfos>();
    TDataMod m_dataMod;
    TBoard& m_board;
    TSupervisorState& m_state;
    TBackupTimeSetter m_setBackupTime;
    QString m_autostartFolder;
    QString m_launcherPath;
    bool m_attentionBase0 = false;
};

} // namespace zuna
