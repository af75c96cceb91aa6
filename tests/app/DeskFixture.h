#pragma once
// A headless desk for model tests: fake venues from a factory, an in-memory keyring, a settings
// file in a temporary folder, a manual clock, a seeded random source and millisecond periods.

#include "TestSupport.h"
#include "app/AppModel.h"
#include "exchanges/LiveRuntime.h"
#include "fakes/FakeExchange.h"
#include "services/FlowBook.h"
#include "services/Fmt.h"
#include "services/KeychainStore.h"
#include "services/PaperEngine.h"
#include "services/RiskGuard.h"

#include <QSignalSpy>
#include <QTemporaryDir>
#include <gtest/gtest.h>

namespace vellandor::test {

using namespace std::chrono_literals;
using Op = FakeExchange::Op;

struct Desk {
    QTemporaryDir dir;
    SettingsPtr settings;
    std::shared_ptr<MemorySecretStore> secrets = std::make_shared<MemorySecretStore>();
    std::shared_ptr<KeychainStore> keychain = std::make_shared<KeychainStore>(secrets);
    std::shared_ptr<ManualClock> clock = std::make_shared<ManualClock>(1'700'000'000.0);
    std::vector<FakeExchangePtr> adapters; // every adapter the factory built, oldest first
    bool factoryGivesNothing = false;      // the factory returns no adapter at all
    std::function<void(FakeExchange &)> prepare; // applied to every new adapter
    std::function<QCoro::Task<std::vector<Instrument>>(ExchangeID)> fetch;
    // Watch quotes, candles and the key monitor; unset fetchers answer with nothing at once.
    decltype(AppModelServices::fetchWatchQuotes) fetchQuotes;
    decltype(AppModelServices::fetchCandles) fetchCandles;
    KeyMonitorPtr keyMonitor;
    AppModelPeriods periods{5ms, 5ms, 400ms, 50ms, 100ms};
    std::unique_ptr<AppModel> model;

    Desk() { settings = std::make_shared<SettingsStore>(dir.filePath(QStringLiteral("settings.ini"))); }
    ~Desk()
    {
        if (model)
            model->stop();
        model.reset();
        drainEvents(10);
    }

    AppModel &build()
    {
        model = std::make_unique<AppModel>(services());
        return *model;
    }

    // The services build() hands the model: fakes, memory keyring, temporary settings.
    AppModelServices services()
    {
        AppModelServices s;
        s.adapterFactory = [this](ExchangeID id) -> ExchangePtr {
            if (factoryGivesNothing)
                return nullptr;
            auto fake = std::make_shared<FakeExchange>(id);
            if (prepare)
                prepare(*fake);
            adapters.push_back(fake);
            return fake;
        };
        s.keychain = keychain;
        s.settings = settings;
        s.clock = clock;
        s.random = std::make_shared<RandomSource>(42);
        s.periods = periods;
        s.fetchInstruments = fetch ? fetch : [](ExchangeID) -> QCoro::Task<std::vector<Instrument>> {
            co_return Instrument::catalog();
        };
        s.fetchWatchQuotes = fetchQuotes ? fetchQuotes
                                         : [](ExchangeID, QStringList, CancelTokenPtr) -> QCoro::Task<WatchQuoteMap> {
            co_return WatchQuoteMap{};
        };
        s.fetchCandles = fetchCandles ? fetchCandles
                                      : [](ExchangeID, QString, ChartInterval, int, CancelTokenPtr)
                                            -> QCoro::Task<std::vector<Candle>> { co_return std::vector<Candle>{}; };
        s.keyMonitor = keyMonitor;
        return s;
    }

    void saveKeys(ExchangeID id, Credentials c = {QStringLiteral("key"), QStringLiteral("secret"), std::nullopt, false})
    {
        if (needsPassphrase(id) && !c.passphrase)
            c.passphrase = QStringLiteral("pass");
        await(keychain->save(id, c));
    }

    FakeExchangePtr last() const { return adapters.empty() ? nullptr : adapters.back(); }

    // A paper desk whose feed left the market at `price` (a level either side, 0.1 off), then
    // stopped so that the market stays where it is.
    AppModel &buildPaperAt(double price)
    {
        prepare = [price](FakeExchange &f) {
            f.state().book.bids = {{price - 0.1, 50}};
            f.state().book.asks = {{price + 0.1, 50}};
            f.state().ticker.last = price;
            f.state().ticker.mark = price;
        };
        AppModel &m = build();
        m.start();
        EXPECT_TRUE(spinUntil([&] { return m.paperEngine().usingLiveMarket() && m.ticker().last == price; }));
        m.stop();
        drainEvents();
        return m;
    }

    // A started desk in live mode on a connected fake (keys for Bybit stored first).
    AppModel &buildLive()
    {
        if (!keychain->hasKeys(ExchangeID::bybit))
            saveKeys(ExchangeID::bybit);
        AppModel &m = build();
        m.start();
        EXPECT_TRUE(spinUntil([&] { return m.connection() == ConnectionState::connected && last(); }));
        m.changeMode(TradingMode::live);
        EXPECT_TRUE(spinUntil([&] {
            return m.mode() == TradingMode::live && m.connection() == ConnectionState::connected && m.liveAdapter()
                   && m.liveAdapter() == last() && m.isLoopRunning(AppModel::livePumpSlot);
        }));
        return m;
    }
};

// Waits until a fake has served `n` more snapshots (the pump has run that many passes).
inline void passesOf(const FakeExchangePtr &f, int n = 3)
{
    const int seen = f->count(FakeExchange::Op::snapshot);
    EXPECT_TRUE(spinUntil([&] { return f->count(FakeExchange::Op::snapshot) >= seen + n; }));
}

inline BookLevel lvl(double price, double qty) { return {price, qty}; }

// The venue's market at `price`: last and mark there, one level a tenth either side.
inline void touch(const FakeExchangePtr &f, double price)
{
    f->state().ticker.last = price;
    f->state().ticker.mark = price;
    f->state().book.bids = {lvl(price - 0.1, 1)};
    f->state().book.asks = {lvl(price + 0.1, 1)};
}

// A live desk whose every adapter shows a wallet of 1000 and the market at `price`, with no live
// confirmation so orders go straight out.
inline AppModel &liveAt(Desk &d, double price)
{
    d.prepare = [price](FakeExchange &f) {
        f.state().balance = Balance{QStringLiteral("USDT"), 1000, 1000, 0, 0, 0};
        touch(f.shared_from_this(), price);
    };
    AppModel &m = d.buildLive();
    m.setConfirmLive(false);
    return m;
}

inline Order venueOrder(const QString &id, Side side, double price, Date createdAt = 1)
{
    Order o;
    o.id = id;
    o.symbol = QStringLiteral("BTCUSDT");
    o.side = side;
    o.type = OrderType::limit;
    o.qty = 0.01;
    o.price = price;
    o.createdAt = createdAt;
    return o;
}

// Millisecond polls for a real adapter on a fake venue, so what the venue holds reaches the desk
// within a few passes.
inline LivePeriods fastPeriods()
{
    LivePeriods p;
    p.poll = std::chrono::milliseconds(40);
    p.ping = std::chrono::seconds(60);
    p.reconnect = std::chrono::milliseconds(50);
    return p;
}

// The venue's last trade and mark at `price`.
inline void setMark(const FakeExchangePtr &f, double price)
{
    f->state().ticker.last = price;
    f->state().ticker.mark = price;
}

// A position of 0.01 on `symbol` as the venue lists it.
inline Position venuePosition(Side side, double entry, const QString &symbol = QStringLiteral("BTCUSDT"))
{
    Position p;
    p.symbol = symbol;
    p.side = side;
    p.qty = 0.01;
    p.entry = entry;
    return p;
}

// Every stop-loss the desk asked the venue for, in order.
inline std::vector<double> stopsAsked(const FakeExchangePtr &f)
{
    std::vector<double> out;
    for (const auto &c : f->callsOf(FakeExchange::Op::setTPSL))
        if (c.stopLoss)
            out.push_back(*c.stopLoss);
    return out;
}

} // namespace vellandor::test
