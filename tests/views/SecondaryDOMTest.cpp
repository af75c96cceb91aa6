// Secondary depth windows: the book feed of one symbol against fake venues on loopback (spinner
// state, errors, restart on another venue, no requests once stopped), focusing the desk on a
// listed contract only, and the window itself on the offscreen platform.

#include "app/DeskFixture.h"
#include "fakes/FakeBinance.h"
#include "fakes/FakeBybit.h"
#include "views/panels/SecondaryBookFeed.h"

#include <gtest/gtest.h>

using namespace vellandor;
using namespace vellandor::test;
using namespace std::chrono_literals;

namespace {

constexpr int kWait = 30000; // generous: the suite runs on a busy machine

// Fetches from the fake venues: Bybit and Binance on loopback.
struct Venues {
    FakeBybit bybit;
    FakeBinance binance;

    SecondaryBookFeed::Fetch fetch()
    {
        return [this](ExchangeID venue, QString symbol, CancelTokenPtr token) {
            const VenueEndpoints e = venue == ExchangeID::binance ? binance.endpoints() : bybit.endpoints();
            return TickerBook::fetchBook(venue, std::move(symbol), e, std::move(token));
        };
    }
    int bybitBookRequests(const QString &symbol) const
    {
        int n = 0;
        for (const RecordedRequest &r : bybit.requests(QStringLiteral("/v5/market/orderbook")))
            n += r.queryValue(QStringLiteral("symbol")) == symbol;
        return n;
    }
};

} // namespace

TEST(SecondaryBookFeedTest, LoadingThenBookOrErrorAndTheLoopGoesOnAfterFailures)
{
    Venues v;
    SecondaryBookFeed feed(QStringLiteral("ETHUSDT"), v.fetch(), 20ms);
    EXPECT_TRUE(feed.loading());
    EXPECT_TRUE(feed.book().bids.empty());
    EXPECT_EQ(feed.ticker().funding, 0.0001);

    feed.start(ExchangeID::bybit);
    ASSERT_TRUE(spinUntil([&] { return !feed.loading(); }, kWait));
    EXPECT_FALSE(feed.error());
    ASSERT_EQ(feed.book().bids.size(), 3u);
    EXPECT_EQ(feed.book().asks.front().price, 65000.5);
    EXPECT_EQ(feed.ticker().last, 65000.5);
    EXPECT_EQ(feed.bookVenue(), ExchangeID::bybit);
    EXPECT_EQ(v.bybit.requests(QStringLiteral("/v5/market/orderbook")).back().queryValue(QStringLiteral("symbol")),
              QStringLiteral("ETHUSDT"));

    // Failures keep the book and never stop the loop.
    v.bybit.failAlways(QStringLiteral("/v5/market/orderbook"), FakeReply::withStatus(503));
    ASSERT_TRUE(spinUntil([&] { return feed.error().has_value(); }, kWait));
    EXPECT_TRUE(feed.error()->contains(QStringLiteral("503"))) << feed.error()->toStdString();
    EXPECT_EQ(feed.book().bids.size(), 3u);
    const int seen = v.bybitBookRequests(QStringLiteral("ETHUSDT"));
    ASSERT_TRUE(spinUntil([&] { return v.bybitBookRequests(QStringLiteral("ETHUSDT")) >= seen + 3; }, kWait));
    v.bybit.clearFailures();
    ASSERT_TRUE(spinUntil([&] { return !feed.error(); }, kWait));
}

TEST(SecondaryBookFeedTest, FirstFailureShowsTheVenuesOwnText)
{
    Venues v;
    v.bybit.failAlways(QStringLiteral("/v5/market/tickers"), FakeReply::withStatus(502));
    SecondaryBookFeed feed(QStringLiteral("BTCUSDT"), v.fetch(), 20ms);
    feed.start(ExchangeID::bybit);
    ASSERT_TRUE(spinUntil([&] { return !feed.loading(); }, kWait));
    ASSERT_TRUE(feed.error());
    EXPECT_TRUE(feed.error()->contains(QStringLiteral("502"))) << feed.error()->toStdString();
    EXPECT_TRUE(feed.book().bids.empty());
    EXPECT_FALSE(feed.bookVenue());
}

