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
// reply's code says otherwise.
void requireEntriesAccepted(const Json &reply)
{
    for (const Json &row : okx::dataObjects(reply)) {
        const QString code = LiveCrypto::str(okx::member(row, "sCode"));
        if (!code.isEmpty() && code != QStringLiteral("0")) {
            const QString message = LiveCrypto::str(okx::member(row, "sMsg"));
            throw ExchangeError::api(message.isEmpty() ? QStringLiteral("OKX error %1").arg(code) : message);
        }
    }
}

// "take-profit at 70000 and stop-loss at 60000": the legs of an exit with their prices.
QString exitPrices(std::optional<double> takeProfit, std::optional<double> stopLoss)
{
    QStringList legs;
    if (takeProfit)
        legs << QStringLiteral("take-profit at ") + LiveCrypto::orderText(*takeProfit);
    if (stopLoss)
        legs << QStringLiteral("stop-loss at ") + LiveCrypto::orderText(*stopLoss);
    return legs.join(QStringLiteral(" and "));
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
                                                 std::optional<Json> body)
{
    const std::optional<Credentials> credentials = rt->credentials();
    if (!credentials)
        throw ExchangeError::missingCredentials();

    requireQuerySafe(query);
    const QString queryText = okx::queryText(query);
    const QByteArray bodyBytes = body ? okx::bodyBytes(*body) : QByteArray();
    const auto millis = static_cast<qint64>(std::llround(rt->now() * 1000.0));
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
    request.secrets = requestSecrets(*credentials, sign);
    const std::vector<QString> secrets = request.secrets;

    const QByteArray reply = co_await rt->data(std::move(request));
    Json object = replyObject(reply);
    if (LiveCrypto::str(okx::member(object, "code")) != QStringLiteral("0")) {
        QString message = LiveCrypto::str(okx::member(object, "msg"));
        // Order endpoints put the reason for a refused order in data[0].sMsg and keep "msg"
        // generic ("All operations failed"); the trader needs the reason.
        const QString detail = LiveCrypto::str(okx::member(okx::firstData(object), "sMsg"));
        if (!detail.isEmpty() && detail != message)
            message = message.isEmpty() ? detail : message + QStringLiteral(": ") + detail;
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
    const std::uint64_t pass = rt->beginAccountPass();
    // Three reads at once; a failure is thrown only once all three have ended, so none of them
    // outlives this pass.
    std::vector<QCoro::Task<Json>> reads;
    reads.push_back(signedRequest(rt, m_endpoints, get, balancePath, LiveParams(), std::nullopt));
    reads.push_back(signedRequest(rt, m_endpoints, get, positionsPath, swap, std::nullopt));
    reads.push_back(signedRequest(rt, m_endpoints, get, pendingPath, swap, std::nullopt));
    const std::vector<Json> replies = co_await joinInOrder(std::move(reads));
    if (!rt->admitAccountPass(pass))
        co_return;
    const Json &balanceReply = replies[0];
    const Json &positionsReply = replies[1];
    const Json &ordersReply = replies[2];

    const double ctVal = m_ctVal.load();
    const std::optional<Json> detail = okx::usdtDetail(balanceReply);
    std::vector<Position> positions;
    for (const Json &row : okx::dataObjects(positionsReply))
        if (auto p = okx::parsePosition(row, ctVal))
            positions.push_back(std::move(*p));
    std::vector<Order> orders;
    for (const Json &row : okx::dataObjects(ordersReply))
        if (auto o = okx::parseOrder(row, ctVal))
            orders.push_back(std::move(*o));

    rt->update([&](EngineSnapshot &s) {
        if (detail)
            okx::applyBalanceDetail(s.balance, *detail);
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
    m_rt->markConnecting(QStringLiteral("OKX"));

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

    const Json reply = co_await signedPost(orderPath, okx::orderBody(request, instrument, size.sz));
    const Json &first = okx::firstData(reply);
    co_await refreshAfterTrade(refresh());

    // The size sent is the size asked: it lies on the venue's lot grid or was refused above.
    co_return Order::accepted(request, LiveCrypto::str(okx::member(first, "ordId")),
                              LiveCrypto::str(okx::member(first, "clOrdId")), m_rt->now());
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
    // Refused up front: the cached orders are the connected contract's only, so another symbol
    // would find none and report a cancel-all that cancelled nothing as a success.
    requireConnectedSymbol(symbol);
    const QString wanted = okx::deskSymbol(symbol);
    std::vector<Order> targets;
    for (const Order &o : m_rt->snapshot().orders)
        if (o.symbol == wanted || okx::deskSymbol(o.symbol) == wanted)
            targets.push_back(o);

    if (targets.empty()) {
        co_await refresh();
        co_return;
    }

    // Every order gets its cancel, even after a refusal; a single refusal fails the whole call,
    // because the panic key must not report success while an order is still working.
    int refused = 0;
    std::optional<ExchangeError> firstError;
    for (const Order &o : targets) {
        try {
            co_await cancel(o.id, symbol);
        } catch (const ExchangeError &e) {
            ++refused;
            if (!firstError)
                firstError = e;
        } catch (const std::exception &e) {
            ++refused;
            if (!firstError)
                firstError = ExchangeError::network(QString::fromUtf8(e.what()));
        }
    }
    co_await refreshAfterTrade(refresh());
    if (firstError)
        throw withText(*firstError,
                       QStringLiteral("OKX did not cancel %1 of %2 orders: %3")
                           .arg(refused)
                           .arg(targets.size())
                           .arg(firstError->description()));
}

QCoro::Task<void> OKXLiveExchange::closePosition(QString symbol)
{
    auto self = shared_from_this();
    m_rt->requireConnected();
    const QString instrument = requireConnectedSymbol(symbol);
    co_await signedPost(closePath, okx::closePositionBody(instrument));
    co_await refreshAfterTrade(refresh());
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

    // The venue holds one close-position exit per position and refuses a second one, while the
    // desk's trailing stop calls this every time the stop moves. A leg the call leaves out keeps
    // the standing exit's price, as a stop-loss alone must not drop the take-profit. The standing
    // exit is moved in place where the venue allows it (the same legs at new prices), so the
    // position is never without it; an exit already at the asked prices is kept as it is.
    // Changing which legs it has means a new order type: the standing one is cancelled first
    // (the venue takes no second exit while it stands), and put back at its prices if the new
    // one is refused.
    const std::vector<okx::FullCloseExit> standing = co_await fullCloseExits(instrument);
    const auto currentIt = std::find_if(standing.begin(), standing.end(),
                                        [&](const okx::FullCloseExit &e) { return e.side == closingText; });
    const std::optional<okx::FullCloseExit> current =
        currentIt == standing.end() ? std::nullopt : std::optional<okx::FullCloseExit>(*currentIt);
    std::optional<double> wantedTP = takeProfit, wantedSL = stopLoss;
    if (current) {
        if (!wantedTP)
            wantedTP = current->takeProfit;
        if (!wantedSL)
            wantedSL = current->stopLoss;
    }
    const bool kept = current && current->takeProfit == wantedTP && current->stopLoss == wantedSL;
    const bool amend = current && !kept && current->takeProfit.has_value() == wantedTP.has_value() &&
                       current->stopLoss.has_value() == wantedSL.has_value();

    // Exits to cancel: every other one (a leftover of the other side acts on no position of this
    // side), and the current one when it is replaced rather than kept or moved.
    std::vector<QString> earlier;
    bool earlierTP = false, earlierSL = false;
    for (const okx::FullCloseExit &e : standing) {
        if ((kept || amend) && current && e.algoId == current->algoId)
            continue;
        earlier.push_back(e.algoId);
        earlierTP = earlierTP || e.takeProfit;
        earlierSL = earlierSL || e.stopLoss;
    }
    QStringList legs;
    if (earlierTP || (!earlierSL && wantedTP))
        legs << QStringLiteral("take-profit");
    if (earlierSL || (!earlierTP && wantedSL))
        legs << QStringLiteral("stop-loss");
    const QString named = legs.join(QStringLiteral(" and "));

    std::optional<QString> failure;
    try {
        co_await cancelAlgos(instrument, earlier);
    } catch (...) {
        // The earlier exit (or part of them) still protects the position: nothing new is placed
        // next to it, and the venue would refuse it anyway.
        failure = QStringLiteral("OKX kept the earlier %1, because cancelling it ").arg(named)
                  + failureTail(std::current_exception());
    }
    if (!failure && amend) {
        try {
            // Only the legs that move are sent.
            co_await amendExit(instrument, current->algoId,
                               wantedTP != current->takeProfit ? wantedTP : std::nullopt,
                               wantedSL != current->stopLoss ? wantedSL : std::nullopt);
        } catch (...) {
            failure = QStringLiteral("OKX kept the earlier %1, because moving it ")
                          .arg(exitPrices(current->takeProfit, current->stopLoss))
                      + failureTail(std::current_exception());
        }
    } else if (!failure && !kept) {
        std::exception_ptr refusal;
        try {
            co_await placeExit(instrument, closingSide, wantedTP, wantedSL);
        } catch (...) {
            refusal = std::current_exception();
        }
        if (refusal && earlier.empty())
            std::rethrow_exception(refusal); // nothing changed at the venue: the error as it came
        if (refusal) {
            QString text = withoutFullStop(QStringLiteral("OKX cancelled the earlier %1, but the new one ").arg(named)
                                           + failureTail(refusal));
            if (current) {
                // Put back what protected the position, at its prices.
                std::exception_ptr restoreFailure;
                try {
                    co_await placeExit(instrument, closingSide, current->takeProfit, current->stopLoss);
                } catch (...) {
                    restoreFailure = std::current_exception();
                }
                const QString earlierText = exitPrices(current->takeProfit, current->stopLoss);
                if (!restoreFailure)
                    text += QStringLiteral(". The earlier %1 was put back and protects the position.").arg(earlierText);
                else
                    text += QStringLiteral(". Putting the earlier %1 back ").arg(earlierText)
                            + withoutFullStop(failureTail(restoreFailure))
                            + QStringLiteral(": the position now has no %1.").arg(legs.join(QStringLiteral(" or ")));
            } else {
                text += QStringLiteral(". The position now has no %1.").arg(legs.join(QStringLiteral(" or ")));
            }
            failure = text;
        }
    }
    co_await refreshAfterTrade(refresh());
    if (failure)
        throw ExchangeError::api(*failure);
}

QCoro::Task<void> OKXLiveExchange::placeExit(QString instrument, Side closingSide, std::optional<double> takeProfit,
                                             std::optional<double> stopLoss)
{
    const Json reply = co_await signedPost(algoPath, okx::tpslBody(instrument, closingSide, takeProfit, stopLoss));
    requireEntriesAccepted(reply);
}

QCoro::Task<void> OKXLiveExchange::amendExit(QString instrument, QString algoId, std::optional<double> takeProfit,
                                             std::optional<double> stopLoss)
{
    const Json reply = co_await signedPost(amendAlgosPath, okx::amendAlgoBody(instrument, algoId, takeProfit, stopLoss));
    requireEntriesAccepted(reply);
}

QCoro::Task<std::vector<okx::FullCloseExit>> OKXLiveExchange::fullCloseExits(QString instrument)
{
    // A close-position exit is a "conditional" (one leg) or an "oco" (both) algo order; the
    // pending list takes one order type per request.
    const QByteArray get("GET");
    std::vector<QCoro::Task<Json>> reads;
    for (const char *type : {"conditional", "oco"}) {
        LiveParams query{{"ordType", QString::fromLatin1(type)}, {"instType", "SWAP"}, {"instId", instrument}};
        reads.push_back(signedRequest(m_rt, m_endpoints, get, algoPendingPath, std::move(query), std::nullopt));
    }
    const std::vector<Json> replies = co_await joinInOrder(std::move(reads));
    std::vector<okx::FullCloseExit> exits;
    for (const Json &reply : replies)
        for (okx::FullCloseExit &e : okx::fullCloseExits(reply, instrument))
            exits.push_back(std::move(e));
    co_return exits;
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
