#include "platform/OneShotHttp.h"

#include "platform/ExchangeError.h"

#include <QSslConfiguration>
#include <QSslSocket>
#include <QTcpSocket>
#include <QTimer>
#include <QCoro/QCoroSignal>

#include <functional>
#include <memory>
#include <optional>

namespace vellandor::OneShotHttp {

namespace {

// Limits that keep a hostile or broken server from growing memory without end.
constexpr qsizetype maxHeadBytes = 64 * 1024;
constexpr qint64 maxBodyBytes = 64LL * 1024 * 1024;

QByteArray methodName(HttpMethod method)
{
    switch (method) {
    case HttpMethod::get:
        return "GET";
    case HttpMethod::post:
        return "POST";
    case HttpMethod::put:
        return "PUT";
    case HttpMethod::del:
        return "DELETE";
    }
    return "GET";
}

bool is(const QByteArray &name, const char *other)
{
    return name.compare(QByteArrayView(other), Qt::CaseInsensitive) == 0;
}

struct Target {
    QString host;
    quint16 port = 0;
    bool tls = false;
    QByteArray wire; // the whole request as it goes on the connection
};

// Builds the request bytes; nullopt when the URL or a header cannot be sent as given.
std::optional<Target> prepare(const HttpRequest &r)
{
    const QString scheme = r.url.scheme().toLower();
    if (!r.url.isValid() || (scheme != QLatin1String("http") && scheme != QLatin1String("https")))
        return std::nullopt;
    Target t;
    t.tls = scheme == QLatin1String("https");
    t.host = r.url.host(QUrl::FullyEncoded);
    if (t.host.isEmpty())
        return std::nullopt;
    const int defaultPort = t.tls ? 443 : 80;
    const int port = r.url.port(defaultPort);
    if (port <= 0 || port > 65535)
        return std::nullopt;
    t.port = quint16(port);

    // The target exactly as Qt's own stack writes it, so a signed query reaches the venue byte
    // for byte.
    QUrl copy = r.url;
    QUrl::FormattingOptions format = QUrl::RemoveScheme | QUrl::RemoveAuthority | QUrl::RemoveFragment
        | QUrl::FullyEncoded;
    if (copy.path().isEmpty())
        copy.setPath(QStringLiteral("/"));
    else
        format |= QUrl::NormalizePathSegments;
    const QByteArray target = copy.toEncoded(format);

    QByteArray hostHeader = t.host.toLatin1();
    if (t.host.contains(QLatin1Char(':')))
        hostHeader = '[' + hostHeader + ']';
    if (port != defaultPort)
        hostHeader += ':' + QByteArray::number(port);

    const bool carriesBody = !r.body.isEmpty() || r.method == HttpMethod::post || r.method == HttpMethod::put;
    QByteArray &w = t.wire;
    w += methodName(r.method) + ' ' + target + " HTTP/1.1\r\n";
    w += "Host: " + hostHeader + "\r\n";
    bool hasContentType = false;
    bool hasUserAgent = false;
    for (const auto &[name, value] : r.headers) {
        if (!Http::isValidHeader(name, value))
            return std::nullopt;
        // Framing and connection handling are this client's own.
        if (is(name, "Host") || is(name, "Content-Length") || is(name, "Transfer-Encoding")
            || is(name, "Connection") || is(name, "Keep-Alive") || is(name, "Accept-Encoding")
            || is(name, "TE") || is(name, "Upgrade"))
            continue;
        hasContentType = hasContentType || is(name, "Content-Type");
        hasUserAgent = hasUserAgent || is(name, "User-Agent");
        w += name + ": " + value + "\r\n";
    }
    if (carriesBody && !hasContentType)
        w += "Content-Type: application/x-www-form-urlencoded\r\n";
    if (carriesBody)
        w += "Content-Length: " + QByteArray::number(r.body.size()) + "\r\n";
    if (!hasUserAgent)
        w += "User-Agent: Mozilla/5.0\r\n";
    w += "Accept-Encoding: identity\r\n";
    w += "Connection: close\r\n\r\n";
    w += r.body;
    return t;
}

// Reads one HTTP/1.1 reply as its bytes arrive.
class ReplyParser {
public:
    enum class State { incomplete, complete, malformed };

    void append(const QByteArray &bytes) { m_buf += bytes; }

    // atEnd: the server has closed its side, so nothing more will arrive.
    State parse(bool atEnd)
    {
        const State s = step(atEnd);
        m_buf.remove(0, m_pos);
        m_pos = 0;
        return s;
    }

    HttpResponse take() { return std::move(m_resp); }

private:
    enum class Framing { none, length, chunked, untilClose };
    enum class Chunk { size, data, dataEnd, trailers };

