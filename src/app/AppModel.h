#pragma once
// The one observable model of the trading desk.
//
// AppModel owns the paper engine, the flow book and the risk guard for its whole life and at
// most one venue adapter at a time. Views read its fields and call its actions; every action
// that reaches a venue starts a task on the GUI thread's event loop and returns at once. The
// model takes every outside service from its constructor (adapter factory, keyring store,
// settings, clock, randomness, loop periods, contract-list fetcher), so tests run it headless
// against fakes with millisecond periods.
//
// Setter rule: every observable field has a getter and a setter; the setter emits
// `<field>Changed()` only when the value differs. In-place changes to a collection always emit.

#include "app/OrderLedger.h"
#include "models/ExchangeServing.h"
#include "models/Records.h"
#include "platform/Clock.h"
#include "platform/KeyMonitor.h"
#include "platform/Observable.h"
#include "platform/Settings.h"
#include "platform/Tasks.h"
#include "services/L10n.h"

#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>

#include <array>
#include <chrono>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <vector>

namespace vellandor {

class PaperEngine;
class FlowBook;
class RiskGuard;
class KeychainStore;
class KeyringFailure;

using WatchQuoteMap = std::map<QString, WatchQuote>;

// Pauses of the model's loops (each a pause after a pass, not a fixed rate).
struct AppModelPeriods {
    std::chrono::milliseconds paperPump{180};
    std::chrono::milliseconds livePump{250};
    std::chrono::milliseconds flash{1600};
    std::chrono::milliseconds watch{5000};
    std::chrono::milliseconds candles{20000};
};

// Everything the model needs from outside. Empty members get the application's real ones: the
// venues' adapters, the public fetchers, the standard settings file and a key monitor that hears
// nothing. Without a keyring store every venue reads as without keys.
struct AppModelServices {
    // A new, unconnected adapter for the venue on every call. Empty: ExchangeFactory::liveAdapter.
    std::function<ExchangePtr(ExchangeID)> adapterFactory;
    std::shared_ptr<KeychainStore> keychain;
    SettingsPtr settings;
    ClockPtr clock;   // null: the system clock
    RandomPtr random; // null: an entropy-seeded source
    AppModelPeriods periods;
    // The venue's contract list; throws on failure. Empty: the public contract-list fetcher.
    std::function<QCoro::Task<std::vector<Instrument>>(ExchangeID)> fetchInstruments;
    // Watch quotes of several symbols of one venue; throws on failure. Empty: the public
    // ticker fetcher.
    std::function<QCoro::Task<WatchQuoteMap>(ExchangeID, QStringList, CancelTokenPtr)> fetchWatchQuotes;
    // The newest `limit` candles, oldest first; throws on failure. Empty: the public candle
    // fetcher.
    std::function<QCoro::Task<std::vector<Candle>>(ExchangeID, QString, ChartInterval, int, CancelTokenPtr)>
        fetchCandles;
    // The application-wide key monitor the hotkeys install into; null: one that hears nothing.
    KeyMonitorPtr keyMonitor;
};

class AppModel : public QObject {
    Q_OBJECT

public:
    enum class BlotterTab { positions, orders, fills, balances };

    explicit AppModel(AppModelServices services, QObject *parent = nullptr);
    ~AppModel() override;

    // ---- Observable state ------------------------------------------------------------------
    VELLANDOR_PROPERTY(ExchangeID, exchange, setExchange)
    VELLANDOR_PROPERTY(TradingMode, mode, setMode)
    VELLANDOR_PROPERTY(Instrument, instrument, setInstrument)
    VELLANDOR_PROPERTY(std::vector<Instrument>, instruments, setInstruments)
    VELLANDOR_PROPERTY(bool, instrumentsLoading, setInstrumentsLoading)
    VELLANDOR_PROPERTY(ConnectionState, connection, setConnection)
    VELLANDOR_PROPERTY(QString, status, setStatus)
    VELLANDOR_PROPERTY(Ticker, ticker, setTicker)
    VELLANDOR_PROPERTY(OrderBook, book, setBook)
    VELLANDOR_PROPERTY(std::vector<Position>, positions, setPositions)
    VELLANDOR_PROPERTY(std::vector<Order>, orders, setOrders)
    VELLANDOR_PROPERTY(Balance, balance, setBalance)
    VELLANDOR_PROPERTY(std::vector<Fill>, fills, setFills)
    VELLANDOR_PROPERTY(OrderType, orderType, setOrderType)
    VELLANDOR_PROPERTY(double, qty, setQty)
    VELLANDOR_PROPERTY(double, limitPrice, setLimitPrice)
    VELLANDOR_PROPERTY(int, leverage, setLeverage)
    VELLANDOR_PROPERTY(bool, reduceOnly, setReduceOnly)
    VELLANDOR_PROPERTY(QString, takeProfitText, setTakeProfitText)
    VELLANDOR_PROPERTY(QString, stopLossText, setStopLossText)
    VELLANDOR_PROPERTY(bool, trailTPEnabled, setTrailTPEnabled)
    VELLANDOR_PROPERTY(bool, trailSLEnabled, setTrailSLEnabled)
    VELLANDOR_PROPERTY(int, trailTPTicks, setTrailTPTicks)
    VELLANDOR_PROPERTY(int, trailSLTicks, setTrailSLTicks)
    VELLANDOR_PROPERTY(bool, oneClick, setOneClick)
    VELLANDOR_PROPERTY(bool, confirmLive, setConfirmLive)
    VELLANDOR_PROPERTY(int, ladderLevels, setLadderLevels)
    VELLANDOR_PROPERTY(int, ladderTicks, setLadderTicks)
    VELLANDOR_PROPERTY(std::vector<double>, sizePresets, setSizePresets)
    VELLANDOR_PROPERTY(BlotterTab, blotterTab, setBlotterTab)
    VELLANDOR_PROPERTY(ClusterMode, clusterMode, setClusterMode)
    VELLANDOR_PROPERTY(std::vector<TradePrint>, tape, setTape)
    VELLANDOR_PROPERTY(std::vector<ClusterLevel>, clusters, setClusters)
    VELLANDOR_PROPERTY(double, flowBuy, setFlowBuy)
    VELLANDOR_PROPERTY(double, flowSell, setFlowSell)
    VELLANDOR_PROPERTY(double, flowDelta, setFlowDelta)
    // Chart and watchlist state; their behaviour lives with the candle feed and the watchlist.
    VELLANDOR_PROPERTY(std::vector<Candle>, candles, setCandles)
    VELLANDOR_PROPERTY(ChartInterval, chartInterval, setChartInterval)
    VELLANDOR_PROPERTY(bool, candlesLoading, setCandlesLoading)
    VELLANDOR_PROPERTY(bool, chartExpanded, setChartExpanded)
    VELLANDOR_PROPERTY(QStringList, watchlist, setWatchlist)
    VELLANDOR_PROPERTY(WatchQuoteMap, watchQuotes, setWatchQuotes)
    VELLANDOR_PROPERTY(bool, watchQuotesLoading, setWatchQuotesLoading)
    VELLANDOR_PROPERTY(std::optional<QString>, lastError, setLastError)
    VELLANDOR_PROPERTY(std::optional<QString>, lastFlash, setLastFlash)
    VELLANDOR_PROPERTY(bool, showKeys, setShowKeys)
    VELLANDOR_PROPERTY(bool, showHotkeys, setShowHotkeys)
    VELLANDOR_PROPERTY(bool, showMissingKeys, setShowMissingKeys)
    VELLANDOR_PROPERTY(std::optional<OrderRequest>, pendingLiveConfirm, setPendingLiveConfirm)
    VELLANDOR_PROPERTY(bool, hasKeysForSelection, setHasKeysForSelection)
    // Why the order ticket's quantity or price field refuses its text ("" while it holds a value).
    // The ticket sets them; while one is set, no order takes that field's value.
    VELLANDOR_PROPERTY(QString, qtyEntryError, setQtyEntryError)
    VELLANDOR_PROPERTY(QString, priceEntryError, setPriceEntryError)
    // Live mode whose venue has not answered: no account read has come since live mode started or
    // its venue changed, or its connection has failed since. The desk then holds no book, figures
    // or fills to show (never the paper account's or another venue's), and views say it is not
    // connected instead. Always false in paper mode.
    VELLANDOR_PROPERTY(bool, liveNotConnected, setLiveNotConnected)
    // Live mode shows a venue that has answered, but not with its account yet: the wallet and its
    // figures are not known (views show a dash, never a wallet of 0). Always false in paper mode.
    VELLANDOR_PROPERTY(bool, liveAccountUnread, setLiveAccountUnread)

public:
    // The interface language. Assigning a new one persists it and rebuilds the status line.
    AppLanguage language() const { return m_language; }
    void setLanguage(AppLanguage language);

