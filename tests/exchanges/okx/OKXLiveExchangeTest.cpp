// The OKX live adapter against the fake OKX on loopback.

#include "exchanges/LiveRuntime.h"
#include "exchanges/okx/OKXLiveExchange.h"
#include "services/CandleBook.h"
#include "services/TickerBook.h"
#include "fakes/okx/FakeOKX.h"
#include "services/PaperEngine.h"
#include "TestSupport.h"

#include <QMessageAuthenticationCode>
#include <QRegularExpression>
#include <gtest/gtest.h>

#include <functional>

using namespace vellandor;
using namespace vellandor::test;
using namespace std::chrono_literals;
using Json = nlohmann::json;

namespace {

const QString pending = QStringLiteral("/api/v5/trade/orders-pending");
const QString orderPath = QStringLiteral("/api/v5/trade/order");
const QString cancelPath = QStringLiteral("/api/v5/trade/cancel-order");

Credentials keys(bool demo = false)
{
    Credentials c;
    c.apiKey = QStringLiteral("okx-key");
    c.apiSecret = QStringLiteral("okx-secret");
    c.passphrase = QStringLiteral("okx-pass");
    c.testnet = demo;
    return c;
}

Json bodyOf(const RecordedRequest &r) { return Json::parse(r.body.toStdString()); }

class OKXLive : public ::testing::Test {
protected:
    FakeOKX fake;

    // The poll runs once at connect and then stays out of the way unless a test shortens it.
    static LivePeriods periods(std::chrono::milliseconds poll = 1h,
                               std::chrono::milliseconds ping = 1h)
    {
        LivePeriods p;
        p.poll = poll;
        p.ping = ping;
        p.reconnect = 50ms;
        return p;
    }

    std::shared_ptr<OKXLiveExchange> make(LivePeriods p = periods())
    {
        return std::make_shared<OKXLiveExchange>(fake.endpoints(), p);
    }

    // Connects and lets the poll's first pass finish, then forgets the recorded requests.
    std::shared_ptr<OKXLiveExchange> connected(std::optional<Credentials> c = keys(),
                                               QString symbol = QStringLiteral("BTCUSDT"))
    {
        auto okx = make();
        await(okx->connect(symbol, c));
        settle(okx);
        fake.http.clearRequests();
        return okx;
    }

    // The poll's first run (started at once by connect) is over: nothing of it lands later.
    static void settle(const std::shared_ptr<OKXLiveExchange> &okx)
    {
        ASSERT_TRUE(spinUntil([&] { return okx->runtime()->pollPasses() >= 1; }));
    }

    static EngineSnapshot snap(const std::shared_ptr<OKXLiveExchange> &okx)
    {
        return await(okx->snapshot());
    }

    template <typename F> static ExchangeError errorOf(F &&call)
    {
        try {
            call();
        } catch (const ExchangeError &e) {
            return e;
        }
        ADD_FAILURE() << "no ExchangeError thrown";
        return ExchangeError::notImplemented(QStringLiteral("none"));
    }

    // Recomputes the signature of a recorded request from its own time stamp, independently of
    // the adapter's code.
    static void expectSigned(const RecordedRequest &r)
    {
        const QByteArray ts = r.header("OK-ACCESS-TIMESTAMP");
        EXPECT_TRUE(QRegularExpression(QStringLiteral(R"(^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}Z$)"))
                        .match(QString::fromLatin1(ts))
                        .hasMatch())
            << ts.toStdString();
        QByteArray prehash = ts + r.method + r.path.toUtf8();
        if (!r.rawQuery.isEmpty())
            prehash += "?" + r.rawQuery;
        prehash += r.body;
        const QByteArray mac = QMessageAuthenticationCode::hash(prehash, "okx-secret",
                                                                QCryptographicHash::Sha256);
        EXPECT_EQ(r.header("OK-ACCESS-SIGN"), mac.toBase64()) << prehash.toStdString();
        EXPECT_EQ(r.header("OK-ACCESS-KEY"), "okx-key");
        EXPECT_EQ(r.header("OK-ACCESS-PASSPHRASE"), "okx-pass");
        EXPECT_EQ(r.header("Content-Type"), "application/json");
        for (const auto &[name, value] : r.headers)
            EXPECT_FALSE(value.contains("okx-secret")) << name.toStdString();
    }
};

} // namespace

TEST_F(OKXLive, SignedRequestsCarryKeysAndAValidBase64Signature)
{
    auto okx = connected();
    await(okx->refresh());
    const auto balance = fake.http.requests(QStringLiteral("/api/v5/account/balance"));
    ASSERT_EQ(balance.size(), 1);
    EXPECT_EQ(balance[0].method, "GET");
    EXPECT_TRUE(balance[0].rawQuery.isEmpty());
    EXPECT_TRUE(balance[0].body.isEmpty());
    expectSigned(balance[0]);
    EXPECT_FALSE(balance[0].hasHeader("x-simulated-trading"));

    const auto positions = fake.http.requests(QStringLiteral("/api/v5/account/positions"));
    ASSERT_EQ(positions.size(), 1);
    EXPECT_EQ(positions[0].rawQuery, "instId=BTC-USDT-SWAP&instType=SWAP");
    expectSigned(positions[0]);

    OrderRequest r;
    r.symbol = QStringLiteral("BTCUSDT");
    r.type = OrderType::limit;
    r.side = Side::sell;
    r.qty = 0.02;
    r.price = 65000.5;
    r.takeProfit = 60000;
    r.stopLoss = 66000;
    r.clientId = QStringLiteral("VD0123456789ABCDEFGHIJKL");
    await(okx->place(r));
    const auto posts = fake.http.requests(orderPath);
    ASSERT_EQ(posts.size(), 1);
    expectSigned(posts[0]);
    // The bytes sent are the bytes signed: compact, keys sorted at every level.
    EXPECT_EQ(posts[0].body,
              R"({"attachAlgoOrds":[{"slOrdPx":"-1","slTriggerPx":"66000","slTriggerPxType":"mark","tpOrdPx":"-1","tpTriggerPx":"60000","tpTriggerPxType":"mark"}],"clOrdId":"VD0123456789ABCDEFGHIJKL","instId":"BTC-USDT-SWAP","ordType":"limit","px":"65000.5","side":"sell","sz":"2","tdMode":"cross"})");
}

TEST_F(OKXLive, DemoHeaderAndStreamHostFollowTheCredentials)
{
    struct Case { std::optional<Credentials> creds; bool header; QString wsPath; QString status; };
    const Case cases[] = {
        {keys(true), true, "/demo/ws/v5/public", "OKX demo"},
        {keys(false), false, "/ws/v5/public", "OKX mainnet"},
        {std::nullopt, false, "/ws/v5/public", "OKX public"},
    };
    for (const auto &c : cases) {
        fake.http.clearRequests();
        const int before = int(fake.ws.openedUrls().size());
        auto okx = make();
        await(okx->connect(QStringLiteral("BTCUSDT"), c.creds));
        settle(okx);
        EXPECT_EQ(snap(okx).status, c.status);
        EXPECT_EQ(snap(okx).connection, ConnectionState::connected);
        ASSERT_TRUE(spinUntil([&] { return fake.ws.openedUrls().size() > before; }));
        EXPECT_EQ(fake.ws.openedUrls().last().path(), c.wsPath);
        const auto all = fake.http.requests();
        ASSERT_FALSE(all.isEmpty());
        for (const auto &r : all)
            EXPECT_EQ(r.header("x-simulated-trading"), c.header ? "1" : "")
                << c.status.toStdString() << " " << r.path.toStdString();
        // Public reads carry no signature headers, signed ones always do.
        for (const auto &r : fake.http.requests(QStringLiteral("/api/v5/market/ticker")))
            EXPECT_FALSE(r.hasHeader("OK-ACCESS-SIGN"));
        await(okx->disconnect());
    }
}

TEST_F(OKXLive, ReplyCodesAndStatusesBecomeErrors)
{
    // A reply carrying the venue's own code is its refusal, whatever the HTTP status (the venue's
    // rate limit comes as HTTP 429 with code 50011); a write answered with no answer of the
    // venue's own (a gateway's HTML page) may have been acted on, so its outcome is unknown.
    auto okx = connected();
    const auto documented = [](const char *file, int status) {
        return FakeReply::json(QByteArray::fromStdString(FakeOKX::documented(QString::fromLatin1(file)).dump()), status);
    };
    struct Case { FakeReply reply; ExchangeError expected; };
    const Case cases[] = {
        {FakeReply::json(R"({"code":"51400","msg":"Order cancellation failed","data":[]})"),
         ExchangeError::api("Order cancellation failed")},
        {FakeReply::json(R"({"code":51000,"msg":"Parameter ordId error"})"), ExchangeError::api("Parameter ordId error")},
        {FakeReply::json(R"({"msg":"no code"})"), ExchangeError::api("no code")},
        {FakeReply::json(R"({"code":"1","msg":"All operations failed","data":[{"sCode":"51400","sMsg":"Order does not exist"}]})"),
         ExchangeError::api("All operations failed: Order does not exist")},
        {FakeReply::json(R"({"msg":"Too Many Requests","code":"50011"})", 429), ExchangeError::api("Too Many Requests")},
        {documented("error_rate_limit.json", 429), ExchangeError::api("Too Many Requests")},
        // The venue's own time-out leaves the outcome open, as its error page says.
        {FakeReply::json(R"({"code":"50004","msg":"API endpoint request timeout. (does not mean that the request was successful or failed, please check the request result)."})"),
         ExchangeError::outcomeUnknown("API endpoint request timeout. (does not mean that the request was successful or failed, please check the request result).")},
        {FakeReply::html("<html>bad gateway</html>", 502), ExchangeError::outcomeUnknown("HTTP 502")},
        {FakeReply::withStatus(503), ExchangeError::outcomeUnknown("HTTP 503")},
        {FakeReply::dropped(), ExchangeError::outcomeUnknown("Connection closed")},
        {FakeReply::json(R"([{"code":"0"}])"), ExchangeError::decoding()},
        {FakeReply::json("not json"), ExchangeError::decoding()},
    };
    for (const auto &c : cases) {
        fake.setReply("POST", cancelPath, c.reply);
        EXPECT_EQ(errorOf([&] { await(okx->cancel(QStringLiteral("7"), QStringLiteral("BTCUSDT"))); }), c.expected)
            << c.reply.body.toStdString();
    }
    fake.setReply("POST", cancelPath, FakeReply::json(R"({"code":"0","msg":"","data":[]})"));
    EXPECT_NO_THROW(await(okx->cancel(QStringLiteral("7"), QStringLiteral("BTCUSDT"))));
    EXPECT_EQ(bodyOf(fake.http.requests(cancelPath).last()),
              Json::parse(R"({"instId":"BTC-USDT-SWAP","ordId":"7"})"));

    // A read is never acted on: without the venue's answer it is a network error, with it a
    // refusal.
    const std::pair<FakeReply, ExchangeError> reads[] = {
        {FakeReply::html("<html>bad gateway</html>", 502), ExchangeError::network("HTTP 502")},
        {documented("error_rate_limit.json", 429), ExchangeError::api("Too Many Requests")},
    };
    for (const auto &[reply, expected] : reads) {
        fake.setReply("GET", orderPath, reply);
        EXPECT_EQ(errorOf([&] { await(okx->findOrder(QStringLiteral("VD0000000000000000000001"), QStringLiteral("BTCUSDT"))); }),
                  expected)
            << reply.body.toStdString();
    }

    // A public read refused with HTTP 200 is no error: nothing usable arrives, nothing changes.
    const EngineSnapshot before = snap(okx);
    fake.setReply("GET", "/api/v5/market/ticker", FakeReply::json(FakeOKX::refusal("51001", "Instrument ID does not exist")));
    EXPECT_NO_THROW(await(okx->refresh()));
    EXPECT_EQ(snap(okx).ticker.last, before.ticker.last);
}

TEST_F(OKXLive, CredentialChecksRunBeforeAnythingIsSent)
{
    Credentials noPass = keys();
    noPass.passphrase = QString();
    Credentials absentPass = keys();
    absentPass.passphrase.reset();
    Credentials noKey = keys();
    noKey.apiKey.clear();
    noKey.passphrase = QString();
    const ExchangeError passErr = ExchangeError::rejected(
        "OKX live requires an API passphrase in the system keyring as well as key and secret.");
    const std::pair<Credentials, ExchangeError> cases[] = {
        {noPass, passErr}, {absentPass, passErr}, {noKey, ExchangeError::missingCredentials()}};
    for (const auto &[creds, expected] : cases) {
        auto okx = make();
        EXPECT_EQ(errorOf([&] { await(okx->connect(QStringLiteral("BTCUSDT"), creds)); }), expected);
        EXPECT_EQ(snap(okx).status, "OKX idle");
        EXPECT_EQ(snap(okx).connection, ConnectionState::disconnected);
    }
    EXPECT_EQ(fake.http.requestCount(), 0);
    EXPECT_EQ(fake.ws.totalConnections(), 0);
}

TEST_F(OKXLive, ContractValueLookupAndFallback)
{
    // The venue's row for the contract, a failed look-up, an unusable value, another contract's
    // row, a refusal: only the first is the venue's value; the public feed falls back by symbol.
    const auto row = [](const char *instId, const char *ctVal) {
        Json reply = FakeOKX::documented("instruments.json");
        reply["data"][0] = FakeOKX::withValues(reply["data"][0], {{"instType", "SWAP"}, {"instId", instId}, {"ctVal", ctVal}});
        return FakeReply::json(QByteArray::fromStdString(reply.dump()));
    };
    struct Case { QString symbol; FakeReply reply; double expected; };
    const Case cases[] = {
        {"BTCUSDT", row("BTC-USDT-SWAP", "0.01"), 0.01},
        {"SOLUSDT", row("SOL-USDT-SWAP", "0.5"), 0.5},
        {"ETHUSDT", FakeReply::withStatus(500), 0.1},
        {"SOLUSDT", FakeReply::withStatus(500), 1.0},
        {"BTCUSDT", row("BTC-USDT-SWAP", "0"), 0.01},
        {"SOLUSDT", row("ETH-USDT-SWAP", "0.1"), 1.0},
        {"ETHUSDT", FakeReply::json(FakeOKX::refusal("51001", "Instrument ID does not exist")), 0.1},
    };
    for (const auto &c : cases) {
        fake.http.clearRequests();
        fake.setReply("GET", "/api/v5/public/instruments", c.reply);
        auto okx = make();
        await(okx->connect(c.symbol, std::nullopt));
        EXPECT_DOUBLE_EQ(okx->contractValue(), c.expected) << c.symbol.toStdString();
        const auto lookups = fake.http.requests(QStringLiteral("/api/v5/public/instruments"));
        ASSERT_EQ(lookups.size(), 1);
        EXPECT_EQ(lookups[0].queryValue("instType"), "SWAP");
        EXPECT_EQ(lookups[0].queryValue("instId"), QString(c.symbol).remove("USDT") + "-USDT-SWAP");
        await(okx->disconnect());
    }
}

