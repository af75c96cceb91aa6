// What every live adapter promises the desk model, checked against each venue's fake: the idle
// snapshot, the public connect, the status texts, the close code 1001 on disconnect, the
// trade-id prefix and the 250-trade cap, and which account read a keyed connection's snapshot
// comes from.
//
// One row per venue. A row names the venue, its trade-id prefix and how to build its fixture:
// the fake's loopback hosts, the fake scripted for a public connect, and trades pushed on the
// fake's stream. Adding a venue is adding a fixture class and a row.
//
// The adapters come from the factory, as the desk gets them. Only the disconnect check builds its
// adapter directly, with a reconnect pause of milliseconds, so that waiting a few pauses shows
// the closed stream is not reopened.

#include "exchanges/binance/BinanceLiveExchange.h"
#include "exchanges/bingx/BingXLiveExchange.h"
#include "exchanges/bitget/BitgetLiveExchange.h"
#include "exchanges/bybit/BybitLiveExchange.h"
#include "exchanges/ExchangeFactory.h"
#include "exchanges/okx/OKXLiveExchange.h"
#include "fakes/binance/FakeBinance.h"
#include "fakes/bingx/FakeBingX.h"
#include "fakes/bitget/FakeBitget.h"
#include "fakes/bybit/FakeBybit.h"
#include "fakes/FakeWsServer.h"
#include "fakes/okx/FakeOKX.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <functional>
#include <limits>
#include <memory>
#include <ostream>

using namespace vellandor;
using namespace vellandor::test;
using namespace std::chrono_literals;

namespace {

// Short periods so the poll and reconnects run in milliseconds.
LivePeriods fastPeriods()
{
    LivePeriods p;
    p.poll = 50ms;
    p.ping = 60s;
    p.reconnect = 50ms;
    return p;
}

class VenueFixture {
public:
    virtual ~VenueFixture() = default;
    // The fake's loopback hosts.
    virtual VenueEndpoints endpoints() const = 0;
    // A new, unconnected adapter on the fake's hosts with millisecond poll and reconnect pauses.
    virtual ExchangePtr makeFastAdapter() = 0;
    // Scripts the fake so that a connect without credentials succeeds.
    virtual void scriptPublicConnect() = 0;
    // Pushes trades with the numeric ids first .. first + count - 1, oldest first, on the stream.
    virtual void pushTrades(int first, int count) = 0;
    // The fake's stream server.
    virtual FakeWsServer &stream() = 0;
    // True once the adapter's stream is open at both ends (a socket the adapter still sees as
    // opening is cut off rather than closed by a disconnect) and ready to receive pushed trades.
    virtual bool streamReady(const ExchangePtr &adapter) = 0;
    // Sockets one public connect opens (a venue routing its streams by category needs more).
    virtual int streamSockets() const { return 1; }
    // Subscription frames the stream has received so far; -1 for a venue that names its streams
    // in the URL and sends none.
    virtual int subscriptionFrames() const = 0;
    // The REST server of public market data, and the path of its order book.
    virtual FakeHttpServer &rest() = 0;
    virtual QString restBookPath() const = 0;
    // From now on, the REST book (one level a side at these prices) is held until `release`.
    virtual void holdRestBook(double bid, double ask, CancelTokenPtr release) = 0;
    // Pushes a whole book of one level a side on the stream.
    virtual void pushBook(double bid, double ask) = 0;
    // Pushes one frame of this text as the venue frames its stream.
    virtual void pushText(const QByteArray &text) { stream().sendText(QString::fromUtf8(text)); }

