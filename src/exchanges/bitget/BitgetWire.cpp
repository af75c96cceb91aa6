/*
 * Translates between the desk's types and the JSON of Bitget's REST and websocket interfaces; it
 * sends nothing itself. For a private request, a body or query is built and turned into text,
 * joined with a timestamp by prehash, signed, and placed in the headers, so the text signed must
 * be the text sent. Replies go through replyObject and checkCode before a reader, because the
 * readers turn missing fields into zeros, defaults or empty lists. Classic and unified accounts
 * have separate builders and readers that share helpers for common fields. Stream messages become
 * a StreamUpdate in parseStream, which applyStream then writes into the snapshot.
 */
#include "exchanges/bitget/BitgetWire.h"

#include "exchanges/LiveRuntime.h"
#include "platform/ExchangeError.h"
#include "platform/NumberText.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace vellandor::bitget {

using LiveCrypto::dbl;
using LiveCrypto::field;
using LiveCrypto::str;

namespace {

std::string s(const QString &text) { return text.toStdString(); }
QString lower(const QString &text) { return text.toLower(); }

// The objects of an array value (other entries skipped); empty for anything else.
std::vector<const Json *> objectsOf(const Json *value)
{
    // The pointers refer into `value` itself, so the JSON behind it must outlive the list and stay
    // unchanged while the list is in use.
    std::vector<const Json *> out;
    if (!value || !value->is_array())
        return out;
    for (const Json &row : *value)
        if (row.is_object())
            out.push_back(&row);
    return out;
}

// The first object of "data" when it is an array holding one, else "data" when it is an
// object, else an empty object. Read in place: the reference lives as long as `reply`.
const Json &firstRow(const Json &reply)
{
    // Static because the function returns a reference: a local empty object would be gone by the
    // time the caller reads it.
    static const Json none = Json::object();
    const Json *data = field(reply, "data");
    const auto rows = objectsOf(data);
    if (!rows.empty())
        return *rows.front();
    if (data && data->is_object())
        return *data;
    return none;
}

// Leaves `target` alone when the key gives no number, so a partial row updates what it carries and
// keeps earlier values instead of zeroing them.
void setIf(double &target, const Json &row, std::string_view key)
{
    if (const auto v = dbl(row, key))
        target = *v;
}

// The venue counts milliseconds and Date counts seconds with a fraction: 1700000000500 becomes
// 1700000000.5. The fallback is returned as it stands, so it must already be in seconds.
Date millisToDate(const Json &row, std::string_view key, Date fallback)
{
    const auto ms = dbl(row, key);
    return ms ? *ms / 1000.0 : fallback;
}

// Price and quantity of a trade row; nothing unless both read and are above 0.
std::optional<std::pair<double, double>> priceAndQty(const Json &row, std::string_view altQtyKey)
{
    // A missing price becomes 0 and then fails the test below. Writing the test as !(x > 0) rather
    // than x <= 0 also turns away NaN, for which both comparisons are false.
    const double price = dbl(row, "price").value_or(0);
    auto qty = dbl(row, "size");
    // The other key is tried only when "size" does not read. A "size" of 0 does read, so it is not
    // replaced and the row is dropped.
    if (!qty)
        qty = dbl(row, altQtyKey);
    if (!qty || !(price > 0) || !(*qty > 0))
        return std::nullopt;
    return std::make_pair(price, *qty);
}

// Reads one row of the fills reply. A side other than "buy" counts as a sell, and a row without a
// time gets 0, since no current time is passed in here.
std::optional<TradePrint> seedTrade(const Json &row)
{
    const auto pq = priceAndQty(row, "baseVolume");
    if (!pq)
        return std::nullopt;
    TradePrint t;
    t.id = tradePrefix + str(row, "tradeId");
    t.price = pq->first;
    t.qty = pq->second;
    t.isBuy = lower(str(row, "side")) == QLatin1String("buy");
    t.ts = millisToDate(row, "ts", 0);
    return t;
}

// Stream counterpart of seedTrade: the second quantity key is "qty", and a row without a time is
// stamped with `now`.
std::optional<TradePrint> streamTrade(const Json &row, Date now)
{
    const auto pq = priceAndQty(row, "qty");
    if (!pq)
        return std::nullopt;
    TradePrint t;
    const QString tradeId = str(row, "tradeId");
    // Without a trade id, one is made from the row's time and price, so the same print read twice
    // gets the same id.
    t.id = tradeId.isEmpty() ? tradePrefix + str(row, "ts") + QLatin1Char('-') + shortestText(pq->first)
                             : tradePrefix + tradeId;
    t.price = pq->first;
    t.qty = pq->second;
    t.isBuy = lower(str(row, "side")) == QLatin1String("buy");
    t.ts = millisToDate(row, "ts", now);
    return t;
}

// Prices go through the same formatter as the order quantities, so the numbers in a request body
// are all written as text in one form.
void putPrice(Json &body, const char *key, double value) { body[key] = LiveCrypto::orderTextStd(value); }

} // namespace

// ---- Names ----

QString deskSymbol(const QString &venueSymbol)
{
    // The venue's examples also write contracts in lower case ("ethusdt"); the desk's are upper.
    return venueSymbol.toUpper();
}

// ---- Signing ----

QString queryText(const Params &query)
{
    // An empty query gives no "?" at all. The "?" belongs to this text because prehash joins its
    // parts without adding separators, and the signed text has to match the requested address.
    if (query.empty())
        return {};
    return QLatin1Char('?') + LiveCrypto::query(query);
}

// Serialise once and use the same bytes for prehash and for the request. A body written
// differently after signing would no longer match its signature.
QByteArray bodyBytes(const Json &body)
{
    // nlohmann's objects keep their keys in a std::map, so dump() writes them in ascending order.
    return QByteArray::fromStdString(body.dump());
}

