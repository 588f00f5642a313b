// What one whole database pass costs: a first pass (every step, connection and disconnection
// included) on the demo's store database against the tests' private Firebird server, repeated,
// with its median and spread. Beside it, as a yardstick measured in the same run, the same
// statements run by isql-fb in one session (program start, connection and statements).
//
//   bench_dbmonitor [passes]
//
// Needs the tests' private Firebird server (scripts/test-services.sh start).
#include "TestEnv.h"

#include "dbmonitor/uThreadDB.h"
#include "core/PlainBoard.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdio>
#include <vector>

namespace {

// The pass's statements as isql reads them, the base's parameters in place.
const char* const kStatements = R"SQL(
SELECT PAR_FLOAT FROM GENPARAMBASE WHERE PAR_NOM='BASETYPE' AND PAR_FLOAT = 1;
SELECT BAS_ID, BAS_NOM, BAS_PLAGE, BAS_SENDER, BAS_GUID, BAS_NOMPOURNOUS, BAS_MAGID FROM GENPARAMBASE
 JOIN GENBASES ON BAS_IDENT=PAR_STRING JOIN K ON K_ID=BAS_ID AND K_ENABLED=1 WHERE PAR_NOM='IDGENERATEUR';
SELECT GEN_ID(GENERAL_ID,0) FROM RDB$DATABASE;
SELECT * FROM GenLaunch Join k on (K_ID = LAU_ID and K_Enabled=1) WHERE LAU_BASID=1001;
SELECT PRM_INTEGER, PRM_FLOAT, PRM_STRING FROM GENPARAM JOIN K ON (K_ID = PRM_ID AND K_ENABLED = 1) WHERE PRM_TYPE = 11 AND PRM_CODE = 60 AND PRM_POS = 1001;
SELECT PRM_INTEGER, PRM_FLOAT, PRM_STRING FROM GENPARAM JOIN K ON (K_ID = PRM_ID AND K_ENABLED = 1) WHERE PRM_TYPE = 81 AND PRM_CODE = 1 AND PRM_POS = 1001;
SELECT PRM_INTEGER, PRM_FLOAT, PRM_STRING FROM GENPARAM JOIN K ON (K_ID = PRM_ID AND K_ENABLED = 1) WHERE PRM_TYPE = 60 AND PRM_CODE = 1 AND PRM_POS = 1001;
SELECT PRM_INTEGER, PRM_FLOAT, PRM_STRING FROM GENPARAM JOIN K ON (K_ID = PRM_ID AND K_ENABLED = 1) WHERE PRM_TYPE = 60 AND PRM_CODE = 3 AND PRM_POS = 1001;
SELECT PRM_INTEGER, PRM_FLOAT, PRM_STRING FROM GENPARAM JOIN K ON (K_ID = PRM_ID AND K_ENABLED = 1) WHERE PRM_TYPE = 60 AND PRM_CODE = 8 AND PRM_POS = 1001;
SELECT PRM_INTEGER, PRM_FLOAT, PRM_STRING FROM GENPARAM JOIN K ON (K_ID = PRM_ID AND K_ENABLED = 1) WHERE PRM_TYPE = 60 AND PRM_CODE = 6 AND PRM_POS = 1001;
SELECT PRM_INTEGER, PRM_FLOAT, PRM_STRING FROM GENPARAM JOIN K ON (K_ID = PRM_ID AND K_ENABLED = 1) WHERE PRM_TYPE = 3 AND PRM_CODE = 36 AND PRM_POS = 1001;
SELECT PRM_INTEGER, PRM_FLOAT, PRM_STRING FROM GENPARAM JOIN K ON (K_ID = PRM_ID AND K_ENABLED = 1) WHERE PRM_TYPE = 9 AND PRM_CODE = 414 AND PRM_POS = 1001;
SELECT COUNT(prmmag.PRM_ID) AS NB FROM GENPARAM prmmag JOIN K kmag ON kmag.K_ID = prmmag.PRM_ID AND kmag.K_ENABLED=1
 JOIN genparam prmbase on prmbase.PRM_MAGID = prmmag.PRM_MAGID JOIN K kbase ON kbase.K_ID = prmbase.PRM_ID AND kbase.K_ENABLED=1
 WHERE prmbase.prm_integer = 1001 AND prmbase.PRM_TYPE=25 AND prmbase.PRM_CODE=2
 AND prmmag.PRM_TYPE=25 AND prmmag.PRM_CODE=1 AND prmmag.PRM_INTEGER = 1;
SELECT VER_VERSION FROM GENVERSION ORDER BY VER_DATE DESC ROWS 1;
SELECT HEV_DATE, HEV_MODULE, HEV_BASE, HEV_RESULT, HEV_TYPE, HEV_TEMPS FROM GENHISTOEVT
 JOIN K ON K_ID = HEV_ID and K_Enabled = 1 WHERE HEV_TYPE IN (3006,3007,3008,3009) AND HEV_BASID=1001
 ORDER BY HEV_TYPE ASC, HEV_DATE DESC;
SELECT RDB$RELATION_NAME FROM RDB$RELATIONS WHERE RDB$RELATION_NAME = 'SYM_NODE_IDENTITY';
SELECT * FROM SYM_NODE_IDENTITY;
SELECT BATCH_ID, CHANNEL_ID, LAST_UPDATE_TIME, STATUS, BYTE_COUNT, NODE_ID
 FROM SYM_OUTGOING_BATCH WHERE CHANNEL_ID='heartbeat' ORDER BY BATCH_ID DESC ROWS 1;
SELECT BATCH_ID, LAST_UPDATE_TIME, DATA_EVENT_COUNT FROM SYM_OUTGOING_BATCH
 WHERE CHANNEL_ID='default' AND NODE_ID<>'-1' AND STATUS='OK' ORDER BY LAST_UPDATE_TIME DESC ROWS 1;
SELECT COUNT(BATCH_ID) AS NB_BATCH, MIN(LAST_UPDATE_TIME) AS LAST_UPDATE_TIME, SUM(DATA_EVENT_COUNT) AS NB_ROWS, STATUS
 FROM SYM_OUTGOING_BATCH WHERE CHANNEL_ID='default' AND NODE_ID<>'-1' AND STATUS<>'OK' GROUP BY STATUS;
SELECT BATCH_ID, CHANNEL_ID, LAST_UPDATE_TIME, STATUS, STATEMENT_COUNT, BYTE_COUNT, NODE_ID
 FROM SYM_INCOMING_BATCH WHERE CHANNEL_ID='default' AND STATUS='OK' ORDER BY LAST_UPDATE_TIME DESC ROWS 1;
SELECT COUNT(BATCH_ID) AS NB_BATCH, MIN(LAST_UPDATE_TIME) AS LAST_UPDATE_TIME, STATUS
 FROM SYM_INCOMING_BATCH WHERE CHANNEL_ID='default' AND STATUS<>'OK' GROUP BY STATUS;
)SQL";

