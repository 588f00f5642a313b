#pragma once

// Shared by the database monitor's tests: a store database emptied and refilled between cases,
// and one pass run the way the program runs it, without a thread.

#include "TestEnv.h"

#include "common/Clock.h"
#include "dbmonitor/uThreadDB.h"
#include "core/PlainBoard.h"

#include <gtest/gtest.h>

#include <QStringList>
#include <QTemporaryDir>

#include <memory>
#include <ostream>

inline void PrintTo(const QString& text, std::ostream* os) {
    *os << '"' << text.toStdString() << '"';
}

namespace zuna::test {

inline const QString kGuid = QStringLiteral("{5B0E7A52-3C1D-4D6B-9A21-0F4C2E8D7A42}");
inline const QString kHint = QStringLiteral("Launcher ZUNA 1.0.0.1");

// The private server's address with the store account.
inline TDatabaseSettings storeSettings() {
    TDatabaseSettings settings;
    settings.server = QString::fromLatin1(kFirebirdHost);
    settings.port = firebirdPort();
    return settings;
}

// Every row the pass reads, gone; the generator back at 0.
inline QStringList emptyStore(bool withReplicationTables) {
    QStringList statements;
    for (const char* table :
         {"K", "GENPARAMBASE", "GENBASES", "GENPARAM", "GenLaunch", "GENVERSION", "GENHISTOEVT"})
        statements.append(QStringLiteral("DELETE FROM %1").arg(QLatin1String(table)));
    if (withReplicationTables) {
        for (const char* table : {"SYM_NODE_IDENTITY", "SYM_OUTGOING_BATCH", "SYM_INCOMING_BATCH"})
            statements.append(QStringLiteral("DELETE FROM %1").arg(QLatin1String(table)));
    }
    statements.append(QStringLiteral("SET GENERATOR GENERAL_ID TO 0"));
    return statements;
}

// The base MAG042 (BAS_ID 1001, range [12M_13M]) identified by the database.
inline QStringList identifiedBase() {
    return {
        QStringLiteral("INSERT INTO GENPARAMBASE (PAR_NOM, PAR_STRING, PAR_FLOAT) VALUES "
                       "('IDGENERATEUR', 'MAG042', 0)"),
        QStringLiteral("INSERT INTO K (K_ID, K_ENABLED) VALUES (1001, 1)"),
        QStringLiteral("INSERT INTO GENBASES (BAS_ID, BAS_IDENT, BAS_NOM, BAS_PLAGE, BAS_SENDER, "
                       "BAS_GUID, BAS_NOMPOURNOUS, BAS_MAGID) VALUES (1001, 'MAG042', "
                       "'Magasin 42', '[12M_13M]', 'SENDER42', '%1', 'LYON-CENTRE', 42)")
            .arg(kGuid)};
}

// A row of a K-registered table: its K row (enabled or not) and the row.
inline QStringList registered(int key, const QString& insert, int enabled = 1) {
    return {QStringLiteral("INSERT INTO K (K_ID, K_ENABLED) VALUES (%1, %2)").arg(key).arg(enabled),
            insert};
}

// A timestamp literal of a date-time.
inline QString sqlTime(TDateTime value) {
    return QLatin1Char('\'') + formatDateTime(QStringLiteral("yyyy-mm-dd hh:nn:ss"), value) +
           QLatin1Char('\'');
}

// What one pass did: its result, the board and state it was shown on, and the schedule it
// handed over.
struct PassRun {
    std::shared_ptr<const TDBInfos> infos;
    TPlainBoard board;
    TSupervisorState state;
    int backupTimeCalls = 0;
    TPlanifTime backupTime;
};

struct PassOptions {
    bool firstPass = true;
    TDatabaseSettings settings = storeSettings();
    QString autostartFolder; // empty: a folder of the run's own
    QString launcherPath = QStringLiteral("/opt/zuna/launcher-zuna");
};

// Runs one pass on `path`: the collection, then the display step with the installation record
// pointing at the same database.
inline std::unique_ptr<PassRun> runPass(const QString& path, const PassOptions& options = {}) {
    auto run = std::make_unique<PassRun>();
    run->board.setWindowHint(kHint);
    QTemporaryDir autostart;
    TThreadDB pass(options.firstPass, TDataMod(options.settings), run->board, run->state,
                   [r = run.get()](const TPlanifTime& value) {
                       ++r->backupTimeCalls;
                       r->backupTime = value;
                   });
    pass.setIBFILE(path);
    pass.setAutostartFolder(options.autostartFolder.isEmpty() ? autostart.path()
                                                              : options.autostartFolder);
    pass.setLauncherPath(options.launcherPath);
    pass.Execute();
    pass.Display();
    run->infos = pass.result();
    return run;
}

} // namespace zuna::test
