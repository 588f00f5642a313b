#include "logwatch/LogLineExpression.h"

#define PCRE2_CODE_UNIT_WIDTH 8
#include <pcre2.h>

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
        result.code =
            pcre2_compile(reinterpret_cast<PCRE2_SPTR>(kLogLinePattern), PCRE2_ZERO_TERMINATED,
                          PCRE2_CASELESS, &error, &offset, nullptr);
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

bool TLogLineMatcher::compiled() {
    return compiledExpression().code != nullptr;
}

bool TLogLineMatcher::jitCompiled() {
    return compiledExpression().jit;
}

} // namespace zuna::logwatch
