// The live trailing stop end to end on every venue: the desk model drives the venue's real
// adapter, which talks to that venue's fake on loopback. Each venue holds the long's standing stop
// its own way (Binance and BingX as an open close-position stop order, OKX as a close-position
// algo order listed on the position, Bybit and Bitget as a field of the position row, Bitget also
// as a position plan, a Bitget unified account as a strategy order); the desk must show that stop, trail from the best price only, never ask
// for a stop below it or below one it asked before, and send nothing on a pass without a new
// best price. The same venues also show that a refusal in the venue's own error reply stays a
// refusal whatever its HTTP status.

#include "DeskFixture.h"
#include "exchanges/binance/BinanceLiveExchange.h"
#include "exchanges/bingx/BingXLiveExchange.h"
#include "exchanges/bingx/BingXWire.h"
#include "exchanges/bitget/BitgetLiveExchange.h"
#include "exchanges/bybit/BybitLiveExchange.h"
#include "exchanges/okx/OKXLiveExchange.h"
#include "fakes/binance/FakeBinance.h"
#include "fakes/bingx/FakeBingX.h"
#include "fakes/bitget/FakeBitget.h"
#include "fakes/bybit/FakeBybit.h"
#include "fakes/okx/FakeOKX.h"

#include <QUrlQuery>

#include <functional>
#include <map>
#include <memory>
#include <vector>

using namespace vellandor;
using namespace vellandor::test;
using json = nlohmann::json;

