#pragma once
// The life of every order and action the desk sends, kept in one place.
//
// The desk model asks the ledger before every send and tells it what happened (sent, answered,
// lost, looked up, an account read with what that read covers, a cancel or close key, the halt);
// the ledger answers with what is owed now (the cancels and closes to send, the orders to
// announce or to give their trail, the lines to say). It does no I/O and runs no loop: time and
// the account read's count come in with each event, so a table of events tests it whole.
//
// Its rules:
// - The trader's last word reaches everything in flight: a cancel reaches orders on their way
//   and lost ones (cancelled the moment the venue has them), triggers firing and ladders still
//   sending on its side; a close reaches this contract's opening entries on their way.
// - A close owes exactly what the entries it reached opened and no read has shown closed: what
//   the trader opened after the close is never closed by it.
// - A read speaks only of what it covers (its account, and on some venues only the contract the
//   connection was made for): an order of another contract is no news there, and what is owed
//   for it is kept until a read that covers it decides.
// - A fill gets what its order was sent with: an order whose fill a cancel or a close did not
//   stop is given its trail like any placed order, or the line says why not.

#include "models/ExchangeServing.h"
#include "models/Records.h"
#include "platform/Clock.h"

#include <QString>

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <limits>
#include <optional>
#include <vector>

namespace vellandor {

// Where an action's requests go: the venue, mode and contract it trades and, live, the
// connected adapter it trades through. Every venue, contract or mode change starts a new
// generation, so a route never holds again after the desk has left, even when it came back.
struct OrderRoute {
    ExchangeID venue = ExchangeID::bybit;
    TradingMode mode = TradingMode::paper;
    Instrument instrument;
    std::weak_ptr<ExchangeServing> adapter; // live: the connected adapter; paper: none
    quint64 generation = 0;
    MarketRef market() const { return {venue, instrument.symbol}; }
};

// Where the desk trades now, as far as the ledger must know: whose reads it gets and what
// those reads cover.
struct LedgerView {
    bool live = false;      // live mode with a connected adapter
    ExchangeID venue = ExchangeID::bybit;
    QString account;        // the venue's account it trades (a demo account is another)
    QString symbol;         // the contract the connection was made for
    bool readsEveryContract = false;
    // Live, but this connection has not read its account yet: what the account holds is unknown
    // (never flat), so nothing owed there ends on what the desk shows meanwhile.
    bool unread = false;
    bool onAccount(ExchangeID v, const QString &a) const { return live && v == venue && a == account; }
    // Whether an account read of this connection lists orders and positions of `contract`.
    bool covers(ExchangeID v, const QString &a, const QString &contract) const
    {
        return onAccount(v, a) && (readsEveryContract || contract == symbol);
    }
};

class OrderLedger {
public:
    // `newClientId` makes the client order id of each closing order the ledger asks for.
    explicit OrderLedger(std::function<QString()> newClientId = {}) : m_newClientId(std::move(newClientId)) {}

    // What became of one send.
    enum class Placement { placed, refused, notSent, unknown };
    // An order's life: on its way (no answer yet), unknown (its answer was lost), placed
    // (answered, or found), and gone (it left the listing while something is owed for it and
    // how much it filled is not known yet: a look-up tells).
    enum class Phase { onItsWay, unknown, placed, gone };

