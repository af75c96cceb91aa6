// The per-venue watchlist, its persisted form and the watch-quote poll.

#include "DeskFixture.h"
#include "FeedFakes.h"

using namespace vellandor;
using namespace vellandor::test;

namespace {

const QStringList defaults{"BTCUSDT", "ETHUSDT", "SOLUSDT", "XRPUSDT", "DOGEUSDT"};

WatchQuoteMap quotes(std::initializer_list<std::pair<const char *, double>> lasts)
{
    WatchQuoteMap m;
    for (const auto &[sym, last] : lasts)
        m[QString::fromLatin1(sym)] = WatchQuote{last, 0.01, last - 1, last + 1};
    return m;
}

} // namespace

TEST(AppModelWatch, StoredListLoadsPerVenueAndUnusableValuesGiveTheDefaults)
{
    struct Case {
        const char *name;
        std::function<void(SettingsStore &)> store;
        QStringList shown;
        std::optional<QStringList> storedAfter;
    } cases[] = {
        {"nothing stored", [](SettingsStore &) {}, defaults, defaults},
        {"lower case kept in the setting", [](SettingsStore &s) { s.setStringList("vellandor.watchlist.bybit", {"btcusdt", "ethusdt"}); },
         {"BTCUSDT", "ETHUSDT"}, QStringList{"btcusdt", "ethusdt"}},
        {"duplicates and spaces stay", [](SettingsStore &s) { s.setStringList("vellandor.watchlist.bybit", {" adausdt", "ADAUSDT", "adausdt"}); },
         {" ADAUSDT", "ADAUSDT", "ADAUSDT"}, QStringList{" adausdt", "ADAUSDT", "adausdt"}},
        {"empty list", [](SettingsStore &s) { s.setStringList("vellandor.watchlist.bybit", {}); }, defaults, defaults},
        {"wrong type", [](SettingsStore &s) { s.setString("vellandor.watchlist.bybit", "BTCUSDT"); }, defaults, defaults},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        Desk d;
        c.store(*d.settings);
        AppModel &m = d.build();
        EXPECT_EQ(m.watchlist(), c.shown);
        EXPECT_EQ(d.settings->stringListValue("vellandor.watchlist.bybit"), c.storedAfter);
    }

    // Each venue has its own list; changing venues loads it and leaves the other one alone.
    Desk d;
    d.settings->setStringList("vellandor.watchlist.okx", {"ethusdt"});
    AppModel &m = d.build();
    m.addWatch("adausdt");
    m.changeExchange(ExchangeID::okx);
    EXPECT_EQ(m.watchlist(), QStringList{"ETHUSDT"});
    m.changeExchange(ExchangeID::binance);
    EXPECT_EQ(m.watchlist(), defaults);
    EXPECT_EQ(d.settings->stringListValue("vellandor.watchlist.binance"), defaults);
    m.changeExchange(ExchangeID::bybit);
    EXPECT_EQ(m.watchlist(), defaults + QStringList{"ADAUSDT"});
}

