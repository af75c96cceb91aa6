#pragma once
// A simulated venue at the level of the desk's venue interface, fast enough for thousands of
// steps a second.
//
// One SimWorld per venue holds that venue's account across the desk's connections: a market per
// contract (a one-tick spread around the mark), working orders, a net position per contract, its
// exits, every order ever taken by client id, and a log of every request, answer and fill.
// SimVenue is one connection to a world (the desk makes a new adapter per connection); one class
// serves all five venue ids, each behaving as its venue documents what the desk's adapter does
// with it (see SimStyle).
//
// Faults are armed explicitly (SimWorld::arm): "the next call of this operation on this venue goes
// wrong this way". The trader draws them from its seed as steps of their own, so dropping a step
// drops its fault and a shrunk sequence replays exactly. Held calls wait until release(); a write
// that lands late waits until time passes (SimWorld::timePassed).
//
// Nothing here waits on a timer: every call answers at once, or waits for release() or for time.

#include "models/ExchangeServing.h"
#include "platform/Tasks.h"

#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <utility>
#include <vector>

namespace vellandor::sim {

enum class SimOp { place, cancel, cancelAll, closePosition, setTPSL, findOrder, snapshot, connect };

enum class Fault {
    refuse,      // a refusal with the venue's own code (ExchangeError::api); nothing acted
    lostBefore,  // the write never reached the venue (ExchangeError::network); nothing acted
    lostAfter,   // the venue acted, the answer was lost (ExchangeError::outcomeUnknown)
    holdReply,   // the venue acts now, the answer comes at the next release
    holdRequest, // the request reaches the venue (and acts) only at the next release
    readFails,   // a look-up that cannot be asked, an account read that fails, a connect refused
    staleRead,   // an account read taken now, answered at the next release (after later writes)
    landsLate,   // the answer is lost at once ("unknown"); the write reaches the venue only when
                 // time next passes, within the venue's window
    halfFails,   // a write the adapter makes of two requests does the first and not the second
    thinBook,    // the touch holds only part of the order: a market or reduce-only order and the
                 // venue's close fill part and the rest expires; a marketable limit rests the rest
    refuseLate,  // a refusal with the venue's own code that comes only at the next release
};

QString faultName(Fault f);
QString opName(SimOp op);

// What the world's account reads cover: the contract the connection was made for (Binance, BingX,
// OKX poll the symbol on screen) or every contract of the account (Bybit, Bitget).
bool readsEveryContract(ExchangeID venue);

// How a venue treats what the desk's adapter sends it, from its own pages.
struct SimStyle {
    // The position's exits are separate close-position orders (Binance's algo service), not
    // fields of the position: a set-stop is cancel-then-place, they stay on a flat account and act
    // on the next position, and an order's exits go out only after its answer.
    bool separateExits = false;
    // The answer to a new order carries what it filled as it arrived (Binance's executedQty).
    bool answersCarryFills = false;
    // A client id is refused only while an open order carries it (Binance's newClientOrderId
    // "unique among open orders"); elsewhere any reuse is refused.
    bool clientIdsUniqueAmongOpenOnly = false;
    // Look-ups no longer find a cancelled or expired order with no fill after this many seconds
    // (Binance's Query Order: after 3 days); 0: found for ever.
    double forgetsCancelledAfter = 0;
    static SimStyle of(ExchangeID venue);
};

struct SimMarket {
    double mark = 0;
    double tick = 0.1;
    double step = 0.001;
    double bid() const { return mark - tick; }
    double ask() const { return mark + tick; }
};

struct SimOrder {
    QString id;
    QString clientId;
    QString symbol;
    Side side = Side::buy;
    OrderType type = OrderType::market;
    qint64 lots = 0;
    qint64 filled = 0;
    double price = 0;
    bool reduceOnly = false;
    std::optional<double> takeProfit, stopLoss;
    OrderStatus status = OrderStatus::new_;
    quint64 sentSeq = 0;     // the request's number in the world's log
    quint64 actedSeq = 0;    // when the venue took it
    quint64 cancelledAt = 0; // the log number when a cancel took it off the book
    double endedAtTime = 0;  // the clock when it was cancelled or expired
    bool cancelAnswered = false; // a cancel of it was answered "cancelled" to the desk
    bool venueClose = false; // the venue's own close of a position (close-all, an exit firing)
    // A separate exit (separateExits venues): a close-position order on the closing side that
    // closes whatever position stands there when the mark reaches its trigger.
    bool exit = false;
    bool exitIsStop = true;
    double trigger = 0;
    QString exitOf;          // the client id of the order it was sent with (empty: a stop change)
    quint64 firedAt = 0;     // the log number when the mark reached it
    bool working() const { return status == OrderStatus::new_ || status == OrderStatus::partial; }
};

struct SimPosition {
    qint64 lots = 0; // signed: above 0 long, below 0 short
    double entry = 0;
    // Position-wide exits (venues without separateExits).
    std::optional<double> takeProfit, stopLoss;
    // What set the stop last: the log number, and whether a resting order's fill did (the desk
    // learns of that only from a read taken after it).
    quint64 stopSetAt = 0;
    bool stopSetByRestingFill = false;
};

// One request as the venue saw it, and what came of it.
struct SimRequest {
    quint64 seq = 0;
    SimOp op = SimOp::place;
    int connection = 0;          // the adapter it came through
    QString connectedSymbol;     // what that adapter was connected for
    bool connectionLive = false; // the adapter was connected with keys and not disconnected
    QString symbol;
    OrderRequest order;          // place
    QString orderId;             // cancel
    std::optional<double> takeProfit, stopLoss; // setTPSL
    std::optional<Fault> fault;
    double sentAt = 0;           // the clock when it left the desk
    int step = -1;               // the trader's step it left in
    bool acted = false;          // the venue carried it out (or its first part)
    quint64 actedSeq = 0;        // the log number when it did
    bool answerFilled = false;   // the answer the desk got says the order filled (some or all)
    bool answered = false;       // the desk has its answer
    bool answerLost = false;     // the answer the desk got says "unknown"
    QString refusal;             // the venue's refusal the desk got (empty: none)
    bool targetWorked = false;   // a cancel: its order still worked when the refusal came
    int refusedStep = -1;        // the trader's step the refusal came in
};

struct SimFill {
    quint64 seq = 0;
    QString orderId, clientId, symbol;
    qint64 signedLots = 0;
    bool reduceOnly = false;
    quint64 sentSeq = 0;
    bool onArrival = false; // filled as the venue took the order (else: resting, later)
    bool venueClose = false; // the venue's own close (close-all, an exit that fired)
};

// An exit that fired on the mark (position-wide, or a separate close-position order).
struct SimExitFired {
    quint64 seq = 0;
    QString symbol;
    bool stop = true;
    qint64 closed = 0; // lots it closed (0: it found nothing on its side and expired)
};

class SimVenue;

class SimWorld : public std::enable_shared_from_this<SimWorld> {
public:
    SimWorld(ExchangeID venue, std::uint64_t seed);

