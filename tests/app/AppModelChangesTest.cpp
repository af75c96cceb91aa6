// Venue, contract and mode changes; the contract-list cache and fallback; the feed connection.

#include "DeskFixture.h"

#include <QCoro/QCoroSignal>

using namespace vellandor;
using namespace vellandor::test;

namespace {

Instrument inst(const char *symbol, double tick, double step, double defaultQty = 0.01)
{
    Instrument i;
    i.symbol = QString::fromUtf8(symbol);
    i.tickSize = tick;
    i.qtyStep = step;
    i.qtyPrecision = stepDecimals(step);
    i.pricePrecision = stepDecimals(tick);
    i.defaultQty = defaultQty;
    i.paperStart = 100;
    return i;
}

// A scripted contract-list source: a list or an error per venue, gates, and a call count.
struct Lists {
    std::map<ExchangeID, std::vector<Instrument>> lists;
    std::map<ExchangeID, CancelTokenPtr> gates;
    std::map<ExchangeID, int> calls;

    void hold(ExchangeID id) { gates[id] = makeToken(); }
    void release(ExchangeID id) { if (gates[id]) gates[id]->cancel(); }

    std::function<QCoro::Task<std::vector<Instrument>>(ExchangeID)> fetcher()
    {
        return [this](ExchangeID id) -> QCoro::Task<std::vector<Instrument>> {
            ++calls[id];
            if (auto g = gates[id]; g && !g->isCancelled())
                co_await qCoro(g.get(), &CancelToken::cancelled);
            auto it = lists.find(id);
            if (it == lists.end())
                throw ExchangeError::network(QStringLiteral("Network error"));
            // A copy: co_return of a non-local lvalue would move the script's list away.
            std::vector<Instrument> list = it->second;
            co_return list;
        };
    }
};

} // namespace

TEST(AppModelChanges, ContractListCacheAndCatalogFallback)
{
    Desk d;
    Lists l;
    l.lists[ExchangeID::bybit] = {inst("BTCUSDT", 0.1, 0.001), inst("DOGEUSDT", 0.00001, 1, 100)};
    l.lists[ExchangeID::binance] = {inst("BTCUSDT", 0.1, 0.001), inst("DOGEUSDT", 0.00001, 1, 50)};
    d.fetch = l.fetcher();
    AppModel &m = d.build();
    m.start();
    ASSERT_TRUE(spinUntil([&] { return m.instruments().size() == 2; }));
    m.changeSymbol(m.instruments()[1]);
    EXPECT_EQ(m.instrument().symbol, QStringLiteral("DOGEUSDT"));
    EXPECT_DOUBLE_EQ(m.qty(), 100);

    // Binance has the symbol too: it stays; its own contract details replace the old ones.
    m.changeExchange(ExchangeID::binance);
    ASSERT_TRUE(spinUntil([&] { return l.calls[ExchangeID::binance] == 1 && !m.instrumentsLoading(); }));
    EXPECT_EQ(m.instrument().symbol, QStringLiteral("DOGEUSDT"));
    EXPECT_DOUBLE_EQ(m.qty(), 100); // kept, re-rounded to the step

    // OKX fails: the built-in list, BTCUSDT, the quantity reset, the status explains.
    std::vector<QString> statuses;
    auto link = QObject::connect(&m, &AppModel::statusChanged, [&] { statuses.push_back(m.status()); });
    m.changeExchange(ExchangeID::okx);
    ASSERT_TRUE(spinUntil([&] { return m.instruments() == Instrument::catalog(); }));
    QObject::disconnect(link);
    EXPECT_EQ(m.instrument().symbol, QStringLiteral("BTCUSDT"));
    EXPECT_DOUBLE_EQ(m.qty(), 0.01);
    EXPECT_NE(std::find(statuses.begin(), statuses.end(),
                        QStringLiteral("Could not load OKX contracts (Network error). Using a short fallback list.")),
              statuses.end());

    // Back to Bybit: from the cache, no fetch, the loading flag never rises.
    QSignalSpy loading(&m, &AppModel::instrumentsLoadingChanged);
    m.changeExchange(ExchangeID::bybit);
    drainEvents();
    EXPECT_EQ(l.calls[ExchangeID::bybit], 1);
    EXPECT_EQ(loading.count(), 0);
    EXPECT_EQ(m.instruments().size(), 2u);

    // Reload drops the cache entry and fetches again, without reconnecting.
    const auto adapters = d.adapters.size();
    m.reloadInstruments();
    ASSERT_TRUE(spinUntil([&] { return l.calls[ExchangeID::bybit] == 2 && !m.instrumentsLoading(); }));
    drainEvents();
    EXPECT_EQ(d.adapters.size(), adapters);
    EXPECT_EQ(m.instruments().size(), 2u); // the venue's list again, not the fallback
    EXPECT_FALSE(m.status().startsWith(QStringLiteral("Could not load")));
    EXPECT_EQ(m.escapedFailures(), 0);
}

