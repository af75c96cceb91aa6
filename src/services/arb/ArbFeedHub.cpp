#include "services/arb/ArbFeedHub.h"

#include "services/arb/ArbClients.h"

#include <QPointer>

#include <algorithm>
#include <cmath>
#include <set>

namespace vellandor {

ArbFeedHub::ArbFeedHub(QObject *parent) : ArbFeedHub(Options{}, parent) {}

ArbFeedHub::ArbFeedHub(Options options, QObject *parent)
    : QObject(parent), m_options(std::move(options)), m_venues(supportedVenues()), m_symbols(defaultSymbols())
{
    if (!m_options.clock)
        m_options.clock = Clock::system();
}

ArbFeedHub::~ArbFeedHub() { stop(); }

const std::vector<ExchangeID> &ArbFeedHub::supportedVenues()
{
    static const std::vector<ExchangeID> venues{ExchangeID::binance, ExchangeID::bybit, ExchangeID::okx,
                                                ExchangeID::bitget, ExchangeID::bingx};
    return venues;
}

const QStringList &ArbFeedHub::defaultSymbols()
{
    static const QStringList symbols{
        QStringLiteral("BTCUSDT"), QStringLiteral("ETHUSDT"),  QStringLiteral("SOLUSDT"),
        QStringLiteral("XRPUSDT"), QStringLiteral("DOGEUSDT"), QStringLiteral("BNBUSDT"),
        QStringLiteral("ADAUSDT"), QStringLiteral("AVAXUSDT"), QStringLiteral("LINKUSDT"),
        QStringLiteral("LTCUSDT")};
    return symbols;
}

void ArbFeedHub::configure(const std::vector<ExchangeID> &venues, const QStringList &symbols)
{
    const auto &supported = supportedVenues();
    std::vector<ExchangeID> kept;
    for (ExchangeID v : venues) {
        if (kept.size() == 5)
            break;
        if (std::find(supported.begin(), supported.end(), v) != supported.end())
            kept.push_back(v);
    }
    m_venues = std::move(kept);
    QStringList upper;
    for (const QString &s : symbols)
        if (!s.isEmpty())
            upper << s.toUpper();
    m_symbols = std::move(upper);
}

std::shared_ptr<ArbPublicServing> ArbFeedHub::makeClient(ExchangeID venue) const
{
    if (m_options.makeClient)
        return m_options.makeClient(venue);
    auto it = m_options.endpoints.find(venue);
    VenueEndpoints hosts = it != m_options.endpoints.end() ? it->second : VenueEndpoints::defaults(venue);
    const ClockPtr &clock = m_options.clock;
    std::shared_ptr<ArbQuoteClient> client;
    switch (venue) {
    case ExchangeID::binance:
        client = std::make_shared<BinanceArbPublicClient>(std::move(hosts), clock);
        break;
    case ExchangeID::okx:
        client = std::make_shared<OKXArbPublicClient>(std::move(hosts), clock);
        break;
    case ExchangeID::bybit:
        client = std::make_shared<BybitArbPublicClient>(std::move(hosts), clock);
        break;
    case ExchangeID::bitget:
        client = std::make_shared<BitgetArbPublicClient>(std::move(hosts), clock);
        break;
    case ExchangeID::bingx:
        client = std::make_shared<BingXArbPublicClient>(std::move(hosts), clock);
        break;
    }
    if (client)
        client->setRequestTimeout(m_options.requestTimeout);
    return client;
}

void ArbFeedHub::start()
{
    stop();
    m_running = true;
    m_lastError.reset();
    m_lastFailure.reset();
    for (ExchangeID venue : m_venues)
        if (auto client = makeClient(venue))
            m_clients[venue] = std::move(client);
    const QStringList symbols = m_symbols;
    QPointer<ArbFeedHub> self(this);
    m_pollTask.start([self, symbols](CancelTokenPtr token) -> QCoro::Task<void> {
        if (!self)
            co_return;
        co_await self->pollLoop(token, symbols);
    });
}

void ArbFeedHub::stop()
{
    m_pollTask.cancel();
    for (auto &[venue, client] : m_clients)
        client->disconnect();
    m_clients.clear();
    m_running = false;
}

QCoro::Task<void> ArbFeedHub::pollLoop(CancelTokenPtr token, QStringList symbols)
{
    QPointer<ArbFeedHub> self(this);
    while (self && !token->isCancelled()) {
        // The clients of this cycle stay alive until their connect() returns, even when the
        // hub drops them meanwhile. A client that fails unexpectedly (its own failures it
        // absorbs) neither stops the others' cycle nor the loop: its failure is shown through
        // lastError and it is asked again next cycle. A cycle without such a failure clears it.
        auto failed = std::make_shared<bool>(false);
        std::vector<ChildBody> children;
        for (const auto &[venue, client] : self->m_clients) {
            std::shared_ptr<ArbPublicServing> held = client;
            const ExchangeID name = venue;
            children.push_back([self, held, name, symbols, failed](CancelTokenPtr child) -> QCoro::Task<void> {
                // (Named before the co_await: GCC 12 mishandles temporaries with captures inside one.)
                const std::function<QCoro::Task<void>()> pass = [held, symbols, child]() -> QCoro::Task<void> {
                    co_await held->connect(symbols, child);
                };
                const ErrorSink onError = [self, name, failed](const std::exception_ptr &error) {
                    *failed = true;
                    if (self) {
                        self->m_lastError = displayName(name) + QStringLiteral(": ") + exceptionText(error);
                        self->m_lastFailure = Failure{name, error};
                    }
                };
                co_await survivePass(pass, child, onError);
            });
        }
        try {
            co_await runChildren(std::move(children), token);
        } catch (const Cancelled &) {
            co_return;
        }
        if (!self || token->isCancelled())
            co_return;
        if (!*failed) {
            self->m_lastError.reset();
            self->m_lastFailure.reset();
        }
        ++self->m_cycles;
        emit self->cycleFinished(self->m_cycles);
        const auto pause = self->m_options.pause;
        if (!co_await sleepFor(pause, token))
            co_return;
    }
}

std::map<ExchangeID, ArbVenueSnapshot> ArbFeedHub::snapshots() const
{
    std::map<ExchangeID, ArbVenueSnapshot> out;
    for (const auto &[venue, client] : m_clients)
        out.emplace(venue, client->snapshot());
    return out;
}

ArbMatrixCell ArbFeedHub::makeCell(ExchangeID venue, const QString &symbol, const ArbPerpQuote *perp,
                                   const ArbSpotQuote *spot, Date now)
{
    ArbMatrixCell cell;
    cell.venue = venue;
    cell.symbol = symbol;
    const double p = perp ? perp->referencePrice() : 0;
    const double m = spot ? spot->mid() : 0;
    cell.funding = perp ? perp->funding : std::nullopt;
    // A basis that overflows (a mark far above an all but zero mid) is no figure: 0, as without one.
    const double basis = p > 0 && m > 0 ? (p - m) / m * 10000.0 : 0;
    cell.basisBps = std::isfinite(basis) ? basis : 0;
    cell.mark = p;
    cell.spotMid = m;
    cell.nextFunding = perp ? perp->nextFunding : std::nullopt;
    cell.fresh = perp && now - perp->updatedAt < freshSeconds;
    return cell;
}

std::vector<ArbMatrixCell> ArbFeedHub::matrix(const std::optional<QStringList> &symbols) const
{
    const auto snaps = snapshots();
    QStringList list;
    if (symbols) {
        list = *symbols;
    } else {
        std::set<QString> keys; // QString orders by UTF-16 code unit, as the keys are ASCII
        for (const auto &[venue, snap] : snaps)
            for (const auto &[key, quote] : snap.perps)
                keys.insert(key);
        for (const QString &k : keys)
            list << k;
    }
    const Date now = m_options.clock->now();
    std::vector<ArbMatrixCell> cells;
    for (ExchangeID venue : m_venues) {
        auto it = snaps.find(venue);
        if (it == snaps.end())
            continue;
        const ArbVenueSnapshot &snap = it->second;
        for (const QString &symbol : list) {
            auto p = snap.perps.find(symbol);
            auto s = snap.spots.find(symbol);
            cells.push_back(makeCell(venue, symbol, p != snap.perps.end() ? &p->second : nullptr,
                                     s != snap.spots.end() ? &s->second : nullptr, now));
        }
    }
    return cells;
}

} // namespace vellandor
