// Construction, start-up and shut-down, language, paper reset, status line, banners and risk.

#include "DeskFixture.h"

using namespace vellandor;
using namespace vellandor::test;

TEST(AppModelCore, ConstructionDefaults)
{
    Desk d;
    AppModel &m = d.build();
    EXPECT_EQ(m.exchange(), ExchangeID::bybit);
    EXPECT_EQ(m.mode(), TradingMode::paper);
    EXPECT_EQ(m.instrument().symbol, QStringLiteral("BTCUSDT"));
    EXPECT_DOUBLE_EQ(m.instrument().tickSize, 0.1);
    EXPECT_EQ(m.instruments(), Instrument::catalog());
    EXPECT_DOUBLE_EQ(m.qty(), 0.01);
    EXPECT_EQ(m.leverage(), 10);
    EXPECT_EQ(m.ladderLevels(), 5);
    EXPECT_EQ(m.ladderTicks(), 2);
    EXPECT_EQ(m.trailTPTicks(), 20);
    EXPECT_EQ(m.trailSLTicks(), 30);
    EXPECT_TRUE(m.oneClick());
    EXPECT_TRUE(m.confirmLive());
    EXPECT_EQ(m.orderType(), OrderType::market);
    EXPECT_EQ(m.connection(), ConnectionState::connected);
    EXPECT_EQ(m.balance().currency, QStringLiteral("USDT"));
    EXPECT_DOUBLE_EQ(m.balance().equity, 10000);
    EXPECT_DOUBLE_EQ(m.balance().available, 10000);
    EXPECT_EQ(m.sizePresets(), m.instrument().sizePresetValues(5));
    EXPECT_GT(m.ticker().last, 0);
    EXPECT_DOUBLE_EQ(m.limitPrice(), roundToTick(m.ticker().last, 0.1));
    EXPECT_FALSE(m.lastError());
    EXPECT_FALSE(m.lastFlash());
    EXPECT_FALSE(m.pendingLiveConfirm());
    EXPECT_FALSE(m.hasKeysForSelection());
    EXPECT_FALSE(m.chartExpanded());
    EXPECT_EQ(m.chartInterval(), ChartInterval::m1);
    EXPECT_EQ(m.blotterTab(), AppModel::BlotterTab::positions);
    EXPECT_EQ(m.status(), QStringLiteral("Paper · Bybit · BTCUSDT  (simulated book)"));
    EXPECT_FALSE(m.didStart());
    EXPECT_FALSE(m.isLoopRunning(AppModel::livePumpSlot));
    // The resolved language is written on first run.
    EXPECT_EQ(d.settings->stringValue(QStringLiteral("vellandor.language")), rawValue(m.language()));
}

TEST(AppModelCore, StoredLanguageRules)
{
    {
        Desk d;
        d.settings->setString(QStringLiteral("vellandor.language"), QStringLiteral("klingon"));
        AppModel &m = d.build();
        EXPECT_EQ(d.settings->stringValue(QStringLiteral("vellandor.language")), QStringLiteral("klingon"));
        Q_UNUSED(m);
    }
    Desk d;
    d.settings->setString(QStringLiteral("vellandor.language"), QStringLiteral("en"));
    AppModel &m = d.build();
    QSignalSpy langSpy(&m, &AppModel::languageChanged);
    QSignalSpy statusSpy(&m, &AppModel::statusChanged);
    m.setLanguage(AppLanguage::en);
    EXPECT_EQ(langSpy.count(), 0);
    EXPECT_EQ(statusSpy.count(), 0);
    m.setLanguage(AppLanguage::ru);
    EXPECT_EQ(langSpy.count(), 1);
    EXPECT_EQ(d.settings->stringValue(QStringLiteral("vellandor.language")), QStringLiteral("ru"));
    EXPECT_EQ(m.status(), L10n::t(QStringLiteral("status.paper"), AppLanguage::ru, {QStringLiteral("Bybit"), QStringLiteral("BTCUSDT")}));
    EXPECT_EQ(m.t(QStringLiteral("no.such.key")), QStringLiteral("no.such.key"));
}