TEST(AppModelChanges, FailedListShowsItsTextInTheStatusLine)
{
    Desk d;
    Lists l;
    l.hold(ExchangeID::bybit);
    d.fetch = l.fetcher();
    d.factoryGivesNothing = true;
    AppModel &m = d.build();
    std::vector<QString> statuses;
    QObject::connect(&m, &AppModel::statusChanged, [&] { statuses.push_back(m.status()); });
    m.start();
    EXPECT_TRUE(m.instrumentsLoading());
    l.release(ExchangeID::bybit);
    ASSERT_TRUE(spinUntil([&] { return !m.instrumentsLoading(); }));
    ASSERT_FALSE(statuses.empty());
    EXPECT_EQ(statuses.front(), QStringLiteral("Could not load Bybit contracts (Network error). Using a short fallback list."));
}

TEST(AppModelChanges, QuantityIsReRoundedOnAnInstrumentChange)
{
    Desk d;
    Lists l;
    l.lists[ExchangeID::bybit] = {inst("BTCUSDT", 0.1, 0.01)};
    l.hold(ExchangeID::bybit);
    d.fetch = l.fetcher();
    AppModel &m = d.build();
    m.setQty(0.0125);
    m.setLimitPrice(95000.5);
    m.start();
    l.release(ExchangeID::bybit);
    ASSERT_TRUE(spinUntil([&] { return m.instrument().qtyStep == 0.01; }));
    EXPECT_NEAR(m.qty(), 0.01, 1e-12);
    EXPECT_DOUBLE_EQ(m.limitPrice(), 95000.5);

    // A quantity of 0 is reset and the limit price cleared.
    Desk z;
    Lists zl;
    zl.lists[ExchangeID::bybit] = {inst("BTCUSDT", 0.1, 0.01, 0.05)};
    zl.hold(ExchangeID::bybit);
    z.fetch = zl.fetcher();
    AppModel &zm = z.build();
    zm.setQty(0);
    zm.start();
    zl.release(ExchangeID::bybit);
    ASSERT_TRUE(spinUntil([&] { return zm.instrument().qtyStep == 0.01; }));
    EXPECT_NEAR(zm.qty(), 0.05, 1e-12);
}

TEST(AppModelChanges, SameSelectionDoesNothingAndSymbolRules)
{
    Desk d;
    AppModel &m = d.build();
    m.setLastError(QStringLiteral("standing"));
    m.changeExchange(ExchangeID::bybit);
    m.changeMode(TradingMode::paper);
    m.changeSymbol(m.instrument());
    EXPECT_EQ(m.lastError(), QStringLiteral("standing"));
    EXPECT_TRUE(d.adapters.empty());

    Instrument finer = m.instrument();
    finer.tickSize = 0.01;
    m.setQty(0.5);
    m.changeSymbol(finer);
    EXPECT_DOUBLE_EQ(m.instrument().tickSize, 0.01);
    EXPECT_DOUBLE_EQ(m.qty(), 0.01); // reset
    EXPECT_EQ(m.paperEngine().instrument(), finer);
}

