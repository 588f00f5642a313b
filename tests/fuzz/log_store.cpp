// The pending-record store: any file is loaded by a fresh engine, written to the day's file and
// stored again, then loaded by a second engine.
//
// Input: the store file (a 640-byte header, then 640-byte records).
// Properties: loading never fails; the lists hold at most their limit, only sound records
// (dates a date-time can name, known levels and send states), each with a file line and a JSON
// object that parses; the store as the engine leaves it loads into the same send list.
#include "FuzzSupport.h"

#include "common/Clock.h"
#include "eventlog/uLog.h"

#include <QFile>
#include <QJsonDocument>

using namespace zuna;

namespace {

// Small, so that short inputs already fill the lists beyond it.
constexpr quint16 kListLimit = 4;

std::unique_ptr<TLog> engineOn(const QString& folder) {
    auto engine = std::make_unique<TLog>();
    engine->setConfigFileName(folder + QStringLiteral("/launcher-zuna.ini"));
    engine->setStorageFileName(folder + QStringLiteral("/launcher-zuna.log.tmp"));
    engine->setLogFileName(folder + QStringLiteral("/logs/log_{%APP}_{%INST}_{%DATE}.log"));
    engine->setAutoRun(false);
    engine->setSynchronized(false);
    engine->setFinalSendDelay(0);
    engine->readIni();
    engine->setServers({});
    engine->setMaxLogItems(kListLimit);
    return engine;
}

void checkList(const QList<TLogItem>& items, const char* list) {
    ZUNA_FUZZ_CHECK(items.size() <= kListLimit, QString::fromLatin1(list));
    for (const TLogItem& item : items) {
        ZUNA_FUZZ_CHECK(item.isSound(), QStringLiteral("%1: date %2, level %3, state %4")
                                            .arg(QLatin1String(list))
                                            .arg(item.date)
                                            .arg(int(item.lvl))
                                            .arg(int(item.send)));
        ZUNA_FUZZ_CHECK(!item.hasData(), QString::fromLatin1(list));
        const QString line = FormatLogItem(item, kDefaultLogElements | logElements({elData}));
        ZUNA_FUZZ_CHECK(line.startsWith(formatDateTime(QStringLiteral("yyyy-mm-dd"), item.date)),
                        line);
        QJsonParseError error;
        const QByteArray json = ItemToJSON(item);
        ZUNA_FUZZ_CHECK(QJsonDocument::fromJson(json, &error).isObject(),
                        QString::fromLatin1(json) + QLatin1Char(' ') + error.errorString());
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    zuna::fuzz::ensureApplication();
    // A fixed clock: no send falls due, the day's file has one name.
    ManualClock manual(encodeDateTime(2026, 12, 15, 23, 0, 0));
    ScopedClock installed(manual);
    const QString folder = zuna::fuzz::freshScratchFolder();
    {
        QFile store(folder + QStringLiteral("/launcher-zuna.log.tmp"));
        if (!store.open(QIODevice::WriteOnly) ||
            store.write(zuna::fuzz::bytesOf(data, size).toByteArray()) != qint64(size))
            zuna::fuzz::fail(__FILE__, __LINE__, "write", store.fileName());
    }
    QList<TLogItem> waiting;
    {
        auto engine = engineOn(folder);
        engine->Open();
        checkList(engine->fileItems(), "file list");
        const QList<TLogItem> loaded = engine->sendItems();
        checkList(loaded, "send list");
        for (const TLogItem& item : loaded)
            ZUNA_FUZZ_CHECK(item.send == sendWait, QStringLiteral("send state"));
        // The pass takes the engine's own record of what the load found wrong, if anything.
        engine->runPass();
        ZUNA_FUZZ_CHECK(engine->fileItems().isEmpty(), engine->LastError());
        waiting = engine->sendItems();
        ZUNA_FUZZ_CHECK(waiting.size() <= kListLimit, QStringLiteral("send list after a pass"));
        // Released: the store keeps the send list.
    }
    auto again = engineOn(folder);
    again->Open();
    const QList<TLogItem> reloaded = again->sendItems();
    ZUNA_FUZZ_CHECK(reloaded.size() == waiting.size(),
                    QStringLiteral("%1 then %2").arg(waiting.size()).arg(reloaded.size()));
    // The same records, their lines in the day's file now; a block in memory is not read back.
    for (qsizetype i = 0; i < reloaded.size(); ++i) {
        TLogItem expected = waiting.at(i);
        ZUNA_FUZZ_CHECK(!expected.store, QString::number(i));
        expected.data.clear();
        expected.size = 0;
        ZUNA_FUZZ_CHECK(reloaded.at(i).image() == expected.image(), QString::number(i));
    }
    return 0;
}
