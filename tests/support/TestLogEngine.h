#pragma once

#include "eventlog/uLog.h"

#include <QDir>
#include <QTemporaryDir>

namespace zuna::test {

// The event-log engine of a test that builds the main window: installed for the test's life,
// its store and log files in a temporary folder, passes driven by the test (no thread), and
// no time spent on final sends when it is released.
class TestLogEngine {
public:
    TestLogEngine()
        : m_installed(m_engine) {
        m_engine.setStorageFileName(m_dir.filePath(QStringLiteral("launcher-zuna.log.tmp")));
        m_engine.setLogFileName(
            m_dir.filePath(QStringLiteral("logs/log_{%APP}_{%INST}_{%DATE}.log")));
        m_engine.setAutoRun(false);
        m_engine.setSynchronized(false);
        m_engine.setFinalSendDelay(0);
    }

    TLog& engine() { return m_engine; }

private:
    QTemporaryDir m_dir;
    TLog m_engine;
    ScopedLogEngine m_installed;
};

} // namespace zuna::test
