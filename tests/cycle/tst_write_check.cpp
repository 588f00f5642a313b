// The launcher's own writes as the board and the log servers see them: each change of what
// cannot be written is one record, the tile "Autres Infos" follows, and what the settings kept
// in memory reaches the file once it can be written.
#include "core/LauncherSettings.h"
#include "core/PlainBoard.h"
#include "cycle/WriteCheck.h"
#include "eventlog/Cp1252.h"

#include "TestEnv.h"
#include "TestLogEngine.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QTemporaryDir>

#include <memory>

using namespace zuna;

namespace {

// Takes one shared write-health state through failures and recoveries, and after every check
// compares the new log records with the level, hint and detail of the tile. The settings failure
// is real, caused by a file held unwritable, while the store's failures are simply reported to the
// health object. A check speaks of what differs from the check before, so the steps build on one
// another and their order matters.
const QString kGuid = QStringLiteral("{GUID-0042}");

// The records of the check, "level send value", one per call.
QStringList writeRecords(const TLog& engine) {
    QStringList out;
    for (const TLogItem& item : engine.pendingItems()) {
        // Records under other keys are passed over, so they can't shift the counts the test relies
        // on.
        if (fromCp1252(item.key.bytes()) != QLatin1String("Ecriture"))
            continue;
        const QString value = item.hasData() ? fromCp1252(item.data) : fromCp1252(item.val.bytes());
        // An item with nb = 2 gives two identical lines, so a repeat that is only counted on an
        // item still shows up as an extra record.
        for (int n = 0; n < item.nb; ++n)
            out << QStringLiteral("%1 %2 %3")
                       .arg(int(item.lvl))
                       .arg(item.send != sendNone && item.store ? QStringLiteral("both")
                                                                : QStringLiteral("one"))
                       .arg(value);
    }
    return out;
}

} // namespace

TEST(WriteCheck, EachChangeIsToldOnceTheTileFollowsAndTheSettingsAreWrittenOnceTheyCanBe) {
    QTemporaryDir dir;
    test::TestLogEngine log;
    log.engine().setFileLogLevel(logTrace);
    log.engine().Open();
    WriteHealth& health = log.engine().writeHealth();
    const QString path = dir.filePath(QStringLiteral("launcher-zuna.ini"));
    const QString store = dir.filePath(QStringLiteral("launcher-zuna.log.tmp"));
    {
        // The inner scope closes the file, and so flushes it, before the settings use it and
        // before it is made unwritable.
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("[BASE]\nGUID=x\n");
    }
    TPlainBoard board;
    LauncherSettings settings(path);
    TWriteCheck check(board, settings);
    // Read before the first check, so that the last step can ask for a return to this level.
    const TLogLevel resting = board.level(tileAutresInfos);

    // Everything written: nothing to say.
    check.check(health, kGuid);
    EXPECT_TRUE(writeRecords(log.engine()).isEmpty());
    EXPECT_EQ(board.level(tileAutresInfos), resting);

    auto locked = std::make_unique<test::ImmutableFile>(path);
    ASSERT_TRUE(locked->held());
    const TDateTime run = encodeDateTime(2026, 12, 15, 2, 0);
    // The refused write leaves the date in memory and the problem in health; the first step needs
    // both.
    EXPECT_FALSE(settings.writeLastRun(QStringLiteral("CGT"), run));
    // The reason is worded by the system, so the expected record reuses it. With no problem noted,
    // the empty default makes the assertion below fail.
    const QString reason = health.problem(TWriteTarget::Settings).value_or(TWriteProblem{}).reason;
    ASSERT_FALSE(reason.isEmpty());

    struct Step {
        const char* label;
        std::function<void()> change;
        QStringList records; // new since the step before
        TLogLevel level;
        int hintLines;
    };
    // The two-argument arg() fills both places in one pass, so a percent sign in the path is not
    // taken for a marker.
    const QString settingsError =
        QStringLiteral("6 both Écriture impossible (fichier de paramètres) : %1 : %2")
            .arg(path, reason);
    // The first step changes nothing because the failure already happened above. Releasing the
    // file writes nothing by itself: the check that follows has to save the kept date. The tile
    // stays at logError there, with one hint line, since the store still fails.
    const std::vector<Step> steps = {
        {"the settings cannot be written", [] {}, {settingsError}, logError, 1},
        {"nothing changed", [] {}, {}, logError, 1},
        {"the store cannot be written either",
         [&] {
             health.failed(TWriteTarget::Store, store, QStringLiteral("No space left on device"));
         },
         {QStringLiteral("6 both Écriture impossible (enregistrements en attente d'envoi) : %1 : "
                         "No space left on device")
              .arg(store)},
         logError,
         2},
        {"the store's reason changes",
         [&] {
             health.failed(TWriteTarget::Store, store, QStringLiteral("Read-only file system"));
         },
         {QStringLiteral("6 both Écriture impossible (enregistrements en attente d'envoi) : %1 : "
                         "Read-only file system")
              .arg(store)},
         logError,
         2},
        {"the settings' folder is back: what was kept is written",
         [&] { ASSERT_TRUE(locked->release()); },
         {QStringLiteral("3 both Écriture de nouveau possible (fichier de paramètres) : %1")
              .arg(path)},
         logError,
         1},
        {"the store is back",
         [&] { health.succeeded(TWriteTarget::Store); },
         {QStringLiteral("3 both Écriture de nouveau possible (enregistrements en attente "
                         "d'envoi) : %1")
              .arg(store)},
         resting,
         0},
    };
    // Pending items are never drained, so the list grows and mid(seen) keeps the new part: the
    // sizes run 1, 1, 2, 3, 4, 5.
    qsizetype seen = 0;
    for (const Step& step : steps) {
        SCOPED_TRACE(step.label);
        step.change();
        check.check(health, kGuid);
        const QStringList records = writeRecords(log.engine());
        EXPECT_EQ(records.mid(seen), step.records);
        seen = records.size();
        EXPECT_EQ(board.level(tileAutresInfos), step.level);
        const QString hint = board.hint(tileAutresInfos);
        // Splitting an empty string gives one empty element, so an empty hint has to be counted as
        // 0 apart.
        EXPECT_EQ(hint.isEmpty() ? 0 : hint.split(QStringLiteral("\r\n")).size(), step.hintLines)
            << hint.toStdString();
        EXPECT_EQ(board.detail(tileAutresInfos),
                  step.hintLines > 0 ? QStringLiteral("Écriture impossible") : QString());
    }
    // The date the file could not take is in it now.
    EXPECT_TRUE(test::readAll(path).contains("CGT="));
    // A second settings object reads the file, so the date still held by the first one can't
    // satisfy this.
    EXPECT_DOUBLE_EQ(LauncherSettings(path).readLastRun(QStringLiteral("CGT")), run);
}