    ExchangeID venue() const { return m_venue; }
    const SimStyle &style() const { return m_style; }
    SimMarket &market(const QString &symbol);
    const std::map<QString, SimMarket> &markets() const { return m_markets; }
    SimPosition position(const QString &symbol) const;
    const std::map<QString, SimPosition> &positions() const { return m_positions; }
    // The stop that guards the position of `symbol` now: its position-wide stop, or the tightest
    // working close-position stop on its closing side.
    std::optional<double> stopOf(const QString &symbol) const;
    std::optional<double> takeProfitOf(const QString &symbol) const;
    const std::vector<SimOrder> &orders() const { return m_orders; }
    const SimOrder *orderByClientId(const QString &clientId) const;
    const SimOrder *orderById(const QString &id) const;
    int ordersWithClientId(const QString &clientId) const;
    const std::vector<SimRequest> &requests() const { return m_requests; }
    const SimRequest *request(quint64 seq) const;
    const std::vector<SimFill> &fills() const { return m_fills; }
    const std::vector<SimExitFired> &exitsFired() const { return m_exitsFired; }
    double equity() const { return m_equity; }
    void setEquity(double e) { m_equity = e; }
    quint64 seq() const { return m_seq; }
    // Orders a cancel took off the book at or after log number `seq`.
    int cancelledSince(quint64 seq) const;
    // The log number when the account read answered last was taken.
    quint64 lastReadTakenAt() const { return m_lastReadTakenAt; }
    void readAnswered(quint64 takenAt) { m_lastReadTakenAt = std::max(m_lastReadTakenAt, takenAt); }
    qint64 lotsOf(const QString &symbol, double qty) { return qint64(std::llround(qty / market(symbol).step)); }

