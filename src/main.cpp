#include "supervisor/ProgramStart.h"

// The program's version, stamped into its own section of the executable, where the version
// reader finds it (the Linux stand-in for a file version resource).
extern "C" {
[[gnu::used, gnu::section(".zuna_version")]] const char kZunaFileVersion[] = ZUNA_VERSION_TEXT;
}

int main(int argc, char** argv) {
    return zuna::runLauncher(argc, argv);
}
