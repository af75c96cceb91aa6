#pragma once
// LiveRuntime: the connection engine shared by the five live adapters (Binance, OKX, Bybit,
// Bitget and BingX).
//
// One runtime per adapter object, never shared. The adapter decides what to request and how to
// read the venue's JSON; the runtime decides how often, on which task, under which lock, and what
// happens when the network fails:
//
//   * the published EngineSnapshot, behind one std::mutex held for a single copy or merge
//     (never across a co_await, a request or a callback into the adapter);
//   * the poll: the adapter's refresh run at once, then again `periods.poll` after each run
//     ended; its errors are dropped (the next run is the retry);
//   * the public WebSocket (one, or one per channel where a venue splits its streams over several
//     addresses): opened on a URL, read, kept alive with an optional text ping every
//     `periods.ping`, reopened to the same URL `periods.reconnect` after any failure (no limit,
//     no back-off), with `onOpen` run again on every new socket so subscriptions are re-sent;
//     binary frames are inflated when asked (raw DEFLATE, zlib or gzip wrapper, detected);
//   * REST requests, with HTTP statuses of 400 and above turned into errors (httpStatusError():
//     the venue's refusal when the body carries its own code, else a network error; a write's
//     5xx is an unknown outcome, and so is a write answered with what its venue documents as
//     "status unknown", whatever code comes with it), the request's secrets masked in them.
//
// Threading: everything runs on the GUI thread's event loop. The mutex guards the snapshot only,
// so a venue can later move its socket to a worker without touching its readers.
//
// Lifetime: create it with LiveRuntime::create (it must be owned by a std::shared_ptr). Its loops
// hold it weakly and check their cancel token after every co_await; destroying the runtime (or
// calling disconnectIO()) ends every loop and closes the socket with code 1001.
//
// Typical adapter use:
//
//   rt = LiveRuntime::create("OKX idle", periods);
//   // connect(): rt->setCredentials(creds); rt->setSymbol(symbol);
//   rt->update([](EngineSnapshot &s) { s.connection = ConnectionState::connecting; ... });
//   QByteArray body = co_await rt->data(LiveRequest::get(url));
//   LiveSocketOptions o;              // (fill fields one by one: -Wextra flags designated
//   o.ping = "ping";                  //  initialisers that leave members out)
//   o.onOpen = [weak] { if (auto self = weak.lock()) self->rt->sendText(sub); };
//   o.onMessage = [weak](const QByteArray &text) { if (auto self = weak.lock()) self->handle(text); };
//   rt->startWS(url, std::move(o));
//   rt->startPoll([weak]() -> QCoro::Task<void> { if (auto self = weak.lock()) co_await self->refresh(); });
//   // disconnect(): rt->disconnectIO(); rt->update(... disconnected ...);

#include "platform/ExchangeError.h"
#include "models/Records.h"
#include "platform/Clock.h"
#include "platform/Tasks.h"

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <QUrl>
#include <QUrlQuery>

#include <nlohmann/json.hpp>
#include <QCoro/QCoroTask>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <type_traits>
#include <utility>
#include <vector>

class QWebSocket;

namespace vellandor {

// Request parameters, key -> value. Unsigned requests put them in the URL through
// makeQueryItems(); signing adapters build their own sorted string from them.
using LiveParams = std::map<QString, QString>;

// One REST request as the runtime performs it.
struct LiveRequest {
    QByteArray method = "GET";
    QUrl url;
    std::vector<std::pair<QByteArray, QByteArray>> headers; // name, value
    QByteArray body;                                        // empty: no body is sent
    std::chrono::milliseconds timeout{60000};
    // Texts no error of this request may show (a signed request's key, secret, passphrase and
    // signature: see requestSecrets()); they are masked in a venue message an error carries.
    std::vector<QString> secrets;
    // A status above 399 is named by the status alone ("HTTP <status>"), the body unread, for a
    // venue whose error bodies on such statuses are not meant for the trader.
    bool statusOnly = false;
    // The venue's codes that answer a write without knowing whether it was carried out (its own
    // time-outs): such a reply is an unknown outcome, not a refusal, whatever its HTTP status.
    std::vector<QString> undecidedCodes;
    // The venue's codes that are an answer the adapter reads itself (a look-up's "no such order"):
    // a reply carrying one is returned as it came, whatever its HTTP status.
    std::vector<QString> answerCodes;
    // The HTTP statuses the venue documents as leaving a write's fate unknown (it may have been
    // carried out): a write answered with one is an unknown outcome, whatever code or message
    // its body carries.
    std::vector<int> undecidedStatuses;
    // The error messages the venue documents as leaving a write's fate unknown: a write answered
    // with one (its "msg", or the whole body as text) at a status above 399 is an unknown
    // outcome, whatever code comes with it.
    std::vector<QString> undecidedMessages;
    // The error messages the venue documents as a failed request although they come with a
    // server-side status (5xx): a write answered with one, with no code of the venue's own, is a
    // network error carrying the message, not an unknown outcome.
    std::vector<QString> failedMessages;