// The ticket's take-profit and stop-loss are prices of the contract they were typed for: another
// contract never inherits them (a BTC stop on a SOL short is no stop), while a finer tick of the
// same contract keeps them.
TEST(AppModelChanges, TypedExitsStayWithTheirContract)
{
    Desk d;
    AppModel &m = d.build();
    m.setTakeProfitText(QStringLiteral("94000"));
    m.setStopLossText(QStringLiteral("95001.7"));
    Instrument finer = m.instrument();
    finer.tickSize = 0.01;
    m.changeSymbol(finer);
    EXPECT_EQ(m.takeProfitText(), QStringLiteral("94000"));
    EXPECT_EQ(m.stopLossText(), QStringLiteral("95001.7"));
    m.changeSymbol(Instrument::catalog()[2]);
    EXPECT_TRUE(m.takeProfitText().isEmpty());
    EXPECT_TRUE(m.stopLossText().isEmpty());
}

TEST(AppModelChanges, LiveSymbolChangeLeavesThePaperInstrument)
{
    Desk d;
    AppModel &m = d.buildLive();
    m.changeSymbol(Instrument::catalog()[1]);
    EXPECT_EQ(m.instrument().symbol, QStringLiteral("ETHUSDT"));
    EXPECT_EQ(m.paperEngine().instrument().symbol, QStringLiteral("BTCUSDT"));
    ASSERT_TRUE(spinUntil([&] { return m.liveAdapter() == d.last() && d.last()->isConnected(); }));
    EXPECT_EQ(d.last()->callsOf(Op::connect).front().symbol, QStringLiteral("ETHUSDT"));
}

TEST(AppModelChanges, BackInPaperTheEngineTradesTheContractChosenInLiveMode)
{
    Desk d;
    // Every feed (and the live account) shows one ETH-like book.
    d.prepare = [](FakeExchange &f) {
        f.state().book.bids = {lvl(3179, 5)};
        f.state().book.asks = {lvl(3180, 5)};
        f.state().ticker.last = 3180;
        f.state().ticker.mark = 3180;
    };
    AppModel &m = d.buildLive();
    const Instrument eth = Instrument::catalog()[1];
    m.changeSymbol(eth);
    ASSERT_TRUE(spinUntil([&] { return m.liveAdapter() == d.last() && d.last()->isConnected(); }));
    EXPECT_EQ(m.paperEngine().instrument().symbol, QStringLiteral("BTCUSDT"));

    m.changeMode(TradingMode::paper);
    EXPECT_EQ(m.paperEngine().instrument(), eth);
    ASSERT_TRUE(spinUntil([&] {
        return m.mode() == TradingMode::paper && m.isLoopRunning(AppModel::livePumpSlot)
               && m.paperEngine().usingLiveMarket() && m.book().asks.size() == 1;
    }));
    m.market(Side::buy); // fills against the ETH book instead of "No liquidity"
    EXPECT_FALSE(m.lastError()) << m.lastError()->toStdString();
    ASSERT_EQ(m.positions().size(), 1u);
    EXPECT_EQ(m.positions().front().symbol, QStringLiteral("ETHUSDT"));
    EXPECT_DOUBLE_EQ(m.positions().front().entry, 3180);

    // A round trip on the same contract leaves the engine's contract and position alone.
    m.changeMode(TradingMode::live);
    ASSERT_TRUE(spinUntil([&] { return m.mode() == TradingMode::live && m.liveAdapter() == d.last(); }));
    m.changeMode(TradingMode::paper);
    EXPECT_EQ(m.paperEngine().instrument(), eth);
    ASSERT_TRUE(m.paperEngine().position(QStringLiteral("ETHUSDT")));
    EXPECT_EQ(m.escapedFailures(), 0);
}

TEST(AppModelChanges, SimulatedSymbolChangeTakesPricesFromTheNewBook)
{
    Desk d;
    d.factoryGivesNothing = true; // the simulated book only
    AppModel &m = d.build();
    ASSERT_GT(m.ticker().last, 90000); // BTC's last
    const Instrument eth = Instrument::catalog()[1];
    m.changeSymbol(eth);
    // Neither the ticker, the seeded ticket price nor a trigger may use BTC's last for ETH.
    EXPECT_NEAR(m.ticker().last, eth.paperStart, eth.paperStart * 0.01);
    EXPECT_NEAR(m.limitPrice(), eth.paperStart, eth.paperStart * 0.01);
    m.setLimitPrice(0);
    m.trigger(Side::sell); // at the market: it rests or fires at once, either way near ETH's price
    ASSERT_FALSE(m.lastError()) << m.lastError()->toStdString();
    ASSERT_EQ(m.orders().size() + m.fills().size(), 1u);
    const double price = m.orders().empty() ? m.fills().front().price : m.orders().front().price;
    EXPECT_NEAR(price, eth.paperStart, eth.paperStart * 0.01);
    m.setLimitPrice(0);
    m.bumpPrice(1);
    EXPECT_NEAR(m.limitPrice(), eth.paperStart, eth.paperStart * 0.01);
}