    RiskGuard &risk() const { return *m_risk; }

    // ---- Start-up, shut-down, account ------------------------------------------------------
    void start();  // once; later calls do nothing until stop()
    void stop();   // cancels every loop, removes the hotkeys, disconnects without waiting
    void resetPaper();
    // The keys flag from the credential store's cache (on every change of it).
    void refreshKeyFlag();
    // Reads the current venue's keys afresh from the keyring, then refreshes the flag. Yields
    // why the keyring could not be asked (no keyring, a locked item), or nothing when it answered.
    QCoro::Task<std::optional<QString>> rereadKeys();
    // The text of `key` in the current language with positional arguments.
    QString t(const QString &key, std::initializer_list<L10n::Arg> args = {}) const;

    // ---- Order entry -----------------------------------------------------------------------
    // The order ticket's "take what the fields show": a quantity or price typed and not yet
    // taken (a click on a book, ladder or chart moves no keyboard, so the field is never left).
    // Every entry action calls it first, so an order carries the figures on screen, and a field
    // that does not read refuses the order with its own line. `price`: the action reads the
    // ticket's price too. Empty: nothing to take.
    void setEntryCommit(std::function<void(bool price)> commit) { m_entryCommit = std::move(commit); }
    void market(Side side);
    void take(Side side);
    void join(Side side);
    void limit(Side side);
    void trigger(Side side);
    // Click-to-price from a book, ladder, flow or chart drawn for `drawnFor`. A click on a market
    // that is no longer the desk's (the venue or contract changed since it was drawn), a tick that
    // cannot round, or a price that does not round to above 0 arms and sends nothing and says why.
    void setPriceFromBook(double price, std::optional<Side> side, const MarketRef &drawnFor);
    // The same for a price of the desk's current market.
    void setPriceFromBook(double price, std::optional<Side> side = std::nullopt);
    // The venue and contract the desk shows now.
    MarketRef currentMarket() const { return {m_exchange, m_instrument.symbol}; }
    // Whether the shown book, ticker and footprint came from the market on screen.
    bool bookOnScreen() const { return m_bookMarket == currentMarket(); }
    // The price a market order would meet now: the last trade, else the mark, else the book's mid.
    double priceNow() const
    {
        return m_ticker.last > 0 ? m_ticker.last : m_ticker.mark > 0 ? m_ticker.mark : m_book.mid();
    }
    // The venue and contract the shown book, ticker and footprint came from (an empty symbol
    // while they hold no market's data). Views stamp what they draw with it, so a click on a
    // price of another market than the desk's is refused.
    MarketRef bookMarket() const { return m_bookMarket; }
    // Why a typed ticket quantity cannot be sent: below one step once rounded, or beyond the most
    // the desk sends (the contract's bound, and what the account's equity could margin at the
    // leverage set while an equity and a price are known; for a reduce-only ticket the open
    // position's size instead of the margin). Nothing when it can.
    std::optional<QString> qtyRefusal(double qty) const;
    // The largest quantity `qtyRefusal` lets through, on the step.
    double maxOrderQty() const;
    void bumpPrice(int ticks);
    void bumpQty(double times);
    void applyPreset(int index);
    void confirmPendingLive();
    // Trailing distances of the ticket in price units; absent while the switch is off.
    std::optional<double> trailTPOffset() const;
    std::optional<double> trailSLOffset() const;

    // ---- Closing and cancelling ------------------------------------------------------------
    void closeFlat();
    void cancelAllOrders();
    void cancelBidOrders();
    void cancelAskOrders();
    void cancelOne(const QString &orderId);
    // The same for a row of the blotter, on the row's own contract (which may not be the one
    // the desk shows): flattens that contract's position; cancels that order on its contract.
    void closePositionOf(const QString &symbol);
    void cancelOrderOf(const QString &orderId, const QString &symbol);

    // ---- Ladders and exits on the position -------------------------------------------------
    void placeLadder(Side side);
    void applyTPSL();
    // The open position of the contract the desk shows (an account may hold others): the only
    // position attaching exits ever acts on.
    std::optional<Position> currentPosition() const;
    // Puts a typed take-profit or stop-loss that lies between ticks onto the tick, in the field's
    // text too, so the field shows the price that goes out. Any other text stays as typed.
    void snapExitsToTick();