// The parts are joined in this fixed order with nothing between them: "1700000000500", "GET",
// "/p", "?symbol=BTCUSDT" and an empty body give "1700000000500GET/p?symbol=BTCUSDT". Pass
// queryText with its leading "?" and the method in the spelling that is to be signed.
QString prehash(const QString &timestamp, const QString &method, const QString &path,
                const QString &queryText, const QByteArray &body)
{
    return timestamp + method + path + queryText + QString::fromUtf8(body);
}

QString signature(const QString &secret, const QString &prehashText)
{
    return LiveCrypto::hmacBase64(secret, prehashText);
}

// Whole milliseconds, rounded down, in 64 bits because the value is far beyond a 32-bit integer:
// 1700000000.1234 gives "1700000000123". Take it once per request, since prehash and signedHeaders
// need the identical text.
QString timestampText(Date now)
{
    return QString::number(static_cast<qint64>(std::floor(now * 1000.0)));
}

// `sign` must have been made from this same `timestamp`, as both travel side by side in the
// headers. A missing passphrase is sent as an empty header rather than left out.
Headers signedHeaders(const Credentials &credentials, const QString &sign, const QString &timestamp)
{
    Headers h;
    h.emplace_back("Content-Type", "application/json");
    h.emplace_back("locale", "en-US");
    h.emplace_back("ACCESS-KEY", credentials.apiKey.toUtf8());
    h.emplace_back("ACCESS-SIGN", sign.toUtf8());
    h.emplace_back("ACCESS-TIMESTAMP", timestamp.toUtf8());
    h.emplace_back("ACCESS-PASSPHRASE", credentials.passphrase.value_or(QString()).toUtf8());
    if (credentials.testnet)
        h.emplace_back("paptrading", "1");
    return h;
}

// Unsigned requests carry the testnet marker too, so public data comes from the same environment
// as the account's orders. Without credentials there are no headers.
Headers publicHeaders(const std::optional<Credentials> &credentials)
{
    Headers h;
    if (credentials && credentials->testnet)
        h.emplace_back("paptrading", "1");
    return h;
}

// ---- Replies ----

Json replyObject(const QByteArray &body)
{
    // Valid JSON that is an array or a bare value is refused just like unreadable text, so the
    // readers can count on getting an object.
    auto doc = LiveCrypto::parse(body);
    if (!doc || !doc->is_object())
        throw ExchangeError::decoding();
    return std::move(*doc);
}

// A reply without "code" gives an empty text here, which is not "0", so it counts as failed.
bool codeOk(const Json &reply)
{
    // "00000", "0" and 0 are one code; a boolean false is none (venueCodeText reads it as nothing).
    return codeText(reply) == QLatin1String("0");
}

// Gives the code in venueCodeText's form, or an empty text when there is none, so that it can be
// looked up in the code lists below.
QString codeText(const Json &reply)
{
    const Json *value = field(reply, "code");
    return value ? venueCodeText(*value) : QString();
}

// Call this before handing the reply to a reader: a refused request would otherwise look like an
// account with no orders, no positions or no rows.
void checkCode(const Json &reply)
{
    if (!codeOk(reply))
        throw ExchangeError::api(str(reply, "msg"));
}

// ---- Request bodies ----

Json placeBody(const OrderRequest &request)
{
    // The classic order body. Keys that depend on the request are left out rather than sent empty,
    // so "price", "clientOid" and the presets appear only when there is something to say.
    const bool market = request.type == OrderType::market;
    Json body = Json::object();
    body["symbol"] = s(request.symbol);
    body["productType"] = s(product);
    body["marginMode"] = "crossed";
    body["marginCoin"] = s(marginCoin);
    body["size"] = LiveCrypto::orderTextStd(request.qty);
    body["side"] = request.side == Side::buy ? "buy" : "sell";
    body["orderType"] = market ? "market" : "limit";
    // A market order takes what it can at once and drops the rest; a limit order rests until it is
    // filled or cancelled.
    body["force"] = market ? "ioc" : "gtc";
    body["reduceOnly"] = request.reduceOnly ? "YES" : "NO";
    // This is the id that orderDetailQuery searches by. An order sent without it cannot be found
    // that way later.
    if (!request.clientId.isEmpty())
        body["clientOid"] = s(request.clientId);
    if (request.type == OrderType::limit && request.price)
        putPrice(body, "price", *request.price);
    // Exits are attached only to orders that may open or enlarge a position. A reduce-only order
    // just shrinks one, so its takeProfit and stopLoss are dropped without an error.
    if (request.takeProfit && !request.reduceOnly)
        putPrice(body, "presetStopSurplusPrice", *request.takeProfit);
    if (request.stopLoss && !request.reduceOnly)
        putPrice(body, "presetStopLossPrice", *request.stopLoss);
    return body;
}

Json cancelBody(const QString &symbol, const QString &orderId)
{
    return Json{{"symbol", s(symbol)}, {"productType", s(product)}, {"orderId", s(orderId)}};
}

Json cancelAllBody(const QString &symbol)
{
    return Json{{"symbol", s(symbol)}, {"productType", s(product)}, {"marginCoin", s(marginCoin)}};
}

Json closePositionsBody(const QString &symbol)
{
    // Names the contract alone, with neither a side nor a quantity.
    return Json{{"symbol", s(symbol)}, {"productType", s(product)}};
}

namespace {
// What a new and a moved position exit both carry: the contract and a trigger on the mark price.
Json exitBody(const QString &symbol, double triggerPrice)
{
    Json body = Json::object();
    body["marginCoin"] = s(marginCoin);
    body["productType"] = s(product);
    body["symbol"] = s(symbol);
    putPrice(body, "triggerPrice", triggerPrice);
    body["triggerType"] = "mark_price";
    return body;
}
} // namespace

// `planType` is sent as given, but positionPlanRows reads back only "pos_profit" and "pos_loss",
// so an exit placed under another type would not be found by it.
Json tpslBody(const QString &symbol, const QString &planType, double triggerPrice, Side holdSide)
{
    Json body = exitBody(symbol, triggerPrice);
    body["planType"] = s(planType);
    body["holdSide"] = holdSide == Side::buy ? "buy" : "sell";
    return body;
}