namespace {

// Every parameter a request carries: its query, and its body as a form or a JSON object.
std::map<QString, QString> paramsOf(const RecordedRequest &r)
{
    std::map<QString, QString> out;
    for (const auto &[k, v] : r.query().queryItems(QUrl::FullyDecoded))
        out[k] = v;
    const QByteArray body = r.body.trimmed();
    if (body.startsWith('{')) {
        const json j = json::parse(body.toStdString(), nullptr, false);
        if (j.is_object())
            for (const auto &[k, v] : j.items())
                out[QString::fromStdString(k)] = v.is_string() ? QString::fromStdString(v.get<std::string>())
                                                               : QString::fromStdString(v.dump());
    } else if (!body.isEmpty()) {
        for (const auto &[k, v] : QUrlQuery(QString::fromUtf8(body)).queryItems(QUrl::FullyDecoded))
            out[k] = v;
    }
    return out;
}

// One venue's fake, scripted with a long of 0.01 BTC at 65,000 whose stop stands at 65,000.
class TrailVenue {
public:
    virtual ~TrailVenue() = default;
    virtual ExchangePtr adapter() = 0;
    virtual void setMark(double mark) = 0;
    // Whether a mark set now reaches the adapter.
    virtual bool ready() { return true; }
    // The REST server the adapter talks to.
    virtual FakeHttpServer &rest() = 0;
    // The stop-loss price a request asks the venue for, if it asks for one.
    virtual std::optional<double> stopAsked(const RecordedRequest &r) = 0;
    // Where the venue takes a new order, and a refusal of one in the venue's documented error
    // reply, with its HTTP error status, and the text the trader should read.
    virtual QString placePath() const = 0;
    virtual FakeReply refusal() const = 0;
    virtual QString refusalText() const = 0;
    int placed()
    {
        int n = 0;
        for (const RecordedRequest &r : rest().requests())
            n += r.method == "POST" && r.path == placePath() ? 1 : 0;
        return n;
    }
    // Every request that changes something at the venue (the reads are left out).
    int changes()
    {
        int n = 0;
        for (const RecordedRequest &r : rest().requests())
            n += r.method != "GET" ? 1 : 0;
        return n;
    }
    std::vector<double> stopsAsked()
    {
        std::vector<double> out;
        for (const RecordedRequest &r : rest().requests())
            if (const auto s = stopAsked(r))
                out.push_back(*s);
        return out;
    }
};

std::optional<double> number(const std::map<QString, QString> &p, const QString &key)
{
    const auto it = p.find(key);
    if (it == p.end() || it->second.isEmpty())
        return std::nullopt;
    bool ok = false;
    const double v = it->second.toDouble(&ok);
    return ok && v > 0 ? std::optional<double>(v) : std::nullopt;
}

QString price(double v) { return QString::number(v, 'f', 1); }
std::string priceText(double v) { return price(v).toStdString(); }

class BinanceVenue : public TrailVenue {
public:
    BinanceVenue()
    {
        // The fake's account holds a long of 0.012 at 65,000; its stop is a close-position algo order.
        fake.algoOrders.push_back(FakeBinance::algoRow(
            {{"algoId", 2148500}, {"clientAlgoId", "standing-stop"}, {"orderType", "STOP_MARKET"},
             {"symbol", "BTCUSDT"}, {"side", "SELL"}, {"quantity", "0"}, {"triggerPrice", "65000.0"}, {"price", "0"},
             {"workingType", "MARK_PRICE"}, {"closePosition", true}}));
    }
    ExchangePtr adapter() override { return std::make_shared<BinanceLiveExchange>(fake.endpoints(), fastPeriods()); }
    void setMark(double mark) override
    {
        json reply = json::parse(FakeBinance::premiumIndex.toStdString());
        reply["markPrice"] = priceText(mark);
        fake.rest.setReply("GET", QStringLiteral("/fapi/v1/premiumIndex"),
                           FakeReply::json(QByteArray::fromStdString(reply.dump())));
    }
    FakeHttpServer &rest() override { return fake.rest; }
    std::optional<double> stopAsked(const RecordedRequest &r) override
    {
        auto p = paramsOf(r);
        if (r.method != "POST" || r.path != QStringLiteral("/fapi/v1/algoOrder") || p["type"] != QStringLiteral("STOP_MARKET"))
            return std::nullopt;
        return number(p, QStringLiteral("triggerPrice"));
    }
    QString placePath() const override { return QStringLiteral("/fapi/v1/order"); }
    FakeReply refusal() const override
    {
        return FakeReply::json(fixture(QStringLiteral("venues/binance/error_marginInsufficient.json")), 400);
    }
    QString refusalText() const override { return QStringLiteral("Margin is insufficient."); }
    FakeBinance fake;
};

class OKXVenue : public TrailVenue {
public:
    OKXVenue()
    {
        fake.algoOrders = json::array({{{"algoId", "9001"}, {"ordType", "conditional"}, {"side", "sell"},
                                        {"instId", "BTC-USDT-SWAP"}, {"closeFraction", "1"}, {"slTriggerPx", "65000"},
                                        {"slTriggerPxType", "mark"}, {"tpTriggerPxType", "last"}}});
        fake.setPositions(json::parse(R"([{"instId":"BTC-USDT-SWAP","pos":"1","avgPx":"65000","lever":"10"}])"));
    }
    ExchangePtr adapter() override { return std::make_shared<OKXLiveExchange>(fake.endpoints(), fastPeriods()); }
    void setMark(double mark) override
    {
        fake.setMark({{"markPx", priceText(mark)}});
        fake.setTicker({{"last", priceText(mark)}});
    }
    FakeHttpServer &rest() override { return fake.http; }
    std::optional<double> stopAsked(const RecordedRequest &r) override
    {
        if (r.method != "POST")
            return std::nullopt;
        auto p = paramsOf(r);
        if (r.path == QStringLiteral("/api/v5/trade/order-algo"))
            return number(p, QStringLiteral("slTriggerPx"));
        if (r.path == QStringLiteral("/api/v5/trade/amend-algos"))
            return number(p, QStringLiteral("newSlTriggerPx"));
        return std::nullopt;
    }
    QString placePath() const override { return QStringLiteral("/api/v5/trade/order"); }
    FakeReply refusal() const override { return FakeReply::json(fixture(QStringLiteral("venues/okx/error_rate_limit.json")), 429); }
    QString refusalText() const override { return QStringLiteral("Too Many Requests"); }
    FakeOKX fake;
};

class BingXVenue : public TrailVenue {
public:
    BingXVenue()
    {
        fake.scriptPublic(65000.0);
        fake.scriptAccount(json{{"balance", {{"equity", "1200"}, {"availableMargin", "900"}}}},
                           json::array({{{"symbol", "BTC-USDT"}, {"positionAmt", "0.01"}, {"avgPrice", "65000"}}}),
                           json::array());
        fake.keepOrders();
        fake.openOrders.push_back(FakeBingX::documentedOrder(
            {{"orderId", "800"}, {"symbol", "BTC-USDT"}, {"side", "SELL"}, {"positionSide", "BOTH"},
             {"type", "STOP_MARKET"}, {"origQty", "0"}, {"price", "0"}, {"stopPrice", "65000"},
             {"closePosition", "true"}, {"status", "NEW"}, {"time", 1'700'000'000'000LL}}));
    }
    ExchangePtr adapter() override { return BingXLiveExchange::create(fake.endpoints(), fastPeriods()); }
    void setMark(double mark) override { fake.scriptPublic(mark); }
    FakeHttpServer &rest() override { return fake.http; }
    std::optional<double> stopAsked(const RecordedRequest &r) override
    {
        auto p = paramsOf(r);
        if (r.method != "POST" || r.path != bingx::orderPath || p["type"] != QStringLiteral("STOP_MARKET"))
            return std::nullopt;
        return number(p, QStringLiteral("stopPrice"));
    }
    QString placePath() const override { return bingx::orderPath; }
    FakeReply refusal() const override { return FakeReply::json(fixture(QStringLiteral("venues/bingx/error_rateLimit.json")), 429); }
    QString refusalText() const override { return QStringLiteral("Request rate limit exceeded..."); }
    FakeBingX fake;
};

class BybitVenue : public TrailVenue {
public:
    BybitVenue()
    {
        fake.pushOnSubscribe = false;
        fake.positionList = json::parse(R"([{"symbol":"BTCUSDT","side":"Buy","size":"0.01","avgPrice":"65000",
            "positionIM":"65","takeProfit":"0.00","stopLoss":"65000.00"}])");
    }
    ExchangePtr adapter() override { return std::make_shared<BybitLiveExchange>(fake.endpoints(), fastPeriods()); }
    // With keys the adapter reads the market from the stream only: the mark comes as a ticker push
    // (and from the REST ticker the connect reads).
    void setMark(double mark) override
    {
        fake.tickerRow["markPrice"] = priceText(mark);
        fake.tickerRow["lastPrice"] = priceText(mark);
        fake.push(FakeBybit::tickerMessage(QStringLiteral("BTCUSDT"),
                                           {{"symbol", "BTCUSDT"}, {"markPrice", priceText(mark)}, {"lastPrice", priceText(mark)}}));
    }
    bool ready() override { return fake.ws.connectionCount() > 0 && !fake.subscriptions().empty(); }
    FakeHttpServer &rest() override { return fake.http; }
    std::optional<double> stopAsked(const RecordedRequest &r) override
    {
        if (r.method != "POST" || r.path != QStringLiteral("/v5/position/trading-stop"))
            return std::nullopt;
        return number(paramsOf(r), QStringLiteral("stopLoss"));
    }
    QString placePath() const override { return QStringLiteral("/v5/order/create"); }
    FakeReply refusal() const override { return FakeReply::json(fixture(QStringLiteral("venues/bybit/error_reply.json")), 400); }
    QString refusalText() const override { return QStringLiteral("Please use the repay and no-convert-repay API."); }
    FakeBybit fake;
};

