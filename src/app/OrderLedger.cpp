#include "app/OrderLedger.h"

#include <algorithm>
#include <cmath>
#include <utility>

namespace vellandor {

namespace {

bool working(const Order &o)
{
    return o.status == OrderStatus::new_ || o.status == OrderStatus::partial;
}

// Sizes closer than this are the same size.
constexpr double kQtyEpsilon = 1e-9;

// Covering reads in a row that show nothing left of a reach before it is let go: the read that
// first follows a fill may have been taken before the venue booked it.
constexpr int kEmptyReadsToForget = 3;

// Reads after a fill became known before a close is sized from one: the first may have been taken
// before the venue booked the fill, or before an earlier close took what stood.
constexpr quint64 kReadsToSize = 2;

// Reads a close waits for the trader's orders' fills to be known before it is let go regardless.
constexpr int kUncertainReads = 40;

} // namespace

void OrderLedger::Effects::add(Effects other)
{
    for (Own &o : other.announce)
        announce.push_back(std::move(o));
    for (Own &o : other.arm)
        arm.push_back(std::move(o));
    for (Order &o : other.rearm)
        rearm.push_back(std::move(o));
    for (Line &l : other.lines)
        lines.push_back(std::move(l));
    rowsMoved = rowsMoved || other.rowsMoved;
    keep = keep || other.keep;
}

// ---- Records ----------------------------------------------------------------------------------

const OrderLedger::Own *OrderLedger::find(const QString &clientId) const
{
    const auto it = std::find_if(m_orders.begin(), m_orders.end(),
                                 [&](const Own &o) { return o.request.clientId == clientId; });
    return it == m_orders.end() ? nullptr : &*it;
}

OrderLedger::Own *OrderLedger::findMut(const QString &clientId)
{
    return const_cast<Own *>(find(clientId));
}

void OrderLedger::erase(const QString &clientId)
{
    // An entry a close reached ends here: unless a reach of what it opened (or another entry)
    // still reckons against that close, the close's reckoning ends with it, so later orders of
    // the contract are no longer counted against it.
    std::vector<quint64> marks;
    for (const Own &o : m_orders)
        if (o.request.clientId == clientId && o.closeAsked)
            marks.push_back(o.closeMark);
    std::erase_if(m_orders, [&](const Own &o) { return o.request.clientId == clientId; });
    for (const quint64 mark : marks)
        forgetMark(mark);
}

int OrderLedger::unknownCount() const
{
    return int(std::count_if(m_orders.begin(), m_orders.end(), [](const Own &o) { return o.phase == Phase::unknown; }));
}

void OrderLedger::exitsChanged(ExchangeID venue, const QString &account, const QString &symbol)
{
    const quint64 at = ++m_clock;
    const auto seen = std::find_if(m_exitsSeen.begin(), m_exitsSeen.end(), [&](const ExitsSeen &e) {
        return e.venue == venue && e.account == account && e.symbol == symbol;
    });
    if (seen == m_exitsSeen.end())
        m_exitsSeen.push_back({venue, account, symbol, at});
    else
        seen->at = at;
}

void OrderLedger::fillTold(const Own &o)
{
    const auto told = std::find_if(m_fillsTold.begin(), m_fillsTold.end(), [&](const ExitsSeen &e) {
        return e.venue == o.venue && e.account == o.account && e.symbol == o.request.symbol;
    });
    if (told == m_fillsTold.end())
        m_fillsTold.push_back({o.venue, o.account, o.request.symbol, m_clock});
    else
        told->at = m_clock;
}

bool OrderLedger::exitsPending(ExchangeID venue, const QString &account, const QString &symbol) const
{
    return std::any_of(m_orders.begin(), m_orders.end(), [&](const Own &o) {
        return o.venue == venue && o.account == account && o.request.symbol == symbol && !o.request.reduceOnly
               && (o.request.stopLoss || o.request.takeProfit) && o.phase != Phase::placed;
    });
}

quint64 OrderLedger::exitsSeenAt(ExchangeID venue, const QString &account, const QString &symbol) const
{
    for (const ExitsSeen &e : m_exitsSeen)
        if (e.venue == venue && e.account == account && e.symbol == symbol)
            return e.at;
    return 0;
}

std::optional<MarketRef> OrderLedger::pendingTrail(quint64 generation) const
{
    for (const Own &o : m_orders)
        if ((o.phase == Phase::onItsWay || o.phase == Phase::unknown) && o.route.generation == generation
            && (o.request.trailingTPOffset || o.request.trailingSLOffset))
            return o.route.market();
    return std::nullopt;
}

bool OrderLedger::cancelTaken(const QString &orderId) const
{
    return std::any_of(m_cancelTaken.begin(), m_cancelTaken.end(),
                       [&](const auto &taken) { return taken.first == orderId; })
           || std::any_of(m_orders.begin(), m_orders.end(), [&](const Own &o) {
                  return !orderId.isEmpty() && o.orderId == orderId && o.cancelTakenId == orderId;
              });
}

bool OrderLedger::cancelGoing(const QString &orderId) const
{
    return std::any_of(m_orders.begin(), m_orders.end(), [&](const Own &o) {
        return !orderId.isEmpty() && o.orderId == orderId && o.cancelInFlight;
    });
}

void OrderLedger::cancelSent(const LedgerView &view, const QString &symbol, const QString &orderId)
{
    for (Own &o : m_orders)
        if (orderId.isEmpty() ? view.onAccount(o.venue, o.account) && o.request.symbol == symbol
                              : !o.orderId.isEmpty() && o.orderId == orderId)
            o.swept = true;
}

void OrderLedger::cancelTakenByListing(const QString &clientId, const QString &orderId)
{
    m_cancelTaken.emplace_back(orderId, ++m_clock);
    Own *o = clientId.isEmpty() ? nullptr : findMut(clientId);
    if (!o) {
        const auto placed = std::find_if(m_orders.begin(), m_orders.end(),
                                         [&](const Own &own) { return own.orderId == orderId; });
        o = placed == m_orders.end() ? nullptr : &*placed;
    }
    if (!o)
        return;
    o->cancelTakenId = orderId;
    o->cancelAsked = true; // never announced as working
    o->haltCancel = false;
}

bool OrderLedger::rests(const Order &order)
{
    return order.type != OrderType::market && working(order);
}

OrderLedger::Opening OrderLedger::mayHaveOpened(const Own &o)
{
    if (o.request.reduceOnly)
        return {}; // it only takes exposure away
    const double qty = o.request.qty;
    switch (o.phase) {
    case Phase::onItsWay:
    case Phase::unknown:
        return {0, qty};
    case Phase::gone:
        return {o.filled, qty};
    case Phase::placed:
        break;
    }
    if (o.request.type == OrderType::market)
        return {qty, qty}; // a market order the venue took has traded
    // Listed, it has filled what the read that listed it says, as the positions of that read do.
    if (o.listed)
        return {o.filled, o.filled};
    return {o.filled, std::max(o.filled, qty)};
}

OrderLedger::Opening OrderLedger::sinceMark(const Own &o, const Opening &opening, quint64 markSeq, quint64 markId)
{
    if (o.seq > markSeq)
        return opening; // sent after the close: all of it is the trader's
    const auto base = std::find_if(o.markBases.begin(), o.markBases.end(),
                                   [&](const Own::MarkBase &b) { return b.mark == markId; });
    if (base == o.markBases.end())
        return {};
    // The least it surely opened after the close, and the most it may have.
    return {std::max(0.0, opening.lower - base->most), std::max(0.0, opening.upper - base->least)};
}

void OrderLedger::remember(const Own &o, Opening opened)
{
    if (o.request.reduceOnly)
        return;
    for (const Mark &m : m_marks) {
        if (m.venue != o.venue || m.account != o.account || m.symbol != o.request.symbol)
            continue;
        const Opening since = sinceMark(o, opened, m.seq, m.id);
        if (since.upper > kQtyEpsilon)
            m_finished.push_back({m.id, o.request.side, since});
    }
}

OrderLedger::Line OrderLedger::lineFor(Line::Kind kind, const Own &o, QString why, bool warns) const
{
    Line line;
    line.kind = kind;
    line.request = o.request;
    line.instrument = o.route.instrument;
    line.trigger = o.trigger;
    line.why = std::move(why);
    line.warns = warns;
    return line;
}

// ---- Sending ----------------------------------------------------------------------------------

void OrderLedger::sent(Own own)
{
    own.phase = Phase::onItsWay;
    own.seq = ++m_seq;
    m_orders.push_back(std::move(own));
}

OrderLedger::Answer OrderLedger::answered(const QString &clientId, Placement outcome, const Order &order, Date now,
                                          quint64 reads)
{
    Answer answer;
    answer.outcome = outcome;
    Own *own = findMut(clientId);
    if (!own)
        return answer;
    answer.cancelAsked = own->cancelAsked;
    answer.closeAsked = own->closeAsked;
    switch (outcome) {
    case Placement::unknown:
        // Kept until a read or a look-up by its client id settles it; nothing is sent again for it.
        own->phase = Phase::unknown;
        answer.effects.rowsMoved = true;
        answer.handled = own->cancelAsked;
        break;
    case Placement::placed:
        own->phase = Phase::placed;
        own->seenAt = ++m_clock;
        own->orderId = order.id;
        own->placedAt = now;
        answer.handled = own->cancelAsked || own->closeAsked;
        answer.effects = placed(clientId, order, now, reads);
        break;
    case Placement::refused:
    case Placement::notSent: {
        // Never at the venue: nothing to cancel or close. A trigger the trader cancelled meanwhile
        // stays cancelled.
        answer.handled = own->cancelAsked;
        answer.effects.rowsMoved = own->cancelAsked;
        erase(clientId);
        break;
    }
    }
    return answer;
}

// ---- Actions ------------------------------------------------------------------------------------

OrderLedger::ActionId OrderLedger::beginAction(Side side, QString triggerId)
{
    Action a;
    a.id = ++m_nextAction;
    a.side = side;
    a.triggerId = std::move(triggerId);
    a.epoch = m_epochs[side == Side::buy ? 0 : 1];
    m_actions.push_back(std::move(a));
    return m_actions.back().id;
}

bool OrderLedger::mayContinue(ActionId id) const
{
    const auto it = std::find_if(m_actions.begin(), m_actions.end(), [&](const Action &a) { return a.id == id; });
    if (it == m_actions.end())
        return false;
    return !it->stopped && m_epochs[*it->side == Side::buy ? 0 : 1] == it->epoch;
}

void OrderLedger::sentAll(ActionId id)
{
    for (Action &a : m_actions)
        if (a.id == id)
            a.sentAll = true;
}

void OrderLedger::endAction(ActionId id)
{
    std::erase_if(m_actions, [&](const Action &a) { return a.id == id; });
}

bool OrderLedger::stopActions(std::optional<Side> side)
{
    bool stopped = false;
    for (const Side s : {Side::buy, Side::sell}) {
        if (side && s != *side)
            continue;
        ++m_epochs[s == Side::buy ? 0 : 1];
        for (Action &a : m_actions)
            if (a.side == s && !a.sentAll && !a.stopped && a.triggerId.isEmpty()) {
                a.stopped = true;
                stopped = true;
            }
    }
    return stopped;
}

bool OrderLedger::stopTrigger(const QString &triggerId)
{
    for (Action &a : m_actions)
        if (!a.triggerId.isEmpty() && a.triggerId == triggerId && !a.sentAll && !a.stopped) {
            a.stopped = true;
            return true;
        }
    return false;
}

// ---- The trader's word --------------------------------------------------------------------------

OrderLedger::CancelReached OrderLedger::askCancel(const LedgerView &view, std::optional<Side> side,
                                                  const QString &onlySymbol)
{
    CancelReached reached;
    for (Own &o : m_orders) {
        if (!view.onAccount(o.venue, o.account) || (side && o.request.side != *side)
            || (!onlySymbol.isEmpty() && o.request.symbol != onlySymbol))
            continue;
        // The trader's own word now: a resume from the halt no longer withdraws it.
        if (o.cancelAsked)
            o.haltCancel = false;
        if (o.phase == Phase::placed) {
            // At the venue by its id but maybe not listed yet: cancelled with the listed ones when
            // this connection reaches its contract, else kept until one does.
            if (o.orderId.isEmpty() || o.cancelAsked)
                continue;
            if (view.covers(o.venue, o.account, o.request.symbol))
                reached.placed.push_back({o.orderId, o.request.symbol});
            else
                o.cancelAsked = true;
            continue;
        }
        if (o.cancelAsked)
            continue;
        // On its way, lost, or gone from the listing while its look-up is out (it may still work):
        // cancelled the moment it is known working, and its trigger goes with it.
        o.cancelAsked = true;
        ++reached.asked;
    }
    return reached;
}

OrderLedger::RowCancel OrderLedger::askCancelRow(const LedgerView &view, const QString &id)
{
    RowCancel row;
    for (Own &o : m_orders) {
        if (o.request.clientId != id && !(o.trigger && o.trigger->id == id))
            continue;
        row.found = true;
        row.request = o.request;
        row.instrument = o.route.instrument;
        if (o.phase == Phase::placed && !o.orderId.isEmpty() && view.covers(o.venue, o.account, o.request.symbol)) {
            row.now = {o.orderId, o.request.symbol};
            return row;
        }
        // Not reachable now (on its way, lost, or the desk is elsewhere): cancelled the moment it
        // is known and reachable.
        o.cancelAsked = true;
        o.haltCancel = false;
        return row;
    }
    return row;
}

bool OrderLedger::askHaltCancels(const LedgerView &view)
{
    bool asked = false;
    for (Own &o : m_orders) {
        // A halt's cancel withdrawn while on its way stands again for this halt.
        if (o.haltWithdrawn && view.onAccount(o.venue, o.account))
            o.haltWithdrawn = false;
        // Placed ones the halt cancels through the listing, and so one gone from it that a look-up
        // finds working: the next read lists it again.
        if (o.request.reduceOnly || o.phase == Phase::placed || o.phase == Phase::gone || o.cancelAsked
            || !view.onAccount(o.venue, o.account))
            continue;
        o.cancelAsked = true;
        o.haltCancel = true;
        asked = true;
    }
    return asked;
}

OrderLedger::Effects OrderLedger::withdrawHaltCancels(const QString &account)
{
    Effects effects;
    for (Own &o : m_orders) {
        // One in flight has gone (if it is refused, it is not tried again); the trader's own
        // cancel stands.
        if (!o.cancelAsked || !o.haltCancel || o.account != account)
            continue;
        if (o.cancelInFlight) {
            o.haltWithdrawn = true;
            continue;
        }
        dropHaltCancel(o, effects);
    }
    return effects;
}

void OrderLedger::dropHaltCancel(Own &o, Effects &effects)
{
    o.cancelAsked = false;
    o.haltCancel = false;
    o.haltWithdrawn = false;
    effects.rowsMoved = true;
    // Placed while the cancel stood, so never announced as working: it works on now.
    if (o.phase == Phase::placed && !o.closeAsked)
        effects.announce.push_back(o);
}

bool OrderLedger::cancelling(const QString &venueOrderId) const
{
    return std::any_of(m_orders.begin(), m_orders.end(), [&](const Own &o) {
        return o.cancelAsked && !o.orderId.isEmpty() && o.orderId == venueOrderId;
    });
}

bool OrderLedger::cancelling(const Order &listed) const
{
    return std::any_of(m_orders.begin(), m_orders.end(), [&](const Own &o) {
        return o.cancelAsked
               && ((!o.orderId.isEmpty() && o.orderId == listed.id)
                   || (!listed.clientId.isEmpty() && o.request.clientId == listed.clientId));
    });
}

bool OrderLedger::cancelsOnceKnown(const Order &listed) const
{
    return std::any_of(m_orders.begin(), m_orders.end(), [&](const Own &o) {
        return o.cancelAsked && o.phase != Phase::placed && !listed.clientId.isEmpty()
               && o.request.clientId == listed.clientId;
    });
}

void OrderLedger::cancelAllTaken(const LedgerView &view, const std::vector<Order> &listed,
                                 const std::vector<ListedRef> &placed)
{
    const quint64 stamp = ++m_clock;
    for (Own &o : m_orders) {
        if (!view.onAccount(o.venue, o.account))
            continue;
        const bool listedEarly = o.phase != Phase::placed && o.cancelAsked
                                 && std::any_of(listed.begin(), listed.end(), [&](const Order &l) {
                                        return !l.clientId.isEmpty() && l.clientId == o.request.clientId;
                                    });
        const bool placedUnlisted = o.phase == Phase::placed && !o.orderId.isEmpty()
                                    && std::any_of(placed.begin(), placed.end(),
                                                   [&](const ListedRef &p) { return p.id == o.orderId; });
        if (!listedEarly && !placedUnlisted)
            continue;
        o.cancelAsked = true;
        o.haltCancel = false;
        o.cancelAfter = stamp;
    }
}

void OrderLedger::keepCancels(const std::vector<ListedRef> &orders)
{
    for (Own &o : m_orders)
        if (o.phase == Phase::placed && !o.orderId.isEmpty()
            && std::any_of(orders.begin(), orders.end(), [&](const ListedRef &r) { return r.id == o.orderId; })) {
            o.cancelAsked = true;
            o.haltCancel = false;
        }
}

quint64 OrderLedger::markClose(const LedgerView &view, const QString &symbol)
{
    Mark mark;
    mark.id = ++m_nextMark;
    mark.seq = m_seq;
    mark.venue = view.venue;
    mark.account = view.account;
    mark.symbol = symbol;
    // What each order standing now has filled is not the trader's doing after this close; what it
    // fills from here on is (an order resting now is never chased by the close).
    for (Own &o : m_orders)
        if (o.venue == mark.venue && o.account == mark.account && o.request.symbol == symbol)
            o.markBases.push_back({mark.id, o.filled, certainFill(o) ? o.filled : std::max(o.filled, o.request.qty)});
    m_marks.push_back(std::move(mark));
    return m_marks.back().id;
}

int OrderLedger::askClose(const LedgerView &view, const QString &symbol)
{
    const quint64 mark = markClose(view, symbol);
    int reached = 0;
    std::vector<quint64> earlier; // closes that reached these entries before: this one owes them now
    for (Own &o : m_orders) {
        if (!view.onAccount(o.venue, o.account) || o.request.symbol != symbol || o.request.reduceOnly
            || o.phase == Phase::placed || o.phase == Phase::gone)
            continue;
        if (o.closeAsked && o.closeMark != mark)
            earlier.push_back(o.closeMark);
        o.closeAsked = true;
        o.closeMark = mark;
        // All it opens is owed back to the close, none of it is the trader's after it.
        for (auto &base : o.markBases)
            if (base.mark == mark)
                base.least = base.most = o.request.qty;
        ++reached;
    }
    if (reached == 0)
        forgetMark(mark);
    for (const quint64 m : earlier)
        forgetMark(m); // unless a reach of it still reckons against it
    return reached;
}

bool OrderLedger::mayHold(const LedgerView &view, const QString &symbol, const std::vector<Position> &positions,
                          quint64 positionsReadAt) const
{
    // No read of this connection speaks of the contract: nothing says it is flat.
    if (view.unread || !view.covers(view.venue, view.account, symbol))
        return true;
    if (std::any_of(positions.begin(), positions.end(), [&](const Position &p) { return p.symbol == symbol && p.qty > 0; }))
        return true;
    // A fill the desk was told of after the read was asked is not in it.
    return fillToldSince(view, symbol, positionsReadAt);
}

bool OrderLedger::fillToldSince(const LedgerView &view, const QString &symbol, quint64 readAt) const
{
    return std::any_of(m_fillsTold.begin(), m_fillsTold.end(), [&](const ExitsSeen &f) {
        return f.venue == view.venue && f.account == view.account && f.symbol == symbol && f.at > readAt;
    });
}

quint64 OrderLedger::closingAll(const LedgerView &view, const QString &symbol)
{
    // Held, not ended: only the venue's taking the close ends what an earlier close owed; a close
    // it refuses (or whose answer is lost) leaves all of it owed, to this close from then on. Its
    // mark is its id: what the trader opens after it is never closed for those entries.
    const quint64 id = markClose(view, symbol);
    for (Reach &r : m_reaches) {
        if (!view.onAccount(r.venue, r.account) || r.symbol != symbol || r.heldFor != 0)
            continue;
        // One already on its way lands before the close or finds nothing to reduce after it; it
        // is not sent again, whatever its answer, once the close is taken.
        if (r.inFlight || r.unknown)
            r.superseded = true;
        r.heldFor = id;
    }
    // An entry an earlier close reached that the venue has already taken (answered, perhaps
    // filled, perhaps resting): this close takes what it has filled; what it fills from here on
    // it fills resting, as the trader's own.
    for (Own &o : m_orders)
        if (o.closeAsked && o.heldFor == 0 && view.onAccount(o.venue, o.account) && o.request.symbol == symbol
            && (o.phase == Phase::placed || o.phase == Phase::gone))
            o.heldFor = id;
    return id;
}

OrderLedger::Effects OrderLedger::closingAllAnswered(quint64 closingId, bool taken, quint64 reads)
{
    Effects effects;
    if (closingId == 0)
        return effects;
    std::vector<quint64> marks;
    if (taken) {
        std::erase_if(m_reaches, [&](Reach &r) {
            if (r.heldFor != closingId)
                return false;
            r.heldFor = 0;
            if (r.inFlight || r.unknown)
                return false; // superseded: dropped once its own answer settles it
            marks.push_back(r.closeMark);
            return true;
        });
        for (Own &o : m_orders)
            if (o.heldFor == closingId) {
                o.heldFor = 0;
                if (o.closeAsked) {
                    o.closeAsked = false;
                    marks.push_back(o.closeMark);
                }
            }
        marks.push_back(closingId);
        for (const quint64 mark : marks)
            forgetMark(mark);
        return effects;
    }
    // Not taken: every close held for it is owed again, now as this close's (the trader's later
    // word on the contract: what stood before it is to be closed, what came after it is the
    // trader's), sized from a read asked after this answer (a close lost after the venue took it
    // shows there; one refused because nothing stood shows the contract flat).
    const quint64 stamp = ++m_clock;
    for (Reach &r : m_reaches)
        if (r.heldFor == closingId) {
            r.heldFor = 0;
            r.superseded = false;
            marks.push_back(std::exchange(r.closeMark, closingId));
            r.madeOnRead = std::max(r.madeOnRead, reads);
            r.madeAt = std::max(r.madeAt, stamp);
            effects.keep = true;
        }
    for (Own &o : m_orders)
        if (o.heldFor == closingId) {
            o.heldFor = 0;
            if (!o.closeAsked)
                continue;
            marks.push_back(std::exchange(o.closeMark, closingId));
            for (auto &base : o.markBases)
                if (base.mark == closingId)
                    base.least = base.most = o.request.qty;
        }
    marks.push_back(closingId);
    for (const quint64 mark : marks)
        forgetMark(mark);
    return effects;
}

void OrderLedger::dropReach(std::vector<Reach>::iterator it)
{
    const quint64 mark = it->closeMark;
    m_reaches.erase(it);
    forgetMark(mark); // unless another reach or order still reckons against it
}

double OrderLedger::openedSince(quint64 markId, Side side) const
{
    const auto mark = std::find_if(m_marks.begin(), m_marks.end(), [&](const Mark &m) { return m.id == markId; });
    if (mark == m_marks.end())
        return 0;
    // The most on `side`, the least on the other: the bound that leaves the trader's own opening
    // out of what a close of a `side` entry takes.
    const auto counted = [&](Side s, const Opening &o) { return signedQty(s, s == side ? o.upper : o.lower); };
    double opened = 0;
    for (const Own &o : m_orders)
        if (o.venue == mark->venue && o.account == mark->account && o.request.symbol == mark->symbol && !o.request.reduceOnly)
            opened += counted(o.request.side, sinceMark(o, mayHaveOpened(o), mark->seq, mark->id));
    for (const Opened &f : m_finished)
        if (f.mark == markId)
            opened += counted(f.side, f.opening);
    return opened;
}

bool OrderLedger::certainFill(const Own &o)
{
    // Listed, or a market order the venue took: what it has filled is known.
    return o.phase == Phase::placed && (o.listed || o.request.type == OrderType::market);
}

void OrderLedger::closeTaken(const LedgerView &view, const QString &symbol, quint64 at, quint64 seq)
{
    for (Own &o : m_orders)
        if (view.onAccount(o.venue, o.account) && o.request.symbol == symbol && !o.request.reduceOnly
            && o.seq <= seq) {
            o.closeBaseAt = at;
            o.closeBase = o.request.qty;
            o.closeBaseRead = false;
        }
}

OrderLedger::Own OrderLedger::armed(const Own &o, double filledNow)
{
    Own copy = o;
    copy.filled = std::max(o.filled, filledNow);
    const double standsNoMore = std::max(o.goneUpTo, o.closeBaseAt != 0 ? o.closeBase : 0.0);
    copy.guards = copy.filled > standsNoMore + kQtyEpsilon;
    return copy;
}

bool OrderLedger::hasTrail(const Own &o)
{
    return !o.request.reduceOnly && (o.request.trailingSLOffset || o.request.trailingTPOffset);
}

bool OrderLedger::markStands(const Own &o) const
{
    return std::any_of(m_marks.begin(), m_marks.end(), [&](const Mark &m) {
        return m.venue == o.venue && m.account == o.account && m.symbol == o.request.symbol;
    });
}

bool OrderLedger::certain(quint64 markId) const
{
    const auto mark = std::find_if(m_marks.begin(), m_marks.end(), [&](const Mark &m) { return m.id == markId; });
    if (mark == m_marks.end())
        return true;
    for (const Own &o : m_orders) {
        if (o.venue != mark->venue || o.account != mark->account || o.request.symbol != mark->symbol
            || o.request.reduceOnly || (o.closeAsked && o.closeMark == markId))
            continue;
        const Opening since = sinceMark(o, mayHaveOpened(o), mark->seq, mark->id);
        if (since.upper - since.lower > kQtyEpsilon)
            return false;
    }
    return true;
}

void OrderLedger::forgetMark(quint64 markId)
{
    const bool inUse = std::any_of(m_reaches.begin(), m_reaches.end(), [&](const Reach &r) { return r.closeMark == markId; })
                       || std::any_of(m_orders.begin(), m_orders.end(), [&](const Own &o) {
                              return o.closeAsked && o.closeMark == markId;
                          });
    if (inUse)
        return;
    std::erase_if(m_marks, [&](const Mark &m) { return m.id == markId; });
    std::erase_if(m_finished, [&](const Opened &f) { return f.mark == markId; });
    for (Own &o : m_orders)
        std::erase_if(o.markBases, [&](const Own::MarkBase &b) { return b.mark == markId; });
}

// ---- Reads and look-ups -------------------------------------------------------------------------

std::vector<std::pair<QString, Order>> OrderLedger::listedUnknown(const LedgerView &view,
                                                                  const std::vector<Order> &orders,
                                                                  int lookupFailuresShown) const
{
    std::vector<std::pair<QString, Order>> listed;
    for (const Own &u : m_orders) {
        if (u.phase != Phase::unknown || !view.covers(u.venue, u.account, u.request.symbol))
            continue;
        // A venue that sends an order's exits only after its answer (Binance) sends them when a
        // look-up finds the order: one sent with exits is settled by its look-up while they answer.
        if ((u.request.takeProfit || u.request.stopLoss) && u.failedLookups < lookupFailuresShown)
            continue;
        for (const Order &o : orders)
            if (!o.clientId.isEmpty() && o.clientId == u.request.clientId)
                listed.push_back({u.request.clientId, o});
    }
    return listed;
}

OrderLedger::Effects OrderLedger::read(const LedgerView &view, const std::vector<Order> &orders, Date now,
                                       quint64 reads,
                                       quint64 startedAt, const std::vector<Position> *positions)
{
    Effects effects;
    // Remembered until a read asked after the cancel no longer lists the order working (a venue's
    // listing may lag its own answer).
    std::erase_if(m_cancelTaken, [&](const auto &taken) {
        return taken.second <= startedAt && std::none_of(orders.begin(), orders.end(), [&](const Order &o) {
                   return o.id == taken.first && working(o);
               });
    });
    std::vector<QString> done;
    std::vector<std::pair<QString, Order>> finals; // what the read shows of them, applied after the walk
    std::vector<QString> restingAfterClose;
    const bool stamped = startedAt != std::numeric_limits<quint64>::max();
    // The read's listing of one of the desk's orders (by the venue's id, or its client id).
    const auto listingOf = [&](const Own &o) {
        return std::find_if(orders.begin(), orders.end(), [&](const Order &v) {
            return v.type != OrderType::trigger
                   && ((!o.orderId.isEmpty() && v.id == o.orderId)
                       || (!v.clientId.isEmpty() && v.clientId == o.request.clientId));
        });
    };
    // Whether the read's positions hold one on the order's side of its contract.
    const auto heldOnSide = [&](const Own &o) {
        return std::any_of(positions->begin(), positions->end(), [&](const Position &p) {
            return p.symbol == o.request.symbol && p.qty > 0 && p.side == o.request.side;
        });
    };
    for (Own &o : m_orders) {
        // A read asked after it was last known on the book that shows no position on its side:
        // what it had filled by then opened nothing that stands (closed since, or it only reduced
        // the other side). Only what it fills after this read is a position of its own to trail.
        if (positions && stamped && hasTrail(o) && startedAt >= o.seenAt && view.covers(o.venue, o.account, o.request.symbol)
            && !heldOnSide(o)) {
            const auto shown = listingOf(o);
            if (shown != orders.end())
                o.goneUpTo = std::max(o.goneUpTo, shown->filledQty);
            else if (o.phase == Phase::gone || (o.phase == Phase::placed && o.listed))
                o.goneUpTo = o.request.qty; // off the book before this read: all it filled came before
        }
        if ((o.phase == Phase::onItsWay || o.phase == Phase::unknown) && !o.request.clientId.isEmpty()
            && view.covers(o.venue, o.account, o.request.symbol)
            && std::any_of(orders.begin(), orders.end(),
                           [&](const Order &v) { return v.clientId == o.request.clientId; }))
            o.seenListed = true;
        // A resting order sent with a trail that left the listing with no cancel of the desk's
        // sent for it, whose look-up cannot be made, while a position stands on its side: as far
        // as the desk can tell it filled, and its trail guards that position rather than nothing
        // (once, when a look-up has failed; one that answers says what it filled).
        if (o.phase == Phase::gone && o.failedLookups > 0 && !o.trailInferred && hasTrail(o) && o.listed
            && !o.closeAsked && !o.cancelAsked && !o.cancelAfter && !o.swept && positions
            && view.covers(o.venue, o.account, o.request.symbol) && heldOnSide(o)) {
            o.trailInferred = true;
            effects.arm.push_back(armed(o, o.request.qty)); // taken as filled: all of it, at most
        }
        // Only a read that lists the order's contract on its account speaks of it, and only one
        // asked after the desk last knew the order placed or listed: an older read answered late
        // would show it missing, or not yet at the venue.
        if (o.phase != Phase::placed || !view.covers(o.venue, o.account, o.request.symbol) || startedAt < o.seenAt)
            continue;
        const auto listed = listingOf(o);
        if (listed != orders.end() && working(*listed)) {
            if (o.orderId.isEmpty())
                o.orderId = listed->id;
            o.listed = true;
            // The first read asked after the trader's close to list it says the most it filled
            // before that close.
            if (o.closeBaseAt != 0 && !o.closeBaseRead && stamped && startedAt >= o.closeBaseAt) {
                o.closeBase = std::min(o.closeBase, listed->filledQty);
                o.closeBaseRead = true;
            }
            // Still working after the contract's cancel-all: that did not take it, this cancel goes.
            if (o.cancelAfter && startedAt >= o.cancelAfter)
                o.cancelAfter = 0;
            o.seenAt = std::max(o.seenAt, startedAt == std::numeric_limits<quint64>::max() ? m_clock : startedAt);
            if (o.closeAsked) {
                // It rests: a close does not chase a resting order. What it filled so far is
                // closed; the rest works as any order the trader placed (unless the trader
                // cancelled it too), and the trader is told.
                finals.push_back({o.request.clientId, *listed});
                if (!o.cancelAsked)
                    restingAfterClose.push_back(o.request.clientId);
            } else {
                // A resting order sent with a trail that fills (some more) gets its trail, or,
                // when the desk has left its route since, the line that nothing trails it.
                if (hasTrail(o) && listed->filledQty > o.filled + kQtyEpsilon)
                    effects.arm.push_back(armed(o, listed->filledQty));
                o.filled = std::max(o.filled, listed->filledQty);
            }
            continue;
        }
        // Listed before and gone now, or never listed once the venue's window has passed: done
        // (filled or cancelled) at the venue.
        const bool over = o.listed || listed != orders.end() || now >= o.placedAt + o.settleSeconds;
        if (!over || o.cancelInFlight)
            continue;
        if (listed != orders.end()) {
            finals.push_back({o.request.clientId, *listed}); // listed as done: what it filled is known
            continue;
        }
        // Gone without a word of what it filled. When that matters (a close or a cancel reached
        // it, or a close of its contract is being reckoned), a look-up by its id tells; otherwise
        // it is done.
        if (o.closeAsked || o.cancelAsked || hasTrail(o) || o.exitsOwed || (!o.request.reduceOnly && markStands(o))) {
            o.phase = Phase::gone;
            o.failedLookups = 0;
            o.lookupFailure.reset();
            continue;
        }
        done.push_back(o.request.clientId);
    }
    for (const auto &[id, order] : finals) {
        // Listed as done: what it filled is what the listing says, and a fill first seen there
        // gets what the order was sent with, as one seen working does.
        if (Own *o = findMut(id))
            o->listed = true;
        effects.add(placed(id, order, now, reads));
    }
    for (const QString &id : restingAfterClose) {
        Own *o = findMut(id);
        if (!o || !o->closeAsked)
            continue;
        o->closeAsked = false;
        // From here on it works as the trader's own: what it fills after this is not the close's.
        for (auto &base : o->markBases)
            if (base.mark == o->closeMark)
                base.least = base.most = o->filled;
        effects.lines.push_back(lineFor(Line::Kind::restsAfterClose, *o));
        // What it filled so far went to the close: as announced, it has opened nothing yet.
        Own shown = *o;
        shown.filled = 0;
        effects.announce.push_back(std::move(shown));
        forgetMark(o->closeMark); // unless a reach of what it filled still reckons against it
    }
    for (const QString &id : done) {
        if (const Own *o = find(id)) {
            // Gone from the listing without a word: it may have filled whole.
            remember(*o, {o->filled, std::max(o->filled, o->request.qty)});
            effects.rowsMoved = effects.rowsMoved || o->cancelAsked;
        }
        erase(id);
    }
    effects.keep = true;
    return effects;
}

std::vector<QString> OrderLedger::lookupsToStart(const LedgerView &view, int most)
{
    const auto askable = [&](const Own &o) {
        return (o.phase == Phase::unknown || o.phase == Phase::gone || (o.phase == Phase::placed && o.exitsOwed))
               && !o.lookingUp && view.onAccount(o.venue, o.account);
    };
    if (std::none_of(m_orders.begin(), m_orders.end(), askable))
        return {};
    ++m_lookupPass;
    std::vector<Own *> chosen;
    for (Own &o : m_orders)
        if (askable(o))
            chosen.push_back(&o);
    std::stable_sort(chosen.begin(), chosen.end(), [](const Own *a, const Own *b) { return a->askedOnPass < b->askedOnPass; });
    if (chosen.size() > std::size_t(std::max(0, most)))
        chosen.resize(std::size_t(std::max(0, most)));
    std::vector<QString> ids;
    for (Own *o : chosen) {
        o->lookingUp = true;
        o->askedOnPass = m_lookupPass;
        ids.push_back(o->request.clientId);
    }
    return ids;
}

OrderLedger::Effects OrderLedger::lookedUp(const QString &clientId, const Lookup &answer, bool routeHolds, Date now,
                                           quint64 reads, int lookupFailuresShown)
{
    Effects effects;
    Own *it = findMut(clientId);
    if (!it || (it->phase != Phase::unknown && it->phase != Phase::gone && !(it->phase == Phase::placed && it->exitsOwed)))
        return effects; // a read settled it meanwhile
    it->lookingUp = false;
    const std::optional<QString> lastFailure = it->lookupFailure;
    if (answer.failure) {
        const bool shownBefore = it->failedLookups >= lookupFailuresShown;
        ++it->failedLookups;
        const bool changed = it->failedLookups >= lookupFailuresShown && (!shownBefore || it->lookupFailure != answer.failure);
        it->lookupFailure = answer.failure;
        effects.rowsMoved = changed;
        return effects;
    }
    if (it->failedLookups > 0) {
        effects.rowsMoved = it->failedLookups >= lookupFailuresShown;
        it->failedLookups = 0;
        it->lookupFailure.reset();
    }
    if (it->exitsOwed && answer.found && !answer.listing) {
        // The venue answered for it at last: what that answer brought of its exits (a venue that
        // sends them only after the order's answer sends them now) is known, and said.
        it->exitsOwed = false;
        exitsChanged(it->venue, it->account, it->request.symbol);
        const std::optional<QString> refused = answer.found->exitRefusal;
        effects.lines.push_back(lineFor(refused ? Line::Kind::exitsRefusedLate : Line::Kind::exitsSet, *it,
                                        refused.value_or(QString()), refused.has_value()));
    }
    if (it->phase == Phase::placed) {
        // Its exits were owed: the reads follow the order itself. A venue that has no such order
        // once it could no longer take it has nothing to send them with.
        if (it->exitsOwed && !answer.found && answer.askedLateEnough)
            it->exitsOwed = false;
        return effects;
    }
    if (it->phase == Phase::gone) {
        // It was placed: the look-up tells what it filled. Not found at all: it left no trace of
        // a fill, and nothing is owed.
        if (answer.found) {
            Order final = *answer.found;
            if (working(final)) {
                it->phase = Phase::placed; // still working after all: the next reads follow it
                it->seenAt = ++m_clock;
                effects.keep = it->cancelAsked; // a cancel asked while it was out of sight goes now
                return effects;
            }
            effects.add(placed(clientId, final, now, reads));
            return effects;
        }
        if (answer.askedLateEnough) {
            remember(*it, {it->filled, it->filled});
            effects.rowsMoved = effects.rowsMoved || it->cancelAsked;
            erase(clientId);
        }
        return effects;
    }
    const bool placedAtVenue = answer.found
                               && !((answer.found->status == OrderStatus::cancelled
                                     || answer.found->status == OrderStatus::rejected)
                                    && !(answer.found->filledQty > 1e-12));
    if (placedAtVenue) {
        // Exactly what an order placed at once gets (its trail, its confirmation), unless the
        // trader cancelled it or closed its contract meanwhile: then the ledger says what it does.
        const Order found = *answer.found;
        Own before = *it;
        if (!found.id.isEmpty())
            before.orderId = found.id;
        before.exitRefusal = found.exitRefusal;
        if (before.placedAt == 0)
            before.placedAt = now;
        before.filled = std::max(before.filled, found.filledQty);
        if (!before.cancelAsked && !before.closeAsked)
            effects.announce.push_back(before);
        effects.add(placed(clientId, found, now, reads));
        // Settled by the listing while the venue cannot be asked: a venue that sends an order's
        // exits only after its answer or a look-up (Binance) has not sent them, and a listing does
        // not tell. The line names them, and the order is still looked up for them.
        const OrderRequest &r = before.request;
        const bool exitsAsked = !r.reduceOnly && (r.takeProfit || r.stopLoss);
        if (answer.listing && exitsAsked && !found.exitRefusal) {
            effects.lines.push_back(lineFor(Line::Kind::exitsUnconfirmed, before, lastFailure.value_or(QString())));
            if (Own *still = findMut(clientId))
                still->exitsOwed = true;
        }
        effects.rowsMoved = true;
        return effects;
    }
    if (!answer.found && !answer.askedLateEnough)
        return effects; // nothing known yet: asked again on a later pass
    const Own order = *it;
    erase(clientId);
    effects.rowsMoved = true;
    if (answer.found) {
        // At the venue, but refused or cancelled there: it did not trade, and is not sent again.
        effects.lines.push_back(lineFor(Line::Kind::notPlacedAtVenue, order));
        return effects;
    }
    // Not found, yet the venue listed it or took a cancel of it by its id: it was there, and went
    // without trading (a venue forgets such an order after a while). It is not "not placed".
    if (!order.cancelTakenId.isEmpty() || order.seenListed) {
        remember(order, {order.filled, order.filled});
        effects.lines.push_back(lineFor(Line::Kind::notPlacedAtVenue, order));
        return effects;
    }
    // The venue never had it. A fired trigger waits again only on the route it fired on and only
    // when the trader has not cancelled it meanwhile.
    if (order.trigger && order.cancelAsked) {
        effects.lines.push_back(lineFor(Line::Kind::notPlacedCancelled, order));
        return effects;
    }
    if (order.trigger && !routeHolds) {
        effects.lines.push_back(lineFor(Line::Kind::triggerDropped, order));
        return effects;
    }
    if (order.trigger)
        effects.rearm.push_back(*order.trigger);
    effects.lines.push_back(lineFor(Line::Kind::notPlaced, order));
    return effects;
}

OrderLedger::Effects OrderLedger::placed(const QString &clientId, const Order &order, Date now, quint64 reads)
{
    Effects effects;
    Own *own = findMut(clientId);
    if (!own)
        return effects;
    const bool wasGone = own->phase == Phase::gone;
    const bool wasShown = own->phase == Phase::unknown || wasGone || own->cancelAsked;
    own->phase = Phase::placed;
    own->seenAt = ++m_clock;
    if (!own->request.reduceOnly && (own->request.stopLoss || own->request.takeProfit))
        exitsChanged(own->venue, own->account, own->request.symbol);
    if (!order.id.isEmpty())
        own->orderId = order.id;
    if (order.exitRefusal)
        own->exitRefusal = order.exitRefusal;
    if (own->placedAt == 0)
        own->placedAt = now;
    // What it opened so far: a market order all of it (the venue may answer before it reports the
    // fill), a resting one what it has filled.
    const bool marketOrder = own->request.type == OrderType::market || order.type == OrderType::market;
    const double filledNow = std::max(own->filled, order.filledQty);
    const double opened = filledNow > 1e-12 ? filledNow : marketOrder ? own->request.qty : 0.0;
    const bool stillRests = !marketOrder && working(order);
    // What it had opened before (a close already took that part).
    const double closedBefore = own->filled;
    own->filled = opened;
    if (!own->request.reduceOnly && opened > closedBefore + kQtyEpsilon)
        fillTold(*own); // held on its contract until a read asked after now shows it
    const bool closeAsked = own->closeAsked && opened > closedBefore + kQtyEpsilon;
    if (closeAsked) {
        // The trader closed this contract while it was on its way: what it opened goes too.
        Reach reach;
        reach.clientId = m_newClientId ? m_newClientId() : own->request.clientId + QStringLiteral("c");
        reach.venue = own->venue;
        reach.account = own->account;
        reach.symbol = own->request.symbol;
        reach.side = own->request.side == Side::buy ? Side::sell : Side::buy;
        reach.qty = opened - closedBefore;
        reach.entry = own->request;
        reach.route = own->route;
        reach.instrument = own->route.instrument;
        reach.closeMark = own->closeMark;
        reach.madeOnRead = reads;
        reach.madeAt = ++m_clock;
        reach.heldFor = own->heldFor;
        m_reaches.push_back(std::move(reach));
        effects.keep = true;
    }
    // Closed, yet it filled as sent: its trail is given as any fill's, so what stands beside it when
    // the close cannot take it all (the contract's close refused) is guarded as it would be had the
    // close come just after its answer, and no switch reads on over a position nothing trails.
    if (closeAsked && hasTrail(*own))
        effects.arm.push_back(armed(*own, opened));
    const bool cancelAsked = own->cancelAsked;
    // The cancel came too late for what had already filled: that stands as a position (or, for a
    // reduce-only order, it has reduced one), and it gets what it was sent with.
    if (cancelAsked && opened > closedBefore + kQtyEpsilon && !own->closeAsked) {
        effects.lines.push_back(lineFor(own->request.reduceOnly ? Line::Kind::reducedBeforeCancel
                                                                : Line::Kind::filledBeforeCancel,
                                        *own));
        // Not announced, so its confirmation cannot name the exits the venue refused: this line does.
        if (order.exitRefusal && !own->request.reduceOnly)
            effects.lines.push_back(lineFor(Line::Kind::exitsRefusedLate, *own, *order.exitRefusal));
        if (!own->request.reduceOnly)
            effects.arm.push_back(armed(*own, opened));
    }
    // A resting order sent with a trail, seen filling only now (after its answer): its fill gets
    // the trail, or the line that nothing trails it.
    if (!cancelAsked && !own->closeAsked && hasTrail(*own) && (own->listed || wasGone)
        && opened > closedBefore + kQtyEpsilon)
        effects.arm.push_back(armed(*own, opened));
    if (!stillRests) {
        // Done for the ledger once it no longer rests (a market order has traded).
        remember(*own, {opened, opened});
        erase(clientId);
    } else if (cancelAsked) {
        effects.keep = true; // cancelled now, never announced as working
    }
    effects.rowsMoved = effects.rowsMoved || wasShown;
    return effects;
}

// ---- What is owed -------------------------------------------------------------------------------

std::vector<std::pair<QString, OrderLedger::ListedRef>> OrderLedger::cancelsDue(const LedgerView &view)
{
    std::vector<std::pair<QString, ListedRef>> due;
    for (Own &o : m_orders) {
        if (!o.cancelAsked || o.phase != Phase::placed || o.orderId.isEmpty() || o.cancelInFlight || o.cancelAfter
            || !view.covers(o.venue, o.account, o.request.symbol))
            continue;
        // Cancelled already through its listing: a read that no longer lists it settles it.
        if (o.cancelTakenId == o.orderId)
            continue;
        o.cancelInFlight = true; // marked before the first goes: an answer may come at once
        due.push_back({o.request.clientId, {o.orderId, o.request.symbol}});
    }
    return due;
}

OrderLedger::Effects OrderLedger::cancelAnswered(const LedgerView &view, const QString &clientId,
                                                 const std::optional<QString> &failure, bool listedWorking, Date now)
{
    Effects effects;
    Own *it = findMut(clientId);
    if (!it)
        return effects;
    it->cancelInFlight = false;
    if (!failure) {
        it->haltCancel = false; // it has gone: a resume no longer withdraws it
        if (!it->orderId.isEmpty())
            m_cancelTaken.emplace_back(it->orderId, ++m_clock);
        effects.lines.push_back(lineFor(Line::Kind::cancelledWhenKnown, *it, {}, false));
        effects.rowsMoved = true;
        // Cancelled, but it may have filled part before: when what it filled is owed something (a
        // close that reached it, the trail it was sent with) or counts in a close's reckoning of
        // its contract, a look-up tells how much.
        const bool fillMatters = !it->request.reduceOnly
                                 && (it->closeAsked || it->request.trailingSLOffset || it->request.trailingTPOffset
                                     || markStands(*it));
        if (fillMatters) {
            it->phase = Phase::gone;
            it->failedLookups = 0;
            it->lookupFailure.reset();
            return effects;
        }
        remember(*it, {it->filled, it->filled});
        erase(clientId);
        return effects;
    }
    // Refused after the halt that asked it was lifted: the halt's cancel stands no more, and the
    // order works on as the trader's own (announced, as a withdrawal does).
    if (it->haltCancel && it->haltWithdrawn) {
        dropHaltCancel(*it, effects);
        return effects;
    }
    // Refused: once a read that covers it shows it no longer working after the venue's window, it
    // has filled or gone (a look-up tells which); otherwise it is tried again on a later read.
    const bool covered = view.covers(it->venue, it->account, it->request.symbol);
    if (covered && !listedWorking && now >= it->placedAt + it->settleSeconds) {
        effects.lines.push_back(lineFor(Line::Kind::cancelWhenKnownGone, *it, *failure));
        it->phase = Phase::gone;
        it->failedLookups = 0;
        effects.rowsMoved = true;
        return effects;
    }
    effects.lines.push_back(lineFor(Line::Kind::cancelWhenKnownFailed, *it, *failure));
    return effects;
}

namespace {

double heldSigned(const std::vector<Position> &positions, const QString &symbol)
{
    double held = 0;
    for (const Position &p : positions)
        if (p.symbol == symbol && p.qty > 0)
            held += p.side == Side::buy ? p.qty : -p.qty;
    return held;
}

} // namespace

std::vector<OrderLedger::Reach> OrderLedger::closesDue(const LedgerView &view, const std::vector<Position> &positions,
                                                       quint64 reads, Effects *letGo,
                                                       quint64 positionsReadAt)
{
    std::vector<Reach> due;
    // An account this connection has not read yet is no observation: nothing is sized or ended on it.
    if (view.unread)
        return due;
    std::vector<QString> settled;
    const auto sameContract = [](const Reach &a, const Reach &b) {
        return a.venue == b.venue && a.account == b.account && a.symbol == b.symbol;
    };
    // What this pass has already sized against each contract's position: one position holds
    // every entry's part, so two entries never both count the same lots as theirs.
    std::vector<std::pair<const Reach *, double>> sized;
    for (Reach &r : m_reaches) {
        // Sized from a read made after the entry's fill was known, by a connection that lists
        // its contract.
        if (r.inFlight || r.unknown || r.heldFor != 0 || !view.covers(r.venue, r.account, r.symbol)
            || reads < r.madeOnRead + kReadsToSize || positionsReadAt < r.madeAt)
            continue;
        // While another close of the contract is on its way (or lost), the read does not show what it took.
        if (std::any_of(m_reaches.begin(), m_reaches.end(),
                        [&](const Reach &o) { return &o != &r && (o.inFlight || o.unknown) && sameContract(o, r); }))
            continue;
        double taken = 0;
        for (const auto &[other, qty] : sized)
            if (sameContract(*other, r))
                taken += signedQty(other->side, qty);
        // What the position still holds of what was there before the close: all of it but what
        // the trader opened after the close. Only that can be this entry's.
        const Side entrySide = r.side == Side::sell ? Side::buy : Side::sell;
        const double held = heldSigned(positions, r.symbol) + taken;
        const double before = held - openedSince(r.closeMark, entrySide);
        const double ofEntry = entrySide == Side::buy ? std::max(0.0, before) : std::max(0.0, -before);
        // A reduce-only close takes only a position on the entry's side: an entry that went into
        // a position the other way has nothing of its own left standing.
        const double onEntrySide = entrySide == Side::buy ? std::max(0.0, held) : std::max(0.0, -held);
        const double owed = std::min({r.qty, ofEntry, onEntrySide});
        // The venue does not say whether an order of the trader's filled before the close or
        // after it, so what stands of theirs and this entry's cannot be told apart: the desk
        // never sells what may be the trader's, and says what it left once it lets the entry go.
        r.leftOpen = std::max(0.0, std::min(r.qty, onEntrySide) - owed);
        if (owed <= kQtyEpsilon && std::abs(taken) > kQtyEpsilon)
            continue; // another entry's close this pass takes what stands: this one waits for a read after it
        if (owed <= kQtyEpsilon) {
            // Nothing of it stands: a read shows it closed already (by the close itself, when the
            // entry filled before it). A read may lag a fill, so it takes a few to let it go, and
            // none counts while what the trader's own orders opened is not known yet (it may be
            // what hides the entry's part), unless that takes far too long.
            // A flat contract, read after the entry's fill was known, hides nothing: whatever closed
            // the entry's part (the close, a stop at the venue, the trader's own orders), all that
            // stands later was opened later. Waiting longer would count the trader's next order
            // as the entry's.
            if (std::abs(heldSigned(positions, r.symbol)) <= kQtyEpsilon) {
                r.leftOpen = 0;
                settled.push_back(r.clientId);
                continue;
            }
            if (reads != r.emptyOnRead && !certain(r.closeMark) && ++r.uncertainReads < kUncertainReads) {
                r.emptyOnRead = reads;
                continue;
            }
            if (reads != r.emptyOnRead) {
                r.emptyOnRead = reads;
                if (++r.emptyReads >= kEmptyReadsToForget)
                    settled.push_back(r.clientId);
            }
            continue;
        }
        r.emptyReads = 0;
        r.inFlight = true;
        r.sending = owed;
        sized.emplace_back(&r, owed);
        Reach send = r;
        send.qty = owed;
        due.push_back(std::move(send));
    }
    for (const QString &id : settled) {
        const auto it = std::find_if(m_reaches.begin(), m_reaches.end(), [&](const Reach &r) { return r.clientId == id; });
        if (it == m_reaches.end())
            continue;
        if (letGo && it->leftOpen > kQtyEpsilon) {
            Own entry;
            entry.venue = it->venue;
            entry.account = it->account;
            entry.request = it->entry;
            entry.route = it->route;
            entry.route.instrument = it->instrument;
            Line line = lineFor(Line::Kind::leftAfterClose, entry);
            line.qty = it->leftOpen;
            letGo->lines.push_back(std::move(line));
            if (hasTrail(entry))
                letGo->arm.push_back(std::move(entry));
        }
        dropReach(it);
    }
    return due;
}

OrderLedger::Effects OrderLedger::closeAnswered(const LedgerView &view, const QString &reachClientId,
                                                double sentQty, const std::optional<QString> &failure,
                                                const std::vector<Position> &positions, quint64 reads)
{
    Effects effects;
    const auto it = std::find_if(m_reaches.begin(), m_reaches.end(),
                                 [&](const Reach &r) { return r.clientId == reachClientId; });
    if (it == m_reaches.end())
        return effects;
    it->inFlight = false;
    it->unknown = false;
    it->lookingUp = false;
    // Superseded by a close of the whole contract the venue has taken: that close took what stood.
    // While that close is still on its way this answer counts as any.
    if (it->superseded && it->heldFor == 0) {
        dropReach(it);
        return effects;
    }
    Own entry;
    entry.request = it->entry;
    entry.route.instrument = it->instrument;
    if (!failure) {
        // The other entries' closes of this contract are sized from a read that shows what this took.
        const quint64 stamp = ++m_clock;
        for (Reach &other : m_reaches)
            if (&other != &*it && other.venue == it->venue && other.account == it->account && other.symbol == it->symbol) {
                other.madeOnRead = std::max(other.madeOnRead, reads);
                other.madeAt = stamp;
            }
        if (sentQty <= kQtyEpsilon) {
            // Taken by the venue and then cancelled unfilled: the same client id cannot go again.
            it->clientId = m_newClientId ? m_newClientId() : it->clientId + QStringLiteral("r");
            it->madeOnRead = reads;
            it->madeAt = stamp;
            return effects;
        }
        // "Closed too" only once a closing order filled all it went out with; one cut short (the rest
        // taken off the book) leaves that rest owed, closed again on a later read.
        const bool whole = sentQty >= it->sending - kQtyEpsilon;
        if (!it->closedSome && whole) {
            effects.lines.push_back(lineFor(Line::Kind::closedWhenFilled, entry, {}, false));
            it->closedSome = true;
        }
        it->qty -= sentQty;
        if (it->qty > kQtyEpsilon) {
            // Sized down by what the position held of it then: the rest stays owed, as a new
            // order, until a later read shows it closed too.
            it->clientId = m_newClientId ? m_newClientId() : it->clientId + QStringLiteral("r");
            it->madeOnRead = reads;
            it->madeAt = stamp;
            it->emptyReads = 0;
            return effects;
        }
        dropReach(it);
        return effects;
    }
    // Refused: tried again on a later read while the position stands; once a read that covers its
    // contract, made after it was asked, shows none, there is nothing left to close.
    const bool covered = view.covers(it->venue, it->account, it->symbol);
    const bool stands = std::any_of(positions.begin(), positions.end(),
                                    [&](const Position &p) { return p.symbol == it->symbol && p.qty > 0; });
    if (covered && !view.unread && !stands && reads > it->madeOnRead) {
        dropReach(it);
        return effects;
    }
    effects.lines.push_back(lineFor(Line::Kind::closeWhenFilledFailed, entry, *failure));
    return effects;
}

double OrderLedger::closedBy(const Order &answer, double sent)
{
    // A figure of what it filled is what it closed; a market order taken with no figure has
    // traded whole, unless the venue says it ended (cancelled, refused) or only part traded.
    if (answer.filledQty > 1e-12)
        return std::min(sent, answer.filledQty);
    if (answer.status == OrderStatus::cancelled || answer.status == OrderStatus::rejected
        || answer.status == OrderStatus::partial)
        return 0;
    return sent;
}

OrderLedger::Effects OrderLedger::closeAnswered(const LedgerView &view, const QString &reachClientId,
                                                const Order &answer, const std::vector<Position> &positions,
                                                quint64 reads)
{
    const auto it = std::find_if(m_reaches.begin(), m_reaches.end(),
                                 [&](const Reach &r) { return r.clientId == reachClientId; });
    if (it == m_reaches.end())
        return {};
    const double sent = it->sending > kQtyEpsilon ? it->sending : it->qty;
    return closeAnswered(view, reachClientId, closedBy(answer, sent), std::nullopt, positions, reads);
}

void OrderLedger::closeLost(const QString &reachClientId, const QString &why, Date sentAt, double settleSeconds)
{
    for (Reach &r : m_reaches)
        if (r.clientId == reachClientId) {
            r.inFlight = false;
            r.unknown = true;
            r.lookingUp = false;
            r.sentAt = sentAt;
            r.settleSeconds = settleSeconds;
            r.lostWhy = why;
        }
}

std::vector<OrderLedger::ListedRef> OrderLedger::closeLookupsToStart(const LedgerView &view)
{
    std::vector<ListedRef> asked;
    for (Reach &r : m_reaches)
        if (r.unknown && !r.lookingUp && view.onAccount(r.venue, r.account)) {
            r.lookingUp = true;
            asked.push_back({r.clientId, r.symbol});
        }
    return asked;
}

OrderLedger::Effects OrderLedger::closeLookedUp(const LedgerView &view, const QString &reachClientId,
                                                const Lookup &answer, const std::vector<Position> &positions,
                                                quint64 reads)
{
    Effects effects;
    const auto it = std::find_if(m_reaches.begin(), m_reaches.end(),
                                 [&](const Reach &r) { return r.clientId == reachClientId; });
    if (it == m_reaches.end() || !it->unknown)
        return effects;
    it->lookingUp = false;
    if (answer.failure)
        return effects; // not known either way: asked again on a later pass
    if (answer.found)
        return closeAnswered(view, reachClientId, *answer.found, positions, reads);
    if (!answer.askedLateEnough)
        return effects; // the venue may still take it
    // The venue never took it: owed again, sized from a read asked after this.
    it->unknown = false;
    if (it->superseded && it->heldFor == 0) {
        dropReach(it);
        return effects;
    }
    it->madeOnRead = std::max(it->madeOnRead, reads);
    it->madeAt = ++m_clock;
    if (it->heldFor != 0)
        return effects; // a close of the whole contract on its way decides whether it goes again
    Own entry;
    entry.request = it->entry;
    entry.route.instrument = it->instrument;
    effects.lines.push_back(lineFor(Line::Kind::closeWhenFilledFailed, entry, it->lostWhy));
    effects.keep = true;
    return effects;
}

} // namespace vellandor
