#pragma once
// The application object's services for a desk whose every venue host is the loopback Bybit:
// the real adapter, the real public fetchers, an in-memory keyring and a settings file in
// `settingsDir`. Only the hosts differ from the shipped desk.

#include "services/VenueEndpoints.h"
#include "views/shell/BrinmoralApp.h"

#include <QString>

namespace vellandor::soak {

BrinmoralAppServices loopbackServices(const VenueEndpoints &bybit, const QString &settingsDir);

// Resident memory of this process in KiB (VmRSS, or VmHWM for the peak); 0 when unreadable.
long residentKiB(const char *field = "VmRSS:");

} // namespace vellandor::soak