    // --- a connection with keys, for the account reads ---
    // A new, unconnected adapter on the fake's hosts with millisecond poll pauses and this clock.
    virtual ExchangePtr makeKeyedAdapter(ClockPtr clock) = 0;
    // Keys the fake takes, the fake scripted so that a connect with them succeeds.
    virtual Credentials keyedConnect() = 0;
    // The adapter's connection engine (its poll runs).
    virtual std::shared_ptr<LiveRuntime> runtimeOf(const ExchangePtr &adapter) const = 0;
    // From now on every account read fails (the venue drops the connection of one of its
    // requests), or, with false, is answered again as before.
    virtual void failAccountRead(bool failing) = 0;
    // The next account read is answered as a read that works, once `release` is cancelled (on the
    // REST server rest()), whatever failAccountRead says.
    virtual void holdAccountRead(CancelTokenPtr release) = 0;
};

std::string px(double v) { return QByteArray::number(v, 'f', 1).toStdString(); }

// Keys for a connection to a fake: key, secret and passphrase (the venues that ask for one).
Credentials keys()
{
    Credentials c;
    c.apiKey = QStringLiteral("conformance-key");
    c.apiSecret = QStringLiteral("conformance-secret");
    c.passphrase = QStringLiteral("conformance-pass");
    return c;
}

struct VenueRow {
    ExchangeID venue;
    QString tradePrefix;
    std::function<std::unique_ptr<VenueFixture>()> make;
};

// ---- BingX ----

class BingXFixture : public VenueFixture {
public:
    VenueEndpoints endpoints() const override { return fake.endpoints(); }
    ExchangePtr makeFastAdapter() override { return BingXLiveExchange::create(fake.endpoints(), fastPeriods()); }
    void scriptPublicConnect() override { fake.scriptPublic(); }
    void pushTrades(int first, int count) override
    {
        // In frames of up to 50 trades, gzip-compressed as the venue sends them.
        for (int done = 0; done < count; done += 50)
            fake.pushGzip(FakeBingX::tradeMessage(first + done, std::min(50, count - done)));
    }
    FakeWsServer &stream() override { return fake.ws; }
    // The three subscriptions have arrived.
    bool streamReady(const ExchangePtr &) override { return fake.ws.connectionCount() > 0 && fake.ws.received().size() >= 3; }
    int subscriptionFrames() const override
    {
        int n = 0;
        for (const QString &frame : fake.ws.received())
            n += frame.contains(QStringLiteral("\"reqType\":\"sub\"")) ? 1 : 0;
        return n;
    }
    FakeHttpServer &rest() override { return fake.http; }
    QString restBookPath() const override { return bingx::depthPath; }
    void holdRestBook(double bid, double ask, CancelTokenPtr release) override
    {
        using J = FakeBingX::Json;
        const J book = {{"bids", J::array({J::array({px(bid), "1"})})}, {"asks", J::array({J::array({px(ask), "1"})})}};
        fake.http.setReply("GET", restBookPath(), FakeReply::json(FakeBingX::ok(book)).heldUntil(std::move(release)));
    }
    void pushBook(double bid, double ask) override { fake.pushGzip(FakeBingX::depthMessage(bid, ask)); }
    void pushText(const QByteArray &text) override { fake.pushGzip(QString::fromUtf8(text)); }
    ExchangePtr makeKeyedAdapter(ClockPtr clock) override
    {
        return BingXLiveExchange::create(fake.endpoints(), fastPeriods(), std::move(clock));
    }
    Credentials keyedConnect() override
    {
        fake.scriptPublic();
        scriptAccount();
        return keys();
    }
    std::shared_ptr<LiveRuntime> runtimeOf(const ExchangePtr &adapter) const override
    {
        return std::static_pointer_cast<BingXLiveExchange>(adapter)->runtime();
    }
    void failAccountRead(bool failing) override
    {
        if (failing)
            fake.http.setReply("GET", bingx::positionsPath, FakeReply::dropped());
        else
            scriptAccount();
    }
    void holdAccountRead(CancelTokenPtr release) override
    {
        FakeBingX::Json positions = FakeBingX::documented(QStringLiteral("positions"));
        positions["data"] = FakeBingX::Json::array({FakeBingX::documentedPosition(heldPosition())});
        fake.http.enqueue("GET", bingx::positionsPath,
                          FakeReply::json(QByteArray::fromStdString(positions.dump())).heldUntil(std::move(release)));
    }

private:
    static FakeBingX::Json heldPosition()
    {
        return {{"symbol", "BTC-USDT"}, {"positionAmt", "0.3"}, {"avgPrice", "64000"}};
    }
    void scriptAccount()
    {
        fake.scriptAccount(FakeBingX::Json{{"balance", {{"equity", "1200"}, {"availableMargin", "900"}}}},
                           FakeBingX::Json::array({heldPosition()}), FakeBingX::Json::array());
    }