    struct Own {
        Phase phase = Phase::onItsWay;
        quint64 seq = 0;              // send order: later sends have larger numbers
        ExchangeID venue = ExchangeID::bybit;
        QString account;
        OrderRequest request;
        OrderRoute route;             // the route it was sent on
        std::optional<Order> trigger; // the local trigger whose fire it was
        Date sentAt = 0;
        double settleSeconds = 0;     // how long after sending the venue may still take it
        // Look-ups (unknown and gone).
        bool lookingUp = false;
        quint64 askedOnPass = 0;
        int failedLookups = 0;
        std::optional<QString> lookupFailure;
        // Placed.
        QString orderId;
        Date placedAt = 0;
        bool listed = false;
        double filled = 0;            // the most it is known to have filled
        quint64 seenAt = 0;           // the ledger's clock when last known placed or listed
        std::optional<QString> exitRefusal; // placed without the exits asked with it: why
        // Sent with exits and settled by the listing while the venue could not be asked: it is still
        // looked up, and the look-up that finds it brings them (a venue that sends an order's exits
        // only after its answer sends them then) or names what it lacks.
        bool exitsOwed = false;
        // The trader's word that reached it before the venue showed it.
        bool cancelAsked = false;
        bool haltCancel = false;      // the cancel asked was the halt's alone: a resume withdraws it
        bool haltWithdrawn = false;   // withdrawn while that cancel was on its way: not tried again
        // The venue took a cancel of the whole contract that may have taken it: no cancel of the
        // ledger's goes until a read asked after this stamp lists it working.
        quint64 cancelAfter = 0;
        bool cancelInFlight = false;
        // The venue took a cancel of it through its listing (by this id) before the desk knew it
        // placed: once its answer brings that id, no second cancel goes.
        QString cancelTakenId;
        // A read listed it before its answer came: the venue had it, whatever a later look-up of
        // a venue that forgets untraded orders says.
        bool seenListed = false;
        // A cancel that may have taken it went (a key's, a row's, the halt's or a cancel-all): its
        // leaving the listing says nothing of a fill.
        bool swept = false;
        bool trailInferred = false; // its trail armed from a position on its side, look-ups failing
        // The trader's last close of its contract that the venue took, sent while it stood: the most
        // it may have filled before that close (all of it, until a read asked after the close lists
        // it). Only a fill beyond that surely came after the close, into a position of its own.
        quint64 closeBaseAt = 0;
        double closeBase = 0;
        bool closeBaseRead = false;
        // The most of its fill a read asked after it showed no position on its side (closed, or only
        // ever reducing the other side): that part opened nothing that stands.
        double goneUpTo = 0;
        // On an armed copy: whether its fill guards its side for the trail (some of it surely
        // opened after the trader's last close of the contract).
        bool guards = true;
        bool closeAsked = false;      // a close reached it: what it opens is closed too
        quint64 closeMark = 0;        // the close that reached it
        // A later close of the whole contract is on its way and takes what it opened so far: once
        // that close is taken, nothing is owed for it any more; if it is not, the reach stands.
        quint64 heldFor = 0;
        // Per close mark standing when it was sent or reached: how much of what it opens is not
        // the trader's doing after that close (filled before it, or owed back by its reach). An
        // order not listed at the close may have filled anything up to its size before it.
        struct MarkBase {
            quint64 mark = 0;
            double least = 0;
            double most = 0;
        };
        std::vector<MarkBase> markBases;
    };

    // What a reached entry opened, closed by a reduce-only market order: kept against every read
    // that covers its contract, one request in flight, a refused one tried again.
    struct Reach {
        QString clientId; // of the closing order, made once so a retry is the same order
        ExchangeID venue = ExchangeID::bybit;
        QString account;
        QString symbol;
        Side side = Side::sell; // the closing side
        double qty = 0;         // what the entry opened
        OrderRequest entry;     // the entry as it was sent
        OrderRoute route;       // the route the entry went on
        Instrument instrument;
        quint64 closeMark = 0;
        quint64 madeOnRead = 0;
        quint64 madeAt = 0;     // the ledger's clock when made: only a read asked later sizes it
        int emptyReads = 0;     // covering reads since made that left nothing of it to close
        quint64 emptyOnRead = 0; // the last of them
        int uncertainReads = 0;  // reads it waited for the trader's orders' fills to be known
        double leftOpen = 0;     // what stood on the entry's side that the trader's own may have opened
        bool inFlight = false;
        bool superseded = false; // a later close of the whole contract went while this one was on its way
        bool closedSome = false; // a closing order of it was accepted (and said)
        double sending = 0;      // the size of the closing order on its way (or lost)
        // A later close of the whole contract is on its way: it is not sent meanwhile; it ends once
        // that close is taken, and is owed again if the venue does not take it.
        quint64 heldFor = 0;
        // The closing order's answer was lost: unknown until the venue can no longer take it,
        // never sent again meanwhile; a look-up by its client id settles it.
        bool unknown = false;
        Date sentAt = 0;
        double settleSeconds = 0;
        bool lookingUp = false;
        QString lostWhy;         // what lost the answer, said if it turns out never taken
    };

    // A close of a contract made by the trader or by the trail: what was opened after it is the
    // trader's, never closed by it.
    struct Mark {
        quint64 id = 0;
        quint64 seq = 0; // sends with a larger number came after it
        ExchangeID venue = ExchangeID::bybit;
        QString account;
        QString symbol;
    };

