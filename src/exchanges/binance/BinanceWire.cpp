#include "exchanges/binance/BinanceWire.h"

#include "platform/ExchangeError.h"
#include "platform/NumberText.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace vellandor::binance {

namespace {

using nlohmann::json;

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

Date millisToDate(double ms) { return ms / 1000.0; }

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
    print.id = tradePrefix + text(row, "a");
    print.ts = millisToDate(numOr(row, "T", 0));
    return print;
}

} // namespace

// ---- Signing ----

void stamp(LiveParams &params, Date now, std::chrono::milliseconds recvWindow)
{
    params[QStringLiteral("timestamp")] = QString::number(qint64(std::floor(now * 1000.0)));
    params[QStringLiteral("recvWindow")] = QString::number(qint64(recvWindow.count()));
}

QString signature(const QString &secret, const QString &signedQuery)
{
    return LiveCrypto::hmacHex(secret, signedQuery);
}

// ---- Replies ----

Json replyBody(const QByteArray &body)
{
    std::optional<Json> value = LiveCrypto::parse(body);
    if (!value)
        throw ExchangeError::decoding();
    return std::move(*value);
}

Json replyObject(const QByteArray &body)
{
    json value = replyBody(body);
    if (!value.is_object())
        throw ExchangeError::decoding();
    return value;
}

bool isArrayOfObjects(const Json &value)
{
    if (!value.is_array())
        return false;
    for (const auto &row : value)
        if (!row.is_object())
            return false;
    return true;
}

QString refusalCode(const Json &reply)
{
    const QString code = venueCodeText(field(reply, "code"));
    // A negative whole number: a minus sign and digits only (the canonical text of one).
    if (code.size() < 2 || code.front() != u'-')
        return {};
    for (qsizetype i = 1; i < code.size(); ++i)
        if (!code[i].isDigit())
            return {};
    return code;
}

const std::vector<QString> &undecidedCodes()
{
    static const std::vector<QString> codes = {QStringLiteral("-1006"), QStringLiteral("-1007")};
    return codes;
}

const std::vector<int> &undecidedStatuses()
{
    static const std::vector<int> statuses = {408};
    return statuses;
}

const std::vector<QString> &undecidedMessages()
{
    static const std::vector<QString> messages = {
        QStringLiteral("Unknown error, please check your request or try again later.")};
    return messages;
}

const std::vector<QString> &failedMessages()
{
    static const std::vector<QString> messages = {
        QStringLiteral("Service Unavailable."),
        QStringLiteral("Internal error; unable to process your request. Please try again.")};
    return messages;
}

void checkRefusal(const QByteArray &body, const std::vector<QString> &secrets, bool write)
{
    const std::optional<Json> parsed = LiveCrypto::parse(body);
    if (!parsed || !parsed->is_object())
        return;
    const QString code = refusalCode(*parsed);
    if (code.isEmpty())
        return;
    const QString message = LiveCrypto::scrub(text(*parsed, "msg"), secrets);
    const auto &undecided = undecidedCodes();
    if (write && std::find(undecided.begin(), undecided.end(), code) != undecided.end())
        throw ExchangeError::outcomeUnknown(message);
    throw ExchangeError::api(message);
}

bool isTrue(const Json &row, const char *key)
{
    const json &value = field(row, key);
    return value.is_boolean() && value.get<bool>();
}

// ---- Requests ----

QString sideText(Side side) { return side == Side::buy ? QStringLiteral("BUY") : QStringLiteral("SELL"); }

LiveParams orderParams(const OrderRequest &r)
{
    LiveParams params{
        {QStringLiteral("symbol"), r.symbol},
        {QStringLiteral("side"), sideText(r.side)},
        {QStringLiteral("type"), r.type == OrderType::market ? QStringLiteral("MARKET") : QStringLiteral("LIMIT")},
        {QStringLiteral("quantity"), LiveCrypto::orderText(r.qty)},
        {QStringLiteral("positionSide"), QStringLiteral("BOTH")},
    };
    if (r.type == OrderType::limit && r.price) {
        params[QStringLiteral("price")] = LiveCrypto::orderText(*r.price);
        params[QStringLiteral("timeInForce")] = r.timeInForce;
    }
    if (r.reduceOnly)
        params[QStringLiteral("reduceOnly")] = QStringLiteral("true");
    if (!r.clientId.isEmpty())
        params[QStringLiteral("newClientOrderId")] = r.clientId;
    return params;
}

