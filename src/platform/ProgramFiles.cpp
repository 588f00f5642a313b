/*
 * Answers path questions by plain text handling, so paths need not exist; only the
 * case-insensitive lookup reads the disk.
 */
#include "platform/ProgramFiles.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>

namespace zuna::platform {

QString executablePath() {
    return QCoreApplication::applicationFilePath();
}

QString executableFolder() {
    return withTrailingSeparator(QCoreApplication::applicationDirPath());
}

QString withTrailingSeparator(const QString& folder) {
    if (folder.isEmpty() || folder.endsWith(QLatin1Char('/')))
        return folder;
    return folder + QLatin1Char('/');
}

QString withoutTrailingSeparator(const QString& folder) {
    QString out = folder;
    // Strips repeated separators too: "/a//" becomes "/a", and "//" stops at "/" so the root never
    // turns empty.
    while (out.size() > 1 && out.endsWith(QLatin1Char('/')))
        out.chop(1);
    return out;
}

QString folderOf(const QString& path) {
    const qsizetype slash = path.lastIndexOf(QLatin1Char('/'));
    if (slash < 0)
        return {};
    // For "/x" the slash is at 0, and left(0) would give the empty result that means no separator.
    return slash == 0 ? QStringLiteral("/") : path.left(slash);
}

QString changeFileExt(const QString& path, const QString& extension) {
    const QFileInfo info(path);
    const QString suffix = info.suffix();
    // A dot file such as "/a/.conf" has an empty base name, so its name is kept whole:
    // "/a/.conf.ini".
    if (suffix.isEmpty() || info.completeBaseName().isEmpty())
        return path + QLatin1Char('.') + extension;
    // Only the suffix is cut and its dot stays: "/a/b.tar.gz" gives "/a/b.tar.ini".
    return path.left(path.size() - suffix.size()) + extension;
}

QString findFileIgnoringCase(const QString& folder, const QString& name) {
    if (name.isEmpty() || name.contains(QLatin1Char('/')))
        return {};
    const QDir dir(folder);
    const QString exact = dir.filePath(name);
    if (QFileInfo(exact).isFile())
        return exact;
    // Without the Hidden flag, names starting with a dot would be missed.
    const QStringList entries = dir.entryList(QDir::Files | QDir::Hidden | QDir::System);
    for (const QString& entry : entries) {
        if (entry.compare(name, Qt::CaseInsensitive) == 0)
            return dir.filePath(entry);
    }
    return {};
}

} // namespace zuna::platform