    // A line the desk says about an order, made from the ledger's state.
    struct Line {
        enum class Kind {
            cancelledWhenKnown,   // cancelled once the venue had it
            filledBeforeCancel,   // it filled before the cancel reached it: its position stands
            reducedBeforeCancel,  // a reduce-only order filled before the cancel reached it
            cancelWhenKnownFailed,// the cancel was refused: tried again (`why`)
            cancelWhenKnownGone,  // the cancel was refused and the order no longer works (`why`)
            restsAfterClose,      // it rests after the close reached it: the close does not chase it
            closedWhenFilled,     // what it opened was closed too
            closeWhenFilledFailed,// that close was refused: tried again (`why`)
            leftAfterClose,       // let go with `qty` standing that the trader's own orders may have opened
            notPlaced,            // its lost answer settled as never placed
            notPlacedAtVenue,     // at the venue, but refused or cancelled there
            notPlacedCancelled,   // never placed, and its trigger had been cancelled
            triggerDropped,       // never placed, and its trigger's route is gone
            exitsUnconfirmed,     // settled by the listing, its exits not known sent: the venue not askable (`why`)
            exitsSet,             // a later look-up found it: its exits stand as sent
            exitsRefusedLate,     // the venue refused its exits, said apart from a confirmation (`why`)
        };
        Kind kind = Kind::notPlaced;
        OrderRequest request;
        Instrument instrument;
        std::optional<Order> trigger;
        QString why;
        double qty = 0;
        bool warns = true; // an error line rather than a confirmation
    };

    // What the desk model must do now.
    struct Effects {
        // Placed orders with nothing against them that the desk waited for elsewhere (a late
        // answer, a look-up, a rest after a close): their trail and their confirmation, as an
        // order placed at once gets them.
        std::vector<Own> announce;
        // Fills that a cancel did not stop: their trail as sent (no confirmation of a working order).
        std::vector<Own> arm;
        // A trigger whose order was never placed, to wait again.
        std::vector<Order> rearm;
        std::vector<Line> lines;
        bool rowsMoved = false; // the rows of orders the venue has not shown changed
        bool keep = false;      // cancels or closes may be due now
        void add(Effects other);
    };

    // What an answer means for the send that waited for it.
    struct Answer {
        Placement outcome = Placement::notSent;
        bool cancelAsked = false; // the trader cancelled it (or its side) while it was on its way
        bool closeAsked = false;  // the trader closed its contract while it was on its way
        // The ledger speaks for the order now, so the caller neither announces nor arms it.
        bool handled = false;
        Effects effects;
    };

    // ---- Sending ---------------------------------------------------------------------------
    // Recorded before it leaves, so a cancel or close pressed while it is on its way reaches it.
    void sent(Own own);
    Answer answered(const QString &clientId, Placement outcome, const Order &order, Date now, quint64 reads);

    // ---- Actions still sending (ladders, triggers fired on one pass) ----------------------
    // An action takes its side's cancel count when it starts; a cancel of that side ends it.
    using ActionId = quint64;
    ActionId beginAction(Side side, QString triggerId = {});
    // Whether the action may send its next request (no cancel of its side, or of its trigger's
    // row, since it started).
    bool mayContinue(ActionId id) const;
    // The action has sent everything it will send (a ladder's last level): a cancel now stops
    // nothing of it.
    void sentAll(ActionId id);
    void endAction(ActionId id);
    // A cancel of `side` (both when none): every action on it sends nothing more. True when one
    // still had something to send.
    bool stopActions(std::optional<Side> side);
    // A row's cancel of a trigger that fired and whose order has not gone yet: it never goes.
    bool stopTrigger(const QString &triggerId);

