#include "exchanges/bybit/BybitLiveExchange.h"

#include "services/LiveCrypto.h"

#include <algorithm>
#include <cmath>
#include <exception>

namespace vellandor {

using bybit::json;

namespace {

const QString kVenue = QStringLiteral("Bybit");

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

const QString kClientIdText = QStringLiteral(
    "The order's client id cannot be sent to Bybit (up to 36 letters, digits, \"-\" or \"_\"): nothing was sent.");

// Where the trader switches a contract back to one-way positions.
const QString kModeSetting = QStringLiteral("Bybit's derivatives trading settings (Position Mode)");

} // namespace

BybitLiveExchange::BybitLiveExchange(VenueEndpoints endpoints, LivePeriods periods, ClockPtr clock)
    : m_endpoints(std::move(endpoints)),
      m_rt(LiveRuntime::create(QStringLiteral("Bybit idle"), periods, std::move(clock)))
{
}

BybitLiveExchange::~BybitLiveExchange()
{
    m_rt->disconnectIO();
}

bool BybitLiveExchange::useTestnet() const
{
    const auto &credentials = m_rt->credentials();
    return credentials && credentials->testnet;
}

qint64 BybitLiveExchange::nowMs() const { return qint64(std::llround(m_rt->now() * 1000.0)); }

QCoro::Task<EngineSnapshot> BybitLiveExchange::snapshot() { co_return m_rt->snapshot(); }

std::chrono::milliseconds BybitLiveExchange::settleWindow() const
{
    const LivePeriods &periods = m_rt->periods();
    return periods.receiveWindow + periods.listingLag.value_or(bybit::kListingLag);
}

// ---- Requests ----

QCoro::Task<json> BybitLiveExchange::publicGET(QString path, Params query)
{
    QString raw;
    for (const auto &[k, v] : query) {
        if (!raw.isEmpty())
            raw += u'&';
        raw += QString::fromStdString(k) + u'=' + QString::fromStdString(v);
    }
    LiveRequest request = LiveRequest::get(m_endpoints.restUrl(path, raw, useTestnet()));
    // Unsigned: the request goes without key headers whatever the connection holds.
    const QByteArray body = co_await m_rt->data(std::move(request));
    co_return bybit::checkReply(200, body);
}

QCoro::Task<json> BybitLiveExchange::signedGET(QString path, Params query, std::optional<QString> answer)
{
    const std::string q = bybit::sortedQuery(query);
    LiveRequest request = LiveRequest::get(m_endpoints.restUrl(path, QString::fromStdString(q), useTestnet()));
    co_return co_await send(std::move(request), QByteArray::fromStdString(q), answer);
}

QCoro::Task<json> BybitLiveExchange::signedPOST(QString path, json body, std::optional<QString> answer)
{
    const QByteArray payload = QByteArray::fromStdString(bybit::compactSorted(body));
    LiveRequest request = LiveRequest::get(m_endpoints.restUrl(path, {}, useTestnet()));
    request.method = "POST";
    request.headers.emplace_back("Content-Type", "application/json");
    request.body = payload;
    co_return co_await send(std::move(request), payload, std::move(answer));
}

QCoro::Task<json> BybitLiveExchange::send(LiveRequest request, QByteArray payload, std::optional<QString> answer)
{
    const bool write = request.method != "GET";
    // The venue's own time-out and server error may answer a write with an HTTP error status
    // too: unknown, not refused.
    request.undecidedCodes = bybit::undecidedWriteCodes();
    // The answer the caller reads itself, whatever the HTTP status it comes with.
    if (answer)
        request.answerCodes = {*answer};
    std::vector<QString> secrets;
    if (const auto &credentials = m_rt->credentials()) {
        auto s = bybit::signRequest(*credentials, nowMs(), payload, m_rt->periods().receiveWindow);
        for (auto &h : s.headers)
            request.headers.push_back(std::move(h));
        secrets = requestSecrets(*credentials, s.signature);
        request.secrets = secrets;
    }
    const QByteArray body = co_await m_rt->data(std::move(request));
    try {
        if (answer) {
            // A code the caller reads as an answer (such as "no such order") comes back as it is.
            std::optional<json> parsed = LiveCrypto::parse(body);
            if (parsed && parsed->is_object() && bybit::retCode(*parsed) == *answer)
                co_return std::move(*parsed);
        }
        co_return bybit::checkReply(200, body, write);
    } catch (const ExchangeError &e) {
        // The venue may echo the signed text (key included) in its refusal.
        throw scrubbed(e, secrets);
    }
}

// ---- Connection ----

QCoro::Task<void> BybitLiveExchange::connect(QString symbol, std::optional<Credentials> credentials)
{
    auto self = shared_from_this();
    if (credentials && (credentials->apiKey.isEmpty() || credentials->apiSecret.isEmpty()))
        throw ExchangeError::missingCredentials();
    const std::uint64_t generation = ++m_generation;
    m_rt->setCredentials(credentials);
    m_rt->setSymbol(symbol);
    m_symbolText = symbol.toStdString();
    m_rt->markConnecting(kVenue);
    m_rt->update([](EngineSnapshot &s) { s.accountRead = false; }); // this connection's account is not read yet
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
    if (credentials) {
        // The keys are proven by a wallet read, then the contract's position mode is read: the
        // desk keeps one net position per contract, and an account holding this contract in
        // hedge mode would see every order refused. Its setting is never changed from here.
        std::exception_ptr failed;
        bool hedge = false;
        try {
            co_await signedGET(QStringLiteral("/v5/account/wallet-balance"), walletQuery());
            if (generation == m_generation)
                hedge = co_await hedgeMode();
        } catch (...) {
            failed = std::current_exception();
        }
        if (generation != m_generation)
            throw Cancelled{};
        if (failed || hedge) {
            // No stream may outlive a refused connect: the desk drops this adapter and would
            // otherwise leave a socket reconnecting forever behind it.
            m_rt->disconnectIO();
            if (failed) {
                m_rt->markConnecting(kVenue);
                std::rethrow_exception(failed);
            }
            throw m_rt->refused(hedgeModeError(kVenue, kModeSetting));
        }
        m_rt->startPoll(weak_from_this(), &BybitLiveExchange::refreshPrivate);
    } else {
        m_rt->startPoll(weak_from_this(), &BybitLiveExchange::refreshPublic);
    }
    m_rt->markLinked(kVenue, credentials, QStringLiteral("testnet"));
}

QCoro::Task<void> BybitLiveExchange::disconnect()
{
    ++m_generation;
    m_rt->disconnectIO();
    m_rt->markDisconnected(kVenue);
    m_rt->update([](EngineSnapshot &s) { s.accountRead = false; });
    co_return;
}

QCoro::Task<bool> BybitLiveExchange::hedgeMode()
{
    // Asked with a symbol, the position list answers whether or not a position is open: one
    // entry with positionIdx 0 in one-way mode, the buy (1) and sell (2) sides in hedge mode.
    Params query{{"category", "linear"}, {"symbol", m_symbolText}};
    const json reply = co_await signedGET(QStringLiteral("/v5/position/list"), std::move(query));
    for (const json &entry : resultList(reply))
        if (entry.is_object())
            if (auto index = bybit::dbl(entry, "positionIdx"); index && (*index == 1 || *index == 2))
                co_return true;
    co_return false;
}

// ---- Public market data ----

QCoro::Task<void> BybitLiveExchange::refreshPublic()
{
    auto self = shared_from_this();
    std::vector<QCoro::Task<json>> calls;
    calls.push_back(publicGET(QStringLiteral("/v5/market/orderbook"),
                              {{"category", "linear"}, {"symbol", m_symbolText}, {"limit", "50"}}));
    calls.push_back(publicGET(QStringLiteral("/v5/market/tickers"), {{"category", "linear"}, {"symbol", m_symbolText}}));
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

    // The stream owns the book once it has delivered one on its current socket: this reply may
    // be older than the stream's last frame and must not replace it.
    const Date now = m_rt->now();
    m_rt->updateFromRest([&](EngineSnapshot &s) {
        applyBook(s, std::move(bids), std::move(asks), now);
        if (row)
            bybit::applyTicker(s.ticker, *row);
    });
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
    appendTrades(std::move(trades));
}

void BybitLiveExchange::appendTrades(std::vector<TradePrint> trades)
{
    if (trades.empty())
        return;
    const double last = trades.back().price;
    m_rt->appendTrades(std::move(trades), int(bybit::kTradeLimit));
    m_rt->update([last](EngineSnapshot &s) { s.ticker.last = last; });
}

void BybitLiveExchange::handleStreamMessage(const QByteArray &utf8)
{
    // Parsed without exceptions: a frame that is not JSON (or not UTF-8) is simply dropped.
    json msg = LiveCrypto::parse(utf8).value_or(json());
    if (!msg.is_object())
        return;
    const std::string topic = bybit::text(msg, "topic").value_or(std::string());
    const std::string &symbol = m_symbolText;
    const json *data = member(msg, "data");

    if (topicFor(topic, "orderbook", symbol)) {
        const json *object = payloadObject(data);
        if (!object)
            return;
        // Deltas may carry any number of rows; only the published book is cut to the shown depth.
        constexpr std::size_t allRows = 10 * bybit::StreamBook::kMaxLevels;
        auto bids = bybit::parseLevels(eitherKey(*object, "b", "bids"), allRows);
        auto asks = bybit::parseLevels(eitherKey(*object, "a", "asks"), allRows);
        const auto type = bybit::text(msg, "type");
        const auto update = bybit::dbl(*object, "u");
        // Bybit restarts a book with a snapshot, or with update id 1 after a service restart.
        const bool whole = (type && *type == "snapshot") || (update && *update == 1);
        const Date now = m_rt->now();
        m_rt->updateStreamBook([&](EngineSnapshot &s) {
            if (!m_streamBook.apply(whole, bids, asks))
                return false; // a delta before this socket's first snapshot
            m_streamBook.publish(s.book);
            s.book.ts = now;
            return true;
        });
        return;
    }
    if (topicFor(topic, "tickers", symbol)) {
        if (const json *object = payloadObject(data))
            m_rt->update([object](EngineSnapshot &s) { bybit::applyTicker(s.ticker, *object); });
        return;
    }
    if (topicFor(topic, "publicTrade", symbol) && data) {
        std::vector<TradePrint> trades;
        const Date now = m_rt->now();
        if (data->is_object()) {
            if (auto t = bybit::streamTrade(*data, now))
                trades.push_back(std::move(*t));
        } else if (data->is_array()) {
            for (const json &row : *data)
                if (row.is_object())
                    if (auto t = bybit::streamTrade(row, now))
                        trades.push_back(std::move(*t));
        }
        appendTrades(std::move(trades));
    }
}

void BybitLiveExchange::startPublicSocket()
{
    const QUrl url = VenueEndpoints::join(m_endpoints.streamBase(useTestnet()), QString::fromLatin1(streamPath));
    std::weak_ptr<BybitLiveExchange> weak = weak_from_this();
    LiveSocketOptions options;
    options.gunzip = false; // binary frames are read as UTF-8 text, never inflated
    options.ping = QStringLiteral(R"({"op":"ping"})");
    options.reconnectStatus = QStringLiteral("Bybit WS reconnecting");
    options.openLimit = streamOpenLimit;
    options.onOpen = [weak] {
        auto self = weak.lock();
        if (!self)
            return;
        // A new socket starts from the venue's next snapshot.
        self->m_rt->update([&self](EngineSnapshot &) { self->m_streamBook.reset(); });
        const std::string symbol = self->m_symbolText;
        const json sub = {{"op", "subscribe"},
                          {"args", json::array({"orderbook.50." + symbol, "tickers." + symbol, "publicTrade." + symbol})}};
        self->m_rt->sendText(QString::fromStdString(sub.dump()));
    };
    options.onMessage = [weak](const QByteArray &text) {
        if (auto self = weak.lock())
            self->handleStreamMessage(text);
    };
    m_rt->startWS(url, std::move(options));
}

// ---- Account and trading ----

QCoro::Task<void> BybitLiveExchange::refreshPrivate()
{
    auto self = shared_from_this();
    // Passes overlap (the poll's and the one after a trade): one whose answers arrive after a
    // newer pass was applied is dropped.
    const LiveRuntime::AccountPass pass = m_rt->beginAccountPass();
    std::vector<QCoro::Task<json>> calls;
    calls.push_back(signedGET(QStringLiteral("/v5/account/wallet-balance"), walletQuery()));
    calls.push_back(signedGET(QStringLiteral("/v5/position/list"), {{"category", "linear"}, {"settleCoin", "USDT"}}));
    calls.push_back(signedGET(QStringLiteral("/v5/order/realtime"), {{"category", "linear"}, {"settleCoin", "USDT"}}));
    const std::vector<json> replies = co_await joinInOrder(std::move(calls));
    if (!m_rt->admitAccountPass(pass))
        co_return;
    const json &wallet = replies[0];
    const json &positions = replies[1];
    const json &orders = replies[2];

    std::vector<Position> pos;
    for (const json &entry : resultList(positions))
        if (entry.is_object())
            if (auto p = bybit::parsePosition(entry))
                pos.push_back(std::move(*p));
    // The list holds every USDT contract of the account; the connected contract's position comes
    // first, so whatever takes "the" position of the snapshot takes the one on the screen.
    const QString connected = m_rt->symbol();
    std::stable_partition(pos.begin(), pos.end(), [&connected](const Position &p) { return p.symbol == connected; });
    std::vector<Order> ords;
    for (const json &entry : resultList(orders))
        if (entry.is_object())
            ords.push_back(bybit::parseOrder(entry));

    m_rt->applyAccountPass(pass, [&](EngineSnapshot &s) {
        if (bybit::applyWallet(s.balance, wallet))
            s.accountRead = true;
        s.positions = std::move(pos);
        s.orders = std::move(ords);
    });
}

QCoro::Task<Order> BybitLiveExchange::place(OrderRequest request)
{
    auto self = shared_from_this();
    LiveCrypto::requireSendableOrder(request);
    m_rt->requireConnected();
    // Every order carries a client id, so that one whose answer is lost can be found by it.
    if (request.clientId.isEmpty())
        request.clientId = newClientOrderId();
    if (!bybit::sendableClientId(request.clientId))
        throw ExchangeError::rejected(kClientIdText);
    json reply = co_await signedPOST(QStringLiteral("/v5/order/create"), bybit::orderBody(request));
    const json *result = member(reply, "result");
    json emptyObject = json::object();
    const json &r = result && result->is_object() ? *result : emptyObject;
    auto orderId = bybit::text(r, "orderId");
    auto linkId = bybit::text(r, "orderLinkId");
    co_await refreshAfterTrade(refreshPrivate());

    Order order = Order::accepted(request,
                                  orderId && !orderId->empty() ? QString::fromStdString(*orderId)
                                                               : QStringLiteral("unknown"),
                                  linkId && !linkId->empty() ? QString::fromStdString(*linkId) : request.clientId,
                                  m_rt->now());
    if (request.reduceOnly) { // sent without exits (see bybit::orderBody)
        order.takeProfit.reset();
        order.stopLoss.reset();
    }
    co_return order;
}

QCoro::Task<std::optional<Order>> BybitLiveExchange::findOrder(QString clientId, QString symbol)
{
    auto self = shared_from_this();
    m_rt->requireConnected();
    if (clientId.isEmpty())
        throw ExchangeError::rejected(QStringLiteral("An order is looked up by its client id, and none was given."));
    if (!bybit::sendableClientId(clientId))
        throw ExchangeError::rejected(kClientIdText);
    // The open-order read answers by client id for working orders and the most recent closed
    // ones; after a restart of the venue's service the closed ones are kept only in the order
    // history. So the history is asked too before the venue is taken to hold no such order.
    static const char *const lookupPaths[] = {"/v5/order/realtime", "/v5/order/history"};
    for (const char *path : lookupPaths) {
        Params query{{"category", "linear"}, {"orderLinkId", clientId.toStdString()}};
        if (symbol.isEmpty())
            query.emplace_back("settleCoin", "USDT");
        else
            query.emplace_back("symbol", symbol.toStdString());
        const json reply = co_await signedGET(QString::fromLatin1(path), std::move(query), bybit::orderNotFoundCode);
        if (bybit::retCode(reply) == bybit::orderNotFoundCode)
            continue;
        const json *result = member(reply, "result");
        const json *list = result ? member(*result, "list") : nullptr;
        if (!list || !list->is_array())
            throw ExchangeError::decoding();
        for (const json &entry : *list)
            if (entry.is_object() && bybit::text(entry, "orderLinkId") == clientId.toStdString())
                co_return bybit::parseOrder(entry);
    }
    co_return std::nullopt;
}

QCoro::Task<void> BybitLiveExchange::cancel(QString orderId, QString symbol)
{
    auto self = shared_from_this();
    m_rt->requireConnected();
    json body = {{"category", "linear"}, {"symbol", symbol.toStdString()}, {"orderId", orderId.toStdString()}};
    co_await signedPOST(QStringLiteral("/v5/order/cancel"), std::move(body));
    co_await refreshAfterTrade(refreshPrivate());
}

QCoro::Task<void> BybitLiveExchange::cancelAll(QString symbol)
{
    auto self = shared_from_this();
    m_rt->requireConnected();
    json body = {{"category", "linear"}, {"symbol", symbol.toStdString()}};
    co_await signedPOST(QStringLiteral("/v5/order/cancel-all"), std::move(body));
    co_await refreshAfterTrade(refreshPrivate());
}

QCoro::Task<std::optional<Position>> BybitLiveExchange::heldPosition(QString symbol)
{
    auto self = shared_from_this();
    // The symbol goes into a signed query unencoded: a text that would add a parameter is refused.
    requireQuerySafe({{QStringLiteral("symbol"), symbol}});
    Params query{{"category", "linear"}, {"symbol", symbol.toStdString()}};
    const json reply = co_await signedGET(QStringLiteral("/v5/position/list"), std::move(query));
    // Asked for one contract the venue lists its position whether or not one is open (size 0
    // then); a reply without the list says nothing about the account.
    const json *result = member(reply, "result");
    const json *list = result ? member(*result, "list") : nullptr;
    if (!list || !list->is_array())
        throw ExchangeError::decoding();
    for (const json &entry : *list)
        if (entry.is_object())
            if (auto p = bybit::parsePosition(entry); p && p->symbol == symbol && p->qty > 0)
                co_return p;
    co_return std::nullopt;
}

QCoro::Task<void> BybitLiveExchange::closePosition(QString symbol)
{
    auto self = shared_from_this();
    m_rt->requireConnected();
    // Sized from the account as it stands now, not from the last poll: a fill the poll has not
    // read yet would be left open, and a position it has not read yet could not be closed. A read
    // that fails sends nothing.
    const std::optional<Position> held = co_await heldPosition(symbol);
    if (!held)
        throw ExchangeError::rejected(QStringLiteral("No Bybit position"));
    // The position's exits need no cancel of their own: the desk sets them on the position
    // ("tpslMode" Full, by the trading-stop request or attached to an order), and the venue's
    // "Set Trading Stop" page says of them "The system will cancel these orders if the position
    // is closed" (https://bybit-exchange.github.io/docs/v5/position/trading-stop).
    co_await place(closingOrder(*held));
}

QCoro::Task<void> BybitLiveExchange::setTPSL(QString symbol, std::optional<double> takeProfit,
                                             std::optional<double> stopLoss)
{
    auto self = shared_from_this();
    m_rt->requireConnected();
    // Neither exit given leaves both as they stand: there is nothing to ask the venue for, and a
    // trading request with no price in it only spends the trading rate. The account is read again.
    if (!takeProfit && !stopLoss) {
        co_await refreshPrivate();
        co_return;
    }
    // "Not modified" says the exits asked already stand as asked: the call has what it asked for.
    co_await signedPOST(QStringLiteral("/v5/position/trading-stop"), bybit::stopBody(symbol, takeProfit, stopLoss),
                        bybit::notModifiedCode);
    co_await refreshAfterTrade(refreshPrivate());
}

} // namespace vellandor
