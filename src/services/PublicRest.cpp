#include "services/PublicRest.h"

#include <cmath>

#include "platform/ExchangeError.h"
#include "services/EndpointPacing.h"

namespace vellandor::PublicRest {

QCoro::Task<QByteArray> getBody(QUrl url, GetOptions options)
{
    if (!url.isValid() || url.scheme().isEmpty() || url.host().isEmpty())
        throw ExchangeError::network(QStringLiteral("Bad URL"));
    // A venue endpoint limited per address waits its turn among every sender in the process.
    QUrl sent = co_await EndpointPacing::shared().paced(std::move(url), options.cancel);
    HttpRequest request;
    request.url = std::move(sent);
    request.headers = std::move(options.headers);
    request.timeout = options.timeout;
    request.cancel = options.cancel;
    const HttpResponse response = co_await Http::request(std::move(request));
    if (response.status < 200 || response.status > options.highestGoodStatus)
        throw ExchangeError::network(options.statusPrefix + QString::number(response.status));
    co_return response.body;
}

Json parseAs(const QByteArray &body, Kind kind)
{
    auto doc = LiveCrypto::parse(body);
    if (!doc)
        throw ExchangeError::decoding();
    if (kind == Kind::object ? !doc->is_object() : !doc->is_array())
        throw ExchangeError::decoding();
    return std::move(*doc);
}

QString timestampQuery(double nowSeconds)
{
    return QStringLiteral("timestamp=") + QString::number(qint64(std::floor(nowSeconds * 1000.0)));
}

QString queryEncoded(const QString &text)
{
    return QString::fromLatin1(QUrl::toPercentEncoding(text, "!$&'()*+,;=:@/?"));
}

QString baseOf(const QString &deskSymbol)
{
    QString base = deskSymbol;
    base.remove(QStringLiteral("USDT"));
    return base;
}

} // namespace vellandor::PublicRest
