// Throughput of the launcher's command line work, natively: splitting its own
// command line (split_command_line) and building the child's
// (build_command_line, quoting mode), in code units per second, at 1 KiB,
// 32 KiB and 1 MiB of text. Besides ordinary text it runs the inputs that
// would expose work growing faster than the text: one long backslash run
// before a quote, nothing but quotes, and a great many short elements.
//
// The cost per code unit must not grow with size: a case whose 1 MiB rate
// falls below half its 1 KiB rate is flagged.
//
// Prints rows of one Markdown table (measure | result | aim | reading); the
// header is printed by tools/bench.sh. Build it optimized.

#include <malloc.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "launcher/child_command_line.h"
#include "runtime/command_line.h"

namespace {

constexpr std::size_t SIZES[] = {1024, 32 * 1024, 1024 * 1024};
constexpr const char* SIZE_NAMES[] = {"1 KiB", "32 KiB", "1 MiB"};
/// Code units handled per timed round, whatever the size of one input.
constexpr std::size_t UNITS_PER_ROUND = 16 * 1024 * 1024;
constexpr int ROUNDS = 3;

volatile std::size_t sink = 0;

/// `pattern` repeated to exactly `size` units.
std::u16string repeated(std::u16string_view pattern, std::size_t size) {
    std::u16string text;
    text.reserve(size);
    while (text.size() < size) text += pattern;
    text.resize(size);
    return text;
}

/// Inputs of split_command_line: a short program name, then the case.
struct SplitCase {
    const char* name;
    std::function<std::u16string(std::size_t)> text;
};

const std::vector<SplitCase>& split_cases() {
    static const std::vector<SplitCase> cases = {
        {"ordinary text",
         [](std::size_t size) {
             return u"prog.exe " +
                    repeated(u"--define=NAME C:\\work\\src\\file.cpp \"two words\" -O2 ",
                             size - 9);
         }},
        {"one backslash run before a quote",
         [](std::size_t size) { return u"p " + std::u16string(size - 4, u'\\') + u"\"x"; }},
        {"nothing but quotes",
         [](std::size_t size) { return u"p " + std::u16string(size - 2, u'"'); }},
        {"many short elements", [](std::size_t size) { return u"p " + repeated(u"a ", size - 2); }},
    };
    return cases;
}

/// Inputs of build_command_line, sized so that the built line is about the
/// given size.
struct BuildCase {
    const char* name;
    std::function<std::vector<std::u16string>(std::size_t)> elements;
};

const std::vector<BuildCase>& build_cases() {
    static const std::vector<BuildCase> cases = {
        {"ordinary text",
         [](std::size_t size) {
             const std::u16string cycle[] = {u"--define=NAME", u"C:\\work\\src\\file.cpp",
                                             u"two words", u"-O2"};
             std::vector<std::u16string> elements = {u"prog.exe"};
             std::size_t built = 8;
             for (std::size_t i = 0; built < size; ++i) {
                 elements.push_back(cycle[i % 4]);
                 built += elements.back().size() + 1;
             }
             return elements;
         }},
        // Both runs are doubled: one before an escaped quote, one before the
        // closing quote.
        {"one backslash run before a quote",
         [](std::size_t size) {
             const std::size_t run = size / 4;
             return std::vector<std::u16string>{
                 u"p", u"a " + std::u16string(run, u'\\') + u"\"" + std::u16string(run, u'\\')};
         }},
        {"nothing but quotes",
         [](std::size_t size) {
             return std::vector<std::u16string>{u"p", std::u16string(size / 2, u'"')};
         }},
        // "a" stays as it is, an empty element becomes "" (5 units a pair).
        {"many short elements",
         [](std::size_t size) {
             std::vector<std::u16string> elements = {u"p"};
             for (std::size_t i = 0; i < 2 * size / 5; ++i) {
                 elements.push_back(i % 2 == 0 ? u"a" : u"");
             }
             return elements;
         }},
    };
    return cases;
}

/// Code units per second of `run`, which handles `units` code units each
/// time: the best of a few rounds of many repetitions.
double units_per_second(std::size_t units, const std::function<std::size_t()>& run) {
    const std::size_t repetitions = std::max<std::size_t>(2, UNITS_PER_ROUND / units);
    double best = 0;
    for (int round = 0; round < ROUNDS; ++round) {
        const auto started = std::chrono::steady_clock::now();
        for (std::size_t i = 0; i < repetitions; ++i) sink = sink + run();
        const std::chrono::duration<double> took = std::chrono::steady_clock::now() - started;
        best = std::max(best, static_cast<double>(units * repetitions) / took.count());
    }
    return best;
}

bool holds_up(const std::vector<double>& rates) { return rates.back() >= rates.front() / 2; }

/// One table row: the rate at each size, and whether it held up.
void row(const std::string& measure, const std::vector<double>& rates) {
    std::string result;
    for (std::size_t i = 0; i < rates.size(); ++i) {
        char text[64];
        std::snprintf(text, sizeof text, "%s%s %.0f", i == 0 ? "" : " · ", SIZE_NAMES[i],
                      rates[i] / 1e6);
        result += text;
    }
    result += " M units/s";
    std::printf("| %s | %s | 1 MiB rate at least half the 1 KiB rate | %s |\n", measure.c_str(),
                result.c_str(), holds_up(rates) ? "met" : "FLAGGED: slower per unit at 1 MiB");
}

std::vector<double> split_rates(const SplitCase& c) {
    const bjl::ExecutablePathSource no_path = [] { return std::optional<std::u16string>(); };
    std::vector<double> rates;
    for (const std::size_t size : SIZES) {
        const std::u16string text = c.text(size);
        rates.push_back(units_per_second(text.size(), [&] {
            return bjl::split_command_line(text.c_str(), no_path).size();
        }));
    }
    return rates;
}

std::vector<double> build_rates(const BuildCase& c) {
    std::vector<double> rates;
    for (const std::size_t size : SIZES) {
        const std::vector<std::u16string> elements = c.elements(size);
        const std::size_t built = bjl::build_command_line(elements, false).size();
        rates.push_back(units_per_second(
            built, [&] { return bjl::build_command_line(elements, false).size(); }));
    }
    return rates;
}

/// Asks glibc's allocator to keep freed memory instead of handing large
/// blocks back to the system, so that a rerun shows how much of a slowdown
/// comes from fresh pages rather than from the code measured.
bool keep_freed_memory() {
#ifdef __GLIBC__
    return mallopt(M_MMAP_THRESHOLD, 32 * 1024 * 1024) == 1 &&
           mallopt(M_TRIM_THRESHOLD, 1024 * 1024 * 1024) == 1;
#else
    return false;
#endif
}

}  // namespace

int main() {
#ifndef NDEBUG
    std::fprintf(stderr, "command_line_bench: built without optimization; rates are low\n");
#endif
    std::vector<const SplitCase*> slow_splits;
    std::vector<const BuildCase*> slow_builds;
    for (const SplitCase& c : split_cases()) {
        const std::vector<double> rates = split_rates(c);
        row(std::string("split_command_line, ") + c.name, rates);
        if (!holds_up(rates)) slow_splits.push_back(&c);
    }
    for (const BuildCase& c : build_cases()) {
        const std::vector<double> rates = build_rates(c);
        row(std::string("build_command_line, ") + c.name, rates);
        if (!holds_up(rates)) slow_builds.push_back(&c);
    }
    if ((slow_splits.empty() && slow_builds.empty()) || !keep_freed_memory()) return 0;
    const std::string rerun = ", rerun with freed memory kept (mallopt)";
    for (const SplitCase* c : slow_splits) {
        row(std::string("split_command_line, ") + c->name + rerun, split_rates(*c));
    }
    for (const BuildCase* c : slow_builds) {
        row(std::string("build_command_line, ") + c->name + rerun, build_rates(*c));
    }
    return 0;
}
