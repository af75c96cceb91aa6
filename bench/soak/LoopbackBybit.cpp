#include "LoopbackBybit.h"

#include <QDateTime>
#include <QHostAddress>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>
#include <QUrlQuery>
#include <QWebSocket>
#include <QWebSocketServer>

#include <atomic>
#include <map>
#include <random>
#include <vector>

namespace vellandor::soak {

namespace {

struct Market {
    const char *symbol;
    double price;
    double tick;
    double step;
};

// The contracts the venue lists; the first is the one that streams.
constexpr Market kMarkets[] = {
    {"BTCUSDT", 65000.0, 0.1, 0.001}, {"ETHUSDT", 3500.0, 0.01, 0.01}, {"SOLUSDT", 150.0, 0.001, 0.1},
    {"XRPUSDT", 0.6, 0.0001, 1},      {"DOGEUSDT", 0.15, 0.00001, 1},  {"BNBUSDT", 580.0, 0.01, 0.01},
};

constexpr int kDepth = 50;

QByteArray fixed(double v, int decimals) { return QByteArray::number(v, 'f', decimals); }

qint64 nowMs() { return QDateTime::currentMSecsSinceEpoch(); }

QByteArray okBody(const QByteArray &result)
{
    return "{\"retCode\":0,\"retMsg\":\"OK\",\"result\":" + result + ",\"time\":" + QByteArray::number(nowMs()) + "}";
}

} // namespace

// The venue itself; every member is touched on its own thread only.
class LoopbackVenue : public QObject {
public:
    explicit LoopbackVenue(int framesPerSecond) : m_fps(framesPerSecond), m_rng(20240601) {}

    // Opens the servers (on the venue's thread); returns false when a port cannot be had.
    bool open()
    {
        m_http = new QTcpServer(this);
        m_ws = new QWebSocketServer(QStringLiteral("loopback-bybit"), QWebSocketServer::NonSecureMode, this);
        if (!m_http->listen(QHostAddress::LocalHost, 0) || !m_ws->listen(QHostAddress::LocalHost, 0))
            return false;
        connect(m_http, &QTcpServer::newConnection, this, &LoopbackVenue::acceptHttp);
        connect(m_ws, &QWebSocketServer::newConnection, this, &LoopbackVenue::acceptStream);
        seedBook();
        if (m_fps > 0) {
            m_frameTimer = new QTimer(this);
            m_frameTimer->setTimerType(Qt::PreciseTimer);
            m_frameTimer->setInterval(std::max(1, 1000 / m_fps));
            connect(m_frameTimer, &QTimer::timeout, this, &LoopbackVenue::pushFrame);
            m_frameTimer->start();
        }
        return true;
    }

    quint16 httpPort() const { return m_http->serverPort(); }
    quint16 wsPort() const { return m_ws->serverPort(); }

    std::atomic<quint64> frames{0};
    std::atomic<quint64> requests{0};

private:
    // ---- The book ---------------------------------------------------------------------------
    // Prices in ticks of 0.1; the best bid is m_bestBid, the best ask one tick above.
    void seedBook()
    {
        m_bestBid = 650000;
        for (int i = 0; i < kDepth; ++i) {
            m_bids[m_bestBid - i] = randomQty();
            m_asks[m_bestBid + 1 + i] = randomQty();
        }
    }

    double randomQty() { return 0.001 * double(1 + std::uniform_int_distribution<int>(0, 4999)(m_rng)); }
    static QByteArray price(long long ticks) { return fixed(double(ticks) / 10.0, 1); }

    static QByteArray levels(const std::vector<std::pair<long long, double>> &rows)
    {
        QByteArray out = "[";
        for (std::size_t i = 0; i < rows.size(); ++i) {
            if (i)
                out += ',';
            out += "[\"" + price(rows[i].first) + "\",\"" + fixed(rows[i].second, 3) + "\"]";
        }
        return out + ']';
    }

    QByteArray bookFrame(bool snapshot, const std::vector<std::pair<long long, double>> &bids,
                         const std::vector<std::pair<long long, double>> &asks)
    {
        ++m_update;
        const QByteArray ts = QByteArray::number(nowMs());
        return "{\"topic\":\"orderbook.50.BTCUSDT\",\"type\":\"" + QByteArray(snapshot ? "snapshot" : "delta")
               + "\",\"ts\":" + ts + ",\"data\":{\"s\":\"BTCUSDT\",\"b\":" + levels(bids) + ",\"a\":" + levels(asks)
               + ",\"u\":" + QByteArray::number(m_update) + ",\"seq\":" + QByteArray::number(m_update * 10)
               + "},\"cts\":" + ts + "}";
    }

    std::vector<std::pair<long long, double>> bidRows() const
    {
        return {m_bids.rbegin(), m_bids.rend()};
    }
    std::vector<std::pair<long long, double>> askRows() const { return {m_asks.begin(), m_asks.end()}; }