    // ---- The trader's word -----------------------------------------------------------------
    struct ListedRef {
        QString id;
        QString symbol;
    };
    struct CancelReached {
        int asked = 0;                 // on their way or lost: cancelled once known
        std::vector<ListedRef> placed; // placed and not listed yet: cancelled by id with the rest
    };
    // A cancel of the current account's orders (of `side`, or both; of `onlySymbol`, or every
    // contract).
    CancelReached askCancel(const LedgerView &view, std::optional<Side> side, const QString &onlySymbol);
    // A row's cancel of one of the desk's orders, by client id or by the trigger id it fired for,
    // in any mode and on any venue: it is kept until the venue can be asked. Nothing when the
    // ledger has no such order. Otherwise the venue id to cancel now (when placed and the
    // connection reaches it) or an empty id (kept: asked once known or reachable).
    struct RowCancel {
        bool found = false;
        ListedRef now; // empty id: kept
        OrderRequest request;
        Instrument instrument;
    };
    RowCancel askCancelRow(const LedgerView &view, const QString &id);
    // The halt: the current account's opening orders on their way or lost are cancelled once known.
    bool askHaltCancels(const LedgerView &view);
    // The trader resumed `account` from its halt: the cancels the halt alone asked that have not gone
    // are withdrawn (the orders work as the trader sent them; one already placed is announced).
    Effects withdrawHaltCancels(const QString &account);
    // Whether the halt leaves a listed order to the ledger (it is cancelling it already).
    bool cancelling(const QString &venueOrderId) const;
    // The same for an order as listed: matched by its venue id or by the client id the desk gave it,
    // so one listed before its answer is cancelled once.
    bool cancelling(const Order &listed) const;
    // Whether the ledger holds this listed order by client id, not known placed yet (on its way,
    // lost, gone from the listing), with a cancel asked: it cancels it once it knows it placed, so a
    // key's cancel of the listing leaves it to that one cancel.
    bool cancelsOnceKnown(const Order &listed) const;
    // The venue took the trader's cancel of the whole contract: the orders of the desk's it reached
    // that the venue may have had (listed before their answer, or placed and not listed yet) are
    // cancelled by the ledger only once a read asked after now still lists them working.
    void cancelAllTaken(const LedgerView &view, const std::vector<Order> &listed, const std::vector<ListedRef> &placed);
    // A key's cancel of these placed orders of the desk's could not go (the desk left their venue
    // before it was sent): kept, and sent once the desk reaches them again.
    void keepCancels(const std::vector<ListedRef> &orders);
    // A close of `symbol` on the current account: a mark, and the opening entries on their way or
    // lost reached by it. Returns how many it reached.
    int askClose(const LedgerView &view, const QString &symbol);
    // Whether the account may hold a position on `symbol`, so a close of the whole contract goes
    // to the venue: the last read that covers it lists one, or the desk was told of a fill there
    // (an answer, a look-up) after that read was asked, or no read of this connection covers it.
    // `positionsReadAt` is the readStamp() of the read that listed `positions`.
    bool mayHold(const LedgerView &view, const QString &symbol, const std::vector<Position> &positions,
                 quint64 positionsReadAt) const;
    // A close made by the desk itself (the trail's): a mark only. Returns its id.
    quint64 markClose(const LedgerView &view, const QString &symbol);
    // The signed size (long +, short −) of what the trader's orders opened on the mark's contract
    // after mark `markId` (sent after it, or resting then and filled since): the most they may
    // have opened on `side` and the least on the other side, so a close of a `side` entry sized
    // from it never takes what the trader opened.
    double openedSince(quint64 markId, Side side) const;
    void forgetMark(quint64 markId);

    // ---- Reads and look-ups ----------------------------------------------------------------
    // Unknown orders the account read lists by client id (settled as placed by their listing).
    // One sent with exits is left to its look-up while the venue answers look-ups.
    std::vector<std::pair<QString, Order>> listedUnknown(const LedgerView &view, const std::vector<Order> &orders,
                                                         int lookupFailuresShown) const;
    // The read just applied: placed orders it lists are listed, those it no longer lists are done
    // (or gone, when what they filled still matters).
    // `startedAt` is readStamp() taken when the read was asked: it says nothing of an order the
    // desk learnt of after that (a read answered late, after the placement's own answer).
    // `positions`, when given, are the positions the same read lists.
    Effects read(const LedgerView &view, const std::vector<Order> &orders, Date now, quint64 reads,
                 quint64 startedAt = std::numeric_limits<quint64>::max(),
                 const std::vector<Position> *positions = nullptr);
    quint64 readStamp() const { return m_clock; }
    // Whether the desk was told of a fill of `symbol` after the read stamped `readAt` was asked.
    bool fillToldSince(const LedgerView &view, const QString &symbol, quint64 readAt) const;
    // The send count now: orders sent so far have numbers up to it.
    quint64 sendSeq() const { return m_seq; }
    // The trader's close of `symbol`, sent at the ledger clock `at` once `seq` orders had been sent,
    // was taken by the venue: what those orders filled before it went with it.
    void closeTaken(const LedgerView &view, const QString &symbol, quint64 at, quint64 seq);
    // Moves the clock on for something that happened now outside the ledger (the halt's cancel
    // answered taken): a read asked before now says nothing of it, one asked from now on does.
    quint64 tick() { return ++m_clock; }
    // The orders to look up now (unknown or gone, on the current account): one look-up in flight
    // each, at most `most`, the one asked longest ago first.
    std::vector<QString> lookupsToStart(const LedgerView &view, int most);
    struct Lookup {
        std::optional<Order> found;
        std::optional<QString> failure; // the venue could not be asked (its text)
        bool askedLateEnough = false;   // asked once the venue could no longer take it
        bool listing = false;           // the account read's listing, not the venue's answer to a look-up
    };
    // `routeHolds`: whether the route the order was sent on still holds (a trigger waits again
    // only then).
    Effects lookedUp(const QString &clientId, const Lookup &answer, bool routeHolds, Date now, quint64 reads,
                     int lookupFailuresShown);
    // The order turned out placed as `order` (answered, found, listed).
    Effects placed(const QString &clientId, const Order &order, Date now, quint64 reads);

