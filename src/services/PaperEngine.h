#pragma once
// The local matching engine of paper mode: a simulated USDT account with positions, working
// orders and fills, matched against either the venue's public book (fed by the desk's pump) or
// a book the engine simulates itself around a random-walk mid price.
//
// Plain synchronous class: no lock, no task, no signal. The desk model calls it from the GUI
// thread only. Randomness and time come from the injected sources, so a seeded engine with a
// manual clock replays exactly.
//
// The engine has one book: the current instrument's. Positions and working orders of any other
// symbol are never matched, triggered, exited, liquidated or re-marked until their symbol is
// current again (and the book belongs to it); meanwhile they keep their last mark.

#include "platform/ExchangeError.h"
#include "models/Records.h"
#include "platform/Clock.h"

#include <optional>
#include <vector>

namespace vellandor {

class PaperEngine {
public:
    static constexpr double takerFee = 0.00055;
    static constexpr double makerFee = 0.0002;
    static constexpr int bookDepth = 18;

    // Null sources mean a fresh entropy-seeded RandomSource and the system clock.
    PaperEngine(const Instrument &instrument, double startingEquity, RandomPtr rng = nullptr,
                ClockPtr clock = nullptr);

    // A new session on the same engine: account, positions, orders, fills and trailing
    // offsets cleared. Leverage, the book source and the ticker's last and mark stay.
    void reset(const Instrument &instrument, double startingEquity);
    // Switches the traded contract. A new symbol restarts the price path at its paper start
    // price; positions and working orders of the previous symbol stay.
    void setInstrument(const Instrument &instrument);
    // The market fed so far (book, last trade, mark) no longer describes the contract: another
    // venue's feed takes over. Until the new feed's book arrives there is nothing to fill from;
    // the simulated book belongs to no venue and stays.
    void forgetMarket();

    // One step of the simulated market (random walk, new book, matching, exits, marking).
    void tick();
    // One pass of the public feed: an empty side keeps the previous side.
    void applyMarket(const OrderBook &book, const Ticker &ticker);

    // Orders that open or add are margined against `available` (equity less the margin in use);
    // what only closes the position, and any reduce-only order, needs none.
    // Throws ExchangeError::rejected for refusals ("Quantity too small", "Insufficient margin",
    // "Trigger price required", "Invalid price", "Reduce-only: no position to reduce").
    // A limit or trigger order without a price takes the last trade of its own contract.
    // A market order that finds no book comes back with status rejected ("No liquidity").
    Order place(const OrderRequest &request);
    // Throws rejected("Unknown order") when the id is not working.
    void cancel(const QString &orderId);
    void cancelBySide(Side side);
    void cancelAll();

    // Flattens one symbol with a reduce-only market order. Throws rejected("No position").
    // A position of a symbol whose market is not here closes at its own last mark (taker fee).
    // An empty book is not a refusal: the closing order comes back rejected ("No liquidity"),
    // or partial when the book could take only part of the position, and the rest stays open.
    Order closePosition(const QString &symbol);
    // Replaces the five exit fields of one position. Throws rejected("No position"). With a
    // trailing stop distance, the stop becomes the tightest of the reference less (long) or plus
    // (short) the distance, the stop price given and the stop the position already has: arming
    // the trail never loosens the stop. Without one, a given stop price stands as given.
    void setTPSL(const QString &symbol, std::optional<double> takeProfit, std::optional<double> stopLoss,
                 std::optional<double> trailingTPOffset, std::optional<double> trailingSLOffset);
    // Ends the trailing take-profit and/or trailing stop of `symbol`: on its position (the stop
    // standing there stays where it is) and on its working orders' trails still to fill.
    void stopTrailing(const QString &symbol, bool takeProfit, bool stopLoss);

    // Marks to market, then copies the state out (positions by symbol, orders newest first,
    // the last 40 fills newest first).
    EngineSnapshot snapshot();

    bool usingLiveMarket() const { return m_usingLiveMarket; }
    const Instrument &instrument() const { return m_instrument; }
    int leverage() const { return m_leverage; }
    void setLeverage(int leverage) { m_leverage = leverage; }

    // Read-only views of the engine's state.
    double mid() const { return m_mid; }
    const OrderBook &book() const { return m_book; }
    const Ticker &ticker() const { return m_ticker; }
    const Balance &balance() const { return m_balance; }
    double sessionPnl() const { return m_sessionPnl; }
    double startEquity() const { return m_startEquity; }
    double high() const { return m_high; }
    double low() const { return m_low; }
    double dayOpen() const { return m_dayOpen; }
    double volume() const { return m_volume; }
    double prevTriggerRef() const { return m_prevTriggerRef; }
    // Open positions in the order they opened; working orders in the order they were placed;
    // every fill of the session, oldest first.
    const std::vector<Position> &positions() const { return m_positions; }
    const std::vector<Order> &workingOrders() const { return m_orders; }
    const std::vector<Fill> &fills() const { return m_fills; }
    std::optional<Position> position(const QString &symbol) const;
    // True when the engine's book and mark belong to `symbol`.
    bool hasMarketFor(const QString &symbol) const;
    // The last trade price when it belongs to the current instrument, else 0.
    double currentLast() const;

private:
    struct Trail {
        QString orderId;
        std::optional<double> tp;
        std::optional<double> sl;
    };

    Date now() const { return m_clock->now(); }
    double toTick(double value) const { return roundToTick(value, m_instrument.tickSize); }
    double toStep(double value) const { return roundToStep(value, m_instrument.qtyStep); }
    Position *findPosition(const QString &symbol);
    std::optional<Trail> takeTrail(const QString &orderId);
    void dropTrail(const QString &orderId);
    // Quantity a reduce-only order of `side` may still take from the position of `symbol`.
    double reducible(const QString &symbol, Side side) const;

    void rebuildBook();
    void refreshTicker();
    void markToMarket();
    Order closeAtMark(const Position &position);
    void matchResting();
    void checkTriggers();
    void checkProtectiveStops();
    // Walks the opposite side for the order's open quantity (never beyond `limit` when given)
    // and books one taker fill at the average price. Returns the quantity filled.
    double fillTaking(Order &order, std::optional<double> limit);
    void applyFill(const Order &order, double qty, double price, bool maker);
    void mergeExits(Position &p, const Order &order, const std::optional<Trail> &trail, double px,
                    bool turned);

    RandomPtr m_rng;
    ClockPtr m_clock;

    bool m_usingLiveMarket = false;
    Instrument m_instrument;
    QString m_bookSymbol; // the symbol whose market `m_book` and `m_mid` describe
    QString m_lastSymbol; // the symbol whose trade set `m_ticker.last`
    double m_mid = 0;
    OrderBook m_book;
    Ticker m_ticker;
    std::vector<Position> m_positions;
    std::vector<Order> m_orders;
    std::vector<Fill> m_fills;
    Balance m_balance;
    double m_sessionPnl = 0;
    double m_high = 0;
    double m_low = 0;
    double m_dayOpen = 0;
    double m_volume = 0;
    double m_startEquity = 0;
    double m_prevTriggerRef = 0;
    std::vector<Trail> m_orderTrail;
    int m_leverage = 10;
};

} // namespace vellandor