    // One delta: now and then the touch moves a tick, and a few levels change size.
    QByteArray nextDelta()
    {
        std::vector<std::pair<long long, double>> bids, asks;
        std::uniform_int_distribution<int> percent(0, 99);
        const int roll = percent(m_rng);
        if (roll < 8) { // up a tick: the best ask is taken, a new bid joins at its price
            const long long p = m_bestBid + 1;
            m_asks.erase(p);
            asks.push_back({p, 0});
            const long long deep = p + kDepth;
            m_asks[deep] = randomQty();
            asks.push_back({deep, m_asks[deep]});
            m_bids[p] = randomQty();
            bids.push_back({p, m_bids[p]});
            const long long low = m_bids.begin()->first;
            m_bids.erase(low);
            bids.push_back({low, 0});
            m_bestBid = p;
        } else if (roll < 16) { // down a tick
            const long long p = m_bestBid;
            m_bids.erase(p);
            bids.push_back({p, 0});
            const long long deep = p - kDepth;
            m_bids[deep] = randomQty();
            bids.push_back({deep, m_bids[deep]});
            m_asks[p] = randomQty();
            asks.push_back({p, m_asks[p]});
            const long long high = m_asks.rbegin()->first;
            m_asks.erase(high);
            asks.push_back({high, 0});
            m_bestBid = p - 1;
        }
        std::uniform_int_distribution<int> level(0, kDepth - 1);
        for (int i = 0; i < 4; ++i) {
            const bool bid = percent(m_rng) < 50;
            const int k = level(m_rng) / (1 + percent(m_rng) % 3); // changes crowd near the touch
            const long long p = bid ? m_bestBid - k : m_bestBid + 1 + k;
            auto &side = bid ? m_bids : m_asks;
            if (side.count(p)) {
                side[p] = randomQty();
                (bid ? bids : asks).push_back({p, side[p]});
            }
        }
        return bookFrame(false, bids, asks);
    }

    QByteArray tradeFrame()
    {
        const int count = 1 + std::uniform_int_distribution<int>(0, 2)(m_rng);
        const qint64 t = nowMs();
        QByteArray rows = "[";
        for (int i = 0; i < count; ++i) {
            const bool buy = std::uniform_int_distribution<int>(0, 1)(m_rng) == 1;
            const long long p = buy ? m_bestBid + 1 : m_bestBid;
            if (i)
                rows += ',';
            rows += "{\"T\":" + QByteArray::number(t) + ",\"s\":\"BTCUSDT\",\"S\":\"" + (buy ? "Buy" : "Sell")
                    + "\",\"v\":\"" + fixed(randomQty() / 4 + 0.001, 3) + "\",\"p\":\"" + price(p) + "\",\"i\":\"x"
                    + QByteArray::number(++m_tradeId) + "\",\"BT\":false}";
        }
        rows += ']';
        return "{\"topic\":\"publicTrade.BTCUSDT\",\"type\":\"snapshot\",\"ts\":" + QByteArray::number(t)
               + ",\"data\":" + rows + "}";
    }

    QByteArray tickerRow(const Market &m) const
    {
        const bool main = QByteArray(m.symbol) == "BTCUSDT";
        const double bid = main ? double(m_bestBid) / 10.0 : m.price;
        const double ask = main ? double(m_bestBid + 1) / 10.0 : m.price + m.tick;
        const int d = m.tick >= 0.1 ? 1 : m.tick >= 0.01 ? 2 : m.tick >= 0.001 ? 3 : m.tick >= 0.0001 ? 4 : 5;
        return "{\"symbol\":\"" + QByteArray(m.symbol) + "\",\"lastPrice\":\"" + fixed(ask, d) + "\",\"markPrice\":\""
               + fixed(bid, d) + "\",\"indexPrice\":\"" + fixed(bid, d) + "\",\"bid1Price\":\"" + fixed(bid, d)
               + "\",\"ask1Price\":\"" + fixed(ask, d) + "\",\"highPrice24h\":\"" + fixed(m.price * 1.02, d)
               + "\",\"lowPrice24h\":\"" + fixed(m.price * 0.98, d)
               + "\",\"volume24h\":\"12345.6\",\"turnover24h\":\"802461000.5\",\"price24hPcnt\":\"0.0123\","
                 "\"fundingRate\":\"0.0001\",\"nextFundingTime\":\""
               + QByteArray::number((nowMs() / 28'800'000 + 1) * 28'800'000) + "\",\"openInterest\":\"52000.1\"}";
    }

    QByteArray tickerFrame()
    {
        return "{\"topic\":\"tickers.BTCUSDT\",\"type\":\"snapshot\",\"data\":" + tickerRow(kMarkets[0])
               + ",\"cs\":" + QByteArray::number(m_update) + ",\"ts\":" + QByteArray::number(nowMs()) + "}";
    }

