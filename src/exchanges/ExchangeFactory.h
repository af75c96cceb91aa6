#pragma once
// The one place the desk obtains a live adapter. Every call builds a new, unconnected adapter
// that shares nothing with earlier ones.

#include "models/ExchangeServing.h"
#include "services/VenueEndpoints.h"

#include <memory>
#include <optional>

namespace vellandor {

class ExchangeFactory {
public:
    ExchangeFactory() = delete;

    // A fresh adapter for `venue`, talking to `endpoints` (the venue's real hosts when absent;
    // tests and the app inject loopback hosts here).
    static std::shared_ptr<ExchangeServing> liveAdapter(ExchangeID venue,
                                                        std::optional<VenueEndpoints> endpoints = std::nullopt);
};

} // namespace vellandor
