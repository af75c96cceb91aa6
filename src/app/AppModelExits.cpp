// Closing the position, cancelling orders, ladders, and take-profit, stop-loss and trailing
// exits on the open position, in paper and live mode.

#include "app/AppModel.h"

#include "platform/NumberText.h"
#include "services/PaperEngine.h"
#include "services/RiskGuard.h"

#include <algorithm>
#include <cmath>

namespace vellandor {

// ---- Public actions -------------------------------------------------------------------------

void AppModel::closeFlat()
{
    QPointer<AppModel> self(this);
    runAction([self]() -> QCoro::Task<void> {
        if (self)
            co_await self->closePosition();
    });
}

void AppModel::cancelAllOrders()
{
    QPointer<AppModel> self(this);
    runAction([self]() -> QCoro::Task<void> {
        if (self)
            co_await self->cancelAll();
    });
}

void AppModel::cancelBidOrders()
{
    QPointer<AppModel> self(this);
    runAction([self]() -> QCoro::Task<void> {
        if (self)
            co_await self->cancelBySide(Side::buy);
    });
}

void AppModel::cancelAskOrders()
{
    QPointer<AppModel> self(this);
    runAction([self]() -> QCoro::Task<void> {
        if (self)
            co_await self->cancelBySide(Side::sell);
    });
}

void AppModel::cancelOne(const QString &orderId)
{
    QPointer<AppModel> self(this);
    runAction([self, orderId]() -> QCoro::Task<void> {
        if (self)
            co_await self->cancelOneBody(orderId);
    });
}

void AppModel::closePositionOf(const QString &symbol)
{
    QPointer<AppModel> self(this);
    runAction([self, symbol]() -> QCoro::Task<void> {
        if (self)
            co_await self->closePositionOn(symbol);
    });
}

void AppModel::cancelOrderOf(const QString &orderId, const QString &symbol)
{
    QPointer<AppModel> self(this);
    runAction([self, orderId, symbol]() -> QCoro::Task<void> {
        if (self)
            co_await self->cancelOneOn(orderId, symbol);
    });
}

void AppModel::placeLadder(Side side)
{
    QPointer<AppModel> self(this);
    runAction([self, side]() -> QCoro::Task<void> {
        if (self)
            co_await self->ladder(side);
    });
}

void AppModel::applyTPSL()
{
    QPointer<AppModel> self(this);
    runAction([self]() -> QCoro::Task<void> {
        if (self)
            co_await self->pushTPSL();
    });
}

QCoro::Task<void> AppModel::runOnAdapter(std::function<QCoro::Task<void>(ExchangePtr)> call, QString doneText)
{
    QPointer<AppModel> self(this);
    const ExchangePtr adapter = tradingAdapter();
    if (!adapter) {
        setLastError(localizeError(notConnected()));
        co_return;
    }
    try {
        co_await call(adapter);
    } catch (const std::exception &e) {
        if (self)
            self->setLastError(self->localizeError(e));
        co_return;
    }
    if (!self)
        co_return;
    co_await pullLive();
    if (self)
        flash(doneText);
}

// ---- Close and cancel -----------------------------------------------------------------------

QCoro::Task<void> AppModel::closePosition()
{
    co_await closePositionOn(m_instrument.symbol);
}

QCoro::Task<void> AppModel::closePositionOn(QString symbol)
{
    if (m_mode == TradingMode::paper) {
        Order order;
        try {
            order = m_paper->closePosition(symbol);
        } catch (const std::exception &e) {
            setLastError(localizeError(e));
            co_return;
        }
        pullPaper();
        // The closing order can find no book ("No liquidity") or only part of what it needs:
        // only a full close is "flat".
        if (order.status == OrderStatus::rejected) {
            setLastError(order.message.value_or(t(QStringLiteral("status.rejected"))));
            co_return;
        }
        if (order.status == OrderStatus::partial) {
            flash(partialFillText(order));
            co_return;
        }
        flash(t(QStringLiteral("flash.flat"), {symbol}));
        co_return;
    }
    // (GCC 12 cannot build string literals inside a co_await expression: locals first.)
    const QString done = t(QStringLiteral("flash.flat"), {symbol});
    auto call = [symbol](ExchangePtr a) { return a->closePosition(symbol); };
    co_await runOnAdapter(call, done);
}

QCoro::Task<void> AppModel::cancelAll()
{
    if (m_mode == TradingMode::paper) {
        m_paper->cancelAll();
        pullPaper();
        flash(t(QStringLiteral("flash.cancelAll")));
        co_return;
    }
    // Local triggers go first, whatever happens at the venue.
    m_liveTriggers.clear();
    mergeLiveOrders();
    const QString done = t(QStringLiteral("flash.cancelAll"));
    auto call = [symbol = m_instrument.symbol](ExchangePtr a) { return a->cancelAll(symbol); };
    co_await runOnAdapter(call, done);
}

QCoro::Task<void> AppModel::cancelBySide(Side side)
{
    QPointer<AppModel> self(this);
    const QString doneText = t(side == Side::buy ? QStringLiteral("flash.cancelBid") : QStringLiteral("flash.cancelAsk"));
    if (m_mode == TradingMode::paper) {
        m_paper->cancelBySide(side);
        pullPaper();
        flash(doneText);
        co_return;
    }
    std::erase_if(m_liveTriggers, [side](const Order &o) { return o.side == side; });
    // Taken before the first wait; the type test keeps local triggers away from the venue.
    std::vector<QString> ids;
    for (const Order &o : m_orders)
        if (o.side == side && o.type != OrderType::trigger)
            ids.push_back(o.id);
    mergeLiveOrders();
    const ExchangePtr adapter = tradingAdapter();
    if (!adapter) {
        if (!ids.empty()) {
            setLastError(localizeError(notConnected()));
            co_return;
        }
        flash(doneText);
        co_return;
    }
    for (const QString &id : ids) {
        try {
            co_await adapter->cancel(id, self ? self->m_instrument.symbol : QString());
        } catch (const std::exception &e) {
            if (self)
                self->setLastError(self->localizeError(e));
            co_return;
        }
        if (!self)
            co_return;
    }
    co_await pullLive();
    if (self)
        flash(doneText);
}

QCoro::Task<void> AppModel::cancelOneBody(QString orderId)
{
    co_await cancelOneOn(orderId, m_instrument.symbol);
}

QCoro::Task<void> AppModel::cancelOneOn(QString orderId, QString symbol)
{
    if (m_mode == TradingMode::paper) {
        try {
            m_paper->cancel(orderId);
        } catch (const std::exception &e) {
            setLastError(localizeError(e));
            co_return;
        }
        pullPaper();
        flash(t(QStringLiteral("flash.cancelled"), {orderId}));
        co_return;
    }
    const bool local = std::any_of(m_liveTriggers.begin(), m_liveTriggers.end(),
                                   [&](const Order &o) { return o.id == orderId; });
    if (local) {
        std::erase_if(m_liveTriggers, [&](const Order &o) { return o.id == orderId; });
        mergeLiveOrders();
        flash(t(QStringLiteral("flash.cancelled"), {orderId}));
        co_return;
    }
    const QString done = t(QStringLiteral("flash.cancelled"), {orderId});
    auto call = [orderId, symbol](ExchangePtr a) { return a->cancel(orderId, symbol); };
    co_await runOnAdapter(call, done);
}

// ---- Ladder ---------------------------------------------------------------------------------

QCoro::Task<void> AppModel::ladder(Side side)
{
    QPointer<AppModel> self(this);
    if (riskRefuses(m_reduceOnly))
        co_return;
    const double mid = m_book.mid();
    const double reference = mid > 0 ? mid : m_ticker.last;
    if (!(reference > 0))
        co_return;
    const int levels = m_ladderLevels;
    bool failed = false;
    for (int i = 1; i <= levels; ++i) {
        const double offset = double(i * m_ladderTicks) * m_instrument.tickSize;
        OrderRequest r;
        r.symbol = m_instrument.symbol;
        r.side = side;
        r.type = OrderType::limit;
        r.qty = roundStep(m_qty);
        r.price = roundTick(side == Side::buy ? reference - offset : reference + offset);
        r.reduceOnly = m_reduceOnly;
        r.timeInForce = QStringLiteral("GTC");
        if (m_mode == TradingMode::paper) {
            try {
                m_paper->place(r);
            } catch (const std::exception &e) {
                setLastError(localizeError(e));
                failed = true;
                break;
            }
        } else {
            const ExchangePtr adapter = tradingAdapter();
            if (!adapter) {
                setLastError(localizeError(notConnected()));
                failed = true;
                break;
            }
            try {
                co_await adapter->place(r);
            } catch (const std::exception &e) {
                if (self)
                    self->setLastError(self->localizeError(e));
                failed = true;
            }
            if (!self)
                co_return;
            if (failed)
                break;
        }
    }
    if (m_mode == TradingMode::live) {
        co_await pullLive();
        if (!self)
            co_return;
    } else {
        pullPaper();
    }
    if (!failed)
        flash(t(QStringLiteral("flash.ladder"), {t(QStringLiteral("side.") + rawValue(side)), m_ladderLevels}));
}

// ---- Take-profit, stop-loss and trailing on the position ------------------------------------

QCoro::Task<void> AppModel::pushTPSL()
{
    if (const auto unreadable = unreadableExitField()) {
        setLastError(*unreadable);
        co_return;
    }
    const std::optional<double> tp = exitPriceText(m_takeProfitText).value_or(std::nullopt);
    const std::optional<double> sl = exitPriceText(m_stopLossText).value_or(std::nullopt);
    const std::optional<double> trailTP = trailTPOffset();
    const std::optional<double> trailSL = trailSLOffset();
    const QString doneText = t((trailTP || trailSL) ? QStringLiteral("flash.trailing") : QStringLiteral("flash.tpsl"));

    if (m_mode == TradingMode::paper) {
        try {
            m_paper->setTPSL(m_instrument.symbol, tp, sl, trailTP, trailSL);
        } catch (const std::exception &e) {
            setLastError(localizeError(e));
            co_return;
        }
        pullPaper();
        flash(doneText);
        co_return;
    }

    m_liveTrailTPOffset = trailTP;
    m_liveTrailSLOffset = trailSL;
    // Without any price yet there is no best price to trail from: an extreme of 0 would read as
    // a short in profit and close it on the first tick. The trailing pass seeds it instead.
    const double reference = m_ticker.mark > 0 ? m_ticker.mark : m_ticker.last;
    m_liveTrailExtreme = reference > 0 ? std::optional<double>(reference) : std::nullopt;
    std::optional<double> stopToSend = sl;
    if (trailSL && !(sl && *sl > 0)) {
        const bool shortPosition = !m_positions.empty() && m_positions.front().side == Side::sell;
        stopToSend = reference > 0 ? std::optional<double>(roundTick(shortPosition ? reference + *trailSL
                                                                                   : reference - *trailSL))
                                   : std::nullopt;
    }
    const std::optional<double> takeToSend = trailTP ? std::nullopt : tp;

    auto call = [symbol = m_instrument.symbol, takeToSend, stopToSend](ExchangePtr a) {
        return a->setTPSL(symbol, takeToSend, stopToSend);
    };
    co_await runOnAdapter(call, doneText);
}

} // namespace vellandor