LiveParams protectiveParams(const QString &symbol, Side side, const QString &type, double stop, const QString &clientId)
{
    LiveParams params;
    if (!clientId.isEmpty())
        params[QStringLiteral("clientAlgoId")] = clientId;
    params[QStringLiteral("algoType")] = QStringLiteral("CONDITIONAL");
    params[QStringLiteral("symbol")] = symbol;
    params[QStringLiteral("side")] = sideText(side);
    params[QStringLiteral("type")] = type;
    params[QStringLiteral("triggerPrice")] = LiveCrypto::orderText(stop);
    params[QStringLiteral("closePosition")] = QStringLiteral("true");
    params[QStringLiteral("workingType")] = QStringLiteral("MARK_PRICE");
    params[QStringLiteral("positionSide")] = QStringLiteral("BOTH");
    return params;
}

LiveParams orderQueryParams(const QString &symbol, const QString &clientId)
{
    return {{QStringLiteral("symbol"), symbol}, {QStringLiteral("origClientOrderId"), clientId}};
}

std::vector<QUrl> streamUrls(const VenueEndpoints &endpoints, bool demo, const QString &symbol)
{
    const QString s = symbol.toLower();
    const QString book = QStringLiteral("%1@depth20@100ms").arg(s);
    const QString market = QStringLiteral("%1@aggTrade/%1@ticker/%1@markPrice@1s").arg(s);
    const QUrl base = endpoints.streamBase(demo);
    // Each stream is served only under its category's route ("/public" for the book, "/market"
    // for the rest); a connection on any other path receives nothing of "/market". The demo
    // host names the same routes.
    return {VenueEndpoints::join(base, QStringLiteral("/public/stream"), QStringLiteral("streams=") + book),
            VenueEndpoints::join(base, QStringLiteral("/market/stream"), QStringLiteral("streams=") + market)};
}

// ---- Public data ----

void applyPublic(EngineSnapshot &s, const Json &book, const Json &p, const Json &t)
{
    auto bids = LiveCrypto::levels(field(book, "bids"));
    auto asks = LiveCrypto::levels(field(book, "asks"));
    const auto lastPrice = num(t, "lastPrice");
    const auto changePercent = num(t, "priceChangePercent");
    const auto openPrice = num(t, "openPrice");
    const auto nextFunding = num(p, "nextFundingTime");
    if (!bids.empty())
        s.book.bids = std::move(bids);
    if (!asks.empty())
        s.book.asks = std::move(asks);
    keep(s.ticker.mark, num(p, "markPrice"));
    keep(s.ticker.index, num(p, "indexPrice"));
    keep(s.ticker.funding, num(p, "lastFundingRate"));
    if (nextFunding && *nextFunding > 0)
        s.ticker.nextFunding = millisToDate(*nextFunding);
    if (lastPrice && *lastPrice > 0)
        s.ticker.last = *lastPrice;
    else if (s.ticker.last == 0)
        s.ticker.last = s.ticker.mark;
    keep(s.ticker.high24h, num(t, "highPrice"));
    keep(s.ticker.low24h, num(t, "lowPrice"));
    keep(s.ticker.volume24h, num(t, "volume"));
    if (changePercent)
        s.ticker.change24h = *changePercent / 100.0;
    else if (openPrice && *openPrice > 0 && lastPrice)
        keep(s.ticker.change24h, LiveCrypto::changeRatio(*lastPrice, *openPrice));
}

std::vector<TradePrint> seedTrades(const Json &rows)
{
    std::vector<TradePrint> prints;
    if (!rows.is_array())
        return prints;
    const std::size_t cap = std::size_t(seedTradeCount);
    const std::size_t first = rows.size() > cap ? rows.size() - cap : 0;
    for (std::size_t i = first; i < rows.size(); ++i)
        if (auto print = seedPrint(rows[i]))
            prints.push_back(std::move(*print));
    return prints;
}