// What both kinds of Bitget account share: the adapter, the public ticker and the REST server.
class BitgetFake : public TrailVenue {
public:
    ExchangePtr adapter() override { return std::make_shared<BitgetLiveExchange>(fake.endpoints(), fastPeriods()); }
    void setMark(double mark) override
    {
        fake.setData(FakeBitget::tickerPath,
                     json::array({json{{"symbol", "BTCUSDT"}, {"lastPr", priceText(mark)}, {"markPrice", priceText(mark)},
                                       {"high24h", "66000"}, {"low24h", "64000"}, {"baseVolume", "1000"},
                                       {"change24h", "0.01"}}}));
    }
    FakeHttpServer &rest() override { return fake.http; }
    FakeReply refusal() const override { return FakeReply::json(fixture(QStringLiteral("venues/bitget/error-rate-limit.json")), 429); }
    QString refusalText() const override { return QStringLiteral("Too Many Requests"); }
    FakeBitget fake;
};

class BitgetVenue : public BitgetFake {
public:
    BitgetVenue()
    {
        json row = FakeBitget::documentedReply("all-position.json")["data"][0];
        row["symbol"] = "BTCUSDT";
        row["holdSide"] = "long";
        row["total"] = "0.01";
        row["available"] = "0.01";
        row["openPriceAvg"] = "65000";
        row["markPrice"] = "65001";
        row["takeProfit"] = "";
        row["stopLoss"] = "65000";
        fake.keepPlans();
        // The position row shows the exits its plans hold, as the venue's does.
        fake.http.setHandler("GET", FakeBitget::positionsPath, [this, row](const RecordedRequest &) {
            json shown = row;
            for (const json &plan : fake.plans)
                if (plan.value("planType", std::string()) == "pos_loss")
                    shown["stopLoss"] = plan.value("triggerPrice", std::string());
            return FakeReply::json(FakeBitget::success(json::array({shown})));
        });
        fake.plans.push_back(json{{"orderId", "2999"}, {"clientOid", ""}, {"symbol", "BTCUSDT"},
                                  {"planType", "pos_loss"}, {"triggerPrice", "65000"}, {"triggerType", "mark_price"},
                                  {"holdSide", "long"}, {"size", ""}, {"planStatus", "live"}});
    }
    QString placePath() const override { return FakeBitget::placePath; }
    std::optional<double> stopAsked(const RecordedRequest &r) override
    {
        if (r.method != "POST")
            return std::nullopt;
        auto p = paramsOf(r);
        if (r.path == FakeBitget::tpslPath && p["planType"] == QStringLiteral("pos_loss"))
            return number(p, QStringLiteral("triggerPrice"));
        if (r.path == FakeBitget::modifyTpslPath && p["orderId"] == QStringLiteral("2999"))
            return number(p, QStringLiteral("triggerPrice"));
        return std::nullopt;
    }
};