TEST_F(OKXLive, OrdersGoOutOnTheVenuesLotGridExactlyAsAsked)
{
    // ETH-USDT-SWAP in tenths of a contract of 0.1 ETH: the ticket's step is 0.01 ETH.
    fake.setInstrument({{"instId", "ETH-USDT-SWAP"}, {"ctVal", "0.1"}, {"ctValCcy", "ETH"}, {"lotSz", "0.1"},
                        {"minSz", "0.1"}});
    auto okx = connected(keys(), QStringLiteral("ETHUSDT"));
    ASSERT_TRUE(okx->contractSpec());
    EXPECT_EQ(*okx->contractSpec(), (okx::ContractSpec{0.1, 0.1, 0.1, 1}));
    OrderRequest r;
    r.symbol = QStringLiteral("ETHUSDT");
    r.reduceOnly = true;
    r.clientId = QStringLiteral("VDLOTGRID0000000000000001");
    struct Case { double qty; const char *sz; };
    for (const Case &c : {Case{0.15, "1.5"}, Case{0.14, "1.4"}, Case{0.35, "3.5"}, Case{0.01, "0.1"}, Case{2, "20"}}) {
        r.qty = c.qty;
        const Order o = await(okx->place(r));
        EXPECT_EQ(bodyOf(fake.http.requests(orderPath).last()),
                  Json::parse(std::string(R"({"instId":"ETH-USDT-SWAP","tdMode":"cross","side":"buy","ordType":"market","sz":")")
                              + c.sz + R"(","reduceOnly":true,"clOrdId":"VDLOTGRID0000000000000001"})"))
            << c.qty;
        EXPECT_EQ(o.qty, c.qty); // the size the ticket showed is the size that went out
        EXPECT_EQ(o.id, "312269865356374016");
        EXPECT_EQ(o.status, OrderStatus::new_);
    }
    EXPECT_EQ(fake.http.requestCount(orderPath), 5);
    // The refresh ran before each call returned.
    EXPECT_EQ(fake.http.requestCount(pending), 5);

    // Off the grid or below one lot: refused with a clear line, never rounded, nothing sent.
    fake.http.clearRequests();
    struct Refusal { double qty; const char *text; };
    const Refusal refusals[] = {
        {0.015, "Order size 0.015 is not a whole number of OKX lots of ETHUSDT (0.01 each): nothing was sent."},
        {0.155, "Order size 0.155 is not a whole number of OKX lots of ETHUSDT (0.01 each): nothing was sent."},
        {0.004, "Order size 0.004 is below the smallest OKX order of ETHUSDT (0.01)."},
    };
    for (const auto &c : refusals) {
        r.qty = c.qty;
        EXPECT_EQ(errorOf([&] { await(okx->place(r)); }), ExchangeError::rejected(QString::fromLatin1(c.text)));
    }
    for (double bad : {0.0, -1.0, std::nan("")}) {
        r.qty = bad;
        EXPECT_EQ(errorOf([&] { await(okx->place(r)); }).kind(), ExchangeError::Kind::rejected);
    }
    EXPECT_EQ(fake.http.requestCount(orderPath), 0);

    // The venue refuses a size off its grid (the old whole-contract rounding never reached it,
    // it sent another size instead).
    auto probe = LiveRuntime::create(QStringLiteral("probe"));
    LiveRequest post = LiveRequest::get(VenueEndpoints::join(fake.http.baseUrl(), orderPath));
    post.method = "POST";
    post.body = R"({"instId":"ETH-USDT-SWAP","tdMode":"cross","side":"buy","ordType":"market","sz":"0.15"})";
    EXPECT_EQ(Json::parse(await(probe->data(post)).toStdString())["data"][0]["sCode"], "51121");
}

TEST_F(OKXLive, CallsGoToTheNamedContract)
{
    // Connected to ETH: every call names ETHUSDT and reaches ETH-USDT-SWAP, in desk or venue form.
    fake.setInstrument({{"instId", "ETH-USDT-SWAP"}, {"ctVal", "0.1"}});
    fake.setOrders(Json::parse(R"([{"ordId":"5","instId":"ETH-USDT-SWAP"}])"));
    fake.setPositions(Json::parse(R"([{"instId":"ETH-USDT-SWAP","pos":"3","avgPx":"3500","lever":"5"}])"));
    auto okx = connected(keys(), QStringLiteral("ETHUSDT"));
    ASSERT_TRUE(spinUntil([&] { return !snap(okx).positions.empty(); }, 30000)); // the exits need it
    OrderRequest r;
    r.symbol = QStringLiteral("ETHUSDT");
    r.qty = 0.3;
    r.clientId = QStringLiteral("VDNAMEDCONTRACT000000001");
    await(okx->place(r));
    await(okx->cancel(QStringLiteral("9"), QStringLiteral("ETHUSDT")));
    await(okx->cancelAll(QStringLiteral("ETH-USDT-SWAP")));
    await(okx->setTPSL(QStringLiteral("ETHUSDT"), 4000.5, std::nullopt));
    await(okx->closePosition(QStringLiteral("ETHUSDT")));
    EXPECT_EQ(bodyOf(fake.http.requests(orderPath).last()),
              Json::parse(R"({"instId":"ETH-USDT-SWAP","tdMode":"cross","side":"buy","ordType":"market","sz":"3",
                "clOrdId":"VDNAMEDCONTRACT000000001"})"));
    std::vector<std::string> cancels;
    for (const auto &c : fake.http.requests(cancelPath))
        cancels.push_back(bodyOf(c).dump());
    EXPECT_EQ(cancels, (std::vector<std::string>{R"({"instId":"ETH-USDT-SWAP","ordId":"9"})",
                                                 R"({"instId":"ETH-USDT-SWAP","ordId":"5"})"}));
    EXPECT_EQ(bodyOf(fake.http.requests("/api/v5/trade/close-position").last()),
              Json::parse(R"({"instId":"ETH-USDT-SWAP","mgnMode":"cross","autoCxl":true})"));
    EXPECT_EQ(bodyOf(fake.http.requests("/api/v5/trade/order-algo").last()),
              Json::parse(R"({"instId":"ETH-USDT-SWAP","tdMode":"cross","side":"sell","ordType":"conditional",
                "closeFraction":"1","reduceOnly":true,"cxlOnClosePos":true,"tpTriggerPx":"4000.5","tpOrdPx":"-1",
                "tpTriggerPxType":"mark"})"));
    // The exits the close looks for are the contract's own.
    EXPECT_EQ(fake.http.requests(QStringLiteral("/api/v5/trade/orders-algo-pending")).last().queryValue(QStringLiteral("instId")),
              "ETH-USDT-SWAP");

    // Another contract is refused by every call, with nothing sent: its contract value is
    // unknown, and the refresh after the call would never show its effect.
    fake.http.clearRequests();
    OrderRequest other = r;
    other.symbol = QStringLiteral("BTCUSDT");
    const std::pair<const char *, std::function<void()>> calls[] = {
        {"place", [&] { await(okx->place(other)); }},
        {"cancel", [&] { await(okx->cancel(QStringLiteral("9"), QStringLiteral("BTCUSDT"))); }},
        {"cancelAll", [&] { await(okx->cancelAll(QStringLiteral("BTCUSDT"))); }},
        {"closePosition", [&] { await(okx->closePosition(QStringLiteral("BTCUSDT"))); }},
        {"setTPSL", [&] { await(okx->setTPSL(QStringLiteral("BTCUSDT"), 70000, 60000)); }},
    };
    for (const auto &[name, call] : calls)
        EXPECT_EQ(errorOf(call), ExchangeError::rejected(QStringLiteral(
                                     "OKX is connected to ETHUSDT, not BTCUSDT: the contract value of BTCUSDT is unknown.")))
            << name;
    EXPECT_EQ(errorOf([&] { await(okx->cancelAll(QString())); }).kind(), ExchangeError::Kind::rejected);
    EXPECT_EQ(fake.http.requestCount(), 0);

    // With neither price there is nothing the venue would take: only the refresh runs.
    fake.setPositions(Json::parse(R"([{"instId":"ETH-USDT-SWAP","pos":"3","avgPx":"3500","lever":"5"}])"));
    await(okx->refresh()); // the close took the position away; the trader holds one again
    await(okx->setTPSL(QStringLiteral("ETHUSDT"), std::nullopt, std::nullopt));
    EXPECT_EQ(fake.http.requestCount("/api/v5/trade/order-algo"), 0);
    EXPECT_EQ(errorOf([&] { await(okx->setTPSL(QStringLiteral("ETHUSDT"), std::nan(""), 1.0)); }).kind(),
              ExchangeError::Kind::rejected);
}

TEST_F(OKXLive, ExitsCarryTheRequiredFieldsAndBothActTogether)
{
    // The old body (no side, no size) is refused by the venue.
    auto probe = LiveRuntime::create(QStringLiteral("probe"));
    LiveRequest old = LiveRequest::get(VenueEndpoints::join(fake.http.baseUrl(), QStringLiteral("/api/v5/trade/order-algo")));
    old.method = "POST";
    old.body = R"({"instId":"BTC-USDT-SWAP","tdMode":"cross","ordType":"conditional","slTriggerPx":"60000","slOrdPx":"-1"})";
    EXPECT_EQ(Json::parse(await(probe->data(old)).toStdString())["code"], "51000");
    EXPECT_TRUE(fake.algoOrders.empty());

    fake.setPositions(Json::parse(R"([{"instId":"BTC-USDT-SWAP","pos":"-3","avgPx":"65000","lever":"10"}])"));
    auto okx = connected();
    ASSERT_TRUE(spinUntil([&] { return !snap(okx).positions.empty(); }, 30000));
    await(okx->setTPSL(QStringLiteral("BTCUSDT"), 60000, 70000));
    EXPECT_EQ(bodyOf(fake.http.requests("/api/v5/trade/order-algo").last()),
              Json::parse(R"({"instId":"BTC-USDT-SWAP","tdMode":"cross","side":"buy","ordType":"oco","closeFraction":"1",
                "reduceOnly":true,"cxlOnClosePos":true,"tpTriggerPx":"60000","tpOrdPx":"-1","tpTriggerPxType":"mark",
                "slTriggerPx":"70000","slOrdPx":"-1","slTriggerPxType":"mark"})"));
    // Both the take-profit and the stop-loss of the short act at the venue, on the mark price
    // (the venue's default would be the last trade).
    ASSERT_EQ(fake.algoOrders.size(), 1u);
    EXPECT_EQ(fake.algoOrders[0]["tpTriggerPx"], "60000");
    EXPECT_EQ(fake.algoOrders[0]["slTriggerPx"], "70000");
    EXPECT_EQ(fake.algoOrders[0]["tpTriggerPxType"], "mark");
    EXPECT_EQ(fake.algoOrders[0]["slTriggerPxType"], "mark");

    // A new stop-loss alone replaces the exit and keeps its take-profit; without a position
    // nothing is sent.
    await(okx->setTPSL(QStringLiteral("BTCUSDT"), std::nullopt, 70500));
    ASSERT_EQ(fake.algoOrders.size(), 1u);
    EXPECT_EQ(fake.algoOrders.back()["ordType"], "oco");
    EXPECT_EQ(fake.algoOrders.back()["tpTriggerPx"], "60000");
    EXPECT_EQ(fake.algoOrders.back()["slTriggerPx"], "70500");
    EXPECT_EQ(fake.algoOrders.back()["slTriggerPxType"], "mark");
    EXPECT_EQ(fake.algoOrders.back()["tpTriggerPxType"], "mark");

    // Exits attached to an order name the mark price as well.
    OrderRequest r;
    r.symbol = QStringLiteral("BTCUSDT");
    r.type = OrderType::market;
    r.side = Side::buy;
    r.qty = 0.01;
    r.takeProfit = 71000;
    r.stopLoss = 59000;
    await(okx->place(r));
    const Json attached = bodyOf(fake.http.requests(orderPath).last())["attachAlgoOrds"];
    ASSERT_EQ(attached.size(), 1u);
    EXPECT_EQ(attached[0]["tpTriggerPxType"], "mark");
    EXPECT_EQ(attached[0]["slTriggerPxType"], "mark");
    fake.setPositions(Json::array());
    await(okx->cancelAll(QStringLiteral("BTCUSDT"))); // its refresh reads the flat account
    fake.http.clearRequests();
    EXPECT_EQ(errorOf([&] { await(okx->setTPSL(QStringLiteral("BTCUSDT"), 60000, std::nullopt)); }),
              ExchangeError::rejected(QStringLiteral("No OKX position")));
    EXPECT_EQ(fake.http.requestCount(), 0);
}

TEST_F(OKXLive, ATrailingStopMovesTheOneCloseExitTheVenueAllowsInPlace)
{
    // The venue holds one close-position exit per position and refuses a second one.
    const QString algo = QStringLiteral("/api/v5/trade/order-algo");
    const QString cancelAlgos = QStringLiteral("/api/v5/trade/cancel-algos");
    auto probe = LiveRuntime::create(QStringLiteral("probe"));
    const auto direct = [&](const char *stop) {
        LiveRequest post = LiveRequest::get(VenueEndpoints::join(fake.http.baseUrl(), algo));
        post.method = "POST";
        post.body = QByteArray(R"({"instId":"BTC-USDT-SWAP","tdMode":"cross","side":"sell","ordType":"conditional",)")
                    + R"("closeFraction":"1","reduceOnly":true,"slOrdPx":"-1","slTriggerPx":")" + stop + R"("})";
        return Json::parse(await(probe->data(post)).toStdString());
    };
    EXPECT_EQ(direct("59000")["code"], "0");
    const Json refused = direct("59500");
    EXPECT_EQ(refused["code"], "1");
    EXPECT_EQ(refused["data"][0]["sCode"], "51088");
    fake.algoOrders = Json::array();

    fake.setPositions(Json::parse(R"([{"instId":"BTC-USDT-SWAP","pos":"2","avgPx":"65000","lever":"10"}])"));
    auto okx = connected();
    ASSERT_TRUE(spinUntil([&] { return !snap(okx).positions.empty(); }, 30000));

    // The desk's trailing stop: the same take-profit and a new stop, ten times over. The exit
    // is placed once and then moved in place: the position is never without it.
    const QString amend = QStringLiteral("/api/v5/trade/amend-algos");
    for (int step = 0; step < 10; ++step)
        EXPECT_NO_THROW(await(okx->setTPSL(QStringLiteral("BTCUSDT"), 70000, 60000 + 100 * step))) << step;
    ASSERT_EQ(fake.algoOrders.size(), 1u);
    EXPECT_EQ(fake.algoOrders[0]["ordType"], "oco");
    EXPECT_EQ(fake.algoOrders[0]["side"], "sell");
    EXPECT_EQ(fake.algoOrders[0]["tpTriggerPx"], "70000");
    EXPECT_EQ(fake.algoOrders[0]["slTriggerPx"], "60900");
    EXPECT_EQ(fake.algoOrders[0]["slTriggerPxType"], "mark");
    EXPECT_EQ(fake.http.requestCount(algo), 1);
    EXPECT_EQ(fake.http.requestCount(amend), 9);
    EXPECT_EQ(fake.http.requestCount(cancelAlgos), 0);
    // Each move names the standing exit and sends only the leg that moves.
    EXPECT_EQ(bodyOf(fake.http.requests(amend).last()),
              Json::parse(R"({"instId":"BTC-USDT-SWAP","algoId":"7001","newSlTriggerPx":"60900","newSlOrdPx":"-1",
                "newSlTriggerPxType":"mark"})"));
    // The pending list is read for both order types an exit can have, in one request.
    const auto lookup = fake.http.requests(QStringLiteral("/api/v5/trade/orders-algo-pending")).first();
    EXPECT_EQ(lookup.queryValue(QStringLiteral("ordType")), "conditional,oco");
    EXPECT_EQ(lookup.queryValue(QStringLiteral("instId")), "BTC-USDT-SWAP");
    // The position row shows the stop the venue holds.
    ASSERT_EQ(snap(okx).positions.size(), 1u);
    EXPECT_EQ(snap(okx).positions[0].stopLoss, 60900);
    EXPECT_EQ(snap(okx).positions[0].takeProfit, 70000);

    // The same prices again: the standing exit is kept, nothing is cancelled, moved or placed.
    fake.http.clearRequests();
    await(okx->setTPSL(QStringLiteral("BTCUSDT"), 70000, 60900));
    EXPECT_EQ(fake.http.requestCount(algo), 0);
    EXPECT_EQ(fake.http.requestCount(amend), 0);
    EXPECT_EQ(fake.http.requestCount(cancelAlgos), 0);
    ASSERT_EQ(fake.algoOrders.size(), 1u);

    // Dropping a leg changes the order type: the exit is replaced, cancelled before the new one.
    fake.http.clearRequests();
    fake.algoOrders[0].erase("tpTriggerPx");
    fake.algoOrders[0]["ordType"] = "conditional";
    await(okx->setTPSL(QStringLiteral("BTCUSDT"), 71000, std::nullopt));
    QStringList sent;
    for (const auto &r : fake.http.requests())
        if (r.path == algo || r.path == cancelAlgos || r.path == amend)
            sent << r.path;
    EXPECT_EQ(sent, (QStringList{cancelAlgos, algo}));
    ASSERT_EQ(fake.algoOrders.size(), 1u);
    EXPECT_EQ(fake.algoOrders[0]["ordType"], "oco");
    EXPECT_EQ(fake.algoOrders[0]["tpTriggerPx"], "71000");
    EXPECT_EQ(fake.algoOrders[0]["slTriggerPx"], "60900");
}