// The plan is identified by its order id, so unlike tpslBody this body carries no plan type and no
// side.
Json modifyTpslBody(const QString &symbol, const QString &orderId, double triggerPrice)
{
    Json body = exitBody(symbol, triggerPrice);
    body["orderId"] = s(orderId);
    body["size"] = "";
    return body;
}

std::vector<PositionPlan> positionPlanRows(const Json &reply, const QString &symbol)
{
    const Json *data = field(reply, "data");
    const Json *list = nullptr;
    // The rows may sit in "data.entrustedList" or in "data" itself. An "entrustedList" that is not
    // an array is passed over, and when neither place holds an array the result is an empty list.
    if (const Json *entrusted = field(data, "entrustedList"); entrusted && entrusted->is_array())
        list = entrusted;
    else if (data && data->is_array())
        list = data;
    std::vector<PositionPlan> out;
    for (const Json *row : objectsOf(list)) {
        PositionPlan plan;
        plan.orderId = str(*row, "orderId");
        // Lower-cased before it is compared and stored, so positionPlans groups by one spelling of
        // each type.
        plan.planType = lower(str(*row, "planType"));
        // Without an id a plan can be neither moved nor cancelled, so it is of no use here. Both
        // symbols are upper-cased, so a row for "ethusdt" matches a request for "ETHUSDT".
        if (plan.orderId.isEmpty() || deskSymbol(str(*row, "symbol")) != symbol.toUpper())
            continue;
        if (plan.planType != QLatin1String("pos_profit") && plan.planType != QLatin1String("pos_loss"))
            continue;
        // A plan whose trigger price does not read is still returned, because cancelling it needs
        // only the id and the type.
        if (const auto price = dbl(*row, "triggerPrice"); price && *price > 0)
            plan.triggerPrice = price;
        out.push_back(std::move(plan));
    }
    return out;
}

// Groups the ids by plan type, in the reply's order. A type with no plan has no key, so look it up
// with find() rather than expecting an empty list.
std::map<QString, std::vector<QString>> positionPlans(const Json &reply, const QString &symbol)
{
    std::map<QString, std::vector<QString>> out;
    for (const PositionPlan &plan : positionPlanRows(reply, symbol))
        out[plan.planType].push_back(plan.orderId);
    return out;
}

Json cancelPlanBody(const QString &symbol, const QString &orderId, const QString &planType)
{
    // The ids go in a list of objects even for a single order. Json::array states that outright
    // instead of leaving it to how nlohmann reads nested braces.
    return Json{{"orderIdList", Json::array({Json{{"orderId", s(orderId)}}})},
                {"symbol", s(symbol)},
                {"productType", s(product)},
                {"marginCoin", s(marginCoin)},
                {"planType", s(planType)}};
}

// Builds on the classic order-not-found codes, so a code added there also counts here.
// saysNotExist adds the unified ones.
QStringList planGoneCodes()
{
    return orderNotFoundCodes(false) + QStringList{QStringLiteral("43020"), QStringLiteral("43025")};
}

// The channel names have to match what parseStream looks for: "ticker" and "trade" exactly, the
// book by its "books" prefix, so its depth can change without touching the parser.
QByteArray subscription(const QString &symbol)
{
    Json args = Json::array();
    for (const char *channel : {"books15", "ticker", "trade"})
        args.push_back(Json{{"instType", s(product)}, {"channel", channel}, {"instId", s(symbol)}});
    return QByteArray::fromStdString(Json{{"op", "subscribe"}, {"args", args}}.dump());
}

// The unified stream names its feeds by "topic" instead of "channel". parseStream tells the two
// streams apart by that very difference.
QByteArray unifiedSubscription(const QString &symbol)
{
    Json args = Json::array();
    for (const char *topic : {"books50", "ticker", "publicTrade"})
        args.push_back(Json{{"instType", "usdt-futures"}, {"topic", topic}, {"symbol", s(symbol.toUpper())}});
    return QByteArray::fromStdString(Json{{"op", "subscribe"}, {"args", args}}.dump());
}

// ---- Order look-up by client id ----

Params orderDetailQuery(const QString &symbol, const QString &clientId)
{
    // Searches by the client id that placeBody sent, which the caller knows even when no reply
    // ever brought back an order id.
    return {{QStringLiteral("symbol"), symbol.toUpper()},
            {QStringLiteral("productType"), product},
            {QStringLiteral("clientOid"), clientId}};
}

Params unifiedOrderInfoQuery(const QString &clientId)
{
    return {{QStringLiteral("clientOid"), clientId}};
}

// The two account kinds report a missing order with different codes, so the caller has to say
// which kind it is asking.
QStringList orderNotFoundCodes(bool unified)
{
    if (unified)
        return {QStringLiteral("25204")};
    return {QStringLiteral("40109"), QStringLiteral("43001")};
}

// Kept as text because listsUndecided compares these with the output of venueCodeText.
QStringList undecidedWriteCodes()
{
    return {QStringLiteral("40010"), QStringLiteral("40725"), QStringLiteral("45001")};
}

// Text that matches none of the known words, including an empty one, reads as a new order. A
// status the venue adds later would therefore show as still open until it is listed here.
OrderStatus orderStatus(const QString &text)
{
    const QString status = lower(text);
    if (status == QLatin1String("partially_filled"))
        return OrderStatus::partial;
    if (status == QLatin1String("filled"))
        return OrderStatus::filled;
    if (status == QLatin1String("canceled") || status == QLatin1String("cancelled"))
        return OrderStatus::cancelled;
    return OrderStatus::new_;
}

// Gives nothing when "data" is no object or has no order id, so the caller can tell "no such
// order" from an order whose other fields are missing.
std::optional<Order> orderDetail(const Json &reply)
{
    const Json *data = field(reply, "data");
    if (!data || !data->is_object() || str(*data, "orderId").isEmpty())
        return std::nullopt;
    return parseOrder(*data);
}