    // The next line (without its CR LF), or nullopt while it is not all here.
    std::optional<QByteArray> line(qsizetype &pos) const
    {
        const qsizetype nl = m_buf.indexOf('\n', pos);
        if (nl < 0)
            return std::nullopt;
        QByteArray l = m_buf.mid(pos, nl - pos);
        if (l.endsWith('\r'))
            l.chop(1);
        pos = nl + 1;
        return l;
    }

    State step(bool atEnd)
    {
        while (!m_headDone) {
            const State s = head();
            if (s != State::complete)
                return s;
        }
        return body(atEnd);
    }

    // One status line and header block; 1xx interim replies are read and dropped.
    State head()
    {
        qsizetype p = m_pos;
        const auto statusLine = line(p);
        if (!statusLine)
            return m_buf.size() - m_pos > maxHeadBytes ? State::malformed : State::incomplete;
        const std::optional<int> status = statusOf(*statusLine);
        if (!status)
            return State::malformed;
        HttpHeaders headers;
        for (;;) {
            const auto l = line(p);
            if (!l)
                return p - m_pos > maxHeadBytes || m_buf.size() - m_pos > maxHeadBytes ? State::malformed
                                                                                         : State::incomplete;
            if (l->isEmpty())
                break;
            if (l->front() == ' ' || l->front() == '\t') {
                // An obsolete folded continuation of the previous value.
                if (headers.isEmpty())
                    return State::malformed;
                headers.back().second += ' ' + l->trimmed();
                continue;
            }
            const qsizetype colon = l->indexOf(':');
            if (colon <= 0)
                return State::malformed;
            headers.push_back({l->left(colon).trimmed(), l->mid(colon + 1).trimmed()});
        }
        m_pos = p;
        if (*status >= 100 && *status < 200)
            return State::complete; // an interim reply: the real one follows
        m_resp.status = *status;
        m_resp.headers = combined(headers);
        m_headDone = true;
        return framing() ? State::complete : State::malformed;
    }

    static std::optional<int> statusOf(const QByteArray &l)
    {
        // "HTTP/1.x 200 OK"; the reason phrase may be empty or absent.
        if (!l.startsWith("HTTP/1.") || l.size() < 12 || l[8] != ' ')
            return std::nullopt;
        int code = 0;
        for (int i = 9; i < 12; ++i) {
            if (l[i] < '0' || l[i] > '9')
                return std::nullopt;
            code = code * 10 + (l[i] - '0');
        }
        if (l.size() > 12 && l[12] != ' ')
            return std::nullopt;
        if (code < 100)
            return std::nullopt;
        return code;
    }

    // Repeated headers become one, their values joined, as Qt's own stack hands them over.
    static HttpHeaders combined(const HttpHeaders &headers)
    {
        HttpHeaders out;
        for (const auto &[name, value] : headers) {
            bool merged = false;
            for (auto &[seen, joined] : out) {
                if (seen.compare(name, Qt::CaseInsensitive) == 0) {
                    joined += (is(name, "Set-Cookie") ? "\n" : ", ") + value;
                    merged = true;
                    break;
                }
            }
            if (!merged)
                out.push_back({name, value});
        }
        return out;
    }

    bool framing()
    {
        if (m_resp.status == 204 || m_resp.status == 304) {
            m_framing = Framing::none;
            return true;
        }
        const QByteArray transfer = m_resp.header("Transfer-Encoding");
        if (!transfer.isEmpty()) {
            const QByteArray last = transfer.split(',').constLast().trimmed().toLower();
            m_framing = last == "chunked" ? Framing::chunked : Framing::untilClose;
            return true;
        }
        const QByteArray length = m_resp.header("Content-Length");
        if (length.isEmpty()) {
            m_framing = Framing::untilClose;
            return true;
        }
        // Repeated lengths arrive joined ("5, 5"); they must all agree.
        std::optional<qint64> agreed;
        for (const QByteArray &part : length.split(',')) {
            const QByteArray digits = part.trimmed();
            if (digits.isEmpty() || digits.size() > 18)
                return false;
            qint64 n = 0;
            for (char c : digits) {
                if (c < '0' || c > '9')
                    return false;
                n = n * 10 + (c - '0');
            }
            if (agreed && *agreed != n)
                return false;
            agreed = n;
        }
        if (*agreed > maxBodyBytes)
            return false;
        m_framing = Framing::length;
        m_remaining = *agreed;
        return true;
    }

    bool takeBody(qint64 count)
    {
        m_resp.body += m_buf.mid(m_pos, count);
        m_pos += count;
        return m_resp.body.size() <= maxBodyBytes;
    }

