#pragma once

#include <QString>

namespace zuna::platform {

// The machine's registry values the product keeps, in a profile file of ours: one section per
// key path, named as the key ("[HKEY_LOCAL_MACHINE\SOFTWARE\Orvix\Vostrel]"), one line per
// value ("Base0=/srv/vostrel/bases/store.fdb").
class Registry {
public:
    // The file named by VOSTREL_REGISTRY, else /etc/vostrel/registry.ini.
    static QString defaultPath();

    explicit Registry(QString path = defaultPath());

    const QString& path() const { return m_path; }

    // A string value, read only (nothing is created); empty when the file, the key or the
    // value is missing. Key paths match ignoring letter case, as the registry's do.
    QString readString(const QString& keyPath, const QString& valueName) const;

private:
    QString m_path;
};

} // namespace zuna::platform
