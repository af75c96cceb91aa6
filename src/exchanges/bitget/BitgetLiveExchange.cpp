#include "exchanges/bitget/BitgetLiveExchange.h"
#include "services/LiveCrypto.h"

#include <QStringList>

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
const QString accountPath = QStringLiteral("/api/v2/mix/account/account");
const QString tpslPath = QStringLiteral("/api/v2/mix/order/place-tpsl-order");
const QString modifyTpslPath = QStringLiteral("/api/v2/mix/order/modify-tpsl-order");
const QString planPendingPath = QStringLiteral("/api/v2/mix/order/orders-plan-pending");
// Where the trader switches the account back to one-way positions.
const QString positionModePlace = QStringLiteral("Bitget's futures preferences (Position mode: One-way mode)");
// A Unified Trading Account's key is refused by every Classic account request. The connect takes
// it as the sign of a unified account; met later (the account was upgraded while connected), the
// trader is told to connect again.
const QString unifiedAccountText = QStringLiteral(
    "This Bitget API key now belongs to a Unified Trading Account; connect again to trade it.");
const QString unifiedSettingsPath = QStringLiteral("/api/v3/account/settings");
const QString unifiedAssetsPath = QStringLiteral("/api/v3/account/assets");
const QString unifiedPositionsPath = QStringLiteral("/api/v3/position/current-position");
const QString unifiedOrdersPath = QStringLiteral("/api/v3/trade/unfilled-orders");
const QString unifiedExitsPath = QStringLiteral("/api/v3/trade/unfilled-strategy-orders");
const QString unifiedPlacePath = QStringLiteral("/api/v3/trade/place-order");
const QString unifiedCancelPath = QStringLiteral("/api/v3/trade/cancel-order");
const QString unifiedCancelAllPath = QStringLiteral("/api/v3/trade/cancel-symbol-order");
const QString unifiedClosePath = QStringLiteral("/api/v3/trade/close-positions");
const QString unifiedPlaceExitPath = QStringLiteral("/api/v3/trade/place-strategy-order");
const QString unifiedModifyExitPath = QStringLiteral("/api/v3/trade/modify-strategy-order");
const QString unifiedCancelExitPath = QStringLiteral("/api/v3/trade/cancel-strategy-order");
const QString cancelPlanPath = QStringLiteral("/api/v2/mix/order/cancel-plan-order");
const QString orderDetailPath = QStringLiteral("/api/v2/mix/order/detail");
const QString unifiedOrderInfoPath = QStringLiteral("/api/v3/trade/order-info");
// Where a unified account's trader switches back to one-way positions.
const QString unifiedPositionModePlace = QStringLiteral("Bitget's unified account settings (Position mode: One-way mode)");

const QString cancelFailedText = QStringLiteral("Bitget could not cancel: ");
const QString closeFailedText = QStringLiteral("Bitget could not close: ");

bitget::Params categoryQuery() { return {{QStringLiteral("category"), bitget::unifiedCategory}}; }
// The standing position exits of a unified account: its "tpsl" strategy orders.
bitget::Params exitsQuery()
{
    bitget::Params query = categoryQuery();
    query[QStringLiteral("type")] = QStringLiteral("tpsl");
    return query;
}

bitget::Params accountsQuery() { return {{QStringLiteral("productType"), bitget::product}}; }

bool finiteOrAbsent(const std::optional<double> &v) { return !v || std::isfinite(*v); }

// What a close-all or cancel-all reply lists as not done, as the call's error (a listed entry the
// venue timed out on may have been carried out all the same); nothing when it lists none. For a
// cancel (`goneIsDone`) an order the venue says does not exist is not one left standing.
std::optional<ExchangeError> listedFailure(const bitget::Json &reply, const QString &failurePrefix,
                                           bool goneIsDone = false)
{
    const std::vector<QString> failed = bitget::listedFailures(reply, goneIsDone);
    if (failed.empty())
        return std::nullopt;
    const QString text = failurePrefix + QStringList(failed.begin(), failed.end()).join(QStringLiteral(", "));
    if (bitget::listsUndecided(reply))
        return ExchangeError::outcomeUnknown(text);
    return ExchangeError::api(text);
}

} // namespace

