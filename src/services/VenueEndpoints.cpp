#include "services/VenueEndpoints.h"

namespace vellandor {

namespace {
QUrl url(const char *text) { return QUrl(QString::fromLatin1(text)); }
} // namespace

VenueEndpoints VenueEndpoints::defaults(ExchangeID venue)
{
    VenueEndpoints e;
    e.venue = venue;
    switch (venue) {
    case ExchangeID::binance:
        e.rest = url("https://fapi.binance.com");
        // Demo trading has hosts of its own (General Info, "Testnet API Information"); the old
        // futures testnet hosts no longer serve it.
        e.demoRest = url("https://demo-fapi.binance.com");
        e.publicStream = url("wss://fstream.binance.com");
        e.demoStream = url("wss://demo-fstream.binance.com");
        e.privateStream = e.publicStream;
        e.demoPrivateStream = e.demoStream;
        break;
    case ExchangeID::okx:
        // One REST origin; demo trading is chosen by the "x-simulated-trading" header.
        e.rest = url("https://www.okx.com");
        e.demoRest = e.rest;
        e.publicStream = url("wss://ws.okx.com:8443");
        e.demoStream = url("wss://wspap.okx.com:8443");
        e.privateStream = e.publicStream;
        e.demoPrivateStream = e.demoStream;
        break;
    case ExchangeID::bybit:
        e.rest = url("https://api.bybit.com");
        e.demoRest = url("https://api-testnet.bybit.com");
        e.publicStream = url("wss://stream.bybit.com");
        e.demoStream = url("wss://stream-testnet.bybit.com");
        e.privateStream = e.publicStream;
        e.demoPrivateStream = e.demoStream;
        break;
    case ExchangeID::bitget:
        // One REST origin; the demo account is chosen by the "paptrading" header. Its market's
        // prices come on the demo service's own stream host.
        e.rest = url("https://api.bitget.com");
        e.demoRest = e.rest;
        e.publicStream = url("wss://ws.bitget.com");
        e.demoStream = url("wss://wspap.bitget.com");
        e.privateStream = e.publicStream;
        e.demoPrivateStream = e.demoStream;
        break;
    case ExchangeID::bingx:
        e.rest = url("https://open-api.bingx.com");
        e.demoRest = url("https://open-api-vst.bingx.com");
        e.publicStream = url("wss://open-api-swap.bingx.com");
        e.demoStream = e.publicStream;
        e.privateStream = e.publicStream;
        e.demoPrivateStream = e.publicStream;
        break;
    }
    e.spotRest = venue == ExchangeID::binance ? url("https://api.binance.com") : e.rest;
    return e;
}

VenueEndpoints VenueEndpoints::loopback(ExchangeID venue, quint16 httpPort, quint16 wsPort)
{
    VenueEndpoints e;
    e.venue = venue;
    QUrl http;
    http.setScheme(QStringLiteral("http"));
    http.setHost(QStringLiteral("127.0.0.1"));
    http.setPort(httpPort);
    QUrl ws;
    ws.setScheme(QStringLiteral("ws"));
    ws.setHost(QStringLiteral("127.0.0.1"));
    ws.setPort(wsPort);
    e.rest = e.demoRest = e.spotRest = http;
    e.publicStream = e.demoStream = e.privateStream = e.demoPrivateStream = ws;
    return e;
}

QUrl VenueEndpoints::join(const QUrl &base, const QString &path, const QString &rawQuery)
{
    QUrl out = base;
    QString basePath = base.path();
    while (basePath.endsWith(QLatin1Char('/')))
        basePath.chop(1);
    out.setPath(basePath + path);
    if (!rawQuery.isEmpty())
        out.setQuery(rawQuery, QUrl::TolerantMode);
    return out;
}

} // namespace vellandor
