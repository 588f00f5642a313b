/*
 * Keeps an autostart entry in step with the program it must run. A call to ensure builds the Exec
 * value, compares it with the one read back from the entry, and writes the file anew only on a
 * difference. The comparison is made on the escaped text, so execValueFor must produce exactly the
 * form that exec reads from the file. The folder given at construction is the sole state.
 */
#include "platform/Autostart.h"

#include "platform/SystemError.h"

#include <QDir>
#include <QFile>
#include <QSaveFile>

namespace zuna::platform {

namespace {

const QString kExecKey = QStringLiteral("Exec=");

} // namespace

QString Autostart::defaultFolder() {
    const QString dirs = qEnvironmentVariable("XDG_CONFIG_DIRS");
    // An empty first item, as in ":/etc/xdg", counts as unset and gives the default.
    const QString first = dirs.section(QLatin1Char(':'), 0, 0);
    return (first.isEmpty() ? QStringLiteral("/etc/xdg") : first) + QStringLiteral("/autostart");
}

Autostart::Autostart(QString folder)
    : m_folder(std::move(folder)) {}

QString Autostart::entryPath(const QString& name) const {
    return QDir(m_folder).filePath(name + QStringLiteral(".desktop"));
}

QString Autostart::exec(const QString& name) const {
    QFile file(entryPath(name));
    if (!file.open(QIODevice::ReadOnly | QIODevice::Text))
        return {};
    bool inEntry = false;
    while (!file.atEnd()) {
        const QString line = QString::fromUtf8(file.readLine()).trimmed();
        // Each group header switches the state, so an Exec under another group, such as a desktop
        // action, is not taken for the entry's own.
        if (line.startsWith(QLatin1Char('[')))
            inEntry = line == QLatin1String("[Desktop Entry]");
        else if (inEntry && line.startsWith(kExecKey))
            return line.mid(kExecKey.size());
    }
    return {};
}

// Two layers of escaping, in this order: for /opt/a$b the quoted argument is "/opt/a\$b", and the
// file then holds "/opt/a\\$b". The exec method undoes neither.
QString Autostart::execValueFor(const QString& program) {
    // Reserved characters of an Exec line ask for a quoted argument, inside which the double
    // quote, backquote, dollar and backslash are escaped; a field code's % is doubled in either
    // form.
    static const QString reserved = QStringLiteral(" \t\n\"'\\><~|&;$*?#()`");
    bool quote = false;
    for (const QChar c : program) {
        if (reserved.contains(c))
            quote = true;
    }
    QString value;
    for (const QChar c : program) {
        if (c == QLatin1Char('%'))
            value += QStringLiteral("%%");
        else if (quote && (c == QLatin1Char('"') || c == QLatin1Char('`') ||
                           c == QLatin1Char('$') || c == QLatin1Char('\\')))
            value += QLatin1Char('\\') + QString(c);
        else
            value += c;
    }
    if (quote)
        value = QLatin1Char('"') + value + QLatin1Char('"');
    // The file format escapes a backslash once more.
    return value.replace(QLatin1Char('\\'), QStringLiteral("\\\\"));
}

bool Autostart::ensure(const QString& name, const QString& program, QString* error) {
    const QString value = execValueFor(program);
    if (exec(name) == value)
        return true;
    if (!QDir().mkpath(m_folder)) {
        setError(error, QStringLiteral("cannot create %1").arg(m_folder));
        return false;
    }
    // Both values go in through one arg call: with chained calls, a %2 inside the name would be
    // taken as a place to fill.
    const QByteArray content = QStringLiteral("[Desktop Entry]\n"
                                              "Type=Application\n"
                                              "Name=%1\n"
                                              "Exec=%2\n"
                                              "Terminal=false\n"
                                              "X-GNOME-Autostart-enabled=true\n")
                                   .arg(name, value)
                                   .toUtf8();
    // QSaveFile writes to a temporary file and renames it at commit, so a failure before that
    // leaves the old entry whole.
    QSaveFile file(entryPath(name));
    if (!file.open(QIODevice::WriteOnly) || file.write(content) != content.size()) {
        setError(error, file.errorString());
        file.cancelWriting();
        return false;
    }
    // Read by every user's session.
    file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ReadGroup |
                        QFileDevice::ReadOther);
    if (!file.commit()) {
        setError(error, file.errorString());
        return false;
    }
    return true;
}

} // namespace zuna::platform