    State body(bool atEnd)
    {
        switch (m_framing) {
        case Framing::none:
            return State::complete;
        case Framing::length: {
            const qint64 n = std::min<qint64>(m_remaining, m_buf.size() - m_pos);
            takeBody(n);
            m_remaining -= n;
            return m_remaining == 0 ? State::complete : State::incomplete;
        }
        case Framing::untilClose:
            if (!takeBody(m_buf.size() - m_pos))
                return State::malformed;
            return atEnd ? State::complete : State::incomplete;
        case Framing::chunked:
            return chunks();
        }
        return State::malformed;
    }

    State chunks()
    {
        for (;;) {
            switch (m_chunk) {
            case Chunk::size: {
                qsizetype p = m_pos;
                const auto l = line(p);
                if (!l)
                    return m_buf.size() - m_pos > 1024 ? State::malformed : State::incomplete;
                m_pos = p;
                const qsizetype ext = l->indexOf(';');
                const QByteArray hex = (ext < 0 ? *l : l->left(ext)).trimmed();
                if (hex.isEmpty() || hex.size() > 15)
                    return State::malformed;
                qint64 size = 0;
                for (char c : hex) {
                    const int digit = c >= '0' && c <= '9' ? c - '0'
                        : c >= 'a' && c <= 'f'             ? c - 'a' + 10
                        : c >= 'A' && c <= 'F'             ? c - 'A' + 10
                                                           : -1;
                    if (digit < 0)
                        return State::malformed;
                    size = size * 16 + digit;
                }
                if (m_resp.body.size() + size > maxBodyBytes)
                    return State::malformed;
                m_remaining = size;
                m_chunk = size == 0 ? Chunk::trailers : Chunk::data;
                break;
            }
            case Chunk::data: {
                const qint64 n = std::min<qint64>(m_remaining, m_buf.size() - m_pos);
                takeBody(n);
                m_remaining -= n;
                if (m_remaining > 0)
                    return State::incomplete;
                m_chunk = Chunk::dataEnd;
                break;
            }
            case Chunk::dataEnd: {
                qsizetype p = m_pos;
                const auto l = line(p);
                if (!l)
                    return m_buf.size() - m_pos > 2 ? State::malformed : State::incomplete;
                if (!l->isEmpty())
                    return State::malformed;
                m_pos = p;
                m_chunk = Chunk::size;
                break;
            }
            case Chunk::trailers: {
                // Trailer fields are read past and dropped.
                for (;;) {
                    qsizetype p = m_pos;
                    const auto l = line(p);
                    if (!l)
                        return m_buf.size() - m_pos > maxHeadBytes ? State::malformed : State::incomplete;
                    m_pos = p;
                    if (l->isEmpty())
                        return State::complete;
                }
            }
            }
        }
    }

    QByteArray m_buf;
    qsizetype m_pos = 0;
    bool m_headDone = false;
    Framing m_framing = Framing::untilClose;
    Chunk m_chunk = Chunk::size;
    qint64 m_remaining = 0;
    HttpResponse m_resp;
};

const char *socketText(QAbstractSocket::SocketError error)
{
    switch (error) {
    case QAbstractSocket::ConnectionRefusedError:
        return Http::refusedText;
    case QAbstractSocket::RemoteHostClosedError:
        return Http::closedText;
    case QAbstractSocket::HostNotFoundError:
        return Http::hostNotFoundText;
    case QAbstractSocket::SocketTimeoutError:
        return Http::timedOutText;
    case QAbstractSocket::SslHandshakeFailedError:
    case QAbstractSocket::SslInternalError:
    case QAbstractSocket::SslInvalidUserDataError:
        return Http::tlsText;
    default:
        return Http::networkText;
    }
}

// One request on one connection. It reports its end once through onDone; the socket is only
// released when the call is destroyed, from the event loop, never inside one of its own signals.
class Call {
public:
    Call(Target target, std::function<void()> onDone)
        : m_target(std::move(target)), m_onDone(std::move(onDone)), m_context(std::make_unique<QObject>())
    {
    }

    ~Call()
    {
        m_context.reset(); // our handlers go first, so aborting reaches none of them
        if (m_socket) {
            m_socket->abort();
            m_socket.release()->deleteLater();
        }
    }

    Call(const Call &) = delete;
    Call &operator=(const Call &) = delete;

