#include "services/EndpointPacing.h"

#include <QUrlQuery>

#include <array>

namespace vellandor {

namespace {

using namespace std::chrono_literals;

// BingX's public market endpoints the desk reads, each documented at one request per second per
// IP address (swap market data: contracts, depth, recent trades, premium index and funding,
// candles, 24-hour ticker; spot: 24-hour ticker).
constexpr std::array<const char *, 7> bingxOncePerSecond{
    "/openApi/swap/v2/quote/contracts",    "/openApi/swap/v2/quote/depth",
    "/openApi/swap/v2/quote/trades",       "/openApi/swap/v2/quote/premiumIndex",
    "/openApi/swap/v3/quote/klines",       "/openApi/swap/v2/quote/ticker",
    "/openApi/spot/v1/ticker/24hr",
};

} // namespace

EndpointPacing &EndpointPacing::shared()
{
    static EndpointPacing pacing;
    return pacing;
}

std::optional<EndpointPacing::Interval> EndpointPacing::documentedInterval(const QString &path)
{
    for (const char *limited : bingxOncePerSecond)
        if (path == QLatin1String(limited))
            return Interval(1000ms);
    return std::nullopt;
}

EndpointPacing::Key EndpointPacing::keyOf(const QUrl &url)
{
    return {url.scheme().toLower() + QStringLiteral("://") + url.host().toLower() + u':'
                + QString::number(url.port(-1)),
            url.path()};
}

QCoro::Task<bool> EndpointPacing::awaitTurn(QUrl url, CancelTokenPtr cancel)
{
    if (cancel && cancel->isCancelled())
        throw Cancelled();
    const auto interval = documentedInterval(url.path());
    if (!interval)
        co_return false;
    const Key key = keyOf(url);
    // Every waiting read sleeps until the endpoint's next turn and then checks again: the first
    // to wake takes the turn, the others sleep on to the turn after (Qt fires timers of equal
    // deadline in the order they were started, so reads go out about in the order they asked).
    // The turn is taken at the time the read actually leaves, so a late timer never shortens the
    // gap to the next one.
    for (bool waited = false;; waited = true) {
        const Instant now = std::chrono::steady_clock::now();
        auto it = m_nextTurn.find(key);
        if (it == m_nextTurn.end() || it->second <= now) {
            m_nextTurn[key] = now + *interval + jitterMargin;
            auto &given = m_given[key];
            given.push_back(now);
            if (given.size() > 64)
                given.pop_front();
            co_return waited;
        }
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(it->second - now);
        bool slept = false;
        {
            struct Counted {
                int &count;
                explicit Counted(int &c) : count(c) { ++count; }
                ~Counted() { --count; }
            } counted(m_waiting[key]);
            slept = co_await sleepFor(left, cancel);
        }
        if (!slept)
            throw Cancelled();
    }
}

void EndpointPacing::holdUntil(const QUrl &url, Instant when)
{
    if (documentedInterval(url.path()))
        m_nextTurn[keyOf(url)] = when;
}

int EndpointPacing::waiting(const QUrl &url) const
{
    const auto it = m_waiting.find(keyOf(url));
    return it == m_waiting.end() ? 0 : it->second;
}

std::vector<EndpointPacing::Instant> EndpointPacing::turnsGiven(const QUrl &url) const
{
    const auto it = m_given.find(keyOf(url));
    return it == m_given.end() ? std::vector<Instant>() : std::vector<Instant>(it->second.begin(), it->second.end());
}

QCoro::Task<QUrl> EndpointPacing::paced(QUrl url, CancelTokenPtr cancel)
{
    const Instant asked = std::chrono::steady_clock::now();
    const bool held = co_await awaitTurn(url, cancel);
    const auto waited = std::chrono::floor<std::chrono::milliseconds>(std::chrono::steady_clock::now() - asked);
    if (!held || waited.count() <= 0 || !url.hasQuery())
        co_return url;
    QUrlQuery query(url);
    const QString key = QStringLiteral("timestamp");
    if (!query.hasQueryItem(key))
        co_return url;
    bool ok = false;
    const qint64 stamp = query.queryItemValue(key).toLongLong(&ok);
    if (!ok)
        co_return url;
    // Rewrite only the stamp's own text, so the rest of the query leaves byte for byte as built.
    const QString before = key + u'=' + QString::number(stamp);
    const QString after = key + u'=' + QString::number(stamp + qint64(waited.count()));
    QString raw = url.query(QUrl::FullyEncoded);
    QStringList pairs = raw.split(u'&');
    for (QString &pair : pairs)
        if (pair == before)
            pair = after;
    url.setQuery(pairs.join(u'&'), QUrl::StrictMode);
    co_return url;
}

} // namespace vellandor