TEST(AppModelChanges, MissingKeysPromptKeepsPaper)
{
    Desk d;
    d.saveKeys(ExchangeID::binance);
    AppModel &m = d.build();
    m.setLastError(QStringLiteral("old"));
    m.changeMode(TradingMode::live);
    EXPECT_EQ(m.mode(), TradingMode::paper);
    EXPECT_TRUE(m.showMissingKeys());
    EXPECT_FALSE(m.lastError());
    m.openKeysFromMissingPrompt();
    EXPECT_FALSE(m.showMissingKeys());
    EXPECT_TRUE(m.showKeys());
}

// Keys are read afresh on every live attempt: a keyring still locked at start-up neither keeps
// the desk out of live trading once it opens, nor is taken for a keyring without keys.
TEST(AppModelChanges, KeysAreReadAfreshAndALockedKeyringIsNotMissingKeys)
{
    Desk d;
    const Credentials keys{QStringLiteral("key"), QStringLiteral("secret"), std::nullopt, false};
    await(d.secrets->write(KeychainStore::service, rawValue(ExchangeID::bybit), keys.toJson()));
    const SecretStoreError locked(SecretStoreError::Kind::accessDenied, QStringLiteral("collection is locked"));
    d.secrets->setReadFailure(locked);
    AppModel &m = d.build();
    m.start();
    ASSERT_TRUE(spinUntil([&] { return m.connection() == ConnectionState::connected && d.last(); }));
    EXPECT_FALSE(m.hasKeysForSelection());

    // Live while locked: refused naming the keyring, not the "no keys" prompt.
    m.changeMode(TradingMode::live);
    ASSERT_TRUE(spinUntil([&] { return m.lastError().has_value(); }));
    EXPECT_FALSE(m.showMissingKeys());
    EXPECT_EQ(m.mode(), TradingMode::paper);
    EXPECT_EQ(m.lastError(), m.t(QStringLiteral("keyring.readLocked"), {locked.status()}));

    // Unlocked later: the next attempt reads afresh and goes live with the stored keys.
    d.secrets->setReadFailure(std::nullopt);
    m.changeMode(TradingMode::live);
    ASSERT_TRUE(spinUntil([&] {
        return m.mode() == TradingMode::live && m.liveAdapter() && m.liveAdapter() == d.last()
               && m.connection() == ConnectionState::connected;
    }));
    EXPECT_TRUE(m.hasKeysForSelection());
    const auto connects = d.last()->callsOf(Op::connect);
    ASSERT_FALSE(connects.empty());
    ASSERT_TRUE(connects.back().credentials);
    EXPECT_EQ(connects.back().credentials->apiKey, QStringLiteral("key"));

    // Locked again: the next connection reads afresh and says why it cannot go on.
    d.secrets->setReadFailure(locked);
    m.changeSymbol(Instrument::catalog()[1]);
    ASSERT_TRUE(spinUntil([&] { return m.connection() == ConnectionState::error; }));
    ASSERT_TRUE(m.lastError());
    EXPECT_EQ(m.lastError(), m.t(QStringLiteral("keyring.readLocked"), {locked.status()}));
    EXPECT_NE(m.lastError(), m.t(QStringLiteral("error.missingKeys")));
}

// Without any keyring service the desk says so, once and clearly, instead of asking for keys.
TEST(AppModelChanges, NoKeyringServiceSaysSoInsteadOfTheMissingKeysPrompt)
{
    Desk d;
    d.secrets->setUnavailable(true);
    AppModel &m = d.build();
    m.start();
    ASSERT_TRUE(spinUntil([&] { return m.connection() == ConnectionState::connected && d.last(); }));
    m.changeMode(TradingMode::live);
    ASSERT_TRUE(spinUntil([&] { return m.lastError().has_value(); }));
    EXPECT_FALSE(m.showMissingKeys());
    EXPECT_EQ(m.mode(), TradingMode::paper);
    EXPECT_EQ(m.lastError(), m.t(QStringLiteral("keyring.unavailable")));
}