TEST(AppModelCore, EqualValuesNotifyNobody)
{
    Desk d;
    AppModel &m = d.build();
    QSignalSpy qty(&m, &AppModel::qtyChanged), lev(&m, &AppModel::leverageChanged),
        book(&m, &AppModel::bookChanged), err(&m, &AppModel::lastErrorChanged);
    m.setQty(m.qty());
    m.setLeverage(10);
    m.setBook(OrderBook(m.book()));
    m.setLastError(std::nullopt);
    EXPECT_EQ(qty.count() + lev.count() + book.count() + err.count(), 0);
    m.setQty(0.02);
    m.setLeverage(20);
    EXPECT_EQ(qty.count(), 1);
    EXPECT_EQ(lev.count(), 1);
}

TEST(AppModelCore, StartTwiceRunsOnceAndStopCancelsEveryLoop)
{
    Desk d;
    d.prepare = [](FakeExchange &f) {
        f.state().book = OrderBook{{lvl(95000, 1)}, {lvl(95000.1, 1)}, 0};
        f.state().ticker.last = 95000;
    };
    AppModel &m = d.build();
    m.start();
    m.start();
    ASSERT_TRUE(spinUntil([&] { return m.isLoopRunning(AppModel::livePumpSlot); }));
    EXPECT_EQ(m.startupTasksBegun(), 1);
    EXPECT_EQ(d.adapters.size(), 1u);
    EXPECT_EQ(m.status(), QStringLiteral("Paper · Bybit · BTCUSDT  (live public book)"));
    auto adapter = d.last();
    m.stop();
    for (const QString &slot : {AppModel::tickTaskSlot, AppModel::livePumpSlot, AppModel::candleTaskSlot,
                                AppModel::candlePollSlot, AppModel::watchPollSlot})
        EXPECT_FALSE(m.isLoopRunning(slot)) << slot.toStdString();
    ASSERT_TRUE(spinUntil([&] { return adapter->count(Op::disconnect) == 1; }));
    EXPECT_EQ(m.liveAdapter(), adapter); // stop does not clear the adapter
    const int snapshots = adapter->count(Op::snapshot);
    drainEvents();
    EXPECT_EQ(adapter->count(Op::snapshot), snapshots); // no pass after stop
    EXPECT_FALSE(m.didStart());
    EXPECT_EQ(m.escapedFailures(), 0);
}

TEST(AppModelCore, StopDuringAConnectStartsNoLoopAfterwards)
{
    for (const bool live : {false, true}) {
        Desk d;
        d.prepare = [](FakeExchange &f) { f.hold(Op::connect); };
        AppModel *m = nullptr;
        if (live) {
            d.prepare = {};
            m = &d.buildLive();
            d.prepare = [](FakeExchange &f) { f.hold(Op::connect); };
            m->changeSymbol(Instrument::catalog()[1]); // a new live connection, held
        } else {
            m = &d.build();
            m->start();
        }
        ASSERT_TRUE(spinUntil([&] { return d.last() && d.last()->waiting(Op::connect) == 1; })) << live;
        const auto adapter = d.last();
        m->stop();
        adapter->release(Op::connect);
        drainEvents();
        EXPECT_FALSE(m->isLoopRunning(AppModel::livePumpSlot)) << live;
        EXPECT_FALSE(m->isLoopRunning(AppModel::tickTaskSlot)) << live;
        EXPECT_FALSE(adapter->isConnected()) << live; // its late connect is undone
        EXPECT_EQ(m->escapedFailures(), 0);
    }
}

TEST(AppModelCore, StopWithoutAdapterOnlyCancels)
{
    Desk d;
    d.factoryGivesNothing = true;
    AppModel &m = d.build();
    m.start();
    ASSERT_TRUE(spinUntil([&] { return m.isLoopRunning(AppModel::tickTaskSlot); }));
    m.stop();
    EXPECT_FALSE(m.isLoopRunning(AppModel::tickTaskSlot));
    EXPECT_EQ(m.escapedFailures(), 0);
}

