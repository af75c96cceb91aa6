#pragma once
// Named public routes of the arbitrage feed on one fake REST server.
//
// Several routes may share a path and differ by a query marker ("category=spot" against
// "category=linear"); a request goes to the route whose marker its raw query contains (the
// longest such marker; an empty marker matches any query). Each route answers its standing
// reply (a recorded-shape fixture, or a handler for per-symbol answers); tests script single
// failures, a standing failure, or a delay per route without touching the others.

#include "fakes/FakeHttpServer.h"

#include <QByteArray>
#include <QString>

#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <optional>

namespace vellandor::test {

class ArbRoutes {
public:
    explicit ArbRoutes(FakeHttpServer &server);

    // Adds route `name` for GET `path` when the raw query contains `marker`.
    void add(const QString &name, const QString &path, const QString &marker, FakeReply standing);
    void addHandler(const QString &name, const QString &path, const QString &marker, FakeHttpServer::Handler handler);

    // The next `times` answers of the route.
    void enqueue(const QString &name, FakeReply reply, int times = 1);
    // Every answer of the route from now on (until restore()).
    void setReply(const QString &name, FakeReply reply);
    // Back to the route's fixture or handler, without delay.
    void restore(const QString &name);
    // Delays every answer of the route by `ms`.
    void setDelay(const QString &name, int ms);

    // Requests the route has answered so far, and the last one of them.
    int count(const QString &name) const;
    QList<RecordedRequest> requests(const QString &name) const;

    FakeHttpServer &server() { return m_server; }

private:
    struct Route {
        QString path;
        QString marker;
        FakeReply standing;
        FakeHttpServer::Handler handler;
        std::optional<FakeReply> override_;
        std::deque<FakeReply> queue;
        int delayMs = 0;
        QList<RecordedRequest> seen;
    };
    Route &route(const QString &name);
    const Route *route(const QString &name) const;
    FakeReply answer(const RecordedRequest &request);
    void install(const QString &path);

    FakeHttpServer &m_server;
    // Shared with the server's handlers, which may outlive nothing but this object's state.
    std::shared_ptr<std::map<QString, Route>> m_routes = std::make_shared<std::map<QString, Route>>();
};

} // namespace vellandor::test