TEST_F(OKXLive, AFailedExitReplacementSaysWhatProtectsThePosition)
{
    const QString algo = QStringLiteral("/api/v5/trade/order-algo");
    const QString amend = QStringLiteral("/api/v5/trade/amend-algos");
    const QString cancelAlgos = QStringLiteral("/api/v5/trade/cancel-algos");
    fake.setPositions(Json::parse(R"([{"instId":"BTC-USDT-SWAP","pos":"2","avgPx":"65000","lever":"10"}])"));
    auto okx = connected();
    ASSERT_TRUE(spinUntil([&] { return !snap(okx).positions.empty(); }, 30000));
    await(okx->setTPSL(QStringLiteral("BTCUSDT"), std::nullopt, 60000));
    ASSERT_EQ(fake.algoOrders.size(), 1u);

    // Moving the stop is refused (as a whole, or for its one entry): the stop stands where it
    // was, and the error says so with its price.
    const QByteArray refusals[] = {
        FakeOKX::refusal(QStringLiteral("50001"), QStringLiteral("Service temporarily unavailable. Try again later")),
        R"({"code":"0","msg":"","data":[{"algoClOrdId":"","algoId":"7000","reqId":"","sCode":"50001","sMsg":"Service temporarily unavailable. Try again later"}]})",
    };
    for (const QByteArray &refusal : refusals) {
        fake.http.clearRequests();
        fake.http.enqueue("POST", amend, FakeReply::json(refusal));
        EXPECT_EQ(errorOf([&] { await(okx->setTPSL(QStringLiteral("BTCUSDT"), std::nullopt, 60500)); }),
                  ExchangeError::api(QStringLiteral("OKX kept the earlier stop-loss at 60000, because moving it was refused: "
                                                    "Service temporarily unavailable. Try again later")))
            << refusal.toStdString();
        EXPECT_EQ(fake.http.requestCount(algo), 0);
        EXPECT_EQ(fake.http.requestCount(cancelAlgos), 0);
        ASSERT_EQ(fake.algoOrders.size(), 1u);
        EXPECT_EQ(fake.algoOrders[0]["slTriggerPx"], "60000");
    }

    // A failed look-up changes nothing and is reported as it came.
    fake.http.clearRequests();
    fake.http.enqueue("GET", QStringLiteral("/api/v5/trade/orders-algo-pending"), FakeReply::withStatus(503));
    EXPECT_EQ(errorOf([&] { await(okx->setTPSL(QStringLiteral("BTCUSDT"), std::nullopt, 60500)); }),
              ExchangeError::network("HTTP 503"));
    EXPECT_EQ(fake.http.requestCount(cancelAlgos), 0);
    EXPECT_EQ(fake.http.requestCount(amend), 0);
    EXPECT_EQ(fake.http.requestCount(algo), 0);

    // Adding a take-profit makes it another order type, so the stop is cancelled first. When
    // that cancel is refused, the stop stands and nothing new is sent.
    fake.http.clearRequests();
    fake.http.enqueue("POST", cancelAlgos,
                      FakeReply::json(FakeOKX::refusal(QStringLiteral("50001"), QStringLiteral("Service temporarily unavailable"))));
    EXPECT_EQ(errorOf([&] { await(okx->setTPSL(QStringLiteral("BTCUSDT"), 70000, std::nullopt)); }),
              ExchangeError::api(QStringLiteral("OKX kept the earlier stop-loss, because cancelling it was refused: "
                                                "Service temporarily unavailable")));
    EXPECT_EQ(fake.http.requestCount(algo), 0);
    ASSERT_EQ(fake.algoOrders.size(), 1u);

    // The cancel goes through and the new exit is refused: the earlier stop is put back at its
    // price, and the error says it protects the position.
    const FakeReply refused = FakeReply::json(R"({"code":"1","msg":"","data":[{"algoClOrdId":"","algoId":"","clOrdId":"",)"
                                              R"("sCode":"51277","sMsg":"TP trigger price cannot be lower than the last price","tag":""}]})");
    fake.http.clearRequests();
    fake.http.enqueue("POST", algo, refused);
    EXPECT_EQ(errorOf([&] { await(okx->setTPSL(QStringLiteral("BTCUSDT"), 64000, std::nullopt)); }),
              ExchangeError::api(QStringLiteral("OKX cancelled the earlier stop-loss, but the new one was refused: "
                                                "TP trigger price cannot be lower than the last price. "
                                                "The earlier stop-loss at 60000 was put back and protects the position.")));
    ASSERT_EQ(fake.algoOrders.size(), 1u);
    EXPECT_EQ(fake.algoOrders[0]["ordType"], "conditional");
    EXPECT_EQ(fake.algoOrders[0]["side"], "sell");
    EXPECT_EQ(fake.algoOrders[0]["slTriggerPx"], "60000");
    EXPECT_EQ(fake.algoOrders[0]["slTriggerPxType"], "mark");
    EXPECT_FALSE(fake.algoOrders[0].contains("tpTriggerPx"));
    EXPECT_EQ(snap(okx).positions[0].stopLoss, 60000);

    // Putting it back is refused too: the error says plainly the position has no stop.
    fake.http.enqueue("POST", algo, refused);
    fake.http.enqueue("POST", algo, FakeReply::json(FakeOKX::refusal(QStringLiteral("51000"), QStringLiteral("Parameter side error"))));
    EXPECT_EQ(errorOf([&] { await(okx->setTPSL(QStringLiteral("BTCUSDT"), 64000, std::nullopt)); }),
              ExchangeError::api(QStringLiteral("OKX cancelled the earlier stop-loss, but the new one was refused: "
                                                "TP trigger price cannot be lower than the last price. "
                                                "Putting the earlier stop-loss at 60000 back was refused: Parameter side error: "
                                                "the position now has no stop-loss.")));
    EXPECT_TRUE(fake.algoOrders.empty());
    EXPECT_FALSE(snap(okx).positions[0].stopLoss);

    // A put-back whose answer is lost (a 503 without the venue's answer) may have gone through:
    // the outcome is unknown, and the text does not claim the stop is gone.
    await(okx->setTPSL(QStringLiteral("BTCUSDT"), std::nullopt, 60000));
    ASSERT_EQ(fake.algoOrders.size(), 1u);
    fake.http.enqueue("POST", algo, refused);
    fake.http.enqueue("POST", algo, FakeReply::withStatus(503));
    EXPECT_EQ(errorOf([&] { await(okx->setTPSL(QStringLiteral("BTCUSDT"), 64000, std::nullopt)); }),
              ExchangeError::outcomeUnknown(QStringLiteral("OKX cancelled the earlier stop-loss, but the new one was refused: "
                                                           "TP trigger price cannot be lower than the last price. "
                                                           "Putting the earlier stop-loss at 60000 back failed: HTTP 503: "
                                                           "the position may have no stop-loss.")));
}

TEST_F(OKXLive, TheDesksCloseLeavesNoExitStandingOnTheFlatContract)
{
    const QString cancelAlgos = QStringLiteral("/api/v5/trade/cancel-algos");
    fake.setPositions(Json::parse(R"([{"instId":"BTC-USDT-SWAP","pos":"2","avgPx":"65000","lever":"10"}])"));
    auto okx = connected();
    ASSERT_TRUE(spinUntil([&] { return !snap(okx).positions.empty(); }, 30000));

    // The exit the desk sets now goes with the position: the venue takes it away on the close,
    // and nothing is left to cancel.
    await(okx->setTPSL(QStringLiteral("BTCUSDT"), 70000, 60000));
    ASSERT_EQ(fake.algoOrders.size(), 1u);
    EXPECT_EQ(fake.algoOrders[0]["cxlOnClosePos"], true);
    fake.http.clearRequests();
    await(okx->closePosition(QStringLiteral("BTCUSDT")));
    EXPECT_TRUE(fake.algoOrders.empty());
    EXPECT_EQ(fake.http.requestCount(cancelAlgos), 0);

    // Exits that do not go with it: a close-position exit placed untied (as the desk did before)
    // and the sized exit an order's attached TP/SL became once it filled. The close cancels each
    // with its own request, so no exit stands to close the next position at its trigger.
    OrderRequest r;
    r.symbol = QStringLiteral("BTCUSDT");
    r.side = Side::buy;
    r.qty = 0.02;
    r.takeProfit = 71000;
    await(okx->place(r));
    fake.fill(fake.http.requests(orderPath).last());
    fake.algoOrders.push_back({{"algoId", "9001"}, {"ordType", "conditional"}, {"side", "sell"},
                               {"instId", "BTC-USDT-SWAP"}, {"closeFraction", "1"}, {"slTriggerPx", "60000"}});
    fake.setPositions(Json::parse(R"([{"instId":"BTC-USDT-SWAP","pos":"2","avgPx":"65000","lever":"10"}])"));
    await(okx->refresh());
    const std::string sized = fake.algoOrders[0]["algoId"];
    fake.http.clearRequests();
    EXPECT_NO_THROW(await(okx->closePosition(QStringLiteral("BTCUSDT"))));
    std::vector<Json> cancels;
    for (const auto &c : fake.http.requests(cancelAlgos))
        cancels.push_back(bodyOf(c));
    EXPECT_EQ(cancels, (std::vector<Json>{Json::parse(R"([{"algoId":")" + sized + R"(","instId":"BTC-USDT-SWAP"}])"),
                                          Json::parse(R"([{"algoId":"9001","instId":"BTC-USDT-SWAP"}])")}));
    EXPECT_TRUE(fake.algoOrders.empty());
    EXPECT_TRUE(snap(okx).positions.empty());
}