    static LiveRequest get(QUrl url) { LiveRequest r; r.url = std::move(url); return r; }
};

// The three periods of the runtime; tests inject milliseconds.
struct LivePeriods {
    std::chrono::milliseconds poll{1000};      // pause after each poll run
    std::chrono::milliseconds ping{15000};     // pause before each text ping
    std::chrono::milliseconds reconnect{2000}; // pause after a socket failure
    // The receive window each signed write carries where the venue takes one (the venue refuses
    // a write that reaches it later than this after its timestamp). Tests shorten it.
    std::chrono::milliseconds receiveWindow{5000};
    // How long after a write the venue's order look-ups may still not list it; nothing: the
    // venue's own documented lag. Tests shorten it.
    std::optional<std::chrono::milliseconds> listingLag{};
};

// How to read one socket. Callbacks must hold their adapter weakly.
struct LiveSocketOptions {
    bool gunzip = false;  // inflate binary frames (raw DEFLATE, zlib or gzip; detected)
    QString ping;         // text sent every `periods.ping`; empty sends no ping
    // Runs each time a socket (first or reopened) is open; send subscriptions via sendText().
    std::function<void()> onOpen;
    // One message as UTF-8 text (text frames, or binary frames as received / inflated).
    std::function<void(const QByteArray &)> onMessage;
    // The status text written when the socket fails; empty: "WS reconnecting".
    QString reconnectStatus;
    // A socket not open this long after it was asked for counts as failed (and is reopened after
    // `periods.reconnect`); zero leaves the open to the network stack's own limits.
    std::chrono::milliseconds openLimit{0};
};

class LiveRuntime : public std::enable_shared_from_this<LiveRuntime> {
    struct Token {};

public:
    using Periods = LivePeriods;
    using SocketOptions = LiveSocketOptions;

    // A runtime in its idle state: disconnected, status `idleStatus`, idle ticker (funding
    // 0.0001, next funding 8 h from now), empty book/trades/lists, USDT balance of 0,
    // symbol "BTCUSDT", no credentials.
    static std::shared_ptr<LiveRuntime> create(const QString &idleStatus, Periods periods = {},
                                               ClockPtr clock = Clock::system());
    LiveRuntime(Token, const QString &idleStatus, Periods periods, ClockPtr clock);
    ~LiveRuntime();
    LiveRuntime(const LiveRuntime &) = delete;
    LiveRuntime &operator=(const LiveRuntime &) = delete;

    // --- snapshot (the only state under the mutex) ---
    // A locked copy of everything published. Reading resets nothing.
    EngineSnapshot snapshot() const;
    // Runs `mutate` on the snapshot under the mutex. Keep it to an in-memory merge: parse first.
    template <typename F> void update(F &&mutate)
    {
        std::lock_guard guard(m_lock);
        mutate(m_snapshot);
    }
    // The book has one owner at a time, so an older picture never replaces a newer one: the REST
    // poll until the stream has delivered a book on its current socket, the stream from then on
    // (until that socket fails or closes). A REST reply may arrive after a stream frame that is
    // newer than it; the REST merge then leaves the book alone.
    //
    // A merge of a public REST reply: runs `mutate`, but keeps the book as it was while the stream
    // owns it.
    template <typename F> void updateFromRest(F &&mutate)
    {
        std::lock_guard guard(m_lock);
        if (!m_streamOwnsBook) {
            mutate(m_snapshot);
            return;
        }
        OrderBook kept = m_snapshot.book;
        mutate(m_snapshot);
        m_snapshot.book = std::move(kept);
    }
    // A merge of a stream frame that carries the book: runs `mutate` and gives the book to the
    // stream. A `mutate` that returns bool gives it only when it returns true (a venue that builds
    // its book from deltas publishes nothing until it holds a whole one).
    template <typename F> void updateStreamBook(F &&mutate)
    {
        std::lock_guard guard(m_lock);
        if constexpr (std::is_same_v<std::invoke_result_t<F &, EngineSnapshot &>, bool>) {
            if (mutate(m_snapshot))
                m_streamOwnsBook = true;
        } else {
            mutate(m_snapshot);
            m_streamOwnsBook = true;
        }
    }
    bool streamOwnsBook() const
    {
        std::lock_guard guard(m_lock);
        return m_streamOwnsBook;
    }