    FakeBingX fake;
};

// ---- Binance ----

class BinanceFixture : public VenueFixture {
public:
    VenueEndpoints endpoints() const override { return fake.endpoints(); }
    ExchangePtr makeFastAdapter() override { return std::make_shared<BinanceLiveExchange>(fake.endpoints(), fastPeriods()); }
    void scriptPublicConnect() override {} // the fake's standing replies serve a public connect
    void pushTrades(int first, int count) override
    {
        for (int id = first; id < first + count; ++id)
            fake.stream.sendText(FakeBinance::marketRoute,
                                 FakeBinance::tradeFrame(id, QStringLiteral("65000.5"), QStringLiteral("0.01"), false));
    }
    FakeWsServer &stream() override { return fake.stream; }
    // Mainnet: the book on the "/public" route, trades, ticker and mark price on "/market"; the
    // streams are named in the URL, so there is no subscription message to wait for.
    bool streamReady(const ExchangePtr &adapter) override
    {
        const auto rt = std::static_pointer_cast<BinanceLiveExchange>(adapter)->runtime();
        return fake.stream.connectionCount(FakeBinance::publicRoute) == 1
               && fake.stream.connectionCount(FakeBinance::marketRoute) == 1 && rt->socketOpen(0) && rt->socketOpen(1);
    }
    int streamSockets() const override { return 2; }
    int subscriptionFrames() const override { return -1; }
    FakeHttpServer &rest() override { return fake.rest; }
    QString restBookPath() const override { return QStringLiteral("/fapi/v1/depth"); }
    void holdRestBook(double bid, double ask, CancelTokenPtr release) override
    {
        using J = nlohmann::json;
        const J book = {{"lastUpdateId", 1},
                        {"bids", J::array({J::array({px(bid), "1"})})},
                        {"asks", J::array({J::array({px(ask), "1"})})}};
        fake.rest.setReply("GET", restBookPath(),
                           FakeReply::json(QByteArray::fromStdString(book.dump())).heldUntil(std::move(release)));
    }
    void pushBook(double bid, double ask) override
    {
        fake.stream.sendText(FakeBinance::publicRoute, FakeBinance::depthFrame(QStringLiteral("[[\"%1\",\"1\"]]").arg(QString::fromStdString(px(bid))),
                                                     QStringLiteral("[[\"%1\",\"1\"]]").arg(QString::fromStdString(px(ask)))));
    }
    ExchangePtr makeKeyedAdapter(ClockPtr clock) override
    {
        return std::make_shared<BinanceLiveExchange>(fake.endpoints(), fastPeriods(), std::move(clock));
    }
    Credentials keyedConnect() override { return keys(); } // the fake's standing replies serve it
    std::shared_ptr<LiveRuntime> runtimeOf(const ExchangePtr &adapter) const override
    {
        return std::static_pointer_cast<BinanceLiveExchange>(adapter)->runtime();
    }
    void failAccountRead(bool failing) override
    {
        fake.rest.setReply("GET", QStringLiteral("/fapi/v2/positionRisk"),
                           failing ? FakeReply::dropped() : FakeReply::json(FakeBinance::positionRisk()));
    }
    void holdAccountRead(CancelTokenPtr release) override
    {
        fake.rest.enqueue("GET", QStringLiteral("/fapi/v2/positionRisk"),
                          FakeReply::json(FakeBinance::positionRisk()).heldUntil(std::move(release)));
    }

private:
    FakeBinance fake;
};

// ---- Bitget ----

class BitgetFixture : public VenueFixture {
public:
    VenueEndpoints endpoints() const override { return fake.endpoints(); }
    ExchangePtr makeFastAdapter() override { return std::make_shared<BitgetLiveExchange>(fake.endpoints(), fastPeriods()); }
    void scriptPublicConnect() override {} // the fake's standing replies serve a public connect
    void pushTrades(int first, int count) override
    {
        for (int done = 0; done < count; done += 50) {
            FakeBitget::Json rows = FakeBitget::Json::array();
            for (int id = first + done; id < first + std::min(count, done + 50); ++id)
                rows.push_back({{"tradeId", std::to_string(id)},
                                {"price", "65000.5"},
                                {"size", "0.01"},
                                {"side", "buy"},
                                {"ts", std::to_string(1'700'000'000'000LL + id)}});
            fake.pushTrades(rows);
        }
    }
    FakeWsServer &stream() override { return fake.ws; }
    // The subscription has arrived.
    bool streamReady(const ExchangePtr &) override { return fake.ws.connectionCount() > 0 && !fake.streamFramesWithoutPings().isEmpty(); }
    int subscriptionFrames() const override { return int(fake.streamFramesWithoutPings().size()); }
    FakeHttpServer &rest() override { return fake.http; }
    QString restBookPath() const override { return FakeBitget::depthPath; }
    void holdRestBook(double bid, double ask, CancelTokenPtr release) override
    {
        using J = FakeBitget::Json;
        const J book = {{"bids", J::array({J::array({px(bid), "1"})})},
                        {"asks", J::array({J::array({px(ask), "1"})})},
                        {"ts", "1700000000000"}};
        fake.http.setReply("GET", restBookPath(), FakeReply::json(FakeBitget::success(book)).heldUntil(std::move(release)));
    }
    void pushBook(double bid, double ask) override
    {
        fake.pushBook(FakeBitget::Json::array({{px(bid), "1"}}), FakeBitget::Json::array({{px(ask), "1"}}));
    }
    ExchangePtr makeKeyedAdapter(ClockPtr clock) override
    {
        return std::make_shared<BitgetLiveExchange>(fake.endpoints(), fastPeriods(), std::move(clock));
    }
    Credentials keyedConnect() override { return keys(); } // a Classic account's standing replies
    std::shared_ptr<LiveRuntime> runtimeOf(const ExchangePtr &adapter) const override
    {
        return std::static_pointer_cast<BitgetLiveExchange>(adapter)->runtime();
    }
    void failAccountRead(bool failing) override
    {
        if (failing)
            fake.http.setReply("", FakeBitget::positionsPath, FakeReply::dropped());
        else
            fake.setData(FakeBitget::positionsPath, FakeBitget::Json::array());
    }
    void holdAccountRead(CancelTokenPtr release) override
    {
        fake.http.enqueue("GET", FakeBitget::positionsPath,
                          FakeReply::json(FakeBitget::success(FakeBitget::Json::array())).heldUntil(std::move(release)));
    }

private:
    FakeBitget fake;
};

// ---- OKX ----

class OKXFixture : public VenueFixture {
public:
    VenueEndpoints endpoints() const override { return fake.endpoints(); }
    ExchangePtr makeFastAdapter() override { return std::make_shared<OKXLiveExchange>(fake.endpoints(), fastPeriods()); }
    void scriptPublicConnect() override {} // the fake's standing replies serve a public connect
    void pushTrades(int first, int count) override
    {
        for (int done = 0; done < count; done += 50) {
            FakeOKX::Json rows = FakeOKX::Json::array();
            for (int id = first + done; id < first + std::min(count, done + 50); ++id)
                rows.push_back({{"instId", "BTC-USDT-SWAP"},
                                {"tradeId", std::to_string(id)},
                                {"px", "65000.5"},
                                {"sz", "1"},
                                {"side", "buy"},
                                {"ts", std::to_string(1'700'000'000'000LL + id)}});
            fake.push(QStringLiteral("trades"), rows);
        }
    }
    FakeWsServer &stream() override { return fake.ws; }
    // The subscription has arrived.
    bool streamReady(const ExchangePtr &) override { return fake.ws.connectionCount() > 0 && !fake.subscriptions().isEmpty(); }
    int subscriptionFrames() const override { return int(fake.subscriptions().size()); }
    FakeHttpServer &rest() override { return fake.http; }
    QString restBookPath() const override { return QStringLiteral("/api/v5/market/books"); }
    void holdRestBook(double bid, double ask, CancelTokenPtr release) override
    {
        const FakeOKX::Json book = {{"bids", {{px(bid), "1", "0", "1"}}}, {"asks", {{px(ask), "1", "0", "1"}}},
                                    {"ts", "1714566896789"}};
        fake.http.setReply("GET", restBookPath(),
                           FakeReply::json(FakeOKX::ok(FakeOKX::Json::array({book}))).heldUntil(std::move(release)));
    }
    void pushBook(double bid, double ask) override
    {
        fake.push(QStringLiteral("books5"),
                  FakeOKX::Json::array({{{"bids", {{px(bid), "1", "0", "1"}}}, {"asks", {{px(ask), "1", "0", "1"}}},
                                         {"ts", "1714566896790"}}}));
    }
    ExchangePtr makeKeyedAdapter(ClockPtr clock) override
    {
        return std::make_shared<OKXLiveExchange>(fake.endpoints(), fastPeriods(), std::move(clock));
    }
    Credentials keyedConnect() override { return keys(); } // the fake's standing replies serve it
    std::shared_ptr<LiveRuntime> runtimeOf(const ExchangePtr &adapter) const override
    {
        return std::static_pointer_cast<OKXLiveExchange>(adapter)->runtime();
    }
    void failAccountRead(bool failing) override
    {
        if (failing)
            fake.positionsReply = FakeReply::dropped();
        else
            fake.positionsReply.reset();
    }
    void holdAccountRead(CancelTokenPtr release) override
    {
        fake.http.enqueue("GET", QStringLiteral("/api/v5/account/positions"),
                          FakeReply::json(FakeOKX::ok(fake.positionRows)).heldUntil(std::move(release)));
    }

private:
    FakeOKX fake;
};

// ---- Bybit ----

class BybitFixture : public VenueFixture {
public:
    VenueEndpoints endpoints() const override { return fake.endpoints(); }
    ExchangePtr makeFastAdapter() override
    {
        return std::make_shared<BybitLiveExchange>(fake.endpoints(), fastPeriods());
    }
    void scriptPublicConnect() override {} // the fake's standing replies serve a public connect
    void pushTrades(int first, int count) override
    {
        for (int done = 0; done < count; done += 50) {
            FakeBybit::json rows = FakeBybit::json::array();
            for (int id = first + done; id < first + std::min(count, done + 50); ++id)
                rows.push_back({{"T", 1'700'000'000'000LL + id},
                                {"s", "BTCUSDT"},
                                {"S", "Buy"},
                                {"v", "0.01"},
                                {"p", "65000.5"},
                                {"i", std::to_string(id)}});
            fake.push(FakeBybit::tradeMessage(QStringLiteral("BTCUSDT"), rows));
        }
    }
    FakeWsServer &stream() override { return fake.ws; }
    // The subscription has arrived.
    bool streamReady(const ExchangePtr &) override { return fake.ws.connectionCount() > 0 && !fake.subscriptions().empty(); }
    int subscriptionFrames() const override { return int(fake.subscriptions().size()); }
    FakeHttpServer &rest() override { return fake.http; }
    QString restBookPath() const override { return QStringLiteral("/v5/market/orderbook"); }
    void holdRestBook(double bid, double ask, CancelTokenPtr release) override
    {
        const FakeBybit::json book = FakeBybit::ok({{"s", "BTCUSDT"},
                                                    {"b", FakeBybit::levelsJson({{bid, 1}})},
                                                    {"a", FakeBybit::levelsJson({{ask, 1}})},
                                                    {"ts", 1700000000000LL},
                                                    {"u", 100}});
        fake.failAlways(restBookPath(), FakeReply::json(QByteArray::fromStdString(book.dump())).heldUntil(std::move(release)));
    }
    void pushBook(double bid, double ask) override
    {
        fake.push(FakeBybit::bookMessage(QStringLiteral("BTCUSDT"), true, {{bid, 1}}, {{ask, 1}}, 500));
    }
    ExchangePtr makeKeyedAdapter(ClockPtr clock) override
    {
        return std::make_shared<BybitLiveExchange>(fake.endpoints(), fastPeriods(), std::move(clock));
    }
    Credentials keyedConnect() override
    {
        const Credentials c = keys();
        fake.requireSignature(c.apiKey, c.apiSecret);
        return c;
    }
    std::shared_ptr<LiveRuntime> runtimeOf(const ExchangePtr &adapter) const override
    {
        return std::static_pointer_cast<BybitLiveExchange>(adapter)->runtime();
    }
    void failAccountRead(bool failing) override
    {
        if (failing)
            fake.failAlways(QStringLiteral("/v5/position/list"), FakeReply::dropped());
        else
            fake.clearFailures();
    }
    void holdAccountRead(CancelTokenPtr release) override
    {
        const FakeBybit::json none = FakeBybit::ok({{"category", "linear"}, {"list", FakeBybit::json::array()}, {"nextPageCursor", ""}});
        fake.http.enqueue("GET", QStringLiteral("/v5/position/list"),
                          FakeReply::json(QByteArray::fromStdString(none.dump())).heldUntil(std::move(release)));
    }

private:
    FakeBybit fake;
};

std::vector<VenueRow> venueRows()
{
    return {
        {ExchangeID::binance, QStringLiteral("bn-"), [] { return std::make_unique<BinanceFixture>(); }},
        {ExchangeID::okx, QStringLiteral("ok-"), [] { return std::make_unique<OKXFixture>(); }},
        {ExchangeID::bybit, QStringLiteral("bb-"), [] { return std::make_unique<BybitFixture>(); }},
        {ExchangeID::bitget, QStringLiteral("bg-"), [] { return std::make_unique<BitgetFixture>(); }},
        {ExchangeID::bingx, QStringLiteral("bx-"), [] { return std::make_unique<BingXFixture>(); }},
    };
}

// Failures name the venue rather than dumping the row's bytes.
void PrintTo(const VenueRow &row, std::ostream *os) { *os << displayName(row.venue).toStdString(); }

class Conformance : public ::testing::TestWithParam<VenueRow> {
protected:
    void SetUp() override
    {
        fixture = GetParam().make();
        adapter = ExchangeFactory::liveAdapter(GetParam().venue, fixture->endpoints());
        ASSERT_TRUE(adapter);
    }
    void TearDown() override
    {
        if (adapter)
            await(adapter->disconnect());
        adapter.reset();
        drainEvents();
    }
    EngineSnapshot snap() { return await(adapter->snapshot()); }
    QString name() const { return displayName(GetParam().venue); }
    void connectPublic()
    {
        fixture->scriptPublicConnect();
        await(adapter->connect(QStringLiteral("BTCUSDT"), std::nullopt));
        ASSERT_TRUE(spinUntil([&] { return fixture->streamReady(adapter); }));
    }