BitgetLiveExchange::BitgetLiveExchange(VenueEndpoints endpoints, LivePeriods periods, ClockPtr clock)
    : m_endpoints(std::move(endpoints)),
      m_rt(LiveRuntime::create(QStringLiteral("Bitget idle"), periods, std::move(clock)))
{
}

BitgetLiveExchange::~BitgetLiveExchange() = default;

bool BitgetLiveExchange::demo() const
{
    const auto &creds = m_rt->credentials();
    return creds && creds->testnet;
}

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
    m_rt->update([](EngineSnapshot &s) { s.accountRead = false; }); // this connection's account is not read yet

    m_unified = false;
    if (credentials) {
        try {
            auto probe = signedCall(getMethod, accountsPath, accountsQuery(), std::nullopt);
            co_await std::move(probe);
        } catch (const ExchangeError &e) {
            // The Classic endpoints refuse a unified account's key: that account is traded
            // through the unified endpoints.
            if (e != ExchangeError::rejected(unifiedAccountText))
                throw;
            m_unified = true;
        }
        // Every order of an account in hedge mode is refused by the venue (it wants an open or
        // close side the desk never sends): the mode is read here and the connection refused,
        // leaving the account's setting as the trader chose it.
        if (m_unified) {
            auto settingsRead = signedCall(getMethod, unifiedSettingsPath, {}, std::nullopt);
            const Json settings = co_await std::move(settingsRead);
            if (bitget::unifiedHedgeMode(settings))
                throw m_rt->refused(hedgeModeError(QStringLiteral("Bitget"), unifiedPositionModePlace));
        } else {
            bitget::Params modeQuery{{QString::fromUtf8("productType"), bitget::product},
                                     {QString::fromUtf8("symbol"), symbol},
                                     {QString::fromUtf8("marginCoin"), bitget::marginCoin}};
            auto modeRead = signedCall(getMethod, accountPath, std::move(modeQuery), std::nullopt);
            const Json account = co_await std::move(modeRead);
            if (bitget::hedgeMode(account))
                throw m_rt->refused(hedgeModeError(QStringLiteral("Bitget"), positionModePlace));
        }
    } else
        co_await refreshPublic();

    auto live = m_rt->finishConnect(self, &BitgetLiveExchange::seedTrades, &BitgetLiveExchange::startSocket,
                                    &BitgetLiveExchange::refresh, QStringLiteral("Bitget"), credentials);
    co_await std::move(live);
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
                                                         std::optional<Json> body, QStringList answers)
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
    // The venue's answers this adapter reads itself, whatever HTTP status they come with: those
    // that leave a write's outcome open, and the caller's own (a look-up's "no such order").
    for (const QString &code : bitget::undecidedWriteCodes())
        request.answerCodes.push_back(code);
    for (const QString &code : answers)
        request.answerCodes.push_back(code);
    const std::vector<QString> secrets = request.secrets;
    const QByteArray reply = co_await m_rt->data(std::move(request));
    Json object = bitget::replyObject(reply);
    if (bitget::codeText(object) == bitget::unifiedAccountCode)
        throw ExchangeError::rejected(unifiedAccountText);
    // The venue answers some failures of a write with its own code and asks for a look-up to
    // learn the result: such an answer leaves the outcome unknown, never refused.
    if (method != getMethod && bitget::undecidedWriteCodes().contains(bitget::codeText(object)))
        throw ExchangeError::outcomeUnknown(LiveCrypto::scrub(LiveCrypto::str(object, "msg"), secrets));
    if (answers.contains(bitget::codeText(object)))
        co_return object;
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
    // The three reads are in flight together; the book answer is awaited first. The funding read
    // names the contract: without it the venue answers for every contract of the product.
    auto bookTask = unsignedGet(QString::fromUtf8("/api/v2/mix/market/merge-depth"),
                                {{"productType", product}, {"symbol", symbol}, {"limit", "15"}});
    auto tickerTask = unsignedGet(QString::fromUtf8("/api/v2/mix/market/ticker"),
                                  {{"productType", product}, {"symbol", symbol}});
    auto fundingTask = unsignedGet(QString::fromUtf8("/api/v2/mix/market/current-fund-rate"),
                                   {{"productType", product}, {"symbol", symbol}});
    std::optional<Json> book, ticker, funding;
    std::exception_ptr failure;
    try {
        book = co_await std::move(bookTask);
        ticker = co_await std::move(tickerTask);
    } catch (...) {
        failure = std::current_exception();
    }
    try {
        funding = co_await std::move(fundingTask);
    } catch (...) {
        // The funding figures keep their last values; book and ticker still apply.
    }
    if (failure)
        std::rethrow_exception(failure);
    m_rt->updateFromRest([&](EngineSnapshot &s) {
        bitget::applyPublic(s, *book, *ticker);
        if (funding)
            bitget::applyFunding(s.ticker, *funding);
    });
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
    // A demo account reads the demo service's own stream host: the Classic account's v2 stream
    // and the unified account's v3 stream, which subscribes by topic; both name the contracts as
    // the live ones do. A live account (and the public feed) reads the v2 stream of the live host.
    const bool demoAccount = demo();
    const bool unifiedStream = demoAccount && m_unified;
    const QUrl url = VenueEndpoints::join(m_endpoints.streamBase(demoAccount),
                                          unifiedStream ? QStringLiteral("/v3/ws/public") : QStringLiteral("/v2/ws/public"));
    if (!url.isValid() || url.scheme().isEmpty())
        return;
    const QByteArray frame = [&] {
        const QString symbol = m_rt->symbol();
        if (unifiedStream)
            return bitget::unifiedSubscription(symbol);
        return bitget::subscription(symbol);
    }();
    std::weak_ptr<BitgetLiveExchange> weak = weak_from_this();
    LiveSocketOptions options;
    options.gunzip = false;
    // The venue's documented heartbeat is the plain text "ping" (answered by "pong"); a
    // connection that sends none for two minutes is closed by the server.
    options.ping = bitget::pingText;
    options.onOpen = [weak, frame] {
        if (auto adapter = weak.lock())
            adapter->m_rt->sendText(QString::fromUtf8(frame));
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
    if (m_unified) {
        co_await refreshUnified();
        co_return;
    }
    // The three reads run side by side; a failure is thrown only once all three have ended, and
    // nothing of the account is applied then. Passes overlap (the poll's and the one after a
    // trade): an older pass whose answers arrive last is dropped.
    bitget::Params positionsQuery{{QString::fromUtf8("productType"), bitget::product},
                                  {QString::fromUtf8("marginCoin"), bitget::marginCoin}};
    bitget::Params ordersQuery{{QString::fromUtf8("productType"), bitget::product},
                               {QString::fromUtf8("symbol"), m_rt->symbol()}};
    const LiveRuntime::AccountPass pass = m_rt->beginAccountPass();
    std::vector<QCoro::Task<Json>> reads;
    reads.push_back(signedCall(getMethod, accountsPath, accountsQuery(), std::nullopt));
    reads.push_back(signedCall(getMethod, QString::fromUtf8("/api/v2/mix/position/all-position"),
                               std::move(positionsQuery), std::nullopt));
    reads.push_back(signedCall(getMethod, QString::fromUtf8("/api/v2/mix/order/orders-pending"),
                               std::move(ordersQuery), std::nullopt));
    const std::vector<Json> replies = co_await joinInOrder(std::move(reads));
    if (!m_rt->admitAccountPass(pass))
        co_return;

    const auto account = bitget::accountRow(replies[0]);
    auto positionList = bitget::parsePositions(replies[1]);
    auto orderList = bitget::parseOrders(replies[2]);
    const double margin = bitget::usedMargin(positionList);
    m_rt->applyAccountPass(pass, [&](EngineSnapshot &s) {
        if (account) {
            bitget::applyAccount(s.balance, *account);
            s.accountRead = true;
        }
        s.balance.usedMargin = margin;
        s.positions = std::move(positionList);
        s.orders = std::move(orderList);
    });
}

