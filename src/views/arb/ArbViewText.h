#pragma once
// What the arbitrage window shows, computed without widgets so tests can call it with tables:
// the texts and colours of matrix cells, opportunity rows and book rows, the refresh clock, the
// matrix geometry and the split of the right pane.
//
// Figures inside the window use fixed C-style patterns and always a full stop as decimal mark;
// only numbers passed into message texts follow the language's locale (through L10n).

#include "models/ArbRecords.h"
#include "services/L10n.h"

#include <QColor>
#include <QLocale>
#include <QRect>
#include <QString>
#include <QStringList>
#include <optional>
#include <vector>

namespace vellandor {

namespace ArbClock {
// The time of day of `date` as "HH:mm:ss" (24-hour clock) in `locale`, in the local time zone.
QString string(Date date, const QLocale &locale);
} // namespace ArbClock

namespace arbview {

// The symbol without any "USDT" ("BTCUSDT" shows "BTC"; "USDTUSDT" shows "").
QString symbolLabel(const QString &symbol);

// "%+.1f bp" of a basis in basis points ("+3.2 bp").
QString basisText(double basisBps);
// Sign colour of a figure: bid for 0 or more, ask below 0.
QColor signColor(double value, int decimals); // by the sign `value` shows at `decimals`

// Basis figures from this size on are drawn in the primary text colour, smaller ones dimmed.
inline constexpr double strongBasisBps = 8;

// How one matrix cell is drawn.
struct CellLook {
    QString funding;       // "%+.4f%%" of the rate in percent, "—" while unknown
    QColor fundingColor;   // bid for 0 or more, ask below, tertiary while unknown
    QString basis;         // basisText
    QColor basisColor;     // primary text when |basis| >= 8 bp, else secondary
    QColor background;     // transparent when fresh, a red tint when stale
    double opacity = 1.0;  // 1 when fresh, 0.55 when stale
};
CellLook cellLook(const ArbMatrixCell &cell);
// "Binance BTCUSDT · fund +0.0100% · basis 3.2 bp" in `lang`.
QString cellTooltip(const ArbMatrixCell &cell, AppLanguage lang);

// The matrix rows: for each symbol, its cells in the order of `venues` (a venue without a cell
// for that symbol is skipped). One pass over the matrix, whatever its size.
std::vector<std::vector<ArbMatrixCell>> matrixRows(const QStringList &symbols, const std::vector<ArbMatrixCell> &matrix,
                                                   const std::vector<ExchangeID> &venues);

// Geometry of the painted matrix: a fixed symbol column, then the row's cells sharing the rest.
struct MatrixGeometry {
    static constexpr int sideInset = 8;     // row inset left and right
    static constexpr int rowInsetV = 4;     // row inset top and bottom
    static constexpr int symbolColumn = 88;
    static constexpr int cellInset = 4;     // text inset inside a cell
    static constexpr int lineGap = 2;       // between the funding and the basis line
    int fundingLine = 13;                   // line heights of the two fonts (from their metrics)
    int basisLine = 12;

    int cellHeight() const { return 2 * cellInset + fundingLine + lineGap + basisLine; }
    // A row with its divider (1 px) under it.
    int rowHeight() const { return 2 * rowInsetV + cellHeight() + 1; }
    // Cell `column` of `count` cells in a row `width` wide, for row `row` at scroll offset 0.
    QRect cellRect(int row, int column, int count, int width) const;
    // Row and cell index at `pos` (content coordinates); nothing outside any cell.
    std::optional<std::pair<int, int>> cellAt(QPoint pos, int rows, const std::vector<int> &cellsPerRow, int width) const;
};

// The opportunity row's figures.
QString netText(const ArbOpportunity &opp, AppLanguage lang);     // "net 12%"
QString scoreText(const ArbOpportunity &opp, AppLanguage lang);   // "score 0.46"
QString detailText(const ArbOpportunity &opp, AppLanguage lang);  // "gross 15% · basis 3.2 bp · Δfund 1.0 bp"

// The book table's cells.
QString notionalText(double notional);  // "%.0f"
QString pnlText(double pnl);            // "%+.2f"
QColor phaseColor(ArbBookPhase phase);  // ask for an orphan, else the primary text colour
bool closable(ArbBookPhase phase);      // open or orphan: the row has a Close button

// Height of the book table under the opportunity list in a right pane `paneHeight` high:
// a third of the pane, never below 140.
int bookPanelHeight(int paneHeight);

} // namespace arbview

} // namespace vellandor
