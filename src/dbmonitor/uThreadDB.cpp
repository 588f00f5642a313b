/*
 * Reads the state of one Firebird base in a fixed series of queries and turns it into tile levels,
 * dates and hints on a board. Execute runs ReadDBInfos, which opens one connection and lets
 * readSteps fill the object behind m_infos; Display hands that same object to ShowDBInfos. The
 * Read...Rows functions get rows already fetched, so they interpret results without a connection.
 * Step order matters: the identity step supplies BasId and Plage, which later steps bind or
 * compute with. Failures do not leave ReadDBInfos; they become flags and a masked error text in
 * the same object.
 */
#include "dbmonitor/uThreadDB.h"

#include "common/Clock.h"
#include "eventlog/LogCall.h"
#include "eventlog/LogFormat.h"
#include "platform/Autostart.h"
#include "platform/ProgramFiles.h"

#include <QLocale>

#include <algorithm>

namespace zuna {

namespace {

const QString kCRLF = QStringLiteral("\r\n");
const QString kTileFormat = QStringLiteral("dd/mm/yyyy hh:nn");
// The batches' dates in the replication tile's hint.
const QString kBatchFormat = QStringLiteral("dd/mm/yyyy hh:nn ");
const QString kStartupEntry = QStringLiteral("Launch_Replication");
// TDateTime counts in days, so a minute is 1/1440 and adding 1 elsewhere means one day.
constexpr TDateTime kMinute = 1.0 / 1440.0;

QString shown(TDateTime value) {
    return formatDateTime(kTileFormat, value);
}

// A level the pass computed, kept within the levels there are.
TLogLevel asLevel(qint32 value) {
    // The range is tested before the cast, so that no number outside the levels becomes one: -1
    // gives logNone.
    return value >= logNone && value <= logEmergency ? static_cast<TLogLevel>(value) : logNone;
}

// Only ever raises, so the order in which the status rows arrive does not matter: an error already
// found is not lowered to a notice by a later row. This relies on graver levels having greater
// numbers.
void raiseTo(qint32& level, TLogLevel floor) {
    if (level < floor)
        level = floor;
}

// The integer a text writes, 0 when it writes none.
qint64 numberOr0(const QString& text) {
    bool ok = false;
    // Parsed as 32 bits, so a number beyond that range also gives 0. The result is widened to 64
    // bits because CalcKInfos multiplies it by 1000000: 5000 would already give 5000000000, more
    // than 32 bits hold.
    const qint32 value = text.toInt(&ok);
    return ok ? value : 0;
}

// Tile 5 and tile 4 from their entries: a level the pass did not set shows as an emergency.
void showReplicationTile(TBoard& board, int tile, const THistoEvent& entry, bool withHint) {
    const qint32 level = entry.LEVEL;
    board.setLevel(tile, level == logInfo || level == logNotice || level == logWarning ||
                                 level == logError
                             ? static_cast<TLogLevel>(level)
                             : logEmergency);
    // A date of 0 or less means none was read: the detail becomes a single blank and the info
    // value an empty text, rather than a date at the calendar's origin.
    board.setDetail(tile, entry.DATE <= 0 ? QStringLiteral(" ") : shown(entry.DATE));
    board.setInfoValue1(tile, entry.DATE <= 0 ? QString() : DateTimeToISO(entry.DATE));
    if (withHint)
        board.setHint(tile, entry.HINT);
}

} // namespace

// The text is stored as UTF-8, and ReadDBInfos must decode it as such to keep the accented letter.
EZunaNotInstalledError::EZunaNotInstalledError()
    : std::runtime_error(QStringLiteral("Zuna n'est pas installé sur la Base").toStdString()) {}

// Gives the share of the base's key range that the generator has used, in percent. For "[12M_13M]"
// the bounds are 12000000 and 12999999; a generator at 12500000 gives about 50.00, hence logInfo.
// The result is below 0 or above 100 when the generator lies outside the range.
TKInfos CalcKInfos(const QString& plage, qint64 generator, TDateTime now) {
    TKInfos k;
    k.DATE = now;
    k.TUILE = QStringLiteral("K");
    k.TAUX = -1;
    k.LEVEL = logError;
    // "[12M_13M]": without its first and last two characters, "12M_13": the range's bounds in
    // millions on either side of "M_" (the lower one 0 when there is no "M_").
    const QString cut = plage.size() > 3 ? plage.mid(1, plage.size() - 3) : QString();
    // p counts from 1, and 0 means not found. In "12M_13" it is 3, so left(2) gives "12" and
    // mid(4) gives "13".
    const qsizetype p = cut.indexOf(QStringLiteral("M_")) + 1;
    const qint64 lower = numberOr0(p > 0 ? cut.left(p - 1) : QString()) * 1000000;
    // One less than the written bound, because that number already begins the next range.
    const qint64 upper = numberOr0(cut.mid(p + 1)) * 1000000 - 1;
    // upper ends in 999 999 and lower in 000 000: never the same. In floating point: a
    // generator far outside its range (any 64-bit value can come back) keeps its side of the
    // range instead of overflowing the difference.
    k.TAUX = (static_cast<double>(generator) - static_cast<double>(lower)) /
             static_cast<double>(upper - lower) * 100.0;
    // The level comes from the unrounded rate and the text from two decimals, so 79.996 reads as
    // 80.00 while its level is still logInfo.
    k.LEVEL = KInfosLevel(k.TAUX);
    k.DETAIL = QLocale().toString(k.TAUX, 'f', 2) + QStringLiteral(" %");
    return k;
}

// Each bound belongs to the higher level: 79.99 is info, 80 is notice, 90 is warning. There is no
// step above warning, even past 100, and a negative rate is info.
TLogLevel KInfosLevel(double taux) {
    return taux < 80 ? logInfo : taux < 90 ? logNotice : logWarning;
}

// Sets flags from words in the server's message and clears none, so it can run twice on one
// message without changing the result. The search is case-sensitive, and one message may set
// several flags.
void SortNativeError(TDBInfos& infos, const QString& message) {
    // The driver puts its own words first: a message that begins with the word is not one.
    const auto contains = [&message](const char* word) {
        return message.indexOf(QLatin1String(word)) > 0;
    };
    if (contains("shutdown"))
        infos.FShutdown = true;
    if (contains("no permission"))
        infos.FGRANTprobleme = true;
    if (contains("Failed to establish a connection"))
        infos.FFailConnection = true;
}

// The three failure flags are tested first, and each returns at once, so a failed pass leaves the
// supervisor state, the caption and the backup time as they were. When several flags are set,
// shutdown wins over connection and connection over rights. The returned branch tells the caller
// which display was made.
TDBDisplayBranch ShowDBInfos(const TDBInfos& infos, TBoard& board, TSupervisorState& state,
                             const TBackupTimeSetter& setBackupTime, const QString& base0,
                             bool attentionBase0) {
    // Puts the same emergency on the four tiles that depend on this reading; the BI tile is left
    // as it is.
    const auto failed = [&](const QString& detail, const QString& status) {
        for (int tile : {tileBackupRestore, tileReplication, tileHeartBeat, tilePlageK}) {
            board.setLevel(tile, logEmergency);
            board.setDetail(tile, detail);
        }
        board.setStatusText(0, base0 + status);
    };
    if (infos.FShutdown) {
        failed(QStringLiteral("Database Shutdown"), QStringLiteral(" [shutdown]"));
        return TDBDisplayBranch::Shutdown;
    }
    if (infos.FFailConnection) {
        failed(QStringLiteral("Pb INTERBASE"), QStringLiteral(" [Problème Connection INTERBASE]"));
        return TDBDisplayBranch::FailConnection;
    }
    if (infos.FGRANTprobleme) {
        failed(QStringLiteral("Droits VOSTREL"),
               QStringLiteral(" [Problèmes de Droits pour VOSTREL]"));
        return TDBDisplayBranch::Grant;
    }

    // The setter may be empty, hence the test before the call. The schedule has its own condition,
    // apart from that of the identity, because it is read by an earlier step and can be complete
    // when the rest is not.
    if (setBackupTime && infos.handsOverSchedule())
        setBackupTime(infos.FBackRest);
    // Without this condition, a pass that did not read the identity and parameters would overwrite
    // the values of an earlier pass with unread ones.
    if (infos.handsOverIdentity()) {
        state.BasGUID = infos.FGUID;
        state.BASID = infos.FBASID;
        state.IsBaseProd = infos.FIsBaseProd;
        state.BasMAGID = infos.FBASMAGID;
        // All three values go into one arg call, so a percent sign and digit inside a hint or node
        // name is not taken for a placeholder.
        board.setCaption(
            QStringLiteral("%1 • %2 • %3").arg(board.windowHint(), infos.FNode, infos.FGUID));
        state.PARAM_11_60 = infos.FPARAM_11_60;
        state.PARAM_81_1 = infos.FPARAM_81_1;
        state.PARAM_60_1 = infos.FPARAM_60_1;
        state.PARAM_60_3 = infos.FPARAM_60_3;
        state.PARAM_60_6 = infos.FPARAM_60_6;
        state.PARAM_60_8 = infos.FPARAM_60_8;
        state.PARAM_3_36 = infos.FPARAM_3_36;
        state.PARAM_9_414 = infos.FPARAM_9_414;
        // This tile is only ever shown here, never hidden, unlike the BI tile, whose visibility
        // follows its flag both ways.
        if (infos.FPARAM_81_1.PRMINTEGER == 1)
            board.setTileVisible(tileGrandsTotaux, true);
        state.BasNOMPOURNOUS = infos.FBASNOMPOURNOUS;
        board.setTileVisible(tileBI, infos.FBI_INSTALLED);
        state.VersionDB = infos.FVersionDB;
    }
    board.setLevel(tilePlageK, asLevel(infos.FKInfos.LEVEL));
    board.setDetail(tilePlageK, infos.FKInfos.DETAIL);
    // The history list gets its entries only after the connection has opened. An empty list
    // therefore means nothing was read, and the status text and the history tiles keep their
    // content.
    if (infos.FHisto.isEmpty())
        return TDBDisplayBranch::Normal;

    board.setStatusText(0, base0 + QStringLiteral(" [ok]") +
                               (attentionBase0 ? QStringLiteral(" [Attention Base0]") : QString()));
    const TDateTime now = zuna::clock().now();
    for (const THistoEvent& entry : infos.FHisto) {
        // Recent means at most one day old. A backup dated yesterday 23:00 is still recent today
        // at 22:00 and late at 23:30. The level of the backup and BI tiles rests on this age
        // alone; the result only decides whether the date is shown.
        const bool recent = now <= entry.DATE + 1;
        const bool succeeded = entry.RESULT == 1 && entry.DATE > 1;
        if (entry.TUILE == QLatin1String("BACKUP_RESTORE")) {
            board.setInfoValue1(tileBackupRestore, DateTimeToISO(entry.DATE));
            board.setHint(tileBackupRestore, entry.HINT + kCRLF + QStringLiteral("Prochain : ") +
                                                 shown(infos.FBackRest.Prochain));
            board.setLevel(tileBackupRestore, recent ? logInfo : logWarning);
            board.setDetail(tileBackupRestore, succeeded ? shown(entry.DATE) : QStringLiteral(" "));
        } else if (entry.TUILE == QLatin1String("BI")) {
            // Visibility was settled above in this call, or by an earlier one when no identity was
            // handed over, so this test must come after that block.
            if (!board.tileVisible(tileBI))
                continue;
            board.setHint(tileBI, entry.RESULT == 1
                                      ? QStringLiteral("Dernier réussi : ") + shown(entry.DATE)
                                      : QString());
            board.setLevel(tileBI, recent ? logInfo : logWarning);
            board.setDetail(tileBI, succeeded ? shown(entry.DATE) : QStringLiteral(" "));
            board.setInfoValue1(tileBI, DateTimeToISO(entry.DATE));
            board.setInfoValue2(tileBI, DateTimeToISO(entry.LASTTENTATIVE));
        } else if (entry.TUILE == QLatin1String("LAST_HEARTBEAT")) {
            showReplicationTile(board, tileHeartBeat, entry, false);
        } else if (entry.TUILE == QLatin1String("LAST_REPLIC")) {
            showReplicationTile(board, tileReplication, entry, true);
        }
    }
    return TDBDisplayBranch::Normal;
}

// The board and the state are kept as references and must outlive this object; the settings and
// the setter are its own.
TThreadDB::TThreadDB(bool aFirstPass, TDataMod dataMod, TBoard& board, TSupervisorState& state,
                     TBackupTimeSetter setBackupTime, QObject* parent)
    : TPassThread(parent)
    , m_dataMod(std::move(dataMod))
    , m_board(board)
    , m_state(state)
    , m_setBackupTime(std::move(setBackupTime))
    , m_autostartFolder(platform::Autostart::defaultFolder())
    , m_launcherPath(platform::executablePath()) {
    // Fixed for the object's life: it decides which steps readSteps runs.
    m_infos->FFirstPass = aFirstPass;
    // Tonight at 23:00 unless the base's launch row says otherwise.
    m_infos->FBackRest.Prochain = dateOf(zuna::clock().now()) + 23.0 / 24.0;
}

void TThreadDB::Execute() {
    ReadDBInfos();
}

void TThreadDB::Display() {
    ShowDBInfos(*m_infos, m_board, m_state, m_setBackupTime, m_infos->FIBFILE, m_attentionBase0);
}

// Opens the base, prepares the history entries and runs the steps, turning every standard
// exception into recorded data. What the steps stored before a failure stays in the object.
void TThreadDB::ReadDBInfos() {
    TDBInfos& infos = *m_infos;
    // With no base path the history stays empty, which ShowDBInfos takes as nothing read.
    if (infos.FIBFILE.isEmpty())
        return;
    try {
        // Closed and removed when the block ends, by an error or not.
        TDBConnection connection(m_dataMod, infos.FIBFILE);
        try {
            connection.open();
        } catch (const EIBNativeException& e) {
            // A base that cannot be opened has been read in nothing, whatever the server's
            // words (a refused account says none of them): it is not a pass that got through.
            SortNativeError(infos, e.message());
            // Shutdown and missing rights keep their own display. Any other failure to open takes
            // this flag, so that one of the failure branches of ShowDBInfos always applies.
            if (!infos.FShutdown && !infos.FGRANTprobleme)
                infos.FFailConnection = true;
            // The outer handler records the text. It sorts the same message again, which only sets
            // flags that are already set.
            throw;
        }
        // Must come before the first query, so that all the steps see one common view of the base.
        connection.beginReads();
        TDBQuery query(connection);
        // The entries are reached by position while reading but recognised by their TUILE text
        // when displayed. The names are therefore given before any step runs, so that an entry is
        // still recognised if its step fails.
        infos.FHisto = THistoEvents(4);
        infos.FHisto[histoBackupRestore].TUILE = QStringLiteral("BACKUP_RESTORE");
        infos.FHisto[histoBI].TUILE = QStringLiteral("BI");
        infos.FHisto[histoHeartbeat].TUILE = QStringLiteral("LAST_HEARTBEAT");
        infos.FHisto[histoReplication].TUILE = QStringLiteral("LAST_REPLIC");
        readSteps(query);
    } catch (const EIBNativeException& e) {
        // This also catches a statement refused in the middle of a pass: a message with "no
        // permission" sets the rights flag, and the display then shows that failure instead of the
        // partial results.
        SortNativeError(infos, e.message());
        ended(e.message());
    } catch (const EZunaNotInstalledError& e) {
        // This handler has to precede the one for std::exception, which would otherwise match this
        // error first and leave the flag unset.
        infos.FZunaNotInstalled = true;
        // The first pass's last step found the engine's tables missing: read as far as it goes.
        infos.FirstPassRead = infos.FFirstPass;
        ended(QString::fromUtf8(e.what()));
    } catch (const std::exception& e) {
        // Values that cannot be converted end here too: they stop the pass without setting a
        // failure flag.
        ended(QString::fromUtf8(e.what()));
    }
}

// Runs the steps as a table of condition and method: eleven on the first pass, seven on later
// ones. readIdentity must precede the key range, which needs Plage, and the launch, parameter, BI
// and history steps, which bind BasId.
void TThreadDB::readSteps(TDBQuery& query) {
    const bool first = m_infos->FFirstPass;
    // A stop of the program ends the pass between two statements.
    const std::initializer_list<std::pair<bool, void (TThreadDB::*)(TDBQuery&)>> steps = {
        {true, &TThreadDB::readProduction},  {true, &TThreadDB::readIdentity},
        {true, &TThreadDB::readKeyRange},    {true, &TThreadDB::readLaunch},
        {first, &TThreadDB::readParameters}, {first, &TThreadDB::readBI},
        {first, &TThreadDB::readVersion},    {true, &TThreadDB::readHistory},
        {first, &TThreadDB::readNode},       {true, &TThreadDB::readHeartbeat},
        {true, &TThreadDB::readReplication},
    };
    for (const auto& [runs, step] : steps) {
        // Tested before each step, not inside one: the eight parameter queries or the four
        // replication queries finish once begun. A stopped pass records no error; only the
        // progress flags tell how far it got.
        if (stopRequested())
            return;
        if (runs)
            (this->*step)(query);
        // Reached only when the step returned without an exception, so the flag really means that
        // step and those before it went through. For readNode the value is false on later passes,
        // where the step is skipped.
        if (step == &TThreadDB::readLaunch)
            m_infos->LaunchRead = true;
        else if (step == &TThreadDB::readNode)
            m_infos->FirstPassRead = first;
    }
}

// All three outer handlers of ReadDBInfos pass through here, so the stored error has its password
// masked whichever way the pass failed.
void TThreadDB::ended(const QString& message) {
    // Logged by the database report at its changes: a base without the replication tables ends
    // every pass the same way.
    m_infos->Error = m_dataMod.maskPassword(message);
}

void TThreadDB::readProduction(TDBQuery& query) {
    TDBInfos& infos = *m_infos;
    // Reset before the query, so that a failing statement leaves the base as not being a
    // production one.
    infos.FIsBaseProd = false;
    query.clear();
    query.add(QStringLiteral("SELECT PAR_FLOAT FROM GENPARAMBASE"));
    query.add(QStringLiteral("WHERE PAR_NOM='BASETYPE' AND PAR_FLOAT = 1"));
    query.open();
    // Exactly one row is required: none or several both count as not production.
    infos.FIsBaseProd = query.recordCount() == 1;
}

// Finds which base this is: the IDGENERATEUR parameter holds an identifier that is matched with
// BAS_IDENT, and the join on K keeps only a row that is enabled.
void TThreadDB::readIdentity(TDBQuery& query) {
    TDBInfos& infos = *m_infos;
    query.clear();
    query.add(QStringLiteral("SELECT BAS_ID, BAS_NOM, BAS_PLAGE, BAS_SENDER, BAS_GUID, "
                             "BAS_NOMPOURNOUS, BAS_MAGID FROM GENPARAMBASE        "));
    query.add(QStringLiteral(" JOIN GENBASES ON BAS_IDENT=PAR_STRING "));
    query.add(QStringLiteral(" JOIN K ON K_ID=BAS_ID AND K_ENABLED=1 "));
    query.add(QStringLiteral("WHERE PAR_NOM='IDGENERATEUR'         "));
    query.open();
    ReadIdentityRows(query.rows(), infos);
}

// With no row or several, the identity is ambiguous and nothing is changed; the following steps
// then run with the BasId and Plage already in the object.
void ReadIdentityRows(const TDBRows& rows, TDBInfos& infos) {
    if (rows.size() != 1)
        return;
    const TDBRow& row = rows.first();
    infos.BasId = row.asInteger(QStringLiteral("BAS_ID"));
    infos.Plage = row.asString(QStringLiteral("BAS_PLAGE"));
    infos.FSENDER = row.asString(QStringLiteral("BAS_SENDER"));
    infos.FBASNOMPOURNOUS = row.asString(QStringLiteral("BAS_NOMPOURNOUS"));
    infos.FGUID = row.asString(QStringLiteral("BAS_GUID"));
    // The same column is read twice: as a number for binding in later queries, and as text for the
    // supervisor state.
    infos.FBASID = row.asString(QStringLiteral("BAS_ID"));
    infos.FBASMAGID = row.asString(QStringLiteral("BAS_MAGID"));
}

void TThreadDB::readKeyRange(TDBQuery& query) {
    TDBInfos& infos = *m_infos;
    query.clear();
    // An increment of 0 reads the generator without advancing it, so monitoring consumes no key.
    // RDB$DATABASE holds a single row, which makes the select return exactly one value.
    query.add(QStringLiteral("SELECT GEN_ID(GENERAL_ID,0) FROM RDB$DATABASE "));
    query.open();
    ReadKeyRangeRows(query.rows(), zuna::clock().now(), infos);
}

// Uses infos.Plage, so the identity must have been read into the same object before.
void ReadKeyRangeRows(const TDBRows& rows, TDateTime now, TDBInfos& infos) {
    if (rows.size() != 1)
        return;
    // Read whole: a generator beyond 32 bits still gives the right share of its range.
    infos.FKInfos = CalcKInfos(infos.Plage, rows.first().firstAsLargeInt(), now);
}

void TThreadDB::readLaunch(TDBQuery& query) {
    TDBInfos& infos = *m_infos;
    query.clear();
    query.add(QStringLiteral("SELECT * FROM GenLaunch "));
    query.add(QStringLiteral("Join k on (K_ID = LAU_ID and K_Enabled=1) "));
    query.add(QStringLiteral("  WHERE LAU_BASID=:BASID"));
    query.setParam(QStringLiteral(":BASID"), infos.BasId);
    query.open();
    // The startup entry depends on the launch row being there, not on a backup being enabled in
    // it.
    if (ReadLaunchRows(query.rows(), zuna::clock().now(), infos.FBackRest))
        SetLaunchAtStartup();
}

// Returns whether exactly one launch row was found, even if its backup is not enabled. In that
// case Prochain keeps the value it came with, 23:00 from the constructor, and still moves to the
// next day once past.
bool ReadLaunchRows(const TDBRows& rows, TDateTime now, TPlanifTime& backRest) {
    if (rows.size() != 1)
        return false;
    const TDBRow& row = rows.first();
    // Only the time of day is taken from the column; its date is replaced by today's. With 22:30
    // stored, a pass at 22:34 keeps today's time, and one at 22:36 moves it to tomorrow.
    if (row.asInteger(QStringLiteral("LAU_BACK")) == 1)
        backRest.Prochain = dateOf(now) + timeOf(row.asDateTime(QStringLiteral("LAU_BACKTIME")));
    // More than 5 minutes past: tomorrow's. In real time: tonight's plan in the hour the clocks
    // skip is only past five minutes after they have landed.
    if (realMillisecondsBetween(backRest.Prochain, now) > 5 * 60000)
        backRest.Prochain += 1;
    return true;
}

void TThreadDB::SetLaunchAtStartup() {
    // Whether the entry could be written changes nothing to the pass: the report logs why not.
    QString error;
    platform::Autostart autostart(m_autostartFolder);
    // Set before the attempt: it says the entry was looked at, while AutostartError says whether
    // that failed.
    m_infos->AutostartChecked = true;
    if (!autostart.ensure(kStartupEntry, m_launcherPath, &error))
        m_infos->AutostartError =
            QStringLiteral("%1 : %2").arg(autostart.entryPath(kStartupEntry), error);
}

void TThreadDB::readParameters(TDBQuery& query) {
    TDBInfos& infos = *m_infos;
    // Each destination stands beside its type and code, so a parameter cannot be filled with
    // another's row as long as the pair is right. A new parameter also needs its line in
    // ShowDBInfos to reach the supervisor state.
    const std::initializer_list<std::pair<TGENPARAM*, std::pair<int, int>>> parameters = {
        {&infos.FPARAM_11_60, {11, 60}}, {&infos.FPARAM_81_1, {81, 1}},
        {&infos.FPARAM_60_1, {60, 1}},   {&infos.FPARAM_60_3, {60, 3}},
        {&infos.FPARAM_60_8, {60, 8}},   {&infos.FPARAM_60_6, {60, 6}},
        {&infos.FPARAM_3_36, {3, 36}},   {&infos.FPARAM_9_414, {9, 414}},
    };
    for (const auto& [param, key] : parameters) {
        query.clear();
        query.add(QStringLiteral("SELECT PRM_INTEGER, PRM_FLOAT, PRM_STRING "));
        query.add(QStringLiteral(" FROM GENPARAM JOIN K ON (K_ID = PRM_ID AND K_ENABLED = 1)"));
        // Type and code are integers from the table above and go straight into the text, so {11,
        // 60} gives PRM_TYPE = 11 AND PRM_CODE = 60. The base's number is bound instead.
        query.add(QStringLiteral(" WHERE PRM_TYPE = %1 AND PRM_CODE = %2    ")
                      .arg(key.first)
                      .arg(key.second));
        query.add(QStringLiteral("     AND PRM_POS = :BASID                "));
        query.setParam(QStringLiteral(":BASID"), infos.BasId);
        query.open();
        ReadParameterRows(query.rows(), key.first, key.second, *param);
    }
}

// Type and code are written only along with a row, so a parameter that is absent or found twice
// keeps all its previous fields.
void ReadParameterRows(const TDBRows& rows, int type, int code, TGENPARAM& param) {
    if (rows.size() != 1)
        return;
    const TDBRow& row = rows.first();
    param.PRMTYPE = type;
    param.PRMCODE = code;
    param.PRMSTRING = row.asString(QStringLiteral("PRM_STRING"));
    param.PRMINTEGER = row.asInteger(QStringLiteral("PRM_INTEGER"));
}

// Goes from the base to its shop and then to the shop's setting: the type 25, code 2 row whose
// integer is this base gives PRM_MAGID, and the type 25, code 1 row of the same PRM_MAGID must
// hold 1. Both rows must be enabled in K.
void TThreadDB::readBI(TDBQuery& query) {
    TDBInfos& infos = *m_infos;
    infos.FBI_INSTALLED = false;
    query.clear();
    query.add(QStringLiteral("SELECT COUNT(prmmag.PRM_ID) AS NB FROM GENPARAM prmmag "));
    // K is joined twice: each join has its own name, or Firebird finds K_ID and K_ENABLED
    // ambiguous and refuses the statement.
    query.add(QStringLiteral("JOIN K kmag ON kmag.K_ID = prmmag.PRM_ID AND kmag.K_ENABLED=1   "));
    query.add(QStringLiteral("JOIN genparam prmbase on prmbase.PRM_MAGID = prmmag.PRM_MAGID "));
    query.add(
        QStringLiteral("JOIN K kbase ON kbase.K_ID = prmbase.PRM_ID AND kbase.K_ENABLED=1   "));
    query.add(QStringLiteral("WHERE prmbase.prm_integer = :BASID                "));
    query.add(QStringLiteral("AND prmbase.PRM_TYPE=25 AND prmbase.PRM_CODE=2    "));
    query.add(QStringLiteral("AND prmmag.PRM_TYPE=25 AND prmmag.PRM_CODE=1      "));
    query.add(QStringLiteral("AND prmmag.PRM_INTEGER = 1                        "));
    query.setParam(QStringLiteral(":BASID"), infos.BasId);
    query.open();
    infos.FBI_INSTALLED = ReadBIRows(query.rows());
}

bool ReadBIRows(const TDBRows& rows) {
    // A count comes back as one row even when it is 0; the emptiness test protects first(), which
    // needs at least one element.
    return !rows.isEmpty() && rows.first().asInteger(QStringLiteral("NB")) > 0;
}

void TThreadDB::readVersion(TDBQuery& query) {
    TDBInfos& infos = *m_infos;
    // Cleared first, so an empty version table gives an empty text.
    infos.FVersionDB.clear();
    query.clear();
    query.add(QStringLiteral("SELECT VER_VERSION FROM GENVERSION ORDER BY VER_DATE DESC ROWS 1"));
    query.open();
    if (!query.isEmpty())
        infos.FVersionDB = query.first().asString(QStringLiteral("VER_VERSION"));
}

void TThreadDB::readHistory(TDBQuery& query) {
    TDBInfos& infos = *m_infos;
    query.clear();
    query.add(QStringLiteral("SELECT HEV_DATE, HEV_MODULE, HEV_BASE, HEV_RESULT, HEV_TYPE, "
                             "HEV_TEMPS FROM GENHISTOEVT "));
    query.add(QStringLiteral("  JOIN K ON K_ID = HEV_ID and K_Enabled = 1 "));
    query.add(QStringLiteral("  WHERE HEV_TYPE IN (3006,3007,3008,3009) AND HEV_BASID=:BASID"));
    // Ascending type is required by ReadHistoryRows: 3006 starts the backup hint and 3007 appends
    // to it. In the other order the success line would be wiped.
    query.add(QStringLiteral("  ORDER BY HEV_TYPE ASC, HEV_DATE DESC"));
    query.setParam(QStringLiteral(":BASID"), infos.BasId);
    query.open();
    ReadHistoryRows(query.rows(), infos.FHisto[histoBackupRestore], infos.FHisto[histoBI]);
}

// Builds the backup entry from types 3006 and 3007 and the BI entry from 3008 and 3009. With an
// attempt on 10 March that failed and a success on 9 March, the hint names both, DATE ends as 9
// March and RESULT stays that of the attempt.
void ReadHistoryRows(const TDBRows& rows, THistoEvent& backup, THistoEvent& bi) {
    const QString historyFormat = QStringLiteral("dd/mm/yyy hh:nn");
    // Later rows overwrite earlier ones: of several rows of a type, the oldest decides.
    for (const TDBRow& row : rows) {
        const TDateTime date = row.asDateTime(QStringLiteral("HEV_DATE"));
        switch (row.asInteger(QStringLiteral("HEV_TYPE"))) {
        case 3006:
            // The maximum makes this independent of row order, unlike DATE and HINT, which each
            // row overwrites.
            backup.lastAttempt = std::max(backup.lastAttempt, date);
            if (row.asInteger(QStringLiteral("HEV_RESULT")) == 1)
                backup.lastSuccess = std::max(backup.lastSuccess, date);
            backup.HINT =
                QStringLiteral("Dernière Tentative : ") + formatDateTime(historyFormat, date);
            backup.DATE = date;
            backup.RESULT = row.asInteger(QStringLiteral("HEV_RESULT"));
            backup.TEMPS = row.asDateTime(QStringLiteral("HEV_TEMPS"));
            break;
        case 3007:
            backup.lastSuccess = std::max(backup.lastSuccess, date);
            backup.HINT +=
                kCRLF + QStringLiteral("Dernier Réussi : ") + formatDateTime(historyFormat, date);
            // Replaces the date of the attempt with that of the success; RESULT is not touched
            // here.
            backup.DATE = date;
            backup.TEMPS = row.asDateTime(QStringLiteral("HEV_TEMPS"));
            break;
        case 3008:
            bi.DATE = date;
            bi.RESULT = row.asInteger(QStringLiteral("HEV_RESULT"));
            bi.TEMPS = row.asDateTime(QStringLiteral("HEV_TEMPS"));
            break;
        case 3009:
            // Kept apart from DATE, which decides the tile's age; the display passes it on as the
            // tile's second info value.
            bi.LASTTENTATIVE = date;
            break;
        default:
            break;
        }
    }
}

// Looks for the table in the system catalogue before selecting from it, so that its absence
// becomes a distinct error rather than a server failure. The exception ends the pass, so the
// heartbeat and replication steps do not run after it.
void TThreadDB::readNode(TDBQuery& query) {
    TDBInfos& infos = *m_infos;
    query.clear();
    query.add(QStringLiteral("SELECT RDB$RELATION_NAME FROM RDB$RELATIONS "));
    query.add(QStringLiteral(" WHERE RDB$RELATION_NAME = :TABLENAME       "));
    query.setParam(QStringLiteral(":TABLENAME"), QStringLiteral("SYM_NODE_IDENTITY"));
    query.open();
    if (query.isEmpty())
        throw EZunaNotInstalledError();
    query.clear();
    query.add(QStringLiteral("SELECT * FROM SYM_NODE_IDENTITY "));
    query.open();
    // Any other number of rows leaves the node name as it was.
    if (query.recordCount() == 1)
        infos.FNode = query.first().asString(QStringLiteral("NODE_ID"));
}

void TThreadDB::readHeartbeat(TDBQuery& query) {
    query.clear();
    query.add(QStringLiteral(
        "SELECT BATCH_ID, CHANNEL_ID, LAST_UPDATE_TIME, STATUS, BYTE_COUNT, NODE_ID "));
    query.add(QStringLiteral(" FROM SYM_OUTGOING_BATCH WHERE CHANNEL_ID='heartbeat' ORDER BY "
                             "BATCH_ID DESC ROWS 1"));
    query.open();
    ReadHeartbeatRows(query.rows(), zuna::clock().now(), m_infos->FHisto[histoHeartbeat]);
}

// Later tests override earlier ones, so their order is the rule. Status OK dated 10 minutes ago
// gives info, OK dated 20 minutes ago gives warning, and NE dated 13 hours ago gives error.
// Without a row the level is left unset.
void ReadHeartbeatRows(const TDBRows& rows, TDateTime now, THistoEvent& heartbeat) {
    if (rows.size() != 1)
        return;
    const TDBRow& row = rows.first();
    const QString status = row.asString(QStringLiteral("STATUS"));
    heartbeat.DATE = row.asDateTime(QStringLiteral("LAST_UPDATE_TIME"));
    // The level that remains for OK aged 16 minutes or more and for a status not tested below.
    heartbeat.LEVEL = logWarning;
    if (status == QLatin1String("ER"))
        heartbeat.LEVEL = logError;
    if (status == QLatin1String("NE"))
        heartbeat.LEVEL = logNotice;
    if (status == QLatin1String("OK") && now < heartbeat.DATE + 16 * kMinute)
        heartbeat.LEVEL = logInfo;
    // Silent for half a day: whatever the status says.
    if (now > heartbeat.DATE + 0.5)
        heartbeat.LEVEL = logError;
}

// The four queries share one entry and must keep this order: ReadLastPushRows assigns the date and
// the hint, while the next three only append to the hint, raise the level or move the date
// forward.
void TThreadDB::readReplication(TDBQuery& query) {
    THistoEvent& replic = m_infos->FHisto[histoReplication];
    // The lowest level used here; the pending batches can only raise it, so info remains when none
    // is waiting or in error.
    replic.LEVEL = logInfo;
    replic.HINT.clear();

    // Push: the last batch sent.
    query.clear();
    query.add(QStringLiteral("SELECT BATCH_ID, LAST_UPDATE_TIME, DATA_EVENT_COUNT "));
    query.add(
        QStringLiteral("FROM SYM_OUTGOING_BATCH WHERE CHANNEL_ID='default' AND NODE_ID<>'-1' "));
    query.add(QStringLiteral("AND STATUS='OK' "));
    query.add(QStringLiteral("ORDER BY LAST_UPDATE_TIME DESC "));
    query.add(QStringLiteral("ROWS 1 "));
    query.open();
    ReadLastPushRows(query.rows(), replic);

    // Push: the batches still to send, by status.
    query.clear();
    // One row per status, which is why ReadPendingPushRows looks at each status once.
    query.add(QStringLiteral("SELECT COUNT(BATCH_ID) AS NB_BATCH, MIN(LAST_UPDATE_TIME) AS "
                             "LAST_UPDATE_TIME, SUM(DATA_EVENT_COUNT) AS NB_ROWS, STATUS "));
    query.add(
        QStringLiteral("FROM SYM_OUTGOING_BATCH WHERE CHANNEL_ID='default' AND NODE_ID<>'-1' "));
    query.add(QStringLiteral("AND STATUS<>'OK' "));
    query.add(QStringLiteral("GROUP BY STATUS    "));
    query.open();
    ReadPendingPushRows(query.rows(), replic);

    // Pull: the last batch received.
    query.clear();
    query.add(QStringLiteral("SELECT BATCH_ID, CHANNEL_ID, LAST_UPDATE_TIME, STATUS, "
                             "STATEMENT_COUNT, BYTE_COUNT, NODE_ID "));
    query.add(QStringLiteral(" FROM SYM_INCOMING_BATCH WHERE CHANNEL_ID='default' "));
    query.add(QStringLiteral(" AND STATUS='OK' "));
    query.add(QStringLiteral(" ORDER BY LAST_UPDATE_TIME DESC "));
    query.add(QStringLiteral("ROWS 1 "));
    query.open();
    ReadLastPullRows(query.rows(), replic);

    // Pull: the batches not loaded yet, by status.
    query.clear();
    query.add(QStringLiteral("SELECT COUNT(BATCH_ID) AS NB_BATCH, MIN(LAST_UPDATE_TIME) AS "
                             "LAST_UPDATE_TIME, STATUS "));
    query.add(QStringLiteral(" FROM SYM_INCOMING_BATCH WHERE CHANNEL_ID='default' "));
    query.add(QStringLiteral("AND STATUS<>'OK' "));
    query.add(QStringLiteral("GROUP BY STATUS    "));
    query.open();
    ReadPendingPullRows(query.rows(), replic);
}

void ReadLastPushRows(const TDBRows& rows, THistoEvent& replic) {
    if (rows.size() != 1)
        return;
    const TDBRow& row = rows.first();
    replic.DATE = row.asDateTime(QStringLiteral("LAST_UPDATE_TIME"));
    // Kept separately, because DATE may be replaced by a newer pull date afterwards.
    replic.lastPush = replic.DATE;
    replic.HINT =
        QStringLiteral("PUSH : dernier paquet OK : ") + formatDateTime(kBatchFormat, replic.DATE) +
        QStringLiteral(" - %1 lignes ").arg(row.asLargeInt(QStringLiteral("DATA_EVENT_COUNT"))) +
        QStringLiteral("(Batch %1)").arg(row.asLargeInt(QStringLiteral("BATCH_ID")));
}

// Batches with status NE add a line to the hint and raise the level to notice; those with ER raise
// it to error without a line. Other statuses change nothing.
void ReadPendingPushRows(const TDBRows& rows, THistoEvent& replic) {
    for (const TDBRow& row : rows) {
        const QString status = row.asString(QStringLiteral("STATUS"));
        const qint32 batches = row.asInteger(QStringLiteral("NB_BATCH"));
        // Summed over many batches: read whole.
        const qint64 count = row.asLargeInt(QStringLiteral("NB_ROWS"));
        if (status == QLatin1String("NE")) {
            if (batches <= 1) {
                replic.HINT += kCRLF + QStringLiteral("PUSH : %1 paquet en cours avec %2 lignes")
                                           .arg(batches)
                                           .arg(count);
            } else {
                const QString line = QStringLiteral("PUSH : %1 paquets en cours avec %2 lignes")
                                         .arg(batches)
                                         .arg(count);
                // When no batch has been sent yet the hint is empty, and the line is then placed
                // without a leading break.
                replic.HINT = replic.HINT.isEmpty() ? line : replic.HINT + kCRLF + line;
            }
            raiseTo(replic.LEVEL, logNotice);
        } else if (status == QLatin1String("ER")) {
            raiseTo(replic.LEVEL, logError);
        }
    }
}

void ReadLastPullRows(const TDBRows& rows, THistoEvent& replic) {
    if (rows.size() != 1)
        return;
    const TDBRow& row = rows.first();
    const TDateTime t = row.asDateTime(QStringLiteral("LAST_UPDATE_TIME"));
    // The tile shows the latest exchange in either direction: with a push at 10:00 and a pull at
    // 09:00, DATE stays 10:00 while lastPull holds 09:00.
    replic.DATE = std::max(replic.DATE, t);
    replic.lastPull = t;
    replic.HINT +=
        kCRLF + QStringLiteral("PULL : dernier paquet OK : ") + formatDateTime(kBatchFormat, t) +
        QStringLiteral(" - %1 lignes ").arg(row.asLargeInt(QStringLiteral("STATEMENT_COUNT"))) +
        QStringLiteral("(Batch %1)").arg(row.asLargeInt(QStringLiteral("BATCH_ID")));
}

// Works like the push side, with LD as the status in progress. The date in its line is the oldest
// among the batches being loaded, since the query takes the minimum. If an ER row comes before the
// LD row, the level stays at error.
void ReadPendingPullRows(const TDBRows& rows, THistoEvent& replic) {
    for (const TDBRow& row : rows) {
        const QString status = row.asString(QStringLiteral("STATUS"));
        if (status == QLatin1String("LD")) {
            replic.HINT +=
                kCRLF +
                QStringLiteral("PULL : %1 paquet en chargement : ")
                    .arg(row.asInteger(QStringLiteral("NB_BATCH"))) +
                formatDateTime(kBatchFormat, row.asDateTime(QStringLiteral("LAST_UPDATE_TIME")));
            raiseTo(replic.LEVEL, logNotice);
        } else if (status == QLatin1String("ER")) {
            raiseTo(replic.LEVEL, logError);
        }
    }
}

} // namespace zuna