TEST(AppModelChanges, LiveConnectionFailuresTable)
{
    struct Case {
        ExchangeID venue;
        std::optional<Credentials> keys;
        std::function<void(FakeExchange &)> prepare;
        QString text;
        bool adapterHeld;
    };
    const QString okxText = QStringLiteral("OKX live requires an API passphrase in Keychain as well as key and secret.");
    std::vector<Case> cases = {
        {ExchangeID::okx, Credentials{QStringLiteral("k"), QStringLiteral("s"), QStringLiteral("p"), false},
         [okxText](FakeExchange &f) { f.failAlways(Op::connect, ExchangeError::rejected(okxText)); }, okxText, true},
        {ExchangeID::bitget, std::nullopt, {}, QString(), false},
        {ExchangeID::bingx, Credentials{QStringLiteral("k"), QStringLiteral("s"), std::nullopt, false},
         [](FakeExchange &f) { f.failAlways(Op::connect, ExchangeError::decoding()); },
         QStringLiteral("Unexpected payload from exchange."), true},
    };
    for (const auto &c : cases) {
        Desk d;
        if (c.keys)
            await(d.keychain->save(c.venue, *c.keys));
        AppModel &m = d.buildLive();
        d.prepare = c.prepare;
        m.changeExchange(c.venue);
        ASSERT_TRUE(spinUntil([&] { return m.connection() == ConnectionState::error; })) << rawValue(c.venue).toStdString();
        const QString text = c.text.isEmpty() ? m.t(QStringLiteral("error.missingKeys")) : c.text;
        EXPECT_EQ(m.lastError(), text);
        EXPECT_EQ(m.status(), text);
        EXPECT_EQ(bool(m.liveAdapter()), c.adapterHeld);
        EXPECT_FALSE(m.isLoopRunning(AppModel::livePumpSlot));
        EXPECT_EQ(m.mode(), TradingMode::live);
        if (c.adapterHeld) {
            // The next change disconnects the failed adapter before building a new one.
            auto failed = m.liveAdapter();
            d.prepare = {};
            m.changeSymbol(Instrument::catalog()[2]);
            ASSERT_TRUE(spinUntil([&] { return m.liveAdapter() != failed && m.liveAdapter(); }));
            EXPECT_EQ(std::static_pointer_cast<FakeExchange>(failed)->count(Op::disconnect), 1);
        }
    }
}

TEST(AppModelChanges, OverlappingReconnectionsKeepOnlyTheNewestAdapter)
{
    Desk d;
    d.prepare = [](FakeExchange &f) { f.hold(Op::connect); };
    AppModel &m = d.build();
    m.start();
    ASSERT_TRUE(spinUntil([&] { return d.adapters.size() == 1 && d.last()->waiting(Op::connect) == 1; }));
    m.changeSymbol(Instrument::catalog()[1]);
    m.changeSymbol(Instrument::catalog()[2]);
    ASSERT_TRUE(spinUntil([&] { return d.adapters.size() == 3; }));
    // Release the newest first, the oldest last.
    for (int i = 2; i >= 0; --i)
        d.adapters[std::size_t(i)]->release(Op::connect);
    ASSERT_TRUE(spinUntil([&] { return m.isLoopRunning(AppModel::livePumpSlot); }));
    drainEvents();
    int connected = 0;
    for (const auto &a : d.adapters)
        connected += a->isConnected() ? 1 : 0;
    EXPECT_EQ(connected, 1);
    EXPECT_EQ(m.liveAdapter(), d.adapters[2]);
    EXPECT_TRUE(d.adapters[2]->isConnected());
    EXPECT_EQ(d.adapters[2]->callsOf(Op::connect).front().symbol, QStringLiteral("SOLUSDT"));
    // Only the newest adapter is driven.
    const int old0 = d.adapters[0]->count(Op::snapshot), old1 = d.adapters[1]->count(Op::snapshot);
    passesOf(d.adapters[2]);
    EXPECT_EQ(d.adapters[0]->count(Op::snapshot), old0);
    EXPECT_EQ(d.adapters[1]->count(Op::snapshot), old1);
    EXPECT_EQ(m.escapedFailures(), 0);
}

