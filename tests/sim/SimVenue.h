#pragma once
// A simulated venue at the level of the desk's venue interface, fast enough for thousands of
// steps a second.
//
// One SimWorld per venue holds that venue's account across the desk's connections: a market per
// contract (a one-tick spread around the mark), working orders, a net position per contract with
// its position-wide take-profit and stop-loss, every order ever taken by client id, and a log of
// every request and fill. SimVenue is one connection to a world (the desk makes a new adapter per
// connection); one class serves all five venue ids, parametrised by what its account reads cover.
//
// Faults are armed explicitly (SimWorld::arm): "the next call of this operation on this venue goes
// wrong this way". The trader draws them from its seed as steps of their own, so dropping a step
// drops its fault and a shrunk sequence replays exactly. Held calls wait until release().
//
// Nothing here waits on a timer: every call answers at once or waits for release().

#include "models/ExchangeServing.h"
#include "platform/Tasks.h"

#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <vector>

namespace vellandor::sim {

enum class SimOp { place, cancel, cancelAll, closePosition, setTPSL, findOrder, snapshot };

enum class Fault {
    refuse,        // a refusal with the venue's own code (ExchangeError::api); nothing acted
    lostBefore,    // the write never reached the venue (ExchangeError::network); nothing acted
    lostAfter,     // the venue acted, the answer was lost (ExchangeError::outcomeUnknown)
    holdReply,     // the venue acts now, the answer comes at the next release
    holdRequest,   // the request reaches the venue (and acts) only at the next release
    readFails,     // a look-up that cannot be asked (ExchangeError::network)
    staleRead,     // an account read taken now, answered at the next release (after later writes)
};

QString faultName(Fault f);
QString opName(SimOp op);

// What the world's account reads cover: the contract the connection was made for (Binance, BingX,
// OKX poll the symbol on screen) or every contract of the account (Bybit, Bitget).
bool readsEveryContract(ExchangeID venue);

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
    quint64 sentSeq = 0;   // the request's number in the world's log
    quint64 actedSeq = 0;  // when the venue took it
    quint64 cancelledAt = 0; // the log number when a cancel took it off the book
    bool working() const { return status == OrderStatus::new_ || status == OrderStatus::partial; }
};

struct SimPosition {
    qint64 lots = 0; // signed: above 0 long, below 0 short
    double entry = 0;
    std::optional<double> takeProfit, stopLoss;
    // What set the stop last: the log number, and whether a resting order's fill did (the desk
    // learns of that only from a read taken after it).
    quint64 stopSetAt = 0;
    bool stopSetByRestingFill = false;
};

// One request as the venue saw it.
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
};

struct SimFill {
    quint64 seq = 0;
    QString orderId, clientId, symbol;
    qint64 signedLots = 0;
    bool reduceOnly = false;
    quint64 sentSeq = 0;
    bool onArrival = false; // filled as the venue took the order (else: resting, later)
};

// A position-wide exit that fired on the mark.
struct SimExitFired {
    quint64 seq = 0;
    QString symbol;
    bool stop = true;
};

class SimVenue;

class SimWorld : public std::enable_shared_from_this<SimWorld> {
public:
    SimWorld(ExchangeID venue, std::uint64_t seed);

    ExchangeID venue() const { return m_venue; }
    SimMarket &market(const QString &symbol);
    const std::map<QString, SimMarket> &markets() const { return m_markets; }
    SimPosition position(const QString &symbol) const;
    const std::map<QString, SimPosition> &positions() const { return m_positions; }
    const std::vector<SimOrder> &orders() const { return m_orders; }
    const SimOrder *orderByClientId(const QString &clientId) const;
    const SimOrder *orderById(const QString &id) const;
    const std::vector<SimRequest> &requests() const { return m_requests; }
    const std::vector<SimFill> &fills() const { return m_fills; }
    const std::vector<SimExitFired> &exitsFired() const { return m_exitsFired; }
    double equity() const { return m_equity; }
    void setEquity(double e) { m_equity = e; }
    quint64 seq() const { return m_seq; }
    // Orders a cancel took off the book at or after log number `seq`.
    int cancelledSince(quint64 seq) const;
    // The log number when the account read answered last was taken.
    quint64 lastReadTakenAt() const { return m_lastReadTakenAt; }
    void readAnswered(quint64 takenAt) { m_lastReadTakenAt = takenAt; }
    qint64 lotsOf(const QString &symbol, double qty) { return qint64(std::llround(qty / market(symbol).step)); }

    // Moves the mark of `symbol` by `ticks`, then fills resting orders the price crossed and fires
    // the position-wide exits the mark passed.
    void move(const QString &symbol, int ticks);
    // Matches resting orders against the current marks again (time passing).
    void rematch();

    // The next call of `op` goes wrong as `fault` (queued per operation).
    void arm(SimOp op, Fault fault) { m_armed[op].push_back(fault); }
    int armedCount() const;
    // Releases every held call, oldest first. Returns how many were released.
    int release();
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
    CancelTokenPtr hold();
    void noteCall() { ++m_inFlight; ++m_activity; }
    void noteAnswer() { --m_inFlight; ++m_activity; }
    // The venue's refusal of the given kind, in its own words.
    ExchangeError refusal(const char *what) const;
    // Acting on a place: the order as the venue answers it; throws a refusal.
    Order actPlace(const OrderRequest &request, quint64 sentSeq);
    void actCancel(const QString &orderId, const QString &symbol);
    void actCancelAll(const QString &symbol);
    void actClosePosition(const QString &symbol);
    void actSetTPSL(const QString &symbol, std::optional<double> tp, std::optional<double> sl);
    std::optional<Order> lookUp(const QString &clientId, const QString &symbol) const;
    EngineSnapshot read(const QString &symbol) const;
    Order toOrder(const SimOrder &o) const;
    int nextConnection() { return ++m_connections; }

private:
    void fill(SimOrder &o, qint64 lots, double price);
    void matchResting(const QString &symbol);
    void fireExits(const QString &symbol);
    double chance();

    ExchangeID m_venue;
    std::map<QString, SimMarket> m_markets;
    std::map<QString, SimPosition> m_positions;
    std::vector<SimOrder> m_orders;
    std::vector<SimRequest> m_requests;
    std::vector<SimFill> m_fills;
    std::vector<SimExitFired> m_exitsFired;
    std::map<SimOp, std::deque<Fault>> m_armed;
    std::vector<CancelTokenPtr> m_held;
    double m_equity = 1'000'000;
    bool m_arriving = false;
    quint64 m_seq = 0;
    quint64 m_lastReadTakenAt = 0;
    quint64 m_nextOrder = 1;
    int m_inFlight = 0;
    quint64 m_activity = 0;
    int m_faultsInjected = 0;
    int m_connections = 0;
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
    // Runs one write: logs it, applies its fault around `act`.
    QCoro::Task<void> write(SimOp op, SimRequest request, std::function<void()> act);

    ExchangeID m_id;
    SimWorldPtr m_world;
    QString m_symbol;
    bool m_keys = false;
    bool m_connected = false;
    int m_connection = 0;
};

} // namespace vellandor::sim
