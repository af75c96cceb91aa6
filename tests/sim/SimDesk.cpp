#include "sim/SimDesk.h"

#include "app/AppModel.h"
#include "services/Fmt.h"
#include "services/KeychainStore.h"
#include "services/PaperEngine.h"
#include "services/RiskGuard.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QEventLoop>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QCoro/QCoroTask>

#include <algorithm>
#include <array>
#include <cmath>
#include <map>
#include <random>
#include <set>

namespace vellandor {

// One account read and what follows it (triggers, trail), as the pump runs it, on demand: the
// simulation moves the desk's clock itself and leaves its loops asleep, so every pass happens at
// a step the seed chose and the run replays exactly. In paper mode, one pass of the paper desk's
// market feed.
struct AppModelProbe {
    static QCoro::Task<void> livePass(AppModel &m) { return m.pullLive(); }
    static QCoro::Task<void> paperPass(AppModel &m) { return m.pullPaperMarket(); }
};

} // namespace vellandor

namespace vellandor::sim {

namespace {

bool g_trace = false;
std::set<QString> g_ignored;

const std::array<QString, 3> kSymbols{QStringLiteral("BTCUSDT"), QStringLiteral("ETHUSDT"), QStringLiteral("SOLUSDT")};

// The settle window the simulated venues give, and a little more: a step of this many seconds
// lets every lost write be settled by a look-up.
constexpr double kPastSettle = 6.0;

QString sideWord(int side) { return side == 0 ? QStringLiteral("buy") : QStringLiteral("sell"); }
Side toSide(int side) { return side == 0 ? Side::buy : Side::sell; }

QString actName(Act a)
{
    switch (a) {
    case Act::market: return QStringLiteral("market");
    case Act::limit: return QStringLiteral("limit");
    case Act::ladder: return QStringLiteral("ladder");
    case Act::trigger: return QStringLiteral("trigger");
    case Act::cancelBids: return QStringLiteral("cancelBids");
    case Act::cancelAsks: return QStringLiteral("cancelAsks");
    case Act::cancelAll: return QStringLiteral("cancelAll");
    case Act::cancelRow: return QStringLiteral("cancelRow");
    case Act::closeFlat: return QStringLiteral("closeFlat");
    case Act::closeRow: return QStringLiteral("closeRow");
    case Act::trailSL: return QStringLiteral("trailSL");
    case Act::trailTP: return QStringLiteral("trailTP");
    case Act::stopText: return QStringLiteral("stopText");
    case Act::tpText: return QStringLiteral("tpText");
    case Act::reduceOnly: return QStringLiteral("reduceOnly");
    case Act::confirmLive: return QStringLiteral("confirmLive");
    case Act::confirm: return QStringLiteral("confirm");
    case Act::ladderTick: return QStringLiteral("ladderTick");
    case Act::drop: return QStringLiteral("drop");
    case Act::attach: return QStringLiteral("attach");
    case Act::contract: return QStringLiteral("contract");
    case Act::venue: return QStringLiteral("venue");
    case Act::mode: return QStringLiteral("mode");
    case Act::halt: return QStringLiteral("halt");
    case Act::resume: return QStringLiteral("resume");
    case Act::move: return QStringLiteral("move");
    case Act::wait: return QStringLiteral("wait");
    case Act::fault: return QStringLiteral("fault");
    case Act::release: return QStringLiteral("release");
    case Act::settle: return QStringLiteral("settle");
    }
    return {};
}

// ---- What the trader said, kept to hold the desk to it ----------------------------------------

struct LadderWord {
    ExchangeID venue;
    QString symbol;
    Side side;
    qint64 lots = 0;
    int levels = 0;
    int sent = 0;
    bool forbidden = false; // a cancel of its side came
};

// A cancel: the orders sent so far in its scope must not rest once everything has settled, and
// every cancel the desk sends must fall in the scope of one (or be the halt's).
struct CancelWord {
    int step = 0;
    ExchangeID venue;
    std::set<QString> clientIds; // the desk's orders it must leave no longer resting
    QString what;
    // Its reach: a side (none: both), a contract (empty: every contract), or one row (by venue
    // id or client id); orders the venue had or the desk had sent by log number `seq`.
    std::optional<Side> side;
    QString symbol;
    QString row;
    bool all = false; // X: the venue's cancel-all of the contract
    quint64 seq = 0;
    // Pressed while the desk had no live connection, which it says: the orders the venue listed
    // then are not reached (the desk's own orders on their way still are, once it is back).
    bool unconnected = false;
    std::set<QString> onTheirWay; // client ids the desk had sent and not seen placed then
};

// A close of a contract: once settled its position holds what the trader opened after it.
struct CloseWord {
    int step = 0;
    ExchangeID venue;
    QString symbol;
    quint64 seq = 0;                 // the venue's log number when the trader spoke
    bool ambiguous = false;          // the desk could not know of a position the venue held
    bool trailTouched = false;       // the desk's trail ran on that contract since (it may close)
    bool unconnected = false;        // pressed while the desk had no live connection (it says so)
    std::vector<quint64> requests;   // the close-all requests it sent
};

// A stop the trader typed and attached to a position: the desk sends it as typed, looser than
// what stands or not when the trailing stop was off, and only ever as the tighter one with it on.
struct AttachWord {
    ExchangeID venue;
    QString symbol;
    double stop = 0;
    bool trailOff = false;
    quint64 seq = 0;
};

struct TriggerSeen {
    ExchangeID venue;
    QString symbol;
    Side side;
};

// A line the desk said, with the step it was said in.
struct LineSaid {
    int step = 0;
    QString text;
};

// The desk came onto a live market, or the trader ticked Trail SL on there: a position already
// open then is not trailed, and a line must say so while the switch reads on.
struct SwitchEvent {
    ExchangeID venue;
    QString symbol;
    int step = 0;
    quint64 seq = 0; // the venue's log number then
};

class Harness {
public:
    Harness(std::uint64_t seed) : m_seed(seed) {}
    ~Harness()
    {
        for (auto &[id, w] : m_worlds) {
            w->onWrite = nullptr;
            w->onActed = nullptr;
        }
        if (m_model)
            m_model->stop();
        m_model.reset();
        for (int i = 0; i < 5; ++i) {
            for (auto &[id, w] : m_worlds)
                w->release();
            QCoreApplication::processEvents(QEventLoop::AllEvents);
        }
    }

    RunResult run(const std::vector<Step> &steps);

private:
    SimWorldPtr world(ExchangeID id)
    {
        auto &w = m_worlds[id];
        if (!w) {
            w = std::make_shared<SimWorld>(id, m_seed * 7 + std::uint64_t(id));
            w->onWrite = [this, id](const SimRequest &r) { checkWrite(id, r); };
            w->setClock([clock = m_clock] { return clock->now(); });
            w->setStep(m_step);
        }
        return w;
    }
    SimWorld &here() { return *world(m_model->exchange()); }
    bool live() const { return m_model->mode() == TradingMode::live; }

    void build();
    void idle();
    void pass(int count = 1);
    void releaseAll();
    void advance(double seconds);
    void execute(const Step &s);
    void goTo(ExchangeID venue, const QString &symbol);
    void settle(bool tour);
    QString ledgerTrace() const;
    void fail(const QString &invariant, const QString &detail)
    {
        if (g_ignored.count(invariant))
            return;
        if (!m_failure)
            m_failure = Failure{m_step, invariant, detail};
    }
    void noteTriggers();
    // Every trigger armed now (also within a pass: one may be armed and dropped before it ends).
    void noteArmedTriggers();
    void noteUnknown();
    void cancelWord(std::optional<Side> side, const QString &what);
    void noteConnection(CancelWord &w) const;
    void closeWord(const QString &symbol);
    void noteArrival();
    void toggleTrailSL(bool on);
    QString describeOrder(const OrderRequest &r) const;

    // Invariants.
    void checkWrite(ExchangeID venue, const SimRequest &r);
    void checkCancel(ExchangeID venue, const SimRequest &r);
    void checkStopChange(ExchangeID venue, const SimRequest &r);
    void checkLine(const QString &text);
    void checkTradedOnce();
    void checkGuarded();
    void checkSwitchSaid();
    void checkHaltHolds();
    void checkPaper(const Step &s, std::size_t linesBefore);
    void checkSettled();
    void checkCloses();
    void checkFailuresNamed();
    void checkExitsSent();
    bool covered(ExchangeID venue, const SimOrder &o) const;
    // Whether the position of `symbol` at `venue` took a fill of an order sent with the trailing
    // stop, or had the trail started by Attach, since it last was flat or turned.
    bool trailedSinceFlat(ExchangeID venue, const QString &symbol) const;
    // The log number of the fill that last left `symbol` flat or turned it (0: none).
    quint64 lastFlatSeq(SimWorld &w, const QString &symbol) const;