TEST(AppModelChanges, LateContractListOfAnOldVenueIsDropped)
{
    Desk d;
    Lists l;
    l.lists[ExchangeID::bybit] = Instrument::catalog();
    l.lists[ExchangeID::okx] = {inst("OKBUSDT", 0.01, 0.1)};
    l.lists[ExchangeID::binance] = {inst("BNBUSDT", 0.01, 0.01), inst("BTCUSDT", 0.1, 0.001)};
    d.fetch = l.fetcher();
    AppModel &m = d.build();
    m.start();
    ASSERT_TRUE(spinUntil([&] { return m.connection() == ConnectionState::connected && d.last(); }));
    l.hold(ExchangeID::okx);
    m.changeExchange(ExchangeID::okx);
    m.changeExchange(ExchangeID::binance);
    ASSERT_TRUE(spinUntil([&] { return m.instruments().size() == 2 && !d.adapters.empty() && d.last()->id() == ExchangeID::binance; }));
    l.release(ExchangeID::okx);
    drainEvents();
    EXPECT_EQ(m.instruments().size(), 2u);
    EXPECT_EQ(m.instruments().front().symbol, QStringLiteral("BNBUSDT"));
    EXPECT_FALSE(m.instrumentsLoading());
    for (const auto &a : d.adapters)
        EXPECT_NE(a->id(), ExchangeID::okx); // the superseded venue never connected
}

TEST(AppModelChanges, ModeChangeStartsANewRiskSession)
{
    Desk d;
    d.prepare = [](FakeExchange &f) { f.state().balance = Balance{QStringLiteral("USDT"), 500, 500, 0, 0, 0}; };
    AppModel &m = d.buildLive();
    ASSERT_TRUE(spinUntil([&] { return m.balance().equity == 500; }));
    passesOf(d.last(), 2);
    EXPECT_FALSE(m.risk().halted()); // a 500 wallet after a 10,000 paper wallet is no loss
    EXPECT_EQ(m.risk().dayStartWallet(), 500.0);

    // A venue change in live mode: the other account's wallet starts its own session.
    d.saveKeys(ExchangeID::binance);
    d.prepare = [](FakeExchange &f) { f.state().balance = Balance{QStringLiteral("USDT"), 40, 40, 0, 0, 0}; };
    m.changeExchange(ExchangeID::binance);
    ASSERT_TRUE(spinUntil([&] { return m.balance().equity == 40; }));
    passesOf(d.last(), 2);
    EXPECT_FALSE(m.risk().halted());
    EXPECT_EQ(m.risk().dayStartWallet(), 40.0);
}