    void pushFrame()
    {
        if (m_clients.empty())
            return;
        ++m_frame;
        const QString delta = QString::fromLatin1(nextDelta());
        const QString trades = QString::fromLatin1(tradeFrame());
        const QString ticker = m_frame % 10 == 0 ? QString::fromLatin1(tickerFrame()) : QString();
        for (QWebSocket *client : m_clients) {
            client->sendTextMessage(delta);
            client->sendTextMessage(trades);
            if (!ticker.isEmpty())
                client->sendTextMessage(ticker);
        }
        frames.fetch_add(ticker.isEmpty() ? 2 : 3, std::memory_order_relaxed);
    }

    // ---- The stream -------------------------------------------------------------------------
    void acceptStream()
    {
        while (QWebSocket *client = m_ws->nextPendingConnection()) {
            client->setParent(this);
            m_clients.push_back(client);
            connect(client, &QWebSocket::textMessageReceived, this,
                    [this, client](const QString &text) { onStreamText(client, text); });
            connect(client, &QWebSocket::disconnected, this, [this, client] {
                std::erase(m_clients, client);
                client->deleteLater();
            });
        }
    }

    void onStreamText(QWebSocket *client, const QString &text)
    {
        if (text.contains(QLatin1String("\"ping\""))) {
            client->sendTextMessage(QStringLiteral(R"({"success":true,"ret_msg":"pong","conn_id":"soak","op":"ping"})"));
            return;
        }
        if (!text.contains(QLatin1String("\"subscribe\"")))
            return;
        client->sendTextMessage(QStringLiteral(R"({"success":true,"ret_msg":"","conn_id":"soak","op":"subscribe"})"));
        if (text.contains(QLatin1String("orderbook.50.BTCUSDT")))
            client->sendTextMessage(QString::fromLatin1(bookFrame(true, bidRows(), askRows())));
        if (text.contains(QLatin1String("tickers.BTCUSDT")))
            client->sendTextMessage(QString::fromLatin1(tickerFrame()));
    }

    // ---- REST -------------------------------------------------------------------------------
    void acceptHttp()
    {
        while (QTcpSocket *socket = m_http->nextPendingConnection()) {
            socket->setParent(this);
            auto buffer = std::make_shared<QByteArray>();
            connect(socket, &QTcpSocket::readyRead, this, [this, socket, buffer] {
                buffer->append(socket->readAll());
                serveRequests(socket, *buffer);
            });
            connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
        }
    }

    // Answers every whole request in `buffer` (keep-alive: several may come on one socket).
    void serveRequests(QTcpSocket *socket, QByteArray &buffer)
    {
        while (true) {
            const qsizetype end = buffer.indexOf("\r\n\r\n");
            if (end < 0)
                return;
            const QByteArray head = buffer.left(end);
            qsizetype bodyLength = 0;
            for (const QByteArray &line : head.split('\n'))
                if (line.toLower().startsWith("content-length:"))
                    bodyLength = line.mid(15).trimmed().toLongLong();
            if (buffer.size() < end + 4 + bodyLength)
                return;
            buffer.remove(0, end + 4 + bodyLength);
            const QList<QByteArray> requestLine = head.left(head.indexOf('\r')).split(' ');
            const QByteArray target = requestLine.value(1);
            const qsizetype q = target.indexOf('?');
            const QByteArray path = q < 0 ? target : target.left(q);
            const QUrlQuery query(QString::fromLatin1(q < 0 ? QByteArray() : target.mid(q + 1)));
            int status = 200;
            const QByteArray body = answer(path, query, status);
            socket->write("HTTP/1.1 " + QByteArray::number(status) + (status == 200 ? " OK" : " Not Found")
                          + "\r\nContent-Type: application/json\r\nContent-Length: " + QByteArray::number(body.size())
                          + "\r\nConnection: keep-alive\r\n\r\n" + body);
            requests.fetch_add(1, std::memory_order_relaxed);
        }
    }

