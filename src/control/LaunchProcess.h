#pragma once

#include "platform/ProgramRunner.h"

#include <QString>

#include <climits>
#include <functional>

namespace zuna {

// What a wait gives when the program's stop ended it before the program it waited for: no
// exit status can read so. The program waited for keeps running.
inline constexpr int kWaitInterrupted = INT_MIN;

// Asked between two slices of a wait: true ends the wait (the program's stop).
using TStopWaiting = std::function<bool()>;

// How long ExecAndWaitTimeout lets a program it asked to end take before ending it by force.
inline constexpr int kTerminateGraceMs = 2000;

// The exit status of a program that started but could not be loaded: the dynamic loader's when
// a library it needs is missing (and a shell's for a command it cannot find). The product's tools
// never end so of their own: the launcher reads it as a start that failed.
inline constexpr int kNotLoadedExitCode = 127;
// Why such a program did not run.
QString notLoadedText();

// The folder of a program path, with its trailing "/"; a path in double quotes loses its first
// and last characters first. Empty when the path holds no folder.
QString LaunchDirOf(const QString& programPath);

// Starts a program directly (no shell), with its arguments split as Windows programs split them,
// in `workingFolder` (the program's own folder when empty or blank). `show` has no meaning on
// Linux: the product's tools have no window to hide. The result has not started when the start
// failed; its errorNumber() and errorText() then say why.
platform::RunningProgram ShellLaunch(const QString& programPath, const QString& arguments,
                                     bool show, const QString& workingFolder);

// Waits for the end of the program, a slice at a time, turning the event loop between slices
// unless `noMessages`. The exit code; -1 when it was ended by a signal or cannot be known;
// kWaitInterrupted when `stopWaiting` said so first (the program runs on).
int WaitProcessEnd(platform::RunningProgram& program, bool noMessages, int sliceMs,
                   const TStopWaiting& stopWaiting = {});

// Runs a program and waits for its end. The exit code, -1 when the start failed. `resultText`
// is "Retour du process : \"<code>\"", or after a failed start
// "Code : \"<error number>\" - Libelle : \"<system message>\"".
int ExecAndWait(QString& resultText, const QString& programPath, const QString& arguments,
                bool show, const QString& workingFolder, bool noMessages, int sliceMs);

// As ExecAndWait, but a program still running after `timeLimitSeconds` is told to end (SIGTERM),
// ended by force (SIGKILL) if it outlives `graceMs` more, and then reads as -1. When
// `stopWaiting` says so first, the wait ends with kWaitInterrupted and the program runs on.
int ExecAndWaitTimeout(QString& resultText, const QString& programPath, const QString& arguments,
                       int timeLimitSeconds, bool show, const QString& workingFolder,
                       bool noMessages, int sliceMs, int graceMs = kTerminateGraceMs,
                       const TStopWaiting& stopWaiting = {});

} // namespace zuna