TEST(AppModelCore, ResetPaperInLiveModeKeepsTheRiskDayStart)
{
    Desk d;
    d.prepare = [](FakeExchange &f) { f.state().balance = Balance{QStringLiteral("USDT"), 500, 500, 0, 0, 0}; };
    AppModel &m = d.buildLive();
    ASSERT_TRUE(spinUntil([&] { return m.balance().equity == 500; }));
    EXPECT_EQ(m.risk().dayStartWallet(), 500.0);
    const auto streak = m.risk().consecutiveLosses();
    m.market(Side::buy); // held for confirmation; the paper engine is untouched
    m.resetPaper();
    EXPECT_EQ(m.lastFlash(), QStringLiteral("Paper account reset"));
    EXPECT_EQ(m.risk().dayStartWallet(), 500.0); // not the paper 10000
    EXPECT_EQ(m.risk().lastWallet(), 500.0);      // the paper wallet never reached the guard
    EXPECT_DOUBLE_EQ(m.balance().equity, 500);    // the desk keeps showing the venue's account
    passesOf(d.last());
    EXPECT_FALSE(m.risk().halted());
    EXPECT_EQ(m.risk().consecutiveLosses(), streak);
    EXPECT_DOUBLE_EQ(m.paperEngine().balance().equity, 10000);

    Desk p;
    AppModel &pm = p.build();
    pm.market(Side::buy);
    pm.resetPaper();
    EXPECT_TRUE(pm.positions().empty());
    EXPECT_EQ(pm.risk().dayStartWallet(), 10000.0);
}

TEST(AppModelCore, FlashClearsItselfUnlessReplacedAndClearsTheError)
{
    Desk d;
    d.periods.flash = 400ms;
    AppModel &m = d.build();
    QElapsedTimer clock;
    clock.start();
    std::vector<std::pair<qint64, std::optional<QString>>> timeline;
    QObject::connect(&m, &AppModel::lastFlashChanged, [&] { timeline.emplace_back(clock.elapsed(), m.lastFlash()); });

    // The newer text must appear while the older one still shows; on a loop stalled past the
    // older one's time, it cleared itself first and the pair is tried again.
    for (int attempt = 0;; ++attempt) {
        ASSERT_LT(attempt, 20) << "the event loop never ran the two flashes within one period";
        timeline.clear();
        m.setLastError(QStringLiteral("boom"));
        m.resetPaper();
        EXPECT_FALSE(m.lastError()); // a flash replaces a standing error
        spinFor(200); // pacing: the older clear comes well before the newer one's
        m.applyPreset(1); // another text
        ASSERT_TRUE(spinUntil([&] { return !m.lastFlash(); }));
        if (timeline.size() == 3u)
            break;
        ASSERT_EQ(timeline.size(), 4u); // reset shown, cleared by its own time, preset, cleared
        EXPECT_FALSE(timeline[1].second);
    }
    const auto [tA, a] = timeline[0];
    const auto [tB, b] = timeline[1];
    const auto [tClear, cleared] = timeline[2];
    EXPECT_EQ(a, QStringLiteral("Paper account reset"));
    EXPECT_TRUE(b && b->startsWith(QStringLiteral("Qty ")));
    EXPECT_FALSE(cleared);
    EXPECT_GE(tClear - tB, 395); // the older flash's clear left the newer text alone
    Q_UNUSED(tA);

    // The same text twice: stored once, cleared once. (Which of the two clears removes it is a
    // matter of wall-clock time only, so it is not asserted.)
    timeline.clear();
    m.resetPaper();
    m.resetPaper();
    ASSERT_TRUE(spinUntil([&] { return !m.lastFlash(); }));
    ASSERT_EQ(timeline.size(), 2u); // set once (the second set stored an equal text), cleared once
    EXPECT_GE(timeline[1].first - timeline[0].first, 395);
    drainEvents();
    EXPECT_EQ(timeline.size(), 2u);
}

TEST(AppModelCore, StatusLineTable)
{
    Desk d;
    d.saveKeys(ExchangeID::bybit, {QStringLiteral("k"), QStringLiteral("s"), std::nullopt, true});
    AppModel &m = d.build();
    m.setConnection(ConnectionState::connecting);
    m.resetFlow(); // any rebuild
    m.bumpQty(1);
    m.setLimitPrice(0);
    m.setConnection(ConnectionState::error);
    m.resumeRisk(); // flash only; status rebuilt by the next pull
    m.resetPaper();
    EXPECT_EQ(m.status(), QStringLiteral("Paper · Bybit · BTCUSDT  (simulated book)"));
    m.setConnection(ConnectionState::connecting);
    m.resetPaper();
    EXPECT_EQ(m.status(), QStringLiteral("Connecting Bybit…"));

    Desk l;
    l.saveKeys(ExchangeID::bybit, {QStringLiteral("k"), QStringLiteral("s"), std::nullopt, true});
    AppModel &lm = l.buildLive();
    ASSERT_TRUE(spinUntil([&] { return lm.status() == QStringLiteral("Live · Bybit testnet · BTCUSDT"); }));
    lm.setConnection(ConnectionState::error);
    lm.setStatus(QStringLiteral("the failure"));
    lm.resetPaper(); // pullPaper rebuilds; an error in live mode keeps the text
    EXPECT_EQ(lm.status(), QStringLiteral("the failure"));
}

