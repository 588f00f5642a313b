/*
 * Reads registry values from INI files written for the tests and checks where the path of that
 * file comes from. A lookup takes a key path, matched to a section header, and a value name, both
 * without regard to letter case; what is not found reads as an empty string. The path tests change
 * the environment, which the whole process shares, so ScopedEnv limits each change to one block.
 */
#include "platform/Registry.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QTemporaryDir>

using zuna::platform::Registry;

namespace {

const QString kVostrelKey = QStringLiteral("HKEY_LOCAL_MACHINE\\SOFTWARE\\Orvix\\Vostrel");

// Sets an environment variable for a scope and puts the old value back.
class ScopedEnv {
public:
    // The old state is taken in the initialisers, before the body overwrites the variable. The
    // name is kept as a pointer, so it must outlive the object, as a literal does.
    ScopedEnv(const char* name, const QByteArray& value)
        : m_name(name)
        , m_had(qEnvironmentVariableIsSet(name))
        , m_old(qgetenv(name)) {
        qputenv(name, value);
    }
    ~ScopedEnv() {
        if (m_had)
            qputenv(m_name, m_old);
        else
            qunsetenv(m_name);
    }
    ScopedEnv(const ScopedEnv&) = delete;
    ScopedEnv& operator=(const ScopedEnv&) = delete;

private:
    const char* m_name;
    // qgetenv() gives an empty array for an unset variable and for an empty one; this flag lets
    // the destructor tell them apart.
    bool m_had;
    QByteArray m_old;
};

} // namespace

TEST(Registry, ReadsAValueOfAKeyIgnoringLetterCaseOfTheKeyPath) {
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("registry.ini"));
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("[HKEY_LOCAL_MACHINE\\SOFTWARE\\Orvix\\Vostrel]\n"
               "Base0=/srv/vostrel/bases/store.fdb\n"
               "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Other]\n"
               "Other=1\n");
    // Closing writes out the buffered text before the registry reads the file.
    file.close();
    const Registry registry(path);
    EXPECT_EQ(registry.readString(kVostrelKey, QStringLiteral("Base0")),
              QStringLiteral("/srv/vostrel/bases/store.fdb"));
    EXPECT_EQ(registry.readString(QStringLiteral("hkey_local_machine\\software\\orvix\\vostrel"),
                                  QStringLiteral("base0")),
              QStringLiteral("/srv/vostrel/bases/store.fdb"));
    // "Other" exists, but under another key.
    EXPECT_TRUE(registry.readString(kVostrelKey, QStringLiteral("Other")).isEmpty());
    EXPECT_TRUE(registry
                    .readString(QStringLiteral("HKEY_LOCAL_MACHINE\\SOFTWARE\\Orvix"),
                                QStringLiteral("Base0"))
                    .isEmpty());
}

TEST(Registry, MissingFileReadsEmptyAndIsNotCreated) {
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("none.ini"));
    EXPECT_TRUE(Registry(path).readString(kVostrelKey, QStringLiteral("Base0")).isEmpty());
    EXPECT_FALSE(QFile::exists(path));
}

TEST(Registry, PathComesFromTheEnvironmentOrTheFixedDefault) {
    {
        ScopedEnv env("VOSTREL_REGISTRY", "/tmp/elsewhere/registry.ini");
        EXPECT_EQ(Registry::defaultPath(), QStringLiteral("/tmp/elsewhere/registry.ini"));
        EXPECT_EQ(Registry().path(), QStringLiteral("/tmp/elsewhere/registry.ini"));
    }
    // A variable that is set but empty counts as no path.
    ScopedEnv env("VOSTREL_REGISTRY", "");
    EXPECT_EQ(Registry::defaultPath(), QStringLiteral("/etc/vostrel/registry.ini"));
}