// ---- Account readers ----

namespace {
// What a Classic and a unified position row write alike: the size ("total", else "available"; a
// flat row gives nothing), the side (`sideKey` reads "sell"/"short" for a short), the mark, the
// leverage and the liquidation price. The row's contract is `symbol`, in the desk's name.
std::optional<Position> positionBasics(const Json &row, QString symbol, std::string_view sideKey)
{
    std::optional<double> size = dbl(row, "total");
    // "available" stands in only when "total" is not found. A "total" of 0 stays 0, so a flat row
    // is not brought back by its other field.
    if (!field(row, "total"))
        size = dbl(row, "available");
    // A flat row, or a size that does not read as more than nothing, is no position.
    if (!size || !(std::abs(*size) > 0))
        return std::nullopt;

    const QString side = lower(str(row, sideKey));
    Position p;
    // The side comes from the text alone and the sign of the size is ignored: a total of -2 with
    // the side "long" is a buy position of 2. Unknown or missing text reads as a buy.
    p.side = side == QLatin1String("sell") || side == QLatin1String("short") ? Side::sell : Side::buy;
    p.symbol = std::move(symbol);
    // The side is part of the id so that a long and a short held on one contract in hedge mode
    // stay apart, as "BTCUSDT-buy" and "BTCUSDT-sell". It is built from p.symbol because `symbol`
    // has just been moved from.
    p.id = p.symbol + QLatin1Char('-') + (p.side == Side::sell ? QLatin1String("sell") : QLatin1String("buy"));
    p.qty = std::abs(*size);
    p.mark = dbl(row, "markPrice").value_or(0);
    // A leverage that is not a number within the integer range reads as 1.
    const auto lev = dbl(row, "leverage");
    // The range is checked before the cast, since converting a double outside int's range is
    // undefined. 12.7 gives 12, while 0.5, a missing value and NaN give 1.
    p.leverage = lev && *lev >= 1 && *lev <= double(std::numeric_limits<int>::max()) ? int(std::trunc(*lev)) : 1;
    // The venue writes 0 or less when the position cannot be liquidated.
    p.liqPrice = std::max(0.0, dbl(row, "liquidationPrice").value_or(0));
    return p;
}
} // namespace

// Adds the classic names to what positionBasics read. A takeProfit or stopLoss of 0 means none is
// set, so the field is then left unset rather than holding a price of 0.
std::optional<Position> parsePosition(const Json &row)
{
    std::optional<Position> read = positionBasics(row, deskSymbol(str(row, "symbol")), "holdSide");
    if (!read)
        return std::nullopt;
    Position &p = *read;
    p.entry = dbl(row, "openPriceAvg").value_or(0);
    p.margin = dbl(row, "marginSize").value_or(0);
    p.upnl = dbl(row, "unrealizedPL").value_or(0);
    p.realized = dbl(row, "achievedProfits").value_or(0);
    if (const auto tp = dbl(row, "takeProfit"); tp && *tp > 0)
        p.takeProfit = *tp;
    if (const auto sl = dbl(row, "stopLoss"); sl && *sl > 0)
        p.stopLoss = *sl;
    return read;
}

// Never fails: missing numbers become 0, an unknown side a buy and an unknown type a limit order.
// Callers that need a real order must check the id, as orderDetail does.
Order parseOrder(const Json &row)
{
    Order o;
    o.id = str(row, "orderId");
    o.clientId = str(row, "clientOid");
    o.symbol = deskSymbol(str(row, "symbol"));
    o.side = lower(str(row, "side")) == QLatin1String("sell") ? Side::sell : Side::buy;
    o.type = lower(str(row, "orderType")) == QLatin1String("market") ? OrderType::market : OrderType::limit;
    o.qty = dbl(row, "size").value_or(0);
    // The pending list writes the filled amount as "baseVolume"; the order stream's rows call it
    // "accBaseVolume".
    auto filled = dbl(row, "baseVolume");
    // A filled amount of 0 is a valid reading and is kept. The second name is tried only when the
    // first gives no number.
    if (!filled)
        filled = dbl(row, "accBaseVolume");
    o.filledQty = filled.value_or(0);
    o.price = dbl(row, "price").value_or(0);
    // The state is under "status" in some rows and "state" in others; "status" wins when both are
    // there.
    o.status = orderStatus(field(row, "status") ? str(row, "status") : str(row, "state"));
    o.reduceOnly = str(row, "reduceOnly").toUpper() == QLatin1String("YES");
    o.createdAt = millisToDate(row, "cTime", 0);
    return o;
}

// Prefers the row of the margin coin and falls back to the first one. The result points into
// `reply`, which must outlive it, and is null when "data" is not an array holding an object.
const Json *accountRow(const Json &reply)
{
    const auto rows = objectsOf(field(reply, "data"));
    if (rows.empty())
        return nullptr;
    for (const Json *row : rows)
        if (const QString coin = str(*row, "marginCoin").toUpper(); coin == marginCoin)
            return row;
    return rows.front();
}

void applyAccount(Balance &balance, const Json &row)
{
    // Equity and available keep their old values when the row lacks them, while the open P&L below
    // is always written anew.
    setIf(balance.equity, row, "accountEquity");
    if (const auto v = dbl(row, "crossedMaxAvailable"))
        balance.available = *v;
    else
        setIf(balance.available, row, "available");
    // The venue may leave "unrealizedPL" empty and give the open P&L by margin mode instead.
    if (const auto v = dbl(row, "unrealizedPL")) {
        balance.upnl = *v;
    } else {
        const auto crossed = dbl(row, "crossedUnrealizedPL");
        const auto isolated = dbl(row, "isolatedUnrealizedPL");
        // A missing part counts as 0: 12.5 crossed with no isolated figure gives 12.5. When
        // finiteSum yields no sum, the P&L becomes 0.
        balance.upnl = LiveCrypto::finiteSum(crossed.value_or(0), isolated.value_or(0)).value_or(0);
    }
}

