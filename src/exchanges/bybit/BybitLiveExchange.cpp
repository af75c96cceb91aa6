#include "exchanges/bybit/BybitLiveExchange.h"

#include "exchanges/LiveRuntime.h"
#include "platform/WebSocketClient.h"
#include "services/LiveCrypto.h"

#include <cmath>
#include <exception>

namespace vellandor {

using bybit::json;

namespace {

const QString kConnecting = QStringLiteral("Bybit connecting\u2026");

const json *member(const json &object, const char *key)
{
    if (!object.is_object())
        return nullptr;
    auto it = object.find(key);
    return it == object.end() ? nullptr : &*it;
}

// reply["result"]["list"] when it is an array, else an empty array.
const json &resultList(const json &reply)
{
    static const json empty = json::array();
    const json *result = member(reply, "result");
    const json *list = result ? member(*result, "list") : nullptr;
    return list && list->is_array() ? *list : empty;
}

// A message's payload object: the object itself, or the first element of an array of objects.
const json *payloadObject(const json *data)
{
    if (!data)
        return nullptr;
    if (data->is_object())
        return data;
    if (data->is_array() && !data->empty() && (*data)[0].is_object())
        return &(*data)[0];
    return nullptr;
}

const json *eitherKey(const json &object, const char *key, const char *fallback)
{
    const json *v = member(object, key);
    return v ? v : member(object, fallback);
}

// Topic "<prefix>.<symbol>" or "<prefix>.<depth>.<symbol>" for the connected symbol.
bool topicFor(const std::string &topic, std::string_view prefix, const std::string &symbol)
{
    if (topic.size() < prefix.size() + symbol.size() + 1 || topic.compare(0, prefix.size(), prefix) != 0
        || topic[prefix.size()] != '.')
        return false;
    return topic.compare(topic.size() - symbol.size() - 1, std::string::npos, "." + symbol) == 0;
}

std::vector<std::pair<std::string, std::string>> walletQuery()
{
    std::vector<std::pair<std::string, std::string>> q;
    q.emplace_back("accountType", "UNIFIED");
    return q;
}

} // namespace

BybitLiveExchange::BybitLiveExchange(VenueEndpoints endpoints, Timings timings, ClockPtr clock)
    : m_endpoints(std::move(endpoints)), m_timings(timings), m_clock(clock ? std::move(clock) : Clock::system())
{
    const Date now = m_clock->now();
    m_snapshot.ticker = Ticker::idle(now);
    m_snapshot.book.ts = now;
    m_snapshot.connection = ConnectionState::disconnected;
    m_snapshot.status = QStringLiteral("Bybit idle");
}

BybitLiveExchange::~BybitLiveExchange()
{
    m_pump.cancel();
    m_poll.cancel();
    if (m_ws)
        m_ws->close();
}

qint64 BybitLiveExchange::nowMs() const { return qint64(std::llround(m_clock->now() * 1000.0)); }

EngineSnapshot BybitLiveExchange::currentSnapshot() const
{
    std::lock_guard lock(m_lock);
    return m_snapshot;
}

QCoro::Task<EngineSnapshot> BybitLiveExchange::snapshot() { co_return currentSnapshot(); }

// ---- Requests ----

QCoro::Task<json> BybitLiveExchange::publicGET(QString path, Params query, CancelTokenPtr cancel)
{
    QString raw;
    for (const auto &[k, v] : query) {
        if (!raw.isEmpty())
            raw += u'&';
        raw += QString::fromStdString(k) + u'=' + QString::fromStdString(v);
    }
    HttpRequest req;
    req.method = HttpMethod::get;
    req.url = m_endpoints.restUrl(path, raw, useTestnet());
    req.cancel = std::move(cancel);
    // Unsigned: the request goes without key headers whatever the connection holds.
    HttpResponse r = co_await Http::request(std::move(req));
    co_return bybit::checkReply(r.status, r.body);
}

QCoro::Task<json> BybitLiveExchange::signedGET(QString path, Params query, CancelTokenPtr cancel)
{
    const std::string q = bybit::sortedQuery(query);
    HttpRequest req;
    req.method = HttpMethod::get;
    req.url = m_endpoints.restUrl(path, QString::fromStdString(q), useTestnet());
    req.cancel = std::move(cancel);
    co_return co_await send(std::move(req), QByteArray::fromStdString(q));
}

QCoro::Task<json> BybitLiveExchange::signedPOST(QString path, json body)
{
    const QByteArray payload = QByteArray::fromStdString(bybit::compactSorted(body));
    HttpRequest req;
    req.method = HttpMethod::post;
    req.url = m_endpoints.restUrl(path, {}, useTestnet());
    req.headers.append(std::pair<QByteArray, QByteArray>("Content-Type", "application/json"));
    req.body = payload;
    co_return co_await send(std::move(req), payload);
}

QCoro::Task<json> BybitLiveExchange::send(HttpRequest request, QByteArray payload)
{
    std::vector<QString> secrets;
    if (m_credentials) {
        auto s = bybit::signRequest(*m_credentials, nowMs(), payload);
        for (auto &h : s.headers)
            request.headers.append(std::move(h));
        secrets = {m_credentials->apiKey, m_credentials->apiSecret, s.signature};
    }
    HttpResponse r = co_await Http::request(std::move(request));
    try {
        co_return bybit::checkReply(r.status, r.body);
    } catch (const ExchangeError &e) {
        // The venue may echo the signed text (key included) in its refusal.
        if (e.kind() == ExchangeError::Kind::api)
            throw ExchangeError::api(bybit::scrub(e.payload(), secrets));
        throw;
    }
}

// ---- Connection ----

QCoro::Task<void> BybitLiveExchange::connect(QString symbol, std::optional<Credentials> credentials)
{
    auto self = shared_from_this();
    if (credentials && (credentials->apiKey.isEmpty() || credentials->apiSecret.isEmpty()))
        throw ExchangeError::missingCredentials();
    const std::uint64_t generation = ++m_generation;
    m_credentials = std::move(credentials);
    m_symbol = symbol;
    m_symbolText = symbol.toStdString();
    {
        std::lock_guard lock(m_lock);
        m_snapshot.connection = ConnectionState::connecting;
        m_snapshot.status = kConnecting;
    }
    co_await refreshPublic();
    if (generation != m_generation)
        throw Cancelled{};
    try {
        co_await seedTrades();
    } catch (...) {
        // A missing tape is no reason to refuse the connection.
    }
    if (generation != m_generation)
        throw Cancelled{};
    startPublicSocket();
    if (m_credentials) {
        std::exception_ptr failed;
        try {
            co_await signedGET(QStringLiteral("/v5/account/wallet-balance"), walletQuery());
        } catch (...) {
            failed = std::current_exception();
        }
        if (generation != m_generation)
            throw Cancelled{};
        if (failed) {
            // No stream may outlive a refused connect: the desk drops this adapter and would
            // otherwise leave a socket reconnecting forever behind it.
            closeStream();
            std::lock_guard lock(m_lock);
            m_snapshot.connection = ConnectionState::connecting;
            m_snapshot.status = kConnecting;
            std::rethrow_exception(failed);
        }
        startPoll(true);
        std::lock_guard lock(m_lock);
        m_snapshot.connection = ConnectionState::connected;
        m_snapshot.status = m_credentials->testnet ? QStringLiteral("Bybit testnet") : QStringLiteral("Bybit mainnet");
    } else {
        startPoll(false);
        std::lock_guard lock(m_lock);
        m_snapshot.connection = ConnectionState::connected;
        m_snapshot.status = QStringLiteral("Bybit public");
    }
}

QCoro::Task<void> BybitLiveExchange::disconnect()
{
    ++m_generation;
    m_poll.cancel();
    closeStream();
    std::lock_guard lock(m_lock);
    m_snapshot.connection = ConnectionState::disconnected;
    m_snapshot.status = QStringLiteral("Bybit disconnected");
    co_return;
}

void BybitLiveExchange::closeStream()
{
    m_pump.cancel();
    if (m_ws) {
        m_ws->close(QWebSocketProtocol::CloseCodeGoingAway);
        m_ws.reset();
    }
}

// ---- Public market data ----

QCoro::Task<void> BybitLiveExchange::refreshPublic(CancelTokenPtr cancel)
{
    const std::string sym = m_symbol.toStdString();
    auto bookTask = publicGET(QStringLiteral("/v5/market/orderbook"),
                              {{"category", "linear"}, {"symbol", sym}, {"limit", "50"}}, cancel);
    auto tickerTask = publicGET(QStringLiteral("/v5/market/tickers"), {{"category", "linear"}, {"symbol", sym}}, cancel);
    std::vector<QCoro::Task<json>> calls;
    calls.push_back(std::move(bookTask));
    calls.push_back(std::move(tickerTask));
    const std::vector<json> replies = co_await joinInOrder(std::move(calls));
    const json &book = replies[0];
    const json &ticker = replies[1];

    const json *bookObject = member(book, "result");
    if (bookObject && !bookObject->is_object())
        bookObject = nullptr;
    std::vector<BookLevel> bids, asks;
    if (bookObject) {
        bids = bybit::parseLevels(eitherKey(*bookObject, "b", "bids"));
        asks = bybit::parseLevels(eitherKey(*bookObject, "a", "asks"));
    }
    const json &list = resultList(ticker);
    const json *row = !list.empty() && list[0].is_object() ? &list[0] : nullptr;

    std::lock_guard lock(m_lock);
    // The stream owns the book once it has delivered one on its current socket: this reply may
    // be older than the stream's last frame and must not replace it.
    if (!m_streamBook.ready()) {
        if (!bids.empty())
            m_snapshot.book.bids = std::move(bids);
        if (!asks.empty())
            m_snapshot.book.asks = std::move(asks);
        m_snapshot.book.ts = m_clock->now();
    }
    if (row)
        bybit::applyTicker(m_snapshot.ticker, *row);
}

QCoro::Task<void> BybitLiveExchange::seedTrades()
{
    // Built before the co_await: GCC 12 cannot keep a braced list alive across one.
    Params query{{"category", "linear"}, {"symbol", m_symbolText}, {"limit", "80"}};
    json reply = co_await publicGET(QStringLiteral("/v5/market/recent-trade"), std::move(query));
    const json &rows = resultList(reply);
    std::vector<TradePrint> trades;
    // The venue lists the newest first; the tape keeps the oldest first.
    for (auto it = rows.rbegin(); it != rows.rend(); ++it)
        if (it->is_object())
            if (auto t = bybit::restTrade(*it))
                trades.push_back(std::move(*t));
    if (trades.empty())
        co_return;
    std::lock_guard lock(m_lock);
    appendTrades(std::move(trades));
}

void BybitLiveExchange::appendTrades(std::vector<TradePrint> trades)
{
    if (trades.empty())
        return;
    m_snapshot.ticker.last = trades.back().price;
    auto &held = m_snapshot.trades;
    held.insert(held.end(), std::make_move_iterator(trades.begin()), std::make_move_iterator(trades.end()));
    if (held.size() > bybit::kTradeLimit)
        held.erase(held.begin(), held.begin() + std::ptrdiff_t(held.size() - bybit::kTradeLimit));
}

void BybitLiveExchange::handleStreamMessage(const QByteArray &utf8)
{
    // Parsed without exceptions: a frame that is not JSON (or not UTF-8) is simply dropped.
    json msg = LiveCrypto::parse(utf8).value_or(json());
    const std::string topic = msg.is_object() ? bybit::text(msg, "topic").value_or(std::string()) : std::string();
    const std::string &symbol = m_symbolText;
    const json *data = msg.is_object() ? member(msg, "data") : nullptr;

    if (topicFor(topic, "orderbook", symbol)) {
        const json *object = payloadObject(data);
        if (!object) {
            std::lock_guard lock(m_lock);
            m_snapshot.connection = ConnectionState::connected;
            return;
        }
        // Deltas may carry any number of rows; only the published book is cut to the shown depth.
        constexpr std::size_t allRows = 10 * bybit::StreamBook::kMaxLevels;
        auto bids = bybit::parseLevels(eitherKey(*object, "b", "bids"), allRows);
        auto asks = bybit::parseLevels(eitherKey(*object, "a", "asks"), allRows);
        const auto type = bybit::text(msg, "type");
        const auto update = bybit::dbl(*object, "u");
        // Bybit restarts a book with a snapshot, or with update id 1 after a service restart.
        const bool whole = (type && *type == "snapshot") || (update && *update == 1);
        const Date now = m_clock->now();
        std::lock_guard lock(m_lock);
        m_snapshot.connection = ConnectionState::connected;
        if (m_streamBook.apply(whole, bids, asks)) {
            m_streamBook.publish(m_snapshot.book);
            m_snapshot.book.ts = now;
        }
        return;
    }
    if (topicFor(topic, "tickers", symbol)) {
        const json *object = payloadObject(data);
        std::lock_guard lock(m_lock);
        m_snapshot.connection = ConnectionState::connected;
        if (object)
            bybit::applyTicker(m_snapshot.ticker, *object);
        return;
    }
    if (topicFor(topic, "publicTrade", symbol) && data) {
        std::vector<TradePrint> trades;
        const Date now = m_clock->now();
        if (data->is_object()) {
            if (auto t = bybit::streamTrade(*data, now))
                trades.push_back(std::move(*t));
        } else if (data->is_array()) {
            for (const json &row : *data)
                if (row.is_object())
                    if (auto t = bybit::streamTrade(row, now))
                        trades.push_back(std::move(*t));
        }
        std::lock_guard lock(m_lock);
        m_snapshot.connection = ConnectionState::connected;
        appendTrades(std::move(trades));
        return;
    }
    std::lock_guard lock(m_lock);
    m_snapshot.connection = ConnectionState::connected;
}

void BybitLiveExchange::startPublicSocket()
{
    auto ws = std::make_shared<WebSocketClient>();
    if (m_ws)
        m_ws->close(QWebSocketProtocol::CloseCodeGoingAway);
    m_ws = ws;
    const QUrl url = VenueEndpoints::join(m_endpoints.streamBase(useTestnet()), QString::fromLatin1(streamPath));
    json sub = {{"op", "subscribe"},
                {"args", json::array({"orderbook.50." + m_symbol.toStdString(), "tickers." + m_symbol.toStdString(),
                                      "publicTrade." + m_symbol.toStdString()})}};
    const QString subscription = QString::fromStdString(sub.dump());
    {
        std::lock_guard lock(m_lock);
        // A new socket starts from the venue's next snapshot.
        m_streamBook.reset();
        if (m_snapshot.connection == ConnectionState::connecting
            || m_snapshot.connection == ConnectionState::disconnected)
            m_snapshot.connection = ConnectionState::connected;
    }
    std::weak_ptr<BybitLiveExchange> weak = weak_from_this();
    const Timings timings = m_timings;
    m_pump.start([weak, ws, url, subscription, timings](CancelTokenPtr token) {
        return readLoop(weak, ws, url, subscription, timings, std::move(token));
    });
}

QCoro::Task<void> BybitLiveExchange::readLoop(std::weak_ptr<BybitLiveExchange> weak,
                                              std::shared_ptr<WebSocketClient> ws, QUrl url, QString subscription,
                                              Timings timings, CancelTokenPtr token)
{
    TaskSlot ping; // cancelled when this loop ends
    bool opened = false;
    try {
        co_await ws->open(url, timings.streamOpen, token);
        opened = true;
    } catch (const Cancelled &) {
        co_return;
    } catch (...) {
        // An open that fails is handled like a receive failure below.
    }
    if (token->isCancelled())
        co_return;
    if (opened) {
        ws->sendText(subscription);
        ping.start([weak, ws, period = timings.ping](CancelTokenPtr t) { return pingLoop(weak, ws, period, std::move(t)); });
        while (true) {
            std::optional<WebSocketClient::Message> message = co_await ws->next(token);
            if (token->isCancelled())
                co_return;
            if (!message)
                break;
            auto self = weak.lock();
            if (!self)
                co_return;
            // Binary frames are read as UTF-8 text (never decompressed); the parser rejects
            // bytes that are not UTF-8.
            self->handleStreamMessage(message->data);
        }
    }
    ping.cancel();
    {
        auto self = weak.lock();
        if (!self)
            co_return;
        std::lock_guard lock(self->m_lock);
        self->m_snapshot.connection = ConnectionState::connecting;
        self->m_snapshot.status = QStringLiteral("Bybit WS reconnecting");
        self->m_streamBook.reset(); // the poll's book again until the next socket's snapshot
    }
    const bool waited = co_await sleepFor(timings.reconnect, token);
    if (!waited || token->isCancelled())
        co_return;
    auto self = weak.lock();
    if (!self)
        co_return;
    // Replaces this loop: the slot cancels our token and starts a new socket and loop.
    self->startPublicSocket();
}

QCoro::Task<void> BybitLiveExchange::pingLoop(std::weak_ptr<BybitLiveExchange> weak,
                                              std::shared_ptr<WebSocketClient> ws, std::chrono::milliseconds period,
                                              CancelTokenPtr token)
{
    while (true) {
        // Awaited into a variable: GCC 12 mishandles a co_await inside an if condition.
        const bool slept = co_await sleepFor(period, token);
        if (!slept || token->isCancelled() || weak.expired())
            co_return;
        if (ws->isOpen())
            ws->sendText(QStringLiteral(R"({"op":"ping"})"));
    }
}

void BybitLiveExchange::startPoll(bool priv)
{
    std::weak_ptr<BybitLiveExchange> weak = weak_from_this();
    const auto period = m_timings.poll;
    m_poll.start([weak, priv, period](CancelTokenPtr token) { return pollLoop(weak, priv, period, std::move(token)); });
}

QCoro::Task<void> BybitLiveExchange::pollLoop(std::weak_ptr<BybitLiveExchange> weak, bool priv,
                                              std::chrono::milliseconds period, CancelTokenPtr token)
{
    while (!token->isCancelled()) {
        {
            auto self = weak.lock();
            if (!self)
                co_return;
            try {
                if (priv)
                    co_await self->refreshPrivate(token);
                else
                    co_await self->refreshPublic(token);
            } catch (...) {
                // A failed pass changes nothing; the next one runs after the pause.
            }
        }
        if (token->isCancelled())
            co_return;
        const bool slept = co_await sleepFor(period, token);
        if (!slept)
            co_return;
    }
}

// ---- Account and trading ----

QCoro::Task<void> BybitLiveExchange::refreshPrivate(CancelTokenPtr cancel)
{
    auto walletTask = signedGET(QStringLiteral("/v5/account/wallet-balance"), walletQuery(), cancel);
    auto positionTask = signedGET(QStringLiteral("/v5/position/list"),
                                  {{"category", "linear"}, {"settleCoin", "USDT"}}, cancel);
    auto orderTask = signedGET(QStringLiteral("/v5/order/realtime"), {{"category", "linear"}, {"settleCoin", "USDT"}},
                               cancel);
    std::vector<QCoro::Task<json>> calls;
    calls.push_back(std::move(walletTask));
    calls.push_back(std::move(positionTask));
    calls.push_back(std::move(orderTask));
    const std::vector<json> replies = co_await joinInOrder(std::move(calls));
    const json &wallet = replies[0];
    const json &positions = replies[1];
    const json &orders = replies[2];

    std::vector<Position> pos;
    for (const json &entry : resultList(positions))
        if (entry.is_object())
            if (auto p = bybit::parsePosition(entry))
                pos.push_back(std::move(*p));
    std::vector<Order> ords;
    for (const json &entry : resultList(orders))
        if (entry.is_object())
            ords.push_back(bybit::parseOrder(entry));

    std::lock_guard lock(m_lock);
    bybit::applyWallet(m_snapshot.balance, wallet);
    m_snapshot.positions = std::move(pos);
    m_snapshot.orders = std::move(ords);
}

QCoro::Task<Order> BybitLiveExchange::place(OrderRequest request)
{
    auto self = shared_from_this();
    LiveCrypto::requireSendableOrder(request);
    json reply = co_await signedPOST(QStringLiteral("/v5/order/create"), bybit::orderBody(request));
    const json *result = member(reply, "result");
    json emptyObject = json::object();
    const json &r = result && result->is_object() ? *result : emptyObject;
    auto orderId = bybit::text(r, "orderId");
    auto linkId = bybit::text(r, "orderLinkId");
    co_await refreshAfterTrade(refreshPrivate());

    co_return Order::accepted(request,
                              orderId && !orderId->empty() ? QString::fromStdString(*orderId)
                                                           : QStringLiteral("unknown"),
                              linkId ? QString::fromStdString(*linkId) : QString(), m_clock->now());
}

QCoro::Task<void> BybitLiveExchange::cancel(QString orderId, QString symbol)
{
    auto self = shared_from_this();
    json body = {{"category", "linear"}, {"symbol", symbol.toStdString()}, {"orderId", orderId.toStdString()}};
    co_await signedPOST(QStringLiteral("/v5/order/cancel"), std::move(body));
    co_await refreshAfterTrade(refreshPrivate());
}

QCoro::Task<void> BybitLiveExchange::cancelAll(QString symbol)
{
    auto self = shared_from_this();
    json body = {{"category", "linear"}, {"symbol", symbol.toStdString()}};
    co_await signedPOST(QStringLiteral("/v5/order/cancel-all"), std::move(body));
    co_await refreshAfterTrade(refreshPrivate());
}

QCoro::Task<void> BybitLiveExchange::closePosition(QString symbol)
{
    auto self = shared_from_this();
    std::optional<Position> held;
    {
        std::lock_guard lock(m_lock);
        for (const Position &p : m_snapshot.positions)
            if (p.symbol == symbol && p.qty > 0) {
                held = p;
                break;
            }
    }
    if (!held)
        throw ExchangeError::rejected(QStringLiteral("No Bybit position"));
    co_await place(closingOrder(*held));
}

QCoro::Task<void> BybitLiveExchange::setTPSL(QString symbol, std::optional<double> takeProfit,
                                             std::optional<double> stopLoss)
{
    auto self = shared_from_this();
    co_await signedPOST(QStringLiteral("/v5/position/trading-stop"), bybit::stopBody(symbol, takeProfit, stopLoss));
    co_await refreshAfterTrade(refreshPrivate());
}

} // namespace vellandor