TEST_F(OKXLive, AnExitTheCloseCouldNotCancelIsNamedAndTheOthersStillGo)
{
    const QString cancelAlgos = QStringLiteral("/api/v5/trade/cancel-algos");
    const QString pendingAlgos = QStringLiteral("/api/v5/trade/orders-algo-pending");
    const QString close = QStringLiteral("/api/v5/trade/close-position");
    const Json position = Json::parse(R"([{"instId":"BTC-USDT-SWAP","pos":"2","avgPx":"65000","lever":"10"}])");
    const Json untied = Json::array({
        {{"algoId", "9001"}, {"ordType", "conditional"}, {"side", "sell"}, {"instId", "BTC-USDT-SWAP"},
         {"closeFraction", "1"}, {"slTriggerPx", "60000"}},
        {{"algoId", "9002"}, {"ordType", "oco"}, {"side", "sell"}, {"instId", "BTC-USDT-SWAP"}, {"closeFraction", ""},
         {"sz", "2"}, {"tpTriggerPx", "71000"}, {"slTriggerPx", "61000"}, {"cTime", "1714566900000"}},
    });
    // An exit the list still showed, gone by the time its cancel arrived (the venue took it away
    // with the position): the venue's documented list row with this contract's values.
    Json listedGone = FakeOKX::documented("orders_algo_pending.json");
    listedGone["data"][0]["instId"] = "BTC-USDT-SWAP";
    listedGone["data"][0]["instType"] = "SWAP";
    listedGone["data"][0]["closeFraction"] = "1";
    listedGone["data"][0]["sz"] = "";
    listedGone["data"][0]["side"] = "sell";
    listedGone["data"][0]["algoId"] = "9009";

    struct Case {
        const char *name;
        std::function<void()> script;
        std::optional<ExchangeError> error; // none: the call succeeds
        std::vector<std::string> cancelled;  // the algo ids cancel-algos was sent for
        std::vector<std::string> left;       // the algo orders standing afterwards
    };
    const std::vector<Case> cases = {
        {"a refused cancel is named; the next exit's cancel still goes",
         [&] {
             fake.http.enqueue("POST", cancelAlgos,
                               FakeReply::json(FakeOKX::refusal(QStringLiteral("50001"),
                                                                QStringLiteral("Service temporarily unavailable. Please try again later."))));
         },
         ExchangeError::api(QStringLiteral("OKX closed the position, but cancelling its stop-loss at 60000 was refused: "
                                           "Service temporarily unavailable. Please try again later")),
         {"9001", "9002"},
         {"9001"}},
        {"each failure is named",
         [&] {
             fake.http.enqueue("POST", cancelAlgos,
                               FakeReply::json(FakeOKX::refusal(QStringLiteral("50001"),
                                                                QStringLiteral("Service temporarily unavailable. Please try again later."))));
             fake.http.enqueue("POST", cancelAlgos, FakeReply::withStatus(503));
         },
         ExchangeError::api(QStringLiteral("OKX closed the position, but cancelling its stop-loss at 60000 was refused: "
                                           "Service temporarily unavailable. Please try again later; cancelling its take-profit at 71000 and "
                                           "stop-loss at 61000 failed: HTTP 503")),
         {"9001", "9002"},
         {"9001", "9002"}},
        {"a list that cannot be read is named",
         [&] { fake.http.enqueue("GET", pendingAlgos, FakeReply::withStatus(503)); },
         ExchangeError::api(QStringLiteral("OKX closed the position, but reading its take-profit and stop-loss orders "
                                           "failed: HTTP 503")),
         {},
         {"9001", "9002"}},
        {"an exit already gone is what the cancel was for",
         [&] {
             fake.http.enqueue("GET", pendingAlgos, FakeReply::json(QByteArray::fromStdString(listedGone.dump())));
         },
         std::nullopt,
         {"9009"},
         {"9001", "9002"}},
        {"a refused close leaves the exits protecting the position",
         [&] {
             fake.setReply("POST", close,
                           FakeReply::json(fixture(QStringLiteral("venues/okx/error_rate_limit.json")), 429));
         },
         ExchangeError::api(QStringLiteral("Too Many Requests")),
         {},
         {"9001", "9002"}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        fake.closeReply.reset();
        fake.setPositions(position);
        fake.algoOrders = untied;
        auto okx = connected();
        ASSERT_TRUE(spinUntil([&] { return !snap(okx).positions.empty(); }, 30000));
        c.script();
        if (c.error)
            EXPECT_EQ(errorOf([&] { await(okx->closePosition(QStringLiteral("BTCUSDT"))); }), *c.error);
        else
            EXPECT_NO_THROW(await(okx->closePosition(QStringLiteral("BTCUSDT"))));
        std::vector<std::string> cancelled, left;
        for (const auto &r : fake.http.requests(cancelAlgos))
            for (const Json &entry : bodyOf(r))
                cancelled.push_back(entry["algoId"]);
        for (const Json &held : fake.algoOrders)
            left.push_back(held["algoId"]);
        EXPECT_EQ(cancelled, c.cancelled);
        EXPECT_EQ(left, c.left);
        EXPECT_EQ(fake.http.requestCount(close), 1);
        await(okx->disconnect());
    }
}

// A close that finds no position ("Position doesn't exist.", 51023: closed by the trader elsewhere,
// or by an exit, between the read and the close) leaves the contract as flat as one that closed
// it. Exits placed untied (by the trader elsewhere, or before the desk tied them) and the sized
// exit an order's TP/SL became are not touched by the venue when a position goes: they stay and
// act on the next position. So they are cancelled as a close cancels them, each on its own; the
// call still says there was no position, and names any exit it could not cancel.
TEST_F(OKXLive, ACloseThatFindsNoPositionStillCancelsTheExitsItLists)
{
    const QString cancelAlgos = QStringLiteral("/api/v5/trade/cancel-algos");
    const QString close = QStringLiteral("/api/v5/trade/close-position");
    const Json position = Json::parse(R"([{"instId":"BTC-USDT-SWAP","pos":"2","avgPx":"65000","lever":"10"}])");
    const Json untied = Json::array({
        {{"algoId", "9001"}, {"ordType", "conditional"}, {"side", "sell"}, {"instId", "BTC-USDT-SWAP"},
         {"closeFraction", "1"}, {"slTriggerPx", "60000"}},
        {{"algoId", "9002"}, {"ordType", "oco"}, {"side", "sell"}, {"instId", "BTC-USDT-SWAP"}, {"closeFraction", ""},
         {"sz", "2"}, {"tpTriggerPx", "71000"}, {"slTriggerPx", "61000"}, {"cTime", "1714566900000"}},
    });
    struct Case {
        const char *name;
        bool goneBeforeTheRead; // else gone between the read and the close
        bool firstCancelFails;
        ExchangeError error;
        std::vector<std::string> left;
    };
    const std::vector<Case> cases = {
        {"gone between the read and the close", false, false, ExchangeError::api(QStringLiteral("Position doesn't exist.")),
         {}},
        {"gone before the read", true, false, ExchangeError::api(QStringLiteral("Position doesn't exist.")), {}},
        {"an exit that would not go is named", false, true,
         ExchangeError::api(QStringLiteral("Position doesn't exist, and cancelling its stop-loss at 60000 was refused: "
                                           "Service temporarily unavailable. Please try again later")),
         {"9001"}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        fake.closeReply.reset();
        fake.setPositions(position);
        fake.algoOrders = untied;
        auto okx = connected();
        ASSERT_TRUE(spinUntil([&] { return !snap(okx).positions.empty(); }, 30000));
        if (c.goneBeforeTheRead)
            fake.setPositions(Json::array()); // the venue answers the close itself
        else
            fake.setReply("POST", close, FakeReply::json(fixture(QStringLiteral("venues/okx/error_position_not_exist.json"))));
        if (c.firstCancelFails)
            fake.http.enqueue("POST", cancelAlgos,
                              FakeReply::json(FakeOKX::refusal(QStringLiteral("50001"),
                                                               QStringLiteral("Service temporarily unavailable. Please try again later."))));
        EXPECT_EQ(errorOf([&] { await(okx->closePosition(QStringLiteral("BTCUSDT"))); }), c.error);
        std::vector<std::string> cancelled, left;
        for (const auto &r : fake.http.requests(cancelAlgos))
            for (const Json &entry : bodyOf(r))
                cancelled.push_back(entry["algoId"]);
        for (const Json &held : fake.algoOrders)
            left.push_back(held["algoId"]);
        EXPECT_EQ(cancelled, (std::vector<std::string>{"9001", "9002"})) << "each exit its own cancel";
        EXPECT_EQ(left, c.left);
        ASSERT_EQ(fake.http.requestCount(close), 1);
        EXPECT_EQ(bodyOf(fake.http.requests(close).last())["mgnMode"], "cross");
        await(okx->disconnect());
    }
}

// A position held in isolated margin is closed and protected in its own mode: the venue closes a
// position only in the mode named ("mgnMode" of Close positions), and an exit or a reduce-only order
// acts on the position of its "tdMode" (Place algo order, Place order). An account may hold a
// cross and an isolated position of one contract side by side: the close closes each.
TEST_F(OKXLive, AnIsolatedPositionIsClosedAndProtectedInItsOwnMode)
{
    const QString close = QStringLiteral("/api/v5/trade/close-position");
    const Json isolated = Json::parse(
        R"({"instId":"BTC-USDT-SWAP","pos":"2","avgPx":"65000","lever":"10","mgnMode":"isolated","margin":"130","imr":""})");
    const Json cross = Json::parse(R"({"instId":"BTC-USDT-SWAP","pos":"1","avgPx":"65000","lever":"10"})");

    fake.setPositions(Json::array({isolated}));
    auto okx = connected();
    ASSERT_TRUE(spinUntil([&] { return !snap(okx).positions.empty(); }, 30000));
    await(okx->setTPSL(QStringLiteral("BTCUSDT"), 70000, 60000));
    EXPECT_EQ(bodyOf(fake.http.requests("/api/v5/trade/order-algo").last())["tdMode"], "isolated");

    // An order that only reduces trades in the position's mode; one that opens, in cross.
    OrderRequest r;
    r.symbol = QStringLiteral("BTCUSDT");
    r.type = OrderType::market;
    r.side = Side::sell;
    r.qty = 0.01;
    r.reduceOnly = true;
    await(okx->place(r));
    EXPECT_EQ(bodyOf(fake.http.requests(orderPath).last())["tdMode"], "isolated");
    r.reduceOnly = false;
    r.side = Side::buy;
    await(okx->place(r));
    EXPECT_EQ(bodyOf(fake.http.requests(orderPath).last())["tdMode"], "cross");

    // The close reads the position first and closes it in its mode.
    fake.http.clearRequests();
    EXPECT_NO_THROW(await(okx->closePosition(QStringLiteral("BTCUSDT"))));
    const QList<RecordedRequest> sent = fake.http.requests();
    ASSERT_GE(sent.size(), 2);
    EXPECT_EQ(sent[0].path, QStringLiteral("/api/v5/account/positions"));
    EXPECT_EQ(sent[0].queryValue(QStringLiteral("instId")), QStringLiteral("BTC-USDT-SWAP"));
    ASSERT_EQ(fake.http.requestCount(close), 1);
    EXPECT_EQ(bodyOf(fake.http.requests(close).last()),
              Json::parse(R"({"instId":"BTC-USDT-SWAP","mgnMode":"isolated","autoCxl":true})"));
    EXPECT_TRUE(fake.positionRows.empty());
    EXPECT_TRUE(fake.algoOrders.empty()) << "the exit, tied to the position, went with it";
    EXPECT_TRUE(snap(okx).positions.empty());

    // Held in both modes: each is closed, in its own request.
    fake.setPositions(Json::array({cross, isolated}));
    await(okx->refresh());
    fake.http.clearRequests();
    EXPECT_NO_THROW(await(okx->closePosition(QStringLiteral("BTCUSDT"))));
    std::vector<std::string> modes;
    for (const auto &req : fake.http.requests(close))
        modes.push_back(bodyOf(req)["mgnMode"]);
    EXPECT_EQ(modes, (std::vector<std::string>{"cross", "isolated"}));
    EXPECT_TRUE(fake.positionRows.empty());
}

TEST_F(OKXLive, AnAcceptedCallSucceedsWhenTheRefreshAfterItFails)
{
    fake.setPositions(Json::parse(R"([{"instId":"BTC-USDT-SWAP","pos":"1","avgPx":"65000","lever":"10"}])"));
    auto okx = connected();
    ASSERT_TRUE(spinUntil([&] { return !snap(okx).positions.empty(); }, 30000)); // the exits need it
    // (The close reads the position before it goes; the refresh after each call fails on its
    // read of the pending orders.)
    fake.setReply("GET", pending, FakeReply::withStatus(503));
    OrderRequest r;
    r.symbol = QStringLiteral("BTCUSDT");
    r.qty = 0.01;
    EXPECT_EQ(await(okx->place(r)).id, "312269865356374016");
    EXPECT_NO_THROW(await(okx->cancel(QStringLiteral("1"), QStringLiteral("BTCUSDT"))));
    EXPECT_NO_THROW(await(okx->closePosition(QStringLiteral("BTCUSDT"))));
    EXPECT_NO_THROW(await(okx->setTPSL(QStringLiteral("BTCUSDT"), 70000, 60000)));

    // A refused call fails and is not followed by a refresh.
    fake.http.clearRequests();
    fake.setReply("POST", orderPath, FakeReply::json(FakeOKX::refusal("51008", "Insufficient margin")));
    EXPECT_EQ(errorOf([&] { await(okx->place(r)); }), ExchangeError::api("Insufficient margin"));
    EXPECT_EQ(fake.http.requestCount("/api/v5/market/ticker"), 0);
}

TEST_F(OKXLive, ConnectSeedsTradesOldestFirstAndAFailedKeyCheckStopsThere)
{
    auto okx = connected(std::nullopt);
    const auto trades = snap(okx).trades;
    ASSERT_EQ(trades.size(), 3u);
    EXPECT_EQ(trades[0].id, "ok-101");
    EXPECT_EQ(trades[2].id, "ok-103");
    EXPECT_DOUBLE_EQ(trades[0].qty, 0.05); // 5 contracts of 0.01 BTC
    EXPECT_EQ(snap(okx).book.bids.size(), 2u);

    fake.setReply("GET", "/api/v5/account/balance", FakeReply::json(FakeOKX::refusal("50111", "Invalid OK-ACCESS-KEY")));
    const int sockets = fake.ws.totalConnections();
    auto refused = make(periods(20ms));
    EXPECT_EQ(errorOf([&] { await(refused->connect(QStringLiteral("BTCUSDT"), keys())); }),
              ExchangeError::api("Invalid OK-ACCESS-KEY"));
    EXPECT_EQ(snap(refused).status, "OKX connecting…");
    EXPECT_EQ(snap(refused).connection, ConnectionState::connecting);
    fake.http.clearRequests();
    waitPeriods(20ms); // several poll periods
    EXPECT_EQ(fake.ws.totalConnections(), sockets); // no stream
    EXPECT_EQ(fake.http.requestCount(), 0);         // no poll
}

TEST_F(OKXLive, StreamSubscribesToFiveChannelsAndReadsThem)
{
    auto okx = connected(std::nullopt);
    ASSERT_TRUE(spinUntil([&] { return fake.subscriptions().size() == 1; }));
    const Json sub = fake.subscriptions().first();
    ASSERT_EQ(sub["args"].size(), 5u);
    const char *channels[] = {"books5", "tickers", "mark-price", "funding-rate", "trades"};
    for (int i = 0; i < 5; ++i) {
        EXPECT_EQ(sub["args"][i]["channel"], channels[i]);
        EXPECT_EQ(sub["args"][i]["instId"], "BTC-USDT-SWAP");
    }

    const EngineSnapshot before = snap(okx);
    fake.ws.sendText(QStringLiteral("pong"));
    fake.ws.sendText(QStringLiteral("{\"event\":\"subscribe\",\"arg\":{\"channel\":\"tickers\"}}"));
    fake.ws.sendText(QStringLiteral("[1,2,3"));
    // Frames of the wrong shape change nothing and stop nothing.
    fake.push("books5", Json::array({{{"bids", "x"}, {"asks", {{1}}}}}));
    fake.push("trades", Json{{"px", "1"}, {"sz", "1"}});
    fake.push("tickers", Json::array({{{"last", "1e999"}, {"open24h", "-1"}}}));
    fake.push("mark-price", Json::array({"markPx", 5}));
    fake.push("funding-rate", Json::array({{{"fundingRate", Json::object()}, {"fundingTime", "-5"}}}));
    fake.push("books5", Json::array({{{"bids", {{"64990", "3", "0", "1"}}}, {"asks", Json::array()}}}));
    ASSERT_TRUE(spinUntil([&] { return snap(okx).book.bids.size() == 1; }));
    EngineSnapshot s = snap(okx);
    EXPECT_EQ(s.book.bids[0].price, 64990);
    EXPECT_DOUBLE_EQ(s.book.bids[0].qty, 0.03); // 3 contracts of 0.01 BTC
    EXPECT_EQ(s.book.asks, before.book.asks); // empty side kept
    EXPECT_EQ(s.ticker, before.ticker);       // nothing else moved

    fake.push("tickers", Json::array({{{"last", "101"}, {"open24h", "100"}, {"high24h", "110"}, {"low24h", "90"}, {"vol24h", "5"}}}));
    fake.push("mark-price", Json::array({{{"markPx", "100.7"}, {"idxPx", "100.6"}}}));
    fake.push("funding-rate", Json::array({{{"fundingRate", "0.0003"}, {"nextFundingTime", "1714608000000"}}}));
    fake.push("trades", Json::array({
        {{"tradeId", "201"}, {"px", "101.5"}, {"sz", "1"}, {"side", "buy"}, {"ts", "1714566900001"}},
        {{"tradeId", "202"}, {"px", "101.4"}, {"sz", "0"}, {"side", "sell"}, {"ts", "1714566900002"}},
        {{"tradeId", "203"}, {"px", "101.3"}, {"sz", "2"}, {"side", "sell"}, {"ts", "1714566900003"}},
    }));
    ASSERT_TRUE(spinUntil([&] { return snap(okx).trades.size() == before.trades.size() + 2; }));
    s = snap(okx);
    EXPECT_EQ(s.trades.back().id, "ok-203");
    EXPECT_FALSE(s.trades.back().isBuy);
    EXPECT_EQ(s.ticker.last, 101.3); // the newest print, set after the ticker
    EXPECT_DOUBLE_EQ(s.ticker.change24h, 0.01);
    EXPECT_EQ(s.ticker.high24h, 110);
    EXPECT_EQ(s.ticker.mark, 100.7);
    EXPECT_EQ(s.ticker.index, 100.6);
    EXPECT_EQ(s.ticker.funding, 0.0003);
    EXPECT_EQ(s.ticker.nextFunding, 1714608000.0);
}

TEST_F(OKXLive, RefreshReadsPublicThenAccountAndConvertsContracts)
{
    auto okx = connected();
    fake.setPositions(Json::parse(R"([{"instId":"BTC-USDT-SWAP","pos":"-3","avgPx":"65000","lever":"10","upl":"2"},
                                      {"instId":"BTC-USDT-SWAP","pos":"0"}])"));
    fake.setOrders(Json::parse(R"([{"ordId":"9","instId":"BTC-USDT-SWAP","side":"buy","ordType":"limit","sz":"5","accFillSz":"2","px":"64000"}])"));
    fake.setBalanceDetails(Json::parse(R"([{"ccy":"BTC","eq":"2","availBal":"2"},{"ccy":"USDT","eq":"1500","availBal":"1200","upl":"2"}])"));
    await(okx->refresh());

    // Four public reads, then balance, positions, pending orders and the position's exits.
    const auto reqs = fake.http.requests();
    ASSERT_EQ(reqs.size(), 8);
    for (int i = 0; i < 4; ++i)
        EXPECT_FALSE(reqs[i].hasHeader("OK-ACCESS-SIGN")) << reqs[i].path.toStdString();
    for (int i = 4; i < 8; ++i)
        EXPECT_TRUE(reqs[i].hasHeader("OK-ACCESS-SIGN")) << reqs[i].path.toStdString();
    EXPECT_EQ(fake.http.requests("/api/v5/market/books")[0].queryValue("sz"), "20");

    EngineSnapshot s = snap(okx);
    ASSERT_EQ(s.positions.size(), 1u);
    EXPECT_EQ(s.positions[0].side, Side::sell);
    EXPECT_DOUBLE_EQ(s.positions[0].qty, 0.03);
    EXPECT_EQ(s.positions[0].id, "BTC-USDT-SWAP");
    EXPECT_EQ(s.positions[0].symbol, "BTCUSDT");
    EXPECT_EQ(s.positions[0].leverage, 10);
    ASSERT_EQ(s.orders.size(), 1u);
    EXPECT_DOUBLE_EQ(s.orders[0].qty, 0.05);
    EXPECT_DOUBLE_EQ(s.orders[0].filledQty, 0.02);
    EXPECT_EQ(s.balance.equity, 1500);
    EXPECT_EQ(s.balance.available, 1200);
    EXPECT_EQ(s.balance.currency, "USDT");
    EXPECT_EQ(s.ticker.last, 65000.2);
    EXPECT_EQ(s.ticker.mark, 65000.3);
    EXPECT_EQ(s.ticker.nextFunding, 1714579200.0);

    // Only another coin: the balance keeps its values; positions and orders still replaced.
    fake.setBalanceDetails(Json::parse(R"([{"ccy":"BTC","eq":"2","availBal":"2","upl":"0.1"}])"));
    fake.setOrders(Json::array());
    await(okx->refresh());
    s = snap(okx);
    EXPECT_EQ(s.balance.equity, 1500);
    EXPECT_EQ(s.balance.upnl, 2);
    EXPECT_TRUE(s.orders.empty());

    // A failed account read: public data applied, the account untouched.
    fake.setTicker({{"last", "70000"}});
    fake.setOrders(Json::parse(R"([{"ordId":"10","sz":"1"}])"));
    fake.setReply("GET", pending, FakeReply::withStatus(500));
    fake.setBalanceDetails(Json::parse(R"([{"ccy":"USDT","eq":"1","availBal":"1"}])"));
    EXPECT_EQ(errorOf([&] { await(okx->refresh()); }), ExchangeError::network("HTTP 500"));
    s = snap(okx);
    EXPECT_EQ(s.ticker.last, 70000);
    EXPECT_EQ(s.balance.equity, 1500);
    EXPECT_TRUE(s.orders.empty());
    EXPECT_EQ(s.positions.size(), 1u);
}

TEST_F(OKXLive, AFailedAccountReadEndsTheRefreshOnlyOnceTheOtherReadsHaveEnded)
{
    auto okx = connected();
    const auto release = makeToken();
    fake.setReply("GET", "/api/v5/account/balance", FakeReply::withStatus(503));
    fake.setReply("GET", "/api/v5/account/positions", FakeReply::json(FakeOKX::ok(Json::array())).heldUntil(release));
    bool done = false, releasedFirst = false;
    std::exception_ptr error;
    auto run = [&]() -> QCoro::Task<void> {
        try {
            co_await okx->refresh();
        } catch (...) {
            error = std::current_exception();
        }
        releasedFirst = release->isCancelled();
        done = true;
    };
    auto task = run();
    // The positions read is held at the venue; the balance read has failed. The refresh must not
    // end while the held read is still under way. (Given a few seconds to end early if it would.)
    ASSERT_TRUE(spinUntil([&] { return fake.http.requestCount("/api/v5/account/positions") >= 1; }));
    spinUntil([&] { return done; }, 3000);
    release->cancel();
    ASSERT_TRUE(spinUntil([&] { return done; }));
    EXPECT_TRUE(releasedFirst);
    ASSERT_TRUE(error);
    try {
        std::rethrow_exception(error);
    } catch (const ExchangeError &e) {
        EXPECT_EQ(e, ExchangeError::network("HTTP 503")); // the first failure in order, as before
    }
    EXPECT_EQ(fake.http.pendingAnswers(), 0);
}

TEST_F(OKXLive, PublicRefreshIsAllOrNothingAndNeedsNoKeys)
{
    auto okx = connected(std::nullopt);
    // Without credentials a refresh is the four public reads and nothing else.
    await(okx->refresh());
    QStringList paths;
    for (const auto &r : fake.http.requests())
        paths << r.path;
    paths.sort();
    EXPECT_EQ(paths, (QStringList{"/api/v5/market/books", "/api/v5/market/ticker",
                                  "/api/v5/public/funding-rate", "/api/v5/public/mark-price"}));

    // One failed read (the book's arrived) applies nothing of the others.
    const EngineSnapshot before = snap(okx);
    fake.setBook({{"bids", {{"1", "1"}}}, {"asks", {{"2", "1"}}}});
    fake.setTicker({{"last", "1.5"}, {"open24h", "1"}});
    fake.setReply("GET", "/api/v5/public/mark-price", FakeReply::withStatus(503));
    EXPECT_EQ(errorOf([&] { await(okx->refresh()); }), ExchangeError::network("HTTP 503"));
    const EngineSnapshot after = snap(okx);
    EXPECT_EQ(after.book, before.book);
    EXPECT_EQ(after.ticker, before.ticker);
}

// Cancel-all works on the contract's orders as the venue lists them when the call goes, not as the
// last poll read them: an order placed since (a ladder level) is cancelled with the rest. Each is
// cancelled with its own request and every one is tried; an order the venue answers "has been
// filled, canceled or does not exist" (51400) no longer works, which is what the call is for;
// every other failure is named, and one whose answer was lost leaves the call's outcome unknown.
TEST_F(OKXLive, CancelAllCancelsEveryOrderTheVenueListsNow)
{
    struct Case {
        const char *name;
        std::function<FakeReply()> answerToOrder2;
        std::optional<ExchangeError::Kind> kind; // nothing: the call succeeds
        QString text;
    };
    const std::vector<Case> cases = {
        {"all cancelled", [] { return FakeReply::json(FakeOKX::ok(Json::array())); }, std::nullopt, {}},
        {"one already filled or gone", [] { return FakeReply::json(FakeOKX::cancelOfOrderGone(QStringLiteral("2"))); },
         std::nullopt, {}},
        {"one refused",
         [] {
             return FakeReply::json(FakeOKX::cancelRefusal(QStringLiteral("2"), QStringLiteral("51403"),
                                                           QStringLiteral("Cancellation failed as the order type doesn't support cancellation.")));
         },
         ExchangeError::Kind::api,
         QStringLiteral("OKX did not cancel 1 of 3 orders: 2 (Cancellation failed as the order type doesn't support cancellation)")},
        {"one whose answer was lost",
         [] { return FakeReply::json(fixture(QStringLiteral("venues/okx/error_request_timeout.json")), 400); },
         ExchangeError::Kind::outcomeUnknown,
         QStringLiteral("OKX did not cancel 1 of 3 orders: 2 (API endpoint request timeout. (does not mean that the request "
                        "was successful or failed, please check the request result))")},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        FakeOKX venue;
        venue.setOrders(Json::parse(R"([{"ordId":"2","instId":"BTC-USDT-SWAP"},{"ordId":"1","instId":"BTC-USDT-SWAP"}])"));
        auto okx = std::make_shared<OKXLiveExchange>(venue.endpoints(), periods());
        await(okx->connect(QStringLiteral("BTCUSDT"), keys()));
        ASSERT_TRUE(spinUntil([&] { return okx->runtime()->pollPasses() >= 1; }));
        ASSERT_EQ(snap(okx).orders.size(), 2u);
        // Placed since the last read: a ladder level on this contract, and an order on another.
        venue.setOrders(Json::parse(R"([{"ordId":"3","instId":"BTC-USDT-SWAP"},{"ordId":"2","instId":"BTC-USDT-SWAP"},
                                       {"ordId":"4","instId":"ETH-USDT-SWAP"},{"ordId":"1","instId":"BTC-USDT-SWAP"}])"));
        venue.http.setHandler("POST", cancelPath, [&c](const RecordedRequest &r) {
            return bodyOf(r)["ordId"] == "2" ? c.answerToOrder2() : FakeReply::json(FakeOKX::ok(Json::array()));
        });
        venue.http.clearRequests();

        if (c.kind) {
            const ExchangeError e = errorOf([&] { await(okx->cancelAll(QStringLiteral("BTCUSDT"))); });
            EXPECT_EQ(e.kind(), *c.kind);
            EXPECT_EQ(e.payload(), c.text);
        } else {
            EXPECT_NO_THROW(await(okx->cancelAll(QStringLiteral("BTCUSDT"))));
        }
        const QList<RecordedRequest> listed = venue.http.requests(pending);
        ASSERT_GE(listed.size(), 1);
        EXPECT_EQ(listed.first().queryValue(QStringLiteral("instType")), QStringLiteral("SWAP"));
        EXPECT_EQ(listed.first().queryValue(QStringLiteral("instId")), QStringLiteral("BTC-USDT-SWAP"));
        QStringList sent;
        for (const auto &r : venue.http.requests(cancelPath)) {
            sent << QString::fromStdString(bodyOf(r)["ordId"].get<std::string>());
            EXPECT_EQ(bodyOf(r)["instId"], "BTC-USDT-SWAP");
        }
        EXPECT_EQ(sent, (QStringList{"3", "2", "1"}));
        await(okx->disconnect());
    }
}

// A list that cannot be read cancels nothing and is the call's failure; an empty list sends no
// cancel; a list longer than a page is read page by page. A single cancel keeps reading 51400 as
// the venue's refusal of that cancel.
TEST_F(OKXLive, CancelAllReadsTheWholeListAndSendsNothingOnAFailedOne)
{
    auto okx = connected();

    fake.setOrders(Json::parse(R"([{"ordId":"1","instId":"BTC-USDT-SWAP"}])"));
    fake.setReply("GET", pending,
                  FakeReply::json(fixture(QStringLiteral("venues/okx/error_service_unavailable.json")), 503));
    EXPECT_EQ(errorOf([&] { await(okx->cancelAll(QStringLiteral("BTCUSDT"))); }),
              ExchangeError::api(QStringLiteral("Service temporarily unavailable. Please try again later.")));
    EXPECT_EQ(fake.http.requestCount(cancelPath), 0);

    fake.setOrders(Json::array());
    fake.http.clearRequests();
    EXPECT_NO_THROW(await(okx->cancelAll(QStringLiteral("BTCUSDT"))));
    EXPECT_EQ(fake.http.requestCount(cancelPath), 0);
    EXPECT_EQ(fake.http.requestCount(pending), 2) << "the list, then the account read";

    Json many = Json::array();
    for (int id = 250; id > 0; --id)
        many.push_back({{"ordId", std::to_string(id)}, {"instId", "BTC-USDT-SWAP"}});
    fake.setOrders(many);
    fake.http.clearRequests();
    await(okx->cancelAll(QStringLiteral("BTCUSDT")));
    QStringList pages;
    for (const auto &r : fake.http.requests(pending))
        pages << r.queryValue(QStringLiteral("after"));
    EXPECT_EQ(pages.mid(0, 3), (QStringList{QString(), QStringLiteral("151"), QStringLiteral("51")}));
    EXPECT_EQ(fake.http.requestCount(cancelPath), 250);

    fake.http.setHandler("POST", cancelPath,
                         [](const RecordedRequest &) { return FakeReply::json(FakeOKX::cancelOfOrderGone(QStringLiteral("7"))); });
    EXPECT_EQ(errorOf([&] { await(okx->cancel(QStringLiteral("7"), QStringLiteral("BTCUSDT"))); }),
              ExchangeError::api(QStringLiteral(
                  "Operation failed.: Order cancellation failed as the order has been filled, canceled or does not exist.")));
}

TEST_F(OKXLive, ADroppedStreamReconnectsAndSubscribesAgain)
{
    auto okx = make(periods(1h, 40ms));
    await(okx->connect(QStringLiteral("BTCUSDT"), std::nullopt));
    ASSERT_TRUE(spinUntil([&] { return fake.subscriptions().size() == 1; }));
    // The text ping goes out on its period; the venue's "pong" changes nothing.
    ASSERT_TRUE(spinUntil([&] { return fake.ws.received().contains(QStringLiteral("ping")); }));

    fake.ws.drop();
    ASSERT_TRUE(spinUntil([&] { return fake.subscriptions().size() == 2; }));
    EXPECT_EQ(fake.ws.totalConnections(), 2);
    EXPECT_EQ(fake.ws.openedUrls().last().path(), "/ws/v5/public");
    EXPECT_EQ(fake.subscriptions()[1], fake.subscriptions()[0]);
    fake.push("tickers", Json::array({{{"last", "123"}}}));
    ASSERT_TRUE(spinUntil([&] { return snap(okx).ticker.last == 123; }));
    EXPECT_EQ(snap(okx).connection, ConnectionState::connected);
    EXPECT_EQ(snap(okx).status, "WS reconnecting");

    const auto closes = fake.ws.closeCodes().size();
    await(okx->disconnect());
    EXPECT_EQ(snap(okx).status, "OKX disconnected");
    EXPECT_EQ(snap(okx).connection, ConnectionState::disconnected);
    ASSERT_TRUE(spinUntil([&] { return fake.ws.closeCodes().size() > closes; }));
    EXPECT_EQ(fake.ws.closeCodes().last(), 1001);

    auto idle = make();
    EXPECT_NO_THROW(await(idle->disconnect()));
    EXPECT_EQ(snap(idle).status, "OKX disconnected");
}

TEST_F(OKXLive, ContractSizesReachTheDeskInCoins)
{
    // BTC-USDT-SWAP counts 0.01 BTC per contract; every size the venue sends is in contracts.
    fake.setInstrument({{"instId", "BTC-USDT-SWAP"}, {"ctVal", "0.01"}, {"ctValCcy", "BTC"}});
    fake.setBook({{"bids", {{"64999.9", "100", "0", "2"}}}, {"asks", {{"65000.2", "100", "0", "3"}, {"65000.5", "300", "0", "1"}}}});
    fake.setTicker({{"instId", "BTC-USDT-SWAP"}, {"last", "65000.2"}, {"open24h", "64000"}, {"vol24h", "123456"},
                    {"volCcy24h", "1234.56"}});
    fake.setTrades(Json::array({{{"tradeId", "9"}, {"px", "65000.2"}, {"sz", "100"}, {"side", "buy"}, {"ts", "1714566896003"}}}));
    auto okx = connected(std::nullopt);
    EngineSnapshot s = snap(okx);
    ASSERT_EQ(s.book.asks.size(), 2u);
    EXPECT_DOUBLE_EQ(s.book.asks[0].qty, 1.0);
    EXPECT_DOUBLE_EQ(s.book.asks[1].qty, 3.0);
    EXPECT_DOUBLE_EQ(s.book.bids[0].qty, 1.0);
    EXPECT_DOUBLE_EQ(s.ticker.volume24h, 1234.56);
    ASSERT_FALSE(s.trades.empty());
    EXPECT_DOUBLE_EQ(s.trades.back().qty, 1.0);

    // The paper engine fills on this book: 0.5 BTC takes half of the first level, in one fill.
    auto clock = std::make_shared<ManualClock>(1'714'566'900.0);
    PaperEngine paper(Instrument::catalog().front(), 10000, nullptr, clock);
    ASSERT_EQ(paper.instrument().symbol, QStringLiteral("BTCUSDT"));
    paper.applyMarket(s.book, s.ticker);
    OrderRequest buy;
    buy.symbol = QStringLiteral("BTCUSDT");
    buy.side = Side::buy;
    buy.type = OrderType::market;
    buy.qty = 0.5;
    const Order filled = paper.place(buy);
    EXPECT_EQ(filled.status, OrderStatus::filled);
    ASSERT_EQ(paper.fills().size(), 1u);
    EXPECT_DOUBLE_EQ(paper.fills()[0].qty, 0.5);
    EXPECT_DOUBLE_EQ(paper.fills()[0].price, 65000.2);

    // The stream's sizes likewise: book, trades and the ticker's volume.
    ASSERT_TRUE(spinUntil([&] { return fake.subscriptions().size() == 1; }));
    fake.push("books5", Json::array({{{"bids", {{"64990", "250", "0", "1"}}}, {"asks", {{"65001", "50", "0", "1"}}}}}));
    fake.push("trades", Json::array({{{"tradeId", "10"}, {"px", "65001"}, {"sz", "50"}, {"side", "sell"}, {"ts", "1714566900001"}}}));
    fake.push("tickers", Json::array({{{"last", "65001"}, {"vol24h", "200"}}}));
    ASSERT_TRUE(spinUntil([&] {
        const EngineSnapshot now = snap(okx);
        return now.trades.back().id == QStringLiteral("ok-10") && now.ticker.volume24h == 2.0 && !now.book.bids.empty() &&
               now.book.bids[0].price == 64990;
    }));
    s = snap(okx);
    EXPECT_DOUBLE_EQ(s.book.bids[0].qty, 2.5);
    EXPECT_DOUBLE_EQ(s.book.asks[0].qty, 0.5);
    EXPECT_DOUBLE_EQ(s.trades.back().qty, 0.5);
}

TEST_F(OKXLive, AnAccountInLongShortModeIsNotConnected)
{
    fake.setPositionMode(QStringLiteral("long_short_mode"));
    // The venue refuses every order without a position side in this mode.
    auto probe = LiveRuntime::create(QStringLiteral("probe"));
    LiveRequest post = LiveRequest::get(VenueEndpoints::join(fake.http.baseUrl(), orderPath));
    post.method = "POST";
    post.body = R"({"instId":"BTC-USDT-SWAP","tdMode":"cross","side":"buy","ordType":"market","sz":"1"})";
    EXPECT_EQ(Json::parse(await(probe->data(post)).toStdString())["data"][0]["sCode"], "51000");
    fake.http.clearRequests();

    auto okx = make();
    const ExchangeError error = errorOf([&] { await(okx->connect(QStringLiteral("BTCUSDT"), keys())); });
    EXPECT_EQ(error, hedgeModeError(QStringLiteral("OKX"), QStringLiteral("OKX's trading settings (Position mode)")));
    EXPECT_TRUE(error.description().contains(QStringLiteral("hedge mode"))) << error.description().toStdString();
    const EngineSnapshot s = snap(okx);
    EXPECT_EQ(s.connection, ConnectionState::disconnected);
    EXPECT_EQ(s.status, error.description());
    EXPECT_FALSE(okx->runtime()->pollRunning());
    EXPECT_FALSE(okx->runtime()->socketOpen());
    // The mode was read, never changed, and nothing was traded.
    EXPECT_EQ(fake.http.requestCount("/api/v5/account/config"), 1);
    for (const auto &r : fake.http.requests())
        EXPECT_EQ(r.method, QByteArray("GET")) << r.path.toStdString();
    EXPECT_EQ(fake.positionMode, QStringLiteral("long_short_mode"));

    // Public market data needs no account, so no mode is read.
    fake.http.clearRequests();
    auto feed = connected(std::nullopt);
    EXPECT_EQ(snap(feed).connection, ConnectionState::connected);
    EXPECT_EQ(fake.http.requestCount("/api/v5/account/config"), 0);

    // One-way (net) mode connects.
    fake.setPositionMode(QStringLiteral("net_mode"));
    auto ok = make();
    await(ok->connect(QStringLiteral("BTCUSDT"), keys()));
    EXPECT_EQ(snap(ok).status, QStringLiteral("OKX mainnet"));
}

TEST_F(OKXLive, LiveTradingWaitsForTheVenuesContractSize)
{
    OrderRequest r;
    r.symbol = QStringLiteral("DOGEUSDT");
    r.qty = 100;
    const ExchangeError noSize = ExchangeError::rejected(
        QStringLiteral("OKX did not give the contract size of DOGE-USDT-SWAP, so no order can be sized: connect again."));
    // An adapter whose connect has not finished (or was refused) sends no order at all.
    const ExchangeError notConnected = ExchangeError::rejected(QStringLiteral("Not connected: nothing was sent."));

    // While the contract list is still on its way, an order is refused, not sized by the
    // starting value (0.01 would send 10,000 contracts of 1000 DOGE).
    const auto release = makeToken();
    fake.setReply("GET", "/api/v5/public/instruments",
                  FakeReply::json(FakeOKX::ok(Json::array({FakeOKX::withValues(
                                                   fake.instrument, {{"instId", "DOGE-USDT-SWAP"}, {"ctVal", "1000"},
                                                                     {"ctValCcy", "DOGE"}})})))
                      .heldUntil(release));
    auto okx = make();
    bool done = false;
    auto connecting = [&]() -> QCoro::Task<void> {
        co_await okx->connect(QStringLiteral("DOGEUSDT"), keys());
        done = true;
    };
    auto task = connecting();
    ASSERT_TRUE(spinUntil([&] { return fake.http.requestCount("/api/v5/public/instruments") == 1; }));
    EXPECT_FALSE(okx->contractSpec());
    EXPECT_EQ(errorOf([&] { await(okx->place(r)); }), notConnected);
    release->cancel();
    ASSERT_TRUE(spinUntil([&] { return done; }));
    ASSERT_TRUE(okx->contractSpec());
    EXPECT_EQ(okx->contractSpec()->ctVal, 1000);
    await(okx->disconnect());

    // No readable contract size or lot: the public feed may show the symbol's guess, but a keyed
    // connection would size orders by it, so it is refused and no order is ever sent.
    for (const Json &values : {Json{{"ctVal", "0"}}, Json{{"ctVal", ""}}, Json{{"lotSz", ""}}, Json{{"instId", "BTC-USDT"}}}) {
        fake.http.clearRequests();
        fake.setInstrument(FakeOKX::withValues(FakeOKX::Json{{"instId", "DOGE-USDT-SWAP"}, {"ctVal", "1000"}, {"lotSz", "1"}},
                                               values));
        auto refused = make();
        const ExchangeError error = errorOf([&] { await(refused->connect(QStringLiteral("DOGEUSDT"), keys())); });
        EXPECT_EQ(error, noSize) << values.dump();
        EXPECT_EQ(snap(refused).connection, ConnectionState::disconnected);
        EXPECT_FALSE(refused->runtime()->pollRunning());
        EXPECT_FALSE(refused->contractSpec());
        EXPECT_EQ(errorOf([&] { await(refused->place(r)); }), notConnected);
        for (const auto &req : fake.http.requests())
            EXPECT_EQ(req.method, QByteArray("GET")) << req.path.toStdString();
    }

    auto feed = connected(std::nullopt, QStringLiteral("DOGEUSDT"));
    EXPECT_EQ(snap(feed).connection, ConnectionState::connected);
}

TEST_F(OKXLive, APositionShowsTheExitsTheVenueHoldsForIt)
{
    // A long whose stop stands at the venue as a close-position algo order (placed elsewhere,
    // before this desk connected): the position lists it in "closeOrderAlgo".
    fake.algoOrders = Json::array({{{"algoId", "9001"}, {"ordType", "conditional"}, {"side", "sell"},
                                    {"instId", "BTC-USDT-SWAP"}, {"closeFraction", "1"}, {"slTriggerPx", "63000"},
                                    {"slTriggerPxType", "mark"}, {"tpTriggerPxType", "last"}}});
    fake.setPositions(Json::parse(R"([{"instId":"BTC-USDT-SWAP","pos":"2","avgPx":"65000","lever":"10"}])"));
    auto okx = connected();
    ASSERT_TRUE(spinUntil([&] { return !snap(okx).positions.empty(); }, 30000));
    Position p = snap(okx).positions[0];
    EXPECT_EQ(p.side, Side::buy);
    EXPECT_DOUBLE_EQ(p.qty, 0.02);
    EXPECT_EQ(p.stopLoss, 63000);
    EXPECT_FALSE(p.takeProfit);
    // Cross margin: the venue's "imr" (its "margin" is empty for cross).
    EXPECT_EQ(p.margin, 650.003);

    // Tightening the stop moves that very exit; the row follows.
    await(okx->setTPSL(QStringLiteral("BTCUSDT"), std::nullopt, 64000));
    EXPECT_EQ(fake.http.requestCount("/api/v5/trade/order-algo"), 0);
    ASSERT_EQ(fake.algoOrders.size(), 1u);
    EXPECT_EQ(fake.algoOrders[0]["algoId"], "9001");
    p = snap(okx).positions[0];
    EXPECT_EQ(p.stopLoss, 64000);
}

TEST_F(OKXLive, EveryOrderCarriesAClientIdAndIsFoundByIt)
{
    auto okx = connected();
    OrderRequest r;
    r.symbol = QStringLiteral("BTCUSDT");
    r.type = OrderType::limit;
    r.price = 64000;
    r.qty = 0.05;
    // The desk's id goes out as "clOrdId" and comes back on the order.
    r.clientId = QStringLiteral("VD7Q2M9XK4B1T8C3N6P0R5S2");
    EXPECT_EQ(await(okx->place(r)).clientId, r.clientId);
    EXPECT_EQ(bodyOf(fake.http.requests(orderPath).last())["clOrdId"], "VD7Q2M9XK4B1T8C3N6P0R5S2");
    // Without one the adapter makes one, within the venue's rule for "clOrdId" (case-sensitive
    // letters and digits, at most 32).
    r.clientId.clear();
    const Order own = await(okx->place(r));
    const QString made = QString::fromStdString(bodyOf(fake.http.requests(orderPath).last())["clOrdId"].get<std::string>());
    EXPECT_TRUE(QRegularExpression(QStringLiteral("^VD[A-Z0-9]{22}$")).match(made).hasMatch()) << made.toStdString();
    EXPECT_TRUE(QRegularExpression(QStringLiteral("^[A-Za-z0-9]{1,32}$")).match(made).hasMatch());
    EXPECT_EQ(own.clientId, made);

    // A working order shows the venue's client id.
    fake.setOrders(Json::parse(R"([{"ordId":"11","clOrdId":"VD7Q2M9XK4B1T8C3N6P0R5S2","instId":"BTC-USDT-SWAP"}])"));
    await(okx->refresh());
    ASSERT_EQ(snap(okx).orders.size(), 1u);
    EXPECT_EQ(snap(okx).orders[0].clientId, "VD7Q2M9XK4B1T8C3N6P0R5S2");

    // The order-details read by client id: the order as the venue holds it now, each state.
    struct Case { const char *state; OrderStatus status; };
    const Case cases[] = {{"live", OrderStatus::new_}, {"partially_filled", OrderStatus::partial},
                          {"filled", OrderStatus::filled}, {"canceled", OrderStatus::cancelled},
                          {"mmp_canceled", OrderStatus::cancelled}};
    for (const Case &c : cases) {
        fake.holdOrder(QStringLiteral("VD7Q2M9XK4B1T8C3N6P0R5S2"),
                       {{"ordId", "12"}, {"state", c.state}, {"ordType", "limit"}, {"side", "sell"}, {"sz", "5"},
                        {"accFillSz", "2"}, {"px", "64000"}});
        fake.http.clearRequests();
        const std::optional<Order> found =
            await(okx->findOrder(QStringLiteral("VD7Q2M9XK4B1T8C3N6P0R5S2"), QStringLiteral("BTCUSDT")));
        ASSERT_TRUE(found) << c.state;
        EXPECT_EQ(found->status, c.status) << c.state;
        EXPECT_EQ(found->id, "12");
        EXPECT_EQ(found->clientId, "VD7Q2M9XK4B1T8C3N6P0R5S2");
        EXPECT_EQ(found->symbol, "BTCUSDT");
        EXPECT_EQ(found->side, Side::sell);
        EXPECT_DOUBLE_EQ(found->qty, 0.05); // contracts of 0.01 BTC
        EXPECT_DOUBLE_EQ(found->filledQty, 0.02);
        EXPECT_EQ(found->price, 64000);
        // One signed read, nothing written.
        ASSERT_EQ(fake.http.requestCount(), 1);
        const RecordedRequest lookup = fake.http.requests().front();
        EXPECT_EQ(lookup.method, "GET");
        EXPECT_EQ(lookup.path, orderPath);
        EXPECT_EQ(lookup.rawQuery, "clOrdId=VD7Q2M9XK4B1T8C3N6P0R5S2&instId=BTC-USDT-SWAP");
        expectSigned(lookup);
    }
    // The venue has no order with that id (its "Order does not exist", 51603): nothing.
    EXPECT_EQ(await(okx->findOrder(QStringLiteral("VD0000000000000000000000"), QStringLiteral("BTCUSDT"))), std::nullopt);
    // The same answer with an HTTP error status is the same answer.
    fake.setReply("GET", orderPath, FakeReply::json(test::fixture(QStringLiteral("venues/okx/error_order_not_exist.json")), 400));
    EXPECT_EQ(await(okx->findOrder(QStringLiteral("VD0000000000000000000000"), QStringLiteral("BTCUSDT"))), std::nullopt);
    // Another refusal, or an answer without the order, is no answer.
    fake.setReply("GET", orderPath, FakeReply::json(FakeOKX::refusal("50001", "Service temporarily unavailable")));
    EXPECT_EQ(errorOf([&] { await(okx->findOrder(QStringLiteral("VD0000000000000000000000"), QStringLiteral("BTCUSDT"))); }),
              ExchangeError::api("Service temporarily unavailable"));
    fake.setReply("GET", orderPath, FakeReply::json(FakeOKX::ok(Json::array())));
    EXPECT_EQ(errorOf([&] { await(okx->findOrder(QStringLiteral("VD0000000000000000000000"), QStringLiteral("BTCUSDT"))); }),
              ExchangeError::decoding());
}

TEST_F(OKXLive, ExitsAttachedToAnOrderShowOnThePositionAndAMovedLegLeavesOneStanding)
{
    // A long opened with the ticket's exits: once the order fills, the venue holds them as one
    // sized TP/SL order, which the position row's "closeOrderAlgo" does not list.
    auto okx = connected();
    OrderRequest r;
    r.symbol = QStringLiteral("BTCUSDT");
    r.side = Side::buy;
    r.qty = 0.01;
    r.takeProfit = 71000;
    r.stopLoss = 63000;
    await(okx->place(r));
    fake.fill(fake.http.requests(orderPath).last());
    fake.setPositions(Json::parse(R"([{"instId":"BTC-USDT-SWAP","pos":"1","avgPx":"65000","lever":"10"}])"));
    await(okx->refresh());
    ASSERT_EQ(snap(okx).positions.size(), 1u);
    EXPECT_EQ(snap(okx).positions[0].takeProfit, 71000) << "the position shows the ticket's take-profit";
    EXPECT_EQ(snap(okx).positions[0].stopLoss, 63000);
    ASSERT_EQ(fake.algoOrders.size(), 1u);
    EXPECT_EQ(fake.algoOrders[0]["closeFraction"], "");

    // Moving the take-profit replaces every take-profit: one stands, at 75000, and the stop the
    // sized order held still protects the position.
    fake.http.clearRequests();
    await(okx->setTPSL(QStringLiteral("BTCUSDT"), 75000, std::nullopt));
    const auto count = [&](const char *leg) {
        int n = 0;
        for (const Json &held : fake.algoOrders)
            n += held.contains(leg) ? 1 : 0;
        return n;
    };
    EXPECT_EQ(count("tpTriggerPx"), 1);
    EXPECT_EQ(count("slTriggerPx"), 1);
    ASSERT_EQ(fake.algoOrders.size(), 1u);
    EXPECT_EQ(fake.algoOrders[0]["closeFraction"], "1");
    EXPECT_EQ(fake.algoOrders[0]["tpTriggerPx"], "75000");
    EXPECT_EQ(fake.algoOrders[0]["slTriggerPx"], "63000");
    EXPECT_EQ(snap(okx).positions[0].takeProfit, 75000);
    EXPECT_EQ(snap(okx).positions[0].stopLoss, 63000);
    // The new exit stood before the sized one went: the position was never without a stop.
    QStringList sent;
    for (const auto &req : fake.http.requests())
        if (req.method == "POST")
            sent << req.path;
    EXPECT_EQ(sent, (QStringList{"/api/v5/trade/order-algo", "/api/v5/trade/cancel-algos"}));

    // A sized exit holding only the other leg is left as it is.
    fake.algoOrders = Json::array();
    OrderRequest tpOnly = r;
    tpOnly.stopLoss.reset();
    await(okx->place(tpOnly));
    fake.fill(fake.http.requests(orderPath).last());
    await(okx->setTPSL(QStringLiteral("BTCUSDT"), std::nullopt, 64000));
    EXPECT_EQ(count("tpTriggerPx"), 1);
    EXPECT_EQ(count("slTriggerPx"), 1);
    ASSERT_EQ(fake.algoOrders.size(), 2u);
    EXPECT_EQ(snap(okx).positions[0].takeProfit, 71000);
    EXPECT_EQ(snap(okx).positions[0].stopLoss, 64000);

    // The sized exit cannot be cancelled: the new exit stands, and the error says the earlier
    // take-profit still does too.
    fake.algoOrders = Json::array();
    fake.fill(fake.http.requests(orderPath).last());
    fake.http.enqueue("POST", QStringLiteral("/api/v5/trade/cancel-algos"),
                      FakeReply::json(FakeOKX::refusal(QStringLiteral("50001"), QStringLiteral("Service temporarily unavailable"))));
    EXPECT_EQ(errorOf([&] { await(okx->setTPSL(QStringLiteral("BTCUSDT"), 76000, std::nullopt)); }),
              ExchangeError::api(QStringLiteral("OKX set the take-profit at 76000, but the earlier take-profit at 71000 "
                                                "still stands, because cancelling it was refused: "
                                                "Service temporarily unavailable")));
    EXPECT_EQ(count("tpTriggerPx"), 2);
}

TEST_F(OKXLive, UsedMarginIsTheMarginThePositionsHold)
{
    // The balance's USDT detail gives the account's cross initial margin ("imr", all contracts);
    // an isolated position holds its own "margin".
    auto okx = connected();
    fake.setPositions(Json::parse(R"([{"instId":"BTC-USDT-SWAP","mgnMode":"cross","pos":"1","imr":"650.003","margin":""},
                                      {"instId":"BTC-USDT-SWAP","mgnMode":"isolated","pos":"-2","imr":"","margin":"120.5"}])"));
    struct Case { const char *accountImr; double expected; };
    const Case cases[] = {
        {"700", 820.5},      // the account's cross figure, other contracts included
        {"", 770.503},       // not given (another account mode): the cross positions' own
        {"650.003", 770.503},
    };
    for (const Case &c : cases) {
        fake.setBalanceDetails(Json::array({{{"ccy", "USDT"}, {"eq", "5000"}, {"availBal", "4000"}, {"imr", c.accountImr}}}));
        await(okx->refresh());
        const EngineSnapshot s = snap(okx);
        EXPECT_DOUBLE_EQ(s.balance.usedMargin, c.expected) << c.accountImr;
        ASSERT_EQ(s.positions.size(), 2u);
        EXPECT_EQ(s.positions[0].margin, 650.003);
        EXPECT_EQ(s.positions[1].margin, 120.5);
    }
    // Flat: nothing in use.
    fake.setPositions(Json::array());
    fake.setBalanceDetails(Json::array({{{"ccy", "USDT"}, {"eq", "5000"}, {"availBal", "5000"}, {"imr", ""}}}));
    await(okx->refresh());
    EXPECT_EQ(snap(okx).balance.usedMargin, 0);
}

TEST_F(OKXLive, AnOlderAccountAnswerArrivingLastDoesNotOverwriteANewerOne)
{
    auto okx = connected();
    // The first pass's position read is held at the venue with the older picture.
    const auto release = makeToken();
    fake.setReply("GET", "/api/v5/account/positions",
                  FakeReply::json(FakeOKX::ok(Json::parse(R"([{"instId":"BTC-USDT-SWAP","pos":"1","avgPx":"65000"}])")))
                      .heldUntil(release));
    bool olderDone = false;
    auto older = [&]() -> QCoro::Task<void> {
        co_await okx->refresh();
        olderDone = true;
    };
    auto task = older();
    ASSERT_TRUE(spinUntil([&] { return fake.http.requestCount("/api/v5/account/positions") >= 1; }));

    // A newer pass (the one after a trade) sees the newer picture and shows it.
    fake.setPositions(Json::parse(R"([{"instId":"BTC-USDT-SWAP","pos":"5","avgPx":"65100"}])"));
    fake.setBalanceDetails(Json::parse(R"([{"ccy":"USDT","eq":"2000","availBal":"1800"}])"));
    await(okx->refresh());
    ASSERT_EQ(snap(okx).positions.size(), 1u);
    EXPECT_DOUBLE_EQ(snap(okx).positions[0].qty, 0.05);

    // The older answer arrives last and is dropped.
    release->cancel();
    ASSERT_TRUE(spinUntil([&] { return olderDone; }));
    const EngineSnapshot s = snap(okx);
    ASSERT_EQ(s.positions.size(), 1u);
    EXPECT_DOUBLE_EQ(s.positions[0].qty, 0.05);
    EXPECT_EQ(s.positions[0].entry, 65100);
    EXPECT_EQ(s.balance.equity, 2000);

    // The next pass applies again.
    fake.setPositions(Json::array());
    await(okx->refresh());
    EXPECT_TRUE(snap(okx).positions.empty());
}

TEST_F(OKXLive, DocumentedReplies)
{
    // Every reply OKX documents for the endpoints the adapter and the fetchers read, through the
    // reader that reads it, checked against the values written in the example.
    const auto doc = [](const char *file) { return FakeOKX::documented(QString::fromLatin1(file)); };
    const auto first = [](const Json &reply) -> const Json & { return okx::firstData(reply); };

    // Instruments: the page's example is a spot pair, which has no contract value or spec.
    const Json instruments = doc("instruments.json");
    EXPECT_EQ(okx::contractValueFrom(instruments, QStringLiteral("BTC-USDT")), std::nullopt);
    EXPECT_EQ(okx::contractSpecFrom(instruments, QStringLiteral("BTC-USDT")), std::nullopt);

    // Book: sizes are contracts, turned into coins.
    const Json books = doc("books.json");
    const auto asks = okx::coinLevels(first(books)["asks"], 0.01);
    const auto bids = okx::coinLevels(first(books)["bids"], 0.01);
    ASSERT_EQ(asks.size(), 1u);
    ASSERT_EQ(bids.size(), 1u);
    EXPECT_EQ(asks[0].price, 41006.8);
    EXPECT_DOUBLE_EQ(asks[0].qty, 0.60038921 * 0.01);
    EXPECT_EQ(bids[0].price, 41006.3);
    EXPECT_DOUBLE_EQ(bids[0].qty, 0.30178218 * 0.01);

    // Ticker, mark price and funding of one poll.
    EngineSnapshot s;
    okx::applyPublic(s, first(books), first(doc("ticker.json")), first(doc("mark_price.json")),
                     first(doc("funding_rate.json")), 0.01);
    EXPECT_EQ(s.ticker.last, 9999.99);
    EXPECT_EQ(s.ticker.high24h, 10000);
    EXPECT_EQ(s.ticker.low24h, 8888.88);
    EXPECT_EQ(s.ticker.volume24h, 2222); // "volCcy24h": already in coins
    EXPECT_DOUBLE_EQ(s.ticker.change24h, (9999.99 - 9000) / 9000);
    EXPECT_EQ(s.ticker.mark, 200);
    EXPECT_EQ(s.ticker.funding, 0.0000182221218054);
    EXPECT_EQ(s.ticker.nextFunding, 1743609600.0);
    EXPECT_DOUBLE_EQ(s.book.asks[0].qty, 0.60038921 * 0.01);

    // Trades, newest first as listed.
    const Json trades = doc("trades.json");
    const auto rows = okx::dataObjects(trades);
    ASSERT_EQ(rows.size(), 2u);
    const auto trade = okx::parseTrade(rows[0], 1);
    ASSERT_TRUE(trade);
    EXPECT_EQ(trade->id, "ok-242720720");
    EXPECT_EQ(trade->price, 29963.2);
    EXPECT_EQ(trade->qty, 0.00001);
    EXPECT_FALSE(trade->isBuy);
    EXPECT_DOUBLE_EQ(trade->ts, 1654161646.974);

    // The stream's pushes of the same ticker, mark price and trades.
    EngineSnapshot streamed;
    for (const char *file : {"ws_tickers.json", "ws_mark_price.json"}) {
        const Json message = doc(file);
        okx::applyStream(streamed, okx::streamChannel(message), first(message), 5, 0.01);
    }
    EXPECT_EQ(streamed.ticker.last, 9999.99);
    EXPECT_EQ(streamed.ticker.high24h, 10000);
    EXPECT_EQ(streamed.ticker.low24h, 8888.88);
    EXPECT_EQ(streamed.ticker.volume24h, 2222);
    EXPECT_DOUBLE_EQ(streamed.ticker.change24h, (9999.99 - 9000) / 9000);
    EXPECT_EQ(streamed.ticker.mark, 0.1);
    const Json pushedTrades = doc("ws_trades.json");
    EXPECT_EQ(okx::streamChannel(pushedTrades), "trades");
    const auto pushed = okx::streamTrades(pushedTrades, 0.01);
    ASSERT_EQ(pushed.size(), 1u);
    EXPECT_EQ(pushed[0].id, "ok-130639474");
    EXPECT_EQ(pushed[0].price, 42219.9);
    EXPECT_DOUBLE_EQ(pushed[0].qty, 0.12060306 * 0.01);
    EXPECT_TRUE(pushed[0].isBuy);
    EXPECT_DOUBLE_EQ(pushed[0].ts, 1630048897.897);

    // Candles: oldest first, volume in coins ("volCcy").
    const auto candles = CandleBook::read(ExchangeID::okx, doc("candles.json"));
    ASSERT_EQ(candles.size(), 2u);
    EXPECT_EQ(candles[1].open, 3.721);
    EXPECT_EQ(candles[1].high, 3.743);
    EXPECT_EQ(candles[1].low, 3.677);
    EXPECT_EQ(candles[1].close, 3.708);
    EXPECT_EQ(candles[1].volume, 22698348.04828491);
    EXPECT_DOUBLE_EQ(candles[1].openTime, 1597026383.085);

    // The single-symbol book fetcher reads the same book and ticker.
    const auto fetched = TickerBook::readBook(ExchangeID::okx, books, doc("ticker.json"), 0, 0.01);
    ASSERT_EQ(fetched.book.bids.size(), 1u);
    EXPECT_DOUBLE_EQ(fetched.book.bids[0].qty, 0.30178218 * 0.01);
    EXPECT_EQ(fetched.ticker.last, 9999.99);

    // Balance: the USDT detail.
    const auto detail = okx::usdtDetail(doc("balance.json"));
    ASSERT_TRUE(detail);
    Balance balance;
    okx::applyBalanceDetail(balance, *detail);
    EXPECT_EQ(balance.equity, 4992.890093622894);
    EXPECT_EQ(balance.available, 4834.317093622894);
    EXPECT_EQ(balance.upnl, -7.545600000000006);

    // Account configuration: the example account is in long/short mode.
    EXPECT_TRUE(okx::hedgeMode(doc("account_config.json")));

    // Positions: the page's isolated position (margin from "margin"), and the stream's position
    // object whose "closeOrderAlgo" holds its exits.
    const auto isolated = okx::parsePosition(first(doc("positions.json")), 1);
    ASSERT_TRUE(isolated);
    EXPECT_EQ(isolated->symbol, "BTCUSDT");
    EXPECT_EQ(isolated->side, Side::buy);
    EXPECT_EQ(isolated->qty, 0.00190433573);
    EXPECT_EQ(isolated->entry, 62961.4);
    EXPECT_EQ(isolated->mark, 62891.9);
    EXPECT_EQ(isolated->leverage, 5);
    EXPECT_EQ(isolated->margin, 0.000317654);
    EXPECT_EQ(isolated->liqPrice, 53615.448336593756);
    EXPECT_EQ(isolated->upnl, -0.0000033452492717);
    EXPECT_FALSE(isolated->takeProfit || isolated->stopLoss); // "closeOrderAlgo": []
    const auto held = okx::parsePosition(first(doc("positions_push.json")), 1);
    ASSERT_TRUE(held);
    EXPECT_EQ(held->qty, 1);
    EXPECT_EQ(held->entry, 2566.31);
    EXPECT_EQ(held->margin, 0.0003896645377994);
    EXPECT_EQ(held->realized, 0.001);
    EXPECT_EQ(held->takeProfit, 123);
    EXPECT_EQ(held->stopLoss, 123);

    // Pending orders.
    const auto order = okx::parseOrder(first(doc("orders_pending.json")), 1);
    ASSERT_TRUE(order);
    EXPECT_EQ(order->id, "1752588852617379840");
    EXPECT_EQ(order->symbol, "BTCUSDT");
    EXPECT_EQ(order->side, Side::buy);
    EXPECT_EQ(order->type, OrderType::limit); // post_only rests like a limit
    EXPECT_EQ(order->price, 13013.5);
    EXPECT_EQ(order->qty, 0.001);
    EXPECT_EQ(order->filledQty, 0);
    EXPECT_FALSE(order->reduceOnly);
    EXPECT_DOUBLE_EQ(order->createdAt, 1724733617.998);

    // Order details: the page's example is a filled spot market order.
    const auto details = okx::parseOrder(first(doc("order_details.json")), 1);
    ASSERT_TRUE(details);
    EXPECT_EQ(details->id, "680800019749904384");
    EXPECT_EQ(details->clientId, "");
    EXPECT_EQ(details->status, OrderStatus::filled);
    EXPECT_EQ(details->type, OrderType::market);
    EXPECT_EQ(details->side, Side::buy);
    EXPECT_EQ(details->qty, 100);
    EXPECT_EQ(details->filledQty, 0.00192834);
    EXPECT_EQ(details->price, 0);
    EXPECT_DOUBLE_EQ(details->createdAt, 1708587373.361);
    EXPECT_EQ(doc("error_order_not_exist.json")["code"], okx::orderNotFoundCode.toStdString());

    // Pending algo orders: the example is a sized exit ("closeFraction" "", "sz" "10") holding a
    // take-profit, the form in which the venue keeps an order's attached TP/SL once it filled.
    const auto sized = okx::exitOrders(doc("orders_algo_pending.json"), QStringLiteral("BTC-USDT"));
    ASSERT_EQ(sized.size(), 1u);
    EXPECT_FALSE(sized[0].wholePosition);
    EXPECT_EQ(sized[0].algoId, "1753184812254216192");
    EXPECT_EQ(sized[0].side, "buy");
    EXPECT_EQ(sized[0].takeProfit, 10000);
    EXPECT_FALSE(sized[0].stopLoss);
    EXPECT_DOUBLE_EQ(sized[0].createdAt, 1724751378.980);
    EXPECT_TRUE(okx::exitOrders(doc("orders_algo_pending.json"), QStringLiteral("BTC-USDT-SWAP")).empty());
    Json asExit = doc("orders_algo_pending.json");
    asExit["data"][0]["closeFraction"] = "1";
    const auto exits = okx::exitOrders(asExit, QStringLiteral("BTC-USDT"));
    ASSERT_EQ(exits.size(), 1u);
    EXPECT_TRUE(exits[0].wholePosition);
    EXPECT_EQ(exits[0].takeProfit, 10000);

    // Trading replies, answered exactly as documented, are read as success.
    const auto reply = [&](const char *file) { return FakeReply::json(QByteArray::fromStdString(doc(file).dump())); };
    fake.setPositions(Json::parse(R"([{"instId":"BTC-USDT-SWAP","pos":"1"}])"));
    auto okx = connected();
    ASSERT_TRUE(spinUntil([&] { return !snap(okx).positions.empty(); }, 30000));
    fake.setReply("POST", orderPath, reply("place_order.json"));
    OrderRequest r;
    r.symbol = QStringLiteral("BTCUSDT");
    r.qty = 0.01;
    const Order placed = await(okx->place(r));
    EXPECT_EQ(placed.id, "312269865356374016");
    EXPECT_EQ(placed.clientId, "oktswap6");
    fake.setReply("POST", cancelPath, reply("cancel_order.json"));
    EXPECT_NO_THROW(await(okx->cancel(QStringLiteral("12345689"), QStringLiteral("BTCUSDT"))));
    fake.http.enqueue("POST", QStringLiteral("/api/v5/trade/order-algo"), reply("order_algo.json"));
    EXPECT_NO_THROW(await(okx->setTPSL(QStringLiteral("BTCUSDT"), std::nullopt, 60000)));
    // The standing exit the fake lists next is moved and then replaced, each answered as documented.
    fake.algoOrders = Json::array({{{"algoId", "2510789768709120"}, {"ordType", "conditional"}, {"side", "sell"},
                                    {"instId", "BTC-USDT-SWAP"}, {"closeFraction", "1"}, {"slTriggerPx", "60000"}}});
    fake.http.enqueue("POST", QStringLiteral("/api/v5/trade/amend-algos"), reply("amend_algos.json"));
    EXPECT_NO_THROW(await(okx->setTPSL(QStringLiteral("BTCUSDT"), std::nullopt, 61000)));
    fake.http.enqueue("POST", QStringLiteral("/api/v5/trade/cancel-algos"), reply("cancel_algos.json"));
    fake.algoOrders = Json::array();
    Json standing = asExit;
    standing["data"][0]["instId"] = "BTC-USDT-SWAP";
    standing["data"][0]["side"] = "sell";
    fake.http.enqueue("GET", QStringLiteral("/api/v5/trade/orders-algo-pending"),
                      FakeReply::json(QByteArray::fromStdString(standing.dump())));
    fake.http.enqueue("POST", QStringLiteral("/api/v5/trade/order-algo"), reply("order_algo.json"));
    EXPECT_NO_THROW(await(okx->setTPSL(QStringLiteral("BTCUSDT"), 70000, 60000)));
    // The close, and the cancel of an exit it left, answered as documented.
    fake.setReply("POST", QStringLiteral("/api/v5/trade/close-position"), reply("close_position.json"));
    fake.algoOrders = Json::array({{{"algoId", "1836489397437468672"}, {"ordType", "conditional"}, {"side", "sell"},
                                    {"instId", "BTC-USDT-SWAP"}, {"closeFraction", "1"}, {"slTriggerPx", "60000"}}});
    fake.http.enqueue("POST", QStringLiteral("/api/v5/trade/cancel-algos"), reply("cancel_algos.json"));
    EXPECT_NO_THROW(await(okx->closePosition(QStringLiteral("BTCUSDT"))));
    EXPECT_EQ(bodyOf(fake.http.requests(QStringLiteral("/api/v5/trade/cancel-algos")).last()),
              Json::parse(R"([{"algoId":"1836489397437468672","instId":"BTC-USDT-SWAP"}])"));
}

TEST_F(OKXLive, AnOrderCarriesItsReceiveWindowAndTheSettleWindowFollowsIt)
{
    LivePeriods p = periods();
    p.receiveWindow = 1234ms;
    p.listingLag = 250ms;
    fake.setPositions(Json::parse(R"([{"instId":"BTC-USDT-SWAP","pos":"1","avgPx":"65000","lever":"10"}])"));
    auto okx = make(p);
    await(okx->connect(QStringLiteral("BTCUSDT"), keys()));
    settle(okx);
    // A lost order may still be taken until its deadline has passed, and then not be listed yet
    // for the venue's look-up lag.
    EXPECT_EQ(okx->settleWindow(), 1484ms);

    OrderRequest r;
    r.symbol = QStringLiteral("BTCUSDT");
    r.type = OrderType::market;
    r.qty = 0.01;
    await(okx->place(r));
    const RecordedRequest order = fake.http.requests(orderPath).last();
    expectSigned(order);
    // The deadline ("expTime", Unix milliseconds) is the signed moment plus the window.
    const QDateTime signedAt =
        QDateTime::fromString(QString::fromLatin1(order.header("OK-ACCESS-TIMESTAMP")), Qt::ISODateWithMs);
    ASSERT_TRUE(signedAt.isValid());
    EXPECT_EQ(order.header("expTime"), QByteArray::number(signedAt.toMSecsSinceEpoch() + 1234));

    // The venue takes a deadline on orders (and amendments) only: other writes carry none.
    await(okx->cancel(QStringLiteral("7"), QStringLiteral("BTCUSDT")));
    await(okx->closePosition(QStringLiteral("BTCUSDT")));
    for (const QString &path : {cancelPath, QStringLiteral("/api/v5/trade/close-position")}) {
        ASSERT_FALSE(fake.http.requests(path).isEmpty()) << path.toStdString();
        EXPECT_FALSE(fake.http.requests(path).last().hasHeader("expTime")) << path.toStdString();
    }

    // Without a lag of its own the adapter waits the one it allows the venue.
    EXPECT_EQ(make(LivePeriods{})->settleWindow(), 5000ms + okx::orderListingLag);
}

TEST_F(OKXLive, AnswersThatLeaveAWritesOutcomeOpenAreUnknownAtAnyStatus)
{
    // The venue's error page writes two answers "(does not mean that the request was successful
    // or failed, please check the request result)": 50004 (HTTP 400) and 51149 (HTTP 500, an
    // order's own, answered in its entry). A write so answered may have been carried out,
    // whatever the status it comes with; the venue's other answers, server errors included,
    // are refusals.
    auto okx = connected();
    const auto reply = [](const char *file, int status) {
        return FakeReply::json(test::fixture(QStringLiteral("venues/okx/") + QString::fromLatin1(file)), status);
    };
    struct Case { const char *file; int status; ExchangeError::Kind kind; };
    const Case cases[] = {
        {"error_request_timeout.json", 400, ExchangeError::Kind::outcomeUnknown},
        {"error_request_timeout.json", 200, ExchangeError::Kind::outcomeUnknown},
        {"error_request_timeout.json", 500, ExchangeError::Kind::outcomeUnknown},
        {"error_order_timeout.json", 500, ExchangeError::Kind::outcomeUnknown},
        {"error_order_timeout.json", 200, ExchangeError::Kind::outcomeUnknown},
        {"error_order_timeout.json", 400, ExchangeError::Kind::outcomeUnknown},
        {"error_system.json", 500, ExchangeError::Kind::api},
        {"error_service_unavailable.json", 503, ExchangeError::Kind::api},
        {"error_order_not_exist.json", 200, ExchangeError::Kind::api},
    };
    OrderRequest r;
    r.symbol = QStringLiteral("BTCUSDT");
    r.type = OrderType::market;
    r.qty = 0.01;
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.file) + " HTTP " + std::to_string(c.status));
        fake.setReply("POST", orderPath, reply(c.file, c.status));
        fake.setReply("POST", cancelPath, reply(c.file, c.status));
        const ExchangeError placed = errorOf([&] { await(okx->place(r)); });
        EXPECT_EQ(placed.kind(), c.kind) << placed.description().toStdString();
        const ExchangeError cancelled = errorOf([&] { await(okx->cancel(QStringLiteral("7"), QStringLiteral("BTCUSDT"))); });
        EXPECT_EQ(cancelled.kind(), c.kind) << cancelled.description().toStdString();
        if (c.kind == ExchangeError::Kind::outcomeUnknown) {
            EXPECT_TRUE(placed.description().contains(QStringLiteral("does not mean that the request was successful")))
                << placed.description().toStdString();
        }
    }
    // An exit so answered is just as open.
    fake.setPositions(Json::parse(R"([{"pos":"1"}])"));
    await(okx->refresh());
    fake.http.enqueue("POST", "/api/v5/trade/order-algo", reply("error_request_timeout.json", 400));
    EXPECT_EQ(errorOf([&] { await(okx->setTPSL(QStringLiteral("BTCUSDT"), 70000.0, std::nullopt)); }).kind(),
              ExchangeError::Kind::outcomeUnknown);
    // A read so answered was not acted on: it failed.
    fake.setReply("GET", orderPath, reply("error_request_timeout.json", 400));
    EXPECT_EQ(errorOf([&] { await(okx->findOrder(QStringLiteral("VD0000000000000000000000"), QStringLiteral("BTCUSDT"))); })
                  .kind(),
              ExchangeError::Kind::api);
}

