#pragma once

#include "common/DateTime.h"

#include <QString>

namespace zuna {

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