    void start()
    {
        QObject *ctx = m_context.get();
        if (m_target.tls) {
            if (!QSslSocket::supportsSsl()) {
                finish(Http::tlsText);
                return;
            }
            auto *ssl = new QSslSocket;
            m_socket.reset(ssl);
            QSslConfiguration conf = ssl->sslConfiguration();
            conf.setAllowedNextProtocols({QByteArrayLiteral("http/1.1")});
            ssl->setSslConfiguration(conf);
            QObject::connect(ssl, &QSslSocket::encrypted, ctx, [this] { send(); });
            // Certificate problems are never waved through.
            QObject::connect(ssl, &QSslSocket::sslErrors, ctx, [this](const QList<QSslError> &) {
                finish(Http::tlsText);
            });
        } else {
            m_socket = std::make_unique<QTcpSocket>();
            QObject::connect(m_socket.get(), &QTcpSocket::connected, ctx, [this] { send(); });
        }
        QObject::connect(m_socket.get(), &QTcpSocket::readyRead, ctx, [this] { readable(); });
        QObject::connect(m_socket.get(), &QTcpSocket::errorOccurred, ctx,
                         [this](QAbstractSocket::SocketError error) { failed(error); });
        QObject::connect(m_socket.get(), &QTcpSocket::disconnected, ctx, [this] { ended(); });
        if (m_target.tls)
            static_cast<QSslSocket *>(m_socket.get())->connectToHostEncrypted(m_target.host, m_target.port);
        else
            m_socket->connectToHost(m_target.host, m_target.port);
    }

    bool isFinished() const { return m_finished; }
    // Whether the request was written to the connection (the venue may have read it).
    bool wasSent() const { return m_sent; }
    // The failure's fixed text, or nullptr when a whole reply arrived.
    const char *failure() const { return m_failure; }
    HttpResponse takeResponse() { return m_parser.take(); }

private:
    void send()
    {
        if (m_finished || m_sent)
            return;
        m_sent = true; // written once; whatever happens next, never again
        m_socket->write(m_target.wire);
    }

    void readable()
    {
        if (m_finished)
            return;
        m_parser.append(m_socket->readAll());
        settle(m_parser.parse(false), false);
    }

    // The server closed its side: the reply is whatever arrived, if it is whole.
    void ended()
    {
        if (m_finished)
            return;
        m_parser.append(m_socket->readAll());
        settle(m_parser.parse(true), true);
    }

    void failed(QAbstractSocket::SocketError error)
    {
        if (m_finished)
            return;
        if (error == QAbstractSocket::RemoteHostClosedError) {
            ended();
            return;
        }
        finish(socketText(error));
    }

    void settle(ReplyParser::State state, bool atEnd)
    {
        switch (state) {
        case ReplyParser::State::complete:
            finish(nullptr);
            break;
        case ReplyParser::State::malformed:
            finish(Http::networkText);
            break;
        case ReplyParser::State::incomplete:
            if (atEnd)
                finish(Http::closedText);
            break;
        }
    }

    void finish(const char *failure)
    {
        if (m_finished)
            return;
        m_finished = true;
        m_failure = failure;
        if (m_onDone)
            m_onDone();
    }

    Target m_target;
    std::function<void()> m_onDone;
    std::unique_ptr<QTcpSocket> m_socket;
    std::unique_ptr<QObject> m_context;
    ReplyParser m_parser;
    bool m_sent = false;
    bool m_finished = false;
    const char *m_failure = nullptr;
};

} // namespace

QCoro::Task<HttpResponse> request(HttpRequest r)
{
    if (r.cancel && r.cancel->isCancelled())
        throw Cancelled();
    const auto timeout = r.timeout.count() > 0 ? r.timeout : HttpRequest::defaultTimeout;
    std::optional<Target> target = prepare(r);
    if (!target)
        throw ExchangeError::network(QString::fromLatin1(Http::networkText));

    // The call's end, the time-out and the token all wake the same one-shot event.
    CancelToken wake;
    QTimer timer;
    timer.setSingleShot(true);
    timer.setTimerType(Qt::PreciseTimer);
    QObject::connect(&timer, &QTimer::timeout, &wake, &CancelToken::cancel);
    if (r.cancel)
        QObject::connect(r.cancel.get(), &CancelToken::cancelled, &wake, &CancelToken::cancel);
    Call call(std::move(*target), [&wake] { wake.cancel(); });
    timer.start(timeout);
    call.start();
    if (!call.isFinished())
        co_await qCoro(&wake, &CancelToken::cancelled);
    timer.stop();

    if (r.cancel && r.cancel->isCancelled())
        throw Cancelled(); // the call's end aborts the connection
    // Once the request is written, a failure before its whole reply hides whether the venue acted
    // on it: that is an unknown outcome, never "not sent".
    const auto failure = [&call](const char *text) {
        const QString payload = QString::fromLatin1(text);
        return call.wasSent() ? ExchangeError::outcomeUnknown(payload) : ExchangeError::network(payload);
    };
    if (!call.isFinished())
        throw failure(Http::timedOutText);
    if (call.failure())
        throw failure(call.failure());
    co_return call.takeResponse();
}

} // namespace vellandor::OneShotHttp