    // ---- Venue, contract and mode ----------------------------------------------------------
    void changeExchange(ExchangeID exchange);
    void changeSymbol(const Instrument &target);
    // The contract of `symbol` on the current venue: exactly that symbol in the venue's list (in
    // the built-in catalog while no list is there); absent when the venue does not list it.
    std::optional<Instrument> listedInstrument(const QString &symbol) const;
    // Why `symbol` cannot be opened on the current venue: "not listed" only when the venue's own
    // list was read and lacks it; otherwise that the list could not be read.
    QString unlistedText(const QString &symbol) const;
    // Whether the current venue's own contract list was read; false while the built-in catalog
    // stands in for a list that could not be read (or has not come yet).
    bool instrumentListRead() const;
    // Switches the desk to the listed contract of `symbol` (nothing when already there). When
    // the venue does not list it the desk stays, the reason goes to the banner, and false.
    bool focusSymbol(const QString &symbol);
    void changeMode(TradingMode mode);
    void reloadInstruments();
    void openKeysFromMissingPrompt();

    // ---- Status, errors, risk --------------------------------------------------------------
    // An error as the trader reads it, in the current language: the transport's and the keyring's
    // fixed failures through the message tables, a venue's own refusal as it wrote it.
    QString localizeError(const std::exception_ptr &error) const;
    QString localizeError(const std::exception &error) const;
    // What views show in place of the account and the book while `liveNotConnected`: that the
    // desk connects to its venue, or that it is not connected to it.
    QString notConnectedText() const;
    // Whether the flash on screen warns rather than confirms: a risk halt's notice, whichever
    // limit tripped it. The banner shows it as it shows an error.
    bool flashWarns() const { return m_lastFlash && m_haltNotice && *m_lastFlash == *m_haltNotice; }
    void resumeRisk();
    void resetFlow();

    // ---- Watchlist, chart and hotkeys ------------------------------------------------------
    void addWatch(const QString &symbol);
    void removeWatch(const QString &symbol);
    void reloadWatchQuotes();
    void reloadCandles();
    void toggleChartExpanded();
    // The hotkey map: whether the press is a desk hotkey, and acting on it (true when it did).
    bool isHotkey(const KeyPress &press) const;
    bool handleKey(const KeyPress &press);
    static QString watchlistKey(ExchangeID venue);
    static QStringList defaultWatchlist();
    static constexpr int candleLimit = 120;

    // ---- Read-only views for the desk window and for tests ---------------------------------
    const PaperEngine &paperEngine() const { return *m_paper; }
    ExchangePtr liveAdapter() const { return m_live; }
    const std::vector<Order> &liveTriggers() const { return m_liveTriggers; }
    double liveTriggerPrevRef() const { return m_liveTriggerPrevRef; }
    std::optional<double> liveTrailTPOffset() const { return m_liveTrailTPOffset; }
    std::optional<double> liveTrailSLOffset() const { return m_liveTrailSLOffset; }
    std::optional<double> liveTrailExtreme() const { return m_liveTrailExtreme; }
    std::optional<double> liveTrailAskedStop() const { return m_liveTrailAskedStop; }
    // The market the live trail was armed for (an empty symbol while none is armed).
    MarketRef liveTrailMarket() const { return m_liveTrailMarket; }
    // Live orders whose reply was lost and that the desk has not settled yet (placed or not).
    std::vector<OrderRequest> unknownOrders() const;
    // The desk's own orders the account read cannot show yet, as the trader is shown them until
    // each is settled: those whose reply was lost, and those still on their way or not listed yet
    // that a cancel has reached. The venue it went to, the request, whether the desk can ask that
    // venue now (it is away from it otherwise), why the venue could not be asked while its
    // look-ups keep failing, and whether the trader asked to cancel it.
    struct UnknownOrderState {
        ExchangeID venue = ExchangeID::bybit;
        OrderRequest request;
        std::optional<QString> lookupFailure;
        bool unknown = true;      // its reply was lost (else: on its way, or placed and not listed yet)
        bool checked = true;      // the desk is on the venue and account it went to
        bool cancelAsked = false; // a cancel reached it before the venue had shown it
    };
    std::vector<UnknownOrderState> unknownOrderStates() const;
    // Look-ups that fail in a row before an unknown order says the venue cannot be asked.
    static constexpr int lookupFailuresShown = 3;
    // Look-ups started per account read at most, so a burst of lost replies never floods a venue.
    static constexpr int lookupsPerPass = 4;
    // The life of every order the desk has sent and not seen end (read-only, for tests and the
    // simulation's checks).
    const OrderLedger &orderLedger() const { return m_ledger; }
    bool isLoopRunning(const QString &slot) const { return m_slots.isRunning(slot); }
    bool didStart() const { return m_didStart; }
    // Failures that escaped a detached task's body (always a fault; shown in the banner too).
    int escapedFailures() const { return m_escapedFailures; }
    // Number of contract-list fetches and start-up tasks begun (for tests).
    int startupTasksBegun() const { return m_startupTasks; }