TEST(SecondaryBookFeedTest, RestartOnAnotherVenueKeepsTheOldBookUntilTheNewOneArrives)
{
    Venues v;
    SecondaryBookFeed feed(QStringLiteral("BTCUSDT"), v.fetch(), 20ms);
    feed.start(ExchangeID::bybit);
    ASSERT_TRUE(spinUntil([&] { return feed.bookVenue() == ExchangeID::bybit; }, kWait));
    const OrderBook bybitBook = feed.book();

    // Binance answers its depth late, then fails once: the Bybit book stays through both.
    v.binance.rest.enqueue("GET", QStringLiteral("/fapi/v1/depth"), FakeReply::withStatus(500).delayed(200));
    feed.start(ExchangeID::binance);
    EXPECT_TRUE(feed.loading());
    EXPECT_EQ(feed.venue(), ExchangeID::binance);
    EXPECT_EQ(feed.book(), bybitBook);
    ASSERT_TRUE(spinUntil([&] { return feed.error().has_value(); }, kWait));
    EXPECT_EQ(feed.book(), bybitBook);
    EXPECT_EQ(feed.bookVenue(), ExchangeID::bybit);

    ASSERT_TRUE(spinUntil([&] { return feed.bookVenue() == ExchangeID::binance; }, kWait));
    EXPECT_NE(feed.book(), bybitBook);
    EXPECT_FALSE(feed.error());
}

TEST(SecondaryBookFeedTest, AStoppedFeedSendsNoMoreRequests)
{
    Venues v;
    SecondaryBookFeed feed(QStringLiteral("ETHUSDT"), v.fetch(), 10ms);
    SecondaryBookFeed control(QStringLiteral("SOLUSDT"), v.fetch(), 10ms);
    feed.start(ExchangeID::bybit);
    ASSERT_TRUE(spinUntil([&] { return v.bybitBookRequests(QStringLiteral("ETHUSDT")) >= 2; }, kWait));
    feed.stop();
    EXPECT_FALSE(feed.isRunning());
    const int stoppedAt = v.bybitBookRequests(QStringLiteral("ETHUSDT"));

    // The control loop's passes are the clock: several full periods go by without a request.
    control.start(ExchangeID::bybit);
    ASSERT_TRUE(spinUntil([&] { return v.bybitBookRequests(QStringLiteral("SOLUSDT")) >= 6; }, kWait));
    EXPECT_EQ(v.bybitBookRequests(QStringLiteral("ETHUSDT")), stoppedAt);

    // Destroying a running feed ends its loop as well.
    {
        SecondaryBookFeed gone(QStringLiteral("XRPUSDT"), v.fetch(), 10ms);
        gone.start(ExchangeID::bybit);
        ASSERT_TRUE(spinUntil([&] { return v.bybitBookRequests(QStringLiteral("XRPUSDT")) >= 1; }, kWait));
    }
    const int goneAt = v.bybitBookRequests(QStringLiteral("XRPUSDT"));
    const int controlAt = v.bybitBookRequests(QStringLiteral("SOLUSDT"));
    ASSERT_TRUE(spinUntil([&] { return v.bybitBookRequests(QStringLiteral("SOLUSDT")) >= controlAt + 5; }, kWait));
    EXPECT_EQ(v.bybitBookRequests(QStringLiteral("XRPUSDT")), goneAt);
}

TEST(FocusSymbolTest, OnlyTheExactListedContractMovesTheDesk)
{
    Desk d;
    const Instrument doge{QStringLiteral("DOGEUSDT"), 0.00001, 1, 0, 5, 100, 0.12};
    d.fetch = [doge](ExchangeID) -> QCoro::Task<std::vector<Instrument>> {
        std::vector<Instrument> list = Instrument::catalog();
        list.push_back(doge);
        co_return list;
    };
    AppModel &m = d.build();
    m.start();
    ASSERT_TRUE(spinUntil([&] { return m.instruments().size() == 4; }, kWait));

    EXPECT_EQ(m.listedInstrument(QStringLiteral("DOGEUSDT")), doge);
    EXPECT_FALSE(m.listedInstrument(QStringLiteral("PEPEUSDT")));
    EXPECT_FALSE(m.listedInstrument(QStringLiteral("dogeusdt"))); // exact, as the desk writes it

    EXPECT_TRUE(m.focusSymbol(QStringLiteral("DOGEUSDT")));
    EXPECT_EQ(m.instrument(), doge);
    EXPECT_FALSE(m.lastError());

    const Instrument before = m.instrument();
    EXPECT_FALSE(m.focusSymbol(QStringLiteral("PEPEUSDT")));
    EXPECT_EQ(m.instrument(), before);
    ASSERT_TRUE(m.lastError());
    EXPECT_EQ(*m.lastError(), QStringLiteral("PEPEUSDT is not listed on Bybit"));
    for (AppLanguage lang : {AppLanguage::zhHans, AppLanguage::zhHant, AppLanguage::ja, AppLanguage::ko, AppLanguage::ru}) {
        const QString text = L10n::t(QStringLiteral("error.notListed"), lang, {QStringLiteral("PEPEUSDT"), QStringLiteral("Bybit")});
        EXPECT_TRUE(text.contains(QStringLiteral("PEPEUSDT")) && text.contains(QStringLiteral("Bybit")));
        EXPECT_NE(text, L10n::t(QStringLiteral("error.notListed"), AppLanguage::en, {QStringLiteral("PEPEUSDT"), QStringLiteral("Bybit")}));
    }
}
