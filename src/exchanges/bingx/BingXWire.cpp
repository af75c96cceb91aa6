#include "exchanges/bingx/BingXWire.h"

#include "platform/ExchangeError.h"
#include "platform/NumberText.h"
#include "services/BingXQuotes.h"

#include <QUrl>
#include <QUuid>

#include <algorithm>
#include <cmath>
#include <initializer_list>
#include <limits>
#include <string_view>

namespace vellandor::bingx {

using LiveCrypto::dbl;
using LiveCrypto::field;
using LiveCrypto::str;

namespace {

// The first of `keys` present in `object` (its value may still be unreadable), else nullptr.
const Json *firstOf(const Json &object, std::initializer_list<std::string_view> keys)
{
    return BingXQuotes::firstPresent(object, keys);
}

std::optional<double> numberOf(const Json &object, std::initializer_list<std::string_view> keys)
{
    return dbl(firstOf(object, keys));
}

double numberOr(const Json &object, std::initializer_list<std::string_view> keys, double fallback)
{
    return numberOf(object, keys).value_or(fallback);
}

void keepOrSet(double &target, std::optional<double> value)
{
    if (value)
        target = *value;
}

bool isArrayOfObjects(const Json *v)
{
    if (!v || !v->is_array())
        return false;
    for (const Json &e : *v)
        if (!e.is_object())
            return false;
    return true;
}

QString newUuid() { return QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper(); }

// Shortest round-trip text that always shows a fractional part (65000.0, 0.002).
QString pointText(double v)
{
    QString t = shortestText(v);
    if (!t.contains(u'.') && !t.contains(u'e') && !t.contains(u'E'))
        t += QStringLiteral(".0");
    return t;
}

bool positiveFinite(std::optional<double> v) { return v && std::isfinite(*v) && *v > 0; }

const Json &emptyObject()
{
    static const Json empty = Json::object();
    return empty;
}

} // namespace

// ---- Symbols ----

QString venueSymbol(const QString &deskSym) { return dashedSymbol(deskSym, QStringLiteral("-USDT")); }

QString deskSymbol(const QString &venueSym) { return undashedSymbol(venueSym); }

// ---- Requests ----

std::chrono::milliseconds recvWindowFor(std::chrono::milliseconds asked)
{
    return std::clamp(asked, std::chrono::milliseconds{1}, maxRecvWindow);
}

QString signedPayload(Params params, const QString &secret, qint64 timestampMs, std::chrono::milliseconds recvWindow)
{
    params[QStringLiteral("timestamp")] = QString::number(timestampMs);
    params[QStringLiteral("recvWindow")] = QString::number(qint64(recvWindowFor(recvWindow).count()));
    requireQuerySafe(params);
    const QString payload = LiveCrypto::query(params);
    return payload + QStringLiteral("&signature=") + LiveCrypto::hmacHex(secret, payload);
}

LiveRequest signedRequest(const VenueEndpoints &endpoints, const QByteArray &method, const QString &path,
                          const Params &params, const Credentials &credentials, qint64 timestampMs,
                          std::chrono::milliseconds recvWindow)
{
    const QString payload = signedPayload(params, credentials.apiSecret, timestampMs, recvWindow);
    LiveRequest req;
    req.method = method;
    if (method == "GET" || method == "DELETE") {
        req.url = endpoints.restUrl(path, payload, credentials.testnet);
    } else {
        req.url = endpoints.restUrl(path, {}, credentials.testnet);
        req.body = payload.toUtf8();
        req.headers.emplace_back(QByteArrayLiteral("Content-Type"),
                                 QByteArrayLiteral("application/x-www-form-urlencoded"));
    }
    req.headers.emplace_back(QByteArrayLiteral("X-BX-APIKEY"), credentials.apiKey.toUtf8());
    // The signature pair is always the last one.
    req.secrets = requestSecrets(credentials, payload.section(QStringLiteral("&signature="), -1));
    return req;
}

LiveRequest unsignedRequest(const VenueEndpoints &endpoints, bool demo, const QByteArray &method,
                            const QString &path, Params params, qint64 timestampMs)
{
    params[QStringLiteral("timestamp")] = QString::number(timestampMs);
    QStringList pairs;
    for (const auto &[k, v] : params)
        pairs << QString::fromLatin1(QUrl::toPercentEncoding(k)) + u'='
                     + QString::fromLatin1(QUrl::toPercentEncoding(v));
    LiveRequest req;
    req.method = method;
    req.url = endpoints.restUrl(path, pairs.join(u'&'), demo);
    return req;
}

bool dualSidePosition(const Json &reply)
{
    const Json *value = field(dataObject(reply), "dualSidePosition");
    if (value && value->is_boolean())
        return value->get<bool>();
    return value && str(value).toLower() == QStringLiteral("true");
}

Json checkReply(const QByteArray &body, bool write)
{
    std::optional<Json> doc = LiveCrypto::parse(body);
    if (!doc || !doc->is_object())
        throw ExchangeError::decoding();
    // Read as every venue code is read, so a code means one thing at any HTTP status. A code given
    // as a number or a text is a failure unless it reads as 0 (an empty text included).
    const Json *raw = field(*doc, "code");
    const QString code = codeText(*doc);
    if (raw && (raw->is_number() || raw->is_string()) && code != QStringLiteral("0")) {
        QString msg = str(field(*doc, "msg"));
        // A refusal never reaches the trader as an empty banner.
        if (msg.isEmpty())
            msg = QStringLiteral("BingX error ") + code;
        if (write && undecidedWriteCodes().contains(code))
            throw ExchangeError::outcomeUnknown(msg);
        throw ExchangeError::api(msg);
    }
    return std::move(*doc);
}

QString codeText(const Json &reply)
{
    const Json *code = field(reply, "code");
    return code ? venueCodeText(*code) : QString();
}

QStringList undecidedWriteCodes()
{
    return {QStringLiteral("109500")};
}

std::vector<int> undecidedWriteStatuses()
{
    return {504};
}

QStringList orderNotFoundCodes()
{
    return {QStringLiteral("109421"), QStringLiteral("80016")};
}

// ---- Client order ids ----

QString venueClientId(const QString &id)
{
    return id.toLower();
}

QString deskClientId(const QString &id)
{
    if (id.size() != 24 || !id.startsWith(QStringLiteral("vd")))
        return id;
    for (const QChar c : id)
        if (!((c >= u'a' && c <= u'z') || (c >= u'0' && c <= u'9')))
            return id;
    return id.toUpper();
}

bool sendableClientId(const QString &clientId)
{
    return !clientId.isEmpty() && clientId.size() <= 40;
}

Params orderQuery(const QString &venueSym, const QString &clientId)
{
    return {{QStringLiteral("symbol"), venueSym}, {QStringLiteral("clientOrderId"), venueClientId(clientId)}};
}

std::optional<Order> queriedOrder(const Json &reply)
{
    const Json *data = field(reply, "data");
    if (!data || !data->is_object())
        return std::nullopt;
    const Json *order = field(*data, "order");
    if (order && order->is_object())
        return parseOrder(*order);
    if (field(*data, "orderId") || field(*data, "orderID"))
        return parseOrder(*data);
    return std::nullopt;
}

OrderStatus orderStatus(const QString &venueStatus)
{
    const QString status = venueStatus.toUpper();
    if (status == QStringLiteral("PARTIALLY_FILLED"))
        return OrderStatus::partial;
    if (status == QStringLiteral("FILLED"))
        return OrderStatus::filled;
    if (status == QStringLiteral("CANCELED") || status == QStringLiteral("CANCELLED") || status == QStringLiteral("EXPIRED"))
        return OrderStatus::cancelled;
    return OrderStatus::new_;
}

// ---- Bodies ----

QString exitText(const QString &type, double stopPrice)
{
    return QStringLiteral("{\"type\":\"") + type + QStringLiteral("\",\"stopPrice\":")
           + LiveCrypto::orderText(stopPrice) + QStringLiteral(",\"workingType\":\"MARK_PRICE\"}");
}

Params orderParams(const OrderRequest &request, const QString &venueSym)
{
    if (!positiveFinite(request.qty))
        throw ExchangeError::rejected(QStringLiteral("Order quantity must be a positive number"));
    const bool hasPrice = request.type == OrderType::limit && request.price.has_value();
    if (hasPrice && !positiveFinite(request.price))
        throw ExchangeError::rejected(QStringLiteral("Order price must be a positive number"));
    if ((request.takeProfit && !positiveFinite(request.takeProfit))
        || (request.stopLoss && !positiveFinite(request.stopLoss)))
        throw ExchangeError::rejected(QStringLiteral("Exit price must be a positive number"));
    if (!request.clientId.isEmpty() && !sendableClientId(request.clientId))
        throw ExchangeError::rejected(QStringLiteral("The order's client id cannot be sent to BingX (1 to 40 characters): nothing was sent."));

    Params p;
    p[QStringLiteral("symbol")] = venueSym;
    p[QStringLiteral("side")] = request.side == Side::sell ? QStringLiteral("SELL") : QStringLiteral("BUY");
    p[QStringLiteral("positionSide")] = QStringLiteral("BOTH");
    p[QStringLiteral("type")] = request.type == OrderType::market ? QStringLiteral("MARKET") : QStringLiteral("LIMIT");
    p[QStringLiteral("quantity")] = LiveCrypto::orderText(request.qty);
    if (hasPrice) {
        p[QStringLiteral("price")] = LiveCrypto::orderText(*request.price);
        p[QStringLiteral("timeInForce")] = request.timeInForce;
    }
    if (request.reduceOnly)
        p[QStringLiteral("reduceOnly")] = QStringLiteral("true");
    if (!request.clientId.isEmpty())
        p[QStringLiteral("clientOrderId")] = venueClientId(request.clientId);
    if (request.takeProfit)
        p[QStringLiteral("takeProfit")] = exitText(QStringLiteral("TAKE_PROFIT_MARKET"), *request.takeProfit);
    if (request.stopLoss)
        p[QStringLiteral("stopLoss")] = exitText(QStringLiteral("STOP_MARKET"), *request.stopLoss);
    return p;
}

Params exitParams(const QString &venueSym, Side closingSide, const QString &type, double stopPrice)
{
    // closePosition closes whatever the position holds when it triggers; the venue refuses it
    // together with a quantity.
    return {
        {QStringLiteral("symbol"), venueSym},
        {QStringLiteral("side"), closingSide == Side::sell ? QStringLiteral("SELL") : QStringLiteral("BUY")},
        {QStringLiteral("positionSide"), QStringLiteral("BOTH")},
        {QStringLiteral("type"), type},
        {QStringLiteral("stopPrice"), LiveCrypto::orderText(stopPrice)},
        {QStringLiteral("closePosition"), QStringLiteral("true")},
        {QStringLiteral("workingType"), QStringLiteral("MARK_PRICE")},
    };
}

QStringList subscriptions(const QString &venueSym)
{
    QStringList out;
    for (const char *suffix : {"@depth20@500ms", "@ticker", "@trade"}) {
        Json msg = {{"id", newUuid().toStdString()},
                    {"reqType", "sub"},
                    {"dataType", (venueSym + QLatin1String(suffix)).toStdString()}};
        out << QString::fromStdString(msg.dump());
    }
    return out;
}

Order placedOrder(const OrderRequest &request, const Json &reply, Date now)
{
    const Json *obj = &dataObject(reply);
    // The venue nests the new order as data.order.
    if (const Json *inner = field(*obj, "order"); inner && inner->is_object())
        obj = inner;
    QString id = str(field(*obj, "orderID"));
    if (id.isEmpty())
        id = str(field(*obj, "orderId"));
    const QString echoed = deskClientId(str(field(*obj, "clientOrderId")));
    return Order::accepted(request, id, echoed.isEmpty() ? request.clientId : echoed, now);
}

// ---- Market data ----

const Json &unwrapData(const Json &reply)
{
    const Json *data = field(reply, "data");
    if (data && data->is_array() && !data->empty() && isArrayOfObjects(data))
        return data->front();
    if (data && data->is_object())
        return *data;
    return reply;
}

const Json &dataObject(const Json &reply)
{
    const Json *data = field(reply, "data");
    return data && data->is_object() ? *data : reply;
}

void mergePublic(EngineSnapshot &s, const Json &depthReply, const Json &premiumReply,
                 const Json &tickerReply, const QString &venueSym)
{
    const Json &book = dataObject(depthReply);
    const Json *prem = BingXQuotes::premiumRow(premiumReply, venueSym);
    // The ticker's row is the contract's own: a row naming another contract is not read.
    const Json *tickRow = BingXQuotes::premiumRow(tickerReply, venueSym);
    if (!tickRow) {
        const Json &first = unwrapData(tickerReply);
        tickRow = &first == &tickerReply || !field(first, "symbol") ? &first : &emptyObject();
    }
    const Json &tick = *tickRow;

    if (auto bids = BingXQuotes::levels(field(book, "bids")); !bids.empty())
        s.book.bids = std::move(bids);
    if (auto asks = BingXQuotes::levels(field(book, "asks")); !asks.empty())
        s.book.asks = std::move(asks);
    if (prem) {
        keepOrSet(s.ticker.mark, dbl(field(*prem, "markPrice")));
        keepOrSet(s.ticker.index, dbl(field(*prem, "indexPrice")));
        keepOrSet(s.ticker.funding, dbl(field(*prem, "lastFundingRate")));
        keepOrSet(s.ticker.nextFunding, BingXQuotes::nextFunding(*prem));
    }
    const auto last = numberOf(tick, {"lastPrice", "c", "close"});
    if (last && *last > 0)
        s.ticker.last = *last;
    else if (s.ticker.last == 0)
        s.ticker.last = s.ticker.mark;
    keepOrSet(s.ticker.high24h, numberOf(tick, {"highPrice", "h"}));
    keepOrSet(s.ticker.low24h, numberOf(tick, {"lowPrice", "l"}));
    keepOrSet(s.ticker.volume24h, numberOf(tick, {"volume", "v"}));
    keepOrSet(s.ticker.change24h, BingXQuotes::change24h(tick, {"priceChangePercent", "P"}, {"openPrice", "o"},
                                                         {"lastPrice", "c", "close"}));
}

std::optional<TradePrint> restTrade(const Json &item, const QString &fallbackId)
{
    const double price = numberOr(item, {"price", "p"}, 0);
    const double qty = numberOr(item, {"qty", "q", "volume"}, 0);
    if (!(price > 0 && qty > 0))
        return std::nullopt;
    // The aggressor is the seller when the buyer was the maker. The venue names the flag
    // "isBuyerMaker" (also documented as "buyerMaker"); a row without it has no side to show.
    const Json *maker = firstOf(item, {"isBuyerMaker", "buyerMaker"});
    std::optional<bool> buyerMaker;
    if (maker && maker->is_boolean())
        buyerMaker = maker->get<bool>();
    else if (maker && (str(maker) == QLatin1String("true") || str(maker) == QLatin1String("false")))
        buyerMaker = str(maker) == QLatin1String("true");
    if (!buyerMaker)
        return std::nullopt;
    TradePrint t;
    t.price = price;
    t.qty = qty;
    t.isBuy = !*buyerMaker;
    const QString id = str(firstOf(item, {"id", "tradeId"}));
    t.id = QStringLiteral("bx-") + (id.isEmpty() ? fallbackId : id);
    t.ts = numberOr(item, {"time", "T"}, 0) / 1000.0;
    return t;
}

std::vector<TradePrint> seedTrades(const Json &reply)
{
    std::vector<TradePrint> out;
    const Json *data = field(reply, "data");
    if (!isArrayOfObjects(data))
        return out;
    for (auto it = data->rbegin(); it != data->rend(); ++it)
        if (auto t = restTrade(*it, newUuid()))
            out.push_back(std::move(*t));
    return out;
}

std::optional<TradePrint> streamTrade(const Json &item, double nowMs)
{
    const double price = numberOr(item, {"p", "price"}, 0);
    const double qty = numberOr(item, {"q", "qty", "volume"}, 0);
    if (!(price > 0 && qty > 0))
        return std::nullopt;
    const Json *m = field(item, "m");
    bool maker = false;
    if (m && m->is_boolean())
        maker = m->get<bool>();
    else if (m)
        maker = str(m) == QStringLiteral("true");
    const QString side = str(field(item, "side")).toUpper();
    TradePrint t;
    t.price = price;
    t.qty = qty;
    t.isBuy = side == QStringLiteral("BUY") ? true : side == QStringLiteral("SELL") ? false : !maker;
    QString id = str(firstOf(item, {"t", "tradeId"}));
    if (id.isEmpty())
        id = str(field(item, "T")) + u'-' + pointText(price) + u'-' + pointText(qty);
    t.id = QStringLiteral("bx-") + id;
    const double v = numberOr(item, {"T", "time"}, nowMs);
    t.ts = v > 1e10 ? v / 1000.0 : v;
    return t;
}

StreamMessage readStream(const QString &text, double nowMs)
{
    StreamMessage out;
    std::optional<Json> doc = LiveCrypto::parse(text.toUtf8());
    if (!doc || !doc->is_object())
        return out;
    const QString dt = str(field(*doc, "dataType"));
    const Json *data = field(*doc, "data");
    const Json &payload = data && data->is_object() ? *data : *doc;
    if (dt.contains(QStringLiteral("depth"))) {
        out.bids = BingXQuotes::levels(firstOf(payload, {"bids", "b"}));
        out.asks = BingXQuotes::levels(firstOf(payload, {"asks", "a"}));
        // A frame that gives no level at all is no picture of the book: it changes nothing.
        if (!out.bids.empty() || !out.asks.empty())
            out.kind = StreamMessage::Kind::depth;
    } else if (dt.contains(QStringLiteral("ticker"))) {
        out.kind = StreamMessage::Kind::ticker;
        // Moved out, not copied: the document is dropped on return.
        out.tickerPayload = std::move(data && data->is_object() ? (*doc)["data"] : *doc);
    } else if (dt.contains(QStringLiteral("trade"))) {
        out.kind = StreamMessage::Kind::trades;
        if (isArrayOfObjects(data)) {
            for (const Json &item : *data)
                if (auto t = streamTrade(item, nowMs))
                    out.trades.push_back(std::move(*t));
        } else if (auto t = streamTrade(payload, nowMs)) {
            out.trades.push_back(std::move(*t));
        }
    }
    return out;
}

void mergeStreamTicker(Ticker &t, const Json &p)
{
    keepOrSet(t.last, numberOf(p, {"c", "lastPrice", "close"}));
    keepOrSet(t.high24h, numberOf(p, {"h", "high", "highPrice"}));
    keepOrSet(t.low24h, numberOf(p, {"l", "low", "lowPrice"}));
    keepOrSet(t.volume24h, numberOf(p, {"v", "volume"}));
    keepOrSet(t.change24h, BingXQuotes::change24h(p, {"P", "priceChangePercent"}, {"o", "openPrice"},
                                                  {"c", "lastPrice", "close"}));
}

bool isServerPing(const QString &text) { return text.trimmed() == QStringLiteral("Ping"); }

// ---- Account ----

Order parseOrder(const Json &item)
{
    Order o;
    o.id = str(field(item, "orderId"));
    if (o.id.isEmpty())
        o.id = str(field(item, "orderID"));
    o.clientId = deskClientId(str(field(item, "clientOrderId")));
    o.symbol = deskSymbol(str(field(item, "symbol")));
    o.side = str(field(item, "side")).toUpper() == QStringLiteral("SELL") ? Side::sell : Side::buy;
    o.type = str(field(item, "type")).toUpper() == QStringLiteral("MARKET") ? OrderType::market
                                                                            : OrderType::limit;
    o.qty = numberOr(item, {"origQty", "quantity"}, 0);
    o.filledQty = numberOr(item, {"executedQty"}, 0);
    o.price = numberOr(item, {"price"}, 0);
    o.status = orderStatus(str(field(item, "status")));
    o.reduceOnly = str(field(item, "reduceOnly")) == QStringLiteral("true");
    o.createdAt = numberOr(item, {"time"}, 0) / 1000.0;
    return o;
}

std::optional<Position> parsePosition(const Json &item)
{
    const auto amount = numberOf(item, {"positionAmt", "availableAmt"});
    if (!amount || *amount == 0)
        return std::nullopt;
    const bool isShort = str(field(item, "positionSide")).toUpper() == QStringLiteral("SHORT") || *amount < 0;
    const QString venueSym = str(field(item, "symbol"));
    Position p;
    p.id = venueSym + u'-' + (isShort ? QStringLiteral("sell") : QStringLiteral("buy"));
    p.symbol = deskSymbol(venueSym);
    p.side = isShort ? Side::sell : Side::buy;
    p.qty = std::fabs(*amount);
    p.entry = numberOr(item, {"avgPrice", "entryPrice"}, 0);
    p.mark = numberOr(item, {"markPrice"}, 0);
    // A leverage outside the int range is not a leverage; 1 stands in as for an absent one.
    const double lev = std::trunc(numberOr(item, {"leverage"}, 1));
    p.leverage = lev >= 1 && lev <= double(std::numeric_limits<int>::max()) ? int(lev) : 1;
    // The position's initial margin, which the venue fills for cross and isolated positions alike.
    p.margin = numberOr(item, {"initialMargin", "margin"}, 0);
    p.liqPrice = numberOr(item, {"liquidationPrice"}, 0);
    p.upnl = numberOr(item, {"unrealizedProfit"}, 0);
    p.realized = numberOr(item, {"realisedProfit"}, 0);
    return p;
}

AccountCycle readAccount(const Json &balanceReply, const Json &positionsReply, const Json &ordersReply)
{
    AccountCycle c;
    const Json *bd = field(balanceReply, "data");
    if (bd && bd->is_array() && !bd->empty() && isArrayOfObjects(bd))
        c.balance = bd->front();
    else if (bd && bd->is_object())
        c.balance = *bd;
    // The venue wraps the account in data.balance.
    if (c.balance) {
        if (const Json *inner = field(*c.balance, "balance"); inner && inner->is_object())
            c.balance = Json(*inner);
    }

    if (const Json *pd = field(positionsReply, "data"); pd && pd->is_array())
        for (const Json &item : *pd)
            if (item.is_object())
                if (auto p = parsePosition(item))
                    c.positions.push_back(std::move(*p));

    const auto orderRows = openOrderRows(ordersReply);
    for (const Json &item : orderRows)
        c.orders.push_back(parseOrder(item));
    attachExits(c.positions, orderRows);
    return c;
}

void attachExits(std::vector<Position> &positions, const std::vector<std::reference_wrapper<const Json>> &orders)
{
    for (Position &p : positions) {
        const bool isLong = p.side == Side::buy;
        const QString closing = isLong ? QStringLiteral("SELL") : QStringLiteral("BUY");
        const QString ownSide = isLong ? QStringLiteral("LONG") : QStringLiteral("SHORT");
        std::optional<double> takeProfit, stopLoss;
        for (const Json &row : orders) {
            if (deskSymbol(str(field(row, "symbol"))) != p.symbol || str(field(row, "side")).toUpper() != closing)
                continue;
            const QString positionSide = str(field(row, "positionSide")).toUpper();
            if (!positionSide.isEmpty() && positionSide != QStringLiteral("BOTH") && positionSide != ownSide)
                continue;
            const auto trigger = dbl(field(row, "stopPrice"));
            if (!positiveFinite(trigger))
                continue;
            const QString type = str(field(row, "type")).toUpper();
            // Of several exits of one kind, the one that triggers first is the one that protects.
            if (type == QStringLiteral("STOP_MARKET") || type == QStringLiteral("STOP")) {
                if (!stopLoss || (isLong ? *trigger > *stopLoss : *trigger < *stopLoss))
                    stopLoss = trigger;
            } else if (type == QStringLiteral("TAKE_PROFIT_MARKET") || type == QStringLiteral("TAKE_PROFIT")) {
                if (!takeProfit || (isLong ? *trigger < *takeProfit : *trigger > *takeProfit))
                    takeProfit = trigger;
            }
        }
        p.takeProfit = takeProfit;
        p.stopLoss = stopLoss;
    }
}

std::optional<QString> failedEntries(const Json &reply)
{
    const Json *failed = field(dataObject(reply), "failed");
    if (!failed || !failed->is_array() || failed->empty())
        return std::nullopt;
    QStringList named;
    for (const Json &entry : *failed) {
        if (!entry.is_object()) {
            const QString id = str(&entry);
            named << (id.isEmpty() ? QStringLiteral("?") : id);
            continue;
        }
        QString id = str(field(entry, "orderId"));
        if (id.isEmpty())
            id = str(field(entry, "positionId"));
        QString why = str(field(entry, "errorMessage"));
        if (why.isEmpty())
            why = str(field(entry, "errorCode"));
        QString text = id.isEmpty() ? QStringLiteral("?") : id;
        if (!why.isEmpty())
            text += QStringLiteral(" (") + why + u')';
        named << text;
    }
    return named.join(QStringLiteral(", "));
}

std::vector<std::reference_wrapper<const Json>> openOrderRows(const Json &reply)
{
    const Json *od = field(reply, "data");
    const Json *list = nullptr;
    if (const Json *orders = field(od, "orders"); isArrayOfObjects(orders))
        list = orders;
    else if (isArrayOfObjects(od))
        list = od;
    std::vector<std::reference_wrapper<const Json>> rows;
    if (list)
        rows.assign(list->begin(), list->end());
    return rows;
}

void applyAccount(EngineSnapshot &s, const AccountCycle &c)
{
    if (c.balance) {
        const Json &b = *c.balance;
        keepOrSet(s.balance.equity, numberOf(b, {"equity", "balance"}));
        keepOrSet(s.balance.available, numberOf(b, {"availableMargin", "available"}));
        s.balance.usedMargin = numberOr(b, {"usedMargin"}, 0);
        s.balance.upnl = numberOr(b, {"unrealizedProfit"}, 0);
    }
    s.positions = c.positions;
    s.orders = c.orders;
}

std::optional<Position> findPosition(const std::vector<Position> &positions, const QString &deskSym)
{
    for (const Position &p : positions)
        if (p.symbol == deskSym || deskSymbol(p.symbol) == deskSym)
            return p;
    return std::nullopt;
}

} // namespace vellandor::bingx
