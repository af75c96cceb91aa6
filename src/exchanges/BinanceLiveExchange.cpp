#include "exchanges/BinanceLiveExchange.h"

#include "exchanges/LiveCrypto.h"
#include "platform/NumberText.h"

#include <nlohmann/json.hpp>

#include <cmath>
#include <limits>

namespace vellandor {

using nlohmann::json;

namespace {

const QString kRecvWindow = QStringLiteral("5000");
constexpr int kTradeCap = 250;

// The member `key` of an object, or null when the value is not an object or has no such member.
const json &field(const json &object, const char *key)
{
    static const json null;
    if (!object.is_object())
        return null;
    const auto it = object.find(key);
    return it == object.end() ? null : *it;
}

std::optional<double> num(const json &object, const char *key) { return LiveCrypto::dbl(field(object, key)); }
double numOr(const json &object, const char *key, double fallback)
{
    return num(object, key).value_or(fallback);
}
QString text(const json &object, const char *key) { return LiveCrypto::str(field(object, key)); }
void keep(double &target, std::optional<double> value)
{
    if (value)
        target = *value;
}

// Parses a reply body. Text that is not JSON is a payload the desk cannot read.
json parseBody(const QByteArray &body)
{
    json value = json::parse(body.begin(), body.end(), nullptr, false);
    if (value.is_discarded())
        throw ExchangeError::decoding();
    return value;
}

json requireObject(const QByteArray &body)
{
    json value = parseBody(body);
    if (!value.is_object())
        throw ExchangeError::decoding();
    return value;
}

// An array of objects, else nothing.
bool isArrayOfObjects(const json &value)
{
    if (!value.is_array())
        return false;
    for (const auto &row : value)
        if (!row.is_object())
            return false;
    return true;
}

QString sideText(Side side) { return side == Side::buy ? QStringLiteral("BUY") : QStringLiteral("SELL"); }

Date millisToDate(double ms) { return ms / 1000.0; }

// Why a protective stop did not go in, as the tail of a user-facing text: "was refused: <venue
// message>" for a venue refusal, "failed: <text>" otherwise (a timed-out or garbled answer may
// hide a stop that exists, so it is not called refused). Never the request URL.
QString exitFailure(const std::exception_ptr &error)
{
    try {
        std::rethrow_exception(error);
    } catch (const ExchangeError &e) {
        const bool refused = e.kind() == ExchangeError::Kind::api || e.kind() == ExchangeError::Kind::rejected;
        const QString verb = refused ? QStringLiteral("was refused") : QStringLiteral("failed");
        return verb + QStringLiteral(": ") + e.description();
    } catch (...) {
        return QStringLiteral("failed: Network error");
    }
}

std::optional<TradePrint> seedPrint(const json &row)
{
    const auto price = num(row, "p");
    const auto qty = num(row, "q");
    if (!price || !qty || *price <= 0 || *qty <= 0)
        return std::nullopt;
    const json &maker = field(row, "m");
    TradePrint print;
    print.price = *price;
    print.qty = *qty;
    print.isBuy = maker.is_boolean() ? !maker.get<bool>() : true;
    print.id = QStringLiteral("bn-") + text(row, "a");
    print.ts = millisToDate(numOr(row, "T", 0));
    return print;
}

} // namespace

BinanceLiveExchange::BinanceLiveExchange(VenueEndpoints endpoints, LivePeriods periods, ClockPtr clock)
    : rt(LiveRuntime::create(QStringLiteral("Binance idle"), periods, std::move(clock)))
    , m_endpoints(std::move(endpoints))
{
}

// ---------------------------------------------------------------------------------------------
// requests

bool BinanceLiveExchange::demo() const
{
    return rt->credentials() && rt->credentials()->testnet;
}

QUrl BinanceLiveExchange::restUrl(const QString &path) const
{
    return m_endpoints.restUrl(path, {}, demo());
}

QCoro::Task<json> BinanceLiveExchange::unsignedRequest(QByteArray method, QString path, LiveParams params,
                                                       bool wantArray)
{
    auto self = shared_from_this();
    LiveRequest request;
    request.method = method;
    request.url = restUrl(path);
    request.url.setQuery(makeQueryItems(params));
    const QByteArray body = co_await rt->data(std::move(request));
    json value = parseBody(body);
    if (wantArray ? !isArrayOfObjects(value) : !value.is_object())
        throw ExchangeError::decoding();
    co_return value;
}

QCoro::Task<QByteArray> BinanceLiveExchange::signedData(QByteArray method, QString path, LiveParams params)
{
    auto self = shared_from_this();
    const auto credentials = rt->credentials();
    if (!credentials || credentials->apiKey.isEmpty() || credentials->apiSecret.isEmpty())
        throw ExchangeError::missingCredentials();
    params[QStringLiteral("timestamp")] = QString::number(qint64(std::floor(rt->now() * 1000.0)));
    params[QStringLiteral("recvWindow")] = kRecvWindow;
    requireQuerySafe(params);
    const QString signedText = LiveCrypto::query(params);
    const QString signature = LiveCrypto::hmacHex(credentials->apiSecret, signedText);

    LiveRequest request;
    request.method = method;
    // The exact signed text goes on the wire; QUrl must not re-encode it.
    request.url = m_endpoints.restUrl(path, signedText + QStringLiteral("&signature=") + signature, demo());
    request.headers = {{"X-MBX-APIKEY", credentials->apiKey.toUtf8()}};
    request.secrets = requestSecrets(*credentials, signature);
    const std::vector<QString> secrets = request.secrets;
    const QByteArray body = co_await rt->data(std::move(request));

    // A venue refusal arrives as {"code": <negative>, "msg": ...}, even with status 200.
    const json value = json::parse(body.begin(), body.end(), nullptr, false);
    if (value.is_object()) {
        const json &code = field(value, "code");
        // (A large positive code is stored unsigned and must not wrap to a negative one.)
        if (code.is_number_integer() && !code.is_number_unsigned() && code.get<std::int64_t>() < 0)
            throw ExchangeError::api(LiveCrypto::scrub(text(value, "msg"), secrets));
    }
    co_return body;
}

QCoro::Task<json> BinanceLiveExchange::signedObject(QByteArray method, QString path, LiveParams params)
{
    auto self = shared_from_this();
    const QByteArray body = co_await signedData(std::move(method), std::move(path), std::move(params));
    co_return requireObject(body);
}

// ---------------------------------------------------------------------------------------------
// connection

QCoro::Task<void> BinanceLiveExchange::connect(QString symbol, std::optional<Credentials> credentials)
{
    auto self = shared_from_this();
    if (credentials && (credentials->apiKey.isEmpty() || credentials->apiSecret.isEmpty()))
        throw ExchangeError::missingCredentials();
    rt->setCredentials(credentials);
    rt->setSymbol(symbol);
    rt->markConnecting(QStringLiteral("Binance"));

    if (credentials)
        co_await signedObject(QByteArray("GET"), QStringLiteral("/fapi/v2/account"), LiveParams());
    else
        co_await refreshPublic();

    try {
        co_await seedTrades();
    } catch (...) {
        // The tape fills from the stream anyway.
    }

    startSocket();
    rt->startPoll([weak = weak_from_this()]() -> QCoro::Task<void> {
        if (auto adapter = weak.lock())
            co_await adapter->refresh();
    });

    rt->markLinked(QStringLiteral("Binance"), credentials);
}

QCoro::Task<void> BinanceLiveExchange::disconnect()
{
    auto self = shared_from_this();
    rt->disconnectIO();
    rt->markDisconnected(QStringLiteral("Binance"));
    co_return;
}

QCoro::Task<EngineSnapshot> BinanceLiveExchange::snapshot()
{
    co_return rt->snapshot();
}

std::vector<QUrl> BinanceLiveExchange::wsURLs() const
{
    const QString s = rt->symbol().toLower();
    const QString book = QStringLiteral("%1@depth20@100ms").arg(s);
    const QString market = QStringLiteral("%1@aggTrade/%1@ticker/%1@markPrice@1s").arg(s);
    const QUrl base = m_endpoints.streamBase(demo());
    if (demo())
        return {VenueEndpoints::join(base, QStringLiteral("/stream"), QStringLiteral("streams=") + book + u'/' + market)};
    // Mainnet serves each stream only under its category's route ("/public" for the book,
    // "/market" for the rest); a connection on any other path receives nothing of "/market".
    return {VenueEndpoints::join(base, QStringLiteral("/public/stream"), QStringLiteral("streams=") + book),
            VenueEndpoints::join(base, QStringLiteral("/market/stream"), QStringLiteral("streams=") + market)};
}

void BinanceLiveExchange::startSocket()
{
    const std::vector<QUrl> urls = wsURLs();
    for (std::size_t channel = 0; channel < urls.size(); ++channel) {
        LiveSocketOptions options;
        options.gunzip = false;
        options.onMessage = [weak = weak_from_this()](const QByteArray &message) {
            if (auto adapter = weak.lock())
                adapter->handleWS(message);
        };
        rt->startWS(urls[channel], std::move(options), int(channel));
    }
}

// ---------------------------------------------------------------------------------------------
// market data

QCoro::Task<void> BinanceLiveExchange::refresh()
{
    auto self = shared_from_this();
    co_await refreshPublic();
    co_await refreshAccount();
}

QCoro::Task<void> BinanceLiveExchange::refreshPublic()
{
    auto self = shared_from_this();
    const LiveParams symbolOnly{{QStringLiteral("symbol"), rt->symbol()}};
    LiveParams depthParams = symbolOnly;
    depthParams[QStringLiteral("limit")] = QStringLiteral("20");

    // Started together (tasks run eagerly), read in order; every one is awaited before a failure
    // is reported, so none outlives this run.
    auto bookTask = unsignedRequest(QByteArray("GET"), QStringLiteral("/fapi/v1/depth"), depthParams, false);
    auto premiumTask = unsignedRequest(QByteArray("GET"), QStringLiteral("/fapi/v1/premiumIndex"), symbolOnly, false);
    auto tickerTask = unsignedRequest(QByteArray("GET"), QStringLiteral("/fapi/v1/ticker/24hr"), symbolOnly, false);
    std::exception_ptr failure;
    json book, p, t;
    try { book = co_await std::move(bookTask); } catch (...) { failure = std::current_exception(); }
    try { p = co_await std::move(premiumTask); } catch (...) { if (!failure) failure = std::current_exception(); }
    try { t = co_await std::move(tickerTask); } catch (...) { if (!failure) failure = std::current_exception(); }
    if (failure)
        std::rethrow_exception(failure);

    auto bids = LiveCrypto::levels(field(book, "bids"));
    auto asks = LiveCrypto::levels(field(book, "asks"));
    const auto markPrice = num(p, "markPrice");
    const auto indexPrice = num(p, "indexPrice");
    const auto funding = num(p, "lastFundingRate");
    const auto nextFunding = num(p, "nextFundingTime");
    const auto lastPrice = num(t, "lastPrice");
    const auto high = num(t, "highPrice");
    const auto low = num(t, "lowPrice");
    const auto volume = num(t, "volume");
    const auto changePercent = num(t, "priceChangePercent");
    const auto openPrice = num(t, "openPrice");

    rt->update([&](EngineSnapshot &s) {
        if (!bids.empty())
            s.book.bids = std::move(bids);
        if (!asks.empty())
            s.book.asks = std::move(asks);
        keep(s.ticker.mark, markPrice);
        keep(s.ticker.index, indexPrice);
        keep(s.ticker.funding, funding);
        if (nextFunding && *nextFunding > 0)
            s.ticker.nextFunding = millisToDate(*nextFunding);
        if (lastPrice && *lastPrice > 0)
            s.ticker.last = *lastPrice;
        else if (s.ticker.last == 0)
            s.ticker.last = s.ticker.mark;
        keep(s.ticker.high24h, high);
        keep(s.ticker.low24h, low);
        keep(s.ticker.volume24h, volume);
        if (changePercent)
            s.ticker.change24h = *changePercent / 100.0;
        else if (openPrice && *openPrice > 0 && lastPrice)
            s.ticker.change24h = (*lastPrice - *openPrice) / *openPrice;
    });
}

QCoro::Task<void> BinanceLiveExchange::seedTrades()
{
    auto self = shared_from_this();
    LiveParams params;
    params[QStringLiteral("symbol")] = rt->symbol();
    params[QStringLiteral("limit")] = QStringLiteral("80");
    const json rows = co_await unsignedRequest(QByteArray("GET"), QStringLiteral("/fapi/v1/aggTrades"),
                                               params, true);
    std::vector<TradePrint> prints;
    const std::size_t first = rows.size() > 80 ? rows.size() - 80 : 0;
    for (std::size_t i = first; i < rows.size(); ++i)
        if (auto print = seedPrint(rows[i]))
            prints.push_back(std::move(*print));
    rt->appendTrades(std::move(prints), kTradeCap);
}

void BinanceLiveExchange::handleWS(const QByteArray &message)
{
    const json root = json::parse(message.begin(), message.end(), nullptr, false);
    if (!root.is_object())
        return;
    const json &data = field(root, "data");
    const json &d = data.is_object() ? data : root;
    const json &streamField = field(root, "stream");
    const std::string stream = streamField.is_string() ? streamField.get<std::string>() : std::string();
    const auto has = [&stream](const char *part) { return stream.find(part) != std::string::npos; };

    // Book: every depth20 message is a full picture of the sides it carries.
    if (has("depth") || d.contains("bids")) {
        auto bids = LiveCrypto::levels(d.contains("bids") ? field(d, "bids") : field(d, "b"));
        auto asks = LiveCrypto::levels(d.contains("asks") ? field(d, "asks") : field(d, "a"));
        const Date now = rt->now();
        rt->update([&](EngineSnapshot &s) { applyBook(s, std::move(bids), std::move(asks), now); });
    }

    if (has("markPrice")) {
        const auto mark = num(d, "p");
        const auto index = num(d, "i");
        const auto funding = num(d, "r");
        const auto next = num(d, "T");
        rt->update([&](EngineSnapshot &s) {
            keep(s.ticker.mark, mark);
            keep(s.ticker.index, index);
            keep(s.ticker.funding, funding);
            if (next && *next > 0)
                s.ticker.nextFunding = millisToDate(*next);
        });
    }

    if (has("@ticker")) {
        const auto last = num(d, "c");
        const auto high = num(d, "h");
        const auto low = num(d, "l");
        const auto volume = num(d, "v");
        const auto change = num(d, "P");
        rt->update([&](EngineSnapshot &s) {
            keep(s.ticker.last, last);
            keep(s.ticker.high24h, high);
            keep(s.ticker.low24h, low);
            keep(s.ticker.volume24h, volume);
            if (change)
                s.ticker.change24h = *change / 100.0;
        });
    }

    const json &event = field(d, "e");
    if (has("aggTrade") || (event.is_string() && event.get<std::string>() == "aggTrade")) {
        const double price = numOr(d, "p", 0);
        const double qty = numOr(d, "q", 0);
        if (!(price > 0 && qty > 0))
            return;
        const json &m = field(d, "m");
        const bool maker = m.is_boolean() ? m.get<bool>() : text(d, "m") == QLatin1String("true");
        TradePrint print;
        print.price = price;
        print.qty = qty;
        print.isBuy = !maker;
        const QString aggId = text(d, "a");
        print.id = !aggId.isEmpty() ? QStringLiteral("bn-") + aggId
                                    : QStringLiteral("bn-%1-%2-%3")
                                          .arg(text(d, "T"), shortestText(price), shortestText(qty));
        const auto time = num(d, "T");
        print.ts = time ? millisToDate(*time) : rt->now();
        rt->appendTrades({print}, kTradeCap);
        rt->update([price](EngineSnapshot &s) { s.ticker.last = price; });
    }
}

// ---------------------------------------------------------------------------------------------
// account

std::optional<Position> BinanceLiveExchange::parsePosition(const json &row)
{
    const auto amount = num(row, "positionAmt");
    if (!amount || *amount == 0)
        return std::nullopt;
    Position p;
    p.symbol = text(row, "symbol");
    p.side = *amount < 0 ? Side::sell : Side::buy;
    p.id = p.symbol + QLatin1Char('-') + rawValue(p.side);
    p.qty = std::fabs(*amount);
    p.entry = numOr(row, "entryPrice", 0);
    p.mark = numOr(row, "markPrice", 0);
    // Cut to the integer part; a value outside the int range is unreadable.
    const double leverage = numOr(row, "leverage", 1);
    p.leverage = (leverage >= 1 && leverage <= double(std::numeric_limits<int>::max())) ? int(leverage) : 1;
    p.margin = numOr(row, "isolatedMargin", 0);
    p.liqPrice = numOr(row, "liquidationPrice", 0);
    p.upnl = numOr(row, "unRealizedProfit", 0);
    p.realized = 0;
    if (const auto tp = num(row, "takeProfitPrice"); tp && *tp > 0)
        p.takeProfit = tp;
    if (const auto sl = num(row, "stopLossPrice"); sl && *sl > 0)
        p.stopLoss = sl;
    return p;
}

Order BinanceLiveExchange::parseOrder(const json &row)
{
    Order o;
    o.id = text(row, "orderId");
    o.clientId = text(row, "clientOrderId");
    o.symbol = text(row, "symbol");
    o.side = text(row, "side").toUpper() == QLatin1String("SELL") ? Side::sell : Side::buy;
    o.type = text(row, "type").toUpper() == QLatin1String("MARKET") ? OrderType::market : OrderType::limit;
    o.qty = numOr(row, "origQty", 0);
    o.filledQty = numOr(row, "executedQty", 0);
    o.price = numOr(row, "price", 0);
    o.status = OrderStatus::new_;
    const json &reduceOnly = field(row, "reduceOnly");
    o.reduceOnly = reduceOnly.is_boolean() && reduceOnly.get<bool>();
    o.createdAt = millisToDate(numOr(row, "time", 0));
    return o;
}

Order BinanceLiveExchange::parseAlgoOrder(const json &row)
{
    Order o;
    o.id = text(row, "algoId");
    o.clientId = text(row, "clientAlgoId");
    o.symbol = text(row, "symbol");
    o.side = text(row, "side").toUpper() == QLatin1String("SELL") ? Side::sell : Side::buy;
    o.type = OrderType::limit;
    o.qty = numOr(row, "quantity", 0);
    o.filledQty = numOr(row, "executedQty", 0);
    o.price = numOr(row, "price", 0);
    o.status = OrderStatus::new_;
    const json &reduceOnly = field(row, "reduceOnly");
    const json &closePosition = field(row, "closePosition");
    o.reduceOnly = (reduceOnly.is_boolean() && reduceOnly.get<bool>())
                   || (closePosition.is_boolean() && closePosition.get<bool>());
    const auto trigger = num(row, "triggerPrice");
    if (trigger && *trigger > 0) {
        if (text(row, "orderType").toUpper().startsWith(QLatin1String("TAKE_PROFIT")))
            o.takeProfit = trigger;
        else
            o.stopLoss = trigger;
    }
    o.createdAt = millisToDate(numOr(row, "createTime", 0));
    return o;
}

QCoro::Task<void> BinanceLiveExchange::refreshAccount()
{
    auto self = shared_from_this();
    if (!rt->credentials())
        co_return;
    const json account = co_await signedObject(QByteArray("GET"), QStringLiteral("/fapi/v2/account"), LiveParams());
    const auto equity = num(account, "totalMarginBalance");
    const auto available = num(account, "availableBalance");
    const double used = numOr(account, "totalInitialMargin", 0);
    const double upnl = numOr(account, "totalUnrealizedProfit", 0);
    rt->update([&](EngineSnapshot &s) {
        keep(s.balance.equity, equity);
        keep(s.balance.available, available);
        s.balance.usedMargin = used;
        s.balance.upnl = upnl;
    });

    const LiveParams symbolOnly{{QStringLiteral("symbol"), rt->symbol()}};
    const QByteArray positionBody = co_await signedData(QByteArray("GET"), QStringLiteral("/fapi/v2/positionRisk"), symbolOnly);
    const QByteArray orderBody = co_await signedData(QByteArray("GET"), QStringLiteral("/fapi/v1/openOrders"), symbolOnly);
    // Take-profit and stop-loss orders live in the algo service, listed apart from the plain ones.
    const QByteArray algoBody = co_await signedData(QByteArray("GET"), QStringLiteral("/fapi/v1/openAlgoOrders"), symbolOnly);
    const json positionRows = parseBody(positionBody);
    const json orderRows = parseBody(orderBody);
    const json algoRows = parseBody(algoBody);
    std::vector<Position> positions;
    std::vector<Order> orders;
    if (isArrayOfObjects(positionRows))
        for (const auto &row : positionRows)
            if (auto position = parsePosition(row))
                positions.push_back(std::move(*position));
    if (isArrayOfObjects(orderRows))
        for (const auto &row : orderRows)
            orders.push_back(parseOrder(row));
    std::set<QString> algoIds;
    if (isArrayOfObjects(algoRows))
        for (const auto &row : algoRows) {
            orders.push_back(parseAlgoOrder(row));
            algoIds.insert(orders.back().id);
        }
    if (isArrayOfObjects(algoRows)) {
        // The venue's list is the truth: ids of algo orders that triggered or went are dropped.
        std::lock_guard guard(m_algoLock);
        m_algoIds = std::move(algoIds);
    }
    rt->update([&](EngineSnapshot &s) {
        s.positions = std::move(positions);
        s.orders = std::move(orders);
    });
}

// ---------------------------------------------------------------------------------------------
// trading

QCoro::Task<void> BinanceLiveExchange::refreshAfterTrade()
{
    auto self = shared_from_this();
    try {
        co_await refresh();
    } catch (...) {
        // The venue has acted; reporting a failure now would make the desk send it again.
        // The next poll run brings the snapshot up to date.
    }
}

QCoro::Task<Order> BinanceLiveExchange::place(OrderRequest r)
{
    auto self = shared_from_this();
    LiveParams params{
        {QStringLiteral("symbol"), r.symbol},
        {QStringLiteral("side"), sideText(r.side)},
        {QStringLiteral("type"), r.type == OrderType::market ? QStringLiteral("MARKET") : QStringLiteral("LIMIT")},
        {QStringLiteral("quantity"), LiveCrypto::stringify(r.qty)},
        {QStringLiteral("positionSide"), QStringLiteral("BOTH")},
    };
    if (r.type == OrderType::limit && r.price) {
        params[QStringLiteral("price")] = LiveCrypto::stringify(*r.price);
        params[QStringLiteral("timeInForce")] = r.timeInForce;
    }
    if (r.reduceOnly)
        params[QStringLiteral("reduceOnly")] = QStringLiteral("true");

    const json reply = co_await signedObject(QByteArray("POST"), QStringLiteral("/fapi/v1/order"), params);

    // The order is live from here on. A failing take-profit or stop-loss must not read as a
    // failed order: the desk sends a fired trigger again after a transport error, which would
    // open a second position. It is reported as a refusal naming what is missing, after the
    // refresh has put the live order into the snapshot. A failed take-profit stops the sequence
    // (the stop-loss is then not sent).
    std::optional<QString> missingExit;
    if (r.takeProfit) {
        try {
            co_await protective(r.symbol, opposite(r.side), QStringLiteral("TAKE_PROFIT_MARKET"), *r.takeProfit);
        } catch (...) {
            missingExit = QStringLiteral("Binance order placed, but its take-profit ")
                          + exitFailure(std::current_exception());
            if (r.stopLoss)
                missingExit = *missingExit + QStringLiteral(" (its stop-loss was not sent)");
        }
    }
    if (!missingExit && r.stopLoss) {
        try {
            co_await protective(r.symbol, opposite(r.side), QStringLiteral("STOP_MARKET"), *r.stopLoss);
        } catch (...) {
            missingExit = QStringLiteral("Binance order placed, but its stop-loss ")
                          + exitFailure(std::current_exception());
        }
    }
    co_await refreshAfterTrade();
    if (missingExit)
        throw ExchangeError::api(*missingExit);

    Order order = Order::accepted(r, text(reply, "orderId"), text(reply, "clientOrderId"), rt->now());
    order.filledQty = numOr(reply, "executedQty", 0);
    co_return order;
}

QCoro::Task<QString> BinanceLiveExchange::protective(QString symbol, Side side, QString type, double stop)
{
    auto self = shared_from_this();
    // A conditional order of the algo service (POST /fapi/v1/algoOrder); the plain order endpoint
    // refuses stop and take-profit types.
    LiveParams params;
    params[QStringLiteral("algoType")] = QStringLiteral("CONDITIONAL");
    params[QStringLiteral("symbol")] = symbol;
    params[QStringLiteral("side")] = sideText(side);
    params[QStringLiteral("type")] = type;
    params[QStringLiteral("triggerPrice")] = LiveCrypto::stringify(stop);
    params[QStringLiteral("closePosition")] = QStringLiteral("true");
    params[QStringLiteral("workingType")] = QStringLiteral("MARK_PRICE");
    params[QStringLiteral("positionSide")] = QStringLiteral("BOTH");
    const json reply = co_await signedObject(QByteArray("POST"), QStringLiteral("/fapi/v1/algoOrder"), params);
    const QString algoId = text(reply, "algoId");
    if (!algoId.isEmpty()) {
        std::lock_guard guard(m_algoLock);
        m_algoIds.insert(algoId);
    }
    co_return algoId;
}

QCoro::Task<json> BinanceLiveExchange::openAlgoOrders(QString symbol)
{
    auto self = shared_from_this();
    const LiveParams symbolOnly{{QStringLiteral("symbol"), symbol}};
    const QByteArray body = co_await signedData(QByteArray("GET"), QStringLiteral("/fapi/v1/openAlgoOrders"), symbolOnly);
    const json rows = parseBody(body);
    if (!isArrayOfObjects(rows))
        throw ExchangeError::decoding();
    co_return rows;
}

QCoro::Task<void> BinanceLiveExchange::cancelAlgoOrder(QString algoId)
{
    auto self = shared_from_this();
    LiveParams params;
    params[QStringLiteral("algoId")] = algoId;
    co_await signedObject(QByteArray("DELETE"), QStringLiteral("/fapi/v1/algoOrder"), params);
    std::lock_guard guard(m_algoLock);
    m_algoIds.erase(algoId);
}

QCoro::Task<void> BinanceLiveExchange::cancelAlgoOrders(QString symbol, std::function<bool(const json &)> match)
{
    auto self = shared_from_this();
    const json rows = co_await openAlgoOrders(symbol);
    for (const auto &row : rows)
        if (!match || match(row))
            co_await cancelAlgoOrder(text(row, "algoId"));
}

bool BinanceLiveExchange::isAlgoOrder(const QString &id) const
{
    std::lock_guard guard(m_algoLock);
    return m_algoIds.count(id) > 0;
}

QCoro::Task<void> BinanceLiveExchange::cancel(QString orderId, QString symbol)
{
    auto self = shared_from_this();
    if (isAlgoOrder(orderId)) {
        requireQuerySafe({{QStringLiteral("symbol"), symbol}});
        co_await cancelAlgoOrder(orderId);
        co_await refreshAfterTrade();
        co_return;
    }
    LiveParams params;
    params[QStringLiteral("symbol")] = symbol;
    params[QStringLiteral("orderId")] = orderId;
    co_await signedObject(QByteArray("DELETE"), QStringLiteral("/fapi/v1/order"), params);
    co_await refreshAfterTrade();
}

QCoro::Task<void> BinanceLiveExchange::cancelAll(QString symbol)
{
    auto self = shared_from_this();
    LiveParams params;
    params[QStringLiteral("symbol")] = symbol;
    co_await signedObject(QByteArray("DELETE"), QStringLiteral("/fapi/v1/allOpenOrders"), params);
    // The plain cancel-all leaves the algo service's take-profit and stop-loss orders standing.
    std::optional<QString> missed;
    try {
        co_await cancelAlgoOrders(symbol, {});
    } catch (...) {
        missed = QStringLiteral("Binance cancelled the open orders, but cancelling its take-profit and stop-loss orders ")
                 + exitFailure(std::current_exception());
    }
    co_await refreshAfterTrade();
    if (missed)
        throw ExchangeError::api(*missed);
}

QCoro::Task<void> BinanceLiveExchange::closePosition(QString symbol)
{
    auto self = shared_from_this();
    const EngineSnapshot s = rt->snapshot();
    const auto it = std::find_if(s.positions.begin(), s.positions.end(),
                                 [&](const Position &p) { return p.symbol == symbol && p.qty > 0; });
    if (it == s.positions.end())
        throw ExchangeError::rejected(QStringLiteral("No Binance position"));
    OrderRequest request;
    request.symbol = symbol;
    request.side = opposite(it->side);
    request.type = OrderType::market;
    request.qty = it->qty;
    request.reduceOnly = true;
    request.timeInForce = QStringLiteral("GTC");
    co_await place(std::move(request));
    // With the position gone, its take-profit and stop-loss orders would open a new one when
    // they trigger; they are cancelled too.
    std::optional<QString> missed;
    try {
        co_await cancelAlgoOrders(symbol, [](const json &row) {
            const json &close = field(row, "closePosition");
            const json &reduce = field(row, "reduceOnly");
            return (close.is_boolean() && close.get<bool>()) || (reduce.is_boolean() && reduce.get<bool>());
        });
    } catch (...) {
        missed = QStringLiteral("Binance position closed, but cancelling its take-profit and stop-loss orders ")
                 + exitFailure(std::current_exception());
    }
    co_await refreshAfterTrade();
    if (missed)
        throw ExchangeError::api(*missed);
}

QCoro::Task<void> BinanceLiveExchange::setTPSL(QString symbol, std::optional<double> takeProfit,
                                               std::optional<double> stopLoss)
{
    auto self = shared_from_this();
    const EngineSnapshot s = rt->snapshot();
    const auto it = std::find_if(s.positions.begin(), s.positions.end(),
                                 [&](const Position &p) { return p.symbol == symbol; });
    if (it == s.positions.end())
        throw ExchangeError::rejected(QStringLiteral("No Binance position"));
    if (!takeProfit && !stopLoss) {
        co_await refresh(); // nothing was sent, so a failed refresh is the call's own failure
        co_return;
    }
    const Side exitSide = opposite(it->side);

    // Each call replaces the earlier close-position order of the same kind: the desk's trailing
    // stop calls this every time the stop moves, and the venue refuses a second close-position
    // order of one type in one direction. So the earlier one is cancelled first, then the new one
    // placed; an earlier order already at the asked price is kept as it is.
    const json standing = co_await openAlgoOrders(symbol);

    struct Kind {
        QString type, name;
        std::optional<double> price;
    };
    const Kind kinds[] = {{QStringLiteral("TAKE_PROFIT_MARKET"), QStringLiteral("take-profit"), takeProfit},
                          {QStringLiteral("STOP_MARKET"), QStringLiteral("stop-loss"), stopLoss}};
    QStringList done;
    std::exception_ptr onlyFailure;
    std::optional<QString> failure;
    for (const Kind &kind : kinds) {
        if (!kind.price)
            continue;
        std::vector<QString> earlier;
        bool kept = false;
        for (const auto &row : standing) {
            const json &close = field(row, "closePosition");
            if (text(row, "orderType") != kind.type || !(close.is_boolean() && close.get<bool>()))
                continue;
            const auto trigger = num(row, "triggerPrice");
            if (!kept && trigger && *trigger == *kind.price && text(row, "side") == sideText(exitSide))
                kept = true;
            else
                earlier.push_back(text(row, "algoId"));
        }
        bool cancelled = false;
        try {
            for (const QString &id : earlier) {
                co_await cancelAlgoOrder(id);
                cancelled = true;
            }
        } catch (...) {
            // The earlier order (or part of them) still protects the position: nothing new is
            // placed next to it.
            failure = QStringLiteral("Binance kept the earlier %1, because cancelling it ").arg(kind.name)
                      + exitFailure(std::current_exception());
            break;
        }
        if (kept) // already at the asked price (any duplicate of it is gone)
            continue;
        try {
            co_await protective(symbol, exitSide, kind.type, *kind.price);
            done << kind.name;
        } catch (...) {
            if (cancelled) {
                QString text = QStringLiteral("Binance cancelled the earlier %1, but the new one ").arg(kind.name)
                               + exitFailure(std::current_exception());
                if (text.endsWith(QLatin1Char('.')))
                    text.chop(1);
                failure = text + QStringLiteral(". The position now has no %1.").arg(kind.name);
            }
            else if (!done.isEmpty())
                failure = QStringLiteral("Binance %1 placed, but the %2 ").arg(done.join(QStringLiteral(" and ")), kind.name)
                          + exitFailure(std::current_exception());
            else
                onlyFailure = std::current_exception();
            break;
        }
    }
    if (onlyFailure)
        std::rethrow_exception(onlyFailure); // nothing changed at the venue: the error as it came
    co_await refreshAfterTrade();
    if (failure)
        throw ExchangeError::api(*failure);
}

} // namespace vellandor