StreamUpdate parseStream(const QByteArray &message, Date now)
{
    StreamUpdate update;
    const std::optional<Json> parsed = LiveCrypto::parse(message);
    if (!parsed || !parsed->is_object())
        return update;
    const json &root = *parsed;
    const json &data = field(root, "data");
    const json &d = data.is_object() ? data : root;
    const json &streamField = field(root, "stream");
    const std::string stream = streamField.is_string() ? streamField.get<std::string>() : std::string();
    const auto has = [&stream](const char *part) { return stream.find(part) != std::string::npos; };

    // Book: every depth20 message is a full picture of the sides it carries.
    if (has("depth") || d.contains("bids")) {
        update.book = true;
        update.bids = LiveCrypto::levels(d.contains("bids") ? field(d, "bids") : field(d, "b"));
        update.asks = LiveCrypto::levels(d.contains("asks") ? field(d, "asks") : field(d, "a"));
    }

    if (has("markPrice")) {
        update.mark = true;
        update.markPrice = num(d, "p");
        update.indexPrice = num(d, "i");
        update.funding = num(d, "r");
        update.nextFunding = num(d, "T");
    }

    if (has("@ticker")) {
        update.ticker = true;
        update.last = num(d, "c");
        update.high = num(d, "h");
        update.low = num(d, "l");
        update.volume = num(d, "v");
        update.changePercent = num(d, "P");
    }

    const json &event = field(d, "e");
    if (has("aggTrade") || (event.is_string() && event.get<std::string>() == "aggTrade")) {
        const double price = numOr(d, "p", 0);
        const double qty = numOr(d, "q", 0);
        if (!(price > 0 && qty > 0))
            return update;
        const json &m = field(d, "m");
        const bool maker = m.is_boolean() ? m.get<bool>() : text(d, "m") == QLatin1String("true");
        TradePrint print;
        print.price = price;
        print.qty = qty;
        print.isBuy = !maker;
        const QString aggId = text(d, "a");
        print.id = !aggId.isEmpty() ? tradePrefix + aggId
                                    : tradePrefix + QStringLiteral("%1-%2-%3")
                                                        .arg(text(d, "T"), shortestText(price), shortestText(qty));
        const auto time = num(d, "T");
        print.ts = time ? millisToDate(*time) : now;
        update.trade = print;
    }
    return update;
}

void applyMark(EngineSnapshot &s, const StreamUpdate &u)
{
    keep(s.ticker.mark, u.markPrice);
    keep(s.ticker.index, u.indexPrice);
    keep(s.ticker.funding, u.funding);
    if (u.nextFunding && *u.nextFunding > 0)
        s.ticker.nextFunding = millisToDate(*u.nextFunding);
}

void applyTicker(EngineSnapshot &s, const StreamUpdate &u)
{
    keep(s.ticker.last, u.last);
    keep(s.ticker.high24h, u.high);
    keep(s.ticker.low24h, u.low);
    keep(s.ticker.volume24h, u.volume);
    if (u.changePercent)
        s.ticker.change24h = *u.changePercent / 100.0;
}

// ---- Account readers ----

std::optional<Position> parsePosition(const Json &row)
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
    // Only an isolated position's margin is in this row ("isolatedMargin" reads 0 for a cross one);
    // readAccountLists puts the account's initial margin of a cross position in its place.
    p.margin = numOr(row, "isolatedMargin", 0);
    p.liqPrice = numOr(row, "liquidationPrice", 0);
    p.upnl = numOr(row, "unRealizedProfit", 0);
    p.realized = 0;
    // The row carries no exits: applyStandingExits reads them from the open algo orders.
    return p;
}

bool isIsolated(const Json &positionRow)
{
    return text(positionRow, "marginType").compare(QLatin1String("isolated"), Qt::CaseInsensitive) == 0;
}

std::optional<double> positionInitialMargin(const Json &account, const QString &symbol, const QString &positionSide)
{
    const json &rows = field(account, "positions");
    if (!rows.is_array())
        return std::nullopt;
    for (const auto &row : rows) {
        if (text(row, "symbol") != symbol)
            continue;
        const QString side = text(row, "positionSide");
        if (!positionSide.isEmpty() && !side.isEmpty() && side != positionSide)
            continue;
        if (const auto margin = num(row, "positionInitialMargin"); margin && *margin >= 0)
            return margin;
    }
    return std::nullopt;
}

void applyStandingExits(std::vector<Position> &positions, const Json &algoRows)
{
    if (!isArrayOfObjects(algoRows))
        return;
    for (Position &p : positions) {
        const Side closing = opposite(p.side);
        const bool isLong = p.side == Side::buy;
        for (const auto &row : algoRows) {
            if (text(row, "symbol") != p.symbol || !isTrue(row, "closePosition")
                || text(row, "side").toUpper() != sideText(closing))
                continue;
            const auto trigger = num(row, "triggerPrice");
            if (!trigger || *trigger <= 0)
                continue;
            const QString type = text(row, "orderType").toUpper();
            if (type.startsWith(QLatin1String("TAKE_PROFIT"))) {
                // Two standing take-profits: the nearer one fires first.
                if (!p.takeProfit || (isLong ? *trigger < *p.takeProfit : *trigger > *p.takeProfit))
                    p.takeProfit = trigger;
            } else if (type.startsWith(QLatin1String("STOP"))) {
                // Two standing stops: the tighter one fires first.
                if (!p.stopLoss || (isLong ? *trigger > *p.stopLoss : *trigger < *p.stopLoss))
                    p.stopLoss = trigger;
            }
        }
    }
}