    // The clock the world reads (the desk's).
    void setClock(std::function<double()> now) { m_now = std::move(now); }
    double now() const { return m_now ? m_now() : 0; }
    // The trader's step now (stamped on each request).
    void setStep(int step) { m_step = step; }
    int step() const { return m_step; }
    // Time has passed: writes that land late land now (before anything else sees the new time).
    void timePassed();
    int lateCount() const { return int(m_late.size()); }

    // Moves the mark of `symbol` by `ticks`, then fills resting orders the price crossed and fires
    // the exits the mark passed.
    void move(const QString &symbol, int ticks);
    // Matches resting orders against the current marks again (time passing).
    void rematch();

    // The next call of `op` goes wrong as `fault` (queued per operation).
    void arm(SimOp op, Fault fault) { m_armed[op].push_back(fault); }
    int armedCount() const;
    // Releases every held call, oldest first. Returns how many were released.
    int release();
    // The connection drops: every held call is answered as lost (a request held on its way never
    // reaches the venue). Returns how many.
    int drop();
    int heldCount() const { return int(m_held.size()); }
    // Calls started and not answered yet, held ones included.
    int inFlight() const { return m_inFlight; }
    // Bumped on every call and every answer: the runner's idle test.
    quint64 activity() const { return m_activity; }
    int faultsInjected() const { return m_faultsInjected; }

    // Called before a write acts, with the request: the runner checks the trader's word there.
    std::function<void(const SimRequest &)> onWrite;
    // Called whenever a write acted (position or orders changed).
    std::function<void()> onActed;

    // ---- Used by SimVenue ----
    std::optional<Fault> takeFault(SimOp op);
    SimRequest &log(SimRequest r);
    SimRequest &requestMut(quint64 seq);
    struct Gate {
        CancelTokenPtr token = makeToken();
        bool dropped = false;
    };
    std::shared_ptr<Gate> hold();
    void noteCall() { ++m_inFlight; ++m_activity; }
    void noteAnswer() { --m_inFlight; ++m_activity; }
    // A write that lands when time next passes.
    void deferLate(std::function<void()> act) { m_late.push_back(std::move(act)); }
    // The venue's refusal of the given kind, in its own words.
    ExchangeError refusal(const char *what) const;
    // Acting on a place: the order as the venue answers it; throws a refusal.
    Order actPlace(const OrderRequest &request, quint64 sentSeq, bool thin, bool venueClose = false);
    void actCancel(const QString &orderId, const QString &symbol);
    // Separate-exit venues: what the adapter's cancel-all does (the plain orders, then each exit);
    // `half`: the exits' cancels fail. Throws when they did.
    void actCancelAll(const QString &symbol, bool half);
    // Every working order of the contract listed and cancelled one by one (OKX's cancel-all);
    // `half`: one of them is refused.
    void actCancelEach(const QString &symbol, bool half);
    // The venue's close of the whole position as it stands; `half`: an exit's cancel fails after.
    void actClosePosition(const QString &symbol, bool thin, bool half);
    void actSetTPSL(const QString &symbol, std::optional<double> tp, std::optional<double> sl, bool half,
                    std::optional<Side> cachedSide = std::nullopt);
    // Separate-exit venues: the exits an order was sent with, after its answer (`foundLate`: by a
    // look-up after its answer was lost). Returns what was not set (the order's exitRefusal).
    std::optional<QString> placeOrderExits(const OrderRequest &request, bool foundLate, bool filled, bool half);
    // The exits of orders whose answer was lost, sent once a look-up finds them placed.
    void keepExitsForLookUp(const OrderRequest &request) { m_exitsAwaitingOrder[request.clientId] = request; }
    std::optional<OrderRequest> takeExitsForLookUp(const QString &clientId);
    std::optional<Order> lookUp(const QString &clientId, const QString &symbol) const;
    EngineSnapshot read(const QString &symbol) const;
    Order toOrder(const SimOrder &o) const;
    int nextConnection() { return ++m_connections; }
    // Exits of the desk's orders that went out (by the client id of the order they came with).
    const std::set<QString> &exitsSentFor() const { return m_exitsSentFor; }
    // Whether the act that just threw had done part of its work (a half failure).
    bool takePartial() { return std::exchange(m_partial, false); }
    // A cancel of the order `orderId` was answered "cancelled" to the desk.
    void noteCancelAnswered(const QString &orderId)
    {
        for (SimOrder &o : m_orders)
            if (o.id == orderId)
                o.cancelAnswered = true;
    }

private:
    void fill(SimOrder &o, qint64 lots, double price);
    void matchResting(const QString &symbol);
    void fireExits(const QString &symbol);
    double chance();
    qint64 partOf(qint64 lots);
    SimOrder &newOrder(const QString &symbol, Side side, qint64 lots);
    // Separate exits: places one close-position exit (refused when the mark has passed it).
    void placeExit(const QString &symbol, Side closing, bool stop, double trigger, const QString &of);
    void cancelExit(SimOrder &exit);
    std::vector<SimOrder *> standingExits(const QString &symbol, Side closing, bool stop);
    bool wrongSide(const QString &symbol, Side closing, bool stop, double trigger) const;

