#include "fakes/bybit/FakeBybit.h"

#include <QMessageAuthenticationCode>

#include <gtest/gtest.h>

namespace vellandor::test {

namespace {

const char *const kPaths[] = {
    "/v5/market/orderbook", "/v5/market/tickers", "/v5/market/recent-trade", "/v5/account/wallet-balance",
    "/v5/position/list",    "/v5/order/realtime", "/v5/order/create",        "/v5/order/cancel",
    "/v5/order/cancel-all", "/v5/position/trading-stop", "/v5/order/history"};

bool isSigned(const QString &path) { return path.startsWith("/v5/account") || path.startsWith("/v5/position") || path.startsWith("/v5/order"); }

QByteArray dumpBytes(const nlohmann::json &j) { return QByteArray::fromStdString(j.dump()); }

std::string num(double v)
{
    QByteArray b = QByteArray::number(v, 'g', 17);
    // Bybit writes plain decimals; 17 significant digits round-trips and reads back the same.
    return b.toStdString();
}

} // namespace

FakeBybit::FakeBybit()
{
    tickerRow = {{"symbol", "BTCUSDT"},        {"lastPrice", "65000.5"},    {"markPrice", "65000.2"},
                 {"indexPrice", "64999.8"},    {"highPrice24h", "66000"},  {"lowPrice24h", "64000"},
                 {"volume24h", "12345.6"},     {"price24hPcnt", "0.0123"}, {"fundingRate", "0.0001"},
                 {"nextFundingTime", "1700028800000"}};
    recentTrades = json::array();
    for (int i = 0; i < 5; ++i) // newest first, as the venue lists them
        recentTrades.push_back({{"execId", (QStringLiteral("t") + QString::number(5 - i)).toStdString()},
                                {"symbol", "BTCUSDT"},
                                {"price", num(65000 + (5 - i))},
                                {"size", "0.01"},
                                {"side", i % 2 ? "Sell" : "Buy"},
                                {"time", std::to_string(1700000000000LL + (5 - i) * 1000)}});
    // The documented shape: account-wide totals (USD) and a row per coin; a position's margin is
    // the coin's "totalPositionIM" (empty on portfolio-margin accounts).
    walletList = json::array({{{"accountType", "UNIFIED"},
                               {"totalEquity", "10000.5"},
                               {"totalAvailableBalance", "9000.25"},
                               {"totalInitialMargin", "1100"},
                               {"totalPerpUPL", "12.5"},
                               {"coin", json::array({{{"coin", "USDT"},
                                                      {"equity", "10000.5"},
                                                      {"walletBalance", "9988"},
                                                      {"totalPositionIM", "1000"},
                                                      {"totalOrderIM", "100"},
                                                      {"unrealisedPnl", "12.5"}}})}}});
    positionList = json::array();
    orderList = json::array();
    historyList = json::array();

    for (const char *p : kPaths) {
        const QString path = QString::fromLatin1(p);
        http.setHandler("", path, [this](const RecordedRequest &r) { return answer(r, false); });
        testnetHttp.setHandler("", path, [this](const RecordedRequest &r) { return answer(r, true); });
    }
    for (FakeWsServer *server : {&ws, &testnetWs}) {
        server->setAutoReply([](const QString &text) -> std::optional<QString> {
            json msg = json::parse(text.toStdString(), nullptr, false);
            if (!msg.is_object() || !msg.contains("op") || !msg["op"].is_string())
                return std::nullopt;
            const std::string op = msg["op"];
            if (op == "ping")
                return QStringLiteral(R"({"success":true,"ret_msg":"pong","conn_id":"fake","op":"ping"})");
            if (op == "subscribe")
                return QStringLiteral(R"({"success":true,"ret_msg":"","conn_id":"fake","op":"subscribe"})");
            return std::nullopt;
        });
        QObject::connect(server, &FakeWsServer::textReceived, this,
                         [this, server](const QString &text) { onStreamText(*server, text); });
    }
}

FakeBybit::~FakeBybit() = default;

VenueEndpoints FakeBybit::endpoints() const
{
    VenueEndpoints e = VenueEndpoints::loopback(ExchangeID::bybit, http.port(), ws.port());
    e.demoRest = testnetHttp.baseUrl();
    QUrl demoStream = testnetWs.url(QStringLiteral("/"));
    demoStream.setPath(QString());
    e.demoStream = demoStream;
    return e;
}

void FakeBybit::requireSignature(const QString &apiKey, const QString &apiSecret) { m_keys = {{apiKey, apiSecret}}; }

void FakeBybit::fail(const QString &path, FakeReply reply, int count) { m_failures[path] = {std::move(reply), count}; }

void FakeBybit::failAlways(const QString &path, FakeReply reply) { m_failures[path] = {std::move(reply), -1}; }

void FakeBybit::clearFailures() { m_failures.clear(); }

std::optional<FakeReply> FakeBybit::failure(const QString &path)
{
    auto it = m_failures.find(path);
    if (it == m_failures.end())
        return std::nullopt;
    FakeReply reply = it->second.first;
    if (it->second.second > 0 && --it->second.second == 0)
        m_failures.erase(it);
    return reply;
}

QList<RecordedRequest> FakeBybit::requests(const QString &path) const
{
    QList<RecordedRequest> out;
    for (const auto &r : m_requests)
        if (r.path == path)
            out.append(r);
    return out;
}

FakeBybit::json FakeBybit::lastBody(const QString &path) const
{
    auto list = requests(path);
    if (list.isEmpty())
        return nullptr;
    return json::parse(list.back().body.toStdString(), nullptr, false);
}

FakeBybit::json FakeBybit::levelsJson(const std::vector<Level> &levels)
{
    json rows = json::array();
    for (const auto &l : levels)
        rows.push_back({num(l.price), num(l.qty)});
    return rows;
}

FakeBybit::json FakeBybit::documented(const QString &file)
{
    return json::parse(fixture(QStringLiteral("venues/bybit/") + file).toStdString());
}

FakeBybit::json FakeBybit::asDocumented(const json &documentedRow, const json &values)
{
    json row = documentedRow;
    if (!values.is_object())
        return values; // a malformed row stays malformed: the reader's problem
    for (auto it = values.begin(); it != values.end(); ++it) {
        if (!row.contains(it.key()))
            ADD_FAILURE() << "the documented Bybit row has no field " << it.key();
        row[it.key()] = it.value();
    }
    return row;
}

namespace {

using nlohmann::json;

const json &documentedRow(const char *file, const char *list = "list")
{
    static std::map<std::string, json> rows;
    auto it = rows.find(file);
    if (it == rows.end())
        it = rows.emplace(file, FakeBybit::documented(QString::fromLatin1(file))["result"][list][0]).first;
    return it->second;
}

json documentedList(const json &rows, const char *file)
{
    json out = json::array();
    if (!rows.is_array())
        return rows;
    for (const json &row : rows)
        out.push_back(FakeBybit::asDocumented(documentedRow(file), row));
    return out;
}

json documentedWallet(const json &rows)
{
    json out = json::array();
    if (!rows.is_array())
        return rows;
    const json &coinRow = documentedRow("wallet_balance.json")["coin"][0];
    for (const json &row : rows) {
        json wallet = FakeBybit::asDocumented(documentedRow("wallet_balance.json"), row);
        if (row.is_object() && row.contains("coin") && row["coin"].is_array()) {
            wallet["coin"] = json::array();
            for (const json &coin : row["coin"])
                wallet["coin"].push_back(FakeBybit::asDocumented(coinRow, coin));
        }
        out.push_back(wallet);
    }
    return out;
}

} // namespace

QByteArray FakeBybit::refusal(int retCode, const std::string &retMsg)
{
    json reply = asDocumented(documented(QStringLiteral("error_reply.json")), {{"retCode", retCode}, {"retMsg", retMsg}});
    return QByteArray::fromStdString(reply.dump());
}

FakeBybit::json FakeBybit::ok(json result) { return {{"retCode", 0}, {"retMsg", "OK"}, {"result", std::move(result)}, {"time", 1700000000000LL}}; }

FakeReply FakeBybit::answer(const RecordedRequest &request, bool testnet)
{
    Q_UNUSED(testnet);
    m_requests.append(request);
    const QString &path = request.path;
    if (auto f = failure(path))
        return *f;

    if (m_keys && isSigned(path)) {
        const QByteArray payload = request.method == "GET" ? request.rawQuery : request.body;
        const QByteArray ts = request.header("X-BAPI-TIMESTAMP");
        const QByteArray preSign = ts + request.header("X-BAPI-API-KEY") + request.header("X-BAPI-RECV-WINDOW") + payload;
        const QByteArray want = QMessageAuthenticationCode::hash(preSign, m_keys->second.toUtf8(), QCryptographicHash::Sha256).toHex();
        if (request.header("X-BAPI-API-KEY") != m_keys->first.toUtf8())
            return FakeReply::json(R"({"retCode":10003,"retMsg":"API key is invalid.","result":{}})");
        if (request.header("X-BAPI-SIGN") != want)
            return FakeReply::json(dumpBytes({{"retCode", 10004},
                                              {"retMsg", "error sign! origin_string[" + preSign.toStdString() + "]"},
                                              {"result", json::object()}}));
    }

    const std::string symbol = request.queryValue("symbol").toStdString();
    if (path == "/v5/market/orderbook")
        return FakeReply::json(dumpBytes(ok({{"s", symbol}, {"b", levelsJson(bids)}, {"a", levelsJson(asks)},
                                             {"ts", 1700000000000LL}, {"u", 100}, {"seq", 1000}})));
    if (path == "/v5/market/tickers") {
        json row = tickerRow;
        row["symbol"] = symbol;
        return FakeReply::json(dumpBytes(ok({{"category", "linear"}, {"list", json::array({row})}})));
    }
    if (path == "/v5/market/recent-trade")
        return FakeReply::json(dumpBytes(ok({{"category", "linear"}, {"list", recentTrades}})));
    if (path == "/v5/account/wallet-balance")
        return FakeReply::json(dumpBytes(ok({{"list", documentedWallet(walletList)}})));
    if (path == "/v5/position/list") {
        if (symbol.empty() && request.queryValue("settleCoin").isEmpty())
            return FakeReply::json(R"({"retCode":10001,"retMsg":"Request parameter error.","result":{}})");
        if (symbol.empty())
            return FakeReply::json(dumpBytes(ok({{"category", "linear"}, {"list", documentedList(positionList, "position_list.json")}, {"nextPageCursor", ""}})));
        // Asked by symbol, the venue answers whether or not a position is open: the one-way
        // position, or both sides in hedge mode.
        json rows = json::array();
        for (int index : hedgeMode ? std::vector<int>{1, 2} : std::vector<int>{0}) {
            json row = {{"positionIdx", index}, {"symbol", symbol}, {"side", ""}, {"size", "0"}, {"avgPrice", "0"},
                        {"leverage", "10"}, {"markPrice", "65000.2"}, {"takeProfit", ""}, {"stopLoss", ""}};
            for (const json &held : positionList)
                if (held.value("symbol", std::string()) == symbol
                    && (index == 0 || held.value("side", std::string()) == (index == 1 ? "Buy" : "Sell"))) {
                    row = held;
                    row["positionIdx"] = index;
                }
            rows.push_back(row);
        }
        return FakeReply::json(dumpBytes(ok({{"category", "linear"}, {"list", documentedList(rows, "position_list.json")}, {"nextPageCursor", ""}})));
    }
    if (path == "/v5/order/realtime" || path == "/v5/order/history") {
        const bool history = path == "/v5/order/history";
        const json &rows = history ? historyList : orderList;
        // Asked by client id, the venue answers that order only (an empty list when it has none).
        const QString linkId = request.queryValue("orderLinkId");
        json asked = json::array();
        if (rows.is_array())
            for (const json &row : rows)
                if (linkId.isEmpty() || (row.is_object() && row.value("orderLinkId", std::string()) == linkId.toStdString()))
                    asked.push_back(row);
        const char *file = history ? "order_history.json" : "order_realtime.json";
        return FakeReply::json(dumpBytes(ok({{"category", "linear"}, {"list", documentedList(rows.is_array() ? asked : rows, file)}, {"nextPageCursor", ""}})));
    }
    if (path == "/v5/order/create") {
        const json body = json::parse(request.body.toStdString(), nullptr, false);
        if (hedgeMode) {
            // Hedge mode needs the side's index (1 or 2); the default 0 is the one-way position.
            const json index = body.is_object() ? body.value("positionIdx", json(0)) : json(0);
            if (index != 1 && index != 2)
                return FakeReply::json(R"({"retCode":10001,"retMsg":"position idx not match position mode","result":{}})");
        }
        json reply = documented(QStringLiteral("order_create.json"));
        reply["result"] = asDocumented(reply["result"], {{"orderId", nextOrderId.toStdString()},
                                                         {"orderLinkId", body.is_object() ? body.value("orderLinkId", json("")) : json("")}});
        return FakeReply::json(dumpBytes(reply));
    }
    if (path == "/v5/order/cancel") {
        const json body = json::parse(request.body.toStdString(), nullptr, false);
        json reply = documented(QStringLiteral("order_cancel.json"));
        reply["result"] = asDocumented(reply["result"], {{"orderId", body.is_object() ? body.value("orderId", json("")) : json("")},
                                                         {"orderLinkId", ""}});
        return FakeReply::json(dumpBytes(reply));
    }
    if (path == "/v5/order/cancel-all")
        return FakeReply::json(fixture(QStringLiteral("venues/bybit/order_cancel_all.json")));
    if (path == "/v5/position/trading-stop") {
        // The documented required fields; without them the venue answers 10001 (request
        // parameter error) and sets nothing.
        const json body = json::parse(request.body.toStdString(), nullptr, false);
        const auto has = [&body](const char *key) { return body.is_object() && body.contains(key); };
        if (!has("category") || !has("symbol") || !has("tpslMode") || !has("positionIdx")
            || !body["positionIdx"].is_number_integer())
            return FakeReply::json(R"({"retCode":10001,"retMsg":"Request parameter error.","result":{}})");
        // The position then shows the exits it was given, as the venue's position list does.
        for (json &held : positionList)
            if (held.is_object() && held.value("symbol", std::string()) == body.value("symbol", std::string()))
                for (const char *key : {"takeProfit", "stopLoss"})
                    if (body.contains(key) && body[key].is_string())
                        held[key] = body[key];
        return FakeReply::json(fixture(QStringLiteral("venues/bybit/trading_stop.json")));
    }
    FakeReply missing;
    missing.status = 404;
    missing.body = R"({"retCode":10404,"retMsg":"not found"})";
    return missing;
}

QString FakeBybit::bookMessage(const QString &symbol, bool snapshot, const std::vector<Level> &bids,
                               const std::vector<Level> &asks, long long update)
{
    json msg = {{"topic", "orderbook.50." + symbol.toStdString()},
                {"type", snapshot ? "snapshot" : "delta"},
                {"ts", 1700000000000LL},
                {"data", {{"s", symbol.toStdString()}, {"b", levelsJson(bids)}, {"a", levelsJson(asks)},
                          {"u", update}, {"seq", update * 10}}},
                {"cts", 1700000000000LL}};
    return QString::fromStdString(msg.dump());
}

QString FakeBybit::tickerMessage(const QString &symbol, const json &data)
{
    json msg = {{"topic", "tickers." + symbol.toStdString()}, {"type", "delta"}, {"data", data},
                {"cs", 1}, {"ts", 1700000000000LL}};
    return QString::fromStdString(msg.dump());
}

QString FakeBybit::tradeMessage(const QString &symbol, const json &rows)
{
    json msg = {{"topic", "publicTrade." + symbol.toStdString()}, {"type", "snapshot"}, {"ts", 1700000000000LL},
                {"data", rows}};
    return QString::fromStdString(msg.dump());
}

std::vector<FakeBybit::json> FakeBybit::subscriptions() const { return m_subscriptions; }

void FakeBybit::onStreamText(FakeWsServer &server, const QString &text)
{
    json msg = json::parse(text.toStdString(), nullptr, false);
    if (!msg.is_object() || msg.value("op", json()) != "subscribe")
        return;
    m_subscriptions.push_back(msg);
    if (!pushOnSubscribe || !msg["args"].is_array())
        return;
    for (const json &arg : msg["args"]) {
        if (!arg.is_string())
            continue;
        const QString topic = QString::fromStdString(arg.get<std::string>());
        const QString symbol = topic.section(u'.', -1);
        if (topic.startsWith("orderbook."))
            server.sendText(bookMessage(symbol, true, bids, asks, 1));
        else if (topic.startsWith("tickers."))
            server.sendText(tickerMessage(symbol, tickerRow));
    }
}

} // namespace vellandor::test