    // Appends prints (oldest first) and keeps only the newest `limit`. An empty list is a no-op.
    void appendTrades(std::vector<TradePrint> prints, int limit = 250);

    // --- connection fields (outside the mutex; written by connect/disconnect) ---
    const std::optional<Credentials> &credentials() const { return m_credentials; }
    void setCredentials(std::optional<Credentials> credentials) { m_credentials = std::move(credentials); }
    const QString &symbol() const { return m_symbol; }
    void setSymbol(const QString &symbol) { m_symbol = symbol; }
    const Periods &periods() const { return m_periods; }
    const ClockPtr &clock() const { return m_clock; }
    Date now() const { return m_clock->now(); }

    // --- poll ---
    // Replaces the poll loop: runs `op` at once, then `periods.poll` after each run ended.
    // Errors thrown by `op` are discarded. The loop ends on disconnectIO(), on the next
    // startPoll(), or when the runtime is gone.
    void startPoll(std::function<QCoro::Task<void>()> op);
    // The usual poll of an adapter: `refresh` on `adapter` while it lives (the poll holds it
    // weakly, so dropping the adapter ends the loop).
    template <class Adapter>
    void startPoll(std::weak_ptr<Adapter> adapter, QCoro::Task<void> (Adapter::*refresh)())
    {
        startPoll([adapter = std::move(adapter), refresh]() -> QCoro::Task<void> {
            if (auto self = adapter.lock())
                co_await (self.get()->*refresh)();
        });
    }
    bool pollRunning() const;
    // Poll runs ended so far (failed ones included), over every startPoll: lets a caller wait for
    // a run to be over instead of guessing how long one takes.
    int pollPasses() const { return m_pollPasses; }

    // --- socket ---
    // Opens a socket to `url` (replacing any previous one on the same channel) and reads it until
    // disconnectIO(). When open: onOpen runs, then the connection is marked (markConnected). Every
    // frame received sets `connected`; a frame onMessage throws on is dropped and the socket reads
    // on (likewise a failing onOpen). A failure (error, close by the server, failed open) sets
    // `connecting` and status "WS reconnecting", then `periods.reconnect` later a new socket to
    // the same URL on the same channel.
    //
    // A venue that spreads its streams over several addresses opens one channel per address
    // (0, 1, ...): each has its own socket, ping, reconnect and onOpen, and a failure of one
    // leaves the others as they are.
    void startWS(const QUrl &url, SocketOptions options, int channel = 0);
    // Sends a text frame on the channel's current socket; false when there is none open.
    bool sendText(const QString &text, int channel = 0);
    // Whether the channel's socket is open right now, and the URL last given to startWS for it.
    bool socketOpen(int channel = 0) const;
    QUrl socketUrl(int channel = 0) const;

    // Cancels the poll and the socket loop and closes the socket with 1001 (going away).
    // The snapshot, credentials and symbol stay; the adapter writes its disconnected state.
    void disconnectIO();

    // --- connection status ---
    // The three connection states every runtime adapter shows, named after its venue:
    // "<Venue> connecting…"; "<Venue> public" without credentials, else "<Venue> <demoName>"
    // ("demo" unless the venue calls it otherwise) or "<Venue> mainnet" by the credentials' flag;
    // "<Venue> disconnected".
    void markConnecting(const QString &venue);
    void markLinked(const QString &venue, const std::optional<Credentials> &credentials,
                    const QString &demoName = QStringLiteral("demo"));
    void markDisconnected(const QString &venue);
    // Whether the adapter's connect has finished (shown linked) with no disconnect, refusal or new
    // connect since. A socket that reconnects meanwhile does not change it.
    bool linked() const { return m_linked; }
    // The first step of every trading call (place, cancel, cancel all, close, exits): an adapter
    // still connecting, whose connect failed or was refused, or that was disconnected sends
    // nothing and throws ExchangeError::rejected("Not connected: nothing was sent.").
    void requireConnected() const;

