// One paper pump pass of the desk model with a full public book: the venue snapshot into the
// engine, 250 trades into the flow book, the engine into the model, the status rebuild. The pump
// runs every 180 ms; a pass should stay well under 1 % of that (1.8 ms). Measures only.

#include "app/AppModel.h"
#include "services/KeychainStore.h"

#include <QCoreApplication>
#include <QTemporaryDir>
#include <benchmark/benchmark.h>

namespace vellandor {

struct AppModelProbe {
    static void pumpPass(AppModel &m) { m.pullPaperMarket(); }
    static void setLive(AppModel &m, ExchangePtr adapter) { m.m_live = std::move(adapter); }
};

namespace {

// A public feed whose snapshot is a 20-level book and a rolling window of 250 trades, 25 of
// them new at every pass (as a busy market would give).
class BusyFeed : public ExchangeServing {
public:
    BusyFeed()
    {
        for (int i = 0; i < 20; ++i) {
            m_snap.book.bids.push_back({95000.0 - i * 0.1, 0.5 + i * 0.01});
            m_snap.book.asks.push_back({95000.1 + i * 0.1, 0.5 + i * 0.01});
        }
        m_snap.ticker.last = 95000.05;
        m_snap.ticker.mark = 95000.05;
        m_snap.connection = ConnectionState::connected;
        for (int i = 0; i < 250; ++i)
            addTrade();
    }
    ExchangeID id() const override { return ExchangeID::bybit; }
    bool supportsLive() const override { return true; }
    QCoro::Task<void> connect(QString, std::optional<Credentials>) override { co_return; }
    QCoro::Task<void> disconnect() override { co_return; }
    QCoro::Task<Order> place(OrderRequest) override { co_return Order{}; }
    QCoro::Task<void> cancel(QString, QString) override { co_return; }
    QCoro::Task<void> cancelAll(QString) override { co_return; }
    QCoro::Task<void> closePosition(QString) override { co_return; }
    QCoro::Task<void> setTPSL(QString, std::optional<double>, std::optional<double>) override { co_return; }
    QCoro::Task<std::optional<Order>> findOrder(QString, QString) override { co_return std::nullopt; }
    QCoro::Task<EngineSnapshot> snapshot() override
    {
        for (int i = 0; i < 25; ++i)
            addTrade();
        EngineSnapshot copy = m_snap;
        co_return copy;
    }

private:
    void addTrade()
    {
        const double px = 95000.0 + double(m_next % 40) * 0.1 - 2.0;
        m_snap.trades.push_back({QString::number(m_next), px, 0.01 * double(1 + m_next % 7), m_next % 3 != 0, 0});
        ++m_next;
        if (m_snap.trades.size() > 250)
            m_snap.trades.erase(m_snap.trades.begin());
    }
    EngineSnapshot m_snap;
    qint64 m_next = 0;
};

void BM_PaperPumpPass(benchmark::State &state)
{
    int argc = 0;
    static QCoreApplication *app = QCoreApplication::instance() ? nullptr : new QCoreApplication(argc, nullptr);
    Q_UNUSED(app);
    QTemporaryDir dir;
    AppModelServices s;
    auto settings = std::make_shared<SettingsStore>(dir.filePath(QStringLiteral("s.ini")));
    s.settings = settings;
    s.keychain = std::make_shared<KeychainStore>(std::make_shared<MemorySecretStore>());
    s.clock = std::make_shared<ManualClock>();
    s.random = std::make_shared<RandomSource>(1);
    s.adapterFactory = [](ExchangeID) -> ExchangePtr { return std::make_shared<BusyFeed>(); };
    AppModel model(s);
    AppModelProbe::setLive(model, std::make_shared<BusyFeed>());
    for (auto _ : state)
        AppModelProbe::pumpPass(model);
}
BENCHMARK(BM_PaperPumpPass)->Unit(benchmark::kMicrosecond);

} // namespace
} // namespace vellandor
