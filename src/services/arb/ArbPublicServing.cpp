#include "services/arb/ArbPublicServing.h"

#include "platform/ExchangeError.h"
#include "services/EndpointPacing.h"

namespace vellandor {

namespace ArbSymbol {

QSet<QString> wantedSet(const QStringList &symbols)
{
    QSet<QString> out;
    out.reserve(symbols.size());
    for (const QString &s : symbols)
        out.insert(s.toUpper());
    return out;
}

QString normalized(const QString &s)
{
    QString out = s;
    out.replace(QStringLiteral("-USDT-SWAP"), QStringLiteral("USDT"), Qt::CaseSensitive);
    out.replace(QStringLiteral("-USDT"), QStringLiteral("USDT"), Qt::CaseSensitive);
    return out.toUpper();
}

bool accepts(const QString &key, const QSet<QString> &wanted)
{
    const QString n = normalized(key);
    return n.endsWith(QStringLiteral("USDT")) && n.size() > 4 && (wanted.isEmpty() || wanted.contains(n));
}

} // namespace ArbSymbol

namespace ArbHTTP {

QCoro::Task<QByteArray> getBody(QUrl url, Options options)
{
    if (!url.isValid() || url.scheme().isEmpty() || url.host().isEmpty())
        throw ExchangeError::network(QStringLiteral("Bad URL"));
    // A venue endpoint limited per address waits its turn among every sender in the process.
    QUrl sent = co_await EndpointPacing::shared().paced(std::move(url), options.cancel);
    HttpRequest request;
    request.url = std::move(sent);
    request.timeout = options.timeout;
    request.cancel = options.cancel;
    const HttpResponse response = co_await Http::request(std::move(request));
    if (!response.ok())
        throw ExchangeError::network(QStringLiteral("Arb HTTP ") + QString::number(response.status));
    co_return response.body;
}

ArbJson parse(const QByteArray &body, Kind kind)
{
    auto doc = LiveCrypto::parse(body);
    if (!doc || (kind == Kind::object ? !doc->is_object() : !doc->is_array()))
        throw ExchangeError::decoding();
    return std::move(*doc);
}

QCoro::Task<ArbJson> getObject(QUrl url, Options options)
{
    co_return co_await getConverted<ArbJson>(std::move(url), Kind::object,
                                             [](const ArbJson &json) { return json; }, options);
}

QCoro::Task<ArbJson> getArray(QUrl url, Options options)
{
    co_return co_await getConverted<ArbJson>(std::move(url), Kind::array,
                                             [](const ArbJson &json) { return json; }, options);
}

} // namespace ArbHTTP

namespace ArbRead {

const ArbJson *objectList(const ArbJson *value)
{
    if (!value || !value->is_array())
        return nullptr;
    for (const ArbJson &e : *value)
        if (!e.is_object())
            return nullptr;
    return value;
}

std::optional<Date> epochMs(const ArbJson *value)
{
    const auto ms = LiveCrypto::dbl(value);
    if (!ms || *ms <= 0)
        return std::nullopt;
    return *ms / 1000.0;
}

double number(const ArbJson &row, std::string_view key, double fallback)
{
    return LiveCrypto::dbl(row, key).value_or(fallback);
}

} // namespace ArbRead

ArbQuoteClient::ArbQuoteClient(ExchangeID venue, VenueEndpoints endpoints, ClockPtr clock)
    : m_venue(venue), m_endpoints(std::move(endpoints)), m_clock(clock ? std::move(clock) : Clock::system())
{
    m_snap.venue = venue;
    m_snap.updatedAt = m_clock->now();
}

ArbVenueSnapshot ArbQuoteClient::snapshot() const
{
    std::lock_guard guard(m_lock);
    return m_snap;
}

ArbHTTP::Options ArbQuoteClient::requestOptions(const CancelTokenPtr &cancel) const
{
    ArbHTTP::Options options;
    options.timeout = m_timeout;
    options.cancel = cancel;
    return options;
}

void ArbQuoteClient::publish(std::map<QString, ArbPerpQuote> perps, std::map<QString, ArbSpotQuote> spots)
{
    const Date stamp = now();
    std::lock_guard guard(m_lock);
    m_snap.perps = std::move(perps);
    m_snap.spots = std::move(spots);
    m_snap.updatedAt = stamp;
}

QCoro::Task<void> ArbQuoteClient::publishWhenRead(QCoro::Task<Lists> reading, CancelTokenPtr cancel)
{
    Lists lists = co_await std::move(reading);
    if (!lists || (cancel && cancel->isCancelled()))
        co_return;
    publish(std::move(lists->first), std::move(lists->second));
}

} // namespace vellandor