// A venue or contract change forgets the market of what the desk leaves at once (book, ticker,
// tape, footprint): until the new feed answers, nothing on screen or in a hotkey can price the new
// contract from the old book, in paper (the engine fed by the public venue) and in live alike.
TEST(AppModelChanges, MarketStateIsClearedAtOnceOnAVenueOrContractChange)
{
    for (const bool live : {false, true}) {
        for (const bool venueChange : {false, true}) {
            SCOPED_TRACE(std::string(live ? "live" : "paper") + (venueChange ? ", venue" : ", contract"));
            Desk d;
            d.saveKeys(ExchangeID::okx);
            bool holdFeeds = false;
            d.prepare = [&holdFeeds](FakeExchange &f) {
                f.state().ticker.last = 95000;
                f.state().book = OrderBook{{lvl(94999.9, 1)}, {lvl(95000.1, 1)}, 0};
                f.state().trades = {TradePrint{QStringLiteral("t1"), 95000, 0.5, true, 1'700'000'000.0}};
                if (holdFeeds)
                    f.hold(Op::snapshot);
            };
            AppModel &m = live ? d.buildLive() : d.build();
            if (!live)
                m.start();
            m.setConfirmLive(false);
            ASSERT_TRUE(spinUntil([&] { return !m.book().bids.empty() && m.ticker().last > 0 && !m.tape().empty(); }));
            holdFeeds = true;
            if (venueChange)
                m.changeExchange(ExchangeID::okx);
            else
                m.changeSymbol(Instrument::named(QStringLiteral("ETHUSDT"), Instrument::catalog()));
            EXPECT_TRUE(m.book().bids.empty());
            EXPECT_TRUE(m.book().asks.empty());
            EXPECT_EQ(m.ticker().last, 0);
            EXPECT_TRUE(m.tape().empty());
            EXPECT_TRUE(m.clusters().empty());
            // The pumps go on while the new feed holds its answer: still nothing of the old market.
            spinFor(60);
            EXPECT_TRUE(m.book().bids.empty());
            EXPECT_EQ(m.ticker().last, 0);
            // Join has no price to join and says so; nothing reaches the engine or a venue.
            m.setLastError(std::nullopt);
            m.join(Side::buy);
            drainEvents();
            EXPECT_EQ(m.lastError(), m.t(QStringLiteral("error.noBookPrice"), {m.instrument().symbol}));
            EXPECT_TRUE(m.paperEngine().workingOrders().empty());
            for (const auto &a : d.adapters)
                EXPECT_EQ(a->count(Op::place), 0);
            if (!live) {
                // A paper market order finds no market to fill from (the old venue's is gone).
                m.setLastError(std::nullopt);
                m.market(Side::buy);
                drainEvents();
                EXPECT_TRUE(m.lastError().has_value());
                EXPECT_TRUE(m.paperEngine().fills().empty());
            }
        }
    }
}

// Focusing a symbol named elsewhere (a watchlist row, a depth window) right after a venue change
// looks it up in the new venue's own list, or refuses with the "not listed" line until that list
// has arrived; the old venue's list never answers for the new venue.
TEST(AppModelChanges, FocusAfterAVenueChangeUsesTheNewVenuesListOnly)
{
    Desk d;
    Lists l;
    const Instrument sol = inst("SOLUSDT", 0.01, 0.1);
    const Instrument okxSol = inst("SOLUSDT", 0.001, 0.01);
    l.lists[ExchangeID::bybit] = {inst("BTCUSDT", 0.1, 0.001), sol, inst("DOGEUSDT", 0.00001, 1)};
    l.lists[ExchangeID::okx] = {inst("BTCUSDT", 0.1, 0.001), okxSol};
    d.fetch = l.fetcher();
    AppModel &m = d.build();
    m.start();
    ASSERT_TRUE(spinUntil([&] { return m.instruments().size() == 3; }));
    l.hold(ExchangeID::okx);
    m.changeExchange(ExchangeID::okx);
    ASSERT_TRUE(spinUntil([&] { return l.calls[ExchangeID::okx] == 1; }));
    // The Bybit list is still on hand: neither of its contracts answers for OKX, and while OKX's
    // own list has not been read nothing is said to be missing from it.
    for (const char *symbol : {"SOLUSDT", "DOGEUSDT"}) {
        SCOPED_TRACE(symbol);
        EXPECT_FALSE(m.listedInstrument(QString::fromLatin1(symbol)));
        EXPECT_FALSE(m.focusSymbol(QString::fromLatin1(symbol)));
        EXPECT_EQ(m.lastError(), QString::fromLatin1(symbol)
                                     + QStringLiteral(" cannot be checked: the OKX contract list could not be read"));
        EXPECT_EQ(m.instrument().symbol, QStringLiteral("BTCUSDT"));
    }
    l.release(ExchangeID::okx);
    ASSERT_TRUE(spinUntil([&] { return m.instruments().size() == 2; }));
    EXPECT_TRUE(m.focusSymbol(QStringLiteral("SOLUSDT")));
    EXPECT_EQ(m.instrument(), okxSol); // OKX's own contract, with its own tick
    EXPECT_FALSE(m.focusSymbol(QStringLiteral("DOGEUSDT")));
    // Back on Bybit its cached list answers at once.
    m.changeExchange(ExchangeID::bybit);
    EXPECT_EQ(m.listedInstrument(QStringLiteral("DOGEUSDT")).value_or(Instrument{}).symbol, QStringLiteral("DOGEUSDT"));
}

// A venue change stops the old venue at once, not when the new venue's contract list has come:
// while that list loads, the old adapter is disconnected, its pump applies nothing more, the old
// book is not shown under the new venue's name, and nothing reaches the old (or any) venue.
TEST(AppModelChanges, VenueChangeStopsTheOldVenueWhileTheNewListLoads)
{
    for (const bool live : {false, true}) {
        SCOPED_TRACE(live ? "live" : "paper");
        Desk d;
        Lists l;
        l.lists[ExchangeID::bybit] = Instrument::catalog();
        l.lists[ExchangeID::okx] = Instrument::catalog();
        d.fetch = l.fetcher();
        d.saveKeys(ExchangeID::okx);
        d.prepare = [](FakeExchange &f) {
            f.state().ticker.last = 95000;
            f.state().book = OrderBook{{lvl(94999.9, 1)}, {lvl(95000.1, 1)}, 0};
            f.state().trades = {TradePrint{QStringLiteral("t1"), 95000, 0.5, true, 1'700'000'000.0}};
        };
        AppModel &m = live ? d.buildLive() : d.build();
        if (!live)
            m.start();
        m.setConfirmLive(false);
        ASSERT_TRUE(spinUntil([&] { return !m.book().bids.empty() && !m.tape().empty(); }));
        EXPECT_EQ(m.bookMarket(), (MarketRef{ExchangeID::bybit, QStringLiteral("BTCUSDT")}));
        const FakeExchangePtr old = d.last();

        l.hold(ExchangeID::okx);
        m.changeExchange(ExchangeID::okx);
        ASSERT_TRUE(spinUntil([&] { return l.calls[ExchangeID::okx] == 1; }));
        ASSERT_TRUE(spinUntil([&] { return old->count(Op::disconnect) == 1; }));
        EXPECT_FALSE(m.liveAdapter());
        EXPECT_FALSE(m.isLoopRunning(AppModel::livePumpSlot));
        const int snapshots = old->count(Op::snapshot);
        drainEvents(200);
        EXPECT_EQ(old->count(Op::snapshot), snapshots); // no pass of the old pump after the change
        EXPECT_TRUE(m.book().bids.empty());
        EXPECT_TRUE(m.book().asks.empty());
        EXPECT_EQ(m.ticker().last, 0);
        EXPECT_TRUE(m.tape().empty());
        EXPECT_NE(m.bookMarket(), m.currentMarket());

        // Every way to send: refused with a line; nothing reaches any venue or the engine.
        const std::vector<std::pair<const char *, std::function<void()>>> actions = {
            {"join", [&] { m.join(Side::buy); }},
            {"old book click", [&] { m.setPriceFromBook(95000.1, Side::buy, {ExchangeID::bybit, QStringLiteral("BTCUSDT")}); }},
            {"market", [&] { m.market(Side::buy); }},
            {"ladder", [&] { m.placeLadder(Side::buy); }},
        };
        for (const auto &[name, act] : actions) {
            SCOPED_TRACE(name);
            m.setLastError(std::nullopt);
            act();
            drainEvents();
            if (std::string(name) != "ladder") { // a ladder without a reference price does nothing
                EXPECT_TRUE(m.lastError().has_value());
            }
        }
        for (const auto &a : d.adapters)
            for (Op op : {Op::place, Op::cancel, Op::cancelAll, Op::closePosition, Op::setTPSL})
                EXPECT_EQ(a->count(op), 0) << int(op);
        EXPECT_TRUE(m.paperEngine().workingOrders().empty());
        EXPECT_TRUE(m.paperEngine().fills().empty());

        // The new venue's list arrives: its own adapter connects and its own book is shown.
        l.release(ExchangeID::okx);
        ASSERT_TRUE(spinUntil([&] {
            return d.last()->id() == ExchangeID::okx && m.connection() == ConnectionState::connected
                   && !m.book().bids.empty();
        }));
        EXPECT_EQ(m.bookMarket(), (MarketRef{ExchangeID::okx, QStringLiteral("BTCUSDT")}));
        EXPECT_EQ(m.liveAdapter(), d.last());
    }
}