    std::unique_ptr<VenueFixture> fixture;
    ExchangePtr adapter;
};

} // namespace

TEST_P(Conformance, BuiltAdapterIsIdle)
{
    const Date now = SystemClock().now();
    EXPECT_EQ(adapter->id(), GetParam().venue);
    EXPECT_TRUE(adapter->supportsLive());
    const EngineSnapshot s = snap();
    EXPECT_EQ(s.connection, ConnectionState::disconnected);
    EXPECT_EQ(s.status, name() + QStringLiteral(" idle"));
    EXPECT_EQ(s.ticker.last, 0);
    EXPECT_DOUBLE_EQ(s.ticker.funding, 0.0001);
    EXPECT_NEAR(s.ticker.nextFunding, now + 28800, 5);
    EXPECT_TRUE(s.book.bids.empty() && s.book.asks.empty());
    EXPECT_TRUE(s.trades.empty() && s.positions.empty() && s.orders.empty() && s.fills.empty());
    EXPECT_EQ(s.balance, Balance{});
    EXPECT_EQ(fixture->stream().totalConnections(), 0);
    // Reading resets nothing.
    EXPECT_EQ(snap().status, s.status);
}

TEST_P(Conformance, PublicConnectAndDisconnectWithCloseCode1001)
{
    adapter = fixture->makeFastAdapter();
    connectPublic();
    EngineSnapshot s = snap();
    EXPECT_EQ(s.connection, ConnectionState::connected);
    EXPECT_EQ(s.status, name() + QStringLiteral(" public"));

    await(adapter->disconnect());
    s = snap();
    EXPECT_EQ(s.connection, ConnectionState::disconnected);
    EXPECT_EQ(s.status, name() + QStringLiteral(" disconnected"));
    const int sockets = fixture->streamSockets();
    ASSERT_TRUE(spinUntil([&] { return fixture->stream().closeCodes().size() == sockets; }));
    for (int code : fixture->stream().closeCodes())
        EXPECT_EQ(code, 1001);
    waitPeriods(50ms); // several reconnect periods: a disconnected adapter stays closed
    EXPECT_EQ(fixture->stream().connectionCount(), 0);
    EXPECT_EQ(fixture->stream().totalConnections(), sockets);
}