QCoro::Task<void> BitgetLiveExchange::refreshUnified()
{
    auto self = shared_from_this();
    // The same four reads every pass, side by side; nothing of the account is applied unless all
    // four answered, and an older pass answering last is dropped.
    bitget::Params ordersQuery = categoryQuery();
    ordersQuery[QStringLiteral("symbol")] = m_rt->symbol().toUpper();
    const LiveRuntime::AccountPass pass = m_rt->beginAccountPass();
    std::vector<QCoro::Task<Json>> reads;
    reads.push_back(signedCall(getMethod, unifiedAssetsPath, {}, std::nullopt));
    reads.push_back(signedCall(getMethod, unifiedPositionsPath, categoryQuery(), std::nullopt));
    reads.push_back(signedCall(getMethod, unifiedOrdersPath, std::move(ordersQuery), std::nullopt));
    reads.push_back(signedCall(getMethod, unifiedExitsPath, exitsQuery(), std::nullopt));
    const std::vector<Json> replies = co_await joinInOrder(std::move(reads));
    if (!m_rt->admitAccountPass(pass))
        co_return;

    auto positionList = bitget::unifiedPositions(replies[1], bitget::unifiedExits(replies[3]));
    auto orderList = bitget::unifiedOrders(replies[2]);
    const double margin = bitget::usedMargin(positionList);
    m_rt->applyAccountPass(pass, [&](EngineSnapshot &s) {
        bitget::applyUnifiedAssets(s.balance, replies[0]);
        s.accountRead = true;
        s.balance.usedMargin = margin;
        s.positions = std::move(positionList);
        s.orders = std::move(orderList);
    });
}

