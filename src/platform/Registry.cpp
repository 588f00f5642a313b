/*
 * Looks up string values by handing each request, with the path fixed at construction, to a
 * ProfileFile.
 */
#include "platform/Registry.h"

#include "platform/ProfileFile.h"

namespace zuna::platform {

QString Registry::defaultPath() {
    const QString fromEnvironment = qEnvironmentVariable("VOSTREL_REGISTRY");
    // A variable set but empty counts as unset.
    return fromEnvironment.isEmpty() ? QStringLiteral("/etc/vostrel/registry.ini")
                                     : fromEnvironment;
}

Registry::Registry(QString path)
    : m_path(std::move(path)) {}

QString Registry::readString(const QString& keyPath, const QString& valueName) const {
    // Built anew per call, so no ProfileFile outlives a read.
    return ProfileFile(m_path).readString(keyPath, valueName);
}

} // namespace zuna::platform
