#pragma once

#include <QtGlobal>

// Vocabulary shared by the main window and the parameter updates.

// Which value column of a parameter row an update writes.
enum class TypeValue { TypeString, TypeInteger, TypeFloat };

// Whether something runs: -1 not yet known, 0 no, 1 yes.
using TRunFlag = qint8;
inline constexpr TRunFlag kRunUnknown = -1;
inline constexpr TRunFlag kRunNo = 0;
inline constexpr TRunFlag kRunYes = 1;
