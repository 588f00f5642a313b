// The database monitor's pass on the rows its statements return: the rows of each statement,
// read as the pass reads them, in the order given, then shown on a board as the display step
// shows them after a first pass.
//
// Input: sections, each a header line naming a statement, then one line per row:
//   === identity | keyrange | launch | bi | history | heartbeat | lastpush | pendingpush
//       | lastpull | pendingpull | param <type> <code>
//   BAS_ID=i:12<TAB>BAS_PLAGE=s:[12M_13M]<TAB>...
// A value is <kind>:<text>: i a 32-bit integer, l a 64-bit one, d a double, s a text,
// t a timestamp (ISO, with milliseconds), D a date, T a time of day; the text "~" is the kind's
// NULL. The columns keep their order (the key generator's row is read by its first column).
// Properties: a value that cannot be read as asked raises EConvertError and nothing else; what
// the pass keeps lies in range (dates a date-time can name, the levels the tiles know, a finite
// occupation of the key range); the display step shows it.
#include "FuzzSupport.h"

#include "common/Clock.h"
#include "core/PlainBoard.h"
#include "core/SupervisorState.h"
#include "dbmonitor/uThreadDB.h"

#include <QDateTime>
#include <QList>
#include <QSqlField>
#include <QSqlRecord>

#include <cmath>

using namespace zuna;

