#include "exchanges/binance/BinanceLiveExchange.h"

#include "platform/NumberText.h"
#include "services/LiveCrypto.h"

#include <nlohmann/json.hpp>

#include <algorithm>

namespace vellandor {

using namespace binance;
using nlohmann::json;

namespace {

constexpr int kTradeCap = 250;

using ExitKind = BinanceLiveExchange::ExitKind;
using ExitFailure = BinanceLiveExchange::ExitFailure;

// The close-position exits a call asks for, kind by kind (take-profit first), each with the
// standing close-position orders of its type on `exitSide`, the side that closes the position. A
// close-position order on the other side closes another position and is never touched here.
std::vector<ExitKind> closeExitKinds(const json &standing, Side exitSide, std::optional<double> takeProfit,
                                     std::optional<double> stopLoss)
{
    const std::optional<double> prices[] = {takeProfit, stopLoss};
    const QString types[] = {QStringLiteral("TAKE_PROFIT_MARKET"), QStringLiteral("STOP_MARKET")};
    const QString names[] = {QStringLiteral("take-profit"), QStringLiteral("stop-loss")};
    std::vector<ExitKind> kinds;
    for (int i = 0; i < 2; ++i) {
        if (!prices[i])
            continue;
        ExitKind kind;
        kind.name = names[i];
        kind.type = types[i];
        kind.price = *prices[i];
        for (const auto &row : standing) {
            if (LiveCrypto::str(row, "orderType") != kind.type || !isTrue(row, "closePosition")
                || LiveCrypto::str(row, "side") != sideText(exitSide))
                continue;
            const auto trigger = LiveCrypto::dbl(row, "triggerPrice");
            if (!kind.kept && trigger && *trigger == kind.price)
                kind.kept = true;
            else
                kind.earlier.push_back({LiveCrypto::str(row, "algoId"), trigger && *trigger > 0 ? *trigger : 0});
        }
        kinds.push_back(std::move(kind));
    }
    return kinds;
}

// The earlier exit worth putting back when its replacement fails: of several, the one that
// fires first (the tighter stop, the nearer take-profit). Nothing when no trigger is known.
std::optional<double> earlierToRestore(const ExitKind &kind, Side exitSide)
{
    std::optional<double> best;
    // Exits that close a long are sells: its stop is below (tighter is higher) and its
    // take-profit above (nearer is lower). A short's are the mirror.
    const bool closesLong = exitSide == Side::sell;
    const bool higherFirst = (kind.type == QLatin1String("STOP_MARKET")) == closesLong;
    for (const auto &earlier : kind.earlier)
        if (earlier.trigger > 0 && (!best || (higherFirst ? earlier.trigger > *best : earlier.trigger < *best)))
            best = earlier.trigger;
    return best;
}

// What protects the position after a failed replacement of `kind`, as the end of a message.
QString protectionTail(const ExitKind &kind, const ExitFailure &failure)
{
    if (!failure.cancelled)
        return {};
    if (!failure.earlierPrice)
        return QStringLiteral(" The position now has no %1.").arg(kind.name);
    const QString price = shortestText(*failure.earlierPrice);
    if (!failure.restoreError)
        return QStringLiteral(" The earlier %1 at %2 was put back and protects the position.").arg(kind.name, price);
    return withoutFullStop(QStringLiteral(" Putting the earlier %1 at %2 back ").arg(kind.name, price)
                           + failureTail(failure.restoreError))
        + QStringLiteral(": the position now has no %1.").arg(kind.name);
}

// The asked kinds as a subject: "take-profit was", "take-profit and stop-loss were".
QString notSentSubject(const std::vector<ExitKind> &kinds)
{
    QStringList names;
    for (const ExitKind &kind : kinds)
        names << kind.name;
    return names.join(QStringLiteral(" and ")) + (names.size() > 1 ? QStringLiteral(" were") : QStringLiteral(" was"));
}

// Whether a standing exit of `kind` on `exitSide` guards the position at least as well as the one
// asked, so that an exit sent for an order found late must not replace it. A stop-loss stands
// when it is at least as tight (nearer the price: higher for a long, whose stop is a sell, lower
// for a short) or when its trigger is unreadable (it is not known to be looser). A take-profit
// stands whatever its price: no price makes one take-profit safer than another, and one that
// stands now was set after the order went out, so it is the trader's later word.
bool guardsAtLeastAsWell(const ExitKind &kind, const BinanceLiveExchange::StandingExit &standing, Side exitSide)
{
    if (kind.type != QLatin1String("STOP_MARKET"))
        return true;
    if (!(standing.trigger > 0))
        return true;
    return exitSide == Side::sell ? standing.trigger >= kind.price : standing.trigger <= kind.price;
}

// The exits of an order found late that still go out: its answer was lost, and the trader may
// have set the position's exits since. A kind whose standing exit guards at least as well
// (guardsAtLeastAsWell) is left out whole, nothing of it cancelled, and named in `held`; one
// already at the asked price stays as it is, and only looser duplicates of it make way.
std::vector<ExitKind> withoutHeldExits(std::vector<ExitKind> kinds, Side exitSide, std::vector<ExitKind> &held)
{
    std::vector<ExitKind> sent;
    for (ExitKind &kind : kinds) {
        const auto guards = [&](const BinanceLiveExchange::StandingExit &e) {
            return guardsAtLeastAsWell(kind, e, exitSide);
        };
        if (kind.kept) {
            std::erase_if(kind.earlier, guards);
            sent.push_back(std::move(kind));
        } else if (std::any_of(kind.earlier.begin(), kind.earlier.end(), guards)) {
            held.push_back(std::move(kind));
        } else {
            sent.push_back(std::move(kind));
        }
    }
    return sent;
}

// Why the exits in `held` were not sent, the position holding its own.
QString heldExitsText(const std::vector<ExitKind> &held)
{
    if (held.size() > 1)
        return QStringLiteral("Binance order placed, but its take-profit and stop-loss were not sent: "
                              "the position holds its own, the stop-loss at least as tight.");
    if (held.front().type == QLatin1String("STOP_MARKET"))
        return QStringLiteral("Binance order placed, but its stop-loss was not sent: "
                              "the position holds one at least as tight.");
    return QStringLiteral("Binance order placed, but its take-profit was not sent: the position holds one already.");
}

// Whether an order carries exits the venue takes as separate orders after it: a take-profit or a
// stop-loss on an order that may open or add (a reduce-only one leaves the position's own exits).
bool asksExits(const OrderRequest &r)
{
    return (r.takeProfit || r.stopLoss) && !r.reduceOnly;
}

// An open algo order as a message names it: "take-profit at 70000", "stop-loss at 64000", else
// its type and id.
QString algoOrderName(const json &row)
{
    const QString type = LiveCrypto::str(row, "orderType");
    QString name;
    if (type == QLatin1String("TAKE_PROFIT_MARKET") || type == QLatin1String("TAKE_PROFIT"))
        name = QStringLiteral("take-profit");
    else if (type == QLatin1String("STOP_MARKET") || type == QLatin1String("STOP"))
        name = QStringLiteral("stop-loss");
    else
        return QStringLiteral("%1 order %2").arg(type.isEmpty() ? QStringLiteral("algo") : type,
                                                 LiveCrypto::str(row, "algoId"));
    const auto trigger = LiveCrypto::dbl(row, "triggerPrice");
    if (trigger && *trigger > 0)
        name += QStringLiteral(" at ") + shortestText(*trigger);
    return name;
}

} // namespace

BinanceLiveExchange::BinanceLiveExchange(VenueEndpoints endpoints, LivePeriods periods, ClockPtr clock)
    : m_rt(LiveRuntime::create(QStringLiteral("Binance idle"), periods, std::move(clock)))
    , m_endpoints(std::move(endpoints))
{
}

std::chrono::milliseconds BinanceLiveExchange::settleWindow() const
{
    const LivePeriods &periods = m_rt->periods();
    return periods.receiveWindow + periods.listingLag.value_or(binance::listingLag);
}

// ---------------------------------------------------------------------------------------------
// requests

bool BinanceLiveExchange::demo() const
{
    return m_rt->credentials() && m_rt->credentials()->testnet;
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
    const QByteArray body = co_await m_rt->data(std::move(request));
    json value = replyBody(body);
    if (wantArray ? !isArrayOfObjects(value) : !value.is_object())
        throw ExchangeError::decoding();
    co_return value;
}

QCoro::Task<QByteArray> BinanceLiveExchange::signedData(QByteArray method, QString path, LiveParams params,
                                                       std::vector<QString> answers)
{
    auto self = shared_from_this();
    const auto credentials = m_rt->credentials();
    if (!credentials || credentials->apiKey.isEmpty() || credentials->apiSecret.isEmpty())
        throw ExchangeError::missingCredentials();
    stamp(params, m_rt->now(), m_rt->periods().receiveWindow);
    requireQuerySafe(params);
    const QString signedText = LiveCrypto::query(params);
    const QString sign = signature(credentials->apiSecret, signedText);

    LiveRequest request;
    request.method = method;
    // The exact signed text goes on the wire; QUrl must not re-encode it.
    request.url = m_endpoints.restUrl(path, signedText + QStringLiteral("&signature=") + sign, demo());
    request.headers = {{"X-MBX-APIKEY", credentials->apiKey.toUtf8()}};
    request.secrets = requestSecrets(*credentials, sign);
    // The venue's own time-outs come back with an HTTP error status too: unknown, not refused.
    request.undecidedCodes = undecidedCodes();
    // Its 408 is that time-out told by the status alone, with or without a body.
    request.undecidedStatuses = undecidedStatuses();
    // Of the venue's 503 answers, one leaves a write unknown and two are documented failures.
    request.undecidedMessages = undecidedMessages();
    request.failedMessages = failedMessages();
    request.answerCodes = answers;
    const std::vector<QString> secrets = request.secrets;
    const bool write = method.toUpper() != "GET";
    const QByteArray body = co_await m_rt->data(std::move(request));

    if (!answers.empty()) {
        const std::optional<Json> parsed = LiveCrypto::parse(body);
        const QString code = parsed ? refusalCode(*parsed) : QString();
        if (!code.isEmpty() && std::find(answers.begin(), answers.end(), code) != answers.end())
            co_return body;
    }
    checkRefusal(body, secrets, write);
    co_return body;
}

QCoro::Task<json> BinanceLiveExchange::signedObject(QByteArray method, QString path, LiveParams params)
{
    auto self = shared_from_this();
    const QByteArray body = co_await signedData(std::move(method), std::move(path), std::move(params));
    co_return replyObject(body);
}

QCoro::Task<json> BinanceLiveExchange::signedBody(QByteArray method, QString path, LiveParams params)
{
    auto self = shared_from_this();
    const QByteArray body = co_await signedData(std::move(method), std::move(path), std::move(params));
    co_return replyBody(body);
}

// ---------------------------------------------------------------------------------------------
// connection

QCoro::Task<void> BinanceLiveExchange::connect(QString symbol, std::optional<Credentials> credentials)
{
    auto self = shared_from_this();
    m_rt->beginConnect(QStringLiteral("Binance"), symbol, credentials);
    m_rt->update([](EngineSnapshot &s) { s.accountRead = false; }); // this connection's account is not read yet

    if (credentials) {
        co_await signedObject(QByteArray("GET"), QStringLiteral("/fapi/v2/account"), LiveParams());
        // The desk keeps one net position per contract ("positionSide" BOTH); an account in hedge
        // mode refuses every such order (-4061). The mode is the trader's setting: it is read,
        // never changed, and such an account is not connected.
        const json mode = co_await signedObject(QByteArray("GET"), QStringLiteral("/fapi/v1/positionSide/dual"), LiveParams());
        if (isTrue(mode, "dualSidePosition")) {
            throw m_rt->refused(hedgeModeError(QStringLiteral("Binance"),
                                               QStringLiteral("Binance Futures preferences (Position Mode)")));
        }
    } else {
        co_await refreshPublic();
    }

    auto live = m_rt->finishConnect(self, &BinanceLiveExchange::seedTrades, &BinanceLiveExchange::startSocket,
                                    &BinanceLiveExchange::refresh, QStringLiteral("Binance"), credentials);
    co_await std::move(live);
}

std::vector<QUrl> BinanceLiveExchange::wsURLs() const
{
    return streamUrls(m_endpoints, demo(), m_rt->symbol());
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
        m_rt->startWS(urls[channel], std::move(options), int(channel));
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
    const LiveParams symbolOnly{{QStringLiteral("symbol"), m_rt->symbol()}};
    LiveParams depthParams = symbolOnly;
    depthParams[QStringLiteral("limit")] = QStringLiteral("20");

    std::vector<QCoro::Task<json>> calls;
    calls.push_back(unsignedRequest(QByteArray("GET"), QStringLiteral("/fapi/v1/depth"), depthParams, false));
    calls.push_back(unsignedRequest(QByteArray("GET"), QStringLiteral("/fapi/v1/premiumIndex"), symbolOnly, false));
    calls.push_back(unsignedRequest(QByteArray("GET"), QStringLiteral("/fapi/v1/ticker/24hr"), symbolOnly, false));
    const std::vector<json> replies = co_await joinInOrder(std::move(calls));
    m_rt->updateFromRest([&replies](EngineSnapshot &s) { applyPublic(s, replies[0], replies[1], replies[2]); });
}

QCoro::Task<void> BinanceLiveExchange::seedTrades()
{
    auto self = shared_from_this();
    LiveParams params;
    params[QStringLiteral("symbol")] = m_rt->symbol();
    params[QStringLiteral("limit")] = QString::number(seedTradeCount);
    const json rows = co_await unsignedRequest(QByteArray("GET"), QStringLiteral("/fapi/v1/aggTrades"),
                                               params, true);
    m_rt->appendTrades(binance::seedTrades(rows), kTradeCap);
}

void BinanceLiveExchange::handleWS(const QByteArray &message)
{
    const Date now = m_rt->now();
    StreamUpdate update = parseStream(message, now);
    if (update.book)
        m_rt->updateStreamBook([&](EngineSnapshot &s) { applyBook(s, std::move(update.bids), std::move(update.asks), now); });
    if (update.mark)
        m_rt->update([&](EngineSnapshot &s) { applyMark(s, update); });
    if (update.ticker)
        m_rt->update([&](EngineSnapshot &s) { applyTicker(s, update); });
    if (update.trade) {
        const double price = update.trade->price;
        m_rt->appendTrades({*update.trade}, kTradeCap);
        m_rt->update([price](EngineSnapshot &s) { s.ticker.last = price; });
    }
}

// ---------------------------------------------------------------------------------------------
// account

QCoro::Task<void> BinanceLiveExchange::refreshAccount()
{
    auto self = shared_from_this();
    if (!m_rt->credentials())
        co_return;
    const LiveRuntime::AccountPass pass = m_rt->beginAccountPass();
    const LiveParams symbolOnly{{QStringLiteral("symbol"), m_rt->symbol()}};
    // Four reads at once, applied together once all have arrived; the first failure is thrown
    // only once all have ended, and nothing of the pass is applied. Take-profit and stop-loss
    // orders live in the algo service, listed apart from the plain ones.
    std::vector<QCoro::Task<json>> reads;
    reads.push_back(signedObject(QByteArray("GET"), QStringLiteral("/fapi/v2/account"), LiveParams()));
    reads.push_back(signedBody(QByteArray("GET"), QStringLiteral("/fapi/v2/positionRisk"), symbolOnly));
    reads.push_back(signedBody(QByteArray("GET"), QStringLiteral("/fapi/v1/openOrders"), symbolOnly));
    reads.push_back(signedBody(QByteArray("GET"), QStringLiteral("/fapi/v1/openAlgoOrders"), symbolOnly));
    const std::vector<json> replies = co_await joinInOrder(std::move(reads));
    if (!m_rt->admitAccountPass(pass))
        co_return;
    const json &account = replies[0];
    AccountLists lists = readAccountLists(account, replies[1], replies[2], replies[3]);
    if (lists.algoIds) {
        std::lock_guard guard(m_algoLock);
        m_algoIds = std::move(*lists.algoIds);
    }
    m_rt->applyAccountPass(pass, [&](EngineSnapshot &s) {
        applyAccount(s.balance, account, replies[1]);
        s.accountRead = true;
        s.positions = std::move(lists.positions);
        s.orders = std::move(lists.orders);
    });
}

// ---------------------------------------------------------------------------------------------
// trading

QCoro::Task<Order> BinanceLiveExchange::place(OrderRequest r)
{
    auto self = shared_from_this();
    LiveCrypto::requireSendableOrder(r);
    m_rt->requireConnected();
    // Every order carries a client id, so that one whose answer is lost can be found by it.
    if (r.clientId.isEmpty())
        r.clientId = newClientOrderId();
    const LiveParams params = orderParams(r);
    json reply;
    try {
        reply = co_await signedObject(QByteArray("POST"), QStringLiteral("/fapi/v1/order"), params);
    } catch (const ExchangeError &e) {
        // The answer is lost, not the order: it may stand at the venue. Its exits go out only
        // after an answer, so they are kept until a look-up finds the order placed.
        if (asksExits(r)
            && (e.kind() == ExchangeError::Kind::outcomeUnknown || e.kind() == ExchangeError::Kind::decoding)) {
            std::lock_guard guard(m_exitLock);
            m_exitsAwaitingOrder[r.clientId] = r;
        }
        throw;
    }

    // The order is live from here on. A failing take-profit or stop-loss must not read as a
    // failure of the order: the placed order is returned with the text naming what is missing
    // (its exitRefusal), after the refresh has put the live order into the snapshot, so the order
    // is never taken for refused, unsent or unknown.
    const std::optional<QString> missingExit = co_await placeOrderExits(r);
    co_await refreshAfterTrade(refresh());

    const QString echoed = LiveCrypto::str(reply, "clientOrderId");
    Order order = Order::accepted(r, LiveCrypto::str(reply, "orderId"), echoed.isEmpty() ? r.clientId : echoed,
                                  m_rt->now());
    if (r.reduceOnly) { // no exits went with it
        order.takeProfit.reset();
        order.stopLoss.reset();
    }
    order.filledQty = LiveCrypto::dbl(reply, "executedQty").value_or(0);
    // The order stands whatever became of its exits: it is returned as placed, with what is
    // missing, so the desk keeps (and protects) the position it opened.
    order.exitRefusal = missingExit;
    co_return order;
}

QCoro::Task<std::optional<QString>> BinanceLiveExchange::placeOrderExits(OrderRequest r, std::optional<Order> found)
{
    auto self = shared_from_this();
    // A failed take-profit stops the sequence (the stop-loss is then not sent).
    //
    // Each exit replaces the standing close-position order of its kind on the closing side, as
    // setTPSL does: the venue refuses a second one in the same direction (-4130), which would
    // leave the new position guarded by the old prices only.
    //
    // A reduce-only order only shrinks the position: the position's own exits stand as they are
    // (close-position orders close whatever is left), and the ticket's exits are not sent with it.
    //
    // An order found late (its answer lost) gets its exits by the rule an answered one gets them:
    // while it works with nothing filled, at once, standing on the account (flat or not) to act on
    // the position it opens, as they would have since its answer. Once it has filled, in whole or
    // in part, what it opened may already be closed again by the trader: close-position exits
    // sent then would rest on a flat account and close the next position at old levels. So the
    // exits of a filled order go out only while a position stands on the order's side, as read
    // after the look-up. Either way the trader may have set exits meanwhile: a kind already
    // guarded at least as well is left standing (withoutHeldExits), never loosened.
    std::optional<QString> missingExit;
    if (!asksExits(r))
        co_return missingExit;
    const bool foundLate = found.has_value();
    const bool filledAny = found && (found->filledQty > 0 || found->status == OrderStatus::filled);
    const Side exitSide = opposite(r.side);
    // Every kind asked, before any is left out: what a read that fails leaves unsent.
    const std::vector<ExitKind> allAsked = closeExitKinds(json::array(), exitSide, r.takeProfit, r.stopLoss);
    if (filledAny) {
        std::optional<Position> position;
        try {
            position = co_await heldPosition(r.symbol);
        } catch (...) {
            missingExit = QStringLiteral("Binance order placed, but its %1 not sent: reading the position ")
                              .arg(notSentSubject(allAsked))
                          + failureTail(std::current_exception());
        }
        if (missingExit)
            co_return missingExit;
        if (!position || position->side != r.side)
            co_return QStringLiteral("Binance order placed, but its %1 not sent: "
                                     "the account holds no position on the order's side.")
                .arg(notSentSubject(allAsked));
    }
    std::vector<ExitKind> kinds;
    try {
        const json standing = co_await openAlgoOrders(r.symbol);
        kinds = closeExitKinds(standing, exitSide, r.takeProfit, r.stopLoss);
    } catch (...) {
        missingExit = QStringLiteral("Binance order placed, but its take-profit and stop-loss were not sent: "
                                     "reading the standing ones ")
                      + failureTail(std::current_exception());
    }
    if (missingExit)
        co_return missingExit;
    std::vector<ExitKind> held;
    if (foundLate)
        kinds = withoutHeldExits(std::move(kinds), exitSide, held);
    if (!held.empty())
        missingExit = heldExitsText(held);
    const std::vector<ExitKind> asked = kinds;
    const std::optional<ExitFailure> failure = co_await replaceCloseExits(r.symbol, exitSide, std::move(kinds));
    if (!failure)
        co_return missingExit;
    const ExitKind &kind = asked[failure->index];
    const QString notSent = failure->index + 1 < asked.size()
                                ? QStringLiteral(" (its %1 was not sent)").arg(asked[failure->index + 1].name)
                                : QString();
    QString text;
    if (failure->atCancel) {
        text = QStringLiteral("Binance order placed, but its %1 was not sent: cancelling the earlier one ").arg(kind.name)
               + failureTail(failure->error) + notSent;
    } else {
        text = QStringLiteral("Binance order placed, but its %1 ").arg(kind.name) + failureTail(failure->error);
        if (failure->cancelled)
            text = withoutFullStop(text) + QLatin1Char('.') + protectionTail(kind, *failure);
        text += notSent;
    }
    // Kinds the position held its own of come first (as asked, take-profit first).
    missingExit = missingExit ? *missingExit + QLatin1Char(' ') + text : text;
    co_return missingExit;
}

QCoro::Task<std::optional<Position>> BinanceLiveExchange::heldPosition(QString symbol)
{
    auto self = shared_from_this();
    const LiveParams symbolOnly{{QStringLiteral("symbol"), symbol}};
    const json rows = co_await signedBody(QByteArray("GET"), QStringLiteral("/fapi/v2/positionRisk"), symbolOnly);
    if (!isArrayOfObjects(rows))
        throw ExchangeError::decoding();
    for (const auto &row : rows)
        if (auto position = parsePosition(row); position && position->symbol == symbol && position->qty > 0)
            co_return position;
    co_return std::nullopt;
}

QCoro::Task<std::optional<Order>> BinanceLiveExchange::findOrder(QString clientId, QString symbol)
{
    auto self = shared_from_this();
    m_rt->requireConnected();
    if (clientId.isEmpty())
        throw ExchangeError::rejected(QStringLiteral("An order is looked up by its client id, and none was given."));
    std::vector<QString> answers{orderNotFoundCode};
    const QByteArray body = co_await signedData(QByteArray("GET"), QStringLiteral("/fapi/v1/order"),
                                                orderQueryParams(symbol, clientId), std::move(answers));
    const json reply = replyObject(body);
    if (refusalCode(reply) == orderNotFoundCode)
        co_return std::nullopt;
    Order order = parseOrder(reply);
    if (order.id.isEmpty())
        throw ExchangeError::decoding();

    // An order whose answer was lost gets, once found placed, what its answer would have brought:
    // its exits, sent now as place() sends them, once (they are forgotten before the first is
    // sent, so a second look-up sends nothing), as far as the position read now still wants them
    // (placeOrderExits). One the venue cancelled or refused without a fill opened nothing to
    // protect.
    std::optional<OrderRequest> promised;
    {
        std::lock_guard guard(m_exitLock);
        if (const auto it = m_exitsAwaitingOrder.find(clientId); it != m_exitsAwaitingOrder.end()) {
            promised = it->second;
            m_exitsAwaitingOrder.erase(it);
        }
    }
    const bool opened = !((order.status == OrderStatus::cancelled || order.status == OrderStatus::rejected)
                          && !(order.filledQty > 0));
    if (promised && opened) {
        order.takeProfit = promised->takeProfit;
        order.stopLoss = promised->stopLoss;
        order.exitRefusal = co_await placeOrderExits(*promised, order);
        co_await refreshAfterTrade(refresh());
    }
    co_return order;
}

QCoro::Task<QString> BinanceLiveExchange::protective(QString symbol, Side side, QString type, double stop)
{
    auto self = shared_from_this();
    // A conditional order of the algo service (POST /fapi/v1/algoOrder); the plain order endpoint
    // refuses stop and take-profit types.
    const LiveParams params = protectiveParams(symbol, side, type, stop, newClientOrderId());
    const json reply = co_await signedObject(QByteArray("POST"), QStringLiteral("/fapi/v1/algoOrder"), params);
    const QString algoId = LiveCrypto::str(reply, "algoId");
    if (!algoId.isEmpty()) {
        std::lock_guard guard(m_algoLock);
        m_algoIds.insert(algoId);
    }
    co_return algoId;
}

QCoro::Task<std::optional<ExitFailure>> BinanceLiveExchange::replaceCloseExits(QString symbol, Side exitSide,
                                                                              std::vector<ExitKind> kinds)
{
    auto self = shared_from_this();
    for (std::size_t i = 0; i < kinds.size(); ++i) {
        const ExitKind &kind = kinds[i];
        ExitFailure failure;
        failure.index = i;
        try {
            for (const StandingExit &earlier : kind.earlier) {
                co_await cancelAlgoOrder(earlier.id);
                failure.cancelled = true;
            }
        } catch (...) {
            failure.error = std::current_exception();
        }
        if (failure.error) {
            // The one that would not go still stands; a duplicate already cancelled is no loss.
            failure.atCancel = true;
            failure.cancelled = false;
            co_return failure;
        }
        if (kind.kept) // already at the asked price (any duplicate of it is gone)
            continue;
        try {
            co_await protective(symbol, exitSide, kind.type, kind.price);
            continue;
        } catch (...) {
            failure.error = std::current_exception();
        }
        if (failure.cancelled) {
            // The venue made us cancel before placing: the earlier exit goes back at its price,
            // so a refused replacement never leaves the position bare.
            failure.earlierPrice = earlierToRestore(kind, exitSide);
            if (failure.earlierPrice) {
                try {
                    co_await protective(symbol, exitSide, kind.type, *failure.earlierPrice);
                } catch (...) {
                    failure.restoreError = std::current_exception();
                }
            }
        }
        co_return failure;
    }
    co_return std::nullopt;
}

QCoro::Task<json> BinanceLiveExchange::openAlgoOrders(QString symbol)
{
    auto self = shared_from_this();
    const LiveParams symbolOnly{{QStringLiteral("symbol"), symbol}};
    const QByteArray body = co_await signedData(QByteArray("GET"), QStringLiteral("/fapi/v1/openAlgoOrders"), symbolOnly);
    const json rows = replyBody(body);
    if (!isArrayOfObjects(rows))
        throw ExchangeError::decoding();
    co_return rows;
}

QCoro::Task<void> BinanceLiveExchange::cancelAlgoOrder(QString algoId, bool goneIsDone)
{
    auto self = shared_from_this();
    LiveParams params;
    params[QStringLiteral("algoId")] = algoId;
    std::vector<QString> answers;
    if (goneIsDone)
        answers.push_back(unknownOrderCode);
    const QByteArray body = co_await signedData(QByteArray("DELETE"), QStringLiteral("/fapi/v1/algoOrder"), params,
                                                std::move(answers));
    // Any other refusal was thrown; "Unknown order sent." (when asked for) says the venue no
    // longer holds the order (it triggered, or was cancelled elsewhere): gone, as a cancel wants.
    replyObject(body);
    std::lock_guard guard(m_algoLock);
    m_algoIds.erase(algoId);
}

QCoro::Task<QStringList> BinanceLiveExchange::cancelAlgoOrders(QString symbol, std::function<bool(const json &)> match)
{
    auto self = shared_from_this();
    QStringList missed;
    json rows = json::array();
    try {
        rows = co_await openAlgoOrders(symbol);
    } catch (...) {
        missed << withoutFullStop(QStringLiteral("reading its take-profit and stop-loss orders ")
                                  + failureTail(std::current_exception()));
    }
    // Each one its own request, and every one tried: a take-profit that already triggered (or was
    // cancelled elsewhere) must not keep the stop-loss after it standing on the account.
    for (const auto &row : rows) {
        if (match && !match(row))
            continue;
        const QString algoId = LiveCrypto::str(row, "algoId");
        try {
            co_await cancelAlgoOrder(algoId, true);
        } catch (...) {
            missed << withoutFullStop(QStringLiteral("cancelling its %1 ").arg(algoOrderName(row))
                                      + failureTail(std::current_exception()));
        }
    }
    co_return missed;
}

bool BinanceLiveExchange::isAlgoOrder(const QString &id) const
{
    std::lock_guard guard(m_algoLock);
    return m_algoIds.count(id) > 0;
}

QCoro::Task<void> BinanceLiveExchange::cancel(QString orderId, QString symbol)
{
    auto self = shared_from_this();
    m_rt->requireConnected();
    if (isAlgoOrder(orderId)) {
        requireQuerySafe({{QStringLiteral("symbol"), symbol}});
        co_await cancelAlgoOrder(orderId);
        co_await refreshAfterTrade(refresh());
        co_return;
    }
    LiveParams params;
    params[QStringLiteral("symbol")] = symbol;
    params[QStringLiteral("orderId")] = orderId;
    co_await signedObject(QByteArray("DELETE"), QStringLiteral("/fapi/v1/order"), params);
    co_await refreshAfterTrade(refresh());
}

QCoro::Task<void> BinanceLiveExchange::cancelAll(QString symbol)
{
    auto self = shared_from_this();
    m_rt->requireConnected();
    LiveParams params;
    params[QStringLiteral("symbol")] = symbol;
    co_await signedObject(QByteArray("DELETE"), QStringLiteral("/fapi/v1/allOpenOrders"), params);
    // The plain cancel-all leaves the algo service's take-profit and stop-loss orders standing.
    const QStringList missed = co_await cancelAlgoOrders(symbol, {});
    co_await refreshAfterTrade(refresh());
    if (!missed.isEmpty())
        throw ExchangeError::api(QStringLiteral("Binance cancelled the open orders, but ")
                                 + missed.join(QStringLiteral("; ")));
}

QCoro::Task<void> BinanceLiveExchange::closePosition(QString symbol)
{
    auto self = shared_from_this();
    m_rt->requireConnected();
    // Sized from the account as it stands now, not from the last poll: a fill the poll has not
    // read yet would be left open, and a position it has not read yet could not be closed. A read
    // that fails sends nothing.
    const std::optional<Position> held = co_await heldPosition(symbol);
    if (!held)
        throw ExchangeError::rejected(QStringLiteral("No Binance position"));
    co_await place(closingOrder(*held));
    // With the position gone, its take-profit and stop-loss orders would act on the next position
    // when they trigger; they are cancelled too, each on its own (cancelAlgoOrders).
    const QStringList missed = co_await cancelAlgoOrders(symbol, [](const json &row) {
        return isTrue(row, "closePosition") || isTrue(row, "reduceOnly");
    });
    co_await refreshAfterTrade(refresh());
    if (!missed.isEmpty())
        throw ExchangeError::api(QStringLiteral("Binance position closed, but ") + missed.join(QStringLiteral("; ")));
}

QCoro::Task<void> BinanceLiveExchange::setTPSL(QString symbol, std::optional<double> takeProfit,
                                               std::optional<double> stopLoss)
{
    auto self = shared_from_this();
    m_rt->requireConnected();
    const EngineSnapshot s = m_rt->snapshot();
    const auto it = std::find_if(s.positions.begin(), s.positions.end(),
                                 [&](const Position &p) { return p.symbol == symbol; });
    if (it == s.positions.end())
        throw ExchangeError::rejected(QStringLiteral("No Binance position"));
    if (!takeProfit && !stopLoss) {
        co_await refresh(); // nothing was sent, so a failed refresh is the call's own failure
        co_return;
    }
    const Side exitSide = opposite(it->side);

    // Each call replaces the earlier close-position order of the same kind on the closing side:
    // the desk's trailing stop calls this every time the stop moves, and the venue refuses a
    // second close-position order of one type in one direction. So the earlier one is cancelled
    // first, then the new one placed (and the earlier one put back if the new one fails); an
    // earlier order already at the asked price is kept as it is.
    const json standing = co_await openAlgoOrders(symbol);
    const std::vector<ExitKind> kinds = closeExitKinds(standing, exitSide, takeProfit, stopLoss);
    const std::optional<ExitFailure> failure = co_await replaceCloseExits(symbol, exitSide, kinds);
    std::optional<QString> text;
    if (failure) {
        const ExitKind &kind = kinds[failure->index];
        QStringList placed;
        for (std::size_t i = 0; i < failure->index; ++i)
            if (!kinds[i].kept)
                placed << kinds[i].name;
        if (failure->atCancel) {
            text = QStringLiteral("Binance kept the earlier %1, because cancelling it ").arg(kind.name) + failureTail(failure->error);
        } else if (failure->cancelled) {
            text = withoutFullStop(QStringLiteral("Binance cancelled the earlier %1, but the new one ").arg(kind.name)
                                    + failureTail(failure->error))
                   + QLatin1Char('.') + protectionTail(kind, *failure);
        } else if (!placed.isEmpty()) {
            text = QStringLiteral("Binance %1 placed, but the %2 ").arg(placed.join(QStringLiteral(" and ")), kind.name)
                   + failureTail(failure->error);
        } else {
            std::rethrow_exception(failure->error); // nothing changed at the venue
        }
    }
    co_await refreshAfterTrade(refresh());
    if (text)
        throw ExchangeError::api(*text);
}

} // namespace vellandor