    ExchangeID m_venue;
    SimStyle m_style;
    std::map<QString, SimMarket> m_markets;
    std::map<QString, SimPosition> m_positions;
    std::vector<SimOrder> m_orders;
    std::vector<SimRequest> m_requests;
    std::vector<SimFill> m_fills;
    std::vector<SimExitFired> m_exitsFired;
    std::map<SimOp, std::deque<Fault>> m_armed;
    std::vector<std::shared_ptr<Gate>> m_held;
    std::vector<std::function<void()>> m_late;
    std::map<QString, OrderRequest> m_exitsAwaitingOrder;
    std::set<QString> m_exitsSentFor;
    std::function<double()> m_now;
    double m_equity = 1'000'000;
    bool m_arriving = false;
    bool m_partial = false;
    quint64 m_seq = 0;
    quint64 m_lastReadTakenAt = 0;
    quint64 m_nextOrder = 1;
    int m_inFlight = 0;
    quint64 m_activity = 0;
    int m_faultsInjected = 0;
    int m_connections = 0;
    int m_step = -1;
    std::uint64_t m_rng;
};

using SimWorldPtr = std::shared_ptr<SimWorld>;

class SimVenue : public ExchangeServing, public std::enable_shared_from_this<SimVenue> {
public:
    SimVenue(ExchangeID id, SimWorldPtr world) : m_id(id), m_world(std::move(world)) {}

    ExchangeID id() const override { return m_id; }
    bool supportsLive() const override { return true; }
    QCoro::Task<void> connect(QString symbol, std::optional<Credentials> credentials) override;
    QCoro::Task<void> disconnect() override;
    QCoro::Task<Order> place(OrderRequest request) override;
    QCoro::Task<void> cancel(QString orderId, QString symbol) override;
    QCoro::Task<void> cancelAll(QString symbol) override;
    QCoro::Task<void> closePosition(QString symbol) override;
    QCoro::Task<void> setTPSL(QString symbol, std::optional<double> takeProfit,
                              std::optional<double> stopLoss) override;
    QCoro::Task<EngineSnapshot> snapshot() override;
    QCoro::Task<std::optional<Order>> findOrder(QString clientId, QString symbol) override;
    // A lost write may still be taken this long after it left (the runner's clock moves in
    // seconds, so a few of them).
    std::chrono::milliseconds settleWindow() const override { return std::chrono::milliseconds{5000}; }
    // Orders of every contract come only with Bybit's reads (see SimWorld::read).
    bool readsEveryContract() const override { return m_id == ExchangeID::bybit; }

    const QString &symbol() const { return m_symbol; }
    bool live() const { return m_keys && m_connected; }

private:
    // Runs one write: logs it, applies its fault around `act` (which must own what it uses: a
    // write that lands late runs it after this call has returned).
    QCoro::Task<void> write(SimOp op, SimRequest request, std::optional<Fault> fault, std::function<void()> act);

    ExchangeID m_id;
    SimWorldPtr m_world;
    QString m_symbol;
    bool m_keys = false;
    bool m_connected = false;
    int m_connection = 0;
    // What this connection's account reads last brought (a read that fails leaves it as it was).
    std::optional<EngineSnapshot> m_lastRead;
    quint64 m_lastReadAt = 0;
    std::uint64_t m_passes = 0; // account reads made, as the adapters number them
    std::uint64_t m_ticks = 0;  // the adapter's clock: one tick per snapshot handed out or read asked
};

} // namespace vellandor::sim