// ---- Trading ----

QCoro::Task<Order> BitgetLiveExchange::place(OrderRequest request)
{
    auto self = shared_from_this();
    LiveCrypto::requireSendableOrder(request);
    m_rt->requireConnected();
    if (!std::isfinite(request.qty) || request.qty <= 0 || !finiteOrAbsent(request.price)
        || !finiteOrAbsent(request.takeProfit) || !finiteOrAbsent(request.stopLoss))
        throw ExchangeError::rejected(invalidNumberText);

    // Every order carries a client id, so that one whose answer is lost can be found by it.
    if (request.clientId.isEmpty())
        request.clientId = newClientOrderId();
    auto call = m_unified ? signedPost(unifiedPlacePath, bitget::unifiedPlaceBody(request))
                          : signedPost(QString::fromUtf8("/api/v2/mix/order/place-order"),
                                       bitget::placeBody(request));
    const Json reply = co_await std::move(call);
    const Json *data = LiveCrypto::field(reply, "data");
    static const Json noData = Json::object();
    const Json &replyData = data && data->is_object() ? *data : noData;
    co_await refreshAfterTrade(refresh());

    QString orderId = LiveCrypto::str(replyData, "orderId");
    const QString echoed = LiveCrypto::str(replyData, "clientOid");
    const QString clientId = echoed.isEmpty() ? request.clientId : echoed;
    if (orderId.isEmpty()) {
        // In one-way mode a reduce-only order that takes the place of earlier ones is accepted
        // without an order id; the venue finds it by the client id it was sent with.
        try {
            auto lookup = findOrder(clientId, request.symbol);
            if (const std::optional<Order> found = co_await std::move(lookup))
                orderId = found->id;
        } catch (...) {
            // Accepted all the same: the next account read shows it under the client id.
        }
    }
    co_return Order::accepted(request, orderId, clientId, m_rt->now());
}

std::chrono::milliseconds BitgetLiveExchange::settleWindow() const
{
    // No receive window to sign: what bounds a lost write is the life of its signed time stamp.
    return bitget::signedTimestampLife + m_rt->periods().listingLag.value_or(bitget::orderListingLag);
}

QCoro::Task<std::optional<Order>> BitgetLiveExchange::findOrder(QString clientId, QString symbol)
{
    auto self = shared_from_this();
    m_rt->requireConnected();
    if (clientId.isEmpty())
        throw ExchangeError::rejected(QStringLiteral("An order is looked up by its client id, and none was given."));
    const bool unified = m_unified;
    const QStringList notFound = bitget::orderNotFoundCodes(unified);
    auto call = unified ? signedCall(getMethod, unifiedOrderInfoPath, bitget::unifiedOrderInfoQuery(clientId),
                                     std::nullopt, notFound)
                        : signedCall(getMethod, orderDetailPath, bitget::orderDetailQuery(symbol, clientId),
                                     std::nullopt, notFound);
    const Json reply = co_await std::move(call);
    if (notFound.contains(bitget::codeText(reply)))
        co_return std::nullopt;
    std::optional<Order> order = unified ? bitget::unifiedOrderInfo(reply) : bitget::orderDetail(reply);
    if (!order)
        throw ExchangeError::decoding();
    co_return order;
}

