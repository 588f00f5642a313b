/*
 * Prepares the process and the disk for a fuzz target and turns input bytes into a small tree of
 * files. The layout code cuts its text into entries and passes each one on to be written; the path
 * and link rules are checked there, before the disk is touched, and an entry that fails them is
 * dropped silently so that the run goes on. The application, the scratch base and its temporary
 * folder are function statics, made at the first call and shared by every later input. Only the
 * folder's content is renewed between inputs.
 */
#include "FuzzSupport.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLocale>
#include <QTemporaryDir>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <unistd.h>

namespace zuna::fuzz {

// The abort runs no static destructors, so the scratch folder and the files of the failing input
// stay on disk.
void fail(const char* file, int line, const char* condition, const QString& detail) {
    std::fprintf(stderr, "%s:%d: property broken: %s\n%s\n", file, line, condition,
                 detail.toLocal8Bit().constData());
    std::fflush(stderr);
    std::abort();
}

void ensureApplication() {
    // QCoreApplication keeps a reference to argc and the argv pointers, so all three must live as
    // long as the application; locals would dangle.
    static int argc = 1;
    static char name[] = "zuna-fuzz";
    static char* argv[] = {name, nullptr};
    static const auto app = [] {
        QLocale::setDefault(QLocale::c());
        return std::make_unique<QCoreApplication>(argc, argv);
    }();
    (void)app;
}

QString freshScratchFolder() {
    // In memory where the machine has it: the settings file and the store are flushed to disk
    // on every write, which would slow the fuzzing a hundredfold on a real disk.
    static const QString base = QFileInfo(QStringLiteral("/dev/shm")).isWritable()
                                    ? QStringLiteral("/dev/shm")
                                    : QDir::tempPath();
    static QTemporaryDir scratch(base + QStringLiteral("/zuna-fuzz-XXXXXX"));
    // The path is the same at every call, so a new call deletes the files of the previous one.
    const QString folder = scratch.filePath(QStringLiteral("input"));
    QDir(folder).removeRecursively();
    if (!QDir().mkpath(folder))
        fail(__FILE__, __LINE__, "mkpath", folder);
    return folder;
}

// Without a line feed the whole input is the first part and the rest is empty; "ab\ncd" gives "ab"
// and "cd".
Split splitFirstLine(QByteArrayView input) {
    const qsizetype end = input.indexOf('\n');
    if (end < 0)
        return {input.toByteArray(), {}};
    return {input.first(end).toByteArray(), input.sliced(end + 1).toByteArray()};
}

namespace {

// The parts of a relative path, empty when it breaks a rule.
QStringList partsOf(const QString& path) {
    if (path.isEmpty() || path.startsWith(QLatin1Char('/')))
        return {};
    const QStringList parts = path.split(QLatin1Char('/'));
    if (parts.size() > 10)
        return {};
    for (const QString& part : parts) {
        if (part.isEmpty() || part == QLatin1String(".") || part == QLatin1String("..") ||
            part.contains(QChar(0)))
            return {};
    }
    return parts;
}

// The target of a link, read from the link's folder, stays under the root.
bool staysInside(const QStringList& linkParts, const QString& target) {
    // Starts from the link's folder, without its own name. For proc/100/cwd and "../200/x" the
    // walk goes proc/100, proc, proc/200/x; "../../.." finds the list empty at its third step and
    // is refused.
    QStringList at = linkParts.mid(0, linkParts.size() - 1);
    for (const QString& part : target.split(QLatin1Char('/'))) {
        if (part.isEmpty() || part == QLatin1String("."))
            continue;
        if (part == QLatin1String("..")) {
            if (at.isEmpty())
                return false;
            at.removeLast();
        } else {
            at.append(part);
        }
    }
    return true;
}

// Needs at least one part, which the caller has checked.
bool onlyReadAsText(const QStringList& parts) {
    return parts.last() == QLatin1String("exe") ||
           (parts.size() >= 2 && parts.at(parts.size() - 2) == QLatin1String("fd"));
}

void writeEntry(const QString& root, const QByteArray& header, const QByteArray& content,
                const QStringList& topFolders) {
    const qsizetype arrow = header.indexOf(" -> ");
    const QString path = QString::fromUtf8(arrow < 0 ? header : header.left(arrow)).trimmed();
    const QStringList parts = partsOf(path);
    if (parts.isEmpty() || !topFolders.contains(parts.first()))
        return;
    const QString full = root + QLatin1Char('/') + parts.join(QLatin1Char('/'));
    // exists() follows links and is false for a dangling one, so the link itself is tested too;
    // otherwise opening the path for writing would go through it.
    if (QFileInfo::exists(full) || QFileInfo(full).isSymLink())
        return; // the first entry of a path wins
    if (!QDir().mkpath(QFileInfo(full).path()))
        return;
    if (arrow >= 0) {
        const QString target = QString::fromUtf8(header.mid(arrow + 4)).trimmed();
        if (target.isEmpty() || target.contains(QChar(0)))
            return;
        const bool absolute = target.startsWith(QLatin1Char('/'));
        if ((absolute && !onlyReadAsText(parts)) || (!absolute && !staysInside(parts, target)))
            return;
        if (::symlink(QFile::encodeName(target).constData(), QFile::encodeName(full).constData()) !=
            0)
            return;
        return;
    }
    QFile file(full);
    if (file.open(QIODevice::WriteOnly))
        file.write(content);
}

} // namespace

void layOutFiles(QByteArrayView description, const QString& root, const QStringList& topFolders) {
    static const QByteArray kMark = "=== ";
    QByteArray header;
    QByteArray content;
    bool inEntry = false;
    int entries = 0;
    qsizetype at = 0;
    // Refused entries count as well. The 401st header still writes the 400th entry, then ends the
    // loop, and the test after the loop keeps the 401st from being written.
    while (at < description.size() && entries <= 400) {
        qsizetype end = description.indexOf('\n', at);
        const qsizetype next = end < 0 ? description.size() : end + 1;
        // The line keeps its line feed, so content is copied byte for byte; only the header is
        // trimmed.
        const QByteArrayView line = description.sliced(at, next - at);
        if (line.startsWith(kMark)) {
            if (inEntry)
                writeEntry(root, header, content, topFolders);
            header = line.sliced(kMark.size()).toByteArray().trimmed();
            content.clear();
            inEntry = true;
            ++entries;
        } else if (inEntry) {
            content += line.toByteArray();
        }
        at = next;
    }
    if (inEntry && entries <= 400)
        writeEntry(root, header, content, topFolders);
}

QString fixturesDir() {
    return QStringLiteral(ZUNA_FUZZ_FIXTURES_DIR);
}

} // namespace zuna::fuzz
