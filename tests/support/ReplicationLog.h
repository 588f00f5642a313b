#pragma once

// Lines as the replication engine writes them to its log, numbered so that a test knows each
// one: a steady mix of information from several components, the pull and push services'
// status lines, a few warnings, and errors followed by their stack trace.
//
// Without Qt, so that the writer program and the benchmark's generator use it too.

#include <cstdint>
#include <cstdio>
#include <string>

namespace zuna::test {

struct ReplicationLogLine {
    std::string text;      // the whole line, its line feed included
    std::string level;     // the level word; empty for a line of a stack trace
    std::string component; // the second bracketed name
    std::string message;   // what follows the third bracketed name
};

// The n-th line of the log (n from 0). Of every 100 lines: 10 from the pull and push services,
// 83 of information from other components (one in ten thousand mentions a failure), 2
// warnings, 1 error and the 2 lines of its stack trace, and 2 more of information. Messages
// run from about 60 to 230 characters.
inline ReplicationLogLine replicationLogLine(std::uint64_t n) {
    ReplicationLogLine line;
    const unsigned kind = static_cast<unsigned>(n % 100);
    const unsigned long long seconds = n / 4;
    const unsigned ms = static_cast<unsigned>((n * 7919) % 1000);
    char stamp[32];
    std::snprintf(stamp, sizeof stamp, "2026-12-%02llu %02llu:%02llu:%02llu,%03u",
                  15 + (seconds / 86400) % 14, (seconds / 3600) % 24, (seconds / 60) % 60,
                  seconds % 60, ms);
    // A tail of varying length, so that lines fall differently across reads.
    const std::string tail(static_cast<std::size_t>((n * 37) % 120), 'x');
    const std::string number = std::to_string(n);
    std::string thread;
    if (kind == 98 || kind == 99) {
        line.text =
            "\tat org.jumpmind.symmetric.service.impl.PushService.pushData(PushService.java:" +
            number + ")\n";
        return line;
    }
    if (kind < 10) {
        const bool pull = kind % 2 == 0;
        line.level = "INFO";
        line.component = pull ? "PullService" : "PushService";
        thread = pull ? "magasin-0042-pull-1" : "magasin-0042-push-1";
        line.message = pull ? "Pull data received from central:000:000 on queue default. " +
                                  number + " rows and 3 batches were processed. " + tail
                            : "Push data sent to central:000:000. " + number +
                                  " rows and 1 batches were processed. " + tail;
    } else if (kind == 95 || kind == 96) {
        line.level = "WARN";
        line.component = "RouterService";
        thread = "magasin-0042-job-3";
        line.message = "Routing took longer than expected: " + number + " ms " + tail;
    } else if (kind == 97) {
        line.level = "ERROR";
        line.component = "PushService";
        thread = "magasin-0042-push-1";
        line.message = "Could not communicate with central:000:000 at "
                       "http://central.vostrel.example:31415/sync/central-000 because: "
                       "Connection refused " +
                       number;
    } else {
        static const char* const components[] = {
            "RouterService",    "DataGapFastDetector",  "PurgeService",
            "StatisticManager", "OutgoingBatchService", "NodeCommunicationService"};
        line.level = "INFO";
        line.component = components[n % 6];
        thread = "magasin-0042-job-" + std::to_string(n % 9);
        line.message = (n % 10000 == 50 ? "failure of gap detection reported on last run, line "
                                        : "Done with the job in the expected time, line ") +
                       number + " " + tail;
    }
    line.text = std::string(stamp) + " " + line.level + " [magasin-0042] [" + line.component +
                "] [" + thread + "] " + line.message + "\n";
    return line;
}

} // namespace zuna::test
