/*
 * Translates between the desk's records and the venue's JSON for USDT swaps: request texts and
 * bodies go out, replies and stream messages come back as records. Readers fetch fields through
 * member(), which gives a JSON null for an absent key, so one missing field yields a default or
 * drops a row instead of stopping the read. Sizes change unit at this boundary: orderSize() turns
 * coins into contracts, and the readers multiply contracts by the contract value, so both
 * directions need the value of the same instrument. A signed request runs queryText() or
 * bodyBytes(), then prehash(), then signature(), and must send the very text that was signed.
 * Nothing is remembered between calls.
 */
#include "exchanges/okx/OKXWire.h"

#include "exchanges/LiveRuntime.h"
#include "services/LiveCrypto.h"

#include <QStringList>
#include <algorithm>
#include <cmath>
#include <limits>

namespace vellandor::okx {

namespace {

// The JSON library holds strings as UTF-8 std::string, the encoding toStdString() writes, so each
// QString that enters a request body passes through here.
std::string s(const QString &text) { return text.toStdString(); }

std::optional<double> num(const Json &object, const char *key)
{
    return LiveCrypto::dbl(member(object, key));
}

QString text(const Json &object, const char *key) { return LiveCrypto::str(member(object, key)); }

// The venue's times are Unix milliseconds and the desk's are seconds with a fraction:
// 1714566896789 becomes 1714566896.789. An unreadable time gives 0, which sorts as the oldest in
// applyExits().
Date millisToDate(const Json &object, const char *key)
{
    auto ms = num(object, key);
    return ms ? *ms / 1000.0 : 0.0;
}

// Zero, negative and NaN all count as "not given", which suits prices and contract figures, where
// 0 is no usable value. Fields where 0 has a meaning must use num() instead.
std::optional<double> positive(const Json &object, const char *key)
{
    auto v = num(object, key);
    if (v && *v > 0)
        return v;
    return std::nullopt;
}

// "fundingTime", else "nextFundingTime" (each only when readable).
std::optional<double> fundingTime(const Json &funding)
{
    if (auto t = num(funding, "fundingTime"))
        return t;
    return num(funding, "nextFundingTime");
}

} // namespace

// ---- Symbols and contracts ----

QString instId(const QString &deskSymbol) { return dashedSymbol(deskSymbol, QStringLiteral("-USDT-SWAP")); }

QString deskSymbol(const QString &instId) { return undashedSymbol(instId); }

double fallbackContractValue(const QString &deskSymbol)
{
    if (deskSymbol.startsWith(QStringLiteral("BTC")))
        return 0.01;
    if (deskSymbol.startsWith(QStringLiteral("ETH")))
        return 0.1;
    return 1.0;
}

namespace {

// The row of `instrument` in an instruments reply (the list may hold others).
const Json *instrumentRow(const Json &instrumentsReply, const QString &instrument)
{
    // The rows are references into the reply, so the pointer returned here is valid only as long
    // as instrumentsReply exists unchanged.
    for (const Json &row : dataObjects(instrumentsReply))
        if (text(row, "instId") == instrument)
            return &row;
    return nullptr;
}

// The fewest decimals (up to 12) that write a step exactly enough: 1 -> 0, 0.1 -> 1, 0.001 -> 3.
int stepDecimals(double step)
{
    for (int d = 0; d <= 12; ++d) {
        const double scaled = step * std::pow(10.0, d);
        // The tolerance absorbs binary noise in the product and grows with its size. For 0.25 the
        // scaled values are 0.25, 2.5 and 25; the third is whole, so the answer is 2.
        if (std::abs(scaled - std::round(scaled)) <= 1e-9 * std::max(1.0, scaled))
            return d;
    }
    return 12;
}

} // namespace

std::optional<double> contractValueFrom(const Json &instrumentsReply, const QString &instrument)
{
    const Json *row = instrumentRow(instrumentsReply, instrument);
    return row ? positive(*row, "ctVal") : std::nullopt;
}

std::optional<ContractSpec> contractSpecFrom(const Json &instrumentsReply, const QString &instrument)
{
    const Json *row = instrumentRow(instrumentsReply, instrument);
    if (!row)
        return std::nullopt;
    const auto ctVal = positive(*row, "ctVal");
    const auto lot = positive(*row, "lotSz");
    // Without both figures coins cannot be turned into lots, so there is no partly filled spec;
    // contractValueFrom() asks less, as the public feed needs just the contract value.
    if (!ctVal || !lot)
        return std::nullopt;
    ContractSpec spec;
    spec.ctVal = *ctVal;
    spec.lotSz = *lot;
    // A missing minimum becomes 0, which leaves the one-lot floor in orderSize() as the sole lower
    // bound.
    spec.minSz = positive(*row, "minSz").value_or(0);
    spec.lotDecimals = stepDecimals(*lot);
    return spec;
}

// Works in lots: 0.35 coins with ctVal 0.1 and lotSz 0.1 is 3.5 contracts, or 35 lots, and is
// written "3.5". The result starts out as `unusable`, so each early return that sets no other
// fault reports that one.
OrderSize orderSize(double baseQty, const ContractSpec &spec)
{
    OrderSize out;
    // The negated comparisons also reject a NaN in the spec, which a plain `<= 0` would let
    // through.
    if (!std::isfinite(baseQty) || baseQty <= 0 || !(spec.ctVal > 0) || !(spec.lotSz > 0))
        return out;
    const auto contracts = LiveCrypto::finiteQuotient(baseQty, spec.ctVal);
    const auto lots = contracts ? LiveCrypto::finiteQuotient(*contracts, spec.lotSz) : std::nullopt;
    // Doubles hold every integer up to 2^53, about 9.007e15, so under this cap the rounded lot
    // count is exact.
    if (!lots || *lots > 1e15)
        return out;
    // Binary fractions put a size that is on the grid a hair off it (0.35 / 0.1 / 0.1); anything
    // further off is another size than the ticket shows.
    const double whole = std::round(*lots);
    const double hair = 1e-9 * std::max(1.0, *lots);
    // Tested before the grid, so that a fraction of one lot is reported as too small, not as off
    // grid. With ctVal 0.01, lotSz 1 and minSz 1, 0.004 coins is 0.4 lots and ends here. The hair
    // lets a size that computes to just under one lot pass as one.
    if (*lots < 1 - hair || whole * spec.lotSz < spec.minSz * (1 - 1e-9)) {
        out.fault = OrderSize::Fault::belowMinimum;
        return out;
    }
    // With the same spec, 0.015 coins is 1.5 lots and is refused here; rounding it would send an
    // order of another size than the one asked for.
    if (std::abs(*lots - whole) > hair) {
        out.fault = OrderSize::Fault::offGrid;
        return out;
    }
    // Whole lots times the lot in units of its last decimal, written as an integer with the
    // point put in: exact, where printing whole * lotSz could show a binary tail.
    const int decimals = std::clamp(spec.lotDecimals, 0, 12);
    // The lot as an integer count of its last decimal: 0.01 with 2 decimals is 1, 0.25 is 25.
    // Rounding removes the noise of the multiplication.
    const double lotUnits = std::round(spec.lotSz * std::pow(10.0, decimals));
    const double units = whole * lotUnits;
    // A lot too fine for 12 decimals can round to 0 units and has no exact text. The upper bound
    // stays below 2^53, so the cast to an integer loses nothing.
    if (!(lotUnits >= 1) || units > 9e15)
        return out;
    QString digits = QString::number(static_cast<long long>(units));
    if (decimals > 0) {
        // Leading zeros make room for the point: 5 lots of 0.001 give "5", padded to "0005", and
        // the point then makes it "0.005".
        if (digits.size() <= decimals)
            digits = QString(decimals - digits.size() + 1, QLatin1Char('0')) + digits;
        digits.insert(digits.size() - decimals, QLatin1Char('.'));
        // Trailing zeros go only after a point was put in: 20 lots of 0.1 give "2.0", then "2.",
        // then "2". A whole-number lot skips this block, so "100" keeps its zeros.
        while (digits.endsWith(QLatin1Char('0')))
            digits.chop(1);
        if (digits.endsWith(QLatin1Char('.')))
            digits.chop(1);
    }
    out.fault = OrderSize::Fault::none;
    out.sz = digits;
    return out;
}

// ---- Signing ----

QString isoTimestamp(const QDateTime &time)
{
    // The conversion to UTC is what brings the closing "Z"; Qt writes a local time in this format
    // with no zone mark at all.
    return time.toUTC().toString(Qt::ISODateWithMs);
}

// The parts are joined without separators, so each has to be the exact text that is sent: the
// query with its leading "?", the body as bodyBytes() produced it, and an empty string for
// whichever is absent.
QString prehash(const QString &timestamp, const QString &method, const QString &path,
                const QString &queryText, const QString &bodyText)
{
    return timestamp + method + path + queryText + bodyText;
}

QString queryText(const std::map<QString, QString> &query)
{
    if (query.empty())
        return {};
    return QStringLiteral("?") + LiveCrypto::query(query);
}

QByteArray bodyBytes(const Json &body)
{
    // dump() throws when a string holds invalid UTF-8. The empty result is an unambiguous failure
    // mark, since even a null value dumps to text ("null").
    try {
        // The default object type keeps keys sorted, so dump() is the canonical signed form.
        const std::string dumped = body.dump();
        return QByteArray(dumped.data(), qsizetype(dumped.size()));
    } catch (const nlohmann::json::exception &) {
        return {};
    }
}

QString signature(const QString &secret, const QString &prehashText)
{
    return LiveCrypto::hmacBase64(secret, prehashText);
}

// ---- Request bodies ----

QString marginMode(const Json &positionRow)
{
    return text(positionRow, "mgnMode") == isolatedMode ? isolatedMode : crossMode;
}

std::vector<QString> positionMarginModes(const Json &positionsReply, const QString &instrument)
{
    std::vector<QString> modes;
    for (const Json &row : dataObjects(positionsReply)) {
        const auto pos = num(row, "pos");
        // A row whose size is unreadable is skipped like one with size 0; a short position has a
        // negative "pos" and does count.
        if (text(row, "instId") != instrument || !pos || *pos == 0)
            continue;
        const QString mode = marginMode(row);
        // marginMode() has two possible results, so the list never grows past two entries and a
        // linear search is enough.
        if (std::find(modes.begin(), modes.end(), mode) == modes.end())
            modes.push_back(mode);
    }
    return modes;
}

Json orderBody(const OrderRequest &request, const QString &instrument, const QString &sz, const QString &tdMode)
{
    Json body = Json::object();
    body["instId"] = s(instrument);
    body["tdMode"] = s(tdMode);
    body["side"] = request.side == Side::sell ? "sell" : "buy";
    body["ordType"] = request.type == OrderType::market ? "market" : "limit";
    // This is the text from orderSize(), counted in contracts; the coin quantity in the request is
    // not read here, so the caller must convert it first.
    body["sz"] = s(sz);
    if (!request.clientId.isEmpty())
        body["clOrdId"] = s(request.clientId);
    // A market order leaves "px" out even when the request holds a price.
    if (request.type == OrderType::limit && request.price)
        body["px"] = s(LiveCrypto::orderText(*request.price));
    if (request.reduceOnly)
        body["reduceOnly"] = true;
    if (!request.reduceOnly && (request.takeProfit || request.stopLoss)) {
        Json exits = Json::object();
        if (request.takeProfit) {
            exits["tpTriggerPx"] = s(LiveCrypto::orderText(*request.takeProfit));
            // An order price of "-1" asks the venue to execute at market once the trigger is
            // reached.
            exits["tpOrdPx"] = "-1";
            exits["tpTriggerPxType"] = "mark";
        }
        if (request.stopLoss) {
            exits["slTriggerPx"] = s(LiveCrypto::orderText(*request.stopLoss));
            exits["slOrdPx"] = "-1";
            exits["slTriggerPxType"] = "mark";
        }
        // Both legs share one object inside a one-element list, so they travel as one attached
        // exit and not as two independent ones.
        body["attachAlgoOrds"] = Json::array({exits});
    }
    return body;
}

std::map<QString, QString> orderQuery(const QString &instrument, const QString &clientId)
{
    return {{QStringLiteral("instId"), instrument}, {QStringLiteral("clOrdId"), clientId}};
}

QStringList undecidedCodes() { return {requestTimeoutCode, orderTimeoutCode}; }

QString codeOf(const Json &object, const char *key)
{
    return venueCodeText(member(object, key));
}

bool undecided(const Json &reply)
{
    const QStringList codes = undecidedCodes();
    if (codes.contains(codeOf(reply)))
        return true;
    // The outer code alone is not enough: a reply can carry code "1" while its entry's "sCode" is
    // 51149, and that order may still have been taken.
    for (const Json &row : dataObjects(reply))
        if (codes.contains(codeOf(row, "sCode")))
            return true;
    return false;
}

QByteArray expiryTime(qint64 sentMillis, std::chrono::milliseconds window)
{
    // An absolute deadline, not a duration: sent at 1714566896789 with a window of 5 seconds gives
    // "1714566901789". It is therefore measured against the venue's clock, and sentMillis has to
    // agree with that.
    return QByteArray::number(sentMillis + qint64(window.count()));
}

Json cancelBody(const QString &instrument, const QString &orderId)
{
    // The JSON library turns a brace list into an object when every element is a pair that starts
    // with a string; an element of another shape would make the whole list an array.
    return Json{{"instId", s(instrument)}, {"ordId", s(orderId)}};
}

Json closePositionBody(const QString &instrument, const QString &mgnMode)
{
    // With "autoCxl" the venue cancels pending closing orders itself, which could otherwise make
    // it refuse the close.
    return Json{{"instId", s(instrument)}, {"mgnMode", s(mgnMode)}, {"autoCxl", true}};
}

Json tpslBody(const QString &instrument, Side closingSide, std::optional<double> takeProfit,
              std::optional<double> stopLoss, const QString &tdMode)
{
    // The caller must give at least one leg, because the legs below are the sole source of trigger
    // prices. One leg makes a "conditional" order, two make an "oco".
    Json body{{"instId", s(instrument)},
              {"tdMode", s(tdMode)},
              {"side", closingSide == Side::buy ? "buy" : "sell"},
              {"ordType", takeProfit && stopLoss ? "oco" : "conditional"},
              {"closeFraction", "1"},
              {"reduceOnly", true},
              // Tied to the position: the venue cancels the exit once the position is fully
              // closed, however it closes. Without it the exit stays and acts on the next position
              // of that side at its trigger. The venue takes it only with reduceOnly true.
              {"cxlOnClosePos", true}};
    // Both legs trigger on the mark price, as the desk and the order's attached exits do; the
    // venue's default trigger is the last trade.
    if (takeProfit) {
        body["tpTriggerPx"] = s(LiveCrypto::orderText(*takeProfit));
        body["tpOrdPx"] = "-1";
        body["tpTriggerPxType"] = "mark";
    }
    if (stopLoss) {
        body["slTriggerPx"] = s(LiveCrypto::orderText(*stopLoss));
        body["slOrdPx"] = "-1";
        body["slTriggerPxType"] = "mark";
    }
    return body;
}

Json amendAlgoBody(const QString &instrument, const QString &algoId, std::optional<double> takeProfit,
                   std::optional<double> stopLoss)
{
    // The amend request names its price fields with a "new" prefix, so a body from tpslBody()
    // cannot be reused for it.
    Json body{{"instId", s(instrument)}, {"algoId", s(algoId)}};
    if (takeProfit) {
        body["newTpTriggerPx"] = s(LiveCrypto::orderText(*takeProfit));
        body["newTpOrdPx"] = "-1";
        body["newTpTriggerPxType"] = "mark";
    }
    if (stopLoss) {
        body["newSlTriggerPx"] = s(LiveCrypto::orderText(*stopLoss));
        body["newSlOrdPx"] = "-1";
        body["newSlTriggerPxType"] = "mark";
    }
    return body;
}

Json cancelAlgosBody(const QString &instrument, const std::vector<QString> &algoIds)
{
    // The body is an array at the top level even for one id, and an empty id list gives "[]".
    Json body = Json::array();
    for (const QString &id : algoIds)
        body.push_back(Json{{"algoId", s(id)}, {"instId", s(instrument)}});
    return body;
}

Json subscription(const QString &instrument)
{
    Json args = Json::array();
    // Names here must match the readers: applyStream() handles the first four, taking "books5" by
    // its "books" prefix, and streamTrades() reads the prints of "trades".
    for (const char *channel : {"books5", "tickers", "mark-price", "funding-rate", "trades"})
        args.push_back(Json{{"channel", channel}, {"instId", s(instrument)}});
    return Json{{"op", "subscribe"}, {"args", args}};
}

// ---- Replies ----

const Json &member(const Json &object, const char *key)
{
    // A static null gives the returned reference something lasting to point at, so lookups can be
    // chained, as streamChannel() does, without a check at each level. The result otherwise points
    // into `object`, which must outlive it.
    static const Json null;
    if (!object.is_object())
        return null;
    auto it = object.find(key);
    return it == object.end() ? null : *it;
}

const Json &firstData(const Json &reply)
{
    static const Json none = Json::object();
    const Json &data = member(reply, "data");
    // Just the front entry is considered: when it is not an object the result is empty, even if a
    // later entry is one.
    if (data.is_array() && !data.empty() && data.front().is_object())
        return data.front();
    return none;
}

std::vector<std::reference_wrapper<const Json>> dataObjects(const Json &reply)
{
    // A vector cannot hold plain references, so wrappers stand in for them. They point into the
    // reply, which must not be changed or destroyed while the list is in use.
    std::vector<std::reference_wrapper<const Json>> out;
    const Json &data = member(reply, "data");
    if (!data.is_array())
        return out;
    for (const Json &row : data)
        if (row.is_object())
            out.push_back(row);
    return out;
}

std::vector<ExitOrder> exitOrders(const Json &pendingReply, const QString &instrument)
{
    std::vector<ExitOrder> exits;
    for (const Json &row : dataObjects(pendingReply)) {
        if (LiveCrypto::str(member(row, "instId")) != instrument)
            continue;
        ExitOrder exit;
        exit.algoId = LiveCrypto::str(member(row, "algoId"));
        exit.side = LiveCrypto::str(member(row, "side"));
        // A sized exit has an empty fraction, which yields no number and leaves wholePosition
        // false.
        const auto fraction = LiveCrypto::dbl(member(row, "closeFraction"));
        exit.wholePosition = fraction && *fraction == 1;
        // The venue lists an absent leg as "" (or "0"): no price.
        exit.takeProfit = positive(row, "tpTriggerPx");
        exit.stopLoss = positive(row, "slTriggerPx");
        exit.createdAt = millisToDate(row, "cTime");
        // An exit without an id could not be amended or cancelled later, and one without a
        // readable price has no leg to show.
        if (!exit.algoId.isEmpty() && (exit.takeProfit || exit.stopLoss))
            exits.push_back(std::move(exit));
    }
    return exits;
}

std::map<QString, QString> exitOrdersQuery(const QString &instrument)
{
    return {{QStringLiteral("ordType"), QStringLiteral("conditional,oco")},
            {QStringLiteral("instType"), QStringLiteral("SWAP")},
            {QStringLiteral("instId"), instrument}};
}

void applyExits(Position &position, const std::vector<ExitOrder> &exits)
{
    // A long position is closed by selling and a short one by buying; exits on the other side do
    // not belong to this position.
    const QString closing = position.side == Side::buy ? QStringLiteral("sell") : QStringLiteral("buy");
    // Runs once per leg, with the field passed as a member pointer. The legs are chosen
    // independently, so the take-profit may come from one exit and the stop-loss from another.
    const auto leg = [&](std::optional<double> ExitOrder::*price) -> std::optional<double> {
        const ExitOrder *whole = nullptr;
        const ExitOrder *newest = nullptr;
        for (const ExitOrder &e : exits) {
            if (e.side != closing || !(e.*price))
                continue;
            if (e.wholePosition && !whole)
                whole = &e;
            // With `>=` the later-listed exit wins when times are equal. Sized take-profits of
            // 70000 created at 100 and 71000 created at 200 give 71000, unless a whole-position
            // exit holds a take-profit, which then wins whatever its age.
            if (!e.wholePosition && (!newest || e.createdAt >= newest->createdAt))
                newest = &e;
        }
        if (whole)
            return whole->*price;
        return newest ? newest->*price : std::nullopt;
    };
    if (const auto tp = leg(&ExitOrder::takeProfit))
        position.takeProfit = tp;
    if (const auto sl = leg(&ExitOrder::stopLoss))
        position.stopLoss = sl;
}

double usedMargin(const Json &positionsReply, const std::optional<Json> &usdtDetail)
{
    // If the account figure is 120 and the rows are a cross one of 50 and an isolated one of 30,
    // the result is 150; the 50 is already within the 120. Without the account figure it is 50 +
    // 30 = 80.
    const std::optional<double> accountCross = usdtDetail ? num(*usdtDetail, "imr") : std::nullopt;
    double sum = accountCross.value_or(0);
    for (const Json &row : dataObjects(positionsReply)) {
        const auto pos = num(row, "pos");
        if (!pos || *pos == 0)
            continue;
        const bool isolated = text(row, "mgnMode") == QStringLiteral("isolated");
        if (!isolated && accountCross)
            continue; // already in the account's figure
        // Each mode has its own field, and a row whose figure is missing or not positive is left
        // out instead of lowering the sum.
        const auto margin = num(row, isolated ? "margin" : "imr");
        if (!margin || *margin <= 0)
            continue;
        const auto next = LiveCrypto::finiteSum(sum, *margin);
        if (!next)
            return 0;
        sum = *next;
    }
    // The account figure enters the sum unchecked, so a negative or non-finite total is caught
    // here and reads as 0.
    return std::isfinite(sum) && sum > 0 ? sum : 0;
}

std::vector<BookLevel> coinLevels(const Json &rows, double contractValue)
{
    std::vector<BookLevel> levels;
    // Each level is taken by value because its quantity is rewritten: 5 contracts of 0.01 become
    // 0.05 coins. The price is per coin and stays as it is.
    for (BookLevel level : LiveCrypto::levels(rows)) {
        const auto coins = LiveCrypto::finiteProduct(level.qty, contractValue);
        if (!coins)
            continue;
        level.qty = *coins;
        levels.push_back(level);
    }
    return levels;
}

std::optional<double> coinVolume24h(const Json &ticker, double contractValue)
{
    // This figure is already in coins, so it must not be multiplied by the contract value. A
    // readable 0 is accepted and does not fall through to the contract count.
    if (auto coins = num(ticker, "volCcy24h"))
        return coins;
    if (auto contracts = num(ticker, "vol24h"))
        return LiveCrypto::finiteProduct(*contracts, contractValue);
    return std::nullopt;
}

std::optional<TradePrint> parseTrade(const Json &row, double contractValue)
{
    TradePrint print;
    print.id = QStringLiteral("ok-") + text(row, "tradeId");
    print.price = num(row, "px").value_or(0);
    const auto qty = LiveCrypto::finiteProduct(num(row, "sz").value_or(0), contractValue);
    if (!qty)
        return std::nullopt;
    print.qty = *qty;
    // A missing price or size was read as 0 above and is dropped here; the negated form drops NaN
    // too.
    if (!(print.price > 0) || !(print.qty > 0))
        return std::nullopt;
    print.isBuy = text(row, "side").toLower() == QStringLiteral("buy");
    print.ts = millisToDate(row, "ts");
    return print;
}

std::optional<Position> parsePosition(const Json &row, double contractValue)
{
    auto pos = num(row, "pos");
    if (!pos || *pos == 0)
        return std::nullopt;
    // A size that comes to nothing in coins (a dust "pos" on a small contract) is no position.
    const auto qty = LiveCrypto::finiteProduct(std::abs(*pos), contractValue);
    if (!qty || !(*qty > 0))
        return std::nullopt;
    Position p;
    p.id = text(row, "instId");
    p.symbol = deskSymbol(p.id);
    // The sign of "pos" carries the direction, which is why the quantity uses its absolute value:
    // -3 contracts of 0.01 is a short of 0.03 coins.
    p.side = *pos < 0 ? Side::sell : Side::buy;
    p.qty = *qty;
    p.entry = num(row, "avgPx").value_or(0);
    p.mark = num(row, "markPx").value_or(0);
    // Leverage arrives as text ("10", sometimes "2.5"); truncated like the venue's own screen.
    // A value outside the integer range reads as unreadable.
    const auto lever = num(row, "lever");
    // Casting a double outside the int range is undefined in C++, so the range is tested first.
    // "2.5" gives 2, and an unreadable value gives 1.
    p.leverage = lever && std::abs(*lever) < double(std::numeric_limits<int>::max())
                     ? int(std::trunc(*lever))
                     : 1;
    // The venue fills "margin" for isolated positions only and "imr" (the initial margin) for
    // cross ones only; the other is "".
    const QString mode = text(row, "mgnMode");
    const auto isolated = num(row, "margin");
    const auto cross = num(row, "imr");
    // The mode picks the field, so a figure in the other field is ignored. For an unknown mode the
    // cross figure is tried first, then the isolated one.
    if (mode == QStringLiteral("isolated"))
        p.margin = isolated.value_or(0);
    else if (mode == QStringLiteral("cross"))
        p.margin = cross.value_or(0);
    else
        p.margin = cross.value_or(isolated.value_or(0));
    p.liqPrice = num(row, "liqPx").value_or(0);
    p.upnl = num(row, "upl").value_or(0);
    p.realized = num(row, "realizedPnl").value_or(0);
    // The position's exits are the close-position algo orders the venue lists with it; an absent
    // leg is "" there. The row's own top level carries no exit.
    const Json &exits = member(row, "closeOrderAlgo");
    if (exits.is_array())
        for (const Json &exit : exits) {
            // The first listed exit with a usable price wins for each leg. applyExits() may
            // overwrite these values later from the pending list.
            if (!p.takeProfit)
                p.takeProfit = positive(exit, "tpTriggerPx");
            if (!p.stopLoss)
                p.stopLoss = positive(exit, "slTriggerPx");
        }
    return p;
}

std::optional<Order> parseOrder(const Json &row, double contractValue)
{
    // A missing size counts as 0 and keeps the order, unlike in parseTrade(); what drops the row
    // is a product that is not finite.
    const auto qty = LiveCrypto::finiteProduct(num(row, "sz").value_or(0), contractValue);
    const auto filled = LiveCrypto::finiteProduct(num(row, "accFillSz").value_or(0), contractValue);
    if (!qty || !filled)
        return std::nullopt;
    Order o;
    o.id = text(row, "ordId");
    o.clientId = text(row, "clOrdId");
    o.symbol = deskSymbol(text(row, "instId"));
    o.side = text(row, "side") == QStringLiteral("sell") ? Side::sell : Side::buy;
    // Order types other than "market", such as "post_only" or "ioc", all read as limit orders.
    o.type = text(row, "ordType") == QStringLiteral("market") ? OrderType::market
                                                                 : OrderType::limit;
    o.qty = *qty;
    o.filledQty = *filled;
    o.price = num(row, "px").value_or(0);
    const QString state = text(row, "state");
    if (state == QStringLiteral("partially_filled"))
        o.status = OrderStatus::partial;
    else if (state == QStringLiteral("filled"))
        o.status = OrderStatus::filled;
    else if (state == QStringLiteral("canceled") || state == QStringLiteral("mmp_canceled"))
        o.status = OrderStatus::cancelled;
    else
        o.status = OrderStatus::new_;
    // The flag is accepted as a JSON boolean or as the text "true". The type is tested first
    // because get<bool>() throws on a string.
    const Json &reduce = member(row, "reduceOnly");
    o.reduceOnly = (reduce.is_boolean() && reduce.get<bool>()) ||
                   LiveCrypto::str(reduce) == QStringLiteral("true");
    o.createdAt = millisToDate(row, "cTime");
    return o;
}

bool hedgeMode(const Json &configReply)
{
    return text(firstData(configReply), "posMode") == QStringLiteral("long_short_mode");
}

std::optional<Json> usdtDetail(const Json &balanceReply)
{
    const Json &first = firstData(balanceReply);
    const Json &details = member(first, "details");
    if (!details.is_array())
        return std::nullopt;
    // The match is returned as a copy, so unlike the result of firstData() it stays valid after
    // the reply is gone.
    for (const Json &detail : details)
        if (detail.is_object() && text(detail, "ccy") == QStringLiteral("USDT"))
            return detail;
    return std::nullopt;
}

void applyBalanceDetail(Balance &balance, const Json &detail)
{
    if (auto eq = num(detail, "eq"))
        balance.equity = *eq;
    if (auto avail = num(detail, "availBal"))
        balance.available = *avail;
    balance.upnl = num(detail, "upl").value_or(0);
    balance.currency = QStringLiteral("USDT");
}

void applyPublic(EngineSnapshot &snapshot, const Json &book, const Json &ticker, const Json &mark,
                 const Json &funding, double contractValue)
{
    auto bids = coinLevels(member(book, "bids"), contractValue);
    auto asks = coinLevels(member(book, "asks"), contractValue);
    // A side that arrives empty or unreadable keeps its previous levels, so one bad poll does not
    // blank the book.
    if (!bids.empty())
        snapshot.book.bids = std::move(bids);
    if (!asks.empty())
        snapshot.book.asks = std::move(asks);

    Ticker &t = snapshot.ticker;
    const auto last = num(ticker, "last");
    if (last)
        t.last = *last;
    // The last price stands in for a missing mark price, so the mark does not go stale while
    // trades move on; with neither, the old mark remains.
    if (auto markPx = num(mark, "markPx"))
        t.mark = *markPx;
    else if (last)
        t.mark = *last;
    if (auto idx = num(mark, "idxPx"))
        t.index = *idx;
    if (auto rate = num(funding, "fundingRate"))
        t.funding = *rate;
    if (auto when = fundingTime(funding); when && *when > 0)
        t.nextFunding = *when / 1000.0;
    if (auto v = num(ticker, "high24h"))
        t.high24h = *v;
    if (auto v = num(ticker, "low24h"))
        t.low24h = *v;
    if (auto v = coinVolume24h(ticker, contractValue))
        t.volume24h = *v;
    if (auto open = num(ticker, "open24h"); open && *open > 0) {
        // When this poll brings no last price, the one already in the snapshot is used; the check
        // for a positive value covers a snapshot that has none yet.
        const double l = last ? *last : t.last;
        if (l > 0)
            if (const auto change = LiveCrypto::changeRatio(l, *open))
                t.change24h = *change;
    }
}

QString streamChannel(const Json &message)
{
    const Json &channel = member(member(message, "arg"), "channel");
    // The type test comes first because get<std::string>() throws on other types. A message
    // without a channel gives an empty name, which matches no branch in applyStream().
    return channel.is_string() ? QString::fromStdString(channel.get<std::string>()) : QString();
}

void applyStream(EngineSnapshot &snapshot, const QString &channel, const Json &first, Date now,
                 double contractValue)
{
    Ticker &t = snapshot.ticker;
    if (channel.startsWith(QStringLiteral("books"))) {
        applyBook(snapshot, coinLevels(member(first, "bids"), contractValue),
                  coinLevels(member(first, "asks"), contractValue), now);
    } else if (channel == QStringLiteral("tickers")) {
        const auto last = num(first, "last");
        if (last)
            t.last = *last;
        if (auto v = num(first, "high24h"))
            t.high24h = *v;
        if (auto v = num(first, "low24h"))
            t.low24h = *v;
        if (auto v = coinVolume24h(first, contractValue))
            t.volume24h = *v;
        // The change is updated only when this message has both prices, whereas applyPublic() can
        // fall back on the stored last price.
        if (auto open = num(first, "open24h"); open && *open > 0 && last)
            if (const auto change = LiveCrypto::changeRatio(*last, *open))
                t.change24h = *change;
    } else if (channel == QStringLiteral("mark-price")) {
        // There is no fallback to the last price here: a message without a mark leaves the stored
        // mark alone.
        if (auto v = num(first, "markPx"))
            t.mark = *v;
        if (auto v = num(first, "idxPx"))
            t.index = *v;
    } else if (channel == QStringLiteral("funding-rate")) {
        if (auto v = num(first, "fundingRate"))
            t.funding = *v;
        if (auto when = fundingTime(first); when && *when > 0)
            t.nextFunding = *when / 1000.0;
    }
}

std::vector<TradePrint> streamTrades(const Json &message, double contractValue)
{
    std::vector<TradePrint> prints;
    // Rows are judged one by one, so an unusable print is left out and the others keep their
    // order.
    for (const Json &row : dataObjects(message))
        if (auto print = parseTrade(row, contractValue))
            prints.push_back(*print);
    return prints;
}

} // namespace vellandor::okx
