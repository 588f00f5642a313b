#pragma once

#include <QString>

namespace zuna::platform {

// Programs started with the desktop session: the XDG autostart entries of one folder, each a
// file "<name>.desktop" whose Exec line is the program to run.
class Autostart {
public:
    // The first folder of XDG_CONFIG_DIRS followed by "/autostart", else /etc/xdg/autostart.
    static QString defaultFolder();

    explicit Autostart(QString folder = defaultFolder());

    const QString& folder() const { return m_folder; }
    QString entryPath(const QString& name) const;

    // The Exec value of the entry as written; empty when there is no such entry.
    QString exec(const QString& name) const;
    // Makes the entry start `program`. The file is rewritten only when its Exec differs from
    // the program's; false with `error` set when it cannot be written.
    [[nodiscard]] bool ensure(const QString& name, const QString& program, QString* error);

    // The Exec value that runs `program` with no argument: quoted when the path holds a
    // character the entry format reserves.
    static QString execValueFor(const QString& program);

private:
    QString m_folder;
};

} // namespace zuna::platform