namespace {

// The value of one column, as the driver would give it (a number that does not read is 0).
QVariant valueOf(QByteArrayView kind, const QByteArray& text) {
    const QString string = QString::fromUtf8(text);
    QVariant value;
    if (kind == "i")
        value = text.toInt();
    else if (kind == "l")
        value = text.toLongLong();
    else if (kind == "d")
        value = text.toDouble();
    else if (kind == "t")
        value = QDateTime::fromString(string, Qt::ISODateWithMs);
    else if (kind == "D")
        value = QDate::fromString(string, Qt::ISODate);
    else if (kind == "T")
        value = QTime::fromString(string, Qt::ISODateWithMs);
    else
        value = string;
    // The kind's NULL.
    return text == "~" ? QVariant(value.metaType()) : value;
}

// A row from "NAME=kind:text" fields separated by tabs; a field without '=' or ':' is left out.
TDBRow rowOf(const QByteArray& line) {
    QSqlRecord record;
    for (const QByteArray& field : line.split('\t')) {
        const qsizetype equals = field.indexOf('=');
        const qsizetype colon = field.indexOf(':', equals + 1);
        if (equals <= 0 || colon < 0)
            continue;
        const QVariant value = valueOf(QByteArrayView(field).sliced(equals + 1, colon - equals - 1),
                                       field.mid(colon + 1));
        QSqlField column(QString::fromUtf8(field.left(equals)), value.metaType());
        column.setValue(value);
        record.append(column);
    }
    return TDBRow(record);
}

struct Section {
    QByteArray header;
    TDBRows rows;
};

QList<Section> sectionsOf(QByteArrayView input) {
    QList<Section> sections;
    for (const QByteArray& line : input.toByteArray().split('\n')) {
        if (line.startsWith("=== ")) {
            if (sections.size() == 64)
                break;
            sections.append({line.mid(4).trimmed(), {}});
        } else if (!sections.isEmpty() && !line.isEmpty() && sections.last().rows.size() < 64) {
            sections.last().rows.append(rowOf(line));
        }
    }
    return sections;
}

// The rows of one statement, read into the pass's result as the pass reads them.
void readSection(const Section& section, TDateTime now, TDBInfos& infos) {
    const QByteArray& name = section.header;
    const TDBRows& rows = section.rows;
    THistoEvent& replic = infos.FHisto[histoReplication];
    if (name == "identity") {
        ReadIdentityRows(rows, infos);
    } else if (name == "keyrange") {
        ReadKeyRangeRows(rows, now, infos);
    } else if (name == "launch") {
        (void)ReadLaunchRows(rows, now, infos.FBackRest);
    } else if (name == "bi") {
        infos.FBI_INSTALLED = ReadBIRows(rows);
    } else if (name == "history") {
        ReadHistoryRows(rows, infos.FHisto[histoBackupRestore], infos.FHisto[histoBI]);
    } else if (name == "heartbeat") {
        ReadHeartbeatRows(rows, now, infos.FHisto[histoHeartbeat]);
    } else if (name == "lastpush") {
        ReadLastPushRows(rows, replic);
    } else if (name == "pendingpush") {
        ReadPendingPushRows(rows, replic);
    } else if (name == "lastpull") {
        ReadLastPullRows(rows, replic);
    } else if (name == "pendingpull") {
        ReadPendingPullRows(rows, replic);
    } else if (name.startsWith("param ")) {
        const QList<QByteArray> key = name.split(' ');
        if (key.size() == 3)
            ReadParameterRows(rows, key.at(1).toInt(), key.at(2).toInt(), infos.FPARAM_11_60);
    }
}

// An entry's dates are date-times; a level the pass computed is one the tiles show as such (0
// when no row set it, which the tile shows as an emergency).
void checkEntry(const THistoEvent& entry) {
    ZUNA_FUZZ_CHECK(
        isValidDateTime(entry.DATE) && isValidDateTime(entry.TEMPS) &&
            isValidDateTime(entry.LASTTENTATIVE),
        entry.TUILE +
            QStringLiteral(": %1 %2 %3").arg(entry.DATE).arg(entry.TEMPS).arg(entry.LASTTENTATIVE));
    ZUNA_FUZZ_CHECK(entry.LEVEL == logNone || entry.LEVEL == logInfo || entry.LEVEL == logNotice ||
                        entry.LEVEL == logWarning || entry.LEVEL == logError,
                    entry.TUILE + QStringLiteral(": level %1").arg(entry.LEVEL));
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    zuna::fuzz::ensureApplication();
    const TDateTime now = encodeDateTime(2026, 3, 10, 22, 0, 0);
    ManualClock manual(now);
    ScopedClock installed(manual);

    // As a first pass starts: tonight at 23:00, the four entries named.
    TDBInfos infos;
    infos.FFirstPass = true;
    infos.FIBFILE = QStringLiteral("/srv/vostrel/bases/store.fdb");
    infos.FBackRest.Prochain = dateOf(now) + 23.0 / 24.0;
    infos.FHisto = THistoEvents(4);
    infos.FHisto[histoBackupRestore].TUILE = QStringLiteral("BACKUP_RESTORE");
    infos.FHisto[histoBI].TUILE = QStringLiteral("BI");
    infos.FHisto[histoHeartbeat].TUILE = QStringLiteral("LAST_HEARTBEAT");
    infos.FHisto[histoReplication].TUILE = QStringLiteral("LAST_REPLIC");
    bool keyRangeRead = false;
    for (const Section& section : sectionsOf(zuna::fuzz::bytesOf(data, size))) {
        try {
            readSection(section, now, infos);
        } catch (const EConvertError& e) {
            // The pass ends at the first value it cannot read.
            ZUNA_FUZZ_CHECK(!e.message().isEmpty(), QString::fromLatin1(section.header));
            infos.Error = e.message();
            break;
        }
        keyRangeRead = keyRangeRead || (section.header == "keyrange" && section.rows.size() == 1);
        infos.LaunchRead = infos.LaunchRead || section.header == "launch";
    }
    // Read to its end, as a first pass that read everything.
    infos.FirstPassRead = infos.Error.isEmpty();

    for (const THistoEvent& entry : std::as_const(infos.FHisto))
        checkEntry(entry);
    ZUNA_FUZZ_CHECK(isValidDateTime(infos.FBackRest.Prochain) &&
                        infos.FBackRest.Prochain >= now - 5.0 / 1440.0,
                    QString::number(infos.FBackRest.Prochain));
    if (keyRangeRead) {
        const TKInfos& k = infos.FKInfos;
        ZUNA_FUZZ_CHECK(std::isfinite(k.TAUX) && k.LEVEL == KInfosLevel(k.TAUX) &&
                            k.DETAIL.endsWith(QLatin1String(" %")),
                        QStringLiteral("%1 %2 %3").arg(k.TAUX).arg(k.LEVEL).arg(k.DETAIL));
    }

    TPlainBoard board;
    TSupervisorState state;
    TPlanifTime handed;
    const TDBDisplayBranch branch = ShowDBInfos(
        infos, board, state, [&handed](const TPlanifTime& t) { handed = t; },
        QStringLiteral("/srv/vostrel/bases/store.fdb"), false);
    ZUNA_FUZZ_CHECK(branch == TDBDisplayBranch::Normal, QStringLiteral("branch"));
    // The schedule only from a pass that read its launch row; the identity only from a first
    // pass read to its end.
    ZUNA_FUZZ_CHECK(infos.LaunchRead ? handed.Prochain == infos.FBackRest.Prochain
                                     : handed.Prochain == 0,
                    QStringLiteral("schedule"));
    ZUNA_FUZZ_CHECK(infos.FirstPassRead
                        ? state.BasGUID == infos.FGUID &&
                              state.PARAM_11_60.PRMINTEGER == infos.FPARAM_11_60.PRMINTEGER
                        : state.BasGUID.isEmpty() && state.PARAM_11_60.PRMINTEGER == 0,
                    QStringLiteral("handed over"));
    for (const int tile : {tileBackupRestore, tileReplication, tileHeartBeat, tileBI}) {
        const QString detail = board.detail(tile);
        ZUNA_FUZZ_CHECK(detail.isEmpty() || detail == QLatin1String(" ") ||
                            (detail.size() == 16 && detail.at(2) == QLatin1Char('/')),
                        detail);
    }
    return 0;
}