    // Names of the task slots.
    static inline const QString tickTaskSlot = QStringLiteral("tickTask");
    static inline const QString livePumpSlot = QStringLiteral("livePump");
    static inline const QString candleTaskSlot = QStringLiteral("candleTask");
    static inline const QString candlePollSlot = QStringLiteral("candlePoll");
    static inline const QString watchPollSlot = QStringLiteral("watchPoll");

signals:
    void exchangeChanged();
    void modeChanged();
    void instrumentChanged();
    void instrumentsChanged();
    void instrumentsLoadingChanged();
    void connectionChanged();
    void statusChanged();
    void tickerChanged();
    void bookChanged();
    void positionsChanged();
    void ordersChanged();
    void balanceChanged();
    void fillsChanged();
    void orderTypeChanged();
    void qtyChanged();
    void limitPriceChanged();
    void leverageChanged();
    void reduceOnlyChanged();
    void takeProfitTextChanged();
    void stopLossTextChanged();
    void trailTPEnabledChanged();
    void trailSLEnabledChanged();
    void trailTPTicksChanged();
    void trailSLTicksChanged();
    void oneClickChanged();
    void confirmLiveChanged();
    void ladderLevelsChanged();
    void ladderTicksChanged();
    void sizePresetsChanged();
    void blotterTabChanged();
    void clusterModeChanged();
    void tapeChanged();
    void clustersChanged();
    void flowBuyChanged();
    void flowSellChanged();
    void flowDeltaChanged();
    void candlesChanged();
    void chartIntervalChanged();
    void candlesLoadingChanged();
    void chartExpandedChanged();
    void watchlistChanged();
    void watchQuotesChanged();
    void watchQuotesLoadingChanged();
    void lastErrorChanged();
    void lastFlashChanged();
    void showKeysChanged();
    void showHotkeysChanged();
    void showMissingKeysChanged();
    void pendingLiveConfirmChanged();
    void hasKeysForSelectionChanged();
    void qtyEntryErrorChanged();
    void priceEntryErrorChanged();
    void liveNotConnectedChanged();
    void liveAccountUnreadChanged();
    void languageChanged();
    // An order whose reply was lost came, was settled, or its look-ups started or stopped failing.
    void unknownOrdersChanged();

private:
    // The error of an action that needs a connected adapter while none is there: "not connected
    // yet" while the venue connects, the connection's own refusal after it failed.
    ExchangeError notConnected() const;
    // The adapter orders, cancels and exits may go through: the held one once its live connect
    // has finished. None while it connects, after its connect failed, after a stop, in paper mode.
    ExchangePtr tradingAdapter() const;
    // A typed take-profit or stop-loss: the whole text must be one number with a full stop,
    // whatever the locale. Blanks, leftovers and unreadable or non-finite values give nothing.
    static std::optional<double> parsePriceText(const QString &text);
    // What a take-profit or stop-loss field asks for, surrounding spaces ignored: no exit (an
    // inner nothing) when it is empty, else its price. Nothing at all when the field holds text
    // that is no finite price above 0: such a field is refused, never read as "no exit".
    static std::optional<std::optional<double>> exitPriceText(const QString &text);
    // The error naming the first exit field (take-profit, then stop-loss) that cannot go out: it
    // does not read, the contract has no usable tick to put it on, or on the tick it is no price
    // above 0.
    std::optional<QString> unreadableExitField() const;
    // The price an exit field sends: its typed price on the contract's tick, as a limit price is.
    // Nothing for an empty field (or one that does not read).
    std::optional<double> exitOnTick(const QString &text) const;
    // One live action on the held adapter: `call`, then a pull of its snapshot and `doneText` as
    // the flash. No adapter, or a failure, goes to the error banner and nothing flashes.
    QCoro::Task<void> runOnAdapter(std::function<QCoro::Task<void>(ExchangePtr)> call, QString doneText);
    friend struct AppModelProbe; // benchmarks drive single pump passes through it

    // ---- Routes: where an action's requests go ---------------------------------------------
    // The route an action takes when it starts: the venue, mode and contract it trades and, live,
    // the connected adapter and so the connection it trades through. Its requests go there or
    // nowhere: after a wait the action never reads the desk's contract, size or adapter again.
    using Route = OrderRoute;
    Route takeRoute() const;
    // Whether the desk is still where `route` was taken: same venue, mode and contract, not left
    // since, and in live mode the same connected adapter.
    bool routeHolds(const Route &route) const;
    // Why a request of an action on `route` may not go now: the route no longer holds, or the risk
    // halt refuses an order that is not reduce-only. Nothing when it may. Asked right before each
    // request, so one check serves every path that sends.
    std::optional<QString> mayNotSend(const Route &route, bool reduceOnly) const;
    // What became of one live order: accepted, refused by the venue or the adapter, not sent
    // (nothing left the desk), or unknown (it went out and its answer was lost).
    using Placement = OrderLedger::Placement;
    struct PlaceResult {
        Placement outcome = Placement::notSent;
        Order order;                 // placed: the venue's order
        std::exception_ptr failure;  // the others: why
        // The trader cancelled it (or its side) while it was on its way.
        bool cancelAsked = false;
        // The trader closed its contract while it was on its way.
        bool closeAsked = false;
        // The ledger speaks for the order now (it cancels it once known, closes what it opened,
        // or announces and arms it itself), so the caller says and arms nothing, and a trigger it
        // fired for never waits again.
        bool ledgerHandles = false;
        bool handled() const { return ledgerHandles; }
    };
    // Places `request` through the route's adapter once. An unknown outcome is kept (with the local
    // trigger it fired for, if any) until an account read or a lookup by its client id settles it;
    // nothing is sent again for it meanwhile.
    QCoro::Task<PlaceResult> placeOnRoute(Route route, OrderRequest request, std::optional<Order> firedTrigger = {});
    // A new client order id for a request the desk builds.
    QString nextClientId() const;
    // A market order of the desk's own making (a fired trigger, a close of what an entry opened).
    static OrderRequest marketRequest(QString clientId, QString symbol, Side side, double qty, bool reduceOnly);

    // ---- The desk's own orders, from the moment each is sent ---------------------------------
    // Their life is the ledger's (OrderLedger): the desk model tells it each event and performs
    // what it answers. An order at the venue by its venue id, with the contract it rests on:
    using ListedOrder = OrderLedger::ListedRef;
    // Where the desk trades now, as the ledger sees it.
    LedgerView ledgerView() const;
    // Does what the ledger says is owed now: announce and arm, lines, rows, and the cancels and
    // closes due.
    void perform(OrderLedger::Effects effects);
    QString ledgerLineText(const OrderLedger::Line &line) const;
    // Runs after every live account read: unknown orders the read lists are settled, the rest
    // are looked up by their client id (one look-up in flight per order, a few per pass).
    void settleUnknownOrders();
    QCoro::Task<void> lookUpUnknownOrder(ExchangePtr adapter, QString clientId);
    // The unknown set changed: its views and the status line follow.
    void unknownOrdersMoved();
    // Sends the cancels the ledger says are due, one request in flight per order.
    void keepOwnCancels();
    QCoro::Task<void> ownCancel(ExchangePtr adapter, QString clientId, ListedOrder order);
    // A cancel key's reach into the ledger (of `side`, or both; of `onlySymbol`, or every
    // contract): how many orders on their way or lost it asked to cancel; the placed ones not
    // listed yet come back in `placed`, to be cancelled by their venue id with the listed ones.
    int askOwnCancels(std::optional<Side> side, const QString &onlySymbol, std::vector<ListedOrder> &placed);
    // Sends the closes of what reached entries opened that the ledger says are due.
    void keepCloseReaches();
    QCoro::Task<void> reachClose(ExchangePtr adapter, OrderLedger::Reach reach);
    // A closing order whose answer was lost, looked up by its client id until the venue can no
    // longer take it.
    QCoro::Task<void> lookUpLostClose(ExchangePtr adapter, QString clientId, QString symbol);