    // ---- What is owed ----------------------------------------------------------------------
    // Cancels to send now: placed orders the trader asked to cancel, reachable through this
    // connection, none in flight. Each is marked in flight.
    std::vector<std::pair<QString, ListedRef>> cancelsDue(const LedgerView &view);
    // `listedWorking`: the latest read (covering it) lists it working.
    Effects cancelAnswered(const LedgerView &view, const QString &clientId, const std::optional<QString> &failure,
                           bool listedWorking, Date now);
    // Closes to send now, each sized to what is still owed: what the entry opened, less what the
    // position no longer holds of it once what the trader opened after the close is set aside.
    // `positions`: the latest read's; `reads`: its count.
    // The trader's close of the whole contract goes out: it takes whatever stands of entries an
    // earlier close reached (they have filled), so those are no longer owed once the venue takes
    // it. Until its answer they are held (not sent); returns the id its answer is told with.
    quint64 closingAll(const LedgerView &view, const QString &symbol);
    // The answer to that close: `taken` ends what it held; otherwise (refused, lost) all of it is
    // owed again, sized from a read asked after this.
    Effects closingAllAnswered(quint64 closingId, bool taken, quint64 reads);
    // `letGo` gets, for each entry let go with part of it perhaps standing, the line that says
    // so and the entry to arm as any fill (what stands of it was sent with its exits).
    // `positionsReadAt` is the readStamp() of the read that listed `positions`.
    std::vector<Reach> closesDue(const LedgerView &view, const std::vector<Position> &positions, quint64 reads,
                                 Effects *letGo = nullptr,
                                 quint64 positionsReadAt = std::numeric_limits<quint64>::max());
    // `sentQty`: what the closing order closed (the size it went out with, when it filled whole).
    Effects closeAnswered(const LedgerView &view, const QString &reachClientId, double sentQty,
                          const std::optional<QString> &failure,
                          const std::vector<Position> &positions, quint64 reads);
    // The closing order's own answer (or a look-up's), read as any order's: filled whole, or in
    // part with the rest taken off the book (what is left stays owed).
    Effects closeAnswered(const LedgerView &view, const QString &reachClientId, const Order &answer,
                          const std::vector<Position> &positions, quint64 reads);
    // What a closing order of `sent` closed by its answer `answer`.
    static double closedBy(const Order &answer, double sent);
    // The closing order's answer was lost and a look-up made at once did not find it: it is
    // unknown until a look-up made once the venue can no longer take it, and never sent again
    // meanwhile.
    void closeLost(const QString &reachClientId, const QString &why, Date sentAt, double settleSeconds);
    // The lost closes to look up now (their client ids, as `id`), one look-up in flight each.
    std::vector<ListedRef> closeLookupsToStart(const LedgerView &view);
    Effects closeLookedUp(const LedgerView &view, const QString &reachClientId, const Lookup &answer,
                          const std::vector<Position> &positions, quint64 reads);

