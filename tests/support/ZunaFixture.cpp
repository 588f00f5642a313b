/*
 * Prepares the engine's fixture files for tests, as a copy they may change or as a unit for the
 * systemd double. The copy mirrors the folder file by file and stops at the first failure, leaving
 * what was already copied. The unit comes from a JSON file whose placeholders are filled with the
 * caller's paths.
 */
#include "ZunaFixture.h"

#include "TestEnv.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

namespace zuna::test {

QString zunaFixtureDir() {
    return fixturesDir() + QStringLiteral("/zuna");
}

bool copyZunaFixture(const QString& folder) {
    const QDir source(zunaFixtureDir());
    // Only files are listed, so an empty folder of the fixtures is not recreated.
    QDirIterator it(source.path(), QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString from = it.next();
        const QString to = QDir(folder).filePath(source.relativeFilePath(from));
        if (!QDir().mkpath(QFileInfo(to).path()))
            return false;
        // QFile::copy refuses to overwrite, so a file left by an earlier copy goes first.
        QFile::remove(to);
        if (!QFile::copy(from, to))
            return false;
        // A copy takes its source's permissions; without this, read-only fixtures would give files
        // the test's user cannot write.
        QFile::setPermissions(to, QFile::ReadOwner | QFile::WriteOwner | QFile::ReadGroup |
                                      QFile::ReadOther);
    }
    return true;
}

DoubleUnit zunaServiceUnit(const QString& zunaHome, const QString& java) {
    DoubleUnit unit;
    QFile file(zunaFixtureDir() + QStringLiteral("/zuna.service.json"));
    if (!file.open(QIODevice::ReadOnly)) {
        ADD_FAILURE() << "cannot read " << file.fileName().toStdString();
        return unit;
    }
    // Invalid JSON or a missing key yields empty values down the chain, which the check on name
    // and command line catches.
    const QJsonObject json = QJsonDocument::fromJson(file.readAll())
                                 .object()
                                 .value(QStringLiteral("units"))
                                 .toArray()
                                 .first()
                                 .toObject();
    const auto fill = [&](QString text) {
        return text.replace(QStringLiteral("${ZUNA_HOME}"), zunaHome)
            .replace(QStringLiteral("${JAVA}"), java);
    };
    unit.name = json.value(QStringLiteral("name")).toString();
    unit.description = json.value(QStringLiteral("description")).toString();
    for (const QJsonValue& argument : json.value(QStringLiteral("exec")).toArray())
        unit.execStart.append(fill(argument.toString()));
    unit.unitFileState = json.value(QStringLiteral("unitFileState")).toString();
    unit.running = json.value(QStringLiteral("running")).toBool();
    // The failure is recorded without stopping the test, and the incomplete unit is still
    // returned.
    if (unit.name.isEmpty() || unit.execStart.isEmpty())
        ADD_FAILURE() << "malformed " << file.fileName().toStdString();
    return unit;
}

} // namespace zuna::test
