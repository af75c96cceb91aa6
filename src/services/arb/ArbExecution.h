#pragma once
// Paper execution of arbitrage books: the open guard, the paper executor and the leg state
// machine. Nothing here reaches a venue; every price comes from the feed hub's snapshot copies.
//
// A leg trades only at its own venue's price of its own market. A leg whose price is missing
// when the book opens is not filled (the book becomes an orphan, which the state machine
// flattens once it has waited too long); a leg whose price goes missing later keeps its last
// mark and closes at it. Used on the GUI thread only; no locks.

#include "models/ArbRecords.h"
#include "services/arb/ArbScanner.h"
#include "platform/Clock.h"

#include <QObject>
#include <QString>
#include <map>
#include <optional>
#include <utility>
#include <vector>

namespace vellandor {

// Decides whether a new book may be opened and keeps the reason code of its last refusal:
// "halted", "max_books", "max_notional" or "funding_window", tested in that order.
class ArbRiskGuard : public QObject {
    Q_OBJECT
public:
    explicit ArbRiskGuard(ClockPtr clock = nullptr, QObject *parent = nullptr);

    double maxNotional() const { return m_maxNotional; }
    int maxBooks() const { return m_maxBooks; }
    double maxOrphanSeconds() const { return m_maxOrphanSeconds; }
    double fundingBlackoutMinutes() const { return m_fundingBlackoutMinutes; }
    bool enforceFundingBlackout() const { return m_enforceFundingBlackout; }
    bool haltOpens() const { return m_haltOpens; }
    const std::optional<QString> &haltReason() const { return m_haltReason; }

    // No control of the window changes these; they exist for the guard's own checks and tests.
    void setMaxNotional(double value);
    void setMaxBooks(int value);
    void setMaxOrphanSeconds(double value);
    void setFundingBlackoutMinutes(double value);
    void setEnforceFundingBlackout(bool value);
    void setHaltOpens(bool value);

    // True when a book of `notional` per leg may open with `openCount` books open; sets
    // haltReason to the refusal's code, or clears it on success.
    bool allowsOpen(double notional, int openCount, std::optional<Date> nextFunding);

signals:
    void maxNotionalChanged();
    void maxBooksChanged();
    void maxOrphanSecondsChanged();
    void fundingBlackoutMinutesChanged();
    void enforceFundingBlackoutChanged();
    void haltOpensChanged();
    void haltReasonChanged();

private:
    bool refuse(const QString &code);
    void setHaltReason(std::optional<QString> value);

    ClockPtr m_clock;
    double m_maxNotional = 5000;
    int m_maxBooks = 8;
    double m_maxOrphanSeconds = 15;
    double m_fundingBlackoutMinutes = 3;
    bool m_enforceFundingBlackout = false;
    bool m_haltOpens = false;
    std::optional<QString> m_haltReason;
};

// Fills, marks and closes the legs of paper books against the latest quotes.
class PaperArbExecutor {
public:
    explicit PaperArbExecutor(ClockPtr clock = nullptr);

    double slipBps = 2;     // slippage of every entry fill
    double feeRate = 0.0004; // fee per fill, fraction of the filled value

    // Fills the legs of a planned book in order; the result is also left in `book`.
    ArbBook open(ArbBook &book, const ArbSnapshotMap &snapshots);
    // Flattens an open or orphan book and realises its profit and loss; other books unchanged.
    ArbBook close(ArbBook &book, const ArbSnapshotMap &snapshots);
    // Recomputes unrealizedPnL of an open or orphan book; other books are left alone.
    void markToMarket(ArbBook &book, const ArbSnapshotMap &snapshots);

    // The leg's price at its own venue in its own market: a perpetual's mark, else last, else
    // index; a spot quote's mid, else last. Absent without a quote.
    static std::optional<double> directPrice(const ArbLegSpec &spec, const ArbSnapshotMap &snapshots);
    // The direct price when it is above 0; never another venue's or market's.
    static std::optional<double> markPrice(const ArbLegSpec &spec, const ArbSnapshotMap &snapshots);

    // The last price above 0 a leg of a book was marked or filled at, if any.
    std::optional<double> lastMark(const QString &bookID, const QString &legID) const;

private:
    bool fill(ArbLegRuntime &leg, const ArbSnapshotMap &snapshots, double notional, const QString &bookID);
    // The leg's current mark: its own price (remembered), else its last mark, else its fill price.
    double currentMark(const QString &bookID, const ArbLegRuntime &leg, const ArbSnapshotMap &snapshots);

    ClockPtr m_clock;
    std::map<std::pair<QString, QString>, double> m_lastMarks; // (book id, leg id) -> price
};

// Owns the executor and the guard; marks every book and flattens stale orphans once per refresh.
class ArbLegStateMachine {
public:
    explicit ArbLegStateMachine(ClockPtr clock = nullptr);

    PaperArbExecutor &paper() { return m_paper; }
    ArbRiskGuard &risk() { return m_risk; }
    const ArbRiskGuard &risk() const { return m_risk; }

    // Marks every book; an orphan older than the guard's maxOrphanSeconds (since it opened, else
    // since its first leg's fill) is closed.
    void tick(std::vector<ArbBook> &books, const ArbSnapshotMap &snapshots);
    // The price the model sizes a leg with: the same as the executor's markPrice.
    std::optional<double> paperPrice(const ArbLegSpec &spec, const ArbSnapshotMap &snapshots) const;

private:
    ClockPtr m_clock;
    PaperArbExecutor m_paper;
    ArbRiskGuard m_risk;
};

} // namespace vellandor
