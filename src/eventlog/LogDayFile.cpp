#include "eventlog/LogDayFile.h"

#include "eventlog/LogFormat.h"
#include "platform/LauncherFolders.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>

#include <algorithm>

namespace zuna {

namespace {

QString filledTemplate(const QString& absoluteTemplate, const QString& date, const QString& app,
                       const QString& inst) {
    QString path = absoluteTemplate;
    path.replace(QStringLiteral("{%DATE}"), date);
    path.replace(QStringLiteral("{%APP}"), app);
    path.replace(QStringLiteral("{%INST}"), inst);
    return path;
}

} // namespace

QString absoluteLogTemplate(const QString& pathTemplate) {
    return QDir::isAbsolutePath(pathTemplate)
               ? pathTemplate
               : QDir(platform::launcherFolders().stateFolder).filePath(pathTemplate);
}

QString dayLogFilePath(const QString& absoluteTemplate, const QString& app, const QString& inst,
                       TDateTime now) {
    const QString day = formatDateTime(QStringLiteral("yyyy-mm-dd"), now);
    return QFileInfo(filledTemplate(absoluteTemplate, day, app, inst)).absoluteFilePath();
}

DayFileWrite appendLogLines(const QString& path, const std::vector<const TLogItem*>& records,
                            TLogElements elements) {
    DayFileWrite result;
    const QFileInfo info(path);
    if (!QDir().mkpath(info.absolutePath())) {
        result.failure = QStringLiteral("cannot create the folder ") + info.absolutePath();
        return result;
    }
    // Unbuffered: each write goes straight to the file, so its count and error are the system's.
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Append | QIODevice::Unbuffered)) {
        result.failure = file.errorString();
        return result;
    }
    const qint64 start = file.size();
    QByteArray lines;
    std::vector<qint64> ends; // where each record's line ends in `lines`
    ends.reserve(records.size());
    for (const TLogItem* item : records) {
        lines += FormatLogItem(*item, elements).toUtf8();
        lines += "\r\n";
        ends.push_back(lines.size());
    }
    qint64 written = 0;
    while (written < lines.size()) {
        const qint64 n = file.write(lines.constData() + written, lines.size() - written);
        // A write cut short (disk full, file-size limit) leaves no error behind; the next one
        // fails with the system's reason.
        if (n <= 0) {
            result.failure = file.errorString();
            break;
        }
        written += n;
    }
    // The records whose line went out whole are written; a cut line is taken off the file again,
    // so that the next attempt writes it whole after the others.
    result.written = static_cast<std::size_t>(std::upper_bound(ends.begin(), ends.end(), written) -
                                              ends.begin());
    const qint64 wholeBytes = result.written > 0 ? ends[result.written - 1] : 0;
    if (written > wholeBytes && !file.resize(start + wholeBytes))
        result.failure += QStringLiteral(" (the cut line stays in the file: ") +
                          file.errorString() + QLatin1Char(')');
    return result;
}

QStringList deleteOldLogFiles(const QString& absoluteTemplate, const QString& app,
                              const QString& inst, qint32 keepDays, TDateTime now) {
    QStringList failures;
    if (keepDays <= 0)
        return failures;
    const QString pattern = filledTemplate(absoluteTemplate,
                                           QStringLiteral("????"
                                                          "-??"
                                                          "-??"),
                                           app, inst);
    const QFileInfo patternInfo(QFileInfo(pattern).absoluteFilePath());
    // Each "?" stands for one character; everything else matches itself.
    QString expression;
    for (const QChar c : patternInfo.fileName())
        expression +=
            c == QLatin1Char('?') ? QStringLiteral(".") : QRegularExpression::escape(QString(c));
    const QRegularExpression matcher(QRegularExpression::anchoredPattern(expression));
    const TDateTime limit = now - keepDays;
    const QDir folder(patternInfo.absolutePath());
    const QFileInfoList entries = folder.entryInfoList(QDir::Files | QDir::Hidden);
    for (const QFileInfo& entry : entries) {
        if (!matcher.match(entry.fileName()).hasMatch())
            continue;
        if (limit > fromQDateTime(entry.lastModified()) && !QFile::remove(entry.absoluteFilePath()))
            failures.append(QStringLiteral("cannot delete ") + entry.absoluteFilePath());
    }
    return failures;
}

} // namespace zuna
