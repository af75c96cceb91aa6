#include "exchanges/LiveRuntime.h"

#include "platform/Http.h"
#include "services/LiveCrypto.h"

#include <QStringDecoder>
#include <QTimer>
#include <QWebSocket>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <zlib.h>

namespace vellandor {

// ---------------------------------------------------------------------------------------------
// helpers

QUrlQuery makeQueryItems(const LiveParams &params)
{
    QUrlQuery query;
    for (const auto &[key, value] : params)
        query.addQueryItem(QString::fromUtf8(QUrl::toPercentEncoding(key)),
                           QString::fromUtf8(QUrl::toPercentEncoding(value)));
    return query;
}

void applyBook(EngineSnapshot &snapshot, std::vector<BookLevel> bids, std::vector<BookLevel> asks,
               Date now)
{
    if (!bids.empty())
        snapshot.book.bids = std::move(bids);
    if (!asks.empty())
        snapshot.book.asks = std::move(asks);
    snapshot.book.ts = now;
}

void markConnected(EngineSnapshot &snapshot)
{
    if (snapshot.connection == ConnectionState::connecting
        || snapshot.connection == ConnectionState::disconnected)
        snapshot.connection = ConnectionState::connected;
}

namespace {

constexpr qsizetype kMaxInflated = 64 * 1024 * 1024; // a frame larger than this is refused

std::optional<QByteArray> inflateWith(const QByteArray &payload, int windowBits)
{
    z_stream zs{};
    if (inflateInit2(&zs, windowBits) != Z_OK)
        return std::nullopt;
    zs.next_in = reinterpret_cast<Bytef *>(const_cast<char *>(payload.constData()));
    zs.avail_in = uInt(payload.size());
    QByteArray out;
    char chunk[16384];
    int rc = Z_OK;
    do {
        zs.next_out = reinterpret_cast<Bytef *>(chunk);
        zs.avail_out = sizeof(chunk);
        rc = inflate(&zs, Z_NO_FLUSH);
        if (rc != Z_OK && rc != Z_STREAM_END)
            break;
        out.append(chunk, qsizetype(sizeof(chunk) - zs.avail_out));
        if (out.size() > kMaxInflated) {
            rc = Z_MEM_ERROR;
            break;
        }
        // No progress with input left means a truncated stream.
        if (rc == Z_OK && zs.avail_in == 0 && zs.avail_out != 0)
            break;
    } while (rc != Z_STREAM_END);
    inflateEnd(&zs);
    if (rc != Z_STREAM_END)
        return std::nullopt;
    return out;
}

} // namespace

std::optional<QByteArray> inflateFrame(const QByteArray &payload)
{
    if (payload.isEmpty())
        return std::nullopt;
    const auto b0 = quint8(payload[0]);
    const auto b1 = payload.size() > 1 ? quint8(payload[1]) : quint8(0);
    if (b0 == 0x1f && b1 == 0x8b)
        if (auto out = inflateWith(payload, 16 + MAX_WBITS))
            return out;
    if ((b0 & 0x0f) == Z_DEFLATED && (b0 >> 4) <= 7 && ((b0 << 8) | b1) % 31 == 0)
        if (auto out = inflateWith(payload, MAX_WBITS))
            return out;
    // Raw DEFLATE (also the fallback when a header look-alike was really raw data).
    return inflateWith(payload, -MAX_WBITS);
}

namespace {

// The venue's own code of a reply body: "code" (Binance, OKX, Bitget, BingX) or "retCode" (Bybit).
std::optional<QString> venueCodeOf(const std::optional<LiveCrypto::Json> &json)
{
    std::optional<QString> venueCode;
    if (!json || !json->is_object())
        return venueCode;
    for (const char *key : {"code", "retCode"}) {
        const auto it = json->find(key);
        if (it == json->end())
            continue;
        const QString text = venueCodeText(*it);
        if (!text.isEmpty())
            venueCode = text;
    }
    return venueCode;
}

} // namespace

QString venueCodeText(const nlohmann::json &value)
{
    // A whole number's digits, with no sign for zero and no leading zeros.
    const auto whole = [](double number) -> std::optional<QString> {
        if (!std::isfinite(number) || number != std::trunc(number) || std::fabs(number) > 9.0e15)
            return std::nullopt;
        return QString::number(static_cast<qint64>(number));
    };
    if (value.is_number_integer())
        return QString::fromStdString(value.dump());
    if (value.is_number_float())
        return whole(value.get<double>()).value_or(QString::fromStdString(value.dump()));
    if (!value.is_string())
        return {};
    const std::string &raw = value.get_ref<const std::string &>();
    double number = 0;
    const char *end = raw.data() + raw.size();
    const auto [ptr, ec] = std::from_chars(raw.data(), end, number, std::chars_format::fixed);
    if (!raw.empty() && ec == std::errc() && ptr == end)
        if (const std::optional<QString> digits = whole(number))
            return *digits;
    return QString::fromStdString(raw);
}

std::optional<ExchangeError> httpStatusError(int status, const QByteArray &body, bool write,
                                             const std::vector<QString> &undecidedCodes)
{
    if (status < 400)
        return std::nullopt;
    // A body in the venue's own error shape (its code next to its message) is the venue's answer:
    // a refusal, whatever the status line says. Every venue the desk trades names its code "code"
    // (Binance, OKX, Bitget, BingX) or "retCode" (Bybit) and its message "msg" or "retMsg".
    const auto json = LiveCrypto::parse(body);
    std::optional<QString> message;
    const std::optional<QString> venueCode = venueCodeOf(json);
    if (json && json->is_object()) {
        for (const char *key : {"msg", "retMsg"}) {
            const auto it = json->find(key);
            if (it != json->end() && it->is_string()) {
                message = QString::fromStdString(it->get<std::string>());
                break;
            }
        }
    }
    if (venueCode && message) {
        // Some venue codes say the venue itself does not know whether the write was carried out.
        if (write && std::find(undecidedCodes.begin(), undecidedCodes.end(), *venueCode) != undecidedCodes.end())
            return ExchangeError::outcomeUnknown(*message);
        return ExchangeError::api(*message);
    }
    const QString text = message.value_or(QStringLiteral("HTTP %1").arg(status));
    // A server-side failure with no answer of the venue's own: a write may still have been acted on.
    if (write && status >= 500)
        return ExchangeError::outcomeUnknown(text);
    return ExchangeError::network(text);
}

namespace {

// The error message a reply body carries: its "msg" (or "retMsg") when it is a JSON object;
// with `plain`, a body that is no JSON is its own message (a gateway's plain answer).
QString bodyMessage(const QByteArray &body, bool plain)
{
    const auto json = LiveCrypto::parse(body);
    if (json && json->is_object()) {
        for (const char *key : {"msg", "retMsg"}) {
            const auto it = json->find(key);
            if (it != json->end() && it->is_string())
                return QString::fromStdString(it->get<std::string>()).trimmed();
        }
        return {};
    }
    return plain && !json ? QString::fromUtf8(body).trimmed() : QString();
}

bool listed(const std::vector<QString> &texts, const QString &text)
{
    return !text.isEmpty() && std::find(texts.begin(), texts.end(), text) != texts.end();
}

} // namespace

std::optional<ExchangeError> httpStatusError(int status, const QByteArray &body, bool write,
                                             const WriteAnswers &answers)
{
    if (status < 400)
        return std::nullopt;
    if (write) {
        const QString message = bodyMessage(body, true);
        const QString shown = bodyMessage(body, false);
        // The venue says itself that it does not know whether the write was carried out: no code
        // or message next to it makes that a refusal.
        const bool undecidedStatus = std::find(answers.undecidedStatuses.begin(), answers.undecidedStatuses.end(),
                                               status) != answers.undecidedStatuses.end();
        if (undecidedStatus || listed(answers.undecidedMessages, message))
            return ExchangeError::outcomeUnknown(shown.isEmpty() ? QStringLiteral("HTTP %1").arg(status) : shown);
        if (status >= 500 && !venueCodeOf(LiveCrypto::parse(body)) && listed(answers.failedMessages, message))
            return ExchangeError::network(message);
    }
    return httpStatusError(status, body, write, answers.undecidedCodes);
}

void requireQuerySafe(const LiveParams &params)
{
    const auto unsafe = [](const QString &text) {
        for (const QChar c : text)
            if (c == u'&' || c == u'#' || c == u'%' || c == u'+' || c.unicode() <= 0x20 || c.unicode() == 0x7f)
                return true;
        return false;
    };
    for (const auto &[key, value] : params)
        if (unsafe(key) || unsafe(value))
            throw ExchangeError::rejected(
                QStringLiteral("The %1 holds characters that cannot be sent to the venue.").arg(key));
}

std::vector<QString> requestSecrets(const Credentials &credentials, const QString &signature)
{
    return {credentials.apiKey, credentials.apiSecret, credentials.passphrase.value_or(QString()), signature};
}

ExchangeError scrubbed(const ExchangeError &error, const std::vector<QString> &secrets)
{
    return withText(error, LiveCrypto::scrub(error.payload(), secrets));
}

ExchangeError withText(const ExchangeError &error, const QString &text)
{
    switch (error.kind()) {
    case ExchangeError::Kind::notImplemented: return ExchangeError::notImplemented(text);
    case ExchangeError::Kind::api: return ExchangeError::api(text);
    case ExchangeError::Kind::network: return ExchangeError::network(text);
    case ExchangeError::Kind::rejected: return ExchangeError::rejected(text);
    case ExchangeError::Kind::outcomeUnknown: return ExchangeError::outcomeUnknown(text);
    case ExchangeError::Kind::missingCredentials:
    case ExchangeError::Kind::decoding: break;
    }
    return error;
}

QCoro::Task<std::vector<nlohmann::json>> joinInOrder(std::vector<QCoro::Task<nlohmann::json>> tasks)
{
    std::vector<nlohmann::json> out(tasks.size());
    std::exception_ptr first;
    for (std::size_t i = 0; i < tasks.size(); ++i) {
        try {
            out[i] = co_await std::move(tasks[i]);
        } catch (...) {
            if (!first)
                first = std::current_exception();
        }
    }
    if (first)
        std::rethrow_exception(first);
    co_return out;
}

QString withoutFullStop(QString text)
{
    if (text.endsWith(QLatin1Char('.')))
        text.chop(1);
    return text;
}

QString failureTail(const std::exception_ptr &error)
{
    try {
        std::rethrow_exception(error);
    } catch (const ExchangeError &e) {
        const bool refused = e.kind() == ExchangeError::Kind::api || e.kind() == ExchangeError::Kind::rejected;
        return (refused ? QStringLiteral("was refused: ") : QStringLiteral("failed: ")) + e.description();
    } catch (...) {
        return QStringLiteral("failed: Network error");
    }
}

QCoro::Task<std::optional<QString>> replaceExits(QString venue, std::vector<ExitReplacement> kinds,
                                                 std::function<QCoro::Task<void>(QString id)> cancel,
                                                 std::function<QCoro::Task<void>(ExitReplacement kind)> place)
{
    QStringList done;
    for (const ExitReplacement &kind : kinds) {
        bool cancelled = false;
        std::optional<QString> failure;
        try {
            for (const QString &id : kind.earlier) {
                co_await cancel(id);
                cancelled = true;
            }
        } catch (...) {
            failure = QStringLiteral("%1 kept the earlier %2, because cancelling it ").arg(venue, kind.name)
                      + failureTail(std::current_exception());
        }
        if (failure)
            co_return failure;
        if (kind.kept) // already at the asked price (any duplicate of it is gone)
            continue;
        std::exception_ptr placeError;
        try {
            co_await place(kind);
            done << kind.name;
        } catch (...) {
            placeError = std::current_exception();
        }
        if (!placeError)
            continue;
        if (cancelled) {
            co_return withoutFullStop(QStringLiteral("%1 cancelled the earlier %2, but the new one ").arg(venue, kind.name)
                                      + failureTail(placeError))
                + QStringLiteral(". The position now has no %1.").arg(kind.name);
        }
        if (!done.isEmpty())
            co_return QStringLiteral("%1 %2 placed, but the %3 ").arg(venue, done.join(QStringLiteral(" and ")), kind.name)
                + failureTail(placeError);
        std::rethrow_exception(placeError);
    }
    co_return std::nullopt;
}

OrderRequest closingOrder(const Position &position)
{
    OrderRequest request;
    request.symbol = position.symbol;
    request.side = opposite(position.side);
    request.type = OrderType::market;
    request.qty = position.qty;
    request.reduceOnly = true;
    request.timeInForce = QStringLiteral("GTC");
    return request;
}

QString dashedSymbol(const QString &deskSymbol, const QString &suffix)
{
    QString base = deskSymbol;
    base.remove(QStringLiteral("USDT"));
    return base + suffix;
}

QString undashedSymbol(const QString &venueSymbol)
{
    QString symbol = venueSymbol;
    symbol.replace(QStringLiteral("-USDT-SWAP"), QStringLiteral("USDT"));
    symbol.replace(QStringLiteral("-USDT"), QStringLiteral("USDT"));
    return symbol;
}

QCoro::Task<void> refreshAfterTrade(QCoro::Task<void> refresh)
{
    try {
        co_await std::move(refresh);
    } catch (...) {
    }
}

// ---------------------------------------------------------------------------------------------
// runtime

std::shared_ptr<LiveRuntime> LiveRuntime::create(const QString &idleStatus, Periods periods,
                                                 ClockPtr clock)
{
    return std::make_shared<LiveRuntime>(Token{}, idleStatus, periods, std::move(clock));
}

LiveRuntime::LiveRuntime(Token, const QString &idleStatus, Periods periods, ClockPtr clock)
    : m_periods(periods), m_clock(clock ? std::move(clock) : Clock::system())
{
    const Date now = m_clock->now();
    m_snapshot.ticker = Ticker::idle(now);
    m_snapshot.book.ts = now;
    m_snapshot.connection = ConnectionState::disconnected;
    m_snapshot.status = idleStatus;
}

LiveRuntime::~LiveRuntime()
{
    disconnectIO();
}

EngineSnapshot LiveRuntime::snapshot() const
{
    std::lock_guard guard(m_lock);
    EngineSnapshot copy = m_snapshot;
    copy.takenAt = now();
    return copy;
}

void LiveRuntime::appendTrades(std::vector<TradePrint> prints, int limit)
{
    if (prints.empty())
        return;
    std::lock_guard guard(m_lock);
    auto &trades = m_snapshot.trades;
    trades.insert(trades.end(), std::make_move_iterator(prints.begin()),
                  std::make_move_iterator(prints.end()));
    const auto cap = std::size_t(std::max(limit, 0));
    if (trades.size() > cap)
        trades.erase(trades.begin(), trades.begin() + std::ptrdiff_t(trades.size() - cap));
}

// --- poll ---

void LiveRuntime::startPoll(std::function<QCoro::Task<void>()> op)
{
    if (m_pollToken)
        m_pollToken->cancel();
    auto token = makeToken();
    m_pollToken = token;
    detach(
        [weak = weak_from_this(), token, op = std::move(op), period = m_periods.poll]()
            -> QCoro::Task<void> {
            while (!token->isCancelled() && !weak.expired()) {
                try {
                    co_await op();
                } catch (...) {
                    // A failed run changes nothing; the next run is the retry.
                }
                if (auto self = weak.lock())
                    ++self->m_pollPasses;
                if (token->isCancelled() || !co_await sleepFor(period, token))
                    co_return;
            }
        },
        {});
}

bool LiveRuntime::pollRunning() const
{
    return m_pollToken && !m_pollToken->isCancelled();
}

// --- socket ---

namespace {

// Sockets are deleted later: a socket may be dropped from inside one of its own signals.
void retireSocket(std::unique_ptr<QWebSocket> socket, bool sendClose)
{
    if (!socket)
        return;
    QWebSocket *raw = socket.release();
    QObject::disconnect(raw, nullptr, nullptr, nullptr);
    const auto state = raw->state();
    const bool opening = state == QAbstractSocket::HostLookupState || state == QAbstractSocket::ConnectingState;
    if (sendClose && (state == QAbstractSocket::ConnectedState || opening)) {
        // Let the close frame go out, then delete; a peer that never answers is cut off. A socket
        // still in its handshake says going away as soon as it is open, so the venue always
        // sees an orderly close.
        QObject::connect(raw, &QWebSocket::disconnected, raw, &QObject::deleteLater);
        QTimer::singleShot(3000, raw, &QObject::deleteLater);
        if (opening)
            QObject::connect(raw, &QWebSocket::connected, raw,
                             [raw] { raw->close(QWebSocketProtocol::CloseCodeGoingAway); });
        else
            raw->close(QWebSocketProtocol::CloseCodeGoingAway);
    } else {
        raw->abort();
        raw->deleteLater();
    }
}

std::optional<QByteArray> validUtf8(const QByteArray &bytes)
{
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    const QString text = decoder.decode(bytes);
    Q_UNUSED(text);
    if (decoder.hasError())
        return std::nullopt;
    return bytes;
}

} // namespace

void LiveRuntime::startWS(const QUrl &url, SocketOptions options, int channel)
{
    m_sockets[channel].url = url;
    openSocket(channel, url, std::make_shared<SocketOptions>(std::move(options)));
}

void LiveRuntime::openSocket(int channel, const QUrl &url, std::shared_ptr<SocketOptions> options)
{
    SocketSlot &slot = m_sockets[channel];
    if (slot.token)
        slot.token->cancel();
    auto token = makeToken();
    slot.token = token;
    retireSocket(std::move(slot.socket), false);
    releaseStreamBook(); // a new socket owns the book only once it has delivered one

    slot.socket = std::make_unique<QWebSocket>();
    QWebSocket *socket = slot.socket.get();
    const std::weak_ptr<LiveRuntime> weak = weak_from_this();
    auto failed = std::make_shared<bool>(false);

    // Frames: any frame received proves the link, then goes to the adapter as UTF-8 text.
    auto deliver = [weak, token, options](const QByteArray &text) {
        auto self = weak.lock();
        if (!self || token->isCancelled())
            return;
        self->update([](EngineSnapshot &s) {
            if (s.connection != ConnectionState::connected)
                s.connection = ConnectionState::connected;
        });
        // A frame the adapter fails on is dropped like an unreadable one: an exception must not
        // unwind through the socket's signal into the event loop, and the next frame is read.
        if (options->onMessage) {
            try {
                options->onMessage(text);
            } catch (...) {
            }
        }
    };

    auto onFailure = [weak, token, options, url, failed, channel] {
        if (*failed || token->isCancelled())
            return;
        *failed = true;
        auto self = weak.lock();
        if (!self)
            return;
        const QString status =
            options->reconnectStatus.isEmpty() ? QStringLiteral("WS reconnecting") : options->reconnectStatus;
        self->update([&status](EngineSnapshot &s) {
            s.connection = ConnectionState::connecting;
            s.status = status;
        });
        self->releaseStreamBook();
        const auto pause = self->m_periods.reconnect;
        self.reset();
        detach(
            [weak, token, options, url, pause, channel]() -> QCoro::Task<void> {
                if (!co_await sleepFor(pause, token))
                    co_return;
                if (auto again = weak.lock(); again && !token->isCancelled())
                    again->openSocket(channel, url, options);
            },
            {});
    };

    QObject::connect(socket, &QWebSocket::connected, socket, [weak, token, options, channel] {
        auto self = weak.lock();
        if (!self || token->isCancelled())
            return;
        if (options->onOpen) {
            try {
                options->onOpen();
            } catch (...) {
                // The socket stays; a subscription that did not go out shows as a quiet stream.
            }
        }
        self->update([](EngineSnapshot &s) { markConnected(s); });
        if (options->ping.isEmpty())
            return;
        detach(
            [weak, token, ping = options->ping, period = self->m_periods.ping, channel]() -> QCoro::Task<void> {
                while (co_await sleepFor(period, token)) {
                    auto again = weak.lock();
                    if (!again)
                        co_return;
                    again->sendText(ping, channel); // a failed send is left to the receive side
                }
            },
            {});
    });
    QObject::connect(socket, &QWebSocket::textMessageReceived, socket,
                     [deliver](const QString &text) { deliver(text.toUtf8()); });
    QObject::connect(socket, &QWebSocket::binaryMessageReceived, socket,
                     [deliver, options](const QByteArray &payload) {
                         std::optional<QByteArray> bytes;
                         if (options->gunzip) {
                             auto inflated = inflateFrame(payload);
                             bytes = validUtf8(inflated ? *inflated : payload);
                         } else {
                             bytes = validUtf8(payload);
                         }
                         if (bytes)
                             deliver(*bytes);
                     });
    QObject::connect(socket, &QWebSocket::disconnected, socket, onFailure);
    QObject::connect(socket, qOverload<QAbstractSocket::SocketError>(&QWebSocket::error), socket, onFailure);
    if (options->openLimit.count() > 0) {
        // A handshake that never completes would otherwise hold the channel forever.
        detach(
            [weak, token, channel, onFailure, limit = options->openLimit]() -> QCoro::Task<void> {
                if (!co_await sleepFor(limit, token))
                    co_return;
                auto self = weak.lock();
                if (!self || token->isCancelled() || self->socketOpen(channel))
                    co_return;
                onFailure();
                if (QWebSocket *stuck = self->m_sockets[channel].socket.get())
                    stuck->abort();
            },
            {});
    }
    socket->open(url);
}

bool LiveRuntime::sendText(const QString &text, int channel)
{
    if (!socketOpen(channel))
        return false;
    return m_sockets.at(channel).socket->sendTextMessage(text) >= 0;
}

bool LiveRuntime::socketOpen(int channel) const
{
    const auto it = m_sockets.find(channel);
    return it != m_sockets.end() && it->second.socket
           && it->second.socket->state() == QAbstractSocket::ConnectedState;
}

QUrl LiveRuntime::socketUrl(int channel) const
{
    const auto it = m_sockets.find(channel);
    return it == m_sockets.end() ? QUrl() : it->second.url;
}

void LiveRuntime::disconnectIO()
{
    for (auto &[channel, slot] : m_sockets)
        if (slot.token)
            slot.token->cancel();
    if (m_pollToken)
        m_pollToken->cancel();
    for (auto &[channel, slot] : m_sockets)
        retireSocket(std::move(slot.socket), true);
    releaseStreamBook();
}

void LiveRuntime::releaseStreamBook()
{
    std::lock_guard guard(m_lock);
    m_streamOwnsBook = false;
}

// --- REST ---

void LiveRuntime::markConnecting(const QString &venue)
{
    m_linked = false;
    update([status = venue + QStringLiteral(" connecting\u2026")](EngineSnapshot &s) {
        s.connection = ConnectionState::connecting;
        s.status = status;
    });
}

void LiveRuntime::markLinked(const QString &venue, const std::optional<Credentials> &credentials,
                             const QString &demoName)
{
    const QString environment = !credentials          ? QStringLiteral(" public")
                                : credentials->testnet ? QLatin1Char(' ') + demoName
                                                       : QStringLiteral(" mainnet");
    update([status = venue + environment](EngineSnapshot &s) {
        s.connection = ConnectionState::connected;
        s.status = status;
    });
    m_linked = true;
}

void LiveRuntime::markDisconnected(const QString &venue)
{
    m_linked = false;
    update([status = venue + QStringLiteral(" disconnected")](EngineSnapshot &s) {
        s.connection = ConnectionState::disconnected;
        s.status = status;
    });
}

void LiveRuntime::beginConnect(const QString &venue, const QString &symbol,
                               const std::optional<Credentials> &credentials)
{
    if (credentials && (credentials->apiKey.isEmpty() || credentials->apiSecret.isEmpty()))
        throw ExchangeError::missingCredentials();
    setCredentials(credentials);
    setSymbol(symbol);
    markConnecting(venue);
}

ExchangeError LiveRuntime::refused(ExchangeError refusal)
{
    m_linked = false;
    update([&refusal](EngineSnapshot &s) {
        s.connection = ConnectionState::disconnected;
        s.status = refusal.description();
    });
    return refusal;
}

void LiveRuntime::requireConnected() const
{
    if (!m_linked)
        throw ExchangeError::rejected(QStringLiteral("Not connected: nothing was sent."));
}

void LiveRuntime::shutDown(const QString &venue)
{
    disconnectIO();
    markDisconnected(venue);
}

QCoro::Task<QByteArray> LiveRuntime::data(LiveRequest request)
{
    auto self = shared_from_this();
    HttpRequest http;
    const QByteArray method = request.method.toUpper();
    if (method == "GET")
        http.method = HttpMethod::get;
    else if (method == "POST")
        http.method = HttpMethod::post;
    else if (method == "PUT")
        http.method = HttpMethod::put;
    else if (method == "DELETE")
        http.method = HttpMethod::del;
    else
        throw ExchangeError::network(QStringLiteral("Unsupported request method"));
    if (!request.url.isValid() || request.url.scheme().isEmpty())
        throw ExchangeError::network(QStringLiteral("Bad request address"));
    http.url = std::move(request.url);
    for (auto &[name, value] : request.headers)
        http.headers.append({name, value});
    http.body = std::move(request.body);
    http.timeout = request.timeout;
    const std::vector<QString> secrets = std::move(request.secrets);
    const bool statusOnly = request.statusOnly;
    WriteAnswers undecided;
    undecided.undecidedCodes = std::move(request.undecidedCodes);
    undecided.undecidedStatuses = std::move(request.undecidedStatuses);
    undecided.undecidedMessages = std::move(request.undecidedMessages);
    undecided.failedMessages = std::move(request.failedMessages);
    const std::vector<QString> answers = std::move(request.answerCodes);
    const bool write = http.method != HttpMethod::get;
    // Transport failures arrive as ExchangeError::network with fixed texts (never the URL).
    const HttpResponse response = co_await Http::request(std::move(http));
    if (response.status > 399 && !answers.empty()) {
        const std::optional<QString> code = venueCodeOf(LiveCrypto::parse(response.body));
        if (code && std::find(answers.begin(), answers.end(), *code) != answers.end())
            co_return response.body;
    }
    // A status the venue documents as "status unknown" comes before the request's own reading.
    if (write && response.status > 399
        && std::find(undecided.undecidedStatuses.begin(), undecided.undecidedStatuses.end(), response.status)
               != undecided.undecidedStatuses.end())
        throw scrubbed(*httpStatusError(response.status, response.body, write, undecided), secrets);
    if (statusOnly && response.status > 399) {
        const QString text = QStringLiteral("HTTP %1").arg(response.status);
        throw write && response.status >= 500 ? ExchangeError::outcomeUnknown(text) : ExchangeError::network(text);
    }
    if (auto error = httpStatusError(response.status, response.body, write, undecided))
        throw scrubbed(*error, secrets);
    co_return response.body;
}

ExchangeError hedgeModeError(const QString &venue, const QString &where)
{
    return ExchangeError::rejected(
        QStringLiteral("The %1 account is in hedge mode (separate long and short positions). The desk "
                       "trades one-way positions only: switch the position mode to one-way in %2, "
                       "then connect again.")
            .arg(venue, where));
}

} // namespace vellandor
