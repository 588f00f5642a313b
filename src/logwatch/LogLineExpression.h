#pragma once

#include <array>
#include <cstddef>
#include <memory>
#include <string_view>

namespace zuna::logwatch {

// The expression that splits a line of the replication engine's log: 1 the timestamp, 2 the
// level word, 3 to 5 the three bracketed names (4 is the component that wrote the line), 6 the
// message. Matched case-insensitively, anywhere in the line.
inline constexpr char kLogLinePattern[] =
    R"re((\d{4}-\d{2}-\d{2} \d{2}:\d{2}:\d{2},\d{3}) (.*?) \[([^]]*)\] \[([^]]*)\] \[([^]]*)\] (.*))re";

// The six groups of a matched line, as views into the line's bytes (index 0 is the whole match).
using TLogLineGroups = std::array<std::string_view, 7>;

// Matches lines against the expression, on their bytes (no text decoding, so a line with bytes
// that are not UTF-8 still matches). The expression is compiled once for the whole program, with
// PCRE2's JIT compiler when the machine has it; each matcher holds its own match data, so one
// matcher per thread. A line that would need an unreasonable amount of backtracking does not
// match rather than stall the pass.
class TLogLineMatcher {
public:
    TLogLineMatcher();
    ~TLogLineMatcher();
    TLogLineMatcher(const TLogLineMatcher&) = delete;
    TLogLineMatcher& operator=(const TLogLineMatcher&) = delete;

    // True when the expression matches the line; `groups` then holds the six groups.
    bool match(std::string_view line, TLogLineGroups& groups);

    // The expression compiled and usable; false only when PCRE2 refused it (which the tests
    // would show at once).
    static bool compiled();
    // The JIT compiler is in use.
    static bool jitCompiled();

private:
    struct Data;
    std::unique_ptr<Data> m_data;
};

// The same expression read directly on the line's bytes, which is what the watcher runs on every
// line: the same answer and the same six groups as TLogLineMatcher (the expression has no letter,
// so matching it case-insensitively changes nothing, and its "." takes any byte of a line, which
// holds no line feed), in time that grows only with the line's length, whatever the line. The
// expression matches at the first timestamp followed by a blank, if anywhere (a later start only
// leaves fewer places for the names), with the level word ending at the first " [" behind it that
// opens three bracketed names followed by a blank; a name holds no "]".
class TLogLineScanner {
public:
    // True when the expression matches the line; `groups` then holds the six groups.
    static bool match(std::string_view line, TLogLineGroups& groups);
};

} // namespace zuna::logwatch