    // ---- What an order gets once the venue has it -------------------------------------------
    // Whenever an order turns out placed (at once, or after its reply was lost), the same steps:
    // its trailing exits armed for its route's position while the desk is still on that route,
    // then its confirmation, with any exits the venue refused said instead of left out.
    // The trail starts at the fill: an order that has `opened` nothing yet (it rests) arms nothing
    // now; the ledger arms it once the order fills, and the position standing is left as it is.
    // Without `guards` (its fill may all have gone with the trader's close) it guards no side.
    void armPlacedOrder(const Route &route, const OrderRequest &request, bool opened = true, bool guards = true);
    // Whether the answer to `request` shows it has opened something: a market order the venue
    // took, or a fill in the answer.
    static bool openedAtOnce(const OrderRequest &request, const Order &order);
    void announcePlacedOrder(const Route &route, const OrderRequest &request, const Order &order,
                             const std::optional<Order> &trigger);
    void orderPlaced(const Route &route, const OrderRequest &request, const Order &order,
                     const std::optional<Order> &trigger);
    // An order sent with a trail was placed after the desk left its route: nothing trails what it
    // opens. The line says so and, when the desk is on that market again, the switches of its legs
    // go off so that none reads on over it.
    void sayUntrailed(const Route &route, const OrderRequest &request);
    // Back live on a market a fill there was said untrailed while the desk was away: the legs it
    // was sent with go off, as they would have had the desk been there.
    void untrailedOnReturn();

    // ---- The halt kept at the venue ---------------------------------------------------------
    // While a halt stands, no order that opens or adds works for this account: every account read
    // compares the working orders with that and cancels what opens or adds, one request per order
    // in flight; a refused cancel is shown and tried again on a later pass, never holding up the
    // others. Returns how many orders it cancelled at once (paper, local triggers) and puts the
    // venue's orders it is to cancel in `venueCancels`, marked in flight; startHaltCancels() sends
    // them, one task each.
    int keepHalt(std::vector<Order> &venueCancels);
    void startHaltCancels(const std::vector<Order> &orders);
    QCoro::Task<void> haltCancel(ExchangePtr adapter, Order order);

    // ---- Pumps -----------------------------------------------------------------------------
    void pullPaper();
    QCoro::Task<void> pullPaperMarket();
    QCoro::Task<void> pullLive();
    // `readStartedAt`: the ledger's read stamp when the snapshot was asked.
    void apply(const EngineSnapshot &snapshot, quint64 readStartedAt);
    quint64 m_positionsReadAt = 0; // the ledger's read stamp of the read m_positions came from
    // An adapter hands out the account as its last read found it, and that read may have been
    // asked long before the snapshot was (its poll runs on its own), or be the very read handed
    // out before when the reads since have failed. The ledger stamp such a read speaks for is the
    // one of the latest pull that began before the adapter asked it; the same read handed out
    // again is no new read. Nothing when the snapshot is no new read of the account, else its
    // stamp. `pullStamp`: the ledger's read stamp when this snapshot was asked.
    std::optional<quint64> newAccountRead(const EngineSnapshot &snapshot, quint64 pullStamp);
    struct AccountReadsSeen {
        // Held weakly: a new adapter may be made where a dropped one was, and its reads are
        // numbered afresh.
        std::weak_ptr<ExchangeServing> adapter;
        std::uint64_t pass = 0; // the last read taken
        // Recent pulls: the adapter's clock when each copy was handed out, and the ledger's stamp
        // taken before it was asked; in the adapter's clock order.
        std::deque<std::pair<Date, quint64>> pulls;
    };
    AccountReadsSeen m_readsSeen;
    void mergeLiveOrders();
    void syncFlow();
    void startPaperPump();
    void startLivePump();
    // The pump loop: `pass`, then a pause of `pause`, for as long as the desk is in `mode`.
    void startPump(TradingMode mode, std::chrono::milliseconds pause, QCoro::Task<void> (AppModel::*pass)());
    void startSimulatedTickFallback();

    // ---- Order entry -----------------------------------------------------------------------
    void commitEntry(bool price)
    {
        if (m_entryCommit)
            m_entryCommit(price);
    }
    QCoro::Task<void> submit(Side side, OrderType type, std::optional<double> price);
    QCoro::Task<void> send(OrderRequest request, Route route);
    OrderRequest buildRequest(Side side, OrderType type, std::optional<double> price) const;
    bool riskRefuses(bool reduceOnly);
    // Why an order of `type` at `price` cannot be built from the ticket as it stands: a refused
    // quantity field, a quantity that is no number or beyond the contract's bound, a tick that
    // cannot round, a limit price that does not round to above 0. Nothing when it can.
    std::optional<QString> entryRefusal(OrderType type, std::optional<double> price) const;
    // A quantity key or preset that would set `qty` above the ticket's bound is refused: the
    // quantity stays, the banner gives the ticket's line. True when refused.
    bool refuseQtyAboveBound(double qty);
    // The ticket's line when `qty`, as an order carries it, is above the ticket's bound.
    std::optional<QString> qtyAboveBound(double qty) const;
    Order makeLocalTrigger(const OrderRequest &request, double price);
    // The flash of a paper order filled only in part: side, filled quantity, type and reason.
    QString partialFillText(const Order &order) const;

