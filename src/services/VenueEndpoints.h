#pragma once
// The hosts of one venue in one value. Every fetcher, adapter and quote client takes its REST
// and stream origins from here, so tests can point a venue at a fake on 127.0.0.1. The paths
// (such as "/fapi/v1/depth" or "/ws/v5/public") are added by the caller.

#include "models/Enums.h"

#include <QString>
#include <QUrl>

namespace vellandor {

struct VenueEndpoints {
    ExchangeID venue = ExchangeID::binance;
    QUrl rest;          // mainnet REST origin, e.g. https://fapi.binance.com
    QUrl demoRest;      // demo/testnet REST origin (the same as rest where the venue picks demo by header)
    QUrl publicStream;  // mainnet public WebSocket origin, e.g. wss://fstream.binance.com
    QUrl demoStream;    // demo/testnet public WebSocket origin
    QUrl privateStream; // private WebSocket origin where the venue has a separate one
    QUrl demoPrivateStream;
    QUrl spotRest;      // public spot REST origin (Binance serves spot on its own host; others: rest)

    bool operator==(const VenueEndpoints &) const = default;

    // The venues' real public hosts.
    static VenueEndpoints defaults(ExchangeID venue);
    // Every REST origin at http://127.0.0.1:httpPort, every stream at ws://127.0.0.1:wsPort.
    static VenueEndpoints loopback(ExchangeID venue, quint16 httpPort, quint16 wsPort = 0);

    // The REST origin for a request: the demo one when `demo` is set.
    QUrl restBase(bool demo = false) const { return demo ? demoRest : rest; }
    QUrl streamBase(bool demo = false) const { return demo ? demoStream : publicStream; }

    // `base` with `path` appended and an optional query text taken as it is (already encoded).
    static QUrl join(const QUrl &base, const QString &path, const QString &rawQuery = {});
    // rest + path (+ "?" + rawQuery).
    QUrl restUrl(const QString &path, const QString &rawQuery = {}, bool demo = false) const
    { return join(restBase(demo), path, rawQuery); }
};

} // namespace vellandor