// A Bitget Unified Trading Account: its position row carries no exits; the stop stands as a
// "tpsl" strategy order, which the desk moves in place.
class BitgetUnifiedVenue : public BitgetFake {
public:
    BitgetUnifiedVenue()
    {
        fake.setUnifiedAccount();
        json row = FakeBitget::documentedReply("uta-current-position.json")["data"]["list"][0];
        row["holdMode"] = "one_way_mode";
        row["posSide"] = "long";
        row["total"] = "0.01";
        row["available"] = "0.01";
        row["avgPrice"] = "65000";
        row["markPrice"] = "65001";
        fake.setData(FakeBitget::uPositionsPath, json{{"list", json::array({row})}});
        fake.keepStrategyOrders();
        json exit = FakeBitget::documentedReply("uta-unfilled-strategy-orders.json")["data"][0];
        exit["orderId"] = "2999";
        exit["qty"] = "0.01";
        exit["posSide"] = "long";
        exit["takeProfit"] = "";
        exit["stopLoss"] = "65000";
        exit["slTriggerBy"] = "mark";
        fake.strategyOrders.push_back(exit);
    }
    QString placePath() const override { return FakeBitget::uPlacePath; }
    std::optional<double> stopAsked(const RecordedRequest &r) override
    {
        if (r.method != "POST")
            return std::nullopt;
        auto p = paramsOf(r);
        if (r.path == FakeBitget::uPlaceExitPath
            || (r.path == FakeBitget::uModifyExitPath && p["orderId"] == QStringLiteral("2999")))
            return number(p, QStringLiteral("stopLoss"));
        return std::nullopt;
    }
};

struct VenueRow {
    ExchangeID venue;
    std::function<std::unique_ptr<TrailVenue>()> make;
};

// Every venue, and Bitget's unified account besides its Classic one.
std::vector<VenueRow> everyVenue()
{
    return {
        {ExchangeID::binance, [] { return std::make_unique<BinanceVenue>(); }},
        {ExchangeID::okx, [] { return std::make_unique<OKXVenue>(); }},
        {ExchangeID::bingx, [] { return std::make_unique<BingXVenue>(); }},
        {ExchangeID::bybit, [] { return std::make_unique<BybitVenue>(); }},
        {ExchangeID::bitget, [] { return std::make_unique<BitgetVenue>(); }},
        {ExchangeID::bitget, [] { return std::make_unique<BitgetUnifiedVenue>(); }},
    };
}