    // ---- Live triggers and trailing --------------------------------------------------------
    QCoro::Task<void> evaluateLiveTriggers();
    QCoro::Task<void> evaluateLiveTrailing();
    // Whether the last account read was asked before the exits of `symbol`'s position last changed.
    bool readOlderThanExits(const QString &symbol) const;
    // Whether those exits may differ from what the last read showed: changed after that read was
    // asked, or an order sent with exits not known placed yet.
    bool exitsMayHaveChanged(const QString &symbol) const;
    // Closes the trailed position, reduce-only, on `route`: with `level`, as the stop the venue no
    // longer holds there would have (the price has passed it); without, as the trailing
    // take-profit. A refusal is said and a later pass tries again; an accepted close is only
    // asked for: a later account read shows whether the position went (see m_trailClosing).
    // `qty`: close only that much by a reduce-only market order (the position also holds what the
    // trader opened after an earlier close, which this close must leave); none: the whole position.
    QCoro::Task<void> closeBareTrail(Route route, std::optional<double> level, std::optional<double> qty = {});
    // Forgets the trailed position's side and the stop the venue last took from this desk.
    void forgetTrailedPosition();
    // Arms the live trail for the route's market with these distances. A trail armed by an order
    // starts from the position's own entry once the order has filled (a resting order from its
    // fill, never from the price at sending); an attach starts from the price now. Re-arming the
    // trail of the same position keeps its best price, so it never loosens.
    void armLiveTrail(const MarketRef &market, std::optional<double> tpOffset, std::optional<double> slOffset,
                      std::optional<double> startPrice);
    // Ends the live trail; when the ticket's switches showed it on, they go off and `why` says so.
    void endLiveTrail(const QString &why);
    // The tighter of the stop the venue shows on `position` and the last one it took from this
    // desk: the stop the desk never loosens on its own.
    std::optional<double> standingStop(const Position &position) const;
    // Whether the venue shows no stop on `position` at the level this desk's trail set (missing,
    // or looser by more than half a tick) in an account read made after the venue took it.
    bool trailStopMissing(const Position &position) const;
    // Whether a stop the desk works out itself at `stop` tightens that standing stop by more than
    // half a tick (with none standing, any stop does).
    bool tightensStandingStop(const Position &position, double stop) const;
    // Waits until no stop change of this desk is on its way to the venue.
    QCoro::Task<void> awaitStopRequest();
    bool stopRequestInFlight() const { return m_liveStopRequest && !m_liveStopRequest->isCancelled(); }
    // The adapter's setTPSL with the stop-change gate held until it answers (or throws). A stop the
    // desk worked out itself (`deskStop`) is checked right before the request against the newest
    // stop the venue took, and left out when it would no longer tighten it; nothing is sent when
    // nothing is left. Returns the stop sent, if any; the venue's acceptance is recorded.
    QCoro::Task<std::optional<double>> requestStopChange(ExchangePtr adapter, QString symbol,
                                                         std::optional<double> takeProfit,
                                                         std::optional<double> stopLoss, bool deskStop);
    // Why a take-profit or stop-loss cannot stand for a position or order on `side`: one that
    // sits at or beyond `reference` on the wrong side would fire at once. Nothing without a
    // reference price.
    std::optional<QString> wrongSideExit(Side side, std::optional<double> takeProfit, std::optional<double> stopLoss,
                                         double reference) const;
    // The same check for the exits the ticket attaches to an order of `type` at `price`.
    std::optional<QString> attachedExitRefusal(Side side, OrderType type, std::optional<double> price) const;

    // ---- Close, cancel, ladder, exits ------------------------------------------------------
    QCoro::Task<void> closePosition();
    QCoro::Task<void> closePositionOn(QString symbol);
    QCoro::Task<void> cancelAll();
    QCoro::Task<void> cancelBySide(Side side);
    QCoro::Task<void> cancelOneBody(QString orderId);
    // Cancels of several orders: one request per order, all sent at once; a refused or lost one
    // never stops the rest, and each failure is named.
    struct CancelOutcome {
        int asked = 0;
        int cancelled = 0;
        std::vector<std::pair<QString, std::exception_ptr>> failed; // order id, why
    };
    // The venue's working orders as last read (of one side, of one contract), local triggers left out.
    std::vector<ListedOrder> listedVenueOrders(std::optional<Side> side, const QString &onlySymbol) const;
    // The venue took a cancel of its order `venueId`: the ledger never cancels it again.
    void noteCancelTaken(const QString &venueId);
    // The venue's ids of the desk's direct cancels on their way (a key's, a row's): no second
    // cancel goes for one of them meanwhile.
    std::multiset<QString> m_cancelsOut;
    // Pressed again while one was on its way: sent again if that one is refused.
    std::set<QString> m_cancelAgain;
    void cancelAnswered(const QString &venueId, const QString &symbol, bool taken);
    bool cancelGoneOrGoing(const QString &venueId) const;
    // The client id the account lists with the venue's order `venueId` (empty: none).
    QString listedClientId(const QString &venueId) const;
    QCoro::Task<CancelOutcome> cancelEach(ExchangePtr adapter, std::vector<ListedOrder> orders);
    // cancelEach on the connection that listed the orders, then a pull of the account. Nothing when
    // the route no longer holds (said) or the model is gone.
    QCoro::Task<std::optional<CancelOutcome>> cancelListed(Route route, std::vector<ListedOrder> orders);
    // One cancel request; its failure comes back in the result, never thrown, so its siblings go on.
    struct CancelFailure {
        std::exception_ptr error; // null: cancelled
    };
    QCoro::Task<CancelFailure> cancelRequest(ExchangePtr adapter, QString orderId, QString symbol);
    // "id (why)" for each order not cancelled.
    QString notCancelledText(const CancelOutcome &outcome) const;
    // The risk guard follows `account`'s own day and halt.
    void followRiskAccount(const QString &account);
    // Whether a write that failed may have reached the venue all the same (its answer was lost).
    static bool answerLost(const std::exception_ptr &failure);
    QCoro::Task<void> cancelOneOn(QString orderId, QString symbol);
    // What a cancel key did beyond the listed orders: how many orders on their way or lost it asked
    // to cancel, and whether it stopped a ladder still sending (empty when neither).
    QString cancelReachText(int asked, bool ladderStopped) const;
    // Ends every action still sending on `side` (both when none); true when one was sending.
    bool stopSendingOn(std::optional<Side> side);
    // `placed` joins `listed`, each order once.
    static void addPlacedOrders(std::vector<ListedOrder> &listed, const std::vector<ListedOrder> &placed);
    // How many of the listed orders the ledger cancels itself once it knows them placed (the desk's
    // own, listed by client id before their answer, a cancel asked); with `drop`, they leave `listed`:
    // one order, one cancel.
    int leftToLedger(std::vector<ListedOrder> &listed, bool drop) const;
    QCoro::Task<void> ladder(Side side);
    QCoro::Task<void> pushTPSL();

    // ---- Changes and feed ------------------------------------------------------------------
    QCoro::Task<void> refreshInstruments(ExchangeID venue);
    void applyInstrumentList(const std::vector<Instrument> &list, const QString &preferred);
    void applyInstrument(const Instrument &target, bool resetQty);
    void clearLocalDeskState();
    // Live mode started or its venue changed: the account and market on screen (the paper
    // desk's, or the old venue's) go at once, and nothing takes their place until the venue's
    // first account read. Back in paper mode the paper account shows at once.
    void resetShownAccount();
    void syncLiveNotConnected();
    // Forgets the market of the contract the desk leaves (book, ticker, tape, footprint): nothing
    // on screen or in a hotkey may price the next contract from it.
    void clearMarketState();
    QCoro::Task<void> reconnectCurrent();
    QCoro::Task<void> reconnectPaperFeed(quint64 generation);
    QCoro::Task<void> reconnectIfLive(quint64 generation);
    // First steps of both reconnections: stop the pumps, disconnect the old adapter, show
    // "connecting". False when the model is gone or a newer reconnection took over meanwhile.
    QCoro::Task<bool> releaseAdapterForReconnect(quint64 generation);
    bool superseded(quint64 generation) const { return generation != m_connectGeneration; }
    // Disconnects an adapter in a task nobody waits for.
    void dropAdapter(ExchangePtr adapter);