TEST(AppModelWatch, AddAndRemove)
{
    Desk d;
    auto fetch = std::make_shared<QuoteFetch>();
    useFeeds(d, fetch, nullptr);
    AppModel &m = d.build();
    QSignalSpy listChanged(&m, &AppModel::watchlistChanged);

    m.addWatch("ethusdt"); // already watched as ETHUSDT
    m.addWatch("");
    drainEvents();
    EXPECT_EQ(listChanged.count(), 0);
    EXPECT_TRUE(fetch->calls.empty());

    fetch->reply(quotes({{"BTCUSDT", 95000}, {"ADAUSDT", 0.7}}));
    m.addWatch("adausdt");
    EXPECT_EQ(m.watchlist(), defaults + QStringList{"ADAUSDT"});
    EXPECT_EQ(d.settings->stringListValue("vellandor.watchlist.bybit"), defaults + QStringList{"ADAUSDT"});
    ASSERT_TRUE(spinUntil([&] { return m.watchQuotes().count("ADAUSDT") == 1; }));
    ASSERT_EQ(fetch->calls.size(), 1u);
    EXPECT_EQ(fetch->calls[0].venue, ExchangeID::bybit);
    EXPECT_EQ(fetch->calls[0].symbols, defaults + QStringList{"ADAUSDT"});
    EXPECT_FALSE(m.watchQuotesLoading());

    m.removeWatch("btcusdt");
    EXPECT_EQ(m.watchlist(), (QStringList{"ETHUSDT", "SOLUSDT", "XRPUSDT", "DOGEUSDT", "ADAUSDT"}));
    EXPECT_EQ(m.watchQuotes().count("BTCUSDT"), 0u);
    EXPECT_EQ(m.watchQuotes().count("ADAUSDT"), 1u);
    EXPECT_EQ(d.settings->stringListValue("vellandor.watchlist.bybit"), m.watchlist());

    // Removing everything stores an empty list; a refresh then empties the quotes without asking.
    const QStringList all = m.watchlist();
    for (const QString &s : all)
        m.removeWatch(s);
    EXPECT_EQ(d.settings->stringListValue("vellandor.watchlist.bybit"), QStringList{});
    const std::size_t asked = fetch->calls.size();
    m.reloadWatchQuotes();
    drainEvents();
    EXPECT_TRUE(m.watchQuotes().empty());
    EXPECT_EQ(fetch->calls.size(), asked);
    EXPECT_FALSE(m.watchQuotesLoading());
}

TEST(AppModelWatch, PollRefreshesAtOnceThenAfterEachPause)
{
    Desk d;
    d.periods.watch = 60ms;
    auto fetch = std::make_shared<QuoteFetch>();
    fetch->reply(quotes({{"SOLUSDT", 1}}));
    fetch->reply(quotes({{"ETHUSDT", 2}}), 40); // a slow one: the next pause starts after it
    fetch->standing = {quotes({{"XRPUSDT", 3}})};
    useFeeds(d, fetch, nullptr);
    AppModel &m = d.build();
    m.start();
    drainEvents(10);
    ASSERT_GE(fetch->calls.size(), 1u); // at once, before the first pause
    ASSERT_TRUE(spinUntil([&] { return m.watchQuotes().count("SOLUSDT") == 1; }));
    ASSERT_TRUE(spinUntil([&] { return m.watchQuotes().count("ETHUSDT") == 1; }));
    EXPECT_EQ(m.watchQuotes().count("SOLUSDT"), 0u); // each refresh replaces the whole map
    ASSERT_TRUE(spinUntil([&] { return m.watchQuotes().count("XRPUSDT") == 1; }));
    EXPECT_TRUE(m.isLoopRunning(AppModel::watchPollSlot));
    m.stop();
    EXPECT_FALSE(m.isLoopRunning(AppModel::watchPollSlot));
    const std::size_t asked = fetch->calls.size();
    drainEvents();
    EXPECT_EQ(fetch->calls.size(), asked);
}

TEST(AppModelWatch, VenueChangeDuringAFetchDropsItsResult)
{
    Desk d;
    d.periods.watch = 10s; // only the refreshes the test starts
    auto fetch = std::make_shared<QuoteFetch>();
    useFeeds(d, fetch, nullptr);
    AppModel &m = d.build();
    m.start();
    ASSERT_TRUE(spinUntil([&] { return fetch->calls.size() == 1 && fetch->inFlight == 0; }));

    // (ETHUSDT: the current contract's row is written by the pump on every venue.)
    fetch->reply(quotes({{"ETHUSDT", 3000}}), 80); // Bybit's answer comes late
    fetch->reply(WatchQuoteMap{}, 200);             // OKX's first refresh, later still
    m.reloadWatchQuotes();
    ASSERT_TRUE(spinUntil([&] { return m.watchQuotesLoading() && fetch->inFlight == 1; }));
    m.changeExchange(ExchangeID::okx);
    ASSERT_TRUE(spinUntil([&] { return fetch->calls.size() == 3; }));
    EXPECT_EQ(fetch->calls[2].venue, ExchangeID::okx);
    // Bybit's has landed (on a loaded machine OKX's may land in the same pass, so not "== 1").
    ASSERT_TRUE(spinUntil([&] { return fetch->inFlight <= 1; }));
    EXPECT_EQ(m.watchQuotes().count("ETHUSDT"), 0u);
    ASSERT_TRUE(spinUntil([&] { return fetch->inFlight == 0; }));
    EXPECT_FALSE(m.watchQuotesLoading());
}