// REST and stream both write the book; a REST reply asked for before a stream frame may land
// after it. Once the stream has delivered a book, an older REST book never replaces it.
TEST_P(Conformance, ARestBookLandingAfterTheStreamBookNeverReplacesIt)
{
    adapter = fixture->makeFastAdapter();
    connectPublic();
    FakeHttpServer &rest = fixture->rest();
    const auto release = makeToken();
    fixture->holdRestBook(1000, 1001, release);
    ASSERT_TRUE(spinUntil([&] { return rest.pendingAnswers() >= 1; })); // a poll's REST book is on its way
    fixture->pushBook(2000, 2001);
    ASSERT_TRUE(spinUntil([&] {
        const EngineSnapshot s = snap();
        return !s.book.bids.empty() && s.book.bids.front().price == 2000;
    }));
    const int asked = rest.requestCount(fixture->restBookPath());
    release->cancel(); // the older REST book lands now, after the stream's
    // The next poll has asked again, so the pass that carried the held book is over.
    ASSERT_TRUE(spinUntil([&] { return rest.requestCount(fixture->restBookPath()) > asked + 1; }));
    const EngineSnapshot s = snap();
    ASSERT_FALSE(s.book.bids.empty());
    ASSERT_FALSE(s.book.asks.empty());
    EXPECT_EQ(s.book.bids.front().price, 2000);
    EXPECT_EQ(s.book.asks.front().price, 2001);
}