    // ---- Status, errors, flash, risk -------------------------------------------------------
    void updateStatus();
    void flash(const QString &text);
    // The notice of a new risk halt (and of what it cancelled). While it stands in the banner an
    // action's confirmation does not replace it: that waits and shows once the notice has gone.
    void flashHalt(const QString &text);
    void showFlash(const QString &text);
    // How a text of the lookup was made: its key and arguments (an argument that was itself such
    // a text is kept as its own rendering). Made again, it gives that text in another language;
    // a text from anywhere else (a venue's own words) has none and stays as written.
    struct Rendering;
    using RenderingPtr = std::shared_ptr<const Rendering>;
    void showFlash(const QString &text, RenderingPtr rendering);
    // The rendering of `text` among the lookup's recent texts and the standing status line's;
    // null when none gave it.
    RenderingPtr renderingOf(const QString &text) const;
    QString render(const RenderingPtr &rendering) const;
    void rememberRendering(const QString &key, std::initializer_list<L10n::Arg> args, const QString &text) const;
    // The banner's texts, the halt notice and a confirmation waiting behind it, and a failed live
    // connection's status line, made again in the language just chosen.
    void followLanguage();
    // A keyring failure in the trader's words: what failed and what to do, the keyring's own
    // code after the sentence.
    QString keyringText(const KeyringFailure &failure) const;
    // The notice no longer stands: a confirmation that waited behind it shows now, unless an
    // error came meanwhile (newer news than an older success).
    void releaseAfterHalt();
    // Feeds the wallet of the account just read to the guard and keeps a halt; nothing when the
    // snapshot was not filled from the guard's account (`accountRead` false).
    void evaluateRisk(bool accountRead);
    QString riskHaltText() const;
    void showError(const std::exception_ptr &error);

    // ---- Watchlist, candles and hotkeys (behaviour provided by their own sources) ----------
    void loadWatchlist();
    void startWatchQuotePoll();
    void syncWatchQuoteFromMain();
    void paintLiveCandle();
    void startCandleFeed(bool force);
    void installHotkeys();
    void removeHotkeys();
    void persistWatchlist();
    QCoro::Task<void> refreshWatchQuotes(CancelTokenPtr token);
    void fetchWatchQuotesOnce();

    // ---- Helpers ---------------------------------------------------------------------------
    // Starts an action's body in a task nobody holds; a failure that escapes reaches the banner.
    void runAction(std::function<QCoro::Task<void>()> body);
    ErrorSink errorSink();
    Date now() const { return m_clock->now(); }
    double roundTick(double price) const { return roundToTick(price, m_instrument.tickSize); }
    double roundStep(double qty) const { return roundToStep(qty, m_instrument.qtyStep); }
    std::optional<Credentials> loadCredentials(ExchangeID venue) const;
    void applyModeChange(TradingMode newMode);
    // The account whose risk session the guard follows: the paper account, or the current venue's
    // live account (its demo account apart from its real one).
    QString riskAccount() const;
    static QString paperRiskAccount();
    static QString liveRiskAccount(ExchangeID venue, bool testnet);

    // ---- Private state ---------------------------------------------------------------------
    AppModelServices m_services;
    ClockPtr m_clock;
    RandomPtr m_random;
    AppModelPeriods m_periods;

    ExchangeID m_exchange = ExchangeID::bybit;
    TradingMode m_mode = TradingMode::paper;
    Instrument m_instrument;
    std::vector<Instrument> m_instruments;
    bool m_instrumentsLoading = false;
    ConnectionState m_connection = ConnectionState::connected;
    QString m_status;
    Ticker m_ticker;
    OrderBook m_book;
    std::vector<Position> m_positions;
    std::vector<Order> m_orders;
    Balance m_balance;
    std::vector<Fill> m_fills;
    OrderType m_orderType = OrderType::market;
    double m_qty = 0.01;
    double m_limitPrice = 0;
    int m_leverage = 10;
    bool m_reduceOnly = false;
    QString m_takeProfitText;
    QString m_stopLossText;
    bool m_trailTPEnabled = false;
    bool m_trailSLEnabled = false;
    int m_trailTPTicks = 20;
    int m_trailSLTicks = 30;
    bool m_oneClick = true;
    bool m_confirmLive = true;
    int m_ladderLevels = 5;
    int m_ladderTicks = 2;
    std::vector<double> m_sizePresets;
    BlotterTab m_blotterTab = BlotterTab::positions;
    ClusterMode m_clusterMode = ClusterMode::footprint;
    std::vector<TradePrint> m_tape;
    std::vector<ClusterLevel> m_clusters;
    double m_flowBuy = 0;
    double m_flowSell = 0;
    double m_flowDelta = 0;
    std::vector<Candle> m_candles;
    ChartInterval m_chartInterval = ChartInterval::m1;
    bool m_candlesLoading = false;
    bool m_chartExpanded = false;
    QStringList m_watchlist;
    WatchQuoteMap m_watchQuotes;
    bool m_watchQuotesLoading = false;
    std::optional<QString> m_lastError;
    std::optional<QString> m_lastFlash;
    std::optional<QString> m_haltNotice; // the halt notice while it stands in the banner
    std::optional<QString> m_afterHalt;  // the confirmation waiting behind it
    QString m_flashOrigin;               // the flash on screen as it was first shown (its clear's match)
    // How the banner's texts, the notice, the waiting confirmation and the status line were made.
    RenderingPtr m_errorRendering, m_flashRendering, m_haltRendering, m_afterHaltRendering, m_statusRendering;
    // The lookup's newest texts with their renderings, oldest overwritten first.
    mutable std::array<std::pair<QString, RenderingPtr>, 32> m_recentTexts;
    mutable std::size_t m_recentNext = 0;
    bool m_followingLanguage = false; // the banner and status are being made again
    bool m_liveAnswered = false; // a live account read came since live mode started or its venue changed
    bool m_showKeys = false;
    bool m_showHotkeys = false;
    bool m_showMissingKeys = false;
    std::optional<OrderRequest> m_pendingLiveConfirm;
    Route m_pendingLiveRoute; // the route the held live order was entered on
    bool m_hasKeysForSelection = false;
    QString m_qtyEntryError;
    QString m_priceEntryError;
    std::function<void(bool)> m_entryCommit;
    bool m_liveNotConnected = false;
    bool m_liveAccountUnread = false;
    AppLanguage m_language = AppLanguage::en;

