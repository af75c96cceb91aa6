#include "exchanges/bybit/BybitWire.h"

#include "exchanges/LiveRuntime.h"
#include "platform/ExchangeError.h"
#include "platform/NumberText.h"
#include "services/LiveCrypto.h"

#include <QUuid>

#include <algorithm>
#include <cmath>
#include <limits>

namespace vellandor::bybit {

namespace {

std::optional<double> finite(std::optional<double> v)
{
    if (v && std::isfinite(*v))
        return v;
    return std::nullopt;
}

const json *member(const json &object, const char *key)
{
    if (!object.is_object())
        return nullptr;
    auto it = object.find(key);
    return it == object.end() ? nullptr : &*it;
}

// A text value, read as a number without any surrounding spaces.
std::optional<double> textNumber(const json &value)
{
    const auto *s = value.get_ptr<const std::string *>();
    if (!s)
        return std::nullopt;
    return finite(parseNumber(std::string_view(*s)));
}

bool isSell(const json &object, const char *key)
{
    auto s = text(object, key);
    if (!s)
        return false;
    QString lower = QString::fromStdString(*s).toLower();
    return lower == QLatin1String("sell");
}

bool isBuy(const json &object, const char *key)
{
    auto s = text(object, key);
    return s && QString::fromStdString(*s).toLower() == QLatin1String("buy");
}

QString qtext(const json &object, const char *key)
{
    auto s = text(object, key);
    return s ? QString::fromStdString(*s) : QString();
}

QString uuidText() { return QUuid::createUuid().toString(QUuid::WithoutBraces); }

// Bybit writes "0" for a take-profit or stop-loss that is not set.
std::optional<double> exitPrice(const json &object, const char *key)
{
    auto v = dbl(object, key);
    if (!v || *v == 0)
        return std::nullopt;
    return v;
}

Date msToDate(double ms) { return ms / 1000.0; }

// The margin the positions hold: the USDT coin's "totalPositionIM", else (portfolio-margin
// accounts leave that field empty, and an account without USDT has no such coin) the account's
// "totalInitialMargin".
std::optional<double> usedMargin(const json &wallet)
{
    if (const json *coins = member(wallet, "coin"); coins && coins->is_array())
        for (const json &coin : *coins)
            if (coin.is_object() && text(coin, "coin") == std::optional<std::string>("USDT"))
                if (auto v = dbl(coin, "totalPositionIM"))
                    return v;
    return dbl(wallet, "totalInitialMargin");
}

} // namespace

std::optional<double> dbl(const json *value)
{
    if (!value)
        return std::nullopt;
    if (value->is_number())
        return finite(value->get<double>());
    return textNumber(*value);
}

std::optional<double> dbl(const json &object, const char *key) { return dbl(member(object, key)); }

std::optional<std::string> text(const json &object, const char *key)
{
    const json *v = member(object, key);
    if (!v)
        return std::nullopt;
    if (const auto *s = v->get_ptr<const std::string *>())
        return *s;
    if (v->is_number_unsigned())
        return std::to_string(v->get<std::uint64_t>());
    if (v->is_number_integer())
        return std::to_string(v->get<std::int64_t>());
    return std::nullopt;
}

std::vector<BookLevel> parseLevels(const json *rows, std::size_t maxRows)
{
    std::vector<BookLevel> out;
    if (!rows || !rows->is_array())
        return out;
    const std::size_t n = std::min(rows->size(), maxRows);
    out.reserve(n);
    for (std::size_t i = 0; i < n; ++i) {
        const json &row = (*rows)[i];
        if (!row.is_array() || row.size() < 2)
            continue;
        auto price = textNumber(row[0]);
        auto qty = textNumber(row[1]);
        if (!price || !qty || *price <= 0 || *qty < 0)
            continue;
        out.push_back({*price, *qty});
    }
    return out;
}

void applyTicker(Ticker &ticker, const json &row)
{
    if (!row.is_object())
        return;
    auto set = [&row](double &field, const char *key) {
        if (auto v = dbl(row, key))
            field = *v;
    };
    set(ticker.last, "lastPrice");
    set(ticker.mark, "markPrice");
    set(ticker.index, "indexPrice");
    set(ticker.high24h, "highPrice24h");
    set(ticker.low24h, "lowPrice24h");
    set(ticker.volume24h, "volume24h");
    set(ticker.change24h, "price24hPcnt");
    set(ticker.funding, "fundingRate");
    if (auto next = dbl(row, "nextFundingTime"); next && *next > 0)
        ticker.nextFunding = msToDate(*next);
}

std::optional<TradePrint> restTrade(const json &row)
{
    auto price = dbl(row, "price");
    auto qty = dbl(row, "size");
    if (!price || !qty || *price <= 0 || *qty <= 0)
        return std::nullopt;
    TradePrint t;
    t.price = *price;
    t.qty = *qty;
    t.isBuy = isBuy(row, "side");
    auto exec = text(row, "execId");
    t.id = QStringLiteral("bb-") + (exec && !exec->empty() ? QString::fromStdString(*exec) : uuidText());
    auto time = dbl(row, "time");
    t.ts = time ? msToDate(*time) : 0;
    return t;
}

std::optional<TradePrint> streamTrade(const json &row, Date now)
{
    auto price = dbl(row, "p");
    auto qty = dbl(row, "v");
    if (!price || !qty || *price <= 0 || *qty <= 0)
        return std::nullopt;
    TradePrint t;
    t.price = *price;
    t.qty = *qty;
    t.isBuy = isBuy(row, "S");
    auto id = text(row, "i");
    if (id && !id->empty()) {
        t.id = QStringLiteral("bb-") + QString::fromStdString(*id);
    } else {
        auto stamp = text(row, "T");
        t.id = QStringLiteral("bb-") + QString::fromStdString(stamp.value_or(std::string())) + u'-'
               + shortestText(*price) + u'-' + shortestText(*qty);
    }
    auto time = dbl(row, "T");
    t.ts = time ? msToDate(*time) : now;
    return t;
}

std::optional<Position> parsePosition(const json &entry)
{
    auto size = dbl(entry, "size");
    if (!size || *size == 0)
        return std::nullopt;
    Position p;
    p.side = isSell(entry, "side") ? Side::sell : Side::buy;
    p.symbol = qtext(entry, "symbol");
    p.id = p.symbol + u'-' + rawValue(p.side);
    p.qty = std::fabs(*size);
    p.entry = dbl(entry, "avgPrice").value_or(0);
    p.mark = dbl(entry, "markPrice").value_or(0);
    // Cut toward zero; anything outside a sane leverage reads as 1.
    p.leverage = 1;
    if (auto lev = dbl(entry, "leverage"); lev && *lev >= 1 && *lev <= 1000)
        p.leverage = int(std::trunc(*lev));
    p.margin = dbl(entry, "positionIM").value_or(0);
    p.liqPrice = dbl(entry, "liqPrice").value_or(0);
    p.upnl = dbl(entry, "unrealisedPnl").value_or(0);
    p.realized = dbl(entry, "curRealisedPnl").value_or(0);
    p.takeProfit = exitPrice(entry, "takeProfit");
    p.stopLoss = exitPrice(entry, "stopLoss");
    return p;
}

Order parseOrder(const json &entry)
{
    Order o;
    auto id = text(entry, "orderId");
    o.id = id && !id->empty() ? QString::fromStdString(*id) : uuidText();
    o.clientId = qtext(entry, "orderLinkId");
    o.symbol = qtext(entry, "symbol");
    o.side = isSell(entry, "side") ? Side::sell : Side::buy;
    auto type = text(entry, "orderType");
    o.type = type && *type == "Market" ? OrderType::market : OrderType::limit;
    o.qty = dbl(entry, "qty").value_or(0);
    o.filledQty = dbl(entry, "cumExecQty").value_or(0);
    o.price = dbl(entry, "price").value_or(0);
    o.status = orderStatus(text(entry, "orderStatus").value_or(std::string()));
    const json *reduce = member(entry, "reduceOnly");
    o.reduceOnly = reduce && reduce->is_boolean() && reduce->get<bool>();
    o.takeProfit = exitPrice(entry, "takeProfit");
    o.stopLoss = exitPrice(entry, "stopLoss");
    auto created = dbl(entry, "createdTime");
    o.createdAt = created ? msToDate(*created) : 0;
    return o;
}

OrderStatus orderStatus(const std::string &venueStatus)
{
    if (venueStatus == "PartiallyFilled")
        return OrderStatus::partial;
    if (venueStatus == "Filled")
        return OrderStatus::filled;
    // In derivatives a cancelled order may have traded part of its quantity ("cumExecQty").
    if (venueStatus == "Cancelled" || venueStatus == "PartiallyFilledCanceled" || venueStatus == "Deactivated")
        return OrderStatus::cancelled;
    if (venueStatus == "Rejected")
        return OrderStatus::rejected;
    return OrderStatus::new_;
}

bool applyWallet(Balance &balance, const json &reply)
{
    const json *result = member(reply, "result");
    const json *list = result ? member(*result, "list") : nullptr;
    if (!list || !list->is_array() || list->empty() || !(*list)[0].is_object())
        return false;
    const json &w = (*list)[0];
    if (auto v = dbl(w, "totalEquity"))
        balance.equity = *v;
    if (auto v = dbl(w, "totalAvailableBalance"))
        balance.available = *v;
    balance.usedMargin = usedMargin(w).value_or(0);
    balance.upnl = dbl(w, "totalPerpUPL").value_or(0);
    balance.currency = QStringLiteral("USDT");
    return true;
}

std::string stringify(double value)
{
    return LiveCrypto::orderTextStd(value);
}

json orderBody(const OrderRequest &r)
{
    const bool market = r.type == OrderType::market;
    json body = json::object();
    body["category"] = "linear";
    body["symbol"] = r.symbol.toStdString();
    body["side"] = r.side == Side::buy ? "Buy" : "Sell";
    body["orderType"] = market ? "Market" : "Limit";
    body["qty"] = stringify(r.qty);
    body["timeInForce"] = market ? std::string("IOC") : r.timeInForce.toStdString();
    body["reduceOnly"] = r.reduceOnly;
    if (!r.clientId.isEmpty())
        body["orderLinkId"] = r.clientId.toStdString();
    if (!market && r.price)
        body["price"] = stringify(*r.price);
    // The venue refuses a take-profit or stop-loss on a reduce-only order: a scale-out leaves the
    // position's own exits (set with the trading-stop request) as they stand.
    const std::optional<double> takeProfit = r.reduceOnly ? std::nullopt : r.takeProfit;
    const std::optional<double> stopLoss = r.reduceOnly ? std::nullopt : r.stopLoss;
    if (takeProfit)
        body["takeProfit"] = stringify(*takeProfit);
    if (stopLoss)
        body["stopLoss"] = stringify(*stopLoss);
    if (takeProfit || stopLoss) {
        body["tpslMode"] = "Full";
        body["tpOrderType"] = "Market";
        body["slOrderType"] = "Market";
        // Without a trigger source the venue watches the last trade; the desk's exits, and the
        // trading-stop request, use the mark price.
        if (takeProfit)
            body["tpTriggerBy"] = "MarkPrice";
        if (stopLoss)
            body["slTriggerBy"] = "MarkPrice";
    }
    return body;
}

bool sendableClientId(const QString &clientId)
{
    if (clientId.isEmpty() || clientId.size() > 36)
        return false;
    for (const QChar c : clientId) {
        const char16_t u = c.unicode();
        const bool allowed = (u >= u'0' && u <= u'9') || (u >= u'A' && u <= u'Z') || (u >= u'a' && u <= u'z')
                             || u == u'-' || u == u'_';
        if (!allowed)
            return false;
    }
    return true;
}

json stopBody(const QString &symbol, std::optional<double> takeProfit, std::optional<double> stopLoss)
{
    json body = json::object();
    body["category"] = "linear";
    body["symbol"] = symbol.toStdString();
    body["tpslMode"] = "Full";
    // Required by POST /v5/position/trading-stop in every position mode; 0 is the one-way position.
    body["positionIdx"] = 0;
    body["tpTriggerBy"] = "MarkPrice";
    body["slTriggerBy"] = "MarkPrice";
    if (takeProfit)
        body["takeProfit"] = stringify(*takeProfit);
    if (stopLoss)
        body["stopLoss"] = stringify(*stopLoss);
    return body;
}

std::string sortedQuery(const std::vector<std::pair<std::string, std::string>> &params)
{
    auto sorted = params;
    std::sort(sorted.begin(), sorted.end());
    std::string out;
    for (const auto &[k, v] : sorted) {
        if (!out.empty())
            out += '&';
        out += k;
        out += '=';
        out += v;
    }
    return out;
}

std::string compactSorted(const json &body)
{
    // nlohmann's object keeps its keys in a std::map, so dump() writes them ascending.
    return body.dump(-1, ' ', false, json::error_handler_t::replace);
}

QString hmacSha256Hex(const QByteArray &secret, const QByteArray &message)
{
    return LiveCrypto::hmacHex(QString::fromUtf8(secret), QString::fromUtf8(message));
}

SignedHeaders signRequest(const Credentials &credentials, qint64 timestampMs, const QByteArray &payload,
                          std::chrono::milliseconds recvWindow)
{
    SignedHeaders out;
    out.timestamp = QString::number(timestampMs);
    const QByteArray key = credentials.apiKey.toUtf8();
    const QByteArray window = QByteArray::number(qint64(recvWindow.count()));
    const QByteArray preSign = out.timestamp.toLatin1() + key + window + payload;
    out.signature = hmacSha256Hex(credentials.apiSecret.toUtf8(), preSign);
    out.headers = {{"X-BAPI-API-KEY", key},
                   {"X-BAPI-TIMESTAMP", out.timestamp.toLatin1()},
                   {"X-BAPI-RECV-WINDOW", window},
                   {"X-BAPI-SIGN", out.signature.toLatin1()},
                   {"X-Referer", "2"}};
    return out;
}

json checkReply(int status, const QByteArray &body, bool write)
{
    if (status > 399) {
        // The venue's own code and message are its answer, whatever the status line says.
        if (auto error = httpStatusError(status, body, write, undecidedWriteCodes()))
            throw *error;
    }
    std::optional<json> parsed = LiveCrypto::parse(body);
    if (!parsed || !parsed->is_object())
        throw ExchangeError::decoding();
    json reply = std::move(*parsed);
    const QString code = retCode(reply);
    if (code == QLatin1String("0"))
        return reply;
    const json *msg = member(reply, "retMsg");
    const QString message = msg && msg->is_string()
                                ? QString::fromStdString(msg->get<std::string>())
                                : QStringLiteral("Bybit error ") + (code.isEmpty() ? QStringLiteral("-1") : code);
    if (write && !code.isEmpty()) {
        const std::vector<QString> undecided = undecidedWriteCodes();
        if (std::find(undecided.begin(), undecided.end(), code) != undecided.end())
            throw ExchangeError::outcomeUnknown(message);
    }
    throw ExchangeError::api(message);
}

std::vector<QString> undecidedWriteCodes()
{
    return {QStringLiteral("10000"), QStringLiteral("10016")};
}

QString retCode(const json &reply)
{
    const json *code = member(reply, "retCode");
    return code ? venueCodeText(*code) : QString();
}

QString scrub(QString text, const std::vector<QString> &secrets)
{
    return LiveCrypto::scrub(std::move(text), secrets);
}

// ---- StreamBook ----

namespace {

template <typename Better>
void setLevel(std::vector<BookLevel> &side, const BookLevel &level, Better better)
{
    auto it = std::lower_bound(side.begin(), side.end(), level.price,
                               [&](const BookLevel &l, double p) { return better(l.price, p); });
    const bool found = it != side.end() && it->price == level.price;
    if (level.qty == 0) {
        if (found)
            side.erase(it);
        return;
    }
    if (found) {
        it->qty = level.qty;
        return;
    }
    const auto at = it - side.begin();
    if (side.size() >= StreamBook::kMaxLevels) {
        if (it == side.end())
            return; // worse than every kept level
        side.pop_back();
    }
    side.insert(side.begin() + at, level);
}

} // namespace

void StreamBook::reset()
{
    m_ready = false;
    m_bids.clear();
    m_asks.clear();
}

bool StreamBook::apply(bool snapshot, const std::vector<BookLevel> &bids, const std::vector<BookLevel> &asks)
{
    if (snapshot) {
        m_bids.clear();
        m_asks.clear();
        m_ready = true;
    } else if (!m_ready) {
        return false;
    }
    auto higher = [](double a, double b) { return a > b; };
    auto lower = [](double a, double b) { return a < b; };
    for (const auto &l : bids)
        setLevel(m_bids, l, higher);
    for (const auto &l : asks)
        setLevel(m_asks, l, lower);
    return true;
}

void StreamBook::publish(OrderBook &book, std::size_t depth) const
{
    book.bids.assign(m_bids.begin(), m_bids.begin() + std::ptrdiff_t(std::min(depth, m_bids.size())));
    book.asks.assign(m_asks.begin(), m_asks.begin() + std::ptrdiff_t(std::min(depth, m_asks.size())));
}

} // namespace vellandor::bybit
