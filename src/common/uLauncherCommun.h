#pragma once

#include "common/DateTime.h"

#include <QString>
#include <QtGlobal>

// Vocabulary shared by the main window, the database pass and the parameter updates.

namespace zuna {

// Which value column of a parameter row an update writes.
enum class TypeValue { TypeString, TypeInteger, TypeFloat };

// Whether something runs: -1 not yet known, 0 no, 1 yes.
using TRunFlag = qint8;
inline constexpr TRunFlag kRunUnknown = -1;
inline constexpr TRunFlag kRunNo = 0;
inline constexpr TRunFlag kRunYes = 1;

// One product parameter as read from GENPARAM. Type and code stay 0 when the base has no such
// row, so that a write-back with this record finds no row and changes nothing.
struct TGENPARAM {
    qint32 PRMTYPE = 0;
    qint32 PRMCODE = 0;
    QString PRMSTRING;
    qint32 PRMINTEGER = 0;
};

// A schedule: the next run, the last run and a time of day.
struct TPlanifTime {
    TDateTime Prochain = 0;
    TDateTime Dernier = 0;
    TDateTime Tps = 0;
};

} // namespace zuna
