#include "exchanges/bingx/BingXLiveExchange.h"
#include "services/EndpointPacing.h"
#include "services/LiveCrypto.h"

#include <cmath>
#include <exception>

namespace vellandor {

using namespace bingx;

namespace {

// Where the trader switches the account back to one-way positions.
const QString positionModePlace = QStringLiteral("BingX's perpetual futures settings (Position mode: One-way)");

} // namespace

BingXLiveExchange::BingXLiveExchange(VenueEndpoints endpoints, LivePeriods periods, ClockPtr clock)
    : m_endpoints(std::move(endpoints)), m_rt(LiveRuntime::create(idleStatus, periods, std::move(clock)))
{
}

BingXLiveExchange::~BingXLiveExchange() { m_publicReads->cancel(); }

std::shared_ptr<BingXLiveExchange> BingXLiveExchange::create(VenueEndpoints endpoints, LivePeriods periods,
                                                             ClockPtr clock)
{
    return std::make_shared<BingXLiveExchange>(std::move(endpoints), periods, std::move(clock));
}

std::chrono::milliseconds BingXLiveExchange::settleWindow() const
{
    const LivePeriods &periods = m_rt->periods();
    return bingx::recvWindowFor(periods.receiveWindow) + periods.listingLag.value_or(bingx::listingLag);
}

QUrl BingXLiveExchange::streamUrl() const
{
    return VenueEndpoints::join(m_endpoints.publicStream, streamPath);
}

bool BingXLiveExchange::demo() const
{
    const auto &c = m_rt->credentials();
    return c && c->testnet;
}

// ---- Requests ----

QCoro::Task<Json> BingXLiveExchange::signedCall(QByteArray method, QString path, Params params, QStringList answers)
{
    auto self = shared_from_this();
    const auto creds = m_rt->credentials();
    if (!creds)
        throw ExchangeError::missingCredentials();
    const auto nowMs = qint64(m_rt->now() * 1000.0);
    LiveRequest req = signedRequest(m_endpoints, method, path, params, *creds, nowMs, m_rt->periods().receiveWindow);
    // The venue's internal error may answer a write with an HTTP error status too: unknown, not
    // refused. So is a write answered 504, whatever code and message come with it.
    for (const QString &code : undecidedWriteCodes())
        req.undecidedCodes.push_back(code);
    req.undecidedStatuses = undecidedWriteStatuses();
    // The answers the caller reads itself, whatever the HTTP status they come with.
    for (const QString &code : answers)
        req.answerCodes.push_back(code);
    const bool write = method != "GET";
    const std::vector<QString> secrets = req.secrets;
    const QByteArray body = co_await m_rt->data(std::move(req));
    try {
        if (!answers.isEmpty()) {
            // A code the caller reads as an answer (such as "no such order") comes back as it is.
            std::optional<Json> doc = LiveCrypto::parse(body);
            if (doc && doc->is_object() && answers.contains(codeText(*doc)))
                co_return std::move(*doc);
        }
        co_return checkReply(body, write);
    } catch (const ExchangeError &e) {
        throw scrubbed(e, secrets);
    }
}

QCoro::Task<Json> BingXLiveExchange::unsignedCall(QString path, Params params)
{
    auto self = shared_from_this();
    // BingX counts each public endpoint's reads per address, whichever part of the desk sends
    // them: the read waits its turn first, and is stamped when it leaves.
    const CancelTokenPtr cancel = m_publicReads;
    co_await EndpointPacing::shared().awaitTurn(m_endpoints.restUrl(path, {}, demo()), cancel);
    LiveRequest req = unsignedRequest(m_endpoints, demo(), "GET", path, params, qint64(m_rt->now() * 1000.0));
    const QByteArray body = co_await m_rt->data(std::move(req));
    co_return checkReply(body);
}

// ---- Connection ----

QCoro::Task<void> BingXLiveExchange::connect(QString symbol, std::optional<Credentials> credentials)
{
    auto self = shared_from_this();
    m_publicReads->cancel();
    m_publicReads = makeToken();
    m_rt->beginConnect(QStringLiteral("BingX"), symbol, credentials);
    m_rt->update([](EngineSnapshot &s) { s.accountRead = false; }); // this connection's account is not read yet

    if (credentials) {
        co_await signedCall("GET", balancePath, Params{});
        // An account in dual-side (hedge) mode refuses every order the desk sends ("positionSide"
        // "BOTH"): the mode is read here and the connection refused, the account's setting left
        // as the trader chose it.
        const Json mode = co_await signedCall("GET", positionModePath, Params{});
        if (dualSidePosition(mode))
            throw m_rt->refused(hedgeModeError(QStringLiteral("BingX"), positionModePlace));
    } else
        co_await refreshPublic();

    auto live = m_rt->finishConnect(self, &BingXLiveExchange::seedTrades, &BingXLiveExchange::startSocket,
                                    &BingXLiveExchange::refresh, QStringLiteral("BingX"), credentials);
    co_await std::move(live);
}

QCoro::Task<void> BingXLiveExchange::disconnect()
{
    m_publicReads->cancel();
    m_rt->shutDown(QStringLiteral("BingX"));
    m_rt->update([](EngineSnapshot &s) { s.accountRead = false; });
    co_return;
}

// ---- Market data ----

QCoro::Task<void> BingXLiveExchange::refresh()
{
    auto self = shared_from_this();
    co_await refreshPublic();
    if (m_rt->credentials())
        co_await refreshAccount();
}

QCoro::Task<void> BingXLiveExchange::refreshPublic()
{
    auto self = shared_from_this();
    const QString sym = venueSymbol(m_rt->symbol());
    const Params depthParams{{QStringLiteral("symbol"), sym}, {QStringLiteral("limit"), QStringLiteral("20")}};
    const Params symbolOnly{{QStringLiteral("symbol"), sym}};
    // The venue allows each public read once a second per address, and the watchlist and depth
    // windows read the same 24-hour ticker. While the stream delivers (it pushes that ticker every
    // second) the poll leaves the REST ticker out; the book and the premium index are read on
    // every poll, which pauses a second after each run.
    const bool streaming = m_rt->streamOwnsBook();
    std::vector<QCoro::Task<Json>> calls;
    calls.push_back(unsignedCall(depthPath, depthParams));
    calls.push_back(unsignedCall(premiumPath, symbolOnly));
    if (!streaming)
        calls.push_back(unsignedCall(tickerPath, symbolOnly));
    const std::vector<Json> replies = co_await joinInOrder(std::move(calls));
    Json ticker = Json::object();
    if (replies.size() > 2)
        ticker = replies[2];
    m_rt->updateFromRest([&](EngineSnapshot &s) { mergePublic(s, replies[0], replies[1], ticker, sym); });
}

QCoro::Task<void> BingXLiveExchange::refreshAccount()
{
    auto self = shared_from_this();
    if (!m_rt->credentials())
        co_return;
    // Passes overlap (the poll's and the one after a trade): one whose answers arrive after a
    // newer pass has been shown is dropped.
    const LiveRuntime::AccountPass pass = m_rt->beginAccountPass();
    const Params symbolOnly{{QStringLiteral("symbol"), venueSymbol(m_rt->symbol())}};
    std::vector<QCoro::Task<Json>> calls;
    calls.push_back(signedCall("GET", balancePath, Params{}));
    calls.push_back(signedCall("GET", positionsPath, symbolOnly));
    calls.push_back(signedCall("GET", openOrdersPath, symbolOnly));
    const std::vector<Json> replies = co_await joinInOrder(std::move(calls));
    if (!m_rt->admitAccountPass(pass))
        co_return;
    const AccountCycle cycle = readAccount(replies[0], replies[1], replies[2]);
    m_rt->applyAccountPass(pass, [&cycle](EngineSnapshot &s) {
        applyAccount(s, cycle);
        if (cycle.balance)
            s.accountRead = true;
    });
}

QCoro::Task<void> BingXLiveExchange::seedTrades()
{
    auto self = shared_from_this();
    // (Parameters are built outside the co_await: GCC mishandles braced lists inside one.)
    const Params params{{QStringLiteral("symbol"), venueSymbol(m_rt->symbol())}, {QStringLiteral("limit"), QStringLiteral("80")}};
    const Json reply = co_await unsignedCall(tradesPath, params);
    m_rt->appendTrades(bingx::seedTrades(reply), 250);
}

void BingXLiveExchange::startSocket()
{
    const QUrl url = streamUrl();
    if (!url.isValid())
        return;
    std::weak_ptr<BingXLiveExchange> weak = shared_from_this();
    LiveSocketOptions o;
    o.gunzip = true;
    o.ping = QStringLiteral("Ping");
    o.onOpen = [weak] {
        if (auto me = weak.lock())
            for (const QString &sub : subscriptions(venueSymbol(me->m_rt->symbol())))
                me->m_rt->sendText(sub);
    };
    o.onMessage = [weak](const QByteArray &text) {
        if (auto me = weak.lock())
            me->handleWS(text);
    };
    m_rt->startWS(url, std::move(o));
}

void BingXLiveExchange::handleWS(const QByteArray &bytes)
{
    const QString text = QString::fromUtf8(bytes);
    // The venue's heartbeat: left unanswered, the venue closes the stream.
    if (isServerPing(text)) {
        m_rt->sendText(QStringLiteral("Pong"));
        return;
    }
    StreamMessage msg = readStream(text, m_rt->now() * 1000.0);
    switch (msg.kind) {
    case StreamMessage::Kind::depth: {
        const Date now = m_rt->now();
        m_rt->updateStreamBook([&msg, now](EngineSnapshot &s) { applyBook(s, std::move(msg.bids), std::move(msg.asks), now); });
        break;
    }
    case StreamMessage::Kind::ticker:
        m_rt->update([&msg](EngineSnapshot &s) { mergeStreamTicker(s.ticker, msg.tickerPayload); });
        break;
    case StreamMessage::Kind::trades:
        if (!msg.trades.empty()) {
            const double last = msg.trades.back().price;
            m_rt->appendTrades(std::move(msg.trades), 250);
            m_rt->update([last](EngineSnapshot &s) { s.ticker.last = last; });
        }
        break;
    case StreamMessage::Kind::ignored:
        break;
    }
}

// ---- Trading ----

void BingXLiveExchange::requireConnectedSymbol(const QString &deskSym) const
{
    const QString connected = m_rt->symbol();
    if (deskSymbol(deskSym) != connected)
        throw ExchangeError::rejected(QStringLiteral("BingX is connected to %1, not %2")
                                          .arg(connected, deskSym.isEmpty() ? QStringLiteral("(no symbol)") : deskSym));
}

QCoro::Task<Order> BingXLiveExchange::place(OrderRequest request)
{
    auto self = shared_from_this();
    LiveCrypto::requireSendableOrder(request);
    m_rt->requireConnected();
    requireConnectedSymbol(request.symbol);
    // Every order carries a client id, so that one whose answer is lost can be found by it.
    if (request.clientId.isEmpty())
        request.clientId = newClientOrderId();
    const Params params = orderParams(request, venueSymbol(m_rt->symbol()));
    const Json reply = co_await signedCall("POST", orderPath, params);
    co_await refreshAfterTrade(refreshAccount());
    co_return placedOrder(request, reply, m_rt->now());
}

QCoro::Task<std::optional<Order>> BingXLiveExchange::findOrder(QString clientId, QString symbol)
{
    auto self = shared_from_this();
    m_rt->requireConnected();
    if (clientId.isEmpty())
        throw ExchangeError::rejected(QStringLiteral("An order is looked up by its client id, and none was given."));
    if (!sendableClientId(clientId))
        throw ExchangeError::rejected(QStringLiteral("The order's client id cannot be sent to BingX (1 to 40 characters)."));
    const QString sym = venueSymbol(deskSymbol(symbol.isEmpty() ? m_rt->symbol() : symbol));
    const QStringList notFound = orderNotFoundCodes();
    const Json reply = co_await signedCall("GET", orderPath, orderQuery(sym, clientId), notFound);
    if (notFound.contains(codeText(reply)))
        co_return std::nullopt;
    std::optional<Order> order = queriedOrder(reply);
    if (!order)
        throw ExchangeError::decoding();
    co_return order;
}

QCoro::Task<void> BingXLiveExchange::cancel(QString orderId, QString symbol)
{
    auto self = shared_from_this();
    m_rt->requireConnected();
    const Params params{{QStringLiteral("symbol"), venueSymbol(deskSymbol(symbol))}, {QStringLiteral("orderId"), orderId}};
    co_await signedCall("DELETE", orderPath, params);
    co_await refreshAfterTrade(refreshAccount());
}

QCoro::Task<void> BingXLiveExchange::cancelAll(QString symbol)
{
    auto self = shared_from_this();
    m_rt->requireConnected();
    const Params params{{QStringLiteral("symbol"), venueSymbol(deskSymbol(symbol))}};
    const Json reply = co_await signedCall("DELETE", cancelAllPath, params);
    co_await refreshAfterTrade(refreshAccount());
    // The venue answers success even when some orders stayed open; it lists them as "failed".
    if (const auto failed = failedEntries(reply))
        throw ExchangeError::api(QStringLiteral("BingX could not cancel: ") + *failed);
}

QCoro::Task<void> BingXLiveExchange::closePosition(QString symbol)
{
    auto self = shared_from_this();
    m_rt->requireConnected();
    const Params params{{QStringLiteral("symbol"), venueSymbol(deskSymbol(symbol))}};
    const Json reply = co_await signedCall("POST", closeAllPath, params);
    // The venue answers success even when a position stayed open; it lists it as "failed".
    const std::optional<QString> failed = failedEntries(reply);
    // The venue's pages do not say that a position's stop-loss and take-profit orders (closing the
    // whole position when they trigger) go when the position is closed, so once the close went
    // through the desk cancels those the contract still lists: left on the flat contract, they
    // would act on the next position at their trigger. A close the venue lists as failed leaves
    // them protecting what is still open.
    QStringList missed;
    if (!failed) {
        auto leftovers = cancelLeftoverExits(params);
        missed = co_await std::move(leftovers);
    }
    co_await refreshAfterTrade(refreshAccount());
    if (failed)
        throw ExchangeError::api(QStringLiteral("BingX could not close: ") + *failed);
    if (!missed.isEmpty())
        throw ExchangeError::api(QStringLiteral("BingX closed the position, but ") + missed.join(QStringLiteral("; ")));
}

QCoro::Task<QStringList> BingXLiveExchange::cancelLeftoverExits(Params symbolOnly)
{
    auto self = shared_from_this();
    // Each exit is cancelled with its own request, so one refusal never keeps the others standing;
    // the venue's "does not exist" means the exit no longer stands, which is what the cancel is for.
    QStringList missed;
    std::vector<std::pair<QString, QString>> exits; // order id, what it is ("stop-loss at 60000")
    try {
        const Json listed = co_await signedCall("GET", openOrdersPath, symbolOnly);
        const QString sym = symbolOnly.at(QStringLiteral("symbol"));
        for (const Json &row : openOrderRows(listed)) {
            const auto text = [&row](const char *key) { return LiveCrypto::str(row, key); };
            const QString type = text("type").toUpper();
            const bool stop = type == QStringLiteral("STOP_MARKET") || type == QStringLiteral("STOP");
            const bool profit = type == QStringLiteral("TAKE_PROFIT_MARKET") || type == QStringLiteral("TAKE_PROFIT");
            if ((!stop && !profit) || text("symbol").toUpper() != sym.toUpper() || text("orderId").isEmpty())
                continue;
            QString what = stop ? QStringLiteral("stop-loss") : QStringLiteral("take-profit");
            if (const auto trigger = LiveCrypto::dbl(row, "stopPrice"); trigger && *trigger > 0)
                what += QStringLiteral(" at ") + LiveCrypto::orderText(*trigger);
            exits.emplace_back(text("orderId"), what);
        }
    } catch (...) {
        missed << withoutFullStop(QStringLiteral("reading its take-profit and stop-loss orders ")
                                  + failureTail(std::current_exception()));
    }
    const QStringList gone = orderNotFoundCodes();
    for (const auto &[id, what] : exits) {
        Params cancelParams = symbolOnly;
        cancelParams[QStringLiteral("orderId")] = id;
        try {
            co_await signedCall("DELETE", orderPath, cancelParams, gone);
        } catch (...) {
            missed << withoutFullStop(QStringLiteral("cancelling its %1 ").arg(what) + failureTail(std::current_exception()));
        }
    }
    co_return missed;
}

QCoro::Task<void> BingXLiveExchange::setTPSL(QString symbol, std::optional<double> takeProfit,
                                             std::optional<double> stopLoss)
{
    auto self = shared_from_this();
    m_rt->requireConnected();
    requireConnectedSymbol(symbol);
    const auto position = findPosition(m_rt->snapshot().positions, deskSymbol(symbol));
    if (!position)
        throw ExchangeError::rejected(QStringLiteral("No BingX position"));
    for (const auto &price : {takeProfit, stopLoss})
        if (price && !(std::isfinite(*price) && *price > 0))
            throw ExchangeError::rejected(QStringLiteral("Exit price must be a positive number"));
    // Nothing to send: the venue has not acted, so a failed refresh is this call's failure.
    if (!takeProfit && !stopLoss) {
        co_await refresh();
        co_return;
    }
    const Side closing = position->side == Side::buy ? Side::sell : Side::buy;
    const QString sym = venueSymbol(m_rt->symbol());
    const QString closingText = closing == Side::sell ? QStringLiteral("SELL") : QStringLiteral("BUY");

    // Each call replaces the earlier exit of the same kind: the desk's trailing stop calls this
    // every time the stop moves, and the venue refuses a second stop-loss or take-profit while
    // one stands (110406, 110407). So the earlier one is cancelled first, then the new one
    // placed; an earlier exit already at the asked price is kept as it is.
    // (Parameters are built outside the co_await: GCC mishandles braced lists inside one.)
    const Params symbolOnly{{QStringLiteral("symbol"), sym}};
    const Json listed = co_await signedCall("GET", openOrdersPath, symbolOnly);
    const auto standing = openOrderRows(listed);

    const std::vector<ExitAsk> asks{
        {QStringLiteral("TAKE_PROFIT_MARKET"), QStringLiteral("take-profit"),
         {QStringLiteral("TAKE_PROFIT_MARKET"), QStringLiteral("TAKE_PROFIT")}, takeProfit},
        {QStringLiteral("STOP_MARKET"), QStringLiteral("stop-loss"),
         {QStringLiteral("STOP_MARKET"), QStringLiteral("STOP")}, stopLoss}};
    const auto text = [](const Json &row, const char *key) {
        const auto it = row.find(key);
        return it == row.end() ? QString() : LiveCrypto::str(*it);
    };
    std::vector<ExitReplacement> replacements = exitReplacements(
        asks, standing,
        [&text, &closingText](const ExitAsk &ask, const Json &row) {
            return ask.types.contains(text(row, "type").toUpper()) && text(row, "side").toUpper() == closingText;
        },
        [](const Json &row, double price) {
            const auto trigger = LiveCrypto::dbl(LiveCrypto::field(row, "stopPrice"));
            return trigger && *trigger == price;
        },
        [&text](const Json &row) { return text(row, "orderId"); });
    // (The calls are named before the co_await: GCC mishandles temporaries with captures inside one.)
    std::function<QCoro::Task<void>(QString)> cancel = [this, symbolOnly](QString id) -> QCoro::Task<void> {
        Params cancelParams = symbolOnly;
        cancelParams[QStringLiteral("orderId")] = id;
        co_await signedCall("DELETE", orderPath, cancelParams);
    };
    std::function<QCoro::Task<void>(ExitReplacement)> place = [this, sym, closing](ExitReplacement kind) -> QCoro::Task<void> {
        const Params exit = exitParams(sym, closing, kind.type, kind.price);
        co_await signedCall("POST", orderPath, exit);
    };
    const std::optional<QString> failure =
        co_await replaceExits(QStringLiteral("BingX"), std::move(replacements), std::move(cancel), std::move(place));
    co_await refreshAfterTrade(refreshAccount());
    if (failure)
        throw ExchangeError::api(*failure);
}

} // namespace vellandor