// What no venue should receive is refused before anything is signed or sent, in the same words
// on every venue: a price or exit that is not a finite number above 0, or that would overflow
// once rounded to a tick, and likewise a quantity.
TEST_P(Conformance, AnOrderNoVenueShouldReceiveIsRefusedBeforeSigning)
{
    adapter = fixture->makeFastAdapter();
    const double inf = std::numeric_limits<double>::infinity();
    const double nan = std::numeric_limits<double>::quiet_NaN();
    struct Case {
        const char *field;
        std::function<void(OrderRequest &)> spoil;
    };
    std::vector<Case> cases;
    for (const double bad : {inf, -inf, nan, 1e308, 0.0, -1.0}) {
        cases.push_back({"price", [bad](OrderRequest &r) { r.price = bad; }});
        cases.push_back({"quantity", [bad](OrderRequest &r) { r.qty = bad; }});
        cases.push_back({"take-profit", [bad](OrderRequest &r) { r.takeProfit = bad; }});
        cases.push_back({"stop-loss", [bad](OrderRequest &r) { r.stopLoss = bad; }});
    }
    for (const auto &c : cases) {
        OrderRequest r;
        r.symbol = QStringLiteral("BTCUSDT");
        r.side = Side::buy;
        r.type = OrderType::limit;
        r.qty = 0.01;
        r.price = 65000;
        c.spoil(r);
        try {
            await(adapter->place(r));
            ADD_FAILURE() << "sent with a bad " << c.field;
        } catch (const ExchangeError &e) {
            EXPECT_EQ(e, ExchangeError::rejected(QStringLiteral("Order not sent: its %1 must be a finite number above 0.")
                                                     .arg(QLatin1String(c.field))))
                << c.field << ": " << e.description().toStdString();
        }
    }
    drainEvents();
    EXPECT_EQ(fixture->rest().requestCount(), 0);
}

