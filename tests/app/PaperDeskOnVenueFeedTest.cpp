// The paper desk on a venue's public feed, end to end: the real adapter from the factory, talking
// to the fake Bybit on loopback, feeds the paper engine; a market order fills against the venue's
// book and the venue's prints reach the tape.

#include "DeskFixture.h"
#include "exchanges/ExchangeFactory.h"
#include "fakes/bybit/FakeBybit.h"

using namespace vellandor;
using namespace vellandor::test;
using json = nlohmann::json;

TEST(PaperDeskOnVenueFeed, TradesAgainstTheFakeBybitBook)
{
    FakeBybit venue;
    QTemporaryDir dir;
    AppModelServices s;
    s.adapterFactory = [&venue](ExchangeID id) { return ExchangeFactory::liveAdapter(id, venue.endpoints()); };
    s.keychain = std::make_shared<KeychainStore>(std::make_shared<MemorySecretStore>());
    s.settings = std::make_shared<SettingsStore>(dir.filePath(QStringLiteral("settings.ini")));
    s.random = std::make_shared<RandomSource>(7);
    s.periods = AppModelPeriods{20ms, 20ms, 400ms, 10s, 10s};
    s.fetchInstruments = [](ExchangeID) -> QCoro::Task<std::vector<Instrument>> { co_return Instrument::catalog(); };
    s.fetchWatchQuotes = [](ExchangeID, QStringList, CancelTokenPtr) -> QCoro::Task<WatchQuoteMap> {
        co_return WatchQuoteMap{};
    };
    s.fetchCandles = [](ExchangeID, QString, ChartInterval, int, CancelTokenPtr) -> QCoro::Task<std::vector<Candle>> {
        co_return std::vector<Candle>{};
    };
    auto model = std::make_unique<AppModel>(s);
    AppModel &m = *model;
    ASSERT_EQ(m.exchange(), ExchangeID::bybit);
    m.start();

    // The venue's book reaches the model through the paper engine.
    ASSERT_TRUE(spinUntil([&] {
        return m.connection() == ConnectionState::connected && !m.book().asks.empty()
               && m.book().asks.front().price == 65000.5 && m.book().bids.front().price == 65000.0;
    }));
    EXPECT_EQ(m.mode(), TradingMode::paper);

    // A paper market buy of the default quantity fills at the venue's best ask.
    m.market(Side::buy);
    ASSERT_TRUE(spinUntil([&] { return !m.positions().empty(); }));
    EXPECT_EQ(m.positions().front().side, Side::buy);
    EXPECT_DOUBLE_EQ(m.positions().front().entry, 65000.5);
    EXPECT_DOUBLE_EQ(m.positions().front().qty, 0.01);
    EXPECT_FALSE(m.lastError().has_value()) << m.lastError().value_or(QString()).toStdString();

    ASSERT_TRUE(spinUntil([&] { return !venue.subscriptions().empty(); }));
    // A print on the venue's stream lands on the desk's tape with the venue's id prefix.
    venue.push(FakeBybit::tradeMessage(
        "BTCUSDT", json::array({{{"T", 1700000000001LL}, {"S", "Sell"}, {"v", "0.5"}, {"p", "65000"}, {"i", "t-9"}}})));
    ASSERT_TRUE(spinUntil([&] {
        for (const auto &p : m.tape())
            if (p.id == "bb-t-9")
                return true;
        return false;
    })) << m.tape().size() << " prints, first " << (m.tape().empty() ? std::string() : m.tape().front().id.toStdString());
    EXPECT_GT(m.flowSell(), 0);

    // Stopping disconnects the adapter: the fake sees its socket closed with code 1001.
    m.stop();
    EXPECT_TRUE(spinUntil([&] { return venue.ws.closeCodes().contains(1001); }));
    model.reset();
    drainEvents();
}