TEST(AppModelCore, LocalizeErrorTable)
{
    Desk d;
    AppModel &m = d.build();
    struct Case {
        ExchangeError error;
        QString text;
    } cases[] = {
        {ExchangeError::missingCredentials(), QStringLiteral("No API keys in Keychain for this exchange. Open Keys to add them.")},
        {ExchangeError::decoding(), QStringLiteral("Unexpected payload from exchange.")},
        {ExchangeError::rejected(QStringLiteral("No position")), QStringLiteral("No position")},
        {ExchangeError::api(QStringLiteral("venue says no")), QStringLiteral("venue says no")},
        {ExchangeError::network(QStringLiteral("Network error")), QStringLiteral("Network error")},
    };
    for (const auto &c : cases) {
        const QString got = m.localizeError(c.error);
        if (c.error.kind() == ExchangeError::Kind::missingCredentials)
            EXPECT_EQ(got, m.t(QStringLiteral("error.missingKeys")));
        else
            EXPECT_EQ(got, c.text);
    }
    m.setLanguage(AppLanguage::ja);
    // The paper engine's own refusal is the desk's text and reads in the trader's language; a
    // venue's refusal stays as the venue wrote it.
    EXPECT_EQ(m.localizeError(ExchangeError::rejected(QStringLiteral("No position"))),
              QStringLiteral("ポジションがありません"));
    EXPECT_EQ(m.localizeError(ExchangeError::api(QStringLiteral("venue says no"))), QStringLiteral("venue says no"));
    EXPECT_EQ(m.localizeError(std::make_exception_ptr(std::runtime_error("plain"))), QStringLiteral("plain"));
}

TEST(AppModelCore, NewRiskHaltDropsPlainTriggersAndFlashesOnce)
{
    Desk d;
    d.prepare = [](FakeExchange &f) {
        f.state().balance = Balance{QStringLiteral("USDT"), 1000, 1000, 0, 0, 0};
        f.state().ticker.last = 100;
    };
    AppModel &m = d.buildLive();
    m.setConfirmLive(false);
    ASSERT_TRUE(spinUntil([&] { return m.risk().dayStartWallet() == 1000.0; }));
    m.setLimitPrice(90);
    m.trigger(Side::buy);
    m.setReduceOnly(true);
    m.trigger(Side::sell);
    m.setReduceOnly(false);
    m.trigger(Side::buy);
    ASSERT_EQ(m.liveTriggers().size(), 3u);
    const QString haltText = QStringLiteral("Risk halt: daily loss limit hit · opening orders cancelled: 2");
    int haltFlashes = 0;
    QObject::connect(&m, &AppModel::lastFlashChanged, [&] {
        if (m.lastFlash() && m.lastFlash()->startsWith(QStringLiteral("Risk halt: daily loss limit hit")))
            ++haltFlashes;
    });
    d.last()->state().balance.equity = 700; // a 300 loss against the 200 limit
    ASSERT_TRUE(spinUntil([&] { return m.risk().halted(); }));
    ASSERT_EQ(m.liveTriggers().size(), 1u);
    EXPECT_TRUE(m.liveTriggers().front().reduceOnly);
    EXPECT_EQ(m.lastFlash(), haltText);
    passesOf(d.last());
    EXPECT_EQ(haltFlashes, 1); // announced once while the halt persists
    EXPECT_EQ(std::count_if(m.orders().begin(), m.orders().end(), [](const Order &o) { return o.type == OrderType::trigger; }), 1);
    EXPECT_EQ(d.last()->count(FakeExchange::Op::cancel), 0); // local triggers never reach the venue

    m.resumeRisk();
    EXPECT_EQ(m.lastFlash(), QStringLiteral("Risk halt cleared"));
    ASSERT_TRUE(spinUntil([&] { return m.risk().halted(); })); // the day loss still stands
}