// Adds up the margins that are finite and above 0: 100, NaN, -5 and 50 give 150. If the running
// sum can no longer be formed, the answer is 0 rather than a partial total.
double usedMargin(const std::vector<Position> &positions)
{
    double sum = 0;
    for (const Position &p : positions) {
        if (!std::isfinite(p.margin) || !(p.margin > 0))
            continue;
        const auto next = LiveCrypto::finiteSum(sum, p.margin);
        if (!next)
            return 0;
        sum = *next;
    }
    return sum;
}

// A missing or unknown "posMode" reads as one-way mode.
bool hedgeMode(const Json &reply)
{
    return lower(str(firstRow(reply), "posMode")) == QLatin1String("hedge_mode");
}

std::vector<Position> parsePositions(const Json &reply)
{
    std::vector<Position> out;
    for (const Json *row : objectsOf(field(reply, "data")))
        if (auto p = parsePosition(*row))
            out.push_back(std::move(*p));
    return out;
}

std::vector<Order> parseOrders(const Json &reply)
{
    // Accepts the same two reply shapes as positionPlanRows, but filters nothing: an order without
    // an id is returned as well.
    const Json *data = field(reply, "data");
    const Json *list = nullptr;
    if (const Json *entrusted = field(data, "entrustedList"); entrusted && entrusted->is_array())
        list = entrusted;
    else if (data && data->is_array())
        list = data;
    std::vector<Order> out;
    for (const Json *row : objectsOf(list))
        out.push_back(parseOrder(*row));
    return out;
}

// ---- Unified Trading Account (v3) ----

namespace {

// The rows of "data.list", else of "data" as a list.
std::vector<const Json *> unifiedRows(const Json &reply)
{
    // When "data" is an object without a "list" array, objectsOf refuses it and the result is
    // empty, not a single row.
    const Json *data = field(reply, "data");
    if (const Json *list = field(data, "list"); list && list->is_array())
        return objectsOf(list);
    return objectsOf(data);
}

// A price of 0 stands for no price, so it reads as nothing and a caller can simply test whether a
// leg is there.
std::optional<double> positivePrice(const Json &row, std::string_view key)
{
    const auto v = dbl(row, key);
    return v && *v > 0 ? v : std::nullopt;
}

// Used both to write "posSide" and to compare it in standsOn, so a changed spelling here changes
// which exits are matched to a position.
const char *posSideText(Side side) { return side == Side::sell ? "short" : "long"; }

// One leg of an exit body: its trigger price, triggered by `triggerBy`, closing at market.
void putLeg(Json &body, const char *prefix, double price, const QString &triggerBy)
{
    const std::string p(prefix);
    // `prefix` must be "tp" or "sl", as whatever is not "tp" writes the stop loss. "tp" fills
    // "takeProfit", "tpTriggerBy" and "tpOrderType".
    putPrice(body, p == "tp" ? "takeProfit" : "stopLoss", price);
    body[p + "TriggerBy"] = s(triggerBy);
    body[p + "OrderType"] = "market";
}

const QString markTrigger = QStringLiteral("mark");

} // namespace

Json unifiedPlaceBody(const OrderRequest &request)
{
    const bool limit = request.type == OrderType::limit;
    Json body = Json::object();
    body["category"] = s(unifiedCategory);
    body["symbol"] = s(request.symbol.toUpper());
    body["qty"] = LiveCrypto::orderTextStd(request.qty);
    body["side"] = request.side == Side::buy ? "buy" : "sell";
    body["orderType"] = limit ? "limit" : "market";
    // Only a limit order carries "timeInForce" and "price"; a market body has neither key.
    if (limit) {
        body["timeInForce"] = "gtc";
        if (request.price)
            putPrice(body, "price", *request.price);
    }
    // Lower case here, upper case in placeBody. The order readers upper-case the value before
    // comparing it, so they accept both.
    body["reduceOnly"] = request.reduceOnly ? "yes" : "no";
    if (!request.clientId.isEmpty())
        body["clientOid"] = s(request.clientId);
    if (request.takeProfit && !request.reduceOnly)
        putLeg(body, "tp", *request.takeProfit, markTrigger);
    if (request.stopLoss && !request.reduceOnly)
        putLeg(body, "sl", *request.stopLoss, markTrigger);
    return body;
}

Json unifiedCancelBody(const QString &orderId)
{
    return Json{{"orderId", s(orderId)}, {"category", s(unifiedCategory)}};
}

Json unifiedCancelExitBody(const QString &orderId)
{
    // The id alone is enough here; unlike unifiedCancelBody there is no category.
    return Json{{"orderId", s(orderId)}};
}

Json unifiedSymbolBody(const QString &symbol)
{
    return Json{{"category", s(unifiedCategory)}, {"symbol", s(symbol.toUpper())}};
}

// The unified counterpart of hedgeMode, with the mode under "holdMode". A missing value reads as
// one-way mode.
bool unifiedHedgeMode(const Json &settingsReply)
{
    return lower(str(firstRow(settingsReply), "holdMode")) == QLatin1String("hedge_mode");
}

// An exit that names no side stands on a long and a short alike; one marked "short" stands only on
// a sell position. `symbol` was already upper-cased when unifiedExits read it.
bool UnifiedExit::standsOn(const QString &deskSymbol, Side side) const
{
    return symbol == deskSymbol.toUpper() && (posSide.isEmpty() || posSide == QLatin1String(posSideText(side)));
}