// Waits until the adapter has read `venue` `n` more times (the desk's passes run far more often).
void readsMore(TrailVenue &venue, int n)
{
    const auto reads = [&] {
        int k = 0;
        for (const RecordedRequest &r : venue.rest().requests())
            k += r.method == "GET" ? 1 : 0;
        return k;
    };
    const int seen = reads();
    EXPECT_TRUE(spinUntil([&] { return reads() >= seen + n; }, 30000));
}

// A started desk in live mode on `venue`'s real adapter and fake, its long shown (the desk starts
// on Bybit's public feed, `startFeed`, unless the venue is Bybit).
AppModel &liveDeskOn(Desk &d, TrailVenue &venue, ExchangeID id, std::unique_ptr<FakeBybit> &startFeed)
{
    if (id != ExchangeID::bybit)
        startFeed = std::make_unique<FakeBybit>();
    d.saveKeys(id);
    AppModelServices s = d.services();
    TrailVenue *v = &venue;
    FakeBybit *feed = startFeed.get();
    s.adapterFactory = [v, id, feed](ExchangeID asked) -> ExchangePtr {
        if (asked == id)
            return v->adapter();
        if (asked == ExchangeID::bybit && feed)
            return std::make_shared<BybitLiveExchange>(feed->endpoints(), fastPeriods());
        return nullptr;
    };
    d.model = std::make_unique<AppModel>(s);
    AppModel &m = *d.model;
    m.start();
    m.changeExchange(id);
    m.changeMode(TradingMode::live);
    EXPECT_TRUE(spinUntil(
        [&] {
            return m.exchange() == id && m.mode() == TradingMode::live && m.connection() == ConnectionState::connected
                   && m.liveAdapter() && m.isLoopRunning(AppModel::livePumpSlot) && !m.positions().empty()
                   && m.ticker().mark == 65001.0;
        },
        30000))
        << m.status().toStdString() << " " << m.lastError().value_or(QString()).toStdString();
    return m;
}

} // namespace