// An adapter that has not connected, or has been disconnected, sends no trading call at all: each
// is refused with the same words on every venue and nothing reaches the venue.
TEST_P(Conformance, NoTradingCallLeavesAnAdapterThatIsNotConnected)
{
    adapter = fixture->makeFastAdapter();
    OrderRequest r;
    r.symbol = QStringLiteral("BTCUSDT");
    r.side = Side::buy;
    r.type = OrderType::limit;
    r.qty = 0.01;
    r.price = 65000;
    const std::vector<std::pair<const char *, std::function<void()>>> calls = {
        {"place", [&] { await(adapter->place(r)); }},
        {"cancel", [&] { await(adapter->cancel(QStringLiteral("1"), QStringLiteral("BTCUSDT"))); }},
        {"cancel all", [&] { await(adapter->cancelAll(QStringLiteral("BTCUSDT"))); }},
        {"close", [&] { await(adapter->closePosition(QStringLiteral("BTCUSDT"))); }},
        {"exits", [&] { await(adapter->setTPSL(QStringLiteral("BTCUSDT"), 70000.0, 60000.0)); }},
    };
    const auto allRefused = [&](const char *stage) {
        for (const auto &[name, call] : calls) {
            try {
                call();
                ADD_FAILURE() << stage << ": " << name << " went through";
            } catch (const ExchangeError &e) {
                EXPECT_EQ(e, ExchangeError::rejected(QStringLiteral("Not connected: nothing was sent.")))
                    << stage << ": " << name << ": " << e.description().toStdString();
            }
        }
    };
    allRefused("never connected");
    drainEvents();
    EXPECT_EQ(fixture->rest().requestCount(), 0);

    // A public read of the last poll may still be on its way when the adapter disconnects (on a
    // loaded machine it can reach the fake later); what must never arrive is a trading call, and
    // every trading call of every venue is a request other than GET.
    connectPublic();
    await(adapter->disconnect());
    allRefused("disconnected");
    drainEvents();
    for (const RecordedRequest &request : fixture->rest().requests())
        EXPECT_EQ(request.method, QByteArray("GET")) << request.path.toStdString();
}

TEST_P(Conformance, TradeIdsCarryTheVenuePrefixAndTheTapeKeepsTheNewest250)
{
    connectPublic();
    EXPECT_EQ(snap().status, name() + QStringLiteral(" public"));
    const QString prefix = GetParam().tradePrefix;
    fixture->pushTrades(1000, 260);
    ASSERT_TRUE(spinUntil([&] {
        const auto t = snap().trades;
        return !t.empty() && t.back().id == prefix + QStringLiteral("1259");
    }));
    const auto trades = snap().trades;
    ASSERT_EQ(trades.size(), 250u);
    EXPECT_EQ(trades.front().id, prefix + QStringLiteral("1010")); // the oldest ten are gone
    for (std::size_t i = 0; i < trades.size(); ++i)
        EXPECT_EQ(trades[i].id, prefix + QString::number(1010 + int(i)));
}

// A stream the venue drops is reopened on the same addresses, subscribed again, and feeds the
// snapshot as before.
TEST_P(Conformance, ADroppedStreamReopensResubscribesAndFeedsTheSnapshotAgain)
{
    adapter = fixture->makeFastAdapter();
    connectPublic();
    FakeWsServer &stream = fixture->stream();
    const int sockets = fixture->streamSockets();
    ASSERT_TRUE(spinUntil([&] { return stream.totalConnections() == sockets; }));
    const int subscribed = fixture->subscriptionFrames();
    stream.drop();
    ASSERT_TRUE(spinUntil([&] {
        return stream.totalConnections() == 2 * sockets && stream.connectionCount() == sockets
               && fixture->streamReady(adapter)
               && (subscribed < 0 || fixture->subscriptionFrames() == 2 * subscribed);
    }));
    const QList<QUrl> urls = stream.openedUrls();
    for (int i = 0; i < sockets; ++i)
        EXPECT_TRUE(urls.mid(sockets).contains(urls[i])) << urls[i].toString().toStdString();

    const QString prefix = GetParam().tradePrefix;
    fixture->pushTrades(5000, 3);
    ASSERT_TRUE(spinUntil([&] {
        const auto t = snap().trades;
        return !t.empty() && t.back().id == prefix + QStringLiteral("5002");
    }));
    EXPECT_EQ(snap().connection, ConnectionState::connected);
}