TEST(AppModelWatch, FailedRefreshKeepsTheQuotesAndSaysNothing)
{
    Desk d;
    d.periods.watch = 10s;
    auto fetch = std::make_shared<QuoteFetch>();
    fetch->reply(quotes({{"BTCUSDT", 95000}}));
    useFeeds(d, fetch, nullptr);
    AppModel &m = d.build();
    m.start();
    ASSERT_TRUE(spinUntil([&] { return m.watchQuotes().count("BTCUSDT") == 1; }));
    const WatchQuoteMap before = m.watchQuotes();
    QSignalSpy errors(&m, &AppModel::lastErrorChanged);

    fetch->fail("Ticker HTTP 500", 20);
    m.reloadWatchQuotes();
    EXPECT_TRUE(m.watchQuotesLoading());
    ASSERT_TRUE(spinUntil([&] { return !m.watchQuotesLoading(); }));
    EXPECT_EQ(m.watchQuotes(), before);
    EXPECT_EQ(errors.count(), 0);
    EXPECT_FALSE(m.lastError());
    EXPECT_EQ(m.escapedFailures(), 0);
}

TEST(AppModelWatch, CurrentContractRowFollowsTheMarket)
{
    Desk d;
    d.periods.watch = 10s;
    auto fetch = std::make_shared<QuoteFetch>();
    fetch->standing = {WatchQuoteMap{{"BTCUSDT", WatchQuote{90000, 0.02, 89999, 90001}},
                                     {"ETHUSDT", WatchQuote{3000, -0.01, 2999, 3001}}}};
    useFeeds(d, fetch, nullptr);
    AppModel &m = d.buildLive();
    m.reloadWatchQuotes(); // the fetched figures, after the paper desk's rows
    ASSERT_TRUE(spinUntil([&] { return fetch->calls.size() >= 2 && !m.watchQuotesLoading(); }));
    auto venue = d.last();
    venue->state().book = OrderBook{{lvl(94999, 1)}, {lvl(95000.5, 1)}, 0};
    ASSERT_TRUE(spinUntil([&] { return m.watchQuotes().at("BTCUSDT").bid == 94999; }));

    // Ticker change 0 and an empty bid side keep the fetched figures.
    venue->state().ticker.last = 95000;
    venue->state().ticker.change24h = 0;
    venue->state().book = OrderBook{{}, {lvl(95000.5, 1)}, 0};
    ASSERT_TRUE(spinUntil([&] { return m.watchQuotes().at("BTCUSDT").last == 95000; }));
    spinUntil([&] { return m.watchQuotes().at("BTCUSDT").ask == 95000.5; });
    EXPECT_EQ(m.watchQuotes().at("BTCUSDT"), (WatchQuote{95000, 0.02, 94999, 95000.5}));
    EXPECT_EQ(m.watchQuotes().at("ETHUSDT"), (WatchQuote{3000, -0.01, 2999, 3001}));

    venue->state().ticker.change24h = 0.05;
    venue->state().book = OrderBook{{lvl(0, 1)}, {lvl(95001, 1)}, 0}; // a zero bid keeps the old one
    ASSERT_TRUE(spinUntil([&] { return m.watchQuotes().at("BTCUSDT").ask == 95001; }));
    EXPECT_EQ(m.watchQuotes().at("BTCUSDT"), (WatchQuote{95000, 0.05, 94999, 95001}));

    // An unwatched contract gets no row.
    m.removeWatch("BTCUSDT");
    const int passes = venue->count(Op::snapshot);
    ASSERT_TRUE(spinUntil([&] { return venue->count(Op::snapshot) >= passes + 3; }));
    EXPECT_EQ(m.watchQuotes().count("BTCUSDT"), 0u);
}

