// The arbitrage feed's public quote lists on the five fake venues, answered from recorded-shape
// fixtures in tests/fixtures/<venue>/arb_*.json.

#include "fakes/binance/FakeBinance.h"
#include "fakes/bingx/FakeBingX.h"
#include "fakes/bitget/FakeBitget.h"
#include "fakes/bybit/FakeBybit.h"
#include "fakes/okx/FakeOKX.h"

namespace vellandor::test {

void FakeBinance::scriptArb(ArbRoutes &routes)
{
    routes.add(QStringLiteral("premiumIndex"), QStringLiteral("/fapi/v1/premiumIndex"), {},
               FakeReply::json(fixture(QStringLiteral("binance/arb_premiumIndex.json"))));
    routes.add(QStringLiteral("bookTicker"), QStringLiteral("/api/v3/ticker/bookTicker"), {},
               FakeReply::json(fixture(QStringLiteral("binance/arb_bookTicker.json"))));
}

void FakeBybit::scriptArb(ArbRoutes &routes)
{
    const QString path = QStringLiteral("/v5/market/tickers");
    routes.add(QStringLiteral("linear"), path, QStringLiteral("category=linear"),
               FakeReply::json(fixture(QStringLiteral("bybit/arb_tickers_linear.json"))));
    routes.add(QStringLiteral("spot"), path, QStringLiteral("category=spot"),
               FakeReply::json(fixture(QStringLiteral("bybit/arb_tickers_spot.json"))));
}

void FakeOKX::scriptArb(ArbRoutes &routes)
{
    routes.add(QStringLiteral("markPrice"), QStringLiteral("/api/v5/public/mark-price"),
               QStringLiteral("instType=SWAP"), FakeReply::json(fixture(QStringLiteral("okx/arb_mark_price.json"))));
    routes.add(QStringLiteral("spotTickers"), QStringLiteral("/api/v5/market/tickers"),
               QStringLiteral("instType=SPOT"), FakeReply::json(fixture(QStringLiteral("okx/arb_spot_tickers.json"))));
    // One recorded row, answered for whichever perpetual is asked.
    const QByteArray row = fixture(QStringLiteral("okx/arb_funding_rate.json"));
    routes.addHandler(QStringLiteral("fundingRate"), QStringLiteral("/api/v5/public/funding-rate"),
                      QStringLiteral("instId="), [row](const RecordedRequest &request) {
                          QByteArray body = row;
                          body.replace("BTC-USDT-SWAP", request.queryValue(QStringLiteral("instId")).toUtf8());
                          return FakeReply::json(body);
                      });
}

void FakeBitget::scriptArb(ArbRoutes &routes)
{
    routes.add(QStringLiteral("tickers"), QStringLiteral("/api/v2/mix/market/tickers"),
               QStringLiteral("productType=USDT-FUTURES"),
               FakeReply::json(fixture(QStringLiteral("bitget/arb_tickers.json"))));
    routes.add(QStringLiteral("fundRate"), QStringLiteral("/api/v2/mix/market/current-fund-rate"),
               QStringLiteral("productType=USDT-FUTURES"),
               FakeReply::json(fixture(QStringLiteral("bitget/arb_current_fund_rate.json"))));
    routes.add(QStringLiteral("spotTickers"), QStringLiteral("/api/v2/spot/market/tickers"), {},
               FakeReply::json(fixture(QStringLiteral("bitget/arb_spot_tickers.json"))));
}

void FakeBingX::scriptArb(ArbRoutes &routes)
{
    routes.add(QStringLiteral("premiumIndex"), QStringLiteral("/openApi/swap/v2/quote/premiumIndex"), {},
               FakeReply::json(fixture(QStringLiteral("bingx/arb_premiumIndex.json"))));
    routes.add(QStringLiteral("spot24hr"), QStringLiteral("/openApi/spot/v1/ticker/24hr"), {},
               FakeReply::json(fixture(QStringLiteral("bingx/arb_spot_24hr.json"))));
}

} // namespace vellandor::test
