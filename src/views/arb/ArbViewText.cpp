#include "views/arb/ArbViewText.h"

#include "platform/NumberText.h"
#include "views/kit/Theme.h"

#include <QDateTime>
#include <QHash>
#include <cmath>

namespace vellandor {

QString ArbClock::string(Date date, const QLocale &locale)
{
    const QDateTime at = QDateTime::fromMSecsSinceEpoch(qint64(std::llround(date * 1000.0))).toLocalTime();
    return locale.toString(at.time(), QStringLiteral("HH:mm:ss"));
}

namespace arbview {

QString symbolLabel(const QString &symbol)
{
    QString s = symbol;
    s.remove(QStringLiteral("USDT"));
    return s;
}

QString basisText(double basisBps)
{
    return signedFixedText(basisBps, 1) + QStringLiteral(" bp");
}

QColor signColor(double value, int decimals)
{
    return Palette::ofSign(shownSign(value, decimals));
}

CellLook cellLook(const ArbMatrixCell &cell)
{
    CellLook look;
    look.funding = fundingText(cell.funding);
    look.fundingColor = cell.funding ? signColor(*cell.funding * 100.0, 4) : Theme::tertiary();
    look.basis = basisText(cell.basisBps);
    look.basisColor = std::abs(cell.basisBps) >= strongBasisBps ? Theme::text() : Theme::secondary();
    look.background = cell.fresh ? QColor(Qt::transparent) : Theme::withAlpha(Palette::ask(), 0.08);
    look.opacity = cell.fresh ? 1.0 : 0.55;
    return look;
}

QString cellTooltip(const ArbMatrixCell &cell, AppLanguage lang)
{
    return L10n::t(QStringLiteral("arb.cellHelp"), lang,
                   {displayName(cell.venue), cell.symbol, fundingText(cell.funding),
                    QString::asprintf("%.1f", cell.basisBps)});
}

std::vector<std::vector<ArbMatrixCell>> matrixRows(const QStringList &symbols, const std::vector<ArbMatrixCell> &matrix,
                                                   const std::vector<ExchangeID> &venues)
{
    std::vector<std::vector<ArbMatrixCell>> rows(std::size_t(symbols.size()));
    QHash<QString, int> rowOf;
    rowOf.reserve(symbols.size());
    for (int i = 0; i < symbols.size(); ++i)
        rowOf.insert(symbols[i], i);
    // Column of each venue; a venue listed twice keeps its first place.
    int column[EnumInfo<ExchangeID>::count];
    std::fill(std::begin(column), std::end(column), -1);
    for (std::size_t c = 0; c < venues.size(); ++c) {
        int &slot = column[std::size_t(venues[c])];
        if (slot < 0)
            slot = int(c);
    }
    std::vector<std::vector<const ArbMatrixCell *>> placed(rows.size());
    for (const ArbMatrixCell &cell : matrix) {
        const int col = column[std::size_t(cell.venue)];
        if (col < 0)
            continue;
        auto it = rowOf.constFind(cell.symbol);
        if (it == rowOf.constEnd())
            continue;
        auto &s = placed[std::size_t(*it)];
        if (s.empty())
            s.assign(venues.size(), nullptr);
        if (!s[std::size_t(col)]) // at most one cell per venue and symbol: the first
            s[std::size_t(col)] = &cell;
    }
    for (std::size_t r = 0; r < rows.size(); ++r) {
        for (const ArbMatrixCell *c : placed[r])
            if (c)
                rows[r].push_back(*c);
    }
    return rows;
}

QRect MatrixGeometry::cellRect(int row, int column, int count, int width) const
{
    const int left = sideInset + symbolColumn;
    const int available = std::max(0, width - left - sideInset);
    const int x0 = left + (count > 0 ? available * column / count : 0);
    const int x1 = left + (count > 0 ? available * (column + 1) / count : 0);
    return QRect(x0, row * rowHeight() + rowInsetV, x1 - x0, cellHeight());
}

std::optional<std::pair<int, int>> MatrixGeometry::cellAt(QPoint pos, int rows, const std::vector<int> &cellsPerRow,
                                                          int width) const
{
    if (pos.y() < 0 || rowHeight() <= 0)
        return std::nullopt;
    const int row = pos.y() / rowHeight();
    if (row >= rows || row >= int(cellsPerRow.size()))
        return std::nullopt;
    const int count = cellsPerRow[std::size_t(row)];
    for (int c = 0; c < count; ++c)
        if (cellRect(row, c, count, width).contains(pos))
            return std::make_pair(row, c);
    return std::nullopt;
}

QString netText(const ArbOpportunity &opp, AppLanguage lang)
{
    const double percent = opp.netApr * 100.0;
    return L10n::t(QStringLiteral("arb.metric.net"), lang, {shownSign(percent, 0) == 0 ? 0.0 : percent});
}

QString scoreText(const ArbOpportunity &opp, AppLanguage lang)
{
    return L10n::t(QStringLiteral("arb.metric.score"), lang, {opp.score});
}

QString detailText(const ArbOpportunity &opp, AppLanguage lang)
{
    return L10n::t(QStringLiteral("arb.metric.detail"), lang,
                   {opp.grossApr * 100.0, opp.basisBps, opp.fundingSpreadBps});
}

QString notionalText(double notional)
{
    return QString::asprintf("%.0f", notional);
}

QString pnlText(double pnl)
{
    return signedFixedText(pnl, 2);
}

QColor phaseColor(ArbBookPhase phase)
{
    return phase == ArbBookPhase::orphan ? Palette::ask() : Theme::text();
}

bool closable(ArbBookPhase phase)
{
    return phase == ArbBookPhase::open || phase == ArbBookPhase::orphan;
}

int bookPanelHeight(int paneHeight)
{
    return std::max(paneHeight / 3, 140);
}

} // namespace arbview

} // namespace vellandor
