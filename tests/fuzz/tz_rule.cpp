// The TZ variable as a POSIX rule: any text is taken as the machine's zone (its form is
// checked, then Qt's QTimeZone reads it), then the zone is read at moments from 1900 to 2200.
// The zone files themselves are read by cctz, which keeps every zone it loaded for the life of
// the process: a fuzzing run over them would only fill its memory.
//
// Input: the TZ variable (at most 200 bytes; one with a NUL byte, or naming a path, is left
// out). The zone folder holds no file, so that the text is a rule or means UTC.
// Properties: reading never fails, hangs or crashes; an offset is within two days of UTC; the
// offset a thread keeps between two changes of the zone is the one a reading alone gives, for
// moments going forward or back.
#include "FuzzSupport.h"

#include "common/LocalZone.h"

#include <QDir>

#include <cstdlib>
#include <vector>

using zuna::LocalZone;

namespace {

// From 1900 to 2200, every 127 days, 7 hours, 17 minutes and 3 seconds: every month and every
// time of day in turn.
std::vector<qint64> moments() {
    std::vector<qint64> out;
    for (qint64 s = -2208988800; s < 7258118400; s += 127 * 86400 + 7 * 3600 + 17 * 60 + 3)
        out.push_back(s * 1000);
    return out;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    zuna::fuzz::ensureApplication();
    const QByteArray tz =
        zuna::fuzz::bytesOf(data, size).first(qMin<qsizetype>(qsizetype(size), 200)).toByteArray();
    if (tz.contains('\0') || tz.startsWith('/') || tz.startsWith(":/") || tz.contains(".."))
        return 0;
    static const std::vector<qint64> kMoments = moments();

    setenv("TZ", tz.constData(), 1);
    LocalZone::Settings settings;
    settings.zoneFolder = QDir(zuna::fuzz::freshScratchFolder()).filePath(QStringLiteral("none"));
    // Longer than the moments span: the zone is read once.
    settings.checkPeriodMs = qint64(400) * 366 * 86400000;
    LocalZone zone(settings);
    LocalZone utc(LocalZone::Settings{QStringLiteral("/nonexistent"), settings.zoneFolder,
                                      settings.checkPeriodMs, false});
    unsetenv("TZ");

    // Each moment alone: a reading of another zone in between leaves nothing kept.
    std::vector<int> offsets;
    offsets.reserve(kMoments.size());
    for (const qint64 ms : kMoments) {
        ZUNA_FUZZ_CHECK(utc.offsetAt(ms) == 0, QString::number(ms));
        offsets.push_back(zone.offsetAt(ms));
        ZUNA_FUZZ_CHECK(offsets.back() > -2 * 86400 && offsets.back() < 2 * 86400,
                        QString::number(offsets.back()));
    }
    for (std::size_t i = 0; i < kMoments.size(); ++i)
        ZUNA_FUZZ_CHECK(zone.offsetAt(kMoments[i]) == offsets[i], QString::number(kMoments[i]));
    for (std::size_t i = kMoments.size(); i-- > 0;)
        ZUNA_FUZZ_CHECK(zone.offsetAt(kMoments[i]) == offsets[i], QString::number(kMoments[i]));
    return 0;
}