std::vector<UnifiedExit> unifiedExits(const Json &reply)
{
    std::vector<UnifiedExit> out;
    for (const Json *row : unifiedRows(reply)) {
        UnifiedExit e;
        e.orderId = str(*row, "orderId");
        if (e.orderId.isEmpty())
            continue;
        e.symbol = str(*row, "symbol").toUpper();
        e.posSide = lower(str(*row, "posSide"));
        // The quantity, trigger types, order types and limit prices stay as the venue's own text,
        // so unifiedModifyExitBody can send them back unchanged instead of through a number and
        // its rounding.
        e.qty = str(*row, "qty");
        e.takeProfit = positivePrice(*row, "takeProfit");
        e.stopLoss = positivePrice(*row, "stopLoss");
        e.tpTriggerBy = str(*row, "tpTriggerBy");
        e.slTriggerBy = str(*row, "slTriggerBy");
        e.tpOrderType = str(*row, "tpOrderType");
        e.slOrderType = str(*row, "slOrderType");
        e.tpLimitPrice = str(*row, "tpLimitPrice");
        e.slLimitPrice = str(*row, "slLimitPrice");
        out.push_back(std::move(e));
    }
    return out;
}

Json unifiedPlaceExitBody(const QString &symbol, Side posSide, double qty, const UnifiedExitLegs &legs)
{
    // One exit carries both legs. A leg that is unset gets no key, so `legs` should hold at least
    // one price or the body asks for an exit without a trigger.
    Json body = Json::object();
    body["category"] = s(unifiedCategory);
    body["symbol"] = s(symbol.toUpper());
    body["type"] = "tpsl";
    body["tpslMode"] = "full";
    body["qty"] = LiveCrypto::orderTextStd(qty);
    body["posSide"] = posSideText(posSide);
    if (legs.takeProfit)
        putLeg(body, "tp", *legs.takeProfit, markTrigger);
    if (legs.stopLoss)
        putLeg(body, "sl", *legs.stopLoss, markTrigger);
    return body;
}

Json unifiedModifyExitBody(const UnifiedExit &standing, const UnifiedExitLegs &legs, double positionQty)
{
    // An unset leg means "keep", not "remove". With a standing take profit of 70000 and stop of
    // 60000, passing only a stop of 61000 sends 70000 and 61000. This body therefore cannot drop a
    // leg.
    Json body = Json::object();
    body["orderId"] = s(standing.orderId);
    // The venue wants the quantity even where it cannot change it (a full-position exit).
    body["qty"] = standing.qty.isEmpty() ? LiveCrypto::orderTextStd(positionQty) : s(standing.qty);
    // A leg sent again as it stands: its trigger price and type, and how it closes (a limit leg
    // with its limit price).
    const auto keepLeg = [&body](const char *prefix, double price, const QString &triggerBy, const QString &orderType,
                                 const QString &limitPrice) {
        const std::string p(prefix);
        putLeg(body, prefix, price, triggerBy.isEmpty() ? markTrigger : triggerBy);
        // Has to come after putLeg, which has just written "market" as the order type; the limit
        // case overwrites that.
        if (lower(orderType) == QLatin1String("limit")) {
            body[p + "OrderType"] = "limit";
            body[p + "LimitPrice"] = s(limitPrice);
        }
    };
    if (legs.takeProfit)
        putLeg(body, "tp", *legs.takeProfit, markTrigger);
    else if (standing.takeProfit)
        keepLeg("tp", *standing.takeProfit, standing.tpTriggerBy, standing.tpOrderType, standing.tpLimitPrice);
    if (legs.stopLoss)
        putLeg(body, "sl", *legs.stopLoss, markTrigger);
    else if (standing.stopLoss)
        keepLeg("sl", *standing.stopLoss, standing.slTriggerBy, standing.slOrderType, standing.slLimitPrice);
    return body;
}

std::vector<Position> unifiedPositions(const Json &reply, const std::vector<UnifiedExit> &exits)
{
    std::vector<Position> out;
    for (const Json *row : unifiedRows(reply)) {
        std::optional<Position> read = positionBasics(*row, str(*row, "symbol").toUpper(), "posSide");
        if (!read)
            continue;
        Position &p = *read;
        p.entry = dbl(*row, "avgPrice").value_or(0);
        p.margin = dbl(*row, "positionBalance").value_or(0);
        p.upnl = dbl(*row, "unrealisedPnl").value_or(0);
        p.realized = dbl(*row, "curRealisedPnl").value_or(0);
        // Position rows get their exits from the separate list. Two exits, one with just a take
        // profit and one with just a stop, combine on the same position; if several set the same
        // leg, the last in the list wins.
        for (const UnifiedExit &e : exits) {
            if (!e.standsOn(p.symbol, p.side))
                continue;
            if (e.takeProfit)
                p.takeProfit = e.takeProfit;
            if (e.stopLoss)
                p.stopLoss = e.stopLoss;
        }
        out.push_back(std::move(p));
    }
    return out;
}

std::vector<Order> unifiedOrders(const Json &reply)
{
    std::vector<Order> out;
    // Reads the v3 names into the same Order that parseOrder makes, with the same defaults for
    // missing fields.
    for (const Json *row : unifiedRows(reply)) {
        Order o;
        o.id = str(*row, "orderId");
        o.clientId = str(*row, "clientOid");
        o.symbol = str(*row, "symbol").toUpper();
        o.side = lower(str(*row, "side")) == QLatin1String("sell") ? Side::sell : Side::buy;
        o.type = lower(str(*row, "orderType")) == QLatin1String("market") ? OrderType::market : OrderType::limit;
        o.qty = dbl(*row, "qty").value_or(0);
        o.filledQty = dbl(*row, "cumExecQty").value_or(0);
        o.price = dbl(*row, "price").value_or(0);
        o.status = orderStatus(str(*row, "orderStatus"));
        o.reduceOnly = str(*row, "reduceOnly").toUpper() == QLatin1String("YES");
        o.createdAt = millisToDate(*row, "createdTime", 0);
        out.push_back(std::move(o));
    }
    return out;
}

std::optional<Order> unifiedOrderInfo(const Json &reply)
{
    const Json *data = field(reply, "data");
    if (!data || !data->is_object() || str(*data, "orderId").isEmpty())
        return std::nullopt;
    // The look-up reply holds one bare object, so it is wrapped as a one-entry "data" array that
    // unifiedOrders can read. Both paths then map the fields in one place.
    std::vector<Order> read = unifiedOrders(Json{{"data", Json::array({*data})}});
    return read.empty() ? std::nullopt : std::optional<Order>(std::move(read.front()));
}

