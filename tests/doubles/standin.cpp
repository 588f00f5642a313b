// Stands in for the product's tools (backup/restore, verification, cleanup, batch tool...) in
// the tests. It takes its name from how it was copied or linked, and its behaviour from a file
// beside it named like it with ".behaviour" added, one "key=value" a line:
//   exit=N        exit status (default 0)
//   sleep_ms=N    time to live before exiting (default 0)
//   ignore_term=1 stay deaf to SIGTERM (only SIGKILL ends it)
// Command-line options override the file: --exit N, --sleep-ms N.
// Every run appends one line to "<path>.calls": the working folder, then each argument, all
// separated by tabs, so that a test can check exactly what the launcher passed; and its process
// id to "<path>.pids", so that a test can see it still runs and end it.
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <fstream>
#include <string>
#include <thread>
#include <unistd.h>

namespace {

std::string selfPath(const char* argv0) {
    // The path it was started under, not the link target: the name is what matters.
    return argv0;
}

} // namespace

int main(int argc, char** argv) {
    const std::string self = selfPath(argv[0]);
    int exitCode = 0;
    long sleepMs = 0;
    bool ignoreTerm = false;

    std::ifstream behaviour(self + ".behaviour");
    std::string line;
    while (std::getline(behaviour, line)) {
        const auto eq = line.find('=');
        if (eq == std::string::npos)
            continue;
        const std::string key = line.substr(0, eq);
        const std::string value = line.substr(eq + 1);
        if (key == "exit")
            exitCode = std::atoi(value.c_str());
        else if (key == "sleep_ms")
            sleepMs = std::atol(value.c_str());
        else if (key == "ignore_term")
            ignoreTerm = value == "1";
    }
    for (int i = 1; i + 1 < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--exit")
            exitCode = std::atoi(argv[i + 1]);
        else if (arg == "--sleep-ms")
            sleepMs = std::atol(argv[i + 1]);
    }

    {
        std::ofstream calls(self + ".calls", std::ios::app);
        char cwd[4096] = {};
        if (!getcwd(cwd, sizeof cwd))
            cwd[0] = '\0';
        calls << cwd;
        for (int i = 1; i < argc; ++i)
            calls << '\t' << argv[i];
        calls << '\n';
        std::ofstream(self + ".pids", std::ios::app) << getpid() << '\n';
    }

    if (ignoreTerm)
        std::signal(SIGTERM, SIG_IGN);
    if (sleepMs > 0)
        std::this_thread::sleep_for(std::chrono::milliseconds(sleepMs));
    return exitCode;
}
