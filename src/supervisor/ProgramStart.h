#pragma once

namespace zuna {

// The program's entry: prepares the shared objects, refuses a second copy in the session,
// creates the main window and runs the event loop until the launcher is told to quit.
// Returns the process exit code.
int runLauncher(int& argc, char** argv);

} // namespace zuna