// A long with its stop standing at the venue at 65,000, the trail armed 3.0 (30 ticks of 0.1)
// behind, the mark moving up and down: the position row shows the venue's stop; a stop is asked
// only when the best price pulls the trail above the standing one, and then only once; the stops
// asked only rise and never sit at or below the venue's.
TEST(LiveTrailingOnVenues, StopTightensFromTheBestPriceOnEveryVenue)
{
    const std::vector<VenueRow> rows = everyVenue();
    struct Step {
        double mark;
        std::optional<double> asked;
    };
    const double standing = 65000.0;
    // Arming at 65,001: the trail (64,998) would loosen the venue's stop, so nothing is sent.
    const Step steps[] = {
        {65002.5, std::nullopt},  // 64,999.5: still below the venue's stop
        {65005.0, 65002.0},       // a new best price pulls the trail above it
        {65004.0, std::nullopt},  // no new best price
        {65007.5, 65004.5},       // a new best price
        {65006.0, std::nullopt},  // the price falls back: the stop stays
        {65005.0, std::nullopt},
    };

    for (const VenueRow &row : rows) {
        SCOPED_TRACE(rawValue(row.venue).toStdString() + " (row " + std::to_string(&row - rows.data()) + ")");
        std::unique_ptr<TrailVenue> venue = row.make();
        venue->setMark(65001.0);

        // The desk starts on Bybit's public feed before it turns to the row's venue.
        std::unique_ptr<FakeBybit> startFeed;
        Desk d;
        AppModel &m = liveDeskOn(d, *venue, row.venue, startFeed);
        TrailVenue *v = venue.get();
        ASSERT_TRUE(spinUntil([&] { return v->ready(); }, 30000));
        // The row shows the stop where the venue holds it.
        ASSERT_EQ(m.positions().front().symbol, QStringLiteral("BTCUSDT"));
        ASSERT_EQ(m.positions().front().side, Side::buy);
        ASSERT_TRUE(m.positions().front().stopLoss.has_value()) << "the venue's standing stop is not shown";
        EXPECT_DOUBLE_EQ(*m.positions().front().stopLoss, standing);

        const auto polls = [&](int n) { readsMore(*v, n); };

        const int beforeArming = v->changes();
        m.setTrailSLEnabled(true);
        m.applyTPSL();
        ASSERT_TRUE(spinUntil([&] { return m.lastFlash() == QStringLiteral("Trailing exit updated"); }, 30000))
            << m.lastError().value_or(QString()).toStdString();
        polls(12);
        EXPECT_EQ(v->changes(), beforeArming) << "arming below the venue's stop sends nothing";

        for (const Step &step : steps) {
            SCOPED_TRACE(step.mark);
            const std::size_t askedBefore = v->stopsAsked().size();
            const int changesBefore = v->changes();
            venue->setMark(step.mark);
            ASSERT_TRUE(spinUntil([&] { return m.ticker().mark == step.mark; }, 30000));
            if (step.asked) {
                ASSERT_TRUE(spinUntil([&] { return v->stopsAsked().size() > askedBefore; }, 30000));
                polls(12);
                const auto asked = v->stopsAsked();
                ASSERT_EQ(asked.size(), askedBefore + 1) << "one stop asked for one new best price";
                EXPECT_NEAR(asked.back(), *step.asked, 1e-6);
            } else {
                polls(12);
                EXPECT_EQ(v->changes(), changesBefore) << "a request without a new best price";
            }
        }

        const auto asked = v->stopsAsked();
        ASSERT_EQ(asked.size(), 2u);
        for (std::size_t i = 0; i < asked.size(); ++i) {
            EXPECT_GT(asked[i], standing) << i;
            if (i > 0) {
                EXPECT_GT(asked[i], asked[i - 1]) << i;
            }
        }
        EXPECT_FALSE(m.lastError().has_value()) << m.lastError().value_or(QString()).toStdString();
        m.stop();
        d.model.reset();
        drainEvents(10);
    }
}

// Binance's cancel-all also takes the position's close-position stop. While the trail is on, a
// stop must stand at the venue: the next pass puts it back where the trail had it, not lower, and
// the trail goes on from there.
TEST(LiveTrailingOnVenues, AStopTakenByCancelAllOnBinanceIsPutBack)
{
    BinanceVenue venue;
    venue.setMark(65001.0);
    std::unique_ptr<FakeBybit> startFeed;
    Desk d;
    AppModel &m = liveDeskOn(d, venue, ExchangeID::binance, startFeed);
    ASSERT_TRUE(m.positions().front().stopLoss.has_value());
    m.setTrailSLEnabled(true);
    m.applyTPSL();
    ASSERT_TRUE(spinUntil([&] { return m.lastFlash() == QStringLiteral("Trailing exit updated"); }, 30000));
    venue.setMark(65005.0);
    ASSERT_TRUE(spinUntil([&] { return venue.stopsAsked().size() == 1; }, 30000));
    EXPECT_NEAR(venue.stopsAsked().back(), 65002.0, 1e-6);
    ASSERT_TRUE(spinUntil([&] { return m.positions().front().stopLoss == 65002.0; }, 30000));

    m.cancelAllOrders();
    ASSERT_TRUE(spinUntil([&] { return venue.stopsAsked().size() == 2; }, 30000)) << "the stop was not put back";
    EXPECT_NEAR(venue.stopsAsked().back(), 65002.0, 1e-6);
    ASSERT_TRUE(spinUntil([&] { return m.positions().front().stopLoss == 65002.0; }, 30000));
    const auto standingStops = std::count_if(venue.fake.algoOrders.begin(), venue.fake.algoOrders.end(), [](const json &row) {
        return row.value("orderType", std::string()) == "STOP_MARKET";
    });
    EXPECT_EQ(standingStops, 1);
    EXPECT_EQ(m.positions().size(), 1u);
    m.stop();
    d.model.reset();
    drainEvents(10);
}

