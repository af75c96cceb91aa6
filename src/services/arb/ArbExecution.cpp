#include "services/arb/ArbExecution.h"

#include "platform/Observable.h"
#include "services/arb/ArbScanner.h"

#include <algorithm>
#include <cmath>

namespace vellandor {

// ---- ArbRiskGuard ---------------------------------------------------------------------------

ArbRiskGuard::ArbRiskGuard(ClockPtr clock, QObject *parent)
    : QObject(parent), m_clock(clock ? std::move(clock) : Clock::system())
{
}

void ArbRiskGuard::setMaxNotional(double value) { assignIfChanged(m_maxNotional, value, [this] { emit maxNotionalChanged(); }); }
void ArbRiskGuard::setMaxBooks(int value) { assignIfChanged(m_maxBooks, value, [this] { emit maxBooksChanged(); }); }
void ArbRiskGuard::setMaxOrphanSeconds(double value)
{
    assignIfChanged(m_maxOrphanSeconds, value, [this] { emit maxOrphanSecondsChanged(); });
}
void ArbRiskGuard::setFundingBlackoutMinutes(double value)
{
    assignIfChanged(m_fundingBlackoutMinutes, value, [this] { emit fundingBlackoutMinutesChanged(); });
}
void ArbRiskGuard::setEnforceFundingBlackout(bool value)
{
    assignIfChanged(m_enforceFundingBlackout, value, [this] { emit enforceFundingBlackoutChanged(); });
}
void ArbRiskGuard::setHaltOpens(bool value) { assignIfChanged(m_haltOpens, value, [this] { emit haltOpensChanged(); }); }
void ArbRiskGuard::setHaltReason(std::optional<QString> value)
{
    assignIfChanged(m_haltReason, std::move(value), [this] { emit haltReasonChanged(); });
}

bool ArbRiskGuard::refuse(const QString &code)
{
    setHaltReason(code);
    return false;
}

bool ArbRiskGuard::allowsOpen(double notional, int openCount, std::optional<Date> nextFunding)
{
    if (m_haltOpens)
        return refuse(QStringLiteral("halted"));
    if (openCount >= m_maxBooks)
        return refuse(QStringLiteral("max_books"));
    // A notional that is not a number is no smaller than the limit.
    if (!(notional <= m_maxNotional))
        return refuse(QStringLiteral("max_notional"));
    if (m_enforceFundingBlackout && nextFunding) {
        const double minutes = (*nextFunding - m_clock->now()) / 60;
        if (minutes > 0 && minutes < 30 && minutes < m_fundingBlackoutMinutes)
            return refuse(QStringLiteral("funding_window"));
    }
    setHaltReason(std::nullopt);
    return true;
}

// ---- PaperArbExecutor -----------------------------------------------------------------------

PaperArbExecutor::PaperArbExecutor(ClockPtr clock) : m_clock(clock ? std::move(clock) : Clock::system()) {}

std::optional<double> PaperArbExecutor::directPrice(const ArbLegSpec &spec, const ArbSnapshotMap &snapshots)
{
    auto snapshot = snapshots.find(spec.venue);
    if (snapshot == snapshots.end())
        return std::nullopt;
    if (spec.market == ArbMarket::perp) {
        auto quote = snapshot->second.perps.find(spec.symbol);
        if (quote == snapshot->second.perps.end())
            return std::nullopt;
        return quote->second.referencePrice();
    }
    auto quote = snapshot->second.spots.find(spec.symbol);
    if (quote == snapshot->second.spots.end())
        return std::nullopt;
    return quote->second.mid();
}

std::optional<double> PaperArbExecutor::markPrice(const ArbLegSpec &spec, const ArbSnapshotMap &snapshots)
{
    // Only the leg's own market prices it: another venue's or market's price is another
    // instrument, and filling or marking at it would invent a result.
    const auto price = directPrice(spec, snapshots);
    if (price && *price > 0 && std::isfinite(*price))
        return price;
    return std::nullopt;
}

std::optional<double> PaperArbExecutor::lastMark(const QString &bookID, const QString &legID) const
{
    auto it = m_lastMarks.find({bookID, legID});
    if (it == m_lastMarks.end())
        return std::nullopt;
    return it->second;
}

bool PaperArbExecutor::fill(ArbLegRuntime &leg, const ArbSnapshotMap &snapshots, double notional,
                            const QString &bookID)
{
    const auto price = markPrice(leg.spec, snapshots);
    if (!price || !(notional > 0) || !std::isfinite(notional))
        return false;
    const double slip = slipBps / 10000 * *price;
    leg.fillPrice = leg.spec.side == Side::buy ? *price + slip : *price - slip;
    leg.fillQty = notional / std::max(leg.fillPrice, 1e-9);
    leg.fee = std::abs(leg.fillQty * leg.fillPrice) * feeRate;
    leg.updatedAt = m_clock->now();
    m_lastMarks[{bookID, leg.id}] = *price;
    return true;
}

ArbBook PaperArbExecutor::open(ArbBook &book, const ArbSnapshotMap &snapshots)
{
    if (book.legs.empty()) {
        book.phase = ArbBookPhase::orphan;
        book.orphanReason = QStringLiteral("no_legs");
        return book;
    }
    if (!fill(book.legs.front(), snapshots, book.notional, book.id)) {
        book.legs.front().phase = ArbLegPhase::failed;
        book.phase = ArbBookPhase::orphan;
        book.orphanReason = QStringLiteral("leg1_fail");
        return book;
    }
    book.legs.front().phase = ArbLegPhase::filled;
    bool all = true;
    for (std::size_t i = 1; i < book.legs.size(); ++i) {
        ArbLegRuntime &leg = book.legs[i];
        if (fill(leg, snapshots, book.notional, book.id)) {
            leg.phase = ArbLegPhase::filled;
        } else {
            leg.phase = ArbLegPhase::failed;
            all = false;
        }
    }
    if (all) {
        book.phase = ArbBookPhase::open;
        book.openedAt = m_clock->now();
    } else {
        book.phase = ArbBookPhase::orphan;
        book.orphanReason = QStringLiteral("partial_legs");
    }
    return book;
}

double PaperArbExecutor::currentMark(const QString &bookID, const ArbLegRuntime &leg, const ArbSnapshotMap &snapshots)
{
    if (const auto price = markPrice(leg.spec, snapshots)) {
        m_lastMarks[{bookID, leg.id}] = *price;
        return *price;
    }
    if (const auto last = lastMark(bookID, leg.id))
        return *last;
    return leg.fillPrice;
}

ArbBook PaperArbExecutor::close(ArbBook &book, const ArbSnapshotMap &snapshots)
{
    if (book.phase != ArbBookPhase::open && book.phase != ArbBookPhase::orphan)
        return book;
    double realized = 0;
    for (ArbLegRuntime &leg : book.legs) {
        if (leg.phase != ArbLegPhase::filled || !(leg.fillQty > 0))
            continue;
        const double exit = currentMark(book.id, leg, snapshots);
        const double move = leg.spec.side == Side::buy ? exit - leg.fillPrice : leg.fillPrice - exit;
        realized += leg.fillQty * move - std::abs(exit * leg.fillQty) * feeRate;
        leg.phase = ArbLegPhase::cancelled;
    }
    book.realizedPnL += realized;
    book.unrealizedPnL = 0;
    book.phase = ArbBookPhase::flat;
    book.closedAt = m_clock->now();
    // A flat book never changes again; its remembered marks are no longer needed.
    for (auto it = m_lastMarks.lower_bound({book.id, QString()}); it != m_lastMarks.end() && it->first.first == book.id;)
        it = m_lastMarks.erase(it);
    return book;
}

void PaperArbExecutor::markToMarket(ArbBook &book, const ArbSnapshotMap &snapshots)
{
    if (book.phase != ArbBookPhase::open && book.phase != ArbBookPhase::orphan)
        return;
    double unrealized = 0;
    for (const ArbLegRuntime &leg : book.legs) {
        if (leg.phase != ArbLegPhase::filled || !(leg.fillQty > 0))
            continue;
        const double mark = currentMark(book.id, leg, snapshots);
        unrealized += leg.spec.side == Side::buy ? leg.fillQty * (mark - leg.fillPrice)
                                                 : leg.fillQty * (leg.fillPrice - mark);
    }
    book.unrealizedPnL = unrealized;
}

// ---- ArbLegStateMachine ---------------------------------------------------------------------

ArbLegStateMachine::ArbLegStateMachine(ClockPtr clock)
    : m_clock(clock ? std::move(clock) : Clock::system()), m_paper(m_clock), m_risk(m_clock)
{
}

std::optional<double> ArbLegStateMachine::paperPrice(const ArbLegSpec &spec, const ArbSnapshotMap &snapshots) const
{
    return PaperArbExecutor::markPrice(spec, snapshots);
}

void ArbLegStateMachine::tick(std::vector<ArbBook> &books, const ArbSnapshotMap &snapshots)
{
    const Date now = m_clock->now();
    for (ArbBook &book : books) {
        m_paper.markToMarket(book, snapshots);
        if (book.phase != ArbBookPhase::orphan)
            continue;
        std::optional<Date> since = book.openedAt;
        if (!since && !book.legs.empty())
            since = book.legs.front().updatedAt;
        if (!since)
            continue;
        if (now - *since > m_risk.maxOrphanSeconds())
            m_paper.close(book, snapshots);
    }
}

} // namespace vellandor