QCoro::Task<void> BitgetLiveExchange::cancel(QString orderId, QString symbol)
{
    auto self = shared_from_this();
    m_rt->requireConnected();
    auto call = m_unified ? signedPost(unifiedCancelPath, bitget::unifiedCancelBody(orderId))
                          : signedPost(QString::fromUtf8("/api/v2/mix/order/cancel-order"),
                                       bitget::cancelBody(symbol, orderId));
    co_await std::move(call);
    co_await refreshAfterTrade(refresh());
}

QCoro::Task<void> BitgetLiveExchange::cancelAll(QString symbol)
{
    auto self = shared_from_this();
    m_rt->requireConnected();
    // An order the reply lists as not existing was filled or cancelled meanwhile: none is left.
    auto call = m_unified ? bulkCall(unifiedCancelAllPath, bitget::unifiedSymbolBody(symbol), cancelFailedText, true)
                          : bulkCall(QString::fromUtf8("/api/v2/mix/order/cancel-all-orders"),
                                     bitget::cancelAllBody(symbol), cancelFailedText, true);
    co_await std::move(call);
}

QCoro::Task<void> BitgetLiveExchange::closePosition(QString symbol)
{
    auto self = shared_from_this();
    m_rt->requireConnected();
    auto call = m_unified ? signedPost(unifiedClosePath, bitget::unifiedSymbolBody(symbol))
                          : signedPost(QString::fromUtf8("/api/v2/mix/order/close-positions"),
                                       bitget::closePositionsBody(symbol));
    const Json reply = co_await std::move(call);
    const std::optional<ExchangeError> notClosed = listedFailure(reply, closeFailedText);
    // The venue's pages do not say that a position's exits (Classic "pos_profit" / "pos_loss"
    // plans, unified "tpsl" strategy orders) go when the position is closed, so the desk takes
    // them away itself once the close went through: left on the flat contract, they would act on
    // the next position at their trigger. A close the venue lists as not done leaves them
    // protecting what is still open.
    QStringList missed;
    if (!notClosed) {
        auto leftovers = cancelLeftoverExits(symbol);
        missed = co_await std::move(leftovers);
    }
    co_await refreshAfterTrade(refresh());
    if (notClosed)
        throw *notClosed;
    if (!missed.isEmpty())
        throw ExchangeError::api(QStringLiteral("Bitget closed the position, but ") + missed.join(QStringLiteral("; ")));
}