TEST_F(OKXLive, AVenueCodeReadsTheSameHoweverItIsWrittenAndAtAnyStatus)
{
    auto okx = connected();
    // The documented reply with its code spelled another way.
    const auto spelled = [](const char *file, const char *key, const Json &code, int status) {
        Json reply = FakeOKX::documented(QString::fromLatin1(file));
        if (std::string(key) == "sCode")
            reply["data"][0]["sCode"] = code;
        else
            reply["code"] = code;
        return FakeReply::json(QByteArray::fromStdString(reply.dump()), status);
    };
    const Json notFound[] = {"51603", 51603, 51603.0, "51603.0", "051603"};
    const Json timedOut[] = {"50004", 50004, 50004.0, "50004.0"};
    const Json entryTimedOut[] = {"51149", 51149, 51149.0, "51149.0"};
    const Json success[] = {"0", 0, 0.0, "0.0", "00"};
    for (const int status : {200, 400}) {
        SCOPED_TRACE("HTTP " + std::to_string(status));
        // The look-up's "no such order" is an answer, however written.
        for (const Json &code : notFound) {
            fake.setReply("GET", orderPath, spelled("error_order_not_exist.json", "code", code, status));
            EXPECT_EQ(await(okx->findOrder(QStringLiteral("VD0000000000000000000000"), QStringLiteral("BTCUSDT"))),
                      std::nullopt)
                << code.dump();
        }
        // An open outcome stays open, however written.
        for (const Json &code : timedOut) {
            fake.setReply("POST", cancelPath, spelled("error_request_timeout.json", "code", code, status));
            EXPECT_EQ(errorOf([&] { await(okx->cancel(QStringLiteral("7"), QStringLiteral("BTCUSDT"))); }).kind(),
                      ExchangeError::Kind::outcomeUnknown)
                << code.dump();
        }
        for (const Json &code : entryTimedOut) {
            fake.setReply("POST", cancelPath, spelled("error_order_timeout.json", "sCode", code, status));
            EXPECT_EQ(errorOf([&] { await(okx->cancel(QStringLiteral("7"), QStringLiteral("BTCUSDT"))); }).kind(),
                      ExchangeError::Kind::outcomeUnknown)
                << code.dump();
        }
    }
    // Success, however written.
    for (const Json &code : success) {
        fake.setReply("POST", cancelPath, spelled("cancel_order.json", "code", code, 200));
        EXPECT_NO_THROW(await(okx->cancel(QStringLiteral("7"), QStringLiteral("BTCUSDT")))) << code.dump();
    }
}

TEST_F(OKXLive, NoPositionOfSizeZeroLeavesTheReader)
{
    // A contract so small that a dust position comes to nothing in coins.
    fake.setInstrument({{"ctVal", "1e-30"}});
    auto okx = connected();
    struct Case { const char *pos; std::optional<double> qty; };
    const Case cases[] = {
        {"1e-300", std::nullopt}, // 1e-330 coins: nothing a double can hold
        {"0", std::nullopt},
        {"-0", std::nullopt},
        {"0.000", std::nullopt},
        {"", std::nullopt},
        {"3e30", 3.0},
        {"-2e30", 2.0},
    };
    for (const Case &c : cases) {
        fake.setPositions(Json::array({{{"pos", c.pos}}}));
        await(okx->refresh());
        const EngineSnapshot s = snap(okx);
        ASSERT_EQ(s.positions.size(), c.qty ? 1u : 0u) << c.pos;
        if (c.qty) {
            EXPECT_DOUBLE_EQ(s.positions[0].qty, *c.qty) << c.pos;
            EXPECT_GT(s.positions[0].qty, 0);
        }
    }
}
