#include "exchanges/okx/OKXLiveExchange.h"

#include "services/LiveCrypto.h"

#include <QDateTime>
#include <QTimeZone>
#include <algorithm>
#include <cmath>

namespace vellandor {

namespace {

using Json = okx::Json;

const QString booksPath = QStringLiteral("/api/v5/market/books");
const QString tickerPath = QStringLiteral("/api/v5/market/ticker");
const QString markPath = QStringLiteral("/api/v5/public/mark-price");
const QString fundingPath = QStringLiteral("/api/v5/public/funding-rate");
const QString tradesPath = QStringLiteral("/api/v5/market/trades");
const QString instrumentsPath = QStringLiteral("/api/v5/public/instruments");
const QString balancePath = QStringLiteral("/api/v5/account/balance");
const QString configPath = QStringLiteral("/api/v5/account/config");
const QString positionsPath = QStringLiteral("/api/v5/account/positions");
const QString pendingPath = QStringLiteral("/api/v5/trade/orders-pending");
const QString orderPath = QStringLiteral("/api/v5/trade/order");
const QString cancelPath = QStringLiteral("/api/v5/trade/cancel-order");
const QString closePath = QStringLiteral("/api/v5/trade/close-position");
const QString algoPath = QStringLiteral("/api/v5/trade/order-algo");
const QString algoPendingPath = QStringLiteral("/api/v5/trade/orders-algo-pending");
const QString cancelAlgosPath = QStringLiteral("/api/v5/trade/cancel-algos");
const QString amendAlgosPath = QStringLiteral("/api/v5/trade/amend-algos");

bool isDemo(const std::optional<Credentials> &credentials)
{
    return credentials && credentials->testnet;
}

// A reply body as its top-level object. A body that is not JSON, or JSON of another shape, is a
// decoding failure (the desk shows "Unexpected payload from exchange.").
Json replyObject(const QByteArray &body)
{
    auto parsed = LiveCrypto::parse(body);
    if (!parsed || !parsed->is_object())
        throw ExchangeError::decoding();
    return std::move(*parsed);
}

// A price the desk passes on to the venue: absent, or a finite number above zero.
bool usablePrice(const std::optional<double> &price)
{
    return !price || (std::isfinite(*price) && *price > 0);
}

// Orders go out in contracts and lots: without the venue's own figures for this contract an
// order would be sized by a guess (DOGE's contract is 1000 coins, the guess 1).
ExchangeError noContractSize(const QString &instrument)
{
    return ExchangeError::rejected(
        QStringLiteral("OKX did not give the contract size of %1, so no order can be sized: connect again.")
            .arg(instrument));
}

// The venue answers an algo request per entry: a refused entry fails the call even when the
// reply's code says otherwise. An entry answered with one of `done` has what the call asked for.
void requireEntriesAccepted(const Json &reply, const QStringList &done = {})
{
    const QStringList open = okx::undecidedCodes();
    for (const Json &row : okx::dataObjects(reply)) {
        const QString code = okx::codeOf(row, "sCode");
        if (!code.isEmpty() && code != QStringLiteral("0") && !done.contains(code)) {
            QString message = LiveCrypto::str(okx::member(row, "sMsg"));
            if (message.isEmpty())
                message = QStringLiteral("OKX error %1").arg(code);
            // An entry the venue timed out on may have been carried out all the same.
            if (open.contains(code))
                throw ExchangeError::outcomeUnknown(message);
            throw ExchangeError::api(message);
        }
    }
}

// A cancel's reply read for a call that wants the order gone: an entry answered `goneCode` (the
// order no longer stands) has what the call asked for, any other refused entry fails it, and so
// does the reply's "failed" code (1) with no entry saying why.
void requireGone(const Json &reply, const QString &goneCode)
{
    const QStringList gone{goneCode};
    requireEntriesAccepted(reply, gone);
    if (okx::codeOf(reply) != okx::entriesFailedCode)
        return;
    for (const Json &row : okx::dataObjects(reply))
        if (okx::codeOf(row, "sCode") == goneCode)
            return;
    const QString message = LiveCrypto::str(okx::member(reply, "msg"));
    throw ExchangeError::api(message.isEmpty() ? QStringLiteral("OKX error %1").arg(okx::entriesFailedCode) : message);
}

// The error of a call that went wrong part way, told by `text`, of the kind its cause gives: a
// venue refusal stays a refusal and a failure before anything went out a network error, while a
// write whose answer was lost (or could not be read) leaves its outcome unknown. Never a network
// error for a write that may have been acted on.
ExchangeError failureLike(const std::exception_ptr &cause, const QString &text)
{
    try {
        std::rethrow_exception(cause);
    } catch (const ExchangeError &e) {
        switch (e.kind()) {
        case ExchangeError::Kind::api:
        case ExchangeError::Kind::rejected:
        case ExchangeError::Kind::missingCredentials:
        case ExchangeError::Kind::notImplemented:
            return ExchangeError::api(text);
        case ExchangeError::Kind::network:
            return ExchangeError::network(text);
        case ExchangeError::Kind::outcomeUnknown:
        case ExchangeError::Kind::decoding:
            break;
        }
    } catch (...) {
    }
    return ExchangeError::outcomeUnknown(text);
}

// The text a failure shows: the error's own, "Network error" for a failure of another kind.
QString errorText(const std::exception_ptr &error)
{
    try {
        std::rethrow_exception(error);
    } catch (const ExchangeError &e) {
        return e.description();
    } catch (...) {
        return QStringLiteral("Network error");
    }
}

} // namespace

OKXLiveExchange::OKXLiveExchange(VenueEndpoints endpoints, LivePeriods periods, ClockPtr clock)
    : m_endpoints(std::move(endpoints)),
      m_rt(LiveRuntime::create(QStringLiteral("OKX idle"), periods, std::move(clock)))
{
}

OKXLiveExchange::~OKXLiveExchange()
{
    m_rt->disconnectIO();
}

// ---- Requests ----

QCoro::Task<Json> OKXLiveExchange::publicGET(std::shared_ptr<LiveRuntime> rt,
                                             VenueEndpoints endpoints, QString path,
                                             LiveParams query)
{
    QUrl url = VenueEndpoints::join(endpoints.rest, path);
    if (!query.empty())
        url.setQuery(makeQueryItems(query));
    LiveRequest request = LiveRequest::get(url);
    if (isDemo(rt->credentials()))
        request.headers.emplace_back("x-simulated-trading", "1");
    const QByteArray body = co_await rt->data(std::move(request));
    co_return replyObject(body);
}

QCoro::Task<Json> OKXLiveExchange::signedRequest(std::shared_ptr<LiveRuntime> rt,
                                                 VenueEndpoints endpoints, QByteArray method,
                                                 QString path, LiveParams query,
                                                 std::optional<Json> body, QString answer, bool expires)
{
    const std::optional<Credentials> credentials = rt->credentials();
    if (!credentials)
        throw ExchangeError::missingCredentials();

    requireQuerySafe(query);
    const QString queryText = okx::queryText(query);
    const QByteArray bodyBytes = body ? okx::bodyBytes(*body) : QByteArray();
    const auto millis = static_cast<qint64>(std::llround(rt->now() * 1000.0));
    const bool write = method != "GET";
    const QString timestamp =
        okx::isoTimestamp(QDateTime::fromMSecsSinceEpoch(millis, QTimeZone::utc()));
    const QString sign = okx::signature(
        credentials->apiSecret,
        okx::prehash(timestamp, QString::fromLatin1(method), path, queryText,
                     QString::fromUtf8(bodyBytes)));

    // The URL carries exactly the query text that was signed, not re-encoded.
    const QUrl url = VenueEndpoints::join(endpoints.rest, path, queryText.mid(1));
    if (!url.isValid())
        throw ExchangeError::network(QStringLiteral("Bad OKX URL"));

    LiveRequest request;
    request.method = method;
    request.url = url;
    request.body = bodyBytes;
    request.headers = {
        {"Content-Type", "application/json"},
        {"OK-ACCESS-KEY", credentials->apiKey.toUtf8()},
        {"OK-ACCESS-SIGN", sign.toLatin1()},
        {"OK-ACCESS-TIMESTAMP", timestamp.toLatin1()},
        {"OK-ACCESS-PASSPHRASE", credentials->passphrase.value_or(QString()).toUtf8()},
    };
    if (credentials->testnet)
        request.headers.emplace_back("x-simulated-trading", "1");
    // The deadline the venue drops the write after, counted from the same moment as the signed
    // time stamp: a write it has not taken by then it never takes.
    if (expires)
        request.headers.emplace_back(okx::expiryHeader, okx::expiryTime(millis, rt->periods().receiveWindow));
    request.secrets = requestSecrets(*credentials, sign);
    // The venue's answers this adapter reads itself, whatever HTTP status they come with: those
    // that leave a write's outcome open (50004 arrives as HTTP 400, 51149 as HTTP 500) and the
    // caller's own (a look-up's "no such order").
    for (const QString &code : okx::undecidedCodes())
        request.answerCodes.push_back(code);
    // An order's own answer comes in its entry under the reply's generic code 1.
    request.answerCodes.push_back(okx::entriesFailedCode);
    if (!answer.isEmpty())
        request.answerCodes.push_back(answer);
    const std::vector<QString> secrets = request.secrets;

    const QByteArray reply = co_await rt->data(std::move(request));
    Json object = replyObject(reply);
    const QString code = okx::codeOf(object);
    // A write the venue answers with an open outcome may have been carried out, whatever else
    // the reply says; a read so answered simply failed.
    const bool open = write && okx::undecided(object);
    if (open || (code != QStringLiteral("0") && (answer.isEmpty() || code != answer))) {
        QString message = LiveCrypto::str(okx::member(object, "msg"));
        // Order endpoints put the reason for a refused order in data[0].sMsg and keep "msg"
        // generic ("All operations failed"); the trader needs the reason.
        const QString detail = LiveCrypto::str(okx::member(okx::firstData(object), "sMsg"));
        if (!detail.isEmpty() && detail != message)
            message = message.isEmpty() ? detail : message + QStringLiteral(": ") + detail;
        if (open)
            throw ExchangeError::outcomeUnknown(LiveCrypto::scrub(message, secrets));
        throw ExchangeError::api(LiveCrypto::scrub(message, secrets));
    }
    co_return object;
}

QCoro::Task<Json> OKXLiveExchange::signedPost(QString path, Json body)
{
    const QByteArray post("POST");
    co_return co_await signedRequest(m_rt, m_endpoints, post, std::move(path), LiveParams(),
                                     std::move(body));
}

// ---- Market data ----

QCoro::Task<void> OKXLiveExchange::refreshPublic()
{
    auto rt = m_rt;
    const VenueEndpoints endpoints = m_endpoints;
    const QString inst = okx::instId(rt->symbol());
    // Four reads at once, applied together once all have arrived; the first failure is thrown
    // only once all four have ended, and nothing is applied.
    LiveParams bookQuery{{"instId", inst}, {"sz", "20"}};
    LiveParams instQuery{{"instId", inst}};
    LiveParams markQuery{{"instType", "SWAP"}, {"instId", inst}};
    std::vector<QCoro::Task<Json>> reads;
    reads.push_back(publicGET(rt, endpoints, booksPath, std::move(bookQuery)));
    reads.push_back(publicGET(rt, endpoints, tickerPath, instQuery));
    reads.push_back(publicGET(rt, endpoints, markPath, std::move(markQuery)));
    reads.push_back(publicGET(rt, endpoints, fundingPath, instQuery));
    const std::vector<Json> replies = co_await joinInOrder(std::move(reads));
    const Json &book = okx::firstData(replies[0]);
    const Json &ticker = okx::firstData(replies[1]);
    const Json &mark = okx::firstData(replies[2]);
    const Json &funding = okx::firstData(replies[3]);
    const double ctVal = m_ctVal.load();
    rt->updateFromRest([&](EngineSnapshot &s) { okx::applyPublic(s, book, ticker, mark, funding, ctVal); });
}

QCoro::Task<void> OKXLiveExchange::seedTrades()
{
    auto rt = m_rt;
    // (Parameters built outside the co_await: GCC 12 mishandles braced literals inside it.)
    LiveParams query{{"instId", okx::instId(rt->symbol())}, {"limit", "80"}};
    const Json reply = co_await publicGET(rt, m_endpoints, tradesPath, std::move(query));
    // The venue lists its newest trade first; the tape wants the oldest first.
    const auto rows = okx::dataObjects(reply);
    const double ctVal = m_ctVal.load();
    std::vector<TradePrint> prints;
    for (auto it = rows.rbegin(); it != rows.rend(); ++it)
        if (auto print = okx::parseTrade(*it, ctVal))
            prints.push_back(*print);
    rt->appendTrades(std::move(prints), tradeLimit);
}

void OKXLiveExchange::startSocket()
{
    const QUrl base = m_endpoints.streamBase(isDemo(m_rt->credentials()));
    const QUrl url = VenueEndpoints::join(base, QStringLiteral("/ws/v5/public"));
    if (!url.isValid() || base.isEmpty())
        return;
    std::weak_ptr<OKXLiveExchange> weak = weak_from_this();
    LiveSocketOptions options;
    options.gunzip = false;
    options.ping = QStringLiteral("ping");
    options.onOpen = [weak] {
        auto self = weak.lock();
        if (!self)
            return;
        const QByteArray frame = okx::bodyBytes(okx::subscription(okx::instId(self->m_rt->symbol())));
        if (!frame.isEmpty())
            self->m_rt->sendText(QString::fromUtf8(frame));
    };
    options.onMessage = [weak](const QByteArray &text) {
        if (auto self = weak.lock())
            self->handleWS(text);
    };
    m_rt->startWS(url, std::move(options));
}

void OKXLiveExchange::handleWS(const QByteArray &text)
{
    if (text == "pong")
        return;
    try {
        const auto message = LiveCrypto::parse(text);
        if (!message || !message->is_object())
            return;
        const QString channel = okx::streamChannel(*message);
        const double ctVal = m_ctVal.load();
        if (channel == QStringLiteral("trades")) {
            std::vector<TradePrint> prints = okx::streamTrades(*message, ctVal);
            if (prints.empty())
                return;
            const double last = prints.back().price;
            m_rt->appendTrades(std::move(prints), tradeLimit);
            m_rt->update([last](EngineSnapshot &s) { s.ticker.last = last; });
            return;
        }
        const Json &first = okx::firstData(*message);
        const Date now = m_rt->now();
        if (channel.startsWith(QStringLiteral("books")))
            m_rt->updateStreamBook([&](EngineSnapshot &s) { okx::applyStream(s, channel, first, now, ctVal); });
        else
            m_rt->update([&](EngineSnapshot &s) { okx::applyStream(s, channel, first, now, ctVal); });
    } catch (const std::exception &) {
        // A frame of an unexpected shape is dropped; the stream goes on.
    }
}

// ---- Account ----

QCoro::Task<void> OKXLiveExchange::refresh()
{
    auto self = shared_from_this();
    co_await refreshPublic();
    auto rt = m_rt;
    if (!rt->credentials())
        co_return;
    const QString inst = okx::instId(rt->symbol());
    const LiveParams swap{{"instType", "SWAP"}, {"instId", inst}};
    const QByteArray get("GET");
    const LiveRuntime::AccountPass pass = rt->beginAccountPass();
    // Four reads at once; a failure is thrown only once all four have ended, so none of them
    // outlives this pass.
    std::vector<QCoro::Task<Json>> reads;
    reads.push_back(signedRequest(rt, m_endpoints, get, balancePath, LiveParams(), std::nullopt));
    reads.push_back(signedRequest(rt, m_endpoints, get, positionsPath, swap, std::nullopt));
    reads.push_back(signedRequest(rt, m_endpoints, get, pendingPath, swap, std::nullopt));
    // The position's exits: the venue lists only its close-position exit with the position, so
    // the sized ones (the TP/SL an order carried, once it filled) are read from the algo orders.
    reads.push_back(signedRequest(rt, m_endpoints, get, algoPendingPath, okx::exitOrdersQuery(inst), std::nullopt));
    const std::vector<Json> replies = co_await joinInOrder(std::move(reads));
    if (!rt->admitAccountPass(pass))
        co_return;
    const Json &balanceReply = replies[0];
    const Json &positionsReply = replies[1];
    const Json &ordersReply = replies[2];
    const std::vector<okx::ExitOrder> exits = okx::exitOrders(replies[3], inst);

    const double ctVal = m_ctVal.load();
    const std::optional<Json> detail = okx::usdtDetail(balanceReply);
    const double margin = okx::usedMargin(positionsReply, detail);
    std::vector<Position> positions;
    QString mode; // the margin mode of the contract's position, the one the desk shows
    for (const Json &row : okx::dataObjects(positionsReply))
        if (auto p = okx::parsePosition(row, ctVal)) {
            if (p->id == inst) {
                okx::applyExits(*p, exits);
                if (mode.isEmpty())
                    mode = okx::marginMode(row);
            }
            positions.push_back(std::move(*p));
        }
    std::vector<Order> orders;
    for (const Json &row : okx::dataObjects(ordersReply))
        if (auto o = okx::parseOrder(row, ctVal))
            orders.push_back(std::move(*o));

    {
        std::lock_guard guard(m_modeLock);
        m_positionMode = mode;
    }
    rt->applyAccountPass(pass, [&](EngineSnapshot &s) {
        if (detail) {
            okx::applyBalanceDetail(s.balance, *detail);
            s.accountRead = true;
        }
        s.balance.usedMargin = margin;
        s.positions = std::move(positions);
        s.orders = std::move(orders);
    });
}

// ---- Connection ----

QCoro::Task<void> OKXLiveExchange::connect(QString symbol, std::optional<Credentials> credentials)
{
    auto self = shared_from_this();
    if (credentials) {
        if (credentials->apiKey.isEmpty() || credentials->apiSecret.isEmpty())
            throw ExchangeError::missingCredentials();
        if (!credentials->passphrase || credentials->passphrase->isEmpty())
            throw ExchangeError::rejected(QStringLiteral(
                "OKX live requires an API passphrase in the system keyring as well as key and secret."));
    }
    m_rt->setCredentials(credentials);
    m_rt->setSymbol(symbol);
    {
        std::lock_guard guard(m_modeLock);
        m_positionMode.clear(); // the new contract's position is not read yet
    }
    m_rt->markConnecting(QStringLiteral("OKX"));
    m_rt->update([](EngineSnapshot &s) { s.accountRead = false; }); // this connection's account is not read yet

    // Until the venue has told this contract's sizing, no order can be sized.
    {
        std::lock_guard guard(m_specLock);
        m_spec.reset();
        m_specSymbol = symbol;
    }
    // Contract value and lot of this symbol; a failed or unusable look-up falls back by symbol
    // for the public feed only.
    const QString instrument = okx::instId(symbol);
    std::optional<double> ctVal;
    std::optional<okx::ContractSpec> spec;
    try {
        LiveParams query{{"instType", "SWAP"}, {"instId", instrument}};
        const Json reply = co_await publicGET(m_rt, m_endpoints, instrumentsPath, std::move(query));
        ctVal = okx::contractValueFrom(reply, instrument);
        spec = okx::contractSpecFrom(reply, instrument);
    } catch (const std::exception &) {
    }
    m_ctVal.store(ctVal.value_or(okx::fallbackContractValue(symbol)));
    {
        std::lock_guard guard(m_specLock);
        if (m_specSymbol == symbol)
            m_spec = spec;
    }

    if (credentials) {
        // The public feed may show a guess; live trading waits until the venue has told the size.
        if (!spec)
            throw m_rt->refused(noContractSize(instrument));
        co_await signedRequest(m_rt, m_endpoints, QByteArray("GET"), balancePath, LiveParams(),
                               std::nullopt);
        // The desk keeps one net position per contract; an account in long/short mode has every
        // order without a position side refused. The mode is the trader's setting: it is read,
        // never changed, and such an account is not connected.
        const Json config = co_await signedRequest(m_rt, m_endpoints, QByteArray("GET"), configPath,
                                                   LiveParams(), std::nullopt);
        if (okx::hedgeMode(config)) {
            throw m_rt->refused(
                hedgeModeError(QStringLiteral("OKX"), QStringLiteral("OKX's trading settings (Position mode)")));
        }
    } else {
        co_await refreshPublic();
    }

    try {
        co_await seedTrades();
    } catch (const std::exception &) {
    }

    startSocket();
    m_rt->startPoll(weak_from_this(), &OKXLiveExchange::refresh);

    m_rt->markLinked(QStringLiteral("OKX"), credentials);
}

QCoro::Task<void> OKXLiveExchange::disconnect()
{
    auto self = shared_from_this();
    m_rt->disconnectIO();
    m_rt->markDisconnected(QStringLiteral("OKX"));
    m_rt->update([](EngineSnapshot &s) { s.accountRead = false; });
    co_return;
}

QCoro::Task<EngineSnapshot> OKXLiveExchange::snapshot()
{
    co_return m_rt->snapshot();
}

// ---- Trading ----

std::optional<okx::ContractSpec> OKXLiveExchange::contractSpec() const
{
    std::lock_guard guard(m_specLock);
    if (m_specSymbol != m_rt->symbol())
        return std::nullopt;
    return m_spec;
}

QString OKXLiveExchange::positionMode() const
{
    std::lock_guard guard(m_modeLock);
    return m_positionMode.isEmpty() ? okx::crossMode : m_positionMode;
}

QString OKXLiveExchange::requireConnectedSymbol(const QString &symbol) const
{
    const QString connected = m_rt->symbol();
    // The venue form (BTC-USDT-SWAP) names the same contract as the desk form.
    if (okx::deskSymbol(symbol) != connected)
        throw ExchangeError::rejected(
            QStringLiteral("OKX is connected to %1, not %2: the contract value of %2 is unknown.")
                .arg(connected, symbol.isEmpty() ? QStringLiteral("(no symbol)") : symbol));
    return okx::instId(connected);
}

QCoro::Task<Order> OKXLiveExchange::place(OrderRequest request)
{
    auto self = shared_from_this();
    LiveCrypto::requireSendableOrder(request);
    m_rt->requireConnected();
    const QString instrument = requireConnectedSymbol(request.symbol);
    if (!std::isfinite(request.qty) || request.qty <= 0)
        throw ExchangeError::rejected(QStringLiteral("Order size must be a positive number."));
    if (!usablePrice(request.price) || !usablePrice(request.takeProfit) ||
        !usablePrice(request.stopLoss))
        throw ExchangeError::rejected(QStringLiteral("Order prices must be positive numbers."));

    const std::optional<okx::ContractSpec> spec = contractSpec();
    if (!spec)
        throw noContractSize(instrument);
    const okx::OrderSize size = okx::orderSize(request.qty, *spec);
    const QString qtyText = LiveCrypto::stringify(request.qty);
    switch (size.fault) {
    case okx::OrderSize::Fault::none:
        break;
    case okx::OrderSize::Fault::belowMinimum:
        throw ExchangeError::rejected(
            QStringLiteral("Order size %1 is below the smallest OKX order of %2 (%3).")
                .arg(qtyText, request.symbol,
                     LiveCrypto::stringify(std::max(spec->lotSz, spec->minSz) * spec->ctVal)));
    case okx::OrderSize::Fault::offGrid:
        throw ExchangeError::rejected(
            QStringLiteral("Order size %1 is not a whole number of OKX lots of %2 (%3 each): nothing was sent.")
                .arg(qtyText, request.symbol, LiveCrypto::stringify(spec->lotSz * spec->ctVal)));
    case okx::OrderSize::Fault::unusable:
        throw ExchangeError::rejected(QStringLiteral("Order size %1 cannot be sent to OKX.").arg(qtyText));
    }

    // Every order carries a client id, so that one whose answer is lost can be found by it.
    if (request.clientId.isEmpty())
        request.clientId = newClientOrderId();
    // The order carries its deadline: the venue drops it unseen once the receive window has
    // passed, so a lost answer is settled by a look-up after settleWindow().
    // An order that opens trades in cross margin, as the desk's orders always have; one that only
    // reduces acts on the position as it is held, so it goes in that position's own margin mode.
    const QString tdMode = request.reduceOnly ? positionMode() : okx::crossMode;
    const Json reply = co_await signedRequest(m_rt, m_endpoints, QByteArray("POST"), orderPath, LiveParams(),
                                              okx::orderBody(request, instrument, size.sz, tdMode), QString(), true);
    const Json &first = okx::firstData(reply);
    co_await refreshAfterTrade(refresh());

    // The size sent is the size asked: it lies on the venue's lot grid or was refused above.
    const QString echoed = LiveCrypto::str(okx::member(first, "clOrdId"));
    co_return Order::accepted(request, LiveCrypto::str(okx::member(first, "ordId")),
                              echoed.isEmpty() ? request.clientId : echoed, m_rt->now());
}

std::chrono::milliseconds OKXLiveExchange::settleWindow() const
{
    const LivePeriods &periods = m_rt->periods();
    return periods.receiveWindow + periods.listingLag.value_or(okx::orderListingLag);
}

QCoro::Task<std::optional<Order>> OKXLiveExchange::findOrder(QString clientId, QString symbol)
{
    auto self = shared_from_this();
    m_rt->requireConnected();
    const QString instrument = requireConnectedSymbol(symbol);
    if (clientId.isEmpty())
        throw ExchangeError::rejected(QStringLiteral("An order is looked up by its client id, and none was given."));
    const Json reply = co_await signedRequest(m_rt, m_endpoints, QByteArray("GET"), orderPath,
                                              okx::orderQuery(instrument, clientId), std::nullopt,
                                              okx::orderNotFoundCode);
    // The venue's "Order does not exist": it holds no order with that id.
    if (okx::codeOf(reply) == okx::orderNotFoundCode)
        co_return std::nullopt;
    const auto rows = okx::dataObjects(reply);
    if (rows.empty())
        throw ExchangeError::decoding();
    std::optional<Order> order = okx::parseOrder(rows.front(), m_ctVal.load());
    if (!order)
        throw ExchangeError::decoding();
    co_return order;
}

QCoro::Task<void> OKXLiveExchange::cancel(QString orderId, QString symbol)
{
    auto self = shared_from_this();
    m_rt->requireConnected();
    const QString instrument = requireConnectedSymbol(symbol);
    co_await signedPost(cancelPath, okx::cancelBody(instrument, orderId));
    co_await refreshAfterTrade(refresh());
}

QCoro::Task<void> OKXLiveExchange::cancelAll(QString symbol)
{
    auto self = shared_from_this();
    m_rt->requireConnected();
    // Refused up front: only the connected contract's orders can be listed and read here, so
    // another symbol would find none and report a cancel-all that cancelled nothing as a success.
    const QString instrument = requireConnectedSymbol(symbol);
    // The venue has no cancel-all for a swap's orders, so each is cancelled on its own. They are
    // listed as the venue holds them now, not as the last poll read them: an order placed since
    // (a ladder level) would otherwise keep resting while the call says all was cancelled. A list
    // that cannot be read cancels nothing, and its failure is the call's.
    const std::vector<QString> targets = co_await pendingOrderIds(instrument);
    if (targets.empty()) {
        co_await refresh();
        co_return;
    }

    // Every order gets its cancel, even after a refusal; a single refusal fails the whole call,
    // because the panic key must not report success while an order is still working.
    QStringList failed;
    std::exception_ptr firstError, unknown;
    for (const QString &id : targets) {
        try {
            co_await cancelPendingOrder(instrument, id);
        } catch (...) {
            failed << QStringLiteral("%1 (%2)").arg(id, withoutFullStop(errorText(std::current_exception())));
            // A cancel whose answer was lost may have gone through: the whole call's outcome is
            // then unknown, whatever the other cancels answered.
            const ExchangeError e = failureLike(std::current_exception(), QString());
            if (!firstError)
                firstError = std::current_exception();
            if (e.kind() == ExchangeError::Kind::outcomeUnknown && !unknown)
                unknown = std::current_exception();
        }
    }
    co_await refreshAfterTrade(refresh());
    if (firstError) {
        const std::exception_ptr cause = unknown ? unknown : firstError;
        throw failureLike(cause, QStringLiteral("OKX did not cancel %1 of %2 orders: %3")
                                     .arg(failed.size())
                                     .arg(targets.size())
                                     .arg(failed.join(QStringLiteral("; "))));
    }
}

QCoro::Task<std::vector<QString>> OKXLiveExchange::pendingOrderIds(QString instrument)
{
    // The venue answers up to 100 orders a page, newest first; "after" asks for those older than
    // the given order.
    constexpr std::size_t pageSize = 100;
    std::vector<QString> ids;
    QString after;
    for (;;) {
        LiveParams query{{QStringLiteral("instType"), QStringLiteral("SWAP")}, {QStringLiteral("instId"), instrument}};
        if (!after.isEmpty())
            query[QStringLiteral("after")] = after;
        const Json reply = co_await signedRequest(m_rt, m_endpoints, QByteArray("GET"), pendingPath, std::move(query),
                                                  std::nullopt);
        const Json &data = okx::member(reply, "data");
        if (!data.is_array())
            throw ExchangeError::decoding();
        QString last;
        for (const Json &row : data) {
            // An order that cannot be named cannot be cancelled: the list is not taken as read.
            const QString id = LiveCrypto::str(okx::member(row, "ordId"));
            if (id.isEmpty())
                throw ExchangeError::decoding();
            last = id;
            const QString rowInstrument = LiveCrypto::str(okx::member(row, "instId"));
            if (!rowInstrument.isEmpty() && rowInstrument != instrument)
                continue;
            if (std::find(ids.begin(), ids.end(), id) == ids.end())
                ids.push_back(id);
        }
        // A short page is the last; so is one that does not move on (a venue ignoring "after").
        if (data.size() < pageSize || last == after)
            break;
        after = last;
    }
    co_return ids;
}

QCoro::Task<void> OKXLiveExchange::cancelPendingOrder(QString instrument, QString orderId)
{
    // The venue answers a refused cancel under its "failed" code (1), the reason in the entry; an
    // order it says was filled, cancelled or does not exist no longer works.
    const QByteArray post("POST");
    Json body = okx::cancelBody(instrument, orderId);
    const Json reply = co_await signedRequest(m_rt, m_endpoints, post, cancelPath, LiveParams(), std::move(body),
                                              okx::entriesFailedCode);
    requireGone(reply, okx::orderGoneCode);
}

QCoro::Task<void> OKXLiveExchange::closePosition(QString symbol)
{
    auto self = shared_from_this();
    m_rt->requireConnected();
    const QString instrument = requireConnectedSymbol(symbol);
    // The venue closes a position in the margin mode it is held in ("mgnMode" cross or isolated),
    // and answers a close in the other mode as if there were none. So the position is read first,
    // as it stands now: each margin mode it is held in is closed (a net-mode account may hold a
    // cross and an isolated one side by side); with none listed the close still goes in cross, the
    // mode the desk's own orders open in, so a position the read does not show yet is not left
    // open. A read that fails sends nothing.
    LiveParams positionQuery{{QStringLiteral("instType"), QStringLiteral("SWAP")}, {QStringLiteral("instId"), instrument}};
    const Json positions = co_await signedRequest(m_rt, m_endpoints, QByteArray("GET"), positionsPath,
                                                  std::move(positionQuery), std::nullopt);
    std::vector<QString> modes = okx::positionMarginModes(positions, instrument);
    if (modes.empty())
        modes.push_back(okx::crossMode);

    // Each mode's close is its own request; one that fails never keeps the other from going.
    bool closed = false;
    std::exception_ptr failure;
    std::optional<QString> nothingThere; // the venue's "Position doesn't exist." as it came
    for (const QString &mode : modes) {
        try {
            Json body = okx::closePositionBody(instrument, mode);
            const Json reply = co_await signedRequest(m_rt, m_endpoints, QByteArray("POST"), closePath, LiveParams(),
                                                      std::move(body), okx::positionNotFoundCode);
            if (okx::codeOf(reply) == okx::positionNotFoundCode) {
                const QString message = LiveCrypto::str(okx::member(reply, "msg"));
                nothingThere = message.isEmpty() ? QStringLiteral("OKX error %1").arg(okx::positionNotFoundCode) : message;
            } else {
                closed = true;
            }
        } catch (...) {
            if (!failure)
                failure = std::current_exception();
        }
    }
    // A close refused (or whose answer was lost) leaves the position, and with it its exits:
    // nothing else is sent.
    if (failure && !closed)
        std::rethrow_exception(failure);
    if (failure) {
        co_await refreshAfterTrade(refresh());
        std::rethrow_exception(failure);
    }

    // "autoCxl" takes away the position's pending closing orders, not its TP/SL algo orders. The
    // venue cancels a close-position exit with the position only when it was placed tied to it
    // ("cxlOnClosePos"); one placed without (by the trader elsewhere, or before the desk tied
    // them) and the sized exits an order's attached TP/SL became stay on the flat contract and
    // would act on the next position at their trigger. So every exit the contract still lists is
    // cancelled, each with its own request: one refusal never keeps the others standing, and each
    // failure is named. A close that found no position leaves the contract as flat as one that
    // closed it, and its exits are cancelled all the same.
    QStringList missed;
    std::vector<okx::ExitOrder> standing;
    try {
        standing = co_await exitOrdersOf(instrument);
    } catch (...) {
        missed << QStringLiteral("reading its take-profit and stop-loss orders ") + failureTail(std::current_exception());
    }
    for (const okx::ExitOrder &exit : standing) {
        try {
            co_await cancelLeftoverExit(instrument, exit.algoId);
        } catch (...) {
            missed << QStringLiteral("cancelling its %1 ").arg(LiveCrypto::exitPrices(exit.takeProfit, exit.stopLoss))
                          + failureTail(std::current_exception());
        }
    }
    co_await refreshAfterTrade(refresh());
    QStringList parts;
    for (const QString &part : missed)
        parts << withoutFullStop(part);
    if (!closed) {
        // Nothing was closed: the venue's own words, and any exit still standing.
        if (parts.isEmpty())
            throw ExchangeError::api(*nothingThere);
        throw ExchangeError::api(withoutFullStop(*nothingThere) + QStringLiteral(", and ") + parts.join(QStringLiteral("; ")));
    }
    if (!parts.isEmpty())
        throw ExchangeError::api(QStringLiteral("OKX closed the position, but ") + parts.join(QStringLiteral("; ")));
}

QCoro::Task<void> OKXLiveExchange::setTPSL(QString symbol, std::optional<double> takeProfit,
                                           std::optional<double> stopLoss)
{
    auto self = shared_from_this();
    m_rt->requireConnected();
    const QString instrument = requireConnectedSymbol(symbol);
    if (!usablePrice(takeProfit) || !usablePrice(stopLoss))
        throw ExchangeError::rejected(QStringLiteral("Take-profit and stop-loss must be positive prices."));
    // The venue requires the closing side (and a size or close fraction), so the position's
    // side is looked up; with neither price there is nothing the venue would take.
    const EngineSnapshot s = m_rt->snapshot();
    const QString deskSymbol = m_rt->symbol();
    const auto position = std::find_if(s.positions.begin(), s.positions.end(), [&](const Position &p) {
        return p.symbol == deskSymbol && p.qty > 0;
    });
    if (position == s.positions.end())
        throw ExchangeError::rejected(QStringLiteral("No OKX position"));
    if (!takeProfit && !stopLoss) {
        co_await refresh(); // nothing was sent, so a failed refresh is the call's own failure
        co_return;
    }
    const Side closingSide = opposite(position->side);
    const QString closingText = closingSide == Side::buy ? QStringLiteral("buy") : QStringLiteral("sell");
    // The exit acts on the position as it is held: in its own margin mode, cross or isolated.
    const QString tdMode = positionMode();

    // The venue holds a position's exits as close-position exits (one per position; it refuses a
    // second one) and as sized exits (how it keeps the TP/SL attached to an order once that order
    // has filled). Setting a leg replaces every exit that holds that leg, so that exactly one of
    // it stands: the position's close-position exit takes the new price, and each sized exit
    // holding the leg is cancelled once that stands. A leg the call leaves out keeps its price:
    // an exit that is replaced hands its other leg on to the close-position exit, and exits that
    // hold only such a leg stay as they are. The close-position exit is moved in place where the
    // venue allows it (the same legs at new prices), so the position is never without it; an exit
    // already at the asked prices is kept. Changing which legs it has means a new order type: the
    // standing one is cancelled first, and put back at its prices if the new one is refused.
    const std::vector<okx::ExitOrder> standing = co_await exitOrdersOf(instrument);
    std::optional<okx::ExitOrder> current;
    std::vector<okx::ExitOrder> replacedSized; // sized exits holding a leg that is set now
    std::vector<QString> earlier;              // cancelled before the close-position exit is set
    bool earlierTP = false, earlierSL = false;
    for (const okx::ExitOrder &e : standing) {
        if (e.side == closingText && e.wholePosition && !current) {
            current = e;
        } else if (e.wholePosition) {
            // A leftover close-position exit (of the other side, or a second one) acts on no
            // position the desk holds: it goes first.
            earlier.push_back(e.algoId);
            earlierTP = earlierTP || e.takeProfit;
            earlierSL = earlierSL || e.stopLoss;
        } else if (e.side == closingText && ((takeProfit && e.takeProfit) || (stopLoss && e.stopLoss))) {
            replacedSized.push_back(e);
        }
    }

    // The legs the close-position exit holds afterwards.
    std::optional<double> wantedTP = takeProfit, wantedSL = stopLoss;
    const auto carried = [&](std::optional<double> okx::ExitOrder::*leg) -> std::optional<double> {
        if (current && (*current).*leg)
            return (*current).*leg;
        const okx::ExitOrder *newest = nullptr;
        for (const okx::ExitOrder &e : replacedSized)
            if (e.*leg && (!newest || e.createdAt >= newest->createdAt))
                newest = &e;
        return newest ? newest->*leg : std::nullopt;
    };
    if (!wantedTP)
        wantedTP = carried(&okx::ExitOrder::takeProfit);
    if (!wantedSL)
        wantedSL = carried(&okx::ExitOrder::stopLoss);
    const bool kept = current && current->takeProfit == wantedTP && current->stopLoss == wantedSL;
    const bool amend = current && !kept && current->takeProfit.has_value() == wantedTP.has_value() &&
                       current->stopLoss.has_value() == wantedSL.has_value();
    if (current && !kept && !amend) {
        earlier.push_back(current->algoId);
        earlierTP = earlierTP || current->takeProfit;
        earlierSL = earlierSL || current->stopLoss;
    }
    QStringList legs;
    if (earlierTP || (!earlierSL && wantedTP))
        legs << QStringLiteral("take-profit");
    if (earlierSL || (!earlierTP && wantedSL))
        legs << QStringLiteral("stop-loss");
    const QString named = legs.join(QStringLiteral(" and "));

    std::optional<ExchangeError> failure;
    try {
        co_await cancelAlgos(instrument, earlier);
    } catch (...) {
        // The earlier exit (or part of them) still protects the position: nothing new is placed
        // next to it, and the venue would refuse it anyway.
        failure = failureLike(std::current_exception(),
                              QStringLiteral("OKX kept the earlier %1, because cancelling it ").arg(named)
                                  + failureTail(std::current_exception()));
    }
    if (!failure && amend) {
        try {
            // Only the legs that move are sent.
            co_await amendExit(instrument, current->algoId,
                               wantedTP != current->takeProfit ? wantedTP : std::nullopt,
                               wantedSL != current->stopLoss ? wantedSL : std::nullopt);
        } catch (...) {
            failure = failureLike(std::current_exception(),
                                  QStringLiteral("OKX kept the earlier %1, because moving it ")
                                          .arg(LiveCrypto::exitPrices(current->takeProfit, current->stopLoss))
                                      + failureTail(std::current_exception()));
        }
    } else if (!failure && !kept) {
        std::exception_ptr refusal;
        try {
            co_await placeExit(instrument, closingSide, wantedTP, wantedSL, tdMode);
        } catch (...) {
            refusal = std::current_exception();
        }
        if (refusal && earlier.empty())
            std::rethrow_exception(refusal); // nothing changed at the venue: the error as it came
        if (refusal) {
            QString text = withoutFullStop(QStringLiteral("OKX cancelled the earlier %1, but the new one ").arg(named)
                                           + failureTail(refusal));
            std::exception_ptr last = refusal;
            const bool restoreCurrent = current && !amend;
            if (restoreCurrent) {
                // Put back what protected the position, at its prices.
                std::exception_ptr restoreFailure;
                try {
                    co_await placeExit(instrument, closingSide, current->takeProfit, current->stopLoss, tdMode);
                } catch (...) {
                    restoreFailure = std::current_exception();
                }
                const QString earlierText = LiveCrypto::exitPrices(current->takeProfit, current->stopLoss);
                if (!restoreFailure) {
                    text += QStringLiteral(". The earlier %1 was put back and protects the position.").arg(earlierText);
                } else {
                    last = restoreFailure;
                    // A put-back whose answer was lost may stand after all.
                    const bool unknown =
                        failureLike(restoreFailure, QString()).kind() == ExchangeError::Kind::outcomeUnknown;
                    text += QStringLiteral(". Putting the earlier %1 back ").arg(earlierText)
                            + withoutFullStop(failureTail(restoreFailure))
                            + (unknown ? QStringLiteral(": the position may have no %1.")
                                       : QStringLiteral(": the position now has no %1."))
                                  .arg(legs.join(QStringLiteral(" or ")));
                }
            } else {
                text += QStringLiteral(". The position now has no %1.").arg(legs.join(QStringLiteral(" or ")));
            }
            failure = failureLike(last, text);
        }
    }
    // The close-position exit now holds the legs that were set: the sized exits it replaces go.
    if (!failure && !replacedSized.empty()) {
        std::vector<QString> ids;
        std::optional<double> oldTP, oldSL;
        for (const okx::ExitOrder &e : replacedSized) {
            ids.push_back(e.algoId);
            if (takeProfit && e.takeProfit && !oldTP)
                oldTP = e.takeProfit;
            if (stopLoss && e.stopLoss && !oldSL)
                oldSL = e.stopLoss;
        }
        try {
            co_await cancelAlgos(instrument, ids);
        } catch (...) {
            failure = failureLike(std::current_exception(),
                                  QStringLiteral("OKX set the %1, but the earlier %2 still stands, because cancelling it ")
                                          .arg(LiveCrypto::exitPrices(takeProfit, stopLoss), LiveCrypto::exitPrices(oldTP, oldSL))
                                      + failureTail(std::current_exception()));
        }
    }
    co_await refreshAfterTrade(refresh());
    if (failure)
        throw *failure;
}

QCoro::Task<void> OKXLiveExchange::placeExit(QString instrument, Side closingSide, std::optional<double> takeProfit,
                                             std::optional<double> stopLoss, QString tdMode)
{
    const Json reply = co_await signedPost(algoPath, okx::tpslBody(instrument, closingSide, takeProfit, stopLoss, tdMode));
    requireEntriesAccepted(reply);
}

QCoro::Task<void> OKXLiveExchange::amendExit(QString instrument, QString algoId, std::optional<double> takeProfit,
                                             std::optional<double> stopLoss)
{
    const Json reply = co_await signedPost(amendAlgosPath, okx::amendAlgoBody(instrument, algoId, takeProfit, stopLoss));
    requireEntriesAccepted(reply);
}

QCoro::Task<std::vector<okx::ExitOrder>> OKXLiveExchange::exitOrdersOf(QString instrument)
{
    const Json reply = co_await signedRequest(m_rt, m_endpoints, QByteArray("GET"), algoPendingPath,
                                              okx::exitOrdersQuery(instrument), std::nullopt);
    co_return okx::exitOrders(reply, instrument);
}

QCoro::Task<void> OKXLiveExchange::cancelLeftoverExit(QString instrument, QString algoId)
{
    // An entry the venue answers "has been filled, canceled or does not exist" no longer stands,
    // which is what this cancel is for: the venue may have taken it away with the position.
    // (Arguments built before the co_await: GCC 12 mishandles braced literals inside it.)
    const std::vector<QString> ids{algoId};
    Json body = okx::cancelAlgosBody(instrument, ids);
    const QByteArray post("POST");
    const Json reply = co_await signedRequest(m_rt, m_endpoints, post, cancelAlgosPath, LiveParams(), std::move(body),
                                              okx::entriesFailedCode);
    requireGone(reply, okx::algoGoneCode);
}

QCoro::Task<void> OKXLiveExchange::cancelAlgos(QString instrument, std::vector<QString> algoIds)
{
    // The venue takes up to ten per request and answers each entry on its own.
    constexpr std::size_t batch = 10;
    for (std::size_t from = 0; from < algoIds.size(); from += batch) {
        const std::vector<QString> part(algoIds.begin() + std::ptrdiff_t(from),
                                        algoIds.begin() + std::ptrdiff_t(std::min(algoIds.size(), from + batch)));
        const Json reply = co_await signedPost(cancelAlgosPath, okx::cancelAlgosBody(instrument, part));
        requireEntriesAccepted(reply);
    }
}

} // namespace vellandor