QCoro::Task<QStringList> BitgetLiveExchange::cancelLeftoverExits(QString symbol)
{
    auto self = shared_from_this();
    // Each exit is cancelled with its own request, so one refusal never keeps the others standing;
    // the venue's "does not exist" means the exit no longer stands, which is what the cancel is for.
    QStringList missed;
    const auto named = [](const QString &what, const std::exception_ptr &error) {
        return withoutFullStop(what + failureTail(error));
    };
    if (m_unified) {
        std::vector<bitget::UnifiedExit> standing;
        try {
            auto read = signedCall(getMethod, unifiedExitsPath, exitsQuery(), std::nullopt);
            standing = bitget::unifiedExits(co_await std::move(read));
        } catch (...) {
            missed << named(QStringLiteral("reading its take-profit and stop-loss orders "), std::current_exception());
        }
        const QStringList gone = bitget::orderNotFoundCodes(true);
        for (const bitget::UnifiedExit &e : standing) {
            if (e.symbol != symbol.toUpper())
                continue;
            try {
                auto cancel = signedCall(QByteArrayLiteral("POST"), unifiedCancelExitPath, {},
                                         bitget::unifiedCancelExitBody(e.orderId), gone);
                co_await std::move(cancel);
            } catch (...) {
                missed << named(QStringLiteral("cancelling its %1 ").arg(LiveCrypto::exitPrices(e.takeProfit, e.stopLoss)),
                                std::current_exception());
            }
        }
        co_return missed;
    }
    std::vector<bitget::PositionPlan> standing;
    try {
        bitget::Params plansQuery{{QString::fromUtf8("productType"), bitget::product},
                                  {QString::fromUtf8("planType"), QString::fromUtf8("profit_loss")},
                                  {QString::fromUtf8("symbol"), symbol}};
        auto read = signedCall(getMethod, planPendingPath, std::move(plansQuery), std::nullopt);
        standing = bitget::positionPlanRows(co_await std::move(read), symbol);
    } catch (...) {
        missed << named(QStringLiteral("reading its take-profit and stop-loss orders "), std::current_exception());
    }
    const QStringList gone = bitget::planGoneCodes();
    for (const bitget::PositionPlan &plan : standing) {
        const bool takeProfit = plan.planType == QLatin1String("pos_profit");
        const QString what = plan.triggerPrice
                                 ? LiveCrypto::exitPrices(takeProfit ? plan.triggerPrice : std::nullopt,
                                              takeProfit ? std::nullopt : plan.triggerPrice)
                                 : (takeProfit ? QStringLiteral("take-profit") : QStringLiteral("stop-loss"));
        try {
            auto cancel = signedCall(QByteArrayLiteral("POST"), cancelPlanPath, {},
                                     bitget::cancelPlanBody(symbol, plan.orderId, plan.planType), gone);
            const Json reply = co_await std::move(cancel);
            // The venue answers success and lists the plan it could not cancel; one it lists as
            // not existing no longer stands (it triggered, or went with the position).
            if (const auto failed = listedFailure(reply, QString(), true))
                throw *failed;
        } catch (...) {
            missed << named(QStringLiteral("cancelling its %1 ").arg(what), std::current_exception());
        }
    }
    co_return missed;
}

