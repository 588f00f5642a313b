#pragma once

// What the launcher could not write to its own files: its settings file (the replication log's
// read position included), the day's log file and the store of records waiting for the log
// servers.
// Each writer says how its last write went; the supervision cycle shows a failing write on the
// board and tells the log servers, once per change, and the writers keep what they could not
// write in memory and write it again later. Any thread.

#include <QMutex>
#include <QString>

#include <array>
#include <optional>

namespace zuna {

enum class TWriteTarget { Settings, DayFile, Store };
inline constexpr int kWriteTargets = 3;

// A write that failed: the file it was meant for and the system's reason.
struct TWriteProblem {
    QString path;
    QString reason;

    friend bool operator==(const TWriteProblem&, const TWriteProblem&) = default;
};

using TWriteProblems = std::array<std::optional<TWriteProblem>, kWriteTargets>;

class WriteHealth {
public:
    void failed(TWriteTarget target, const QString& path, const QString& reason);
    void succeeded(TWriteTarget target);
    std::optional<TWriteProblem> problem(TWriteTarget target) const;
    // Every target's last outcome, read at once.
    TWriteProblems problems() const;

private:
    mutable QMutex m_lock;
    TWriteProblems m_problems;
};

} // namespace zuna
