// The simulation's case check for gtest: one seed's steps replayed against a fresh desk and fresh
// simulated venues, every check expected to hold.

#pragma once

#include "sim/SimDesk.h"

#include <gtest/gtest.h>

namespace vellandor::sim {

inline void expectHolds(std::uint64_t seed, const std::vector<Step> &steps)
{
    // VELLANDOR_SIM_TRACE=1 prints every step, request and line of the case (a replay by hand).
    setTrace(qEnvironmentVariableIsSet("VELLANDOR_SIM_TRACE"));
    const RunResult r = run(seed, steps);
    EXPECT_FALSE(r.failure) << "step " << r.failure->step << ": " << r.failure->invariant.toStdString() << ": "
                            << r.failure->detail.toStdString();
}

} // namespace vellandor::sim
