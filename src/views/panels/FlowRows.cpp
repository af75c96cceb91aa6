#include "views/panels/FlowRows.h"
#include "services/Fmt.h"

#include <QDateTime>
#include <QRegularExpression>
#include <algorithm>
#include <cmath>

namespace vellandor {

namespace {
double finiteOrZero(double v) { return std::isfinite(v) ? v : 0; }
} // namespace

ClusterScales clusterScales(const std::vector<ClusterLevel> &levels)
{
    if (levels.empty())
        return {};
    double vol = 0, delta = 0;
    for (const ClusterLevel &l : levels) {
        const double buy = finiteOrZero(l.buyQty), sell = finiteOrZero(l.sellQty);
        vol = std::max(vol, buy + sell);
        delta = std::max(delta, std::fabs(buy - sell));
    }
    return {std::max(vol, clusterMinScale), std::max(delta, clusterMinScale)};
}

ClusterCells clusterCells(const ClusterLevel &level, ClusterMode mode, const ClusterScales &scales,
                          const Instrument &instrument)
{
    const double buy = finiteOrZero(level.buyQty), sell = finiteOrZero(level.sellQty);
    const auto fraction = [](double v, double scale) { return scale > 0 ? std::clamp(v / scale, 0.0, 1.0) : 0.0; };
    ClusterCells c;
    switch (mode) {
    case ClusterMode::footprint:
        if (sell > 0)
            c.leftLabel = Fmt::qty(sell, instrument);
        if (buy > 0)
            c.rightLabel = Fmt::qty(buy, instrument);
        c.leftFraction = fraction(sell, scales.maxVol);
        c.rightFraction = fraction(buy, scales.maxVol);
        c.leftTint = BarTint::ask;
        c.rightTint = BarTint::bid;
        break;
    case ClusterMode::delta: {
        const double d = buy - sell;
        if (d < 0) {
            c.leftLabel = Fmt::qty(d, instrument);
            c.leftFraction = fraction(-d, scales.maxAbsDelta);
            c.leftTint = BarTint::ask;
        } else if (d > 0) {
            c.rightLabel = Fmt::qty(d, instrument);
            c.rightFraction = fraction(d, scales.maxAbsDelta);
            c.rightTint = BarTint::bid;
        }
        break;
    }
    case ClusterMode::volume: {
        const double total = buy + sell;
        if (total > 0)
            c.leftLabel = Fmt::qty(total, instrument);
        c.leftFraction = c.rightFraction = fraction(total, scales.maxVol) * 0.5;
        c.leftTint = BarTint::ask;
        c.rightTint = BarTint::bid;
        break;
    }
    }
    return c;
}

Side clusterClickSide(const ClusterLevel &level)
{
    return finiteOrZero(level.buyQty) - finiteOrZero(level.sellQty) < 0 ? Side::sell : Side::buy;
}

QString tapeTimeFormat(const QLocale &locale)
{
    // The long form carries the seconds; its zone names go.
    QString f = locale.timeFormat(QLocale::LongFormat);
    static const QRegularExpression zone(QStringLiteral("\\s*\\(?t+\\)?\\s*"));
    f.replace(zone, QStringLiteral(" "));
    f = f.trimmed();
    if (!f.contains(QLatin1Char('s')))
        f = QStringLiteral("HH:mm:ss");
    return f;
}

std::vector<TapeRow> tapeRows(const std::vector<TradePrint> &tape, const Instrument &instrument,
                              const QString &buyText, const QString &sellText, const QString &timeFormat,
                              const QLocale &locale, const QTimeZone &zone)
{
    const std::size_t n = std::min<std::size_t>(tape.size(), tapeShownRows);
    std::vector<TapeRow> rows;
    rows.reserve(n);
    for (std::size_t i = 0; i < n; ++i) {
        const TradePrint &p = tape[i];
        QString time;
        if (std::isfinite(p.ts) && std::fabs(p.ts) < 1e12) { // beyond year 30000: no time
            const auto when = QDateTime::fromMSecsSinceEpoch(qint64(std::llround(p.ts * 1000.0)), zone);
            time = locale.toString(when.time(), timeFormat);
        }
        rows.push_back(TapeRow{time, p.isBuy ? buyText : sellText, Fmt::qty(p.qty, instrument),
                               Fmt::price(p.price, instrument), p.isBuy});
    }
    return rows;
}

} // namespace vellandor