// A venue's refusal of an order, in its documented error reply with an HTTP error status, is a
// refusal on every venue: the trader reads the venue's own text, the order is not "unknown" and
// is never sent again, and a trigger it fired for is dropped, not fired on every touch.
TEST(LiveTrailingOnVenues, AVenueRefusalWithAnErrorStatusIsARefusalOnEveryVenue)
{
    const std::vector<VenueRow> rows = everyVenue();
    for (const VenueRow &row : rows) {
        auto venue = row.make();
        SCOPED_TRACE(std::string(displayName(row.venue).toUtf8().constData()) + " " + venue->placePath().toStdString());
        venue->setMark(65001.0);
        Desk d;
        std::unique_ptr<FakeBybit> startFeed;
        AppModel &m = liveDeskOn(d, *venue, row.venue, startFeed);
        TrailVenue *v = venue.get();
        ASSERT_TRUE(spinUntil([&] { return v->ready(); }, 30000));
        m.setConfirmLive(false);
        // Within what the documented account's equity margins (the ticket refuses more).
        m.setQty(std::min(m.qty(), m.maxOrderQty()));

        // A market order.
        v->rest().enqueue("POST", v->placePath(), v->refusal());
        m.market(Side::buy);
        ASSERT_TRUE(spinUntil([&] { return m.lastError().has_value(); }, 30000));
        EXPECT_TRUE(m.lastError()->contains(v->refusalText())) << m.lastError()->toStdString();
        EXPECT_TRUE(m.unknownOrders().empty()) << "a refusal is not an unknown outcome";
        readsMore(*v, 12);
        EXPECT_EQ(v->placed(), 1);
        EXPECT_TRUE(m.unknownOrders().empty());

        // A trigger the book touches at once: fired once, refused, dropped.
        ASSERT_FALSE(m.book().asks.empty());
        m.setLastError(std::nullopt);
        m.setLimitPrice(m.book().asks.front().price);
        v->rest().enqueue("POST", v->placePath(), v->refusal());
        m.trigger(Side::buy);
        ASSERT_TRUE(spinUntil([&] { return v->placed() == 2; }, 30000));
        ASSERT_TRUE(spinUntil([&] { return m.lastError().has_value(); }, 30000));
        EXPECT_TRUE(m.lastError()->contains(v->refusalText())) << m.lastError()->toStdString();
        readsMore(*v, 12);
        EXPECT_EQ(v->placed(), 2) << "a refused trigger was sent again";
        EXPECT_TRUE(m.liveTriggers().empty());
        EXPECT_TRUE(m.unknownOrders().empty());
        m.stop();
        d.model.reset();
        drainEvents(10);
    }
}

// Each adapter says when its snapshot holds the account as read: the risk day of the live account
// starts at the wallet the venue reported (equity without the unrealised result), never at the 0 of
// a snapshot filled before the account answered, and the adapter's snapshot says it was read.
TEST(LiveTrailingOnVenues, TheRiskDayStartsAtTheWalletEachVenueReports)
{
    const std::vector<VenueRow> rows = everyVenue();
    for (const VenueRow &row : rows) {
        SCOPED_TRACE(rawValue(row.venue).toStdString() + " (row " + std::to_string(&row - rows.data()) + ")");
        std::unique_ptr<TrailVenue> venue = row.make();
        venue->setMark(65001.0);
        std::unique_ptr<FakeBybit> startFeed;
        Desk d;
        AppModel &m = liveDeskOn(d, *venue, row.venue, startFeed);
        ASSERT_TRUE(spinUntil([&] { return m.risk().dayStartWallet().has_value(); }, 30000))
            << "the adapter never says its account was read";
        const EngineSnapshot snap = await(m.liveAdapter()->snapshot());
        EXPECT_TRUE(snap.accountRead);
        EXPECT_DOUBLE_EQ(*m.risk().dayStartWallet(), snap.balance.equity - snap.balance.upnl);
        EXPECT_GT(*m.risk().dayStartWallet(), 0);
        EXPECT_DOUBLE_EQ(m.risk().dayRealizedPnL(), 0);
        EXPECT_FALSE(m.risk().halted());
        m.stop();
        d.model.reset();
        drainEvents(10);
    }
}
