/*
 * Lists, adds and removes Samba user shares by running `net usershare` and interpreting its exit
 * status and output. Each operation builds its arguments through netArguments, waits at most
 * kNetTimeoutMs and judges the run with succeeded. Folder and share names pass through the same
 * two normalising functions when adding, deleting and looking up, so a share added under one
 * spelling is found again under the other. The class holds only the configuration path; shares are
 * read anew for each listing.
 */
#include "sysmonitor/uNetWorkShare.h"

#include "platform/ProgramRunner.h"

#include <QStringList>

namespace zuna {

namespace {

// `net usershare` only touches files: a few seconds is plenty.
constexpr int kNetTimeoutMs = 15000;
// The system's messages are kept to this length.
constexpr int kMaxMessage = 255;

// Everyone ("S-1-1-0") may read; written as a SID so that no name service is needed.
const QString kEveryoneRead = QStringLiteral("S-1-1-0:R");

// Letter case of A to Z only, as share names compare.
bool equalIgnoringAsciiCase(const QString& a, const QString& b) {
    // Equal lengths also keep b.at(i) within bounds in the loop below.
    if (a.size() != b.size())
        return false;
    for (qsizetype i = 0; i < a.size(); ++i) {
        QChar x = a.at(i);
        QChar y = b.at(i);
        // Only the 26 ASCII letters fold: "docs" equals "DOCS", while "é" and "É" stay different.
        if (x.unicode() >= 'a' && x.unicode() <= 'z')
            x = QChar(x.unicode() - 'a' + 'A');
        if (y.unicode() >= 'a' && y.unicode() <= 'z')
            y = QChar(y.unicode() - 'a' + 'A');
        if (x != y)
            return false;
    }
    return true;
}

// What net said when it failed: its error text, else its output, else its exit status.
QString failureOf(const platform::ProgramRun& run) {
    QString message;
    if (!run.started)
        message = QStringLiteral("Impossible de lancer net : %1").arg(run.errorText);
    else if (run.timedOut)
        message = QStringLiteral("net ne répond pas");
    else
        message = QString::fromUtf8(run.errors).trimmed();
    // A run that started and finished in time but wrote no error text gets this far with an empty
    // message.
    if (message.isEmpty())
        message = QString::fromUtf8(run.output).trimmed();
    if (message.isEmpty())
        message = QStringLiteral("net a échoué (code %1)").arg(run.exitCode);
    return message.left(kMaxMessage);
}

// The exit code counts only for a run that ended, so a zero code alone is not enough.
bool succeeded(const platform::ProgramRun& run) {
    return run.ended && run.exitCode == 0;
}

// The blocks of `net usershare info`: "[name]" then lines of key=value.
QList<TNetworkShare> parseShares(const QString& text) {
    QList<TNetworkShare> shares;
    const QStringList lines = text.split(QLatin1Char('\n'));
    for (const QString& raw : lines) {
        // A leftover carriage return would hide the closing "]" of a header and end up in the
        // values.
        const QString line = raw.endsWith(QLatin1Char('\r')) ? raw.chopped(1) : raw;
        if (line.startsWith(QLatin1Char('[')) && line.endsWith(QLatin1Char(']'))) {
            // "[Docs]" has 6 characters, so 4 are taken from index 1: "Docs". Path and comment
            // stay empty until their lines come.
            shares.append({line.mid(1, line.size() - 2), QString(), QString()});
            continue;
        }
        // Text before the first header belongs to no share, and last() needs a non-empty list.
        if (shares.isEmpty())
            continue;
        // The first "=" separates, so a value may hold more of them: "comment=a=b" gives "a=b".
        const qsizetype eq = line.indexOf(QLatin1Char('='));
        if (eq < 0)
            continue;
        const QStringView key = QStringView(line).left(eq);
        if (key == QLatin1String("path"))
            shares.last().path = line.mid(eq + 1);
        else if (key == QLatin1String("comment"))
            shares.last().comment = line.mid(eq + 1);
    }
    return shares;
}

} // namespace

// toStdString encodes as UTF-8, which message() decodes again, so accents survive.
ENetworkShareError::ENetworkShareError(const QString& message)
    : std::runtime_error(message.toStdString()) {}

Tnetwork::Tnetwork(QString smbConf)
    : m_smbConf(std::move(smbConf)) {}

// Removes one separator at most: "/srv/data/" becomes "/srv/data", and "/" stays as it is.
QString Tnetwork::normalisedFolder(const QString& path) {
    QString folder = path;
    // The root keeps its only separator.
    if (folder.size() > 1 && folder.endsWith(QLatin1Char('/')))
        folder.chop(1);
    return folder;
}

// Separators are removed wherever they stand, not cut at: "\docs" gives "docs", but "a/b" gives
// "ab".
QString Tnetwork::normalisedShareName(const QString& name) {
    QString share = name;
    share.remove(QLatin1Char('\\'));
    share.remove(QLatin1Char('/'));
    return share;
}

QStringList Tnetwork::netArguments(const QStringList& command) const {
    // "-s" must come before the subcommand, because the add and delete commands carry a "--" after
    // which nothing is read as an option.
    QStringList arguments;
    if (!m_smbConf.isEmpty())
        arguments << QStringLiteral("-s") << m_smbConf;
    return arguments + command;
}

bool Tnetwork::listShares(QList<TNetworkShare>& shares, QString* error) const {
    // Cleared before the run, so a failure leaves an empty list and not the caller's earlier
    // entries.
    shares.clear();
    const platform::ProgramRun run =
        platform::runProgram(QStringLiteral("net"),
                             netArguments({QStringLiteral("usershare"), QStringLiteral("info"),
                                           QStringLiteral("--long")}),
                             kNetTimeoutMs);
    if (!succeeded(run)) {
        if (error)
            *error = failureOf(run);
        return false;
    }
    shares = parseShares(QString::fromUtf8(run.output));
    return true;
}

bool Tnetwork::isFolderShared(const QString& FullFolderPath, const QString& networkName) const {
    const QString folder = normalisedFolder(FullFolderPath);
    const QString name = normalisedShareName(networkName);
    QList<TNetworkShare> shares;
    if (!listShares(shares))
        return false;
    for (const TNetworkShare& share : std::as_const(shares)) {
        // Name and folder must match in the same entry; the same name on another folder does not
        // count.
        if (equalIgnoringAsciiCase(share.name, name) && normalisedFolder(share.path) == folder)
            return true;
    }
    return false;
}

bool Tnetwork::FolderShareAdd(const QString& Path, const QString& netname,
                              const QString& Remark) const {
    // "--" ends net's options: a name or a remark that begins with "-" stays a name or a remark.
    const platform::ProgramRun run = platform::runProgram(
        QStringLiteral("net"),
        netArguments({QStringLiteral("usershare"), QStringLiteral("add"), QStringLiteral("--"),
                      normalisedShareName(netname), normalisedFolder(Path), Remark, kEveryoneRead,
                      QStringLiteral("guest_ok=n")}),
        kNetTimeoutMs);
    // Failure leaves only by this exception, so the returned value is never false.
    if (!succeeded(run))
        throw ENetworkShareError(failureOf(run));
    return true;
}

bool Tnetwork::FolderShareDel(const QString& netname) const {
    const platform::ProgramRun run =
        platform::runProgram(QStringLiteral("net"),
                             netArguments({QStringLiteral("usershare"), QStringLiteral("delete"),
                                           QStringLiteral("--"), normalisedShareName(netname)}),
                             kNetTimeoutMs);
    // The reason for a failure is dropped here; callers learn only that the deletion did not
    // succeed.
    return succeeded(run);
}

} // namespace zuna