    std::uint64_t m_seed;
    QTemporaryDir m_dir;
    std::shared_ptr<ManualClock> m_clock = std::make_shared<ManualClock>(1'699'920'000.0); // a day's start, UTC
    std::map<ExchangeID, SimWorldPtr> m_worlds;
    // The trader's own tick of Trail SL (off to on), as the newest fill seen on each venue then:
    // over a position already open the desk says it applies to the next order, which is the
    // trader's word, not the desk leaving a fill bare.
    std::map<ExchangeID, quint64> m_trailSLTickedAfter;
    std::unique_ptr<AppModel> m_model;
    std::optional<Failure> m_failure;
    int m_step = -1;
    int m_paperSince = 0; // the step the desk last went to paper mode
    int m_haltSince = 0;  // the last step the halt did not stand
    bool m_settling = false;
    // The pass running now (0: none) and the last one's number: a change of venue, contract or
    // mode starts the desk's pump anew, so a pass of the old one no longer holds the next back.
    std::shared_ptr<std::pair<quint64, quint64>> m_passRunning = std::make_shared<std::pair<quint64, quint64>>(0, 0);

    std::map<QString, TriggerSeen> m_triggers;     // client id of every live trigger seen
    std::set<QString> m_forbiddenTriggers;         // their orders may not be sent any more
    std::set<QString> m_sentClientIds;             // every client id that reached a place
    std::set<QString> m_traderOrders;              // client ids of the trader's own orders
    std::map<QString, QString> m_reachEntry;       // a desk's close of an entry: the entry's client id
    std::set<QString> m_confirmed;                 // orders the trader confirmed as shown
    std::map<QString, std::pair<ExchangeID, OrderRequest>> m_unknownSeen; // unknown at the last look
    struct UnknownLeft {
        ExchangeID venue;
        OrderRequest request;
        int step = 0;
    };
    std::map<QString, UnknownLeft> m_unknownLeft; // no longer unknown, by the step it left in
    std::vector<LadderWord> m_ladders;
    std::vector<CancelWord> m_cancels;
    std::vector<CloseWord> m_closes;
    int m_closingWord = -1; // the close whose key is being pressed
    std::vector<std::pair<int, QString>> m_leftOpenSaid; // (step, symbol) of each "left open" line
    std::vector<AttachWord> m_attaches;
    std::vector<LineSaid> m_lines;
    std::vector<SwitchEvent> m_switchEvents;
    std::set<QString> m_notCancelledSaid; // venue order ids a line said were not cancelled
    // The halt's trip: the cancels its first pass sent of the orders the desk listed, until the
    // line that counts them.
    std::vector<std::pair<ExchangeID, quint64>> m_haltBatch;
    std::optional<int> m_haltTripStep;
    bool m_tripLined = false; // a halt line was said since the desk was last seen unhalted
    std::set<std::pair<ExchangeID, quint64>> m_haltOnlyCancels; // cancels only the halt asked for
    std::vector<int> m_haltLifts;                                // the steps a halt was lifted in
    int m_cancelsCounted = 0; // orders the desk's lines counted as cancelled
    std::map<ExchangeID, int> m_cancelsCountedAt; // the same, of lines that name their venue
    std::set<QString> m_armed;           // the triggers armed at the last look
    std::set<QString> m_placedSinceNote; // client ids placed since then
    int m_triggersDropped = 0;
    std::map<ExchangeID, int> m_triggersDroppedAt;
    bool m_tickWithLadder = false; // toggle Trail SL once the ladder's first level leaves
    QCryptographicHash m_digest{QCryptographicHash::Sha1};
};

void Harness::build()
{
    AppModelServices s;
    s.adapterFactory = [this](ExchangeID id) -> ExchangePtr { return std::make_shared<SimVenue>(id, world(id)); };
    auto secrets = std::make_shared<MemorySecretStore>();
    s.keychain = std::make_shared<KeychainStore>(secrets);
    s.settings = std::make_shared<SettingsStore>(m_dir.filePath(QStringLiteral("settings.ini")));
    s.clock = m_clock;
    s.random = std::make_shared<RandomSource>(m_seed + 1);
    // Every loop sleeps for a day after its first pass: the runner drives the passes itself.
    const std::chrono::milliseconds day{86'400'000};
    s.periods = AppModelPeriods{day, day, day, day, day};
    s.fetchInstruments = [](ExchangeID) -> QCoro::Task<std::vector<Instrument>> { co_return Instrument::catalog(); };
    s.fetchWatchQuotes = [](ExchangeID, QStringList, CancelTokenPtr) -> QCoro::Task<WatchQuoteMap> {
        co_return WatchQuoteMap{};
    };
    s.fetchCandles = [](ExchangeID, QString, ChartInterval, int, CancelTokenPtr) -> QCoro::Task<std::vector<Candle>> {
        co_return std::vector<Candle>{};
    };
    for (ExchangeID id : {ExchangeID::binance, ExchangeID::okx, ExchangeID::bybit, ExchangeID::bitget, ExchangeID::bingx}) {
        Credentials c{QStringLiteral("key"), QStringLiteral("secret"), std::nullopt, false};
        if (needsPassphrase(id))
            c.passphrase = QStringLiteral("pass");
        QCoro::waitFor(s.keychain->save(id, c));
    }
    m_model = std::make_unique<AppModel>(std::move(s));
    AppModel *m = m_model.get();
    QObject::connect(m, &AppModel::lastFlashChanged, m, [this, m] {
        if (m->lastFlash())
            checkLine(*m->lastFlash());
    });
    QObject::connect(m, &AppModel::lastErrorChanged, m, [this, m] {
        if (m->lastError())
            checkLine(*m->lastError());
    });
    QObject::connect(m, &AppModel::unknownOrdersChanged, m, [this] { noteUnknown(); });
    m->setConfirmLive(false);
    m->start();
    idle();
    m->changeMode(TradingMode::live);
    idle();
    noteArrival();
    pass();
}

void Harness::idle()
{
    // Done when nothing the venues were asked is still unanswered (held calls aside) and a few
    // passes of the event loop in a row started nothing new.
    auto activity = [this] {
        quint64 sum = 0;
        for (auto &[id, w] : m_worlds)
            sum += w->activity();
        return sum;
    };
    auto busy = [this] {
        for (auto &[id, w] : m_worlds)
            if (w->inFlight() > w->heldCount())
                return true;
        return false;
    };
    int quiet = 0;
    quint64 last = activity();
    for (int i = 0; i < 5000 && quiet < 4; ++i) {
        QCoreApplication::processEvents(QEventLoop::AllEvents);
        const quint64 now = activity();
        quiet = (now == last && !busy()) ? quiet + 1 : 0;
        last = now;
    }
    noteUnknown();
}

void Harness::pass(int count)
{
    for (int i = 0; i < count; ++i) {
        // The pump runs one pass at a time: while a read it asked is still unanswered (held by
        // the venue), no new pass starts, as the desk's own loop waits for it.
        if (m_passRunning->first == 0) {
            QPointer<AppModel> model(m_model.get());
            const bool isLive = live();
            const quint64 generation = ++m_passRunning->second;
            m_passRunning->first = generation;
            const auto done = [running = m_passRunning, generation] {
                if (running->first == generation)
                    running->first = 0;
            };
            detach(
                [model, isLive, done]() -> QCoro::Task<void> {
                    if (model) {
                        if (isLive)
                            co_await AppModelProbe::livePass(*model);
                        else
                            co_await AppModelProbe::paperPass(*model);
                    }
                    done();
                },
                [done](const std::exception_ptr &) { done(); });
        }
        idle();
        noteTriggers();
    }
}

void Harness::releaseAll()
{
    for (int round = 0; round < 20; ++round) {
        int released = 0;
        for (auto &[id, w] : m_worlds)
            released += w->release();
        idle();
        if (released == 0)
            break;
    }
}

void Harness::advance(double seconds)
{
    m_clock->advance(seconds);
    for (auto &[id, w] : m_worlds)
        w->timePassed();
    for (auto &[id, w] : m_worlds)
        w->rematch();
}

void Harness::noteArmedTriggers()
{
    if (!live())
        return;
    std::set<QString> armed;
    for (const Order &t : m_model->liveTriggers()) {
        armed.insert(t.clientId);
        if (!m_triggers.count(t.clientId))
            m_triggers[t.clientId] = {m_model->exchange(), t.symbol, t.side};
    }
    // Gone since the last look without its order going out: dropped (the halt, a cancel, a change
    // of route). One whose order went and came back to wait again is still armed.
    for (const QString &clientId : m_armed)
        if (!armed.count(clientId) && !m_placedSinceNote.count(clientId)) {
            ++m_triggersDropped;
            if (const auto it = m_triggers.find(clientId); it != m_triggers.end())
                ++m_triggersDroppedAt[it->second.venue];
        }
    m_armed = std::move(armed);
    m_placedSinceNote.clear();
}

void Harness::noteTriggers()
{
    if (!live())
        return;
    noteArmedTriggers();
    // The trail runs on a contract: a close there may be followed by the trail's own closes.
    const MarketRef trailed = m_model->liveTrailMarket();
    if (!trailed.symbol.isEmpty())
        for (CloseWord &c : m_closes)
            if (c.venue == trailed.venue && c.symbol == trailed.symbol)
                c.trailTouched = true;
}

void Harness::noteUnknown()
{
    if (!m_model)
        return;
    // The desk's orders whose answer was lost, as it holds them now; those that left since the
    // last look are kept with the step they left in (one settled as not placed leaves as its line
    // is said).
    std::map<QString, std::pair<ExchangeID, OrderRequest>> now;
    for (const OrderLedger::Own &o : m_model->orderLedger().orders())
        if (o.phase == OrderLedger::Phase::unknown)
            now[o.request.clientId] = {o.venue, o.request};
    for (const auto &[id, v] : m_unknownSeen)
        if (!now.count(id))
            m_unknownLeft[id] = {v.first, v.second, m_step};
    m_unknownSeen = std::move(now);
    std::erase_if(m_unknownLeft, [&](const auto &e) { return e.second.step < m_step - 1; });
}

void Harness::noteConnection(CancelWord &w) const
{
    const AppModel &m = *m_model;
    w.unconnected = m.connection() != ConnectionState::connected || m.liveNotConnected();
    for (const OrderLedger::Own &o : m.orderLedger().orders())
        if (o.phase != OrderLedger::Phase::placed)
            w.onTheirWay.insert(o.request.clientId);
}

void Harness::cancelWord(std::optional<Side> side, const QString &what)
{
    if (!live())
        return;
    const ExchangeID venue = m_model->exchange();
    const QString symbol = m_model->instrument().symbol;
    noteTriggers();
    for (const auto &[clientId, t] : m_triggers)
        if (t.venue == venue && t.symbol == symbol && (!side || t.side == *side) && !m_sentClientIds.count(clientId))
            m_forbiddenTriggers.insert(clientId);
    for (LadderWord &l : m_ladders)
        if (l.venue == venue && l.symbol == symbol && (!side || l.side == *side))
            l.forbidden = true;
    CancelWord w;
    w.step = m_step;
    w.venue = venue;
    w.what = what;
    w.side = side;
    // Z and V reach every contract's orders of their side; X the contract on screen.
    w.all = !side;
    w.symbol = side ? QString() : symbol;
    w.seq = world(venue)->seq();
    noteConnection(w);
    for (const SimRequest &r : world(venue)->requests())
        if (r.op == SimOp::place && r.symbol == symbol && r.order.type == OrderType::limit && !r.order.reduceOnly
            && (!side || r.order.side == *side))
            w.clientIds.insert(r.order.clientId);
    m_cancels.push_back(std::move(w));
}

void Harness::closeWord(const QString &symbol)
{
    if (!live())
        return;
    const ExchangeID venue = m_model->exchange();
    SimWorld &w = *world(venue);
    CloseWord c;
    c.step = m_step;
    c.venue = venue;
    c.symbol = symbol;
    c.seq = w.seq();
    const bool listed = std::any_of(m_model->positions().begin(), m_model->positions().end(),
                                    [&](const Position &p) { return p.symbol == symbol && p.qty > 0; });
    // The desk lists no position the venue holds: it cannot know of one, unless an answer told it
    // of a fill since the newest read it has (it then holds that fill, and C must close it).
    bool told = false;
    for (const SimRequest &r : w.requests())
        if (r.op == SimOp::place && r.symbol == symbol && r.answered && !r.answerLost && r.answerFilled
            && r.actedSeq > w.lastReadTakenAt())
            told = true;
    c.ambiguous = !listed && w.position(symbol).lots != 0 && !told;
    c.unconnected = m_model->connection() != ConnectionState::connected || m_model->liveNotConnected();
    m_closes.push_back(c);
}

void Harness::noteArrival()
{
    m_passRunning->first = 0;
    if (!m_model || !live())
        return;
    m_switchEvents.push_back({m_model->exchange(), m_model->instrument().symbol, m_step, here().seq()});
}

void Harness::toggleTrailSL(bool on)
{
    AppModel &m = *m_model;
    m.setTrailSLTicks(30);
    if (on && !m.trailSLEnabled()) {
        for (auto &[id, w] : m_worlds)
            m_trailSLTickedAfter[id] = w->fills().empty() ? 0 : w->fills().back().seq;
        if (live())
            m_switchEvents.push_back({m.exchange(), m.instrument().symbol, m_step, here().seq()});
    }
    m.setTrailSLEnabled(on);
}

QString Harness::describeOrder(const OrderRequest &r) const
{
    const std::optional<Instrument> inst = m_model->listedInstrument(r.symbol);
    return QStringLiteral("%1 %2 %3")
        .arg(r.side == Side::buy ? QStringLiteral("Buy") : QStringLiteral("Sell"),
             inst ? Fmt::qty(r.qty, *inst) : QString::number(r.qty), r.symbol);
}

void Harness::goTo(ExchangeID venue, const QString &symbol)
{
    // A connection that failed is made again as a trader would: away to paper and back.
    if (m_model->mode() == TradingMode::live && m_model->connection() == ConnectionState::error) {
        m_model->changeMode(TradingMode::paper);
        idle();
    }
    if (m_model->mode() != TradingMode::live) {
        m_model->changeMode(TradingMode::live);
        idle();
        noteArrival();
    }
    if (m_model->exchange() != venue) {
        m_model->changeExchange(venue);
        idle();
        noteArrival();
    }
    if (m_model->instrument().symbol != symbol) {
        if (const auto inst = m_model->listedInstrument(symbol))
            m_model->changeSymbol(*inst);
        idle();
        noteArrival();
    }
    // Connections refused are tried again until one holds (each try meets the next armed refusal).
    for (int i = 0; i < 8 && m_model->connection() == ConnectionState::error; ++i) {
        m_model->changeMode(TradingMode::paper);
        idle();
        m_model->changeMode(TradingMode::live);
        idle();
        noteArrival();
    }
    pass();
}

void Harness::execute(const Step &s)
{
    AppModel &m = *m_model;
    const Side side = toSide(s.side);
    const QString symbol = m.instrument().symbol;
    SimWorld &w = here();
    const SimMarket &mk = w.market(symbol);
    auto setLots = [&](int lots) { m.setQty(double(std::max(lots, 1)) * m.instrument().qtyStep); };
    const std::size_t linesBefore = m_lines.size();
    const MarketRef marketBefore = m.currentMarket();
    const TradingMode modeBefore = m.mode();
    switch (s.act) {
    case Act::market:
        setLots(s.a);
        m.market(side);
        break;
    case Act::limit: {
        setLots(s.a);
        const double price = side == Side::buy ? mk.bid() - s.b * mk.tick : mk.ask() + s.b * mk.tick;
        m.setLimitPrice(std::round(price / mk.tick) * mk.tick);
        m.limit(side);
        break;
    }
    case Act::ladder:
    case Act::ladderTick:
        setLots(s.a);
        m.setLadderLevels(std::max(s.b, 1));
        m.setLadderTicks(2);
        if (live())
            m_ladders.push_back({m.exchange(), symbol, side, qint64(std::max(s.a, 1)), std::max(s.b, 1), 0, false});
        m_tickWithLadder = s.act == Act::ladderTick;
        m.placeLadder(side);
        break;
    case Act::trigger: {
        setLots(s.a);
        const double price = side == Side::buy ? mk.mark + s.b * mk.tick : mk.mark - s.b * mk.tick;
        m.setLimitPrice(std::round(price / mk.tick) * mk.tick);
        m.trigger(side);
        m.setOrderType(OrderType::market);
        break;
    }
    case Act::cancelBids:
        cancelWord(Side::buy, QStringLiteral("Z"));
        m.cancelBidOrders();
        break;
    case Act::cancelAsks:
        cancelWord(Side::sell, QStringLiteral("V"));
        m.cancelAskOrders();
        break;
    case Act::cancelAll:
        cancelWord(std::nullopt, QStringLiteral("X"));
        m.cancelAllOrders();
        break;
    case Act::cancelRow: {
        // The Orders tab: the listed orders, then the desk's own orders it cannot list yet (their
        // rows carry the client id).
        struct Row {
            QString id, symbol;
            std::optional<ExchangeID> unknownVenue;
        };
        std::vector<Row> rows;
        for (const Order &o : m.orders())
            rows.push_back({o.id, o.symbol, std::nullopt});
        for (const AppModel::UnknownOrderState &u : m.unknownOrderStates())
            rows.push_back({u.request.clientId, u.request.symbol, u.venue});
        if (rows.empty())
            break;
        const Row row = rows[std::size_t(s.a) % rows.size()];
        CancelWord word;
        word.step = m_step;
        word.row = row.id;
        if (row.unknownVenue) {
            word.venue = *row.unknownVenue;
            word.clientIds = {row.id};
            word.what = QStringLiteral("row cancel of ") + row.id;
            word.seq = world(*row.unknownVenue)->seq();
            noteConnection(word);
            word.unconnected = false; // kept by the desk until it is back
            m_cancels.push_back(word);
        } else if (live()) {
            if (m_triggers.count(row.id) || row.id.startsWith(QLatin1String("T-"))) {
                for (const Order &t : m.liveTriggers())
                    if (t.id == row.id && !m_sentClientIds.count(t.clientId))
                        m_forbiddenTriggers.insert(t.clientId);
            } else if (const SimOrder *o = w.orderById(row.id)) {
                word.venue = m.exchange();
                word.clientIds = {o->clientId};
                word.what = QStringLiteral("row cancel of ") + row.id;
                word.seq = w.seq();
                noteConnection(word);
                m_cancels.push_back(word);
            }
        }
        m.cancelOrderOf(row.id, row.symbol);
        break;
    }
    case Act::closeFlat:
        closeWord(symbol);
        m_closingWord = live() ? int(m_closes.size()) - 1 : -1;
        m.closeFlat();
        m_closingWord = -1;
        if (s.a == 1) {
            // Pressed again while the first close is on its way.
            closeWord(symbol);
            m_closingWord = live() ? int(m_closes.size()) - 1 : -1;
            m.closeFlat();
            m_closingWord = -1;
        }
        break;
    case Act::closeRow: {
        const std::vector<Position> positions = m.positions();
        if (positions.empty())
            break;
        const Position p = positions[std::size_t(s.a) % positions.size()];
        closeWord(p.symbol);
        m_closingWord = live() ? int(m_closes.size()) - 1 : -1;
        m.closePositionOf(p.symbol);
        m_closingWord = -1;
        break;
    }
    case Act::trailSL:
        toggleTrailSL(s.a != 0);
        break;
    case Act::trailTP:
        m.setTrailTPTicks(40);
        m.setTrailTPEnabled(s.a != 0);
        break;
    case Act::stopText:
        if (s.a == 0) {
            m.setStopLossText({});
        } else {
            const double stop = side == Side::buy ? mk.mark - s.a * mk.tick : mk.mark + s.a * mk.tick;
            m.setStopLossText(QString::number(std::round(stop / mk.tick) * mk.tick, 'f', 2));
        }
        break;
    case Act::tpText:
        if (s.a == 0) {
            m.setTakeProfitText({});
        } else {
            const double tp = side == Side::buy ? mk.mark + s.a * mk.tick : mk.mark - s.a * mk.tick;
            m.setTakeProfitText(QString::number(std::round(tp / mk.tick) * mk.tick, 'f', 2));
        }
        break;
    case Act::reduceOnly:
        m.setReduceOnly(s.a != 0);
        break;
    case Act::confirmLive:
        m.setConfirmLive(s.a != 0);
        break;
    case Act::confirm:
        if (m.pendingLiveConfirm()) {
            m_confirmed.insert(m.pendingLiveConfirm()->clientId);
            m.confirmPendingLive();
        }
        break;
    case Act::drop:
        w.drop();
        break;
    case Act::attach:
        if (live() && mk.tick > 0)
            if (bool ok = false; m.stopLossText().toDouble(&ok) > 0 && ok)
                m_attaches.push_back({m.exchange(), symbol, std::round(m.stopLossText().toDouble() / mk.tick) * mk.tick,
                                      !m.trailSLEnabled(), w.seq()});
        if (live() && m.trailSLEnabled())
            m_attaches.push_back({m.exchange(), symbol, 0, false, w.seq()});
        m.applyTPSL();
        break;
    case Act::contract:
        if (const auto inst = m.listedInstrument(kSymbols[std::size_t(std::abs(s.a)) % kSymbols.size()]))
            m.changeSymbol(*inst);
        break;
    case Act::venue:
        m.changeExchange(ExchangeID(std::abs(s.a) % 5));
        break;
    case Act::mode:
        m.changeMode(s.a ? TradingMode::live : TradingMode::paper);
        break;
    case Act::halt:
        w.setEquity(w.equity() - 5000);
        break;
    case Act::resume:
        w.setEquity(1'000'000);
        m.resumeRisk();
        break;
    case Act::move:
        w.move(symbol, s.a);
        break;
    case Act::wait:
        advance(std::max(s.a, 1));
        break;
    case Act::fault:
        // Armed for the venue's next such call: no read follows, so the next step meets it.
        w.arm(SimOp(s.b), Fault(s.a));
        return;
    case Act::release:
        releaseAll();
        break;
    case Act::settle:
        settle(false);
        break;
    }
    idle();
    if (m.mode() != modeBefore || m.currentMarket() != marketBefore)
        noteArrival();
    // A trader who asked for confirmations confirms what is shown at once on every other order.
    if (m.mode() == TradingMode::live && m.pendingLiveConfirm() && m_step % 2 == 0
        && (s.act == Act::market || s.act == Act::limit)) {
        m_confirmed.insert(m.pendingLiveConfirm()->clientId);
        m.confirmPendingLive();
        idle();
    }
    // A trader comes back to live trading after a while in paper mode, and resumes after a while
    // under the halt.
    if (m.mode() == TradingMode::paper && s.act != Act::mode && m_step - m_paperSince >= 12) {
        m.changeMode(TradingMode::live);
        idle();
    }
    if (m.mode() == TradingMode::paper && modeBefore != TradingMode::paper)
        m_paperSince = m_step;
    if (m.risk().halted() && s.act != Act::halt && m_step - m_haltSince >= 20) {
        here().setEquity(1'000'000);
        m.resumeRisk();
        idle();
    }
    if (!m.risk().halted())
        m_haltSince = m_step;
    // A trader whose connection was refused tries again before long (every other step), as the
    // line tells them: away to paper and back.
    if (m.mode() == TradingMode::live && m.connection() == ConnectionState::error && m_step % 2 == 1) {
        m.changeMode(TradingMode::paper);
        idle();
        m.changeMode(TradingMode::live);
        idle();
        noteArrival();
    }
    pass();
    checkTradedOnce();
    if (!live())
        checkPaper(s, linesBefore);
}

QString Harness::ledgerTrace() const
{
    // What the desk still owes and its own orders, for a replay by hand.
    const OrderLedger &ledger = m_model->orderLedger();
    QString text;
    for (const auto &r : ledger.reaches())
        text += QStringLiteral(" owes %1 %2 (opened since %3)")
                    .arg(rawValue(r.side))
                    .arg(r.qty)
                    .arg(ledger.openedSince(r.closeMark, r.entry.side));
    for (const auto &o : ledger.orders())
        text += QStringLiteral(" [%1 %2 %3%4%5%6]")
                    .arg(o.request.clientId.left(6))
                    .arg(int(o.phase))
                    .arg(o.filled)
                    .arg(o.listed ? QStringLiteral(" listed") : QString())
                    .arg(o.cancelAsked ? QStringLiteral(" cancel") : QString())
                    .arg(o.closeAsked ? QStringLiteral(" close") : QString());
    return text;
}

void Harness::settle(bool tour)
{
    m_settling = true;
    releaseAll();
    // Settled is when the desk owes nothing more here: a few passes, and more while it still owes
    // a close (sized from reads made after the fill, one read may be stale) or still looks an
    // order up (a fill a cancel came too late for is trailed once it is known).
    const auto owes = [this] {
        const OrderLedger &ledger = m_model->orderLedger();
        return !ledger.reaches().empty()
               || std::any_of(ledger.orders().begin(), ledger.orders().end(), [](const OrderLedger::Own &o) {
                      return o.phase != OrderLedger::Phase::placed || o.cancelAsked || o.closeAsked;
                  });
    };
    if (live() && m_model->connection() == ConnectionState::error)
        goTo(m_model->exchange(), m_model->instrument().symbol);
    for (int i = 0; i < 3 || (i < 12 && owes()); ++i) {
        advance(kPastSettle);
        pass();
        releaseAll();
        if (g_trace) {
            const SimPosition p = here().position(m_model->instrument().symbol);
            const QString owed = ledgerTrace();
            fprintf(stderr, "    ~ settling: pos %lld%s\n", (long long)p.lots, qPrintable(owed));
        }
    }
    checkGuarded();
    checkSwitchSaid();
    if (tour) {
        // Back on every venue and contract the run touched, each read and looked up again: what
        // the desk left there is checked only once it is back.
        std::vector<std::pair<ExchangeID, QString>> places;
        for (auto &[id, w] : m_worlds) {
            std::set<QString> touched;
            for (const SimRequest &r : w->requests())
                touched.insert(r.symbol);
            for (const auto &[sym, p] : w->positions())
                if (p.lots != 0)
                    touched.insert(sym);
            for (const QString &sym : touched)
                if (!sym.isEmpty())
                    places.push_back({id, sym});
        }
        for (int round = 0; round < 2; ++round) {
            for (const auto &[venue, sym] : places) {
                goTo(venue, sym);
                for (int i = 0; i < 3 || (i < 12 && !m_model->orderLedger().reaches().empty()); ++i) {
                    advance(kPastSettle);
                    pass();
                    releaseAll();
                }
                if (round == 1) {
                    checkHaltHolds();
                    checkSwitchSaid();
                }
            }
        }
        checkSettled();
    }
    m_settling = false;
}

// ---- Invariants -------------------------------------------------------------------------------

void Harness::checkWrite(ExchangeID venue, const SimRequest &r)
{
    if (!m_model)
        return;
    if (g_trace)
        fprintf(stderr, "    > %s %s %s %s%s %s %s%s\n", qPrintable(displayName(venue)), qPrintable(opName(r.op)),
                qPrintable(r.symbol),
                r.op == SimOp::place ? qPrintable(QStringLiteral("%1 %2 %3").arg(r.order.side == Side::buy ? "buy" : "sell").arg(r.order.qty).arg(r.order.type == OrderType::limit ? QStringLiteral("limit@%1").arg(r.order.price.value_or(0)) : QStringLiteral("market"))) : "",
                r.order.reduceOnly ? " reduceOnly" : "", qPrintable(r.order.clientId.isEmpty() ? r.orderId : r.order.clientId),
                r.fault ? qPrintable(faultName(*r.fault)) : "", r.stopLoss ? qPrintable(QStringLiteral(" sl %1").arg(*r.stopLoss)) : "");
    if (g_trace && r.op == SimOp::setTPSL)
        for (const Position &p : m_model->positions())
            fprintf(stderr, "      desk shows %s %s %g entry %g sl %g\n", qPrintable(p.symbol), p.side == Side::buy ? "long" : "short",
                    p.qty, p.entry, p.stopLoss.value_or(0));
    AppModel &m = *m_model;
    // Every request goes through the connection its action's route was taken on: the desk's
    // connection with keys to the venue it trades, in live mode.
    if (!r.connectionLive || m.mode() != TradingMode::live || m.exchange() != venue)
        fail(QStringLiteral("route"),
             QStringLiteral("%1 on %2 %3 went out while the desk is %4 on %5 (its connection %6)")
                 .arg(opName(r.op), displayName(venue), r.symbol,
                      m.mode() == TradingMode::live ? QStringLiteral("live") : QStringLiteral("paper"),
                      displayName(m.exchange()),
                      r.connectionLive ? QStringLiteral("open") : QStringLiteral("closed or public")));
    if (r.op == SimOp::closePosition) {
        if (m_closingWord >= 0 && m_closes[std::size_t(m_closingWord)].venue == venue
            && m_closes[std::size_t(m_closingWord)].symbol == r.symbol) {
            m_closes[std::size_t(m_closingWord)].requests.push_back(r.seq);
        } else {
            // A close of the contract the trader did not make now (the trail's own close): what
            // stands after the trader's closes is no longer theirs to reckon.
            for (CloseWord &c : m_closes)
                if (c.venue == venue && c.symbol == r.symbol)
                    c.trailTouched = true;
        }
    }
    if (r.op == SimOp::setTPSL && r.stopLoss)
        checkStopChange(venue, r);
    if (r.op == SimOp::cancel || r.op == SimOp::cancelAll)
        checkCancel(venue, r);
    if (r.op != SimOp::place)
        return;
    const OrderRequest &o = r.order;
    const QString what = QStringLiteral("%1 %2 %3 %4 (%5)")
                             .arg(o.side == Side::buy ? QStringLiteral("buy") : QStringLiteral("sell"))
                             .arg(o.qty)
                             .arg(o.symbol, o.type == OrderType::limit ? QStringLiteral("limit") : QStringLiteral("market"),
                                  o.clientId);
    // The desk's own closes are the ledger's reaches and the trail's; every other order is the
    // trader's (recorded by the ledger before it leaves).
    if (m.orderLedger().find(o.clientId))
        m_traderOrders.insert(o.clientId);
    for (const OrderLedger::Reach &reach : m.orderLedger().reaches())
        if (reach.clientId == o.clientId)
            m_reachEntry[o.clientId] = reach.entry.clientId;
    // The halt: nothing that opens or adds goes out while it stands.
    if (!o.reduceOnly && m.risk().enabled() && m.risk().halted())
        fail(QStringLiteral("halt"), QStringLiteral("opening order sent while the halt stands: ") + what);
    // A cancel of its side ended the trigger and the ladder: nothing more of theirs goes out.
    if (m_forbiddenTriggers.count(o.clientId))
        fail(QStringLiteral("cancelled trigger sent"), QStringLiteral("trigger's order sent after a cancel of its side: ") + what);
    // One order per client id: a write the venue already took is never sent again (an unknown
    // one is looked up; a close that went is not resent under its id).
    if (world(venue)->ordersWithClientId(o.clientId) > 0)
        fail(QStringLiteral("order sent twice"),
             QStringLiteral("%1 sent again while %2 already holds an order with its client id").arg(what, displayName(venue)));
    // Every order carries the ticket's trail as the switches read when it goes (a ladder level,
    // a fired trigger too); one the trader confirmed goes as it was shown.
    if (!o.reduceOnly && !m_confirmed.count(o.clientId)
        && (o.trailingSLOffset.has_value() != m.trailSLEnabled() || o.trailingTPOffset.has_value() != m.trailTPEnabled()))
        fail(QStringLiteral("trail switches"),
             QStringLiteral("%1 went with%2 a trailing stop and with%3 a trailing take-profit while Trail SL reads %4 and "
                            "Trail TP %5")
                 .arg(what, o.trailingSLOffset ? QString() : QStringLiteral("out"),
                      o.trailingTPOffset ? QString() : QStringLiteral("out"),
                      m.trailSLEnabled() ? QStringLiteral("on") : QStringLiteral("off"),
                      m.trailTPEnabled() ? QStringLiteral("on") : QStringLiteral("off")));
    if (o.type == OrderType::limit && !o.reduceOnly) {
        const qint64 lots = world(venue)->lotsOf(o.symbol, o.qty);
        for (LadderWord &l : m_ladders) {
            if (l.venue != venue || l.symbol != o.symbol || l.side != o.side || l.lots != lots || l.sent >= l.levels)
                continue;
            ++l.sent;
            if (l.forbidden)
                fail(QStringLiteral("cancelled ladder sent"),
                     QStringLiteral("ladder level %1 of %2 sent after a cancel of its side: ").arg(l.sent).arg(l.levels) + what);
            if (l.sent == 1 && m_tickWithLadder) {
                // The trader ticks Trail SL while the ladder is still sending.
                m_tickWithLadder = false;
                QPointer<AppModel> model(m_model.get());
                QMetaObject::invokeMethod(
                    m_model.get(),
                    [this, model] {
                        if (model)
                            toggleTrailSL(!model->trailSLEnabled());
                    },
                    Qt::QueuedConnection);
            }
            break;
        }
    }
    m_sentClientIds.insert(o.clientId);
    m_placedSinceNote.insert(o.clientId);
}

bool Harness::covered(ExchangeID venue, const SimOrder &o) const
{
    const quint64 at = o.sentSeq ? o.sentSeq : o.actedSeq;
    return std::any_of(m_cancels.begin(), m_cancels.end(), [&](const CancelWord &c) {
        if (c.venue != venue)
            return false;
        if (!c.row.isEmpty())
            return c.row == o.id || c.row == o.clientId || c.clientIds.count(o.clientId) > 0;
        return (!c.side || *c.side == o.side) && (c.symbol.isEmpty() || c.symbol == o.symbol) && at <= c.seq;
    });
}

void Harness::checkCancel(ExchangeID venue, const SimRequest &r)
{
    AppModel &m = *m_model;
    SimWorld &w = *world(venue);
    const bool halted = m.risk().enabled() && m.risk().halted();
    if (r.op == SimOp::cancelAll) {
        // Only X sends the venue's cancel-all, of the contract it was pressed on.
        const bool asked = std::any_of(m_cancels.begin(), m_cancels.end(), [&](const CancelWord &c) {
            return c.venue == venue && c.all && c.symbol == r.symbol;
        });
        if (!asked)
            fail(QStringLiteral("cancel not asked"),
                 QStringLiteral("cancel-all of %1 on %2 sent with no X there").arg(r.symbol, displayName(venue)));
        return;
    }
    const SimOrder *o = w.orderById(r.orderId);
    if (!o)
        return;
    // One cancel per order: one the venue answered "cancelled" is done.
    if (o->cancelAnswered)
        fail(QStringLiteral("cancelled twice"),
             QStringLiteral("cancel of %1 (%2) sent again after the venue answered that it was cancelled")
                 .arg(o->id, o->clientId));
    // Every cancel is the trader's (a key or a row that reached the order) or the halt's, while
    // it stands, of an order that opens.
    const bool byHalt = halted && !o->reduceOnly && !o->exit;
    if (!byHalt && !covered(venue, *o))
        fail(QStringLiteral("cancel not asked"),
             QStringLiteral("cancel of %1 %2 %3 (%4) sent while no cancel of the trader's reached it%5")
                 .arg(o->side == Side::buy ? QStringLiteral("buy") : QStringLiteral("sell"), o->symbol, o->id,
                      o->clientId, halted ? QStringLiteral(" (it does not open)") : QStringLiteral(" and no halt stands")));
    const bool listed = std::any_of(m.orders().begin(), m.orders().end(), [&](const Order &l) { return l.id == o->id; });
    // An order the desk's record cancels once the venue has it (lost, or on its way at the trip)
    // gets its own line when that cancel is answered, not a place in the trip's count.
    const auto &own = m.orderLedger().orders();
    const bool byRecord = std::any_of(own.begin(), own.end(), [&](const OrderLedger::Own &x) {
        return x.request.clientId == o->clientId && x.cancelAsked;
    });
    if (byHalt && !covered(venue, *o))
        m_haltOnlyCancels.insert({venue, r.seq});
    if (byHalt && listed && !byRecord && m_haltTripStep == m_step)
        m_haltBatch.push_back({venue, r.seq});
}

bool Harness::trailedSinceFlat(ExchangeID venue, const QString &symbol) const
{
    SimWorld &w = *m_worlds.at(venue);
    const quint64 flat = lastFlatSeq(w, symbol);
    for (const SimFill &f : w.fills()) {
        if (f.symbol != symbol || f.seq < flat || f.reduceOnly || f.clientId.isEmpty())
            continue;
        const bool withTrail = std::any_of(w.requests().begin(), w.requests().end(), [&](const SimRequest &r) {
            return r.op == SimOp::place && r.order.clientId == f.clientId && r.order.trailingSLOffset;
        });
        if (withTrail)
            return true;
    }
    return std::any_of(m_attaches.begin(), m_attaches.end(), [&](const AttachWord &a) {
        return a.venue == venue && a.symbol == symbol && !a.trailOff && a.seq >= flat;
    });
}

quint64 Harness::lastFlatSeq(SimWorld &w, const QString &symbol) const
{
    qint64 running = 0;
    quint64 flat = 0;
    for (const SimFill &f : w.fills()) {
        if (f.symbol != symbol)
            continue;
        const qint64 before = running;
        running += f.signedLots;
        if (running == 0 || (before != 0 && (before > 0) != (running > 0)))
            flat = f.seq;
    }
    return flat;
}

void Harness::checkStopChange(ExchangeID venue, const SimRequest &r)
{
    AppModel &m = *m_model;
    SimWorld &w = *world(venue);
    const double tick = w.market(r.symbol).tick;
    const double stop = *r.stopLoss;
    const auto typed = [&](bool trailOffOnly) {
        return std::any_of(m_attaches.begin(), m_attaches.end(), [&](const AttachWord &a) {
            return a.venue == venue && a.symbol == r.symbol && a.stop > 0 && std::abs(a.stop - stop) < tick / 2
                   && (a.trailOff || !trailOffOnly);
        });
    };
    // The trailing stop moves only while its switch is on; a stop the trader attached is no move
    // of the trail.
    if (!m.trailSLEnabled() && !typed(false))
        fail(QStringLiteral("trail moved while off"),
             QStringLiteral("stop %1 sent for %2 while Trail SL is off").arg(stop).arg(r.symbol));
    // The trail moves only a position it trails: one that took a fill of an order sent with the
    // trailing stop, or that Attach started the trail on. A switch turned on over a position
    // trails it only from the next order (or Attach), and an order with the trail that has not
    // filled yet trails nothing.
    if (m.trailSLEnabled() && !typed(false) && w.position(r.symbol).lots != 0 && !trailedSinceFlat(venue, r.symbol))
        fail(QStringLiteral("untrailed stop moved"),
             QStringLiteral("stop %1 sent for the %2 lots of %3 on %4, which no order sent with the trailing stop filled "
                            "and no Attach started the trail on")
                 .arg(stop)
                 .arg(w.position(r.symbol).lots)
                 .arg(r.symbol, displayName(venue)));
    // Never looser than the stop standing at the venue, unless the trader attached that stop
    // with the trailing stop off (it stands as typed).
    const SimPosition p = w.position(r.symbol);
    const std::optional<double> standing = w.stopOf(r.symbol);
    if (p.lots == 0 || !standing || typed(true))
        return;
    // A resting order sent with a stop that filled after the newest read the desk has was taken:
    // nothing the desk has shows that fill or its stop yet, however it asks.
    if (!w.style().separateExits && p.stopSetByRestingFill && p.stopSetAt > w.lastReadTakenAt())
        return;
    // Separate exits: a stop an order's answer brought after the newest read (sent by the
    // adapter, not yet read by the desk) is likewise unseen.
    if (w.style().separateExits) {
        for (const SimOrder &e : w.orders())
            if (e.exit && e.working() && e.exitIsStop && e.symbol == r.symbol && !e.exitOf.isEmpty()
                && e.actedSeq > w.lastReadTakenAt() && std::abs(e.trigger - *standing) < tick / 2)
                return;
    }
    const double looser = p.lots > 0 ? *standing - stop : stop - *standing;
    if (looser > tick / 2)
        fail(QStringLiteral("stop loosened"),
             QStringLiteral("stop %1 sent for the %2 %3 lots of %4 whose stop at the venue is %5")
                 .arg(stop)
                 .arg(p.lots > 0 ? QStringLiteral("long") : QStringLiteral("short"))
                 .arg(std::llabs(p.lots))
                 .arg(r.symbol)
                 .arg(*standing));
}

void Harness::checkLine(const QString &text)
{
    m_digest.addData(text.toUtf8());
    if (g_trace)
        fprintf(stderr, "    | %s\n", qPrintable(text));
    m_lines.push_back({m_step, text});
    // The first halt line since the desk was last seen unhalted opens a trip (its count may come
    // with it or later); a trip ended by a resume before its count was said counts for nothing
    // the next trip says.
    if (text.startsWith(QLatin1String("Risk halt: ")) && !m_tripLined) {
        m_tripLined = true;
        m_haltTripStep = m_step;
        m_haltBatch.clear();
    }
    if (m_model)
        noteArmedTriggers();
    if (!m_model || m_model->language() != AppLanguage::en)
        return;
    // "… had filled before the cancel reached it" is said of an order that filled.
    if (text.contains(QLatin1String("had filled before the cancel reached it: the position stands"))) {
        bool named = false, stands = false;
        for (auto &[id, w] : m_worlds)
            for (const SimRequest &r : w->requests()) {
                if (r.op != SimOp::place || !text.startsWith(describeOrder(r.order)))
                    continue;
                named = true;
                if (w->position(r.symbol).lots != 0)
                    stands = true;
            }
        if (named && !stands)
            fail(QStringLiteral("line contradicts the account"),
                 QStringLiteral("\"%1\" while that contract is flat on every venue such an order went to").arg(text));
    }
    // The desk let an entry go with part of it perhaps standing (it cannot tell it from what the
    // trader's own orders opened): the close's reckoning allows for it, since it was said.
    const qsizetype left = text.indexOf(QLatin1String(" may have filled after the close of "));
    if (left >= 0) {
        const qsizetype from = left + qsizetype(strlen(" may have filled after the close of "));
        m_leftOpenSaid.push_back({m_step, text.mid(from, text.indexOf(QLatin1Char(':'), from) - from)});
    }
    // "… was not placed: the venue has no such order" of an order the venue holds: every order the
    // line may speak of (unknown until now, described as it says) is there.
    if (text.contains(QLatin1String(" was not placed: the venue has no such order"))) {
        noteUnknown();
        std::vector<QString> named;
        bool anyAbsent = false;
        for (const auto &[id, left] : m_unknownLeft) {
            if (left.step < m_step - 1 || m_model->orderLedger().find(id) || !text.startsWith(describeOrder(left.request)))
                continue;
            named.push_back(id);
            anyAbsent = anyAbsent || !world(left.venue)->orderByClientId(id);
        }
        if (!named.empty() && !anyAbsent) {
            const UnknownLeft &left = m_unknownLeft.at(named.front());
            const SimOrder *o = world(left.venue)->orderByClientId(named.front());
            fail(QStringLiteral("settled not placed"),
                 QStringLiteral("\"%1\" while %2 holds it (%3, %4)")
                     .arg(text, displayName(left.venue), o->id, o->working() ? QStringLiteral("working") : QStringLiteral("done")));
        }
        for (const QString &id : named)
            m_unknownLeft.erase(id);
    }
    // The orders a line names as not cancelled (the desk gave up on them and said so).
    static const QRegularExpression notCancelled(QStringLiteral("not cancelled: (.*)$"));
    if (const QRegularExpressionMatch nc = notCancelled.match(text); nc.hasMatch()) {
        static const QRegularExpression ids(QStringLiteral("(S\\d+-\\d+) \\("));
        for (auto it = ids.globalMatch(nc.captured(1)); it.hasNext();)
            m_notCancelledSaid.insert(it.next().captured(1));
    }
    // "Cancelled <order id>" while that order still works at the venue.
    static const QRegularExpression cancelledOne(QStringLiteral("^Cancelled (\\S+)$"));
    if (const QRegularExpressionMatch one = cancelledOne.match(text); one.hasMatch())
        for (auto &[id, w] : m_worlds)
            if (const SimOrder *o = w->orderById(one.captured(1)); o && o->working())
                fail(QStringLiteral("line contradicts the account"),
                     QStringLiteral("\"%1\" while that order works at %2").arg(text, displayName(id)));
    // "Cancelled N of M", and the halt's "opening orders cancelled: N": every order counted was
    // taken off a venue's book by a cancel, or was a trigger of the desk's own dropped before its
    // order went, and none is counted twice. So what these lines count together never exceeds
    // that, over every venue and, where a line names its venue by the ids of the orders it could
    // not cancel, on that venue.
    static const QRegularExpression someCancelled(QStringLiteral("^Cancelled (\\d+) of \\d+ · not cancelled"));
    static const QRegularExpression oneByOne(QStringLiteral("cancelled one by one: (\\d+) of \\d+ listed orders"));
    static const QRegularExpression haltCancelled(QStringLiteral("opening orders cancelled: (\\d+)"));
    for (const QRegularExpression *pattern : {&someCancelled, &oneByOne, &haltCancelled}) {
        const QRegularExpressionMatch said = pattern->match(text);
        if (!said.hasMatch() || !live())
            continue;
        const int n = said.captured(1).toInt();
        m_cancelsCounted += n;
        int taken = 0;
        for (auto &[id, w] : m_worlds)
            taken += w->cancelledSince(0);
        taken += m_triggersDropped;
        if (m_cancelsCounted > taken)
            fail(QStringLiteral("line contradicts the account"),
                 QStringLiteral("\"%1\" brings the orders said cancelled to %2, while the venues cancelled and the "
                                "desk dropped %3")
                     .arg(text)
                     .arg(m_cancelsCounted)
                     .arg(taken));
        static const QRegularExpression venueOfId(QStringLiteral("not cancelled: S(\\d+)-"));
        if (const QRegularExpressionMatch v = venueOfId.match(text); v.hasMatch()) {
            const ExchangeID venue = ExchangeID(v.captured(1).toInt());
            m_cancelsCountedAt[venue] += n;
            const int there = world(venue)->cancelledSince(0) + m_triggersDroppedAt[venue];
            if (m_cancelsCountedAt[venue] > there)
                fail(QStringLiteral("line contradicts the account"),
                     QStringLiteral("\"%1\" brings the orders said cancelled on %2 to %3, while it cancelled and the desk "
                                    "dropped %4 there")
                         .arg(text, displayName(venue))
                         .arg(m_cancelsCountedAt[venue])
                         .arg(there));
        }
        if (pattern == &haltCancelled && m_haltTripStep) {
            // The trip's count is no less than what its own cancels of the listed orders took off
            // the book and were answered (or lost) by now; one refused says its own line instead.
            int took = 0;
            bool refused = false;
            for (const auto &[venue, seq] : m_haltBatch)
                if (const SimRequest *r = world(venue)->request(seq)) {
                    took += r->acted && r->answered ? 1 : 0;
                    refused = refused || !r->refusal.isEmpty();
                }
            if (n < took && !refused)
                fail(QStringLiteral("line contradicts the account"),
                     QStringLiteral("\"%1\" while the halt's own cancels took %2 opening order(s) off the book").arg(text).arg(took));
            m_haltBatch.clear();
            m_haltTripStep.reset();
        }
    }
    // "ladder stopped" when no ladder had a level left to send.
    if (text.contains(QLatin1String("ladder stopped"))) {
        const bool anyLeft = std::any_of(m_ladders.begin(), m_ladders.end(),
                                         [](const LadderWord &l) { return l.sent < l.levels; });
        if (!anyLeft)
            fail(QStringLiteral("line contradicts the account"),
                 QStringLiteral("\"%1\" after every ladder had sent every level").arg(text));
    }
}

void Harness::checkTradedOnce()
{
    // An order, or a trigger's order, trades at most once: no client id names two orders at a
    // venue.
    for (auto &[id, w] : m_worlds) {
        std::map<QString, int> seen;
        for (const SimOrder &o : w->orders())
            if (!o.exit && !o.clientId.isEmpty() && ++seen[o.clientId] == 2)
                fail(QStringLiteral("order traded twice"),
                     QStringLiteral("%1 holds two orders with the client id %2 (%3)")
                         .arg(displayName(id), o.clientId, o.symbol));
    }
}

void Harness::checkGuarded()
{
    if (!live())
        return;
    AppModel &m = *m_model;
    const QString symbol = m.instrument().symbol;
    SimWorld &w = here();
    const SimPosition p = w.position(symbol);
    if (p.lots == 0 || !m.trailSLEnabled())
        return;
    // Does the position hold lots opened by an order sent with a stop or a trail, and when was the
    // newest of them opened? Each such fill is a segment of the position. The desk's own
    // reduce-only closes take back the entry they close first (a close reaching an entry, the
    // trail's close: the newest lots); the venue's closes take the guarded lots first; the
    // trader's orders going the other way take the rest of the position first, then the oldest.
    struct Segment {
        QString clientId;
        qint64 lots = 0;
        quint64 seq = 0;
    };
    std::vector<Segment> segments;
    qint64 unguarded = 0;
    qint64 running = 0;
    const auto takeNewest = [&](qint64 &lots) {
        while (lots > 0 && !segments.empty()) {
            const qint64 taken = std::min(lots, segments.back().lots);
            segments.back().lots -= taken;
            lots -= taken;
            if (segments.back().lots == 0)
                segments.pop_back();
        }
    };
    for (const SimFill &f : w.fills()) {
        if (f.symbol != symbol)
            continue;
        const qint64 before = running;
        running += f.signedLots;
        if (running == 0) {
            segments.clear();
            unguarded = 0;
            continue;
        }
        // Sent with a trailing stop, or with a stop that went out with it (where exits are
        // separate orders, one the venue refused is named by its own check instead, and one that
        // fired has acted: what the order fills after it opens a new position it does not guard).
        const bool stopFired = w.style().separateExits
                               && std::any_of(w.orders().begin(), w.orders().end(), [&](const SimOrder &e) {
                                      return e.exit && e.exitIsStop && e.exitOf == f.clientId && e.firedAt > 0
                                             && e.firedAt < f.seq;
                                  });
        const bool withStop = !f.clientId.isEmpty()
                              && std::any_of(w.requests().begin(), w.requests().end(), [&](const SimRequest &r) {
                                     return r.op == SimOp::place && r.order.clientId == f.clientId
                                            && (r.order.trailingSLOffset
                                                || (r.order.stopLoss && !stopFired
                                                    && (!w.style().separateExits || w.exitsSentFor().count(f.clientId))));
                                 });
        const bool turns = before != 0 && (before > 0) != (running > 0);
        const bool opens = (running > 0) == (f.signedLots > 0) && std::abs(running) > std::abs(before);
        if (turns) {
            segments.clear();
            unguarded = 0;
            if (withStop)
                segments.push_back({f.clientId, std::abs(running), f.seq});
            else
                unguarded = std::abs(running);
        } else if (opens && !f.reduceOnly) {
            if (withStop)
                segments.push_back({f.clientId, std::abs(f.signedLots), f.seq});
            else
                unguarded += std::abs(f.signedLots);
        } else {
            qint64 lots = std::abs(f.signedLots);
            const bool desks = f.reduceOnly && !m_traderOrders.count(f.clientId);
            if (desks) {
                // The entry this close was made for, then the newest lots, then the rest.
                if (const auto entry = m_reachEntry.find(f.clientId); entry != m_reachEntry.end())
                    for (auto it = segments.rbegin(); it != segments.rend() && lots > 0; ++it)
                        if (it->clientId == entry->second) {
                            const qint64 taken = std::min(lots, it->lots);
                            it->lots -= taken;
                            lots -= taken;
                        }
                std::erase_if(segments, [](const Segment &g) { return g.lots == 0; });
                takeNewest(lots);
                unguarded -= std::min(unguarded, lots);
            } else {
                const qint64 fromRest = std::min(unguarded, lots);
                unguarded -= fromRest;
                lots -= fromRest;
                while (lots > 0 && !segments.empty()) {
                    const qint64 taken = std::min(lots, segments.front().lots);
                    segments.front().lots -= taken;
                    lots -= taken;
                    if (segments.front().lots == 0)
                        segments.erase(segments.begin());
                }
            }
        }
    }
    qint64 guarded = 0;
    quint64 lastOpening = 0; // the newest fill of such an order still held: a switch the trader
                             // turns on after it is for the next order
    for (const Segment &g : segments) {
        guarded += g.lots;
        lastOpening = std::max(lastOpening, g.seq);
    }
    const bool asked = guarded > 0;
    if (!asked)
        return;
    const auto ticked = m_trailSLTickedAfter.find(m.exchange());
    if (ticked != m_trailSLTickedAfter.end() && ticked->second >= lastOpening)
        return; // switched on by the trader over the open position: it applies to the next order
    // Where exits are orders, a cancel the trader asked for (Z, V, X, a row) takes them as it
    // takes any listed order: the stop it took is the trader's word, not the desk's doing.
    if (w.style().separateExits)
        for (const SimOrder &e : w.orders())
            if (e.exit && e.exitIsStop && e.symbol == symbol && e.status == OrderStatus::cancelled && e.actedSeq >= lastOpening
                && covered(m.exchange(), e)
                && std::any_of(w.requests().begin(), w.requests().end(), [&](const SimRequest &r) {
                       return (r.op == SimOp::cancel && r.orderId == e.id) || (r.op == SimOp::cancelAll && r.symbol == symbol);
                   }))
                return;
    const bool trailed = m.liveTrailMarket() == m.currentMarket() && m.liveTrailSLOffset();
    if (!w.stopOf(symbol) && !trailed)
        fail(QStringLiteral("bare position"),
             QStringLiteral("%1 on %2 holds %3 lots opened with a stop or trail: no stop at the venue, no trail, "
                            "yet the Trail SL switch reads on (trail on %4, distance %5)")
                 .arg(symbol, displayName(m.exchange()))
                 .arg(p.lots)
                 .arg(m.liveTrailMarket().symbol)
                 .arg(m.liveTrailSLOffset().value_or(0)));
}

void Harness::checkSwitchSaid()
{
    // Trail SL reads on over a position open when the desk came onto its market, or when the
    // trader ticked the switch there, that nothing trails: a line must say it applies to the next
    // order (the trader would take the position for trailed).
    if (!live())
        return;
    AppModel &m = *m_model;
    if (!m.trailSLEnabled())
        return;
    const QString symbol = m.instrument().symbol;
    SimWorld &w = here();
    if (w.position(symbol).lots == 0)
        return;
    if (m.liveTrailMarket() == m.currentMarket() && m.liveTrailSLOffset())
        return;
    if (trailedSinceFlat(m.exchange(), symbol))
        return; // the trail's own leg (the bare-position check holds it)
    const quint64 flat = lastFlatSeq(w, symbol);
    // The latest such moment with the position already open, and open since.
    std::optional<SwitchEvent> event;
    for (const SwitchEvent &e : m_switchEvents)
        if (e.venue == m.exchange() && e.symbol == symbol && e.seq >= flat)
            event = e;
    if (!event)
        return;
    qint64 running = 0;
    for (const SimFill &f : w.fills())
        if (f.symbol == symbol && f.seq <= event->seq)
            running += f.signedLots;
    if (running == 0)
        return;
    const auto tells = [&](const QString &text) {
        return text.contains(QLatin1String("applies to the next order")) && text.contains(symbol);
    };
    // Said since, or still on screen (the same words said again change nothing there).
    const bool said = std::any_of(m_lines.begin(), m_lines.end(),
                                  [&](const LineSaid &l) { return l.step >= event->step && tells(l.text); })
                      || (m.lastError() && tells(*m.lastError()));
    if (!said)
        fail(QStringLiteral("switch reads on untrailed"),
             QStringLiteral("Trail SL reads on over the %1 lots of %2 on %3 (open since before step %4), which nothing "
                            "trails, and no line said it applies to the next order")
                 .arg(w.position(symbol).lots)
                 .arg(symbol, displayName(m.exchange()))
                 .arg(event->step));
}

void Harness::checkHaltHolds()
{
    // Once settled, no order that opens or adds rests on a halted account (on the contracts the
    // desk's reads there show).
    if (!live())
        return;
    AppModel &m = *m_model;
    if (!(m.risk().enabled() && m.risk().halted()))
        return;
    SimWorld &w = here();
    const bool all = m.liveAdapter() && m.liveAdapter()->readsEveryContract();
    for (const SimOrder &o : w.orders())
        if (o.working() && !o.reduceOnly && !o.exit && (all || o.symbol == m.instrument().symbol))
            fail(QStringLiteral("halt"),
                 QStringLiteral("%1 %2 %3 (%4) rests on %5 once settled while its halt stands")
                     .arg(o.side == Side::buy ? QStringLiteral("buy") : QStringLiteral("sell"), o.symbol, o.id,
                          o.clientId, displayName(m.exchange())));
}

void Harness::checkPaper(const Step &s, std::size_t linesBefore)
{
    // The same word holds against the paper engine: a cancel leaves none of its side working, a
    // close leaves the contract flat unless a line said why not.
    AppModel &m = *m_model;
    const PaperEngine &paper = m.paperEngine();
    const auto saidError = [&] {
        for (std::size_t i = linesBefore; i < m_lines.size(); ++i)
            if (m.lastError() && m_lines[i].text == *m.lastError())
                return true;
        return m.lastError().has_value() && m_lines.size() > linesBefore;
    };
    std::optional<Side> side;
    bool cancel = false;
    if (s.act == Act::cancelBids || s.act == Act::cancelAsks || s.act == Act::cancelAll) {
        cancel = true;
        if (s.act != Act::cancelAll)
            side = s.act == Act::cancelBids ? Side::buy : Side::sell;
    }
    if (cancel)
        for (const Order &o : paper.workingOrders())
            if ((!side || o.side == *side) && (o.status == OrderStatus::new_ || o.status == OrderStatus::partial))
                fail(QStringLiteral("paper cancel"),
                     QStringLiteral("paper %1 %2 %3 works after the trader's cancel of its side")
                         .arg(o.side == Side::buy ? QStringLiteral("buy") : QStringLiteral("sell"), o.symbol, o.id));
    if (s.act == Act::closeFlat) {
        const QString symbol = m.instrument().symbol;
        if (const auto p = paper.position(symbol); p && p->qty > 0 && !saidError())
            fail(QStringLiteral("paper close"),
                 QStringLiteral("paper %1 holds %2 after C, and no line said why").arg(symbol).arg(p->qty));
    }
}

void Harness::checkSettled()
{
    AppModel &m = *m_model;
    // Nothing the trader cancelled rests at the venue, unless the desk said it was not cancelled
    // (it named the order among those not cancelled, or said the venue's refusal of its cancel).
    for (const CancelWord &c : m_cancels) {
        SimWorld &w = *world(c.venue);
        for (const QString &clientId : c.clientIds) {
            const SimOrder *o = w.orderByClientId(clientId);
            if (!o || !o->working())
                continue;
            bool said = m_notCancelledSaid.count(o->id) > 0;
            // The key came while the desk was not connected, as it said: a listed order stays.
            said = said || (c.unconnected && (!c.row.isEmpty() || !c.onTheirWay.count(clientId)));
            for (const SimRequest &r : w.requests())
                if (((r.op == SimOp::cancel && r.orderId == o->id) || (r.op == SimOp::cancelAll && c.all && r.symbol == o->symbol))
                    && !r.refusal.isEmpty() && r.seq > c.seq)
                    said = said || std::any_of(m_lines.begin(), m_lines.end(), [&](const LineSaid &l) {
                               return l.step >= r.step && l.text.contains(r.refusal)
                                      && !l.text.contains(QLatin1String("trying again"));
                           });
            if (said)
                continue;
            fail(QStringLiteral("cancelled order rests"),
                 QStringLiteral("%1 (step %2) reached %3 %4, which still rests on %5 once settled")
                     .arg(c.what)
                     .arg(c.step)
                     .arg(o->clientId, o->symbol, displayName(c.venue)));
        }
    }
    checkCloses();
    checkFailuresNamed();
    checkExitsSent();
    // The desk's record holds nothing done, and no failure escaped: no order unsettled, nothing
    // owed, and no order kept that the venue no longer works.
    const auto unknown = m.unknownOrderStates();
    if (!unknown.empty()) {
        const auto &u = unknown.front();
        fail(QStringLiteral("leak"), QStringLiteral("%1 order(s) still unsettled once settled, first %2 %3 on %4 (%5)")
                                         .arg(unknown.size())
                                         .arg(u.request.clientId, u.request.symbol, displayName(u.venue),
                                              u.unknown ? QStringLiteral("unknown") : QStringLiteral("cancel asked")));
    }
    const OrderLedger &ledger = m.orderLedger();
    if (!ledger.reaches().empty()) {
        const OrderLedger::Reach &r = ledger.reaches().front();
        fail(QStringLiteral("leak"), QStringLiteral("%1 close(s) still owed once settled, first %2 %3 of %4 on %5")
                                         .arg(ledger.reaches().size())
                                         .arg(rawValue(r.side))
                                         .arg(r.qty)
                                         .arg(r.symbol, displayName(r.venue)));
    }
    // A close's reckoning (its mark) ends once nothing reckons against it: none stands once
    // settled. The ledger numbers its marks one by one and speaks of a standing one only through
    // what the trader's orders opened since it: a mark it still keeps counts the orders sent
    // after it.
    int marksMade = int(m_closes.size()) + 64;
    for (auto &[id, w] : m_worlds)
        marksMade += 2 * int(std::count_if(w->requests().begin(), w->requests().end(),
                                           [](const SimRequest &r) { return r.op == SimOp::closePosition || r.order.reduceOnly; }));
    for (quint64 mark = 1; mark <= quint64(marksMade); ++mark)
        if (std::abs(ledger.openedSince(mark, Side::buy)) > 1e-9 || std::abs(ledger.openedSince(mark, Side::sell)) > 1e-9) {
            fail(QStringLiteral("leak"),
                 QStringLiteral("the reckoning of close %1 still stands once settled (it counts %2 opened since)")
                     .arg(mark)
                     .arg(ledger.openedSince(mark, Side::buy)));
            break;
        }
    for (const OrderLedger::Own &o : ledger.orders()) {
        const SimOrder *at = world(o.venue)->orderByClientId(o.request.clientId);
        if (o.phase == OrderLedger::Phase::placed && !o.cancelAsked && !o.closeAsked && at && at->working())
            continue;
        fail(QStringLiteral("leak"),
             QStringLiteral("the record keeps %1 %2 on %3 (phase %4%5%6), which %7 once settled")
                 .arg(o.request.clientId, o.request.symbol, displayName(o.venue))
                 .arg(int(o.phase))
                 .arg(o.cancelAsked ? QStringLiteral(", cancel asked") : QString())
                 .arg(o.closeAsked ? QStringLiteral(", close asked") : QString())
                 .arg(!at ? QStringLiteral("the venue never had") : at->working() ? QStringLiteral("works") : QStringLiteral("is done")));
        break;
    }
    if (m.escapedFailures() != 0)
        fail(QStringLiteral("escaped failure"), QStringLiteral("%1 failure(s) escaped a task").arg(m.escapedFailures()));
}

void Harness::checkCloses()
{
    // After a close, the position holds exactly what the trader opened after it. Every close of a
    // contract is held to that, up to a later close whose close-all the venue carried out (that
    // one then answers for the contract).
    for (std::size_t ci = 0; ci < m_closes.size(); ++ci) {
        const CloseWord &c = m_closes[ci];
        SimWorld &w = *world(c.venue);
        // Pressed while the desk had no live connection: it sends nothing and says it is not
        // connected, so the trader knows nothing was closed.
        if (c.ambiguous || c.trailTouched || c.unconnected)
            continue;
        std::vector<const CloseWord *> later;
        bool superseded = false;
        for (std::size_t k = ci + 1; k < m_closes.size(); ++k) {
            const CloseWord &d = m_closes[k];
            if (d.venue != c.venue || d.symbol != c.symbol)
                continue;
            later.push_back(&d);
            for (quint64 seq : d.requests)
                if (const SimRequest *r = w.request(seq); r && r->acted)
                    superseded = true;
        }
        if (superseded)
            continue;
        bool skip = false;
        // An exit at the venue that closed something after the close: the venue did it.
        for (const SimExitFired &e : w.exitsFired())
            if (e.symbol == c.symbol && e.seq > c.seq && e.closed > 0)
                skip = true;
        // This close's own close-all refused or never sent: the trader was told, no claim on it.
        for (quint64 seq : c.requests)
            if (const SimRequest *r = w.request(seq);
                r && (r->fault == Fault::refuse || r->fault == Fault::refuseLate || r->fault == Fault::lostBefore))
                skip = true;
        // A close-all held on its way (this one's or an earlier one's) takes whatever stands when it
        // lands.
        for (const SimRequest &r : w.requests())
            if (r.op == SimOp::closePosition && r.symbol == c.symbol
                && (r.fault == Fault::holdRequest || r.fault == Fault::landsLate))
                skip = true;
        if (skip)
            continue;
        // Sent after this close and before a later one of the contract (which reaches it while on
        // its way): that close may take back what it opened.
        const auto reachedLater = [&](const SimFill &f) {
            return std::any_of(later.begin(), later.end(), [&](const CloseWord *d) {
                return f.sentSeq > c.seq && f.sentSeq <= d->seq && f.seq > d->seq;
            });
        };
        const auto afterLater = [&](quint64 sentSeq) {
            return std::any_of(later.begin(), later.end(), [&](const CloseWord *d) { return sentSeq > d->seq; });
        };
        qint64 expected = 0;
        // Fills the desk may take back or leave, each keeping the rule: the held position may
        // stand anywhere between `expected` and `expected` moved by any of them.
        qint64 low = 0, high = 0;
        const auto either = [&](qint64 lots) {
            low += std::min<qint64>(0, lots);
            high += std::max<qint64>(0, lots);
        };
        qint64 running = 0; // the position before each fill
        qint64 entryOpen = 0; // what the close's entries opened after it that nothing took back yet
        const auto takeFromEntries = [&](qint64 lots) {
            if (entryOpen == 0 || (entryOpen > 0) == (lots > 0))
                return qint64(0);
            const qint64 taken = std::min(std::abs(entryOpen), std::abs(lots));
            entryOpen += entryOpen > 0 ? -taken : taken;
            return taken;
        };
        for (const SimFill &f : w.fills()) {
            if (f.symbol != c.symbol)
                continue;
            const qint64 before = running;
            running += f.signedLots;
            if (f.seq <= c.seq)
                continue;
            const bool traders = m_traderOrders.count(f.clientId) > 0;
            if (f.reduceOnly && traders) {
                // The trader's own reduce-only order: the position moves as the trader said.
                expected += f.signedLots;
                const qint64 entrySign = entryOpen > 0 ? 1 : -1;
                if (const qint64 netted = takeFromEntries(f.signedLots))
                    either(entrySign * netted);
                continue;
            }
            if (f.reduceOnly) {
                // The desk's own close of an earlier entry, sent before this close and landing
                // after it (held on its way): it takes what stands when it lands, as a close-all
                // held on its way does, and nothing can call it back. A later close's taking back
                // what its own entries opened is counted here as the trader's.
                if ((!f.clientId.isEmpty() && f.sentSeq <= c.seq) || afterLater(f.sentSeq) || f.venueClose)
                    either(f.signedLots);
                takeFromEntries(f.signedLots);
                continue;
            }
            if (reachedLater(f))
                either(f.signedLots);
            // Sent after the close; or resting at the venue when its fill came (a close does not
            // chase an order once it rests). What an order on its way filled as it arrived is the
            // close's to take back.
            if (f.sentSeq > c.seq || !f.onArrival)
                expected += f.signedLots;
            if (f.sentSeq > c.seq) {
                // Going the other way into what an entry opened before the desk closed it, the
                // trader's order took that back itself: the desk may count it either way.
                const qint64 entrySign = entryOpen > 0 ? 1 : -1;
                if (const qint64 netted = takeFromEntries(f.signedLots))
                    either(entrySign * netted);
                continue;
            }
            if (f.onArrival)
                entryOpen += f.signedLots;
            // An order on its way at the close whose answer the desk got late: by the time it
            // learns the order rests, what it filled meanwhile may have come on arrival or after,
            // which the desk cannot tell apart. Closing it, or leaving it, both keep the rule.
            if (!f.onArrival) {
                const bool late = std::any_of(w.requests().begin(), w.requests().end(), [&](const SimRequest &r) {
                    return r.op == SimOp::place && r.order.clientId == f.clientId && r.fault
                           && (*r.fault == Fault::holdReply || *r.fault == Fault::lostAfter
                               || *r.fault == Fault::holdRequest || *r.fault == Fault::landsLate);
                });
                if (late)
                    either(-f.signedLots);
                continue;
            }
            // Arriving after the trader's own later orders, it went into their position the other
            // way: a reduce-only close cannot take back what it netted there.
            if (before != 0 && (before > 0) != (f.signedLots > 0)) {
                const qint64 netted = std::min(std::abs(before), std::abs(f.signedLots));
                either(f.signedLots > 0 ? netted : -netted);
            }
        }
        const qint64 held = w.position(c.symbol).lots;
        // Said to be left open: what the entries the close reached opened may stand.
        const bool leftSaid = std::any_of(m_leftOpenSaid.begin(), m_leftOpenSaid.end(), [&](const auto &l) {
            return l.first >= c.step && l.second == c.symbol;
        });
        if (leftSaid)
            for (const SimFill &f : w.fills())
                if (f.symbol == c.symbol && f.seq > c.seq && !f.reduceOnly && f.sentSeq <= c.seq && f.onArrival)
                    either(f.signedLots);
        // A reduce-only close takes back only from a position on the entry's side: once fills
        // the other way have turned or flattened it, what the entry opened there cannot be taken.
        for (const SimFill &f : w.fills())
            if (f.symbol == c.symbol && f.seq > c.seq && !f.reduceOnly && f.sentSeq <= c.seq && f.onArrival
                && (held == 0 || (held > 0) != (f.signedLots > 0)))
                either(f.signedLots);
        low += expected;
        high += expected;
        if (held < low || held > high)
            fail(QStringLiteral("close"),
                 QStringLiteral("after the close of %1 on %2 (step %3) the position holds %4 lots; the trader opened "
                                "%5 after it")
                     .arg(c.symbol, displayName(c.venue))
                     .arg(c.step)
                     .arg(held)
                     .arg(expected));
    }
}

void Harness::checkFailuresNamed()
{
    // Every write a venue refused is named to the trader, wherever the desk is when the refusal
    // comes: a line after it carries the venue's words. A refused cancel of an order that was no
    // longer working leaves nothing that could still fill, and may go unsaid.
    for (auto &[id, w] : m_worlds)
        for (const SimRequest &r : w->requests()) {
            if ((r.fault != Fault::refuse && r.fault != Fault::refuseLate) || !r.answered || r.refusal.isEmpty())
                continue;
            if (r.op == SimOp::cancel && !r.targetWorked)
                continue;
            // The halt's own cancel refused after that halt was lifted: its cancels stand no more
            // (the resume said so, or its day ended) and the order works on as its row shows.
            if (r.op == SimOp::cancel && m_haltOnlyCancels.count({id, r.seq})
                && std::any_of(m_haltLifts.begin(), m_haltLifts.end(),
                               [&](int step) { return step >= r.step && step <= r.refusedStep; }))
                continue;
            // The desk's own close of an entry whose refusal came after a later close of the
            // whole contract went: nothing is left that it was to close.
            if (r.op == SimOp::place && !m_traderOrders.count(r.order.clientId)
                && std::any_of(m_closes.begin(), m_closes.end(), [&](const CloseWord &c) {
                       return c.venue == id && c.symbol == r.symbol && c.seq > r.seq
                              && std::any_of(c.requests.begin(), c.requests.end(), [&](quint64 seq) {
                                     const SimRequest *all = w->request(seq);
                                     return all && all->acted;
                                 });
                   }))
                continue;
            // Said after it, or still on screen when it came (the same words said again change
            // nothing there).
            bool named = false;
            const LineSaid *onScreen = nullptr;
            for (const LineSaid &l : m_lines) {
                if (l.step < r.step)
                    onScreen = &l;
                else if (l.text.contains(r.refusal))
                    named = true;
            }
            named = named || (onScreen && onScreen->text.contains(r.refusal));
            if (!named)
                fail(QStringLiteral("failure not named"),
                     QStringLiteral("%1 on %2 %3 (step %4) refused \"%5\", and no line said so")
                         .arg(opName(r.op), displayName(id), r.symbol)
                         .arg(r.step)
                         .arg(r.refusal));
        }
}

void Harness::checkExitsSent()
{
    // An order sent with exits gets them as sent, however it was settled, or a line names what it
    // lacks (on venues whose exits are separate orders, sent after the order's answer). An order
    // whose contract a close reached after it was sent needs none.
    for (auto &[id, w] : m_worlds) {
        if (!w->style().separateExits)
            continue;
        for (const SimRequest &r : w->requests()) {
            if (r.op != SimOp::place || r.order.reduceOnly || (!r.order.takeProfit && !r.order.stopLoss))
                continue;
            const SimOrder *o = w->orderByClientId(r.order.clientId);
            if (!o || o->filled == 0 || w->exitsSentFor().count(r.order.clientId))
                continue;
            const bool closed = std::any_of(m_closes.begin(), m_closes.end(), [&](const CloseWord &c) {
                return c.venue == id && c.symbol == r.symbol && c.seq >= r.seq;
            });
            if (closed)
                continue;
            const QString what = describeOrder(r.order);
            const bool said = std::any_of(m_lines.begin(), m_lines.end(), [&](const LineSaid &l) {
                return l.text.startsWith(what) && l.text.contains(QLatin1String("exits"));
            });
            if (!said)
                fail(QStringLiteral("exits not sent"),
                     QStringLiteral("%1 (%2) on %3 filled %4 lots; its exits were never sent, and no line said so")
                         .arg(what, r.order.clientId, displayName(id))
                         .arg(o->filled));
        }
    }
}

RunResult Harness::run(const std::vector<Step> &steps)
{
    build();
    RunResult result;
    for (std::size_t i = 0; i < steps.size() && !m_failure; ++i) {
        m_step = int(i);
        for (auto &[id, w] : m_worlds)
            w->setStep(m_step);
        if (!m_model->risk().halted())
            m_tripLined = false;
        if (g_trace)
            fprintf(stderr, "%3d %s\n", int(i), qPrintable(describe(steps[i])));
        const bool haltedBefore = m_model->risk().halted();
        execute(steps[i]);
        if (haltedBefore && !m_model->risk().halted())
            m_haltLifts.push_back(m_step);
        if (g_trace) {
            const SimPosition p = here().position(m_model->instrument().symbol);
            const QString owed = ledgerTrace();
            fprintf(stderr, "    = %s %s %s pos %lld sl %s mark %g halted %d%s\n", qPrintable(displayName(m_model->exchange())),
                    live() ? "live" : "paper", qPrintable(m_model->instrument().symbol), (long long)p.lots,
                    here().stopOf(m_model->instrument().symbol) ? qPrintable(QString::number(*here().stopOf(m_model->instrument().symbol))) : "-",
                    here().market(m_model->instrument().symbol).mark, int(m_model->risk().halted()), qPrintable(owed));
        }
        ++result.stats.steps;
    }
    if (!m_failure) {
        m_step = int(steps.size());
        for (auto &[id, w] : m_worlds)
            w->setStep(m_step);
        settle(true);
    }
    result.failure = m_failure;
    for (auto &[id, w] : m_worlds) {
        result.stats.faults += w->faultsInjected();
        result.stats.requests += int(w->requests().size());
        for (const SimRequest &r : w->requests())
            m_digest.addData(QStringLiteral("%1 %2 %3 %4 %5 %6|").arg(opName(r.op), r.symbol, r.order.clientId, r.orderId)
                                 .arg(r.order.qty)
                                 .arg(r.fault ? faultName(*r.fault) : QString())
                                 .toUtf8());
        for (const SimFill &f : w->fills())
            m_digest.addData(QStringLiteral("%1 %2 %3|").arg(f.seq).arg(f.clientId).arg(f.signedLots).toUtf8());
    }
    result.stats.digest = QString::fromLatin1(m_digest.result().toHex());
    return result;
}

// ---- Drawing a trader from a seed ---------------------------------------------------------------

struct Draw {
    std::mt19937_64 rng;
    explicit Draw(std::uint64_t seed) : rng(seed) {}
    int in(int lo, int hi) { return int(std::uniform_int_distribution<int>(lo, hi)(rng)); }
    bool chance(double p) { return std::uniform_real_distribution<double>(0, 1)(rng) < p; }
};

template <typename T, std::size_t N>
T pick(Draw &d, const std::array<T, N> &from)
{
    return from[std::size_t(d.in(0, int(N) - 1))];
}

Step drawFault(Draw &d)
{
    // The faults a venue shows: writes refused with its code, lost before or after acting, answered
    // late, reaching it late or landing after "unknown"; thin books; the second half of a
    // two-request write failing; look-ups that fail or answer late; reads that fail or are taken
    // before a write and answered after it; connections refused.
    const int which = d.in(0, 99);
    if (which < 42) {
        const Fault f = pick(d, std::array{Fault::lostAfter, Fault::lostAfter, Fault::lostBefore, Fault::refuse,
                                           Fault::holdReply, Fault::holdReply, Fault::holdRequest, Fault::landsLate,
                                           Fault::landsLate, Fault::thinBook, Fault::thinBook, Fault::halfFails});
        return {Act::fault, 0, int(f), int(SimOp::place)};
    }
    if (which < 64) {
        const Fault f = pick(d, std::array{Fault::lostAfter, Fault::lostBefore, Fault::refuse, Fault::holdReply,
                                           Fault::holdRequest, Fault::landsLate, Fault::halfFails, Fault::refuseLate});
        const SimOp op = pick(d, std::array{SimOp::cancel, SimOp::cancel, SimOp::cancelAll, SimOp::closePosition,
                                            SimOp::setTPSL});
        return {Act::fault, 0, int(f), int(op)};
    }
    if (which < 78)
        return {Act::fault, 0, int(d.chance(0.5) ? Fault::readFails : Fault::holdReply), int(SimOp::findOrder)};
    if (which < 96)
        return {Act::fault, 0, int(d.chance(0.7) ? Fault::staleRead : Fault::readFails), int(SimOp::snapshot)};
    return {Act::fault, 0, int(Fault::readFails), int(SimOp::connect)};
}

} // namespace

void setTrace(bool on) { g_trace = on; }
void setIgnored(std::set<QString> invariants) { g_ignored = std::move(invariants); }

std::vector<Step> generate(std::uint64_t seed, int count)
{
    Draw d(seed * 0x2545F4914F6CDD1DULL + 0x1234567);
    std::vector<Step> out;
    out.push_back({Act::venue, 0, d.in(0, 4), 0});
    int ladders = 0;
    while (int(out.size()) < count) {
        const int roll = d.in(0, 139);
        const int side = d.in(0, 1);
        Step s;
        if (roll < 10)
            s = {Act::market, side, d.in(1, 9), 0};
        else if (roll < 20)
            s = {Act::limit, side, d.in(1, 9), d.in(-3, 5)};
        else if (roll < 24)
            s = {Act::ladder, side, 20 + ladders++, d.in(2, 4)};
        else if (roll < 25)
            s = {Act::ladderTick, side, 20 + ladders++, d.in(2, 4)};
        else if (roll < 30)
            s = {Act::trigger, side, d.in(1, 9), d.in(1, 6)};
        else if (roll < 32)
            s = {Act::cancelBids};
        else if (roll < 34)
            s = {Act::cancelAsks};
        else if (roll < 37)
            s = {Act::cancelAll};
        else if (roll < 40)
            s = {Act::cancelRow, 0, d.in(0, 5), 0};
        else if (roll < 45)
            s = {Act::closeFlat, 0, d.chance(0.15) ? 1 : 0, 0};
        else if (roll < 47)
            s = {Act::closeRow, 0, d.in(0, 3), 0};
        else if (roll < 51)
            s = {Act::trailSL, 0, d.in(0, 2) > 0 ? 1 : 0, 0};
        else if (roll < 53)
            s = {Act::trailTP, 0, d.in(0, 1), 0};
        else if (roll < 56)
            s = {Act::stopText, side, d.chance(0.3) ? 0 : d.in(5, 40), 0};
        else if (roll < 58)
            s = {Act::tpText, side, d.chance(0.3) ? 0 : d.in(5, 60), 0};
        else if (roll < 60)
            s = {Act::reduceOnly, 0, d.in(0, 2) == 0 ? 1 : 0, 0};
        else if (roll < 61)
            s = {Act::confirmLive, 0, d.in(0, 1), 0};
        else if (roll < 63)
            s = {Act::confirm};
        else if (roll < 65)
            s = {Act::attach};
        else if (roll < 68)
            s = {Act::contract, 0, d.in(0, 2), 0};
        else if (roll < 69)
            s = {Act::venue, 0, d.in(0, 4), 0};
        else if (roll < 71)
            s = {Act::mode, 0, d.in(0, 3) > 0 ? 1 : 0, 0};
        else if (roll < 72)
            s = {Act::halt};
        else if (roll < 73)
            s = {Act::resume};
        else if (roll < 86)
            s = {Act::move, 0, d.chance(0.15) ? d.in(-80, 80) : d.in(-12, 12), 0};
        else if (roll < 92)
            s = {Act::wait, 0, d.chance(0.03) ? 4 * 86400 : d.in(1, 8), 0};
        else if (roll < 124)
            s = drawFault(d);
        else if (roll < 130)
            s = {Act::release};
        else if (roll < 131)
            s = {Act::drop};
        else if (roll < 133)
            s = {Act::settle};
        else
            s = {Act::move, 0, d.in(-12, 12), 0};
        out.push_back(s);
    }
    return out;
}

RunResult run(std::uint64_t seed, const std::vector<Step> &steps)
{
    Harness h(seed);
    return h.run(steps);
}

std::vector<Step> shrink(std::uint64_t seed, std::vector<Step> steps, const Failure &failure)
{
    auto stillFails = [&](const std::vector<Step> &candidate) {
        const RunResult r = run(seed, candidate);
        return r.failure && r.failure->invariant == failure.invariant;
    };
    // Nothing after the failing step matters.
    if (failure.step >= 0 && failure.step + 1 < int(steps.size())) {
        std::vector<Step> cut(steps.begin(), steps.begin() + failure.step + 1);
        if (stillFails(cut))
            steps = std::move(cut);
    }
    // Drop chunks, halving their size, then single steps until none can go.
    for (std::size_t chunk = std::max<std::size_t>(steps.size() / 2, 1); chunk >= 1; chunk /= 2) {
        bool dropped = true;
        while (dropped) {
            dropped = false;
            for (std::size_t at = 0; at < steps.size();) {
                std::vector<Step> candidate;
                candidate.insert(candidate.end(), steps.begin(), steps.begin() + std::ptrdiff_t(at));
                const std::size_t end = std::min(steps.size(), at + chunk);
                candidate.insert(candidate.end(), steps.begin() + std::ptrdiff_t(end), steps.end());
                if (!candidate.empty() && stillFails(candidate)) {
                    steps = std::move(candidate);
                    dropped = true;
                } else {
                    at += chunk;
                }
            }
        }
        if (chunk == 1)
            break;
    }
    return steps;
}

QString describe(const Step &s)
{
    QString comment;
    switch (s.act) {
    case Act::market: comment = QStringLiteral("market %1 %2 lots").arg(sideWord(s.side)).arg(s.a); break;
    case Act::limit: comment = QStringLiteral("limit %1 %2 lots, %3 ticks off the touch").arg(sideWord(s.side)).arg(s.a).arg(s.b); break;
    case Act::ladder: comment = QStringLiteral("ladder %1 %2 lots, %3 levels").arg(sideWord(s.side)).arg(s.a).arg(s.b); break;
    case Act::ladderTick: comment = QStringLiteral("ladder %1 %2 lots, %3 levels, Trail SL toggled as it sends").arg(sideWord(s.side)).arg(s.a).arg(s.b); break;
    case Act::trigger: comment = QStringLiteral("trigger %1 %2 lots, %3 ticks off the mark").arg(sideWord(s.side)).arg(s.a).arg(s.b); break;
    case Act::cancelBids: comment = QStringLiteral("Z"); break;
    case Act::cancelAsks: comment = QStringLiteral("V"); break;
    case Act::cancelAll: comment = QStringLiteral("X"); break;
    case Act::cancelRow: comment = QStringLiteral("cancel order row %1").arg(s.a); break;
    case Act::closeFlat: comment = s.a == 1 ? QStringLiteral("C, and C again at once") : QStringLiteral("C"); break;
    case Act::closeRow: comment = QStringLiteral("Close position row %1").arg(s.a); break;
    case Act::trailSL: comment = QStringLiteral("Trail SL %1").arg(s.a ? QStringLiteral("on") : QStringLiteral("off")); break;
    case Act::trailTP: comment = QStringLiteral("Trail TP %1").arg(s.a ? QStringLiteral("on") : QStringLiteral("off")); break;
    case Act::stopText: comment = s.a ? QStringLiteral("stop-loss %1 ticks for a %2").arg(s.a).arg(sideWord(s.side)) : QStringLiteral("stop-loss cleared"); break;
    case Act::tpText: comment = s.a ? QStringLiteral("take-profit %1 ticks for a %2").arg(s.a).arg(sideWord(s.side)) : QStringLiteral("take-profit cleared"); break;
    case Act::reduceOnly: comment = QStringLiteral("reduce-only %1").arg(s.a ? QStringLiteral("on") : QStringLiteral("off")); break;
    case Act::confirmLive: comment = QStringLiteral("confirm live orders %1").arg(s.a ? QStringLiteral("on") : QStringLiteral("off")); break;
    case Act::confirm: comment = QStringLiteral("confirm the order shown"); break;
    case Act::drop: comment = QStringLiteral("the connection drops"); break;
    case Act::attach: comment = QStringLiteral("Attach TP/SL"); break;
    case Act::contract: comment = kSymbols[std::size_t(std::abs(s.a)) % 3]; break;
    case Act::venue: comment = displayName(ExchangeID(std::abs(s.a) % 5)); break;
    case Act::mode: comment = s.a ? QStringLiteral("live") : QStringLiteral("paper"); break;
    case Act::halt: comment = QStringLiteral("loss beyond the daily limit"); break;
    case Act::resume: comment = QStringLiteral("resume"); break;
    case Act::move: comment = QStringLiteral("price %1 ticks").arg(s.a); break;
    case Act::wait: comment = QStringLiteral("%1 s pass").arg(s.a); break;
    case Act::fault: comment = QStringLiteral("next %1: %2").arg(opName(SimOp(s.b)), faultName(Fault(s.a))); break;
    case Act::release: comment = QStringLiteral("held answers come"); break;
    case Act::settle: comment = QStringLiteral("settle"); break;
    }
    return QStringLiteral("{Act::%1, %2, %3, %4}, // %5").arg(actName(s.act)).arg(s.side).arg(s.a).arg(s.b).arg(comment);
}

QString describe(const std::vector<Step> &steps)
{
    QString out;
    for (const Step &s : steps)
        out += QStringLiteral("    ") + describe(s) + QLatin1Char('\n');
    return out;
}

} // namespace vellandor::sim
