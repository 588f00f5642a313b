#pragma once

#include "eventlog/uLog.h"

namespace zuna {

// One record as the launcher's units log it, its fields named so that two texts cannot trade
// places: Log({.module = "Main", .ref = guid, .key = "Status", .value = "Launcher OK",
// .level = logInfo, .send = ltServer}). The override flag is always on: a record the launcher
// logs keeps every destination it names.
struct TLogCall {
    QString module;
    QString ref;
    QString key;
    QString value;
    TLogLevel level = logInfo;
    // Period handed to the log server; -1 takes the engine's default.
    qint32 freq = 0;
    TLogType send = ltLocal;
};

inline void Log(const TLogCall& call) {
    LogEngine().Log(call.module, call.ref, call.key, call.value, call.level, true, call.freq,
                    call.send);
}

} // namespace zuna
