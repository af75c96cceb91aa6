// The long simulation, run by hand: a count of seeds from a first seed, each a trader drawn from
// its seed against the simulated venues with faults, the money checked after every step and once
// settled. Prints a progress line, then seeds run, steps, faults injected and failures found; each
// failure with its seed, step, broken check and the shortest steps that still break it.
//
//   vellandor_sim [count=200] [first=1] [steps=300]
//   vellandor_sim --replay SEED [steps=300]   (every step, request and line of one seed)
//   --ignore "check,check" before the others: those checks are not held (to look past a fault
//   already found for the next one)
//   --quick before the others: failures are named by seed and check, not shrunk (to learn fast
//   whether a change to the desk is caught at all)

#include "sim/SimDesk.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <cstdio>
#include <map>

using namespace vellandor::sim;

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    QStringList args = app.arguments().mid(1);
    bool quick = false;
    if (!args.isEmpty() && args.front() == QLatin1String("--quick")) {
        quick = true;
        args = args.mid(1);
    }
    if (args.size() >= 2 && args.front() == QLatin1String("--ignore")) {
        const QStringList names = args.at(1).split(QLatin1Char(','), Qt::SkipEmptyParts);
        setIgnored(std::set<QString>(names.begin(), names.end()));
        args = args.mid(2);
    }
    if (!args.isEmpty() && args.front() == QLatin1String("--replay")) {
        const std::uint64_t seed = args.value(1).toULongLong();
        const int steps = args.value(2, QStringLiteral("300")).toInt();
        setTrace(true);
        const RunResult r = run(seed, generate(seed, steps));
        std::printf("seed %llu: %s\n", static_cast<unsigned long long>(seed),
                    r.failure ? qPrintable(QStringLiteral("step %1: %2: %3").arg(r.failure->step).arg(r.failure->invariant, r.failure->detail))
                              : qPrintable(QStringLiteral("held (%1 requests, %2 faults)").arg(r.stats.requests).arg(r.stats.faults)));
        return r.failure ? 1 : 0;
    }
    const int count = args.value(0, QStringLiteral("200")).toInt();
    const std::uint64_t first = args.value(1, QStringLiteral("1")).toULongLong();
    const int length = args.value(2, QStringLiteral("300")).toInt();

    QElapsedTimer clock;
    clock.start();
    long long steps = 0, faults = 0;
    int failures = 0;
    std::map<QString, int> byInvariant;
    for (int i = 0; i < count; ++i) {
        const std::uint64_t seed = first + std::uint64_t(i);
        const std::vector<Step> trader = generate(seed, length);
        const RunResult r = run(seed, trader);
        steps += r.stats.steps;
        faults += r.stats.faults;
        if (r.failure) {
            ++failures;
            ++byInvariant[r.failure->invariant];
            if (quick) {
                std::printf("FAIL seed %llu, step %d: %s: %s\n", static_cast<unsigned long long>(seed), r.failure->step,
                            qPrintable(r.failure->invariant), qPrintable(r.failure->detail));
                std::fflush(stdout);
                continue;
            }
            const std::vector<Step> shortest = shrink(seed, trader, *r.failure);
            const RunResult again = run(seed, shortest);
            std::printf("\nFAIL seed %llu, step %d: %s: %s\n", static_cast<unsigned long long>(seed), r.failure->step,
                        qPrintable(r.failure->invariant), qPrintable(r.failure->detail));
            std::printf("shortest, %zu steps (replay with sim::run(%llu, steps)): %s\n%s", shortest.size(),
                        static_cast<unsigned long long>(seed),
                        again.failure ? qPrintable(again.failure->detail) : "(no longer fails alone)",
                        qPrintable(describe(shortest)));
        }
        std::fprintf(stderr, "\r%d/%d seeds, %lld steps, %lld faults, %d failures, %.1f s", i + 1, count, steps, faults,
                     failures, double(clock.elapsed()) / 1000.0);
    }
    std::fprintf(stderr, "\n");
    std::printf("\nseeds run %d (first %llu), steps %lld, faults injected %lld, failures found %d\n", count,
                static_cast<unsigned long long>(first), steps, faults, failures);
    for (const auto &[name, n] : byInvariant)
        std::printf("  %s: %d\n", qPrintable(name), n);
    return failures ? 1 : 0;
}
