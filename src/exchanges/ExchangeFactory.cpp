#include "exchanges/ExchangeFactory.h"

#include "exchanges/binance/BinanceLiveExchange.h"
#include "exchanges/bingx/BingXLiveExchange.h"
#include "exchanges/bitget/BitgetLiveExchange.h"
#include "exchanges/bybit/BybitLiveExchange.h"
#include "exchanges/okx/OKXLiveExchange.h"

namespace vellandor {

std::shared_ptr<ExchangeServing> ExchangeFactory::liveAdapter(ExchangeID venue, std::optional<VenueEndpoints> endpoints)
{
    VenueEndpoints hosts = endpoints ? std::move(*endpoints) : VenueEndpoints::defaults(venue);
    // Every adapter is built owned by a shared_ptr: its loops hold it weakly from the first connect.
    switch (venue) {
    case ExchangeID::binance:
        return std::make_shared<BinanceLiveExchange>(std::move(hosts));
    case ExchangeID::okx:
        return std::make_shared<OKXLiveExchange>(std::move(hosts));
    case ExchangeID::bybit:
        return std::make_shared<BybitLiveExchange>(std::move(hosts));
    case ExchangeID::bitget:
        return std::make_shared<BitgetLiveExchange>(std::move(hosts));
    case ExchangeID::bingx:
        return std::make_shared<BingXLiveExchange>(std::move(hosts));
    }
    // Only a value cast from outside the enumeration gets here (venues are read through fromRaw);
    // no adapter of some other venue stands in for it.
    return nullptr;
}

} // namespace vellandor