    // --- an adapter's connect and disconnect ---
    // The first steps of connect(): a key without its secret (or the reverse) is refused before
    // anything is sent; then the credentials and symbol are kept and "<Venue> connecting…" shown.
    void beginConnect(const QString &venue, const QString &symbol, const std::optional<Credentials> &credentials);
    // The last steps of connect() for an adapter with one poll: the tape seeded by `seed` (a failed
    // seed is no reason to refuse the connection: the stream fills the tape), the streams opened
    // by `openStreams`, `refresh` polled and the connection shown linked.
    template <class Adapter>
    QCoro::Task<void> finishConnect(std::shared_ptr<Adapter> adapter, QCoro::Task<void> (Adapter::*seed)(),
                                    void (Adapter::*openStreams)(), QCoro::Task<void> (Adapter::*refresh)(),
                                    QString venue, std::optional<Credentials> credentials)
    {
        try {
            co_await (adapter.get()->*seed)();
        } catch (...) {
        }
        (adapter.get()->*openStreams)();
        startPoll(std::weak_ptr<Adapter>(adapter), refresh);
        markLinked(venue, credentials);
    }
    // A connection refused after checking the account: shown disconnected with the refusal's
    // text; returns the refusal for the caller to throw.
    ExchangeError refused(ExchangeError refusal);
    // disconnect(): the poll and the sockets ended, "<Venue> disconnected" shown.
    void shutDown(const QString &venue);

    // --- account passes ---
    // An adapter's account reads (balance, positions, orders) run as a pass; passes overlap (the
    // poll's and the one after a trade), and an older pass whose answers arrive last must not
    // overwrite what a newer pass has already shown. beginAccountPass() numbers a pass as it
    // starts, before its first request leaves, and notes the clock then; admitAccountPass() tells,
    // once its answers are in, whether it may still be applied (no newer pass applied yet) and
    // marks it applied; applyAccountPass() then writes it into the snapshot together with its
    // number and the time it was asked, so that a reader can tell a new read from the one before.
    struct AccountPass {
        std::uint64_t number = 0;
        Date askedAt = 0;
    };
    AccountPass beginAccountPass() { return {++m_accountPassesStarted, now()}; }
    bool admitAccountPass(const AccountPass &pass)
    {
        if (pass.number < m_accountPassApplied)
            return false;
        m_accountPassApplied = pass.number;
        return true;
    }
    // Runs `mutate` (the pass's merge of balance, positions and orders) under the mutex and stamps
    // the snapshot with the pass in the same step. Only for a pass admitAccountPass() admitted.
    template <typename F> void applyAccountPass(const AccountPass &pass, F &&mutate)
    {
        std::lock_guard guard(m_lock);
        mutate(m_snapshot);
        m_snapshot.accountPass = pass.number;
        m_snapshot.accountReadAskedAt = pass.askedAt;
    }

    // --- REST ---
    // Performs `request`. Transport failures (no connection, time-out, bad address) are thrown
    // as ExchangeError::network with a fixed text (never the URL). A status above 399 throws
    // httpStatusError() with the request's secrets masked ("HTTP <status>" alone when the request
    // asks for `statusOnly`); any other reply returns its body unchanged (a venue error in a 200
    // body is for the adapter to check), and so does one carrying a code of `answerCodes`.
    QCoro::Task<QByteArray> data(LiveRequest request);

private:
    friend struct LiveSocketLoop;
    void openSocket(int channel, const QUrl &url, std::shared_ptr<SocketOptions> options);
    void releaseStreamBook();

    // One stream connection: its socket, the token of its read/ping/reconnect loops, its URL.
    struct SocketSlot {
        CancelTokenPtr token;
        std::unique_ptr<QWebSocket> socket;
        QUrl url;
    };

