#include "fakes/FakeArbRoutes.h"

#include <gtest/gtest.h>

namespace vellandor::test {

ArbRoutes::ArbRoutes(FakeHttpServer &server) : m_server(server) {}

void ArbRoutes::install(const QString &path)
{
    for (const auto &[name, r] : *m_routes)
        if (r.path == path)
            return; // the path's handler is already there
    std::weak_ptr<std::map<QString, Route>> routes = m_routes;
    m_server.setHandler("GET", path, [routes, path](const RecordedRequest &request) {
        auto all = routes.lock();
        if (!all)
            return FakeReply::json(R"({"error":"routes gone"})", 404);
        const QString query = QString::fromUtf8(request.rawQuery);
        Route *best = nullptr;
        for (auto &[name, r] : *all)
            if (r.path == path && query.contains(r.marker) && (!best || r.marker.size() > best->marker.size()))
                best = &r;
        if (!best)
            return FakeReply::json(R"({"error":"no route"})", 404);
        best->seen.append(request);
        FakeReply reply;
        if (!best->queue.empty()) {
            reply = best->queue.front();
            best->queue.pop_front();
        } else if (best->override_) {
            reply = *best->override_;
        } else if (best->handler) {
            reply = best->handler(request);
        } else {
            reply = best->standing;
        }
        if (best->delayMs > 0 && reply.delayMs == 0)
            reply.delayMs = best->delayMs;
        return reply;
    });
}

void ArbRoutes::add(const QString &name, const QString &path, const QString &marker, FakeReply standing)
{
    install(path);
    Route &r = (*m_routes)[name];
    r.path = path;
    r.marker = marker;
    r.standing = std::move(standing);
}

void ArbRoutes::addHandler(const QString &name, const QString &path, const QString &marker,
                           FakeHttpServer::Handler handler)
{
    install(path);
    Route &r = (*m_routes)[name];
    r.path = path;
    r.marker = marker;
    r.handler = std::move(handler);
}

ArbRoutes::Route &ArbRoutes::route(const QString &name)
{
    auto it = m_routes->find(name);
    if (it == m_routes->end()) {
        ADD_FAILURE() << "no arbitrage route " << name.toStdString();
        static Route none;
        return none;
    }
    return it->second;
}

const ArbRoutes::Route *ArbRoutes::route(const QString &name) const
{
    auto it = m_routes->find(name);
    return it == m_routes->end() ? nullptr : &it->second;
}

void ArbRoutes::enqueue(const QString &name, FakeReply reply, int times)
{
    Route &r = route(name);
    for (int i = 0; i < times; ++i)
        r.queue.push_back(reply);
}

void ArbRoutes::setReply(const QString &name, FakeReply reply) { route(name).override_ = std::move(reply); }

void ArbRoutes::restore(const QString &name)
{
    Route &r = route(name);
    r.override_.reset();
    r.queue.clear();
    r.delayMs = 0;
}

void ArbRoutes::setDelay(const QString &name, int ms) { route(name).delayMs = ms; }

int ArbRoutes::count(const QString &name) const
{
    const Route *r = route(name);
    return r ? int(r->seen.size()) : 0;
}

QList<RecordedRequest> ArbRoutes::requests(const QString &name) const
{
    const Route *r = route(name);
    return r ? r->seen : QList<RecordedRequest>{};
}

} // namespace vellandor::test