    std::unique_ptr<RiskGuard> m_risk;
    std::unique_ptr<PaperEngine> m_paper;
    ExchangePtr m_live;
    std::weak_ptr<ExchangeServing> m_linkedAdapter; // m_live once its live connect has finished
    MarketRef m_liveMarket; // the market m_live was connected for
    MarketRef m_bookMarket; // the market the shown book, ticker and footprint came from
    TaskSlots m_slots;
    quint64 m_candleGeneration = 0; // the newest start of the candle feed owns the loading flag
    double m_startingEquity = 10000;
    std::map<ExchangeID, std::vector<Instrument>> m_instrumentCache;
    // The venue whose contract list `m_instruments` holds; none before the first list.
    std::optional<ExchangeID> m_instrumentsVenue;
    std::unique_ptr<FlowBook> m_flowBook;
    std::vector<Order> m_liveTriggers;
    double m_liveTriggerPrevRef = 0;
    std::optional<double> m_liveTrailTPOffset;
    std::optional<double> m_liveTrailSLOffset;
    std::optional<double> m_liveTrailExtreme;
    // The side of the position the extreme and the asked stop belong to (none before one is seen).
    std::optional<Side> m_liveTrailSide;
    // Per leg (take-profit, stop) and side (long, short): whether the trail guards that side's
    // position, one a fill of an order sent with that leg opened or Attach started it on; and the
    // ledger's clock when one was last added. A position on another side (turned, or opened after
    // flat by orders sent without the trail) is not trailed.
    bool m_liveTrailGuards[2][2] = {{false, false}, {false, false}};
    quint64 m_liveTrailGuardsAt[2] = {0, 0}; // per side: the ledger's clock when last guarded
    void guardTrailSide(Side side, bool takeProfit, bool stopLoss);
    bool trailGuards(Side side, bool takeProfit) const;
    // Whether that leg of the live trail trails the position on `side` of the market on screen.
    bool liveLegTrails(Side side, bool takeProfit) const;
    void forgetTrailGuards();
    // A position standing under a switch that reads on and trails nothing of it (opened by orders
    // sent without the trail, or shown only after the switch was ticked) is told once.
    void sayUntrailedUnderSwitch();
    std::optional<std::pair<MarketRef, Side>> m_untrailedSaidFor;
    // The last stop the venue took from this desk for that position: the trail never goes back.
    std::optional<double> m_liveTrailAskedStop;
    // Open (not cancelled) while a stop change is on its way to the venue; one at a time.
    CancelTokenPtr m_liveStopRequest;
    // A close of the trailed position whose stop's level the price passed is on its way.
    bool m_trailCloseInFlight = false;
    // The market the live trail belongs to (empty symbol: none armed).
    MarketRef m_liveTrailMarket;
    struct UntrailedAway {
        MarketRef market;
        bool takeProfit = false;
        bool stopLoss = false;
    };
    std::vector<UntrailedAway> m_untrailedAway;
    // Armed by an order: the trail starts from the position's entry once the position stands.
    bool m_liveTrailFromEntry = false;
    // Account reads applied so far, and the count when the venue last took a stop of the trail:
    // only a read made after that can tell that the stop is gone.
    quint64 m_accountReads = 0;
    quint64 m_liveTrailStopRead = 0;
    OrderLedger m_ledger; // every order and action the desk sends, from the send to its end
    quint64 m_marketGeneration = 0; // bumped by every venue, contract or mode change
    std::set<QString> m_haltCancels;   // ids of the orders the halt is cancelling now
    // Orders the halt's cancel took, with the ledger's stamp of that answer: a read asked before it
    // still lists them working, and is no reason to cancel them again.
    std::map<QString, quint64> m_haltCancelled;
    int m_haltTripCancels = -1;         // the trip's cancels still on their way (-1: none)
    int m_haltTripCancelled = 0;        // of those, done
    // The trip's cancels that failed while their order still works: the next pass's cancel of it
    // is the trip's, so the trip's count waits for it.
    std::set<QString> m_haltTripRetry;
    bool m_haltTripFailed = false;      // one of the trip's cancels failed for good (its line stands)
    bool m_didStart = false;

    CancelTokenPtr m_lifetime = makeToken(); // cancelled when the model goes: pending clears end
    quint64 m_connectGeneration = 0; // the newest reconnection; older ones give way
    quint64 m_modeRequest = 0;       // the newest mode change; one still reading keys gives way
    int m_instrumentFetches = 0;    // contract-list fetches in flight
    int m_escapedFailures = 0;
    int m_startupTasks = 0;

    // ---- Trail switches and the desk's own close of a trailed position ----------------------
    // A ticket switch changed: one turned off stops its leg at once (live: the desk's trail; paper:
    // the engine's trail of the current contract, its position and its orders still to fill),
    // the stop standing stays where it is. One turned on with the contract's position open and
    // that leg not trailing it trails nothing yet: a line says it applies to the next order and
    // to the attach.
    void trailSwitchChanged(bool takeProfit);
    // The desk arrived on another market (venue, contract or mode): on the first live account read
    // there, a switch that reads on over a position nothing trails says so, as ticking it would.
    bool m_trailSwitchesUnsaid = false;
    void sayTrailSwitchesOnArrival();
    // Set while the end of the live trail turns the switches off (a mode change to paper among
    // others): what it turns off is the live trail, not the paper position's.
    bool m_liveTrailEnding = false;
    // A close of the trailed position that the venue accepted: the guard stays until an account
    // read made after it shows the position gone; one that still lists it shows a remainder,
    // which the trail goes on guarding (closed again, or its stop put back).
    struct TrailClosing {
        std::optional<double> stopLevel; // the stop's level it closed at (none: the take-profit)
        quint64 read = 0;                // m_accountReads when the venue accepted it
        bool remainderSaid = false;      // a read after it listed a remainder, and the line said so
        quint64 mark = 0;                // the ledger's mark of the close: what was opened after it
                                         // is the trader's, never a remainder of the old position
        bool rearmed = false;            // an order sent after it armed the trail for what it opens
    };
    std::optional<TrailClosing> m_trailClosing;
    // Whether a read made after the accepted close has been applied (before that, what the desk
    // lists may be the position as it was before the close).
    bool trailCloseObserved() const { return m_trailClosing && m_accountReads > m_trailClosing->read; }
};

template <> struct EnumInfo<AppModel::BlotterTab> {
    static constexpr std::size_t count = 4;
    static constexpr std::array<std::pair<AppModel::BlotterTab, const char *>, 4> entries{{
        {AppModel::BlotterTab::positions, "positions"},
        {AppModel::BlotterTab::orders, "orders"},
        {AppModel::BlotterTab::fills, "fills"},
        {AppModel::BlotterTab::balances, "balances"},
    }};
};

} // namespace vellandor
