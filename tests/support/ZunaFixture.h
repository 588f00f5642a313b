#pragma once

#include "SystemdDouble.h"

#include <QString>

namespace zuna::test {

// The replication engine's folder of the fixtures (conf/, engines/, logs/).
QString zunaFixtureDir();
// Copies that folder into `folder` (created when missing), for a test that changes its files.
// False when a file cannot be copied.
bool copyZunaFixture(const QString& folder);
// The ZUNA unit of tests/fixtures/zuna/zuna.service.json for the systemd double: its command
// line runs `java` on the wrapper of the engine installed in `zunaHome`, with " init " and the
// engine's conf/sym_service.conf in double quotes.
DoubleUnit zunaServiceUnit(const QString& zunaHome, const QString& java);

} // namespace zuna::test