// Live mode shows only what the live venue gave. The paper desk priced two rows from its simulated
// book (its own figures, kept while it trades on paper); live, with the venue unreachable, no
// quote is left or made, whatever the poll and the pumps do; once the venue answers, the rows are
// its figures at once (without waiting for the next pause), the current one from its own book.
TEST(AppModelWatch, LiveQuotesAreOnlyTheVenuesAndNoneWhileNotConnected)
{
    Desk d;
    d.periods.watch = 10s; // no pass of the poll comes between the steps
    d.saveKeys(ExchangeID::bybit);
    auto fetch = std::make_shared<QuoteFetch>();
    fetch->standing = QuoteFetch::Reply{std::nullopt, QStringLiteral("Ticker HTTP 503")};
    useFeeds(d, fetch, nullptr);
    d.prepare = [](FakeExchange &f) { f.failAlways(Op::connect, ExchangeError::network(QStringLiteral("Host not found"))); };
    AppModel &m = d.build();
    m.start();
    const Instrument btc = Instrument::named("BTCUSDT", Instrument::catalog());
    const Instrument eth = Instrument::named("ETHUSDT", Instrument::catalog());

    // Paper on the simulated book: the current row is the paper desk's own price.
    ASSERT_TRUE(spinUntil([&] { return m.watchQuotes().count("BTCUSDT") == 1 && m.ticker().last > 0; }));
    EXPECT_EQ(m.watchQuotes().at("BTCUSDT").last, m.ticker().last);
    m.changeSymbol(eth);
    ASSERT_TRUE(spinUntil([&] { return m.watchQuotes().count("ETHUSDT") == 1 && m.watchQuotes().at("ETHUSDT").last > 0; }));
    m.changeSymbol(btc);
    ASSERT_TRUE(spinUntil([&] { return m.instrument().symbol == "BTCUSDT" && m.ticker().last > 0; }));
    ASSERT_EQ(m.watchQuotes().count("ETHUSDT"), 1u);

    m.changeMode(TradingMode::live);
    ASSERT_TRUE(spinUntil([&] { return m.mode() == TradingMode::live && m.connection() == ConnectionState::error; }));
    ASSERT_TRUE(m.liveNotConnected());
    EXPECT_TRUE(m.watchQuotes().empty());
    // A refresh asked for meanwhile neither fetches nor brings anything back.
    const std::size_t asked = fetch->calls.size();
    m.reloadWatchQuotes();
    drainEvents();
    EXPECT_TRUE(m.watchQuotes().empty());
    EXPECT_EQ(fetch->calls.size(), asked);
    EXPECT_FALSE(m.watchQuotesLoading());

    // The venue can be reached again: the next connection (a contract change) answers.
    d.prepare = [](FakeExchange &f) {
        f.state().ticker.last = 3301.25;
        f.state().ticker.change24h = 0.015;
        f.state().book = OrderBook{{lvl(3301.2, 1)}, {lvl(3301.3, 1)}, 0};
    };
    fetch->standing = QuoteFetch::Reply{WatchQuoteMap{{"BTCUSDT", WatchQuote{95010.5, -0.02, 95010, 95011}},
                                                      {"ETHUSDT", WatchQuote{3299, 0.01, 3298.9, 3299.1}}}};
    m.changeSymbol(eth);
    ASSERT_TRUE(spinUntil([&] {
        return !m.liveNotConnected() && m.watchQuotes().count("BTCUSDT") == 1
               && m.watchQuotes().count("ETHUSDT") == 1 && m.watchQuotes().at("ETHUSDT").last == 3301.25;
    }));
    EXPECT_EQ(m.watchQuotes().at("BTCUSDT"), (WatchQuote{95010.5, -0.02, 95010, 95011}));
    EXPECT_EQ(m.watchQuotes().at("ETHUSDT"), (WatchQuote{3301.25, 0.015, 3301.2, 3301.3}));

    // The venue's connection fails: the rows go at once, the current one included.
    d.last()->state().connection = ConnectionState::error;
    ASSERT_TRUE(spinUntil([&] { return m.liveNotConnected(); }));
    EXPECT_TRUE(m.watchQuotes().empty());
}