    mutable std::mutex m_lock;
    EngineSnapshot m_snapshot; // guarded by m_lock
    bool m_streamOwnsBook = false; // guarded by m_lock
    std::optional<Credentials> m_credentials;
    QString m_symbol = QStringLiteral("BTCUSDT");
    Periods m_periods;
    ClockPtr m_clock;
    CancelTokenPtr m_pollToken;
    int m_pollPasses = 0;
    std::uint64_t m_accountPassesStarted = 0;
    std::uint64_t m_accountPassApplied = 0;
    std::map<int, SocketSlot> m_sockets;
    std::atomic<bool> m_linked{false};
};

// --- helpers shared by the adapters ---

// Query items of an unsigned request (percent-encoded when put into a QUrl).
QUrlQuery makeQueryItems(const LiveParams &params);

// Book update, called inside the runtime's lock (via LiveRuntime::update): each non-empty side
// replaces the old one (an empty side keeps it); `book.ts` = now in every case.
void applyBook(EngineSnapshot &snapshot, std::vector<BookLevel> bids, std::vector<BookLevel> asks,
               Date now);

// The connected mark of a freshly opened socket: connecting/disconnected become connected;
// connected and error stay. The status text is not touched.
void markConnected(EngineSnapshot &snapshot);

// Inflates a compressed frame. The wrapper is detected: gzip (1f 8b), zlib (a valid two-byte
// header), else raw DEFLATE. Nothing when the bytes do not inflate completely.
std::optional<QByteArray> inflateFrame(const QByteArray &payload);

// Refuses (ExchangeError::rejected, naming the parameter) a signed request whose parameters hold
// text that would change the request once joined unencoded by LiveCrypto::query(): "&" (a further
// parameter), "#" (the end of the query), "%" and "+" (read back by the venue as other
// characters), spaces and control characters (line breaks included). Symbols and order ids come
// from venue replies and the screen; the values a venue expects never hold these.
void requireQuerySafe(const LiveParams &params);

// The secrets of one signed request: the credentials' key, secret and passphrase and the
// signature computed for it. Venues may echo the signed text (key included) or the signature
// in a refusal, so every venue message of a signed request is passed through scrubbed().
std::vector<QString> requestSecrets(const Credentials &credentials, const QString &signature);

// `error` of the same kind with each of `secrets` in its text replaced by "***".
ExchangeError scrubbed(const ExchangeError &error, const std::vector<QString> &secrets);

// An error of the same kind as `error` with `text` as its text; kinds without text stay as they are.
ExchangeError withText(const ExchangeError &error, const QString &text);

// Awaits tasks that already run side by side (tasks start eagerly), in order; rethrows the first
// failure in that order only after every task has ended, so none outlives the caller's run and
// nothing of a failed cycle is applied.
QCoro::Task<std::vector<nlohmann::json>> joinInOrder(std::vector<QCoro::Task<nlohmann::json>> tasks);

// Why a trading call next to an accepted one did not go through, as the tail of a user-facing
// text: "was refused: <venue message>" for a venue refusal, "failed: <text>" otherwise (a
// timed-out or garbled answer may hide an order that exists, so it is not called refused).
// Never the request URL.
QString failureTail(const std::exception_ptr &error);
// `text` without a final full stop, so a message can go on after a venue's own sentence.
QString withoutFullStop(QString text);

// One kind of close-position exit a setTPSL call sets, with what already stands of it.
struct ExitReplacement {
    QString name;                 // "take-profit" or "stop-loss", for the messages
    QString type;                 // the venue's order type of the new exit
    double price = 0;             // its trigger price
    std::vector<QString> earlier; // ids of the standing exits of this kind, cancelled first
    bool kept = false;            // one already stands at `price`: nothing new is placed
};

// One exit a setTPSL call asks for: its name and the venue's order type as in ExitReplacement,
// the asked price (none: not asked), and, where the venue lists standing exits of this kind
// under several types, those types.
struct ExitAsk {
    QString type;
    QString name;
    QStringList types;
    std::optional<double> price;
};

// The asked exits as replacements, in the order given (those without a price left out). Each
// takes the standing orders that `stands(ask, row)` counts as its kind: the first that
// `keeps(row, price)` is kept, every other one is to be cancelled first, by its `idOf(row)`.
template <class Rows, class Stands, class Keeps, class IdOf>
std::vector<ExitReplacement> exitReplacements(const std::vector<ExitAsk> &asks, const Rows &standing, Stands stands,
                                              Keeps keeps, IdOf idOf)
{
    std::vector<ExitReplacement> out;
    for (const ExitAsk &ask : asks) {
        if (!ask.price)
            continue;
        ExitReplacement kind;
        kind.name = ask.name;
        kind.type = ask.type;
        kind.price = *ask.price;
        for (const auto &item : standing) {
            const nlohmann::json &row = item;
            if (!stands(ask, row))
                continue;
            if (!kind.kept && keeps(row, kind.price))
                kind.kept = true;
            else
                kind.earlier.push_back(idOf(row));
        }
        out.push_back(std::move(kind));
    }
    return out;
}

// Replaces exits kind by kind, for venues that refuse a second exit of one kind while one stands:
// the earlier ones are cancelled, then the new one is placed. When a cancel fails, the earlier
// exit still protects the position and nothing new is placed next to it. Stops at the first
// failure and returns its message, naming `venue` and what changed at the venue; nothing when all
// went through. Rethrows the error as it came when nothing changed at the venue (the first new
// exit refused with nothing cancelled).
QCoro::Task<std::optional<QString>> replaceExits(QString venue, std::vector<ExitReplacement> kinds,
                                                 std::function<QCoro::Task<void>(QString id)> cancel,
                                                 std::function<QCoro::Task<void>(ExitReplacement kind)> place);

// The market, reduce-only order that closes `position` whole.
OrderRequest closingOrder(const Position &position);

// The desk's "BTCUSDT" as a dashed venue symbol: the base asset and `suffix` ("-USDT" on BingX,
// "-USDT-SWAP" on OKX).
QString dashedSymbol(const QString &deskSymbol, const QString &suffix);
// A dashed venue symbol ("BTC-USDT", "BTC-USDT-SWAP") as the desk's "BTCUSDT".
QString undashedSymbol(const QString &venueSymbol);

// Awaits the refresh that follows an accepted trading call and drops its failure: the venue has
// acted, and a failure reported now would make the desk send the call again. The next poll brings
// the snapshot up to date.
QCoro::Task<void> refreshAfterTrade(QCoro::Task<void> refresh);

// The refusal of a connection to an account in hedge (dual-side) position mode: the desk keeps
// one net position per contract, and every order such an account receives is refused by the
// venue. `where` tells the trader where the venue's own screens switch the mode; the desk never
// changes the account's setting itself.
ExchangeError hedgeModeError(const QString &venue, const QString &where);

// A venue's code (its "code" or "retCode" field's value) as one text, so that every comparison
// reads it alike: a whole number however the venue wrote it (51603, "51603", 51603.0, "00000")
// as its plain digits ("51603", "0"); any other text as written; empty for anything else.
QString venueCodeText(const nlohmann::json &value);

// The error of an HTTP status above 399. A body that carries the venue's own error code ("code"
// or "retCode") with its message ("msg" or "retMsg") is the venue's refusal: ExchangeError::api
// with that message. Otherwise ExchangeError::network with the message, else "HTTP <status>";
// for a write (`write`) a status of 500 or more is ExchangeError::outcomeUnknown instead, since
// the venue may have acted on it, and so is a write's reply whose venue code is one of
// `undecidedCodes`. Nothing for statuses below 400.
std::optional<ExchangeError> httpStatusError(int status, const QByteArray &body, bool write = false,
                                             const std::vector<QString> &undecidedCodes = {});

// How one venue's documented answers to a write are read beyond its codes (see LiveRequest).
struct WriteAnswers {
    std::vector<QString> undecidedCodes;
    std::vector<int> undecidedStatuses;
    std::vector<QString> undecidedMessages;
    std::vector<QString> failedMessages;
};
// httpStatusError() for a request whose venue documents further answers: for a write, a status
// of `answers.undecidedStatuses` or a message of `answers.undecidedMessages` is an unknown
// outcome whatever the body's code; a message of `answers.failedMessages` with no venue code is a
// network error. Everything else as above.
std::optional<ExchangeError> httpStatusError(int status, const QByteArray &body, bool write,
                                             const WriteAnswers &answers);

} // namespace vellandor
