#include "logwatch/LogLineExpression.h"

#define PCRE2_CODE_UNIT_WIDTH 8
#include <pcre2.h>

#include <cstring>

namespace zuna::logwatch {

namespace {

// How far one line may make the matcher backtrack before it counts as not matching. A real log
// line needs a few hundred steps; only a crafted line comes near.
constexpr uint32_t kMatchLimit = 10'000'000;
// The JIT's own stack, per matcher: what this expression needs is small and does not grow with
// the line.
constexpr PCRE2_SIZE kJitStackStart = 32 * 1024;
constexpr PCRE2_SIZE kJitStackMax = 1024 * 1024;

struct Compiled {
    pcre2_code* code = nullptr;
    bool jit = false;
};

// Compiled at the first use, once for the whole program, and kept until the process ends: a
// pass left running at the program's stop may still be matching.
const Compiled& compiledExpression() {
    static const Compiled compiled = [] {
        Compiled result;
        int error = 0;
        PCRE2_SIZE offset = 0;
        // A line feed ends a line, and nothing else does: "." takes any other byte, whatever
        // newline convention the library was built with.
        pcre2_compile_context* context = pcre2_compile_context_create(nullptr);
        if (context)
            pcre2_set_newline(context, PCRE2_NEWLINE_LF);
        result.code =
            pcre2_compile(reinterpret_cast<PCRE2_SPTR>(kLogLinePattern), PCRE2_ZERO_TERMINATED,
                          PCRE2_CASELESS, &error, &offset, context);
        pcre2_compile_context_free(context);
        if (result.code)
            result.jit = pcre2_jit_compile(result.code, PCRE2_JIT_COMPLETE) == 0;
        return result;
    }();
    return compiled;
}

} // namespace

struct TLogLineMatcher::Data {
    const Compiled& expression = compiledExpression();
    pcre2_match_data* matchData = nullptr;
    pcre2_match_context* context = nullptr;
    pcre2_jit_stack* jitStack = nullptr;

    Data() {
        if (!expression.code)
            return;
        matchData = pcre2_match_data_create_from_pattern(expression.code, nullptr);
        context = pcre2_match_context_create(nullptr);
        if (context) {
            pcre2_set_match_limit(context, kMatchLimit);
            if (expression.jit) {
                jitStack = pcre2_jit_stack_create(kJitStackStart, kJitStackMax, nullptr);
                if (jitStack)
                    pcre2_jit_stack_assign(context, nullptr, jitStack);
            }
        }
    }
    ~Data() {
        pcre2_jit_stack_free(jitStack);
        pcre2_match_context_free(context);
        pcre2_match_data_free(matchData);
    }
    Data(const Data&) = delete;
    Data& operator=(const Data&) = delete;
};

TLogLineMatcher::TLogLineMatcher()
    : m_data(std::make_unique<Data>()) {}

TLogLineMatcher::~TLogLineMatcher() = default;

bool TLogLineMatcher::match(std::string_view line, TLogLineGroups& groups) {
    const Data& data = *m_data;
    if (!data.matchData)
        return false;
    const auto subject = reinterpret_cast<PCRE2_SPTR>(line.data());
    const int rc = data.expression.jit ? pcre2_jit_match(data.expression.code, subject, line.size(),
                                                         0, 0, data.matchData, data.context)
                                       : pcre2_match(data.expression.code, subject, line.size(), 0,
                                                     0, data.matchData, data.context);
    // Not matched, or a limit reached: either way the line is not one of the engine's.
    if (rc <= 0)
        return false;
    const PCRE2_SIZE* ovector = pcre2_get_ovector_pointer(data.matchData);
    for (std::size_t group = 0; group < groups.size(); ++group) {
        const PCRE2_SIZE start = ovector[2 * group];
        const PCRE2_SIZE end = ovector[2 * group + 1];
        groups[group] = start == PCRE2_UNSET ? std::string_view() : line.substr(start, end - start);
    }
    return true;
}

namespace {

// The timestamp "dddd-dd-dd dd:dd:dd,ddd" and the blank behind it, at `at` of a line that has
// room for them.
bool stampAt(const char* at) {
    constexpr char kShape[] = "0000-00-00 00:00:00,000 ";
    for (std::size_t i = 0; i + 1 < sizeof kShape; ++i) {
        if (kShape[i] == '0' ? (at[i] < '0' || at[i] > '9') : at[i] != kShape[i])
            return false;
    }
    return true;
}

constexpr std::size_t kStampAndBlank = 24;

} // namespace

bool TLogLineScanner::match(std::string_view line, TLogLineGroups& groups) {
    const char* const begin = line.data();
    const char* const end = begin + line.size();
    if (line.size() < kStampAndBlank)
        return false;
    // The first timestamp, found by the "-" that is its fifth character.
    const char* const lastStart = end - kStampAndBlank;
    const char* start = begin;
    for (;;) {
        const void* dash =
            std::memchr(start + 4, '-', static_cast<std::size_t>(lastStart - start) + 1);
        if (!dash)
            return false;
        start = static_cast<const char*>(dash) - 4;
        if (stampAt(start))
            break;
        if (++start > lastStart)
            return false;
    }
    const auto find = [end](const char* from, char c) -> const char* {
        return from >= end ? nullptr
                           : static_cast<const char*>(
                                 std::memchr(from, c, static_cast<std::size_t>(end - from)));
    };
    // "] [" at a name's closing bracket: the next name opens.
    const auto opensNext = [end](const char* close) {
        return end - close > 2 && close[1] == ' ' && close[2] == '[';
    };
    // The level word ends at the first " [" that opens three names and a blank. A place where
    // that fails fails again for every " [" up to its first name's "]", so the next try starts
    // behind that "]"; where a "]" is missing, no place further on has its three either.
    const char* const level = start + kStampAndBlank;
    const char* from = level;
    for (;;) {
        const char* const open = find(from + 1, '[');
        if (!open)
            return false;
        if (open[-1] != ' ') {
            from = open;
            continue;
        }
        const char* const close1 = find(open + 1, ']');
        if (!close1)
            return false;
        if (!opensNext(close1)) {
            from = close1;
            continue;
        }
        const char* const close2 = find(close1 + 3, ']');
        if (!close2)
            return false;
        if (!opensNext(close2)) {
            from = close1;
            continue;
        }
        const char* const close3 = find(close2 + 3, ']');
        if (!close3)
            return false;
        if (end - close3 < 2 || close3[1] != ' ') {
            from = close1;
            continue;
        }
        const auto view = [](const char* a, const char* b) {
            return std::string_view(a, static_cast<std::size_t>(b - a));
        };
        groups[0] = view(start, end);
        groups[1] = view(start, level - 1);
        groups[2] = view(level, open - 1);
        groups[3] = view(open + 1, close1);
        groups[4] = view(close1 + 3, close2);
        groups[5] = view(close2 + 3, close3);
        groups[6] = view(close3 + 2, end);
        return true;
    }
}

bool TLogLineMatcher::compiled() {
    return compiledExpression().code != nullptr;
}

bool TLogLineMatcher::jitCompiled() {
    return compiledExpression().jit;
}

} // namespace zuna::logwatch