QCoro::Task<void> BitgetLiveExchange::setTPSL(QString symbol, std::optional<double> takeProfit,
                                              std::optional<double> stopLoss)
{
    auto self = shared_from_this();
    m_rt->requireConnected();
    // The check uses the positions of the last refresh; no request is made without one.
    std::optional<Side> holdSide;
    double positionQty = 0;
    for (const Position &p : m_rt->snapshot().positions)
        if (p.symbol == symbol) {
            holdSide = p.side;
            positionQty = p.qty;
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
    if (m_unified) {
        co_await setUnifiedTPSL(symbol, *holdSide, positionQty, takeProfit, stopLoss);
        co_return;
    }
    // The venue keeps every position plan it is sent, so a second one (the desk's trailing stop
    // moves it again and again) would stand beside the first and both would fire: a standing plan
    // of the same kind is moved to the new price instead, and only a kind with none is placed.
    bitget::Params plansQuery{{QString::fromUtf8("productType"), bitget::product},
                              {QString::fromUtf8("planType"), QString::fromUtf8("profit_loss")},
                              {QString::fromUtf8("symbol"), symbol}};
    auto plansRead = signedCall(getMethod, planPendingPath, std::move(plansQuery), std::nullopt);
    const Json plans = co_await std::move(plansRead);
    const auto standing = bitget::positionPlans(plans, symbol);
    const auto standingId = [&standing](const char *planType) {
        const auto it = standing.find(QString::fromUtf8(planType));
        return it == standing.end() || it->second.empty() ? QString() : it->second.back();
    };
    // (Each call is named before its co_await: GCC 12 mishandles temporaries inside one.)
    // A refused take-profit ends the call before the stop-loss is sent.
    if (takeProfit) {
        auto call = sendPositionPlan(symbol, QString::fromUtf8("pos_profit"), *takeProfit, *holdSide, standingId("pos_profit"));
        co_await std::move(call);
    }
    std::exception_ptr stopLossError;
    if (stopLoss) {
        try {
            auto call = sendPositionPlan(symbol, QString::fromUtf8("pos_loss"), *stopLoss, *holdSide, standingId("pos_loss"));
            co_await std::move(call);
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

QCoro::Task<void> BitgetLiveExchange::sendPositionPlan(QString symbol, QString planType, double price, Side holdSide,
                                                      QString standingId)
{
    auto self = shared_from_this();
    const bool modify = !standingId.isEmpty();
    Json body = modify ? bitget::modifyTpslBody(symbol, standingId, price)
                       : bitget::tpslBody(symbol, planType, price, holdSide);
    auto call = signedPost(modify ? modifyTpslPath : tpslPath, std::move(body));
    co_await std::move(call);
}

QCoro::Task<void> BitgetLiveExchange::bulkCall(QString path, Json body, QString failurePrefix, bool goneIsDone)
{
    auto self = shared_from_this();
    auto call = signedPost(std::move(path), std::move(body));
    const Json reply = co_await std::move(call);
    co_await refreshAfterTrade(refresh());
    // The venue answers success and lists what it could not do beside what it did.
    if (const auto failed = listedFailure(reply, failurePrefix, goneIsDone))
        throw *failed;
}

QCoro::Task<void> BitgetLiveExchange::setUnifiedTPSL(QString symbol, Side holdSide, double positionQty,
                                                     std::optional<double> takeProfit, std::optional<double> stopLoss)
{
    auto self = shared_from_this();
    // A unified account holds a position's exits as "tpsl" strategy orders, one of which may carry
    // both legs. A leg is moved on the standing order that holds it; a leg none holds is added to
    // the position's standing order (sent with the legs that order keeps, so none is dropped); only
    // a position without one gets a new one. The venue would otherwise keep every exit it is sent,
    // and the trailing stop moves again and again.
    auto exitsRead = signedCall(getMethod, unifiedExitsPath, exitsQuery(), std::nullopt);
    const Json listed = co_await std::move(exitsRead);
    std::vector<bitget::UnifiedExit> standing;
    for (bitget::UnifiedExit &e : bitget::unifiedExits(listed))
        if (e.standsOn(symbol, holdSide))
            standing.push_back(std::move(e));

    struct Call {
        std::optional<bitget::UnifiedExit> standing;
        bitget::UnifiedExitLegs legs;
    };
    std::vector<Call> calls;
    // A leg joins only an exit that covers the whole position: one the trader set for part of it
    // (a smaller quantity) would protect only that part.
    const auto coversPosition = [positionQty](const bitget::UnifiedExit &e) {
        bool ok = false;
        const double qty = e.qty.toDouble(&ok);
        return !ok || !(qty > 0) || qty >= positionQty;
    };
    const auto holderOf = [&standing, &coversPosition](bool takeProfitLeg) -> std::optional<bitget::UnifiedExit> {
        for (auto it = standing.rbegin(); it != standing.rend(); ++it)
            if (takeProfitLeg ? bool(it->takeProfit) : bool(it->stopLoss))
                return *it;
        for (auto it = standing.rbegin(); it != standing.rend(); ++it)
            if (coversPosition(*it))
                return *it;
        return std::nullopt;
    };
    const auto callFor = [&calls](const std::optional<bitget::UnifiedExit> &holder) -> Call & {
        for (Call &c : calls)
            if (bool(c.standing) == bool(holder) && (!holder || c.standing->orderId == holder->orderId))
                return c;
        calls.push_back(Call{holder, {}});
        return calls.back();
    };
    if (takeProfit)
        callFor(holderOf(true)).legs.takeProfit = takeProfit;
    if (stopLoss)
        callFor(holderOf(false)).legs.stopLoss = stopLoss;

    // The take-profit's request goes first; its refusal ends the call before anything else is sent.
    std::exception_ptr laterError;
    for (std::size_t i = 0; i < calls.size(); ++i) {
        const Call &c = calls[i];
        Json body = c.standing ? bitget::unifiedModifyExitBody(*c.standing, c.legs, positionQty)
                               : bitget::unifiedPlaceExitBody(symbol, holdSide, positionQty, c.legs);
        try {
            auto call = signedPost(c.standing ? unifiedModifyExitPath : unifiedPlaceExitPath, std::move(body));
            co_await std::move(call);
        } catch (...) {
            if (i == 0)
                throw;
            // With the first request accepted, the account is read again before the refusal is reported.
            laterError = std::current_exception();
        }
    }
    co_await refreshAfterTrade(refresh());
    if (laterError)
        std::rethrow_exception(laterError);
}

} // namespace vellandor
