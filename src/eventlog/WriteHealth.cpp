/*
 * Keeps each target's latest failure in its slot until a success empties it; one lock guards every
 * access, and readers get copies.
 */
#include "eventlog/WriteHealth.h"

namespace zuna {

namespace {

std::size_t slot(TWriteTarget target) {
    // The enumerator's value is the array index (DayFile gives 1), so kWriteTargets must grow with
    // the enum.
    return static_cast<std::size_t>(target);
}

} // namespace

void WriteHealth::failed(TWriteTarget target, const QString& path, const QString& reason) {
    QMutexLocker lock(&m_lock);
    m_problems[slot(target)] = TWriteProblem{path, reason};
}

void WriteHealth::succeeded(TWriteTarget target) {
    QMutexLocker lock(&m_lock);
    m_problems[slot(target)].reset();
}

std::optional<TWriteProblem> WriteHealth::problem(TWriteTarget target) const {
    QMutexLocker lock(&m_lock);
    return m_problems[slot(target)];
}

TWriteProblems WriteHealth::problems() const {
    QMutexLocker lock(&m_lock);
    return m_problems;
}

} // namespace zuna