OrderStatus orderStatus(const QString &status)
{
    const QString upper = status.toUpper();
    if (upper == QLatin1String("PARTIALLY_FILLED"))
        return OrderStatus::partial;
    if (upper == QLatin1String("FILLED"))
        return OrderStatus::filled;
    if (upper == QLatin1String("CANCELED") || upper == QLatin1String("EXPIRED")
        || upper == QLatin1String("EXPIRED_IN_MATCH"))
        return OrderStatus::cancelled;
    if (upper == QLatin1String("REJECTED"))
        return OrderStatus::rejected;
    return OrderStatus::new_;
}

Order parseOrder(const Json &row)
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
    o.status = orderStatus(text(row, "status"));
    o.reduceOnly = isTrue(row, "reduceOnly");
    o.createdAt = millisToDate(numOr(row, "time", 0));
    return o;
}

Order parseAlgoOrder(const Json &row)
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
    o.reduceOnly = isTrue(row, "reduceOnly") || isTrue(row, "closePosition");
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

namespace {

// The isolated margin of the positionRisk row of `symbol` and `positionSide` that holds a
// position, when one does and reads above 0.
std::optional<double> isolatedMarginOf(const Json &positionRows, const QString &symbol, const QString &positionSide)
{
    if (!isArrayOfObjects(positionRows))
        return std::nullopt;
    for (const auto &row : positionRows) {
        if (text(row, "symbol") != symbol || !isIsolated(row))
            continue;
        const QString side = text(row, "positionSide");
        if (!positionSide.isEmpty() && !side.isEmpty() && side != positionSide)
            continue;
        const auto amount = num(row, "positionAmt");
        const auto margin = num(row, "isolatedMargin");
        if (amount && *amount != 0 && margin && *margin > 0)
            return margin;
    }
    return std::nullopt;
}

bool holdsPosition(const Json &row)
{
    const auto amount = num(row, "positionAmt");
    return amount && *amount != 0;
}

} // namespace

double usedMargin(const Json &account, const Json &positionRows)
{
    const json &rows = field(account, "positions");
    bool anyIsolated = false;
    if (isArrayOfObjects(rows))
        for (const auto &row : rows)
            anyIsolated = anyIsolated || (isTrue(row, "isolated") && holdsPosition(row));
    if (!anyIsolated) {
        const double total = numOr(account, "totalInitialMargin", 0);
        return total > 0 ? total : 0;
    }
    double sum = 0;
    const auto add = [&sum](std::optional<double> margin) {
        if (!margin || !(*margin > 0))
            return true;
        const auto next = LiveCrypto::finiteSum(sum, *margin);
        if (!next)
            return false;
        sum = *next;
        return true;
    };
    for (const auto &row : rows) {
        bool fits = true;
        if (!isTrue(row, "isolated")) {
            fits = add(num(row, "initialMargin")); // the cross position's and its open orders'
        } else {
            if (holdsPosition(row)) {
                const auto held = isolatedMarginOf(positionRows, text(row, "symbol"), text(row, "positionSide"));
                fits = add(held ? held : num(row, "positionInitialMargin"));
            }
            fits = fits && add(num(row, "openOrderInitialMargin"));
        }
        if (!fits)
            return 0;
    }
    return sum;
}

void applyAccount(Balance &balance, const Json &account, const Json &positionRows)
{
    keep(balance.equity, num(account, "totalMarginBalance"));
    keep(balance.available, num(account, "availableBalance"));
    balance.usedMargin = usedMargin(account, positionRows);
    balance.upnl = numOr(account, "totalUnrealizedProfit", 0);
}

AccountLists readAccountLists(const Json &account, const Json &positionRows, const Json &orderRows,
                              const Json &algoRows)
{
    AccountLists lists;
    if (isArrayOfObjects(positionRows))
        for (const auto &row : positionRows)
            if (auto position = parsePosition(row)) {
                // A cross position's margin is the account's initial margin of it; an isolated
                // one holds its own ("isolatedMargin", read above).
                const auto margin = isIsolated(row) ? std::nullopt
                                                    : positionInitialMargin(account, position->symbol, text(row, "positionSide"));
                if (margin)
                    position->margin = *margin;
                lists.positions.push_back(std::move(*position));
            }
    applyStandingExits(lists.positions, algoRows);
    if (isArrayOfObjects(orderRows))
        for (const auto &row : orderRows)
            lists.orders.push_back(parseOrder(row));
    if (isArrayOfObjects(algoRows)) {
        // The venue's list is the truth: ids of algo orders that triggered or went are dropped.
        std::set<QString> ids;
        for (const auto &row : algoRows) {
            lists.orders.push_back(parseAlgoOrder(row));
            ids.insert(lists.orders.back().id);
        }
        lists.algoIds = std::move(ids);
    }
    return lists;
}

} // namespace vellandor::binance