void applyUnifiedAssets(Balance &balance, const Json &reply)
{
    const Json &data = firstRow(reply);
    setIf(balance.equity, data, "usdtEquity");
    // Set to 0 when missing, whereas equity and available keep their earlier values.
    balance.upnl = dbl(data, "usdtUnrealisedPnl").value_or(0);
    // Takes the first asset in the margin coin. If it is not listed, the available balance is left
    // as it was.
    for (const Json *asset : objectsOf(field(data, "assets")))
        if (str(*asset, "coin").toUpper() == marginCoin) {
            setIf(balance.available, *asset, "available");
            break;
        }
}

bool saysNotExist(const Json &entry)
{
    // Only letters are kept, in lower case, from both message fields, so spacing and punctuation
    // do not matter: "Order does not exist" becomes "orderdoesnotexist", which contains
    // "notexist", and "not_exist" matches as well.
    QString letters;
    for (const char *key : {"errorMsg", "msg"})
        for (const QChar c : str(entry, key))
            if (c.isLetter())
                letters += c.toLower();
    if (letters.contains(QLatin1String("notexist")))
        return true;
    // The entry does not say which account kind it came from, so the codes of both are accepted.
    QStringList codes = planGoneCodes();
    codes << orderNotFoundCodes(true);
    for (const char *key : {"errorCode", "code"})
        if (const Json *code = field(entry, key); code && codes.contains(venueCodeText(*code)))
            return true;
    return false;
}

// Collects failures from inside a reply whose own code may report success. Set `goneIsDone` when
// an order that no longer exists is as good as cancelled; such entries are then not reported.
std::vector<QString> listedFailures(const Json &reply, bool goneIsDone)
{
    std::vector<QString> out;
    const auto entry = [](const Json &row, const QString &reason) {
        return str(row, "orderId") + QStringLiteral(" (") + reason + QLatin1Char(')');
    };
    for (const Json *row : objectsOf(field(field(reply, "data"), "failureList"))) {
        if (goneIsDone && saysNotExist(*row))
            continue;
        const QString msg = str(*row, "errorMsg");
        // The venue's message is preferred and its code is the stand-by: order 123 with "Too
        // small" gives "123 (Too small)".
        out.push_back(entry(*row, msg.isEmpty() ? str(*row, "errorCode") : msg));
    }
    for (const Json *row : objectsOf(field(field(reply, "data"), "list"))) {
        // An entry carries its own code: none, or a success code, means it went through.
        const QString text = codeText(*row);
        if (text.isEmpty() || codeOk(*row))
            continue;
        if (goneIsDone && saysNotExist(*row))
            continue;
        const QString msg = str(*row, "msg");
        out.push_back(entry(*row, msg.isEmpty() ? text : msg));
    }
    return out;
}

bool listsUndecided(const Json &reply)
{
    // Walks the same two lists as listedFailures, whose entries name their code differently:
    // "errorCode" in "failureList", "code" in "list". An entry without a code never matches.
    const QStringList open = undecidedWriteCodes();
    const Json *data = field(reply, "data");
    for (const Json *row : objectsOf(field(data, "failureList"))) {
        const Json *code = field(*row, "errorCode");
        if (code && open.contains(venueCodeText(*code)))
            return true;
    }
    for (const Json *row : objectsOf(field(data, "list")))
        if (open.contains(codeText(*row)))
            return true;
    return false;
}

// ---- Public data ----

void applyPublic(EngineSnapshot &snapshot, const Json &bookReply, const Json &tickerReply)
{
    const Json *bookData = field(bookReply, "data");
    const Json book = bookData && bookData->is_object() ? *bookData : Json::object();
    auto bids = LiveCrypto::levels(field(book, "bids"));
    auto asks = LiveCrypto::levels(field(book, "asks"));
    // An empty side keeps the book already in the snapshot, so a failed or partial reply does not
    // blank it.
    if (!bids.empty())
        snapshot.book.bids = std::move(bids);
    if (!asks.empty())
        snapshot.book.asks = std::move(asks);

    const Json &row = firstRow(tickerReply);
    Ticker &t = snapshot.ticker;
    setIf(t.last, row, "lastPr");
    setIf(t.mark, row, "markPrice");
    setIf(t.high24h, row, "high24h");
    setIf(t.low24h, row, "low24h");
    setIf(t.volume24h, row, "baseVolume");
    if (const auto change = dbl(row, "change24h")) {
        t.change24h = *change;
    } else {
        // Without a ready-made change, it is worked out from the open and last prices of this same
        // row, not from the snapshot's possibly older last price. The open must be above 0 because
        // it is the base of the ratio.
        const auto open = dbl(row, "open24h");
        const auto last = dbl(row, "lastPr");
        if (open && *open > 0 && last)
            if (const auto ratio = LiveCrypto::changeRatio(*last, *open))
                t.change24h = *ratio;
    }
}

void applyFunding(Ticker &ticker, const Json &fundingReply)
{
    const Json row = firstRow(fundingReply);
    setIf(ticker.funding, row, "fundingRate");
    // Milliseconds become seconds here. A time of 0 is ignored, so the earlier funding time stays.
    if (const auto next = dbl(row, "nextUpdate"); next && *next > 0)
        ticker.nextFunding = *next / 1000.0;
}

std::vector<TradePrint> seedTrades(const Json &fillsReply)
{
    const auto rows = objectsOf(field(fillsReply, "data"));
    std::vector<TradePrint> out;
    // Walked backwards to turn a reply listed newest first into oldest first, the order
    // parseStream also delivers. Nothing is sorted by time here, so the result depends on the
    // reply's own order.
    for (auto it = rows.rbegin(); it != rows.rend(); ++it)
        if (auto t = seedTrade(**it))
            out.push_back(std::move(*t));
    return out;
}