// All five figures are in milliseconds. They are filled by position, so the order of the fields
// must match the braces at the end of spreadOf.
struct Spread {
    double median, low, high, p10, p90;
};

// Takes the samples by value, so sorting them leaves the caller's list in the order of the runs.
// It needs at least one sample: with none, size() - 1 wraps around and front() has nothing to
// return. main sees to that by making at least 3 runs.
Spread spreadOf(std::vector<double> ms) {
    std::sort(ms.begin(), ms.end());
    // Picks an existing sample without interpolating, the index being cut down to a whole number.
    // With 50 samples, q = 0.1 gives 4.9 and so index 4, and q = 0.9 gives 44.1 and so index 44.
    const auto at = [&ms](double q) {
        return ms[static_cast<size_t>(q * static_cast<double>(ms.size() - 1))];
    };
    // An odd count has a middle sample (index 1 of 3); an even one takes the mean of the two
    // around the middle (indexes 24 and 25 of 50).
    const size_t n = ms.size();
    const double median = n % 2 ? ms[n / 2] : (ms[n / 2 - 1] + ms[n / 2]) / 2;
    return {median, ms.front(), ms.back(), at(0.1), at(0.9)};
}

// The label is padded to 44 columns, so that the rows of the pass and of isql line up; a longer
// one would push its figures to the right.
void print(const char* what, const Spread& s, size_t runs) {
    std::printf(
        "%-44s median %7.2f ms   p10 %7.2f   p90 %7.2f   min %7.2f   max %7.2f   (%zu runs)\n",
        what, s.median, s.p10, s.p90, s.low, s.high, runs);
}