TEST(AppModelCore, PaperHaltCancelsTheOrdersThatWouldOpenAndKeepsReduceOnlyOnes)
{
    Desk d;
    AppModel &m = d.build();
    const double last = m.ticker().last;
    ASSERT_GT(last, 0);
    m.market(Side::buy); // a position for a reduce-only exit
    ASSERT_EQ(m.positions().size(), 1u);
    m.setReduceOnly(true);
    m.setLimitPrice(roundToTick(last * 0.5, 0.1));
    m.trigger(Side::sell);
    m.setReduceOnly(false);
    m.setLimitPrice(roundToTick(last * 0.8, 0.1));
    m.limit(Side::buy); // a resting opening limit
    ASSERT_EQ(m.orders().size(), 2u);
    // The fee already paid is a loss beyond so small a limit: the next engine pass halts, the one
    // that follows placing the opening trigger.
    m.risk().setDailyLossLimit(1e-6);
    QStringList flashes;
    QObject::connect(&m, &AppModel::lastFlashChanged, [&] {
        if (m.lastFlash())
            flashes << *m.lastFlash();
    });
    m.setLimitPrice(roundToTick(last * 1.5, 0.1));
    m.trigger(Side::buy);
    ASSERT_TRUE(m.risk().halted());
    ASSERT_EQ(m.orders().size(), 1u);
    EXPECT_TRUE(m.orders().front().reduceOnly);
    EXPECT_TRUE(flashes.contains(QStringLiteral("Risk halt: daily loss limit hit · opening orders cancelled: 2")))
        << flashes.join(QLatin1Char('|')).toStdString();
    // Nothing the halt cancelled comes back with the next passes.
    waitPeriods(std::chrono::milliseconds(5), 5);
    EXPECT_EQ(m.orders().size(), 1u);
}

TEST(AppModelCore, LiveHaltCancelsTheOpeningOrdersAtTheVenue)
{
    Desk d;
    d.prepare = [](FakeExchange &f) {
        f.state().balance = Balance{QStringLiteral("USDT"), 1000, 1000, 0, 0, 0};
        f.state().ticker.last = 100;
        Order exit = venueOrder(QStringLiteral("exit-1"), Side::sell, 120, 2);
        exit.reduceOnly = true;
        f.state().orders = {venueOrder(QStringLiteral("bid-1"), Side::buy, 90), exit,
                            venueOrder(QStringLiteral("ask-1"), Side::sell, 130, 3)};
    };
    AppModel &m = d.buildLive();
    ASSERT_TRUE(spinUntil([&] { return m.risk().dayStartWallet() == 1000.0 && m.orders().size() == 3; }));
    auto f = d.last();
    f->state().balance.equity = 700;
    ASSERT_TRUE(spinUntil([&] { return f->count(FakeExchange::Op::cancel) == 2; }));
    std::vector<QString> cancelled;
    for (const auto &c : f->callsOf(FakeExchange::Op::cancel)) {
        cancelled.push_back(c.orderId);
        EXPECT_EQ(c.symbol, QStringLiteral("BTCUSDT"));
    }
    EXPECT_EQ(cancelled, (std::vector<QString>{QStringLiteral("bid-1"), QStringLiteral("ask-1")}));
    ASSERT_TRUE(spinUntil([&] {
        return m.lastFlash() == QStringLiteral("Risk halt: daily loss limit hit · opening orders cancelled: 2");
    }));
    ASSERT_TRUE(spinUntil([&] { return m.orders().size() == 1; }));
    EXPECT_EQ(m.orders().front().id, QStringLiteral("exit-1"));
    EXPECT_EQ(f->count(FakeExchange::Op::cancelAll), 0);
}

TEST(AppModelCore, ALiveHaltWhoseCancelIsRefusedSaysTheOrderMayStillFill)
{
    Desk d;
    d.prepare = [](FakeExchange &f) {
        f.state().balance = Balance{QStringLiteral("USDT"), 1000, 1000, 0, 0, 0};
        f.state().ticker.last = 100;
        f.state().orders = {venueOrder(QStringLiteral("bid-1"), Side::buy, 90)};
    };
    AppModel &m = d.buildLive();
    ASSERT_TRUE(spinUntil([&] { return m.risk().dayStartWallet() == 1000.0 && m.orders().size() == 1; }));
    auto f = d.last();
    f->failNext(FakeExchange::Op::cancel, ExchangeError::rejected(QStringLiteral("Order is being filled")));
    f->state().balance.equity = 700;
    ASSERT_TRUE(spinUntil([&] { return m.lastError().has_value(); }));
    EXPECT_EQ(m.lastError(), QStringLiteral("Risk halt: daily loss limit hit · an opening order could not be "
                                            "cancelled and may still fill: Order is being filled"));
    EXPECT_FALSE(m.lastFlash() && m.lastFlash()->contains(QStringLiteral("cancelled")));
}