StreamUpdate parseStream(const QByteArray &text, Date now)
{
    StreamUpdate u;
    // The keep-alive answer is matched as raw text before the JSON parser sees it. Like the other
    // early returns, it hands back the update just as it was constructed.
    if (text.trimmed() == pongText.toLatin1())
        return u;
    const auto doc = LiveCrypto::parse(text);
    if (!doc || !doc->is_object())
        return u;
    const Json &msg = *doc;
    // Subscribe acknowledgements and error events carry "event" instead of data.
    if (field(msg, "event"))
        return u;
    // Only string values count. A missing "arg" or key gives an empty text, and an empty channel
    // is what leads into the v3 branch below.
    const auto argText = [&](const char *key) {
        const Json *value = field(field(msg, "arg"), key);
        return value && value->is_string() ? str(value) : QString();
    };
    const QString channel = argText("channel");
    const auto rows = objectsOf(field(msg, "data"));
    // Refers into `doc`, so whatever outlives this function must be copied out, as tickerRow is.
    const Json &first = firstRow(msg);
    if (channel.isEmpty()) {
        // The unified account's v3 stream names its topic instead.
        const QString topic = argText("topic");
        if (topic.startsWith(QLatin1String("books"))) {
            u.kind = StreamUpdate::Kind::book;
            u.bids = LiveCrypto::levels(field(first, "b"));
            u.asks = LiveCrypto::levels(field(first, "a"));
        } else if (topic == QLatin1String("ticker")) {
            // Its ticker under the v2 names the snapshot is written from.
            u.kind = StreamUpdate::Kind::ticker;
            u.tickerRow = Json::object();
            const std::pair<const char *, const char *> names[] = {
                {"lastPrice", "lastPr"},      {"markPrice", "markPrice"},   {"indexPrice", "indexPrice"},
                {"highPrice24h", "high24h"},  {"lowPrice24h", "low24h"},    {"volume24h", "baseVolume"},
                {"fundingRate", "fundingRate"}, {"price24hPcnt", "change24h"}};
            // Only keys present in the message are copied, so applyStream leaves the other ticker
            // fields as they were.
            for (const auto &[v3, v2] : names)
                if (const Json *value = field(first, v3))
                    u.tickerRow[v2] = *value;
        } else if (topic == QLatin1String("publicTrade")) {
            u.kind = StreamUpdate::Kind::trades;
            for (const Json *row : rows) {
                const double price = dbl(*row, "p").value_or(0);
                const double qty = dbl(*row, "v").value_or(0);
                if (!(price > 0) || !(qty > 0))
                    continue;
                TradePrint t;
                const QString id = str(*row, "i");
                t.id = id.isEmpty() ? tradePrefix + str(*row, "T") + QLatin1Char('-') + shortestText(price) : tradePrefix + id;
                t.price = price;
                t.qty = qty;
                t.isBuy = lower(str(*row, "S")) == QLatin1String("buy");
                t.ts = millisToDate(*row, "T", now);
                u.trades.push_back(std::move(t));
            }
            // applyStream takes the back of this list as the last price, so times must ascend.
            // Prints with equal times keep the order the message gave them.
            std::stable_sort(u.trades.begin(), u.trades.end(),
                             [](const TradePrint &a, const TradePrint &b) { return a.ts < b.ts; });
        }
        return u;
    }

    if (channel.startsWith(QLatin1String("books"))) {
        u.kind = StreamUpdate::Kind::book;
        u.bids = LiveCrypto::levels(field(first, "bids"));
        u.asks = LiveCrypto::levels(field(first, "asks"));
    } else if (channel == QLatin1String("ticker")) {
        u.kind = StreamUpdate::Kind::ticker;
        u.tickerRow = first;
    } else if (channel == QLatin1String("trade")) {
        u.kind = StreamUpdate::Kind::trades;
        // No rows also happens when "data" is a single object, which firstRow has then found. If
        // there is no data at all, `first` is empty and streamTrade rejects it for lack of a
        // price.
        if (rows.empty()) {
            if (auto t = streamTrade(first, now))
                u.trades.push_back(std::move(*t));
        } else {
            for (const Json *row : rows)
                if (auto t = streamTrade(*row, now))
                    u.trades.push_back(std::move(*t));
        }
        // The venue lists a message's trades newest first; the desk keeps them oldest first, so
        // the last one is the latest price.
        std::stable_sort(u.trades.begin(), u.trades.end(),
                         [](const TradePrint &a, const TradePrint &b) { return a.ts < b.ts; });
    }
    return u;
}

void applyStream(EngineSnapshot &snapshot, const StreamUpdate &update, Date now)
{
    switch (update.kind) {
    case StreamUpdate::Kind::book:
        // Each message is a full picture of the sides it carries; an empty side keeps the old.
        applyBook(snapshot, update.bids, update.asks, now);
        break;
    case StreamUpdate::Kind::ticker: {
        // Both streams arrive here under the v2 names. Fields the message leaves out keep their
        // value, since setIf writes only what reads as a number.
        const Json &row = update.tickerRow;
        Ticker &t = snapshot.ticker;
        setIf(t.last, row, "lastPr");
        setIf(t.mark, row, "markPrice");
        setIf(t.index, row, "indexPrice");
        setIf(t.high24h, row, "high24h");
        setIf(t.low24h, row, "low24h");
        setIf(t.volume24h, row, "baseVolume");
        setIf(t.funding, row, "fundingRate");
        setIf(t.change24h, row, "change24h");
        break;
    }
    case StreamUpdate::Kind::trades:
        // Just the newest price is taken over; the prints themselves are not stored here. The
        // check is needed because a message whose rows were all rejected still has this kind, and
        // back() on an empty list is undefined.
        if (!update.trades.empty())
            snapshot.ticker.last = update.trades.back().price;
        break;
    case StreamUpdate::Kind::none:
        break;
    }
}

} // namespace vellandor::bitget
