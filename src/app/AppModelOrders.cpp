// Order entry: the ticket's actions, the request builder, the live confirmation hold and the
// three roads of an order (paper engine, local trigger, venue).

#include "app/AppModel.h"

#include "platform/NumberText.h"
#include "services/Fmt.h"
#include "services/PaperEngine.h"
#include "services/RiskGuard.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <string_view>

namespace vellandor {

namespace {

double bestPrice(const std::vector<BookLevel> &side)
{
    return side.empty() ? 0.0 : side.front().price;
}

// No contract trades a billion steps in one order: beyond that a typed quantity is a slip (or
// "1e308"), and its rounding would no longer be exact.
constexpr double mostSteps = 1e9;
// The leverage orders are margined at, as the paper engine takes it: below 1 counts as 1.
double marginLeverage(int leverage) { return double(std::max(leverage, 1)); }

} // namespace

ExchangeError AppModel::notConnected() const
{
    const QString venue = displayName(m_exchange);
    if (m_connection == ConnectionState::connecting)
        return ExchangeError::rejected(t(QStringLiteral("error.notConnectedYet"), {venue}));
    // After a failed connect the status line holds why; the refusal names it again.
    const QString plain = QStringLiteral("Not connected");
    if (m_mode == TradingMode::live && m_connection == ConnectionState::error && !m_status.isEmpty()
        && m_status != plain)
        return ExchangeError::rejected(t(QStringLiteral("error.notConnectedFailed"), {venue, m_status}));
    return ExchangeError::notImplemented(plain);
}

ExchangePtr AppModel::tradingAdapter() const
{
    if (m_mode != TradingMode::live || !m_live || m_linkedAdapter.lock() != m_live)
        return nullptr;
    return m_live;
}

std::optional<double> AppModel::parsePriceText(const QString &text)
{
    if (text.isEmpty() || text.front().isSpace())
        return std::nullopt;
    // A hexadecimal number ("0x1.8p1") is a number too; the rest is the plain decimal form.
    const QByteArray utf8 = text.toUtf8();
    std::string_view body(utf8.constData(), std::size_t(utf8.size()));
    const bool negative = body.front() == '-';
    if (body.front() == '-' || body.front() == '+')
        body.remove_prefix(1);
    if (body.size() > 2 && body[0] == '0' && (body[1] == 'x' || body[1] == 'X')) {
        body.remove_prefix(2);
        if (body.front() == '-') // from_chars reads a sign of its own: "0x-1" is no number
            return std::nullopt;
        double hex = 0;
        const auto res = std::from_chars(body.data(), body.data() + body.size(), hex, std::chars_format::hex);
        if (res.ec != std::errc() || res.ptr != body.data() + body.size() || !std::isfinite(hex))
            return std::nullopt;
        return negative ? -hex : hex;
    }
    const auto value = parseNumber(text);
    if (!value || !std::isfinite(*value))
        return std::nullopt;
    return value;
}

std::optional<std::optional<double>> AppModel::exitPriceText(const QString &text)
{
    const QString trimmed = text.trimmed();
    if (trimmed.isEmpty())
        return std::optional<double>();
    const std::optional<double> price = parsePriceText(trimmed);
    if (!price || !(*price > 0))
        return std::nullopt;
    return price;
}

std::optional<QString> AppModel::unreadableExitField() const
{
    for (const auto &[text, field] :
         {std::pair{&m_takeProfitText, "ticket.tp"}, std::pair{&m_stopLossText, "ticket.sl"}}) {
        const auto price = exitPriceText(*text);
        if (price && !*price)
            continue; // empty: no exit of that kind
        const QString refused = t(QStringLiteral("error.badExitPrice"), {t(QString::fromLatin1(field))});
        if (!price)
            return refused;
        // The venue takes exits on the tick only, as it does a limit price.
        if (!usableIncrement(m_instrument.tickSize))
            return t(QStringLiteral("error.noTick"), {m_instrument.symbol});
        if (!(roundTick(**price) > 0))
            return refused;
    }
    return std::nullopt;
}

std::optional<double> AppModel::exitOnTick(const QString &text) const
{
    const std::optional<double> price = exitPriceText(text).value_or(std::nullopt);
    if (!price)
        return std::nullopt;
    return roundTick(*price);
}

void AppModel::snapExitsToTick()
{
    if (!usableIncrement(m_instrument.tickSize))
        return;
    auto snapped = [this](const QString &text) -> std::optional<QString> {
        const std::optional<double> price = exitPriceText(text).value_or(std::nullopt);
        if (!price)
            return std::nullopt;
        const double onTick = roundTick(*price);
        // Already on the tick (within what a decimal text of it carries): the text stays as typed.
        if (!(onTick > 0) || std::abs(onTick - *price) <= m_instrument.tickSize * 1e-6)
            return std::nullopt;
        return Fmt::orderPrice(onTick, m_instrument);
    };
    if (const auto text = snapped(m_takeProfitText))
        setTakeProfitText(*text);
    if (const auto text = snapped(m_stopLossText))
        setStopLossText(*text);
}

std::optional<double> AppModel::trailTPOffset() const
{
    if (!m_trailTPEnabled)
        return std::nullopt;
    return std::max(m_trailTPTicks, 1) * m_instrument.tickSize;
}

std::optional<double> AppModel::trailSLOffset() const
{
    if (!m_trailSLEnabled)
        return std::nullopt;
    return std::max(m_trailSLTicks, 1) * m_instrument.tickSize;
}

// ---- What can be sent -----------------------------------------------------------------------

double AppModel::maxOrderQty() const
{
    const double step = std::max(m_instrument.qtyStep, 1e-12);
    double most = mostSteps * step;
    if (m_reduceOnly) {
        // A reduce-only order only cuts the open position: the position's size bounds it, not what
        // equity could margin (a position may be larger than today's equity margins, and closing
        // it must never be refused for that). With no position there is nothing to reduce; the
        // engine or the venue says so.
        if (const auto held = currentPosition(); held && std::isfinite(held->qty))
            most = std::min(most, held->qty);
        return std::max(std::floor(most / step + 1e-9) * step, step);
    }
    // What the equity could margin at the leverage set: an order beyond it cannot be margined at
    // that leverage, so the field says so first, with the figure that fits.
    const double reference = priceNow();
    if (std::isfinite(m_balance.equity) && m_balance.equity > 0 && std::isfinite(reference) && reference > 0)
        most = std::min(most, m_balance.equity * marginLeverage(m_leverage) / reference);
    // On the step, and never below one step: an account too small for that hears it from the
    // engine or the venue, not from a field that would allow nothing at all.
    return std::max(std::floor(most / step + 1e-9) * step, step);
}

std::optional<QString> AppModel::qtyRefusal(double qty) const
{
    if (!std::isfinite(qty))
        return t(QStringLiteral("error.notNumber"));
    const double step = std::max(m_instrument.qtyStep, 1e-12);
    const double steps = std::round(qty / step);
    if (steps < 1)
        return t(QStringLiteral("ticket.qtyAtLeast"), {Fmt::orderQty(step, m_instrument)});
    // Compared before step rounding falls back to one step for a figure too large to round.
    const double most = maxOrderQty();
    if (!(steps * step <= most * (1 + 1e-12)))
        return t(QStringLiteral("ticket.qtyAtMost"), {Fmt::orderQty(most, m_instrument)});
    return std::nullopt;
}

std::optional<QString> AppModel::qtyAboveBound(double qty) const
{
    // As the order carries it: on the step, never below one step.
    const double most = maxOrderQty();
    if (std::isfinite(qty) && roundStep(qty) <= most * (1 + 1e-12))
        return std::nullopt;
    return t(QStringLiteral("ticket.qtyAtMost"), {Fmt::orderQty(most, m_instrument)});
}

std::optional<QString> AppModel::entryRefusal(OrderType type, std::optional<double> price) const
{
    const auto notSent = [this](const QString &field, const QString &why) {
        return t(QStringLiteral("error.fieldRefused"), {field, why});
    };
    if (!m_qtyEntryError.isEmpty())
        return notSent(t(QStringLiteral("ticket.qty")), m_qtyEntryError);
    const double step = std::max(m_instrument.qtyStep, 1e-12);
    if (!(std::round(m_qty / step) <= mostSteps)) // no number, or a figure too large to round
        return notSent(t(QStringLiteral("ticket.qty")),
                       t(QStringLiteral("ticket.qtyAtMost"), {Fmt::orderQty(mostSteps * step, m_instrument)}));
    // The ticket's bound holds however the quantity was set (typed, stepped, a preset), and as it
    // stands now: equity and price move it after the quantity was set.
    if (const auto tooLarge = qtyAboveBound(m_qty))
        return notSent(t(QStringLiteral("ticket.qty")), *tooLarge);
    if (type == OrderType::market)
        return std::nullopt;
    if (!usableIncrement(m_instrument.tickSize))
        return t(QStringLiteral("error.noTick"), {m_instrument.symbol});
    const bool priced = price && std::isfinite(*price) && roundTick(*price) > 0;
    if (priced)
        return std::nullopt;
    if (type == OrderType::trigger)
        return localizeError(ExchangeError::rejected(QStringLiteral("Trigger price required")));
    return t(QStringLiteral("error.limitPrice"));
}

// ---- Entry actions --------------------------------------------------------------------------

void AppModel::market(Side side)
{
    commitEntry(false);
    QPointer<AppModel> self(this);
    runAction([self, side]() -> QCoro::Task<void> {
        if (self)
            co_await self->submit(side, OrderType::market, std::nullopt);
    });
}

void AppModel::take(Side side)
{
    market(side);
}

void AppModel::join(Side side)
{
    commitEntry(false);
    // Live mode without a connection has no book to join: that it is not connected is the reason.
    if (m_mode == TradingMode::live && !tradingAdapter()) {
        setLastError(localizeError(notConnected()));
        return;
    }
    // Only a book of the market on screen prices an order on it.
    const double price = bookOnScreen() ? bestPrice(side == Side::buy ? m_book.bids : m_book.asks) : 0.0;
    if (!(price > 0) || !std::isfinite(price)) {
        setLastError(t(QStringLiteral("error.noBookPrice"), {m_instrument.symbol}));
        return;
    }
    setLimitPrice(price);
    setOrderType(OrderType::limit);
    QPointer<AppModel> self(this);
    runAction([self, side, price]() -> QCoro::Task<void> {
        if (self)
            co_await self->submit(side, OrderType::limit, price);
    });
}

void AppModel::limit(Side side)
{
    commitEntry(true);
    // A price field that refused its text sends nothing: its last good price is no longer shown.
    if (!m_priceEntryError.isEmpty()) {
        setLastError(t(QStringLiteral("error.fieldRefused"), {t(QStringLiteral("ticket.limit")), m_priceEntryError}));
        return;
    }
    // 0 is "no ticket price": the book's own best price. A negative or unreadable one is refused
    // (by submit), never replaced by the book's.
    const double best = bookOnScreen() ? bestPrice(side == Side::buy ? m_book.bids : m_book.asks) : 0.0;
    const double price = m_limitPrice == 0 ? best : m_limitPrice;
    QPointer<AppModel> self(this);
    runAction([self, side, price]() -> QCoro::Task<void> {
        if (self)
            co_await self->submit(side, OrderType::limit, price);
    });
}

void AppModel::trigger(Side side)
{
    commitEntry(true);
    if (!m_priceEntryError.isEmpty()) {
        setLastError(t(QStringLiteral("error.fieldRefused"), {t(QStringLiteral("ticket.trigger")), m_priceEntryError}));
        return;
    }
    if (m_limitPrice != 0 && !(m_limitPrice > 0 && std::isfinite(m_limitPrice))) {
        setLastError(localizeError(ExchangeError::rejected(QStringLiteral("Trigger price required"))));
        return;
    }
    const double last = bookOnScreen() ? m_ticker.last : 0.0;
    const double price = m_limitPrice > 0 ? m_limitPrice : last;
    if (!(price > 0))
        return;
    setOrderType(OrderType::trigger);
    QPointer<AppModel> self(this);
    runAction([self, side, price]() -> QCoro::Task<void> {
        if (self)
            co_await self->submit(side, OrderType::trigger, price);
    });
}

void AppModel::setPriceFromBook(double price, std::optional<Side> side)
{
    setPriceFromBook(price, side, currentMarket());
}

void AppModel::setPriceFromBook(double price, std::optional<Side> side, const MarketRef &drawnFor)
{
    commitEntry(true); // the click's price replaces the field's once it is taken
    // A price drawn for the market the desk has left is that market's price, not this one's.
    if (drawnFor != currentMarket()) {
        // A row drawn while the desk held no market's data (between a change and the new feed).
        if (drawnFor.symbol.isEmpty())
            setLastError(t(QStringLiteral("error.noBookPrice"), {m_instrument.symbol}));
        else
            setLastError(t(QStringLiteral("error.staleMarket"), {drawnFor.symbol, displayName(drawnFor.venue)}));
        return;
    }
    if (!usableIncrement(m_instrument.tickSize)) {
        setLastError(t(QStringLiteral("error.noTick"), {m_instrument.symbol}));
        return;
    }
    const double rounded = roundTick(price);
    if (!std::isfinite(rounded) || !(rounded > 0)) {
        setLastError(t(QStringLiteral("error.limitPrice")));
        return;
    }
    setLimitPrice(rounded);
    if (m_orderType != OrderType::trigger)
        setOrderType(OrderType::limit);
    if (!side || !m_oneClick)
        return;
    const OrderType type = m_orderType == OrderType::trigger ? OrderType::trigger : OrderType::limit;
    QPointer<AppModel> self(this);
    const Side s = *side;
    runAction([self, s, type]() -> QCoro::Task<void> {
        if (self)
            co_await self->submit(s, type, self->limitPrice());
    });
}

void AppModel::bumpPrice(int ticks)
{
    const double base = m_limitPrice > 0 ? m_limitPrice : m_ticker.last;
    setLimitPrice(roundTick(base + ticks * m_instrument.tickSize));
    if (m_orderType == OrderType::market)
        setOrderType(OrderType::limit);
}

bool AppModel::refuseQtyAboveBound(double qty)
{
    const std::optional<QString> tooLarge = qtyAboveBound(qty);
    if (!tooLarge)
        return false;
    // The quantity stays as it was, and the ticket's own line says why.
    setLastError(t(QStringLiteral("error.qtyKept"), {Fmt::orderQty(m_qty, m_instrument), *tooLarge}));
    return true;
}

void AppModel::bumpQty(double times)
{
    const double base = m_qty > 0 ? m_qty : m_instrument.defaultQty;
    const double next = roundStep(std::max(times * base, m_instrument.qtyStep));
    // A step up never takes the quantity past the ticket's bound; a step down always goes.
    if (next > m_qty && refuseQtyAboveBound(next))
        return;
    setQty(next);
}

void AppModel::applyPreset(int index)
{
    if (index < 0 || index >= int(m_sizePresets.size()))
        return;
    const double preset = roundStep(std::max(m_sizePresets[std::size_t(index)], m_instrument.qtyStep));
    if (refuseQtyAboveBound(preset))
        return;
    setQty(preset);
    flash(t(QStringLiteral("flash.qty"), {Fmt::qty(m_qty, m_instrument)}));
}

// ---- Building and holding -------------------------------------------------------------------

OrderRequest AppModel::buildRequest(Side side, OrderType type, std::optional<double> price) const
{
    OrderRequest r;
    r.symbol = m_instrument.symbol;
    r.side = side;
    r.type = type;
    r.qty = roundStep(m_qty);
    if (price)
        r.price = roundTick(*price);
    r.reduceOnly = m_reduceOnly;
    r.takeProfit = exitOnTick(m_takeProfitText);
    r.stopLoss = exitOnTick(m_stopLossText);
    r.trailingTPOffset = trailTPOffset();
    r.trailingSLOffset = trailSLOffset();
    r.timeInForce = QStringLiteral("GTC");
    r.clientId = nextClientId();
    return r;
}

QCoro::Task<void> AppModel::submit(Side side, OrderType type, std::optional<double> price)
{
    setLastError(std::nullopt);
    // A typed exit that does not read refuses the order: it never goes out without it.
    if (const auto unreadable = unreadableExitField()) {
        setLastError(*unreadable);
        co_return;
    }
    // The fields show the exits the order carries.
    snapExitsToTick();
    // Limit and trigger prices, the tick and the quantity are checked here, whatever view or
    // hotkey sent them: nothing unsendable reaches the engine or the venue.
    if (const auto refused = entryRefusal(type, price)) {
        setLastError(*refused);
        co_return;
    }
    // A venue order while the venue is not connected (still connecting, or its connect failed)
    // is refused here, before any confirmation: nothing would carry it.
    if (m_mode == TradingMode::live && type != OrderType::trigger && !tradingAdapter()) {
        setLastError(localizeError(notConnected()));
        co_return;
    }
    if (const auto wrongSide = attachedExitRefusal(side, type, price)) {
        setLastError(*wrongSide);
        co_return;
    }
    OrderRequest request = buildRequest(side, type, price);
    // The order goes where it was entered, or nowhere.
    const Route route = takeRoute();
    if (m_mode == TradingMode::live && m_confirmLive && type != OrderType::trigger) {
        m_pendingLiveRoute = route;
        setPendingLiveConfirm(request);
        co_return;
    }
    co_await send(std::move(request), route);
}

void AppModel::confirmPendingLive()
{
    if (!m_pendingLiveConfirm)
        return;
    OrderRequest request = *m_pendingLiveConfirm;
    const Route route = m_pendingLiveRoute;
    setPendingLiveConfirm(std::nullopt);
    // The hold is dropped on every venue, symbol and mode change; the route check guards the rest
    // (a reconnection meanwhile, a halt) when it is sent.
    QPointer<AppModel> self(this);
    runAction([self, request, route]() -> QCoro::Task<void> {
        if (self)
            co_await self->send(request, route);
    });
}

Order AppModel::makeLocalTrigger(const OrderRequest &request, double price)
{
    Order o;
    o.id = QStringLiteral("T-") + m_random->uuid().left(8);
    // The market order it fires goes out with this id, so a lost reply can be looked up by it.
    o.clientId = request.clientId.isEmpty() ? nextClientId() : request.clientId;
    o.symbol = request.symbol;
    o.side = request.side;
    o.type = OrderType::trigger;
    o.qty = roundStep(request.qty);
    o.filledQty = 0;
    o.price = price;
    o.status = OrderStatus::new_;
    o.reduceOnly = request.reduceOnly;
    o.takeProfit = request.takeProfit;
    o.stopLoss = request.stopLoss;
    o.createdAt = now();
    return o;
}

// ---- Sending --------------------------------------------------------------------------------

QString AppModel::partialFillText(const Order &order) const
{
    // Reports what was filled, not what was asked for, and why the rest was not.
    const QString sideText = t(QStringLiteral("side.") + rawValue(order.side));
    const QString typeText = t(QStringLiteral("order.") + rawValue(order.type));
    return t(QStringLiteral("flash.order"), {sideText, Fmt::qty(order.filledQty, m_instrument), typeText})
           + QStringLiteral(" · ") + order.message.value_or(t(QStringLiteral("status.partial")));
}

QCoro::Task<void> AppModel::send(OrderRequest request, Route route)
{
    QPointer<AppModel> self(this);
    if (const auto refused = mayNotSend(route, request.reduceOnly)) {
        setLastError(*refused);
        co_return;
    }
    const QString sideText = t(QStringLiteral("side.") + rawValue(request.side));

    if (route.mode == TradingMode::paper) {
        m_paper->setLeverage(m_leverage);
        Order order;
        try {
            order = m_paper->place(request);
        } catch (const std::exception &e) {
            setLastError(localizeError(e));
            co_return;
        }
        pullPaper();
        const QString typeText = t(QStringLiteral("order.") + rawValue(request.type));
        if (order.status == OrderStatus::rejected) {
            // The engine could not fill at all ("No liquidity"): that is a failure.
            setLastError(order.message.value_or(t(QStringLiteral("status.rejected"))));
            co_return;
        }
        if (order.status == OrderStatus::partial) {
            flash(partialFillText(order));
            co_return;
        }
        flash(t(QStringLiteral("flash.order"), {sideText, Fmt::qty(order.qty, m_instrument), typeText}));
        co_return;
    }

    if (request.type == OrderType::trigger) {
        const double price = request.price ? roundTick(*request.price) : 0.0;
        if (!request.price || !(price > 0)) {
            setLastError(localizeError(ExchangeError::rejected(QStringLiteral("Trigger price required"))));
            co_return;
        }
        m_liveTriggers.push_back(makeLocalTrigger(request, price));
        // It has opened nothing yet: a position standing untrailed is not trailed before it fires.
        armPlacedOrder(route, request, false);
        mergeLiveOrders();
        flash(t(QStringLiteral("flash.triggerArmed"), {sideText, Fmt::price(price, m_instrument)}));
        co_return;
    }

    const PlaceResult result = co_await placeOnRoute(route, request);
    if (!self)
        co_return;
    // Cancelled by the trader while it was on its way (or its contract closed): the record cancels
    // it once the venue has it, or closes what it opened, and says so; it is neither announced as
    // working nor given a trail.
    if (result.handled())
        co_return;
    if (result.outcome == Placement::unknown) {
        setLastError(t(QStringLiteral("error.orderUnknown"),
                       {t(QStringLiteral("order.describe"), {sideText, Fmt::qty(request.qty, route.instrument),
                                                             request.symbol})}));
        co_return;
    }
    if (result.outcome != Placement::placed) {
        setLastError(localizeError(result.failure));
        co_return;
    }
    // Placed (with or without the exits asked with it): its trail is armed before the account is
    // read again, so the trailing pass of that read already guards the new position. One that rests
    // gets it at its fill while a position it did not open stands.
    armPlacedOrder(route, request, openedAtOnce(request, result.order));
    co_await pullLive();
    if (!self)
        co_return;
    announcePlacedOrder(route, request, result.order, std::nullopt);
}

} // namespace vellandor
