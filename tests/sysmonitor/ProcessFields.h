#pragma once

#include "sysmonitor/UWMI.h"

#include <QStringList>

namespace zuna::test {

// Every value of a process record, in the order of its declaration: two records compare whole.
inline QStringList fieldsOf(const zuna::TprocessInfos& p) {
    return {p.ElapsedTime,
            p.PID,
            p.Priority,
            p.PeakPageFileUsage,
            p.PeakVirtualSize,
            p.PeakWorkingSetSize,
            p.ThreadCount,
            p.VirtualSize,
            p.WorkingSetSize,
            p.WriteOperationCount,
            p.PercentProcessorTime,
            p.HandleCount,
            p.UserModeTime,
            p.KernelModeTime,
            p.WorkingSet,
            p.WorkingSetPeak,
            p.WorkingSetPrivate,
            p.PageFileBytesPeak};
}

} // namespace zuna::test