    // ---- Views -----------------------------------------------------------------------------
    const std::vector<Own> &orders() const { return m_orders; }
    const std::vector<Reach> &reaches() const { return m_reaches; }
    const Own *find(const QString &clientId) const;
    int unknownCount() const;
    bool empty() const { return m_orders.empty() && m_reaches.empty(); }
    // The exits of the position of `symbol` may have changed at the venue now: a stop change was
    // answered (taken or not), or an order sent with exits was known placed (they are set on the
    // position as it fills). A read asked before this does not show them as they stand.
    void exitsChanged(ExchangeID venue, const QString &account, const QString &symbol);
    // The readStamp() of the last such change (0: none).
    quint64 exitsSeenAt(ExchangeID venue, const QString &account, const QString &symbol) const;
    // Whether an order sent with exits on `symbol` is not known placed yet (on its way, its answer
    // lost, or gone from the listing): it may fill and set them on the position at any time.
    bool exitsPending(ExchangeID venue, const QString &account, const QString &symbol) const;
    // Whether an order of the route generation `generation` sent with a trail is still to be
    // placed (its trail would be armed then).
    std::optional<MarketRef> pendingTrail(quint64 generation) const;
    // Whether the venue took a cancel of its order `orderId` that no read asked since has spoken of.
    bool cancelTaken(const QString &orderId) const;
    // Whether the ledger's own cancel of the venue's order `orderId` is on its way.
    bool cancelGoing(const QString &orderId) const;
    // The venue took a cancel, by its id `orderId`, of an order it listed with `clientId`: the
    // desk's own record of that order, if any, never cancels it again.
    void cancelTakenByListing(const QString &clientId, const QString &orderId);
    // A cancel went for the venue's order `orderId`, or for every order of `symbol` on the view's
    // account (empty id): whatever of the desk's own it reached may leave the listing unfilled.
    void cancelSent(const LedgerView &view, const QString &symbol, const QString &orderId);

private:
    Own *findMut(const QString &clientId);
    void erase(const QString &clientId);
    // What an order may have opened: at least and at most.
    struct Opening {
        double lower = 0;
        double upper = 0;
    };
    static Opening mayHaveOpened(const Own &o);
    // The part of `opening` that counts for mark `m` as opened by the trader after it.
    static Opening sinceMark(const Own &o, const Opening &opening, quint64 markSeq, quint64 markId);
    // Remembers what a finished order opened for every close mark that may still ask.
    void remember(const Own &o, Opening opened);
    static bool rests(const Order &order);
    // Whether what `o` has filled is known now.
    static bool certainFill(const Own &o);
    // Whether `o` was sent with a trailing leg (what it fills is to be trailed).
    static bool hasTrail(const Own &o);
    static Own armed(const Own &o, double filledNow);
    // The halt's cancel of `o` stands no more: it works on as sent.
    static void dropHaltCancel(Own &o, Effects &effects);
    // Whether a close of `o`'s contract on its account is being reckoned.
    bool markStands(const Own &o) const;
    // Whether what the trader's orders opened since mark `markId` is known exactly.
    bool certain(quint64 markId) const;
    static double signedQty(Side side, double qty) { return side == Side::buy ? qty : -qty; }
    Line lineFor(Line::Kind kind, const Own &o, QString why = {}, bool warns = true) const;
    // A reach ends: it goes, and its close mark with it once nothing else reckons against it.
    void dropReach(std::vector<Reach>::iterator it);

    std::function<QString()> m_newClientId;
    std::vector<Own> m_orders;
    std::vector<Reach> m_reaches;
    std::vector<Mark> m_marks;
    struct Opened {
        quint64 mark = 0;
        Side side = Side::buy;
        Opening opening;
    };
    std::vector<Opened> m_finished; // finished orders' openings since each standing mark
    struct ExitsSeen {
        ExchangeID venue = ExchangeID::bybit;
        QString account;
        QString symbol;
        quint64 at = 0;
    };
    std::vector<ExitsSeen> m_exitsSeen; // one per contract, kept after its orders are done
    // Orders whose cancel the venue took (their id there, and the clock then), until a read asked
    // after it no longer lists them working: a row still listed (by an older read, or a listing
    // that lags) is not cancelled a second time.
    std::vector<std::pair<QString, quint64>> m_cancelTaken;
    std::vector<ExitsSeen> m_fillsTold; // the last fill told of (answer, look-up), one per contract
    // The desk was told of a fill of an order that opens on `o`'s contract.
    void fillTold(const Own &o);
    struct Action {
        ActionId id = 0;
        std::optional<Side> side;
        QString triggerId;
        std::uint64_t epoch = 0;
        bool sentAll = false;
        bool stopped = false;
    };
    std::vector<Action> m_actions;
    std::array<std::uint64_t, 2> m_epochs{}; // bids, asks: bumped by each cancel of that side
    quint64 m_seq = 0;
    quint64 m_clock = 0; // ticks each time an order is known placed or a close is owed
    quint64 m_nextAction = 0;
    quint64 m_nextMark = 0;
    quint64 m_lookupPass = 0;
};

} // namespace vellandor