// Blocks until isql-fb has ended and gives true only for an exit code of 0 within 60 seconds. A
// program that cannot be started fails the wait as well, so it also ends in the false branch.
bool runIsql(const QStringList& arguments, QByteArray* output = nullptr) {
    QProcess isql;
    // Error messages join the normal output, so that the single readAll below reports them on
    // failure.
    isql.setProcessChannelMode(QProcess::MergedChannels);
    isql.start(QStringLiteral("isql-fb"), arguments);
    if (!isql.waitForFinished(60000) || isql.exitCode() != 0) {
        std::fprintf(stderr, "isql-fb failed: %s\n", isql.readAll().constData());
        return false;
    }
    if (output)
        *output = isql.readAll();
    return true;
}

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    // 50 runs by default. An argument below 3 is raised to 3, and so is one that is not a number,
    // since toInt then gives 0.
    const int runs = argc > 1 ? std::max(3, QString::fromLocal8Bit(argv[1]).toInt()) : 50;
    using namespace zuna;
    using namespace zuna::test;

    StoreDatabase store(true);
    if (store.path().isEmpty())
        return 1;
    // Firebird's network form, host/port:path, so that isql goes through the same server as the
    // pass instead of opening the file itself.
    const QString remote = QStringLiteral("%1/%2:%3")
                               .arg(QLatin1String(kFirebirdHost))
                               .arg(firebirdPort())
                               .arg(store.path());
    // What both uses of isql share; each adds "-i" and its own script.
    const QStringList account = {QStringLiteral("-q"),
                                 QStringLiteral("-user"),
                                 QString::fromLatin1(kStoreUser),
                                 QStringLiteral("-password"),
                                 QString::fromLatin1(kStorePassword),
                                 remote};
    // Holds the scripts and also serves as the autostart folder of the passes; it is deleted with
    // its content when main returns.
    QTemporaryDir dir;
    // The demo data must be in the database before the first round, as both the pass and the
    // script read it.
    if (!runIsql(account + QStringList{QStringLiteral("-i"), writeDemoStoreData(dir.path())}))
        return 1;
    const QString script = QDir(dir.path()).filePath(QStringLiteral("pass.sql"));
    {
        // The file lives in a block of its own so that it is flushed and closed before isql reads
        // it; its writes are buffered until then.
        QFile file(script);
        if (!file.open(QIODevice::WriteOnly))
            return 1;
        file.write(kStatements);
    }

    TDatabaseSettings settings;
    settings.server = QString::fromLatin1(kFirebirdHost);
    settings.port = firebirdPort();
    std::vector<double> passes;
    std::vector<double> yardstick;
    QString error;
    // Interleaved, so that both see the same state of the machine.
    for (int i = 0; i < runs + 1; ++i) {
        // Board, state and pass are made anew in each round, before the timer starts, so that
        // nothing kept by an earlier pass shortens this one.
        TPlainBoard board;
        TSupervisorState state;
        TThreadDB pass(true, TDataMod(settings), board, state, {});
        pass.setIBFILE(store.path());
        pass.setAutostartFolder(dir.path());
        QElapsedTimer timer;
        timer.start();
        // Called directly, so the pass runs on this thread and has ended when the timer is read;
        // Display is not part of the measurement.
        pass.Execute();
        const double passMs = static_cast<double>(timer.nsecsElapsed()) / 1e6;
        error = pass.result()->Error;
        // Restarted only once the pass's error has been copied, so that neither figure includes
        // that copy.
        timer.restart();
        if (!runIsql(account + QStringList{QStringLiteral("-i"), script}))
            return 1;
        const double isqlMs = static_cast<double>(timer.nsecsElapsed()) / 1e6;
        // The first of each warms the server's caches.
        if (i == 0)
            continue;
        // The loop makes one round more than asked: with 50 runs, 51 rounds leave 50 samples in
        // each list.
        passes.push_back(passMs);
        yardstick.push_back(isqlMs);
    }
    // A pass reports its failure through its result, so it is looked at before any figure is
    // printed.
    if (!error.isEmpty()) {
        std::fprintf(stderr, "the pass failed: %s\n", qPrintable(error));
        return 1;
    }
    std::printf("Database pass on the demo store (23 statements, first pass), %d runs\n", runs);
    print("TThreadDB::Execute (connect, read, close)", spreadOf(passes), passes.size());
    print("isql-fb, same statements, one session", spreadOf(yardstick), yardstick.size());
    return 0;
}