// A reply nested far deeper than any venue nests (the kind that exhausts the stack of a recursive
// copy) is refused on the stream and in a REST poll; the adapter reads on.
TEST_P(Conformance, ADeeplyNestedReplyIsRefusedAndTheAdapterReadsOn)
{
    adapter = fixture->makeFastAdapter();
    connectPublic();
    const QByteArray deep = QByteArray(200000, '[') + QByteArray(200000, ']');
    const QByteArray deepRow = R"({"code":"0","retCode":0,"arg":{"channel":"tickers","instId":"BTC-USDT-SWAP"},)"
                               R"("topic":"tickers.BTCUSDT","stream":"btcusdt@ticker","dataType":"BTC-USDT@ticker",)"
                               R"("data":[{"instId":"BTC-USDT-SWAP","symbol":"BTCUSDT","x":)"
                               + deep + "}]}";
    FakeHttpServer &rest = fixture->rest();
    rest.setReply("GET", fixture->restBookPath(), FakeReply::json(deepRow));
    const int asked = rest.requestCount(fixture->restBookPath());
    ASSERT_TRUE(spinUntil([&] { return rest.requestCount(fixture->restBookPath()) >= asked + 2; }));
    fixture->pushText(deep);
    fixture->pushText(deepRow);
    fixture->pushBook(2000, 2001); // after the deep frames on the same socket
    ASSERT_TRUE(spinUntil([&] {
        const EngineSnapshot s = snap();
        return !s.book.bids.empty() && s.book.bids.front().price == 2000;
    }));
    EXPECT_EQ(snap().connection, ConnectionState::connected);
}

// Each account read the adapter applies is numbered (per adapter, larger is later) and carries the
// adapter's clock at the start of its pass, so the desk can tell a fresh read from the one it
// already holds, and a read asked before a fill from one asked after it. A read that fails applies
// nothing, so both stay as they were while the account stays read.
TEST_P(Conformance, EachAccountReadAppliedCarriesItsNumberAndTheTimeItWasAsked)
{
    const Date start = 1'700'000'000.0;
    auto clock = std::make_shared<ManualClock>(start);
    adapter = fixture->makeKeyedAdapter(clock);
    EXPECT_EQ(snap().accountPass, 0u);
    EXPECT_EQ(snap().accountReadAskedAt, 0.0);
    await(adapter->connect(QStringLiteral("BTCUSDT"), fixture->keyedConnect()));
    ASSERT_TRUE(spinUntil([&] { return snap().accountRead && snap().accountPass > 0; }));
    const EngineSnapshot first = snap();
    EXPECT_EQ(first.accountReadAskedAt, start);
    const std::shared_ptr<LiveRuntime> rt = fixture->runtimeOf(adapter);

    // From here every read fails, but one asked now is held at the venue and lands only once the
    // clock has moved on: it carries the time it was asked, not the time it landed.
    fixture->failAccountRead(true);
    const auto release = makeToken();
    fixture->holdAccountRead(release);
    ASSERT_TRUE(spinUntil([&] { return fixture->rest().pendingAnswers() >= 1; }));
    const std::uint64_t beforeHeld = snap().accountPass;
    clock->set(start + 60);
    release->cancel();
    ASSERT_TRUE(spinUntil([&] { return snap().accountPass > beforeHeld; }));
    const EngineSnapshot held = snap();
    EXPECT_EQ(held.accountReadAskedAt, start);

    // The reads asked since fail: number and time stay, and the account stays read.
    const int runs = rt->pollPasses();
    ASSERT_TRUE(spinUntil([&] { return rt->pollPasses() >= runs + 3; }, 60000));
    const EngineSnapshot afterFailures = snap();
    EXPECT_EQ(afterFailures.takenAt, start + 60) << "each copy says when, in the same clock, it was handed out";
    EXPECT_TRUE(afterFailures.accountRead) << "the account read before stays read";
    EXPECT_EQ(afterFailures.accountPass, held.accountPass);
    EXPECT_EQ(afterFailures.accountReadAskedAt, start);

    // Answered again: the next read applied is a later one, asked at the clock of its pass.
    fixture->failAccountRead(false);
    clock->set(start + 120);
    ASSERT_TRUE(spinUntil([&] { return snap().accountReadAskedAt == start + 120; }, 60000));
    const EngineSnapshot fresh = snap();
    EXPECT_TRUE(fresh.accountRead);
    EXPECT_GT(fresh.accountPass, afterFailures.accountPass);
}

INSTANTIATE_TEST_SUITE_P(Venues, Conformance, ::testing::ValuesIn(venueRows()),
                         [](const ::testing::TestParamInfo<VenueRow> &info) {
                             return displayName(info.param.venue).toStdString();
                         });