    QByteArray answer(const QByteArray &path, const QUrlQuery &query, int &status)
    {
        const QByteArray symbol = query.queryItemValue(QStringLiteral("symbol")).toLatin1();
        if (path == "/v5/market/orderbook") {
            std::vector<std::pair<long long, double>> bids = bidRows(), asks = askRows();
            return okBody("{\"s\":\"BTCUSDT\",\"b\":" + levels(bids) + ",\"a\":" + levels(asks)
                          + ",\"ts\":" + QByteArray::number(nowMs()) + ",\"u\":" + QByteArray::number(m_update)
                          + ",\"seq\":" + QByteArray::number(m_update * 10) + "}");
        }
        if (path == "/v5/market/tickers") {
            QByteArray list = "[";
            for (const Market &m : kMarkets) {
                if (!symbol.isEmpty() && symbol != m.symbol)
                    continue;
                if (list.size() > 1)
                    list += ',';
                list += tickerRow(m);
            }
            return okBody("{\"category\":\"linear\",\"list\":" + list + "]}");
        }
        if (path == "/v5/market/recent-trade") {
            QByteArray list = "[";
            const qint64 t = nowMs();
            for (int i = 0; i < 80; ++i) {
                if (i)
                    list += ',';
                list += "{\"execId\":\"r" + QByteArray::number(i) + "\",\"symbol\":\"BTCUSDT\",\"price\":\""
                        + price(m_bestBid + (i % 2)) + "\",\"size\":\"0.010\",\"side\":\"" + (i % 2 ? "Buy" : "Sell")
                        + "\",\"time\":\"" + QByteArray::number(t - i * 250) + "\"}";
            }
            return okBody("{\"category\":\"linear\",\"list\":" + list + "]}");
        }
        if (path == "/v5/market/instruments-info") {
            QByteArray list = "[";
            for (const Market &m : kMarkets) {
                if (list.size() > 1)
                    list += ',';
                const QByteArray sym(m.symbol);
                list += "{\"symbol\":\"" + sym + "\",\"contractType\":\"LinearPerpetual\",\"status\":\"Trading\","
                        "\"baseCoin\":\"" + sym.left(sym.size() - 4) + "\",\"quoteCoin\":\"USDT\","
                        "\"priceFilter\":{\"tickSize\":\"" + QByteArray::number(m.tick, 'g', 10) + "\"},"
                        "\"lotSizeFilter\":{\"qtyStep\":\"" + QByteArray::number(m.step, 'g', 10)
                        + "\",\"minOrderQty\":\"" + QByteArray::number(m.step, 'g', 10) + "\"}}";
            }
            return okBody("{\"category\":\"linear\",\"list\":" + list + "],\"nextPageCursor\":\"\"}");
        }
        if (path == "/v5/market/kline") {
            const int minutes = std::max(1, query.queryItemValue(QStringLiteral("interval")).toInt());
            const int limit = std::clamp(query.queryItemValue(QStringLiteral("limit")).toInt(), 1, 1000);
            const qint64 span = qint64(minutes) * 60'000;
            const qint64 newest = nowMs() / span * span;
            double close = double(m_bestBid) / 10.0;
            QByteArray list = "[";
            for (int i = 0; i < limit; ++i) { // newest first, as the venue lists them
                const double open = close + (std::uniform_real_distribution<double>(-30, 30)(m_rng));
                const double high = std::max(open, close) + 8, low = std::min(open, close) - 8;
                if (i)
                    list += ',';
                list += "[\"" + QByteArray::number(newest - i * span) + "\",\"" + fixed(open, 1) + "\",\""
                        + fixed(high, 1) + "\",\"" + fixed(low, 1) + "\",\"" + fixed(close, 1) + "\",\""
                        + fixed(10 + i % 17, 3) + "\",\"1000000\"]";
                close = open;
            }
            return okBody("{\"category\":\"linear\",\"symbol\":\"" + symbol + "\",\"list\":" + list + "]}");
        }
        status = 404;
        return R"({"retCode":10404,"retMsg":"not found"})";
    }

    const int m_fps;
    std::mt19937 m_rng;
    QTcpServer *m_http = nullptr;
    QWebSocketServer *m_ws = nullptr;
    QTimer *m_frameTimer = nullptr;
    std::vector<QWebSocket *> m_clients;
    std::map<long long, double> m_bids, m_asks;
    long long m_bestBid = 0;
    long long m_update = 0;
    long long m_tradeId = 0;
    quint64 m_frame = 0;
};

LoopbackBybit::LoopbackBybit(int framesPerSecond)
{
    m_venue = new LoopbackVenue(framesPerSecond);
    m_venue->moveToThread(&m_thread);
    m_thread.start();
    bool opened = false;
    QMetaObject::invokeMethod(m_venue, [this, &opened] { opened = m_venue->open(); }, Qt::BlockingQueuedConnection);
    if (!opened)
        qFatal("loopback venue: no free port on 127.0.0.1");
    m_endpoints = VenueEndpoints::loopback(ExchangeID::bybit, m_venue->httpPort(), m_venue->wsPort());
}

LoopbackBybit::~LoopbackBybit()
{
    QMetaObject::invokeMethod(m_venue, [this] { delete m_venue; }, Qt::BlockingQueuedConnection);
    m_thread.quit();
    m_thread.wait();
}

quint64 LoopbackBybit::framesSent() const { return m_venue->frames.load(std::memory_order_relaxed); }
quint64 LoopbackBybit::requestsAnswered() const { return m_venue->requests.load(std::memory_order_relaxed); }

} // namespace vellandor::soak
