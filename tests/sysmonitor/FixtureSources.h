#pragma once

#include "TestEnv.h"
#include "sysmonitor/UWMI.h"

namespace zuna::test {

// The system queries' sources pointed at a captured machine under tests/fixtures/system/.
inline TWmiSources fixtureSources(const char* machine) {
    const QString root = fixturesDir() + QStringLiteral("/system/") + QString::fromUtf8(machine);
    TWmiSources sources;
    sources.procRoot = root + QStringLiteral("/proc");
    sources.sysRoot = root + QStringLiteral("/sys");
    sources.osReleasePath = root + QStringLiteral("/etc/os-release");
    return sources;
}

} // namespace zuna::test
