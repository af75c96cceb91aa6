#include "exchanges/ExchangeFactory.h"

#include "exchanges/BybitLiveExchange.h"

namespace vellandor {

std::shared_ptr<ExchangeServing> ExchangeFactory::liveAdapter(ExchangeID venue, std::optional<VenueEndpoints> endpoints)
{
    VenueEndpoints hosts = endpoints ? *endpoints : VenueEndpoints::defaults(venue);
    switch (venue) {
    case ExchangeID::bybit:
        return std::make_shared<BybitLiveExchange>(std::move(hosts));
    case ExchangeID::binance:
        return nullptr; // TODO: BinanceLiveExchange(hosts) once its adapter lands
    case ExchangeID::okx:
        return nullptr; // TODO: OKXLiveExchange(hosts) once its adapter lands
    case ExchangeID::bitget:
        return nullptr; // TODO: BitgetLiveExchange(hosts) once its adapter lands
    case ExchangeID::bingx:
        return nullptr; // TODO: BingXLiveExchange(hosts) once its adapter lands
    }
    return nullptr;
}

} // namespace vellandor
