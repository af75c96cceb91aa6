#include "exchanges/bitget/BitgetLiveExchange.h"
#include "services/LiveCrypto.h"

#include <cmath>
#include <exception>

namespace vellandor {

namespace {

const QString passphraseText =
    QStringLiteral("Bitget live requires an API passphrase in the system keyring as well as key and secret.");
const QString invalidNumberText = QStringLiteral("Bitget order has an invalid quantity or price");
constexpr int tradeLimit = 250;
const QByteArray getMethod = QByteArrayLiteral("GET");
const QString accountsPath = QStringLiteral("/api/v2/mix/account/accounts");

bitget::Params accountsQuery() { return {{QStringLiteral("productType"), bitget::product}}; }

bool finiteOrAbsent(const std::optional<double> &v) { return !v || std::isfinite(*v); }

} // namespace

BitgetLiveExchange::BitgetLiveExchange(VenueEndpoints endpoints, LivePeriods periods, ClockPtr clock)
    : m_endpoints(std::move(endpoints)),
      m_rt(LiveRuntime::create(QStringLiteral("Bitget idle"), periods, std::move(clock)))
{
}

BitgetLiveExchange::~BitgetLiveExchange() = default;

// ---- Connection ----

QCoro::Task<void> BitgetLiveExchange::connect(QString symbol, std::optional<Credentials> credentials)
{
    auto self = shared_from_this();
    if (credentials) {
        if (credentials->apiKey.isEmpty() || credentials->apiSecret.isEmpty())
            throw ExchangeError::missingCredentials();
        if (!credentials->passphrase || credentials->passphrase->isEmpty())
            throw ExchangeError::rejected(passphraseText);
    }
    m_rt->setCredentials(credentials);
    m_rt->setSymbol(symbol);
    m_rt->markConnecting(QStringLiteral("Bitget"));

    if (credentials) {
        auto probe = signedCall(getMethod, accountsPath, accountsQuery(), std::nullopt);
        co_await std::move(probe);
    } else
        co_await refreshPublic();

    try {
        co_await seedTrades();
    } catch (...) {
        // The tape fills from the stream anyway.
    }

    startSocket();
    m_rt->startPoll(weak_from_this(), &BitgetLiveExchange::refresh);

    m_rt->markLinked(QStringLiteral("Bitget"), credentials);
}

QCoro::Task<void> BitgetLiveExchange::disconnect()
{
    auto self = shared_from_this();
    m_rt->disconnectIO();
    m_rt->markDisconnected(QStringLiteral("Bitget"));
    co_return;
}

QCoro::Task<EngineSnapshot> BitgetLiveExchange::snapshot()
{
    co_return m_rt->snapshot();
}

// ---- Requests ----

QCoro::Task<bitget::Json> BitgetLiveExchange::unsignedGet(QString path, bitget::Params query)
{
    auto self = shared_from_this();
    const auto &creds = m_rt->credentials();
    QUrl url = VenueEndpoints::join(m_endpoints.restBase(creds && creds->testnet), path);
    url.setQuery(makeQueryItems(query));
    LiveRequest request = LiveRequest::get(url);
    for (auto &header : bitget::publicHeaders(creds))
        request.headers.push_back(std::move(header));
    const QByteArray body = co_await m_rt->data(std::move(request));
    co_return bitget::replyObject(body);
}

QCoro::Task<bitget::Json> BitgetLiveExchange::signedCall(QByteArray method, QString path, bitget::Params query,
                                                         std::optional<Json> body)
{
    auto self = shared_from_this();
    if (!m_rt->credentials())
        throw ExchangeError::missingCredentials();
    const Credentials creds = *m_rt->credentials();

    requireQuerySafe(query);
    const QString queryText = bitget::queryText(query);
    const QByteArray bodyBytes = body ? bitget::bodyBytes(*body) : QByteArray();
    const QString timestamp = bitget::timestampText(m_rt->now());
    const QString sign = bitget::signature(
        creds.apiSecret, bitget::prehash(timestamp, QString::fromLatin1(method), path, queryText, bodyBytes));

    // The URL carries exactly the query text that was signed.
    const QUrl url = m_endpoints.restUrl(path, queryText.mid(1), creds.testnet);
    if (!url.isValid() || url.scheme().isEmpty())
        throw ExchangeError::network(QString::fromUtf8("Bad Bitget URL"));

    LiveRequest request;
    request.method = method;
    request.url = url;
    request.body = bodyBytes;
    for (auto &header : bitget::signedHeaders(creds, sign, timestamp))
        request.headers.push_back(std::move(header));
    request.secrets = requestSecrets(creds, sign);
    const std::vector<QString> secrets = request.secrets;
    const QByteArray reply = co_await m_rt->data(std::move(request));
    Json object = bitget::replyObject(reply);
    try {
        bitget::checkCode(object);
    } catch (const ExchangeError &e) {
        throw scrubbed(e, secrets);
    }
    co_return object;
}

QCoro::Task<bitget::Json> BitgetLiveExchange::signedPost(QString path, Json body)
{
    return signedCall(QByteArrayLiteral("POST"), std::move(path), {}, std::move(body));
}

// ---- Public data ----

QCoro::Task<void> BitgetLiveExchange::refreshPublic()
{
    auto self = shared_from_this();
    const QString symbol = m_rt->symbol();
    // Both reads are in flight together; the book answer is awaited first.
    auto bookTask = unsignedGet(QString::fromUtf8("/api/v2/mix/market/orderbook"),
                                {{"productType", product}, {"symbol", symbol}, {"limit", "15"}});
    auto tickerTask = unsignedGet(QString::fromUtf8("/api/v2/mix/market/ticker"),
                                  {{"productType", product}, {"symbol", symbol}});
    const Json book = co_await std::move(bookTask);
    const Json ticker = co_await std::move(tickerTask);
    m_rt->updateFromRest([&](EngineSnapshot &s) { bitget::applyPublic(s, book, ticker); });
}

QCoro::Task<void> BitgetLiveExchange::seedTrades()
{
    auto self = shared_from_this();
    // (Literals stay out of the co_await expression: GCC 12 cannot keep such temporaries.)
    bitget::Params query{{QString::fromUtf8("productType"), product},
                         {QString::fromUtf8("symbol"), m_rt->symbol()},
                         {QString::fromUtf8("limit"), QString::fromUtf8("80")}};
    auto request = unsignedGet(QString::fromUtf8("/api/v2/mix/market/fills"), std::move(query));
    const Json fills = co_await std::move(request);
    m_rt->appendTrades(bitget::seedTrades(fills), tradeLimit);
}

void BitgetLiveExchange::startSocket()
{
    const QUrl url = VenueEndpoints::join(m_endpoints.publicStream, QString::fromUtf8("/v2/ws/public"));
    if (!url.isValid() || url.scheme().isEmpty())
        return;
    std::weak_ptr<BitgetLiveExchange> weak = weak_from_this();
    LiveSocketOptions options;
    options.gunzip = false;
    // The venue's documented heartbeat is the plain text "ping" (answered by "pong"); a
    // connection that sends none for two minutes is closed by the server.
    options.ping = bitget::pingText;
    options.onOpen = [weak] {
        if (auto adapter = weak.lock())
            adapter->m_rt->sendText(QString::fromUtf8(bitget::subscription(adapter->m_rt->symbol())));
    };
    options.onMessage = [weak](const QByteArray &text) {
        if (auto adapter = weak.lock())
            adapter->handleWS(text);
    };
    m_rt->startWS(url, std::move(options));
}

void BitgetLiveExchange::handleWS(const QByteArray &text)
{
    const Date now = m_rt->now();
    const bitget::StreamUpdate update = bitget::parseStream(text, now);
    switch (update.kind) {
    case bitget::StreamUpdate::Kind::none:
        return;
    case bitget::StreamUpdate::Kind::book:
        m_rt->updateStreamBook([&](EngineSnapshot &s) { applyBook(s, update.bids, update.asks, now); });
        return;
    case bitget::StreamUpdate::Kind::trades:
        if (update.trades.empty())
            return;
        m_rt->appendTrades(update.trades, tradeLimit);
        [[fallthrough]];
    case bitget::StreamUpdate::Kind::ticker:
        m_rt->update([&](EngineSnapshot &s) { bitget::applyStream(s, update, now); });
        return;
    }
}

// ---- Account ----

QCoro::Task<void> BitgetLiveExchange::refresh()
{
    auto self = shared_from_this();
    co_await refreshPublic();
    if (!m_rt->credentials())
        co_return;
    // The three reads run side by side and are awaited in this order; the first failure ends
    // the refresh with nothing of the account applied.
    bitget::Params positionsQuery{{QString::fromUtf8("productType"), product},
                                  {QString::fromUtf8("marginCoin"), bitget::marginCoin}};
    bitget::Params ordersQuery{{QString::fromUtf8("productType"), product}, {QString::fromUtf8("symbol"), m_rt->symbol()}};
    auto accountsTask = signedCall(getMethod, accountsPath, accountsQuery(), std::nullopt);
    auto positionsTask = signedCall(getMethod, QString::fromUtf8("/api/v2/mix/position/all-position"),
                                    std::move(positionsQuery), std::nullopt);
    auto ordersTask = signedCall(getMethod, QString::fromUtf8("/api/v2/mix/order/orders-pending"),
                                 std::move(ordersQuery), std::nullopt);
    const Json accounts = co_await std::move(accountsTask);
    const Json positions = co_await std::move(positionsTask);
    const Json orders = co_await std::move(ordersTask);

    const auto account = bitget::accountRow(accounts);
    auto positionList = bitget::parsePositions(positions);
    auto orderList = bitget::parseOrders(orders);
    m_rt->update([&](EngineSnapshot &s) {
        if (account)
            bitget::applyAccount(s.balance, *account);
        s.positions = std::move(positionList);
        s.orders = std::move(orderList);
    });
}

// ---- Trading ----

QCoro::Task<Order> BitgetLiveExchange::place(OrderRequest request)
{
    auto self = shared_from_this();
    LiveCrypto::requireSendableOrder(request);
    if (!std::isfinite(request.qty) || request.qty <= 0 || !finiteOrAbsent(request.price)
        || !finiteOrAbsent(request.takeProfit) || !finiteOrAbsent(request.stopLoss))
        throw ExchangeError::rejected(invalidNumberText);

    const Json reply = co_await signedPost(QString::fromUtf8("/api/v2/mix/order/place-order"), bitget::placeBody(request));
    const Json *data = LiveCrypto::field(reply, "data");
    static const Json noData = Json::object();
    const Json &replyData = data && data->is_object() ? *data : noData;
    co_await refreshAfterTrade(refresh());

    co_return Order::accepted(request, LiveCrypto::str(replyData, "orderId"),
                              LiveCrypto::str(replyData, "clientOid"), m_rt->now());
}

QCoro::Task<void> BitgetLiveExchange::cancel(QString orderId, QString symbol)
{
    auto self = shared_from_this();
    co_await signedPost(QString::fromUtf8("/api/v2/mix/order/cancel-order"), bitget::cancelBody(symbol, orderId));
    co_await refreshAfterTrade(refresh());
}

QCoro::Task<void> BitgetLiveExchange::cancelAll(QString symbol)
{
    auto self = shared_from_this();
    co_await signedPost(QString::fromUtf8("/api/v2/mix/order/cancel-all-orders"), bitget::cancelAllBody(symbol));
    co_await refreshAfterTrade(refresh());
}

QCoro::Task<void> BitgetLiveExchange::closePosition(QString symbol)
{
    auto self = shared_from_this();
    co_await signedPost(QString::fromUtf8("/api/v2/mix/order/close-positions"), bitget::closePositionsBody(symbol));
    co_await refreshAfterTrade(refresh());
}

QCoro::Task<void> BitgetLiveExchange::setTPSL(QString symbol, std::optional<double> takeProfit,
                                              std::optional<double> stopLoss)
{
    auto self = shared_from_this();
    // The check uses the positions of the last refresh; no request is made without one.
    std::optional<Side> holdSide;
    for (const Position &p : m_rt->snapshot().positions)
        if (p.symbol == symbol) {
            holdSide = p.side;
            break;
        }
    if (!holdSide)
        throw ExchangeError::rejected(QString::fromUtf8("No Bitget position"));
    if (!finiteOrAbsent(takeProfit) || !finiteOrAbsent(stopLoss))
        throw ExchangeError::rejected(invalidNumberText);

    if (!takeProfit && !stopLoss) {
        co_await refresh();
        co_return;
    }
    const QString path = QString::fromUtf8("/api/v2/mix/order/place-tpsl-order");
    // A refused take-profit ends the call before the stop-loss is sent.
    if (takeProfit)
        co_await signedPost(path, bitget::tpslBody(symbol, QString::fromUtf8("pos_profit"), *takeProfit, *holdSide));
    std::exception_ptr stopLossError;
    if (stopLoss) {
        try {
            co_await signedPost(path, bitget::tpslBody(symbol, QString::fromUtf8("pos_loss"), *stopLoss, *holdSide));
        } catch (...) {
            // With a take-profit already placed, the account is refreshed before the refusal is reported.
            if (!takeProfit)
                throw;
            stopLossError = std::current_exception();
        }
    }
    co_await refreshAfterTrade(refresh());
    if (stopLossError)
        std::rethrow_exception(stopLossError);
}

} // namespace vellandor
