#pragma once
// What the flow panel shows: the footprint cluster rows in footprint, delta and volume modes with
// their two scales, and the tape rows. Plain values, no widgets.

#include "models/Records.h"

#include <QLocale>
#include <QString>
#include <QTimeZone>
#include <vector>

namespace vellandor {

inline constexpr double clusterMinScale = 0.0001;
inline constexpr int tapeShownRows = 80;

// Scales of the whole cluster list: the largest buy + sell of a level and the largest
// |buy - sell|; 1 when there is no level, never below 0.0001.
struct ClusterScales {
    double maxVol = 1;
    double maxAbsDelta = 1;
    bool operator==(const ClusterScales &) const = default;
};
ClusterScales clusterScales(const std::vector<ClusterLevel> &levels);

// The fill of a cluster bar: clear, the buy fill or the sell fill.
enum class BarTint { clear, bid, ask };

// The two cells of one cluster row: the sell-side (left) cell next to the price and the buy-side
// (right) cell. An empty label or a fraction of 0 leaves that part blank.
struct ClusterCells {
    QString leftLabel;
    double leftFraction = 0;
    BarTint leftTint = BarTint::clear;
    QString rightLabel;
    double rightFraction = 0;
    BarTint rightTint = BarTint::clear;
    bool operator==(const ClusterCells &) const = default;
};
ClusterCells clusterCells(const ClusterLevel &level, ClusterMode mode, const ClusterScales &scales,
                          const Instrument &instrument);

// The side a one-click on a cluster row trades: sell where sellers dominated, else buy (equal
// volume and a level without trades included).
Side clusterClickSide(const ClusterLevel &level);

// One row of the tape, its texts ready to draw.
struct TapeRow {
    QString time;
    QString side;
    QString qty;
    QString price;
    bool isBuy = false;
    bool operator==(const TapeRow &) const = default;
};

// The locale's standard time of day: hours, minutes and seconds, without zone and date.
QString tapeTimeFormat(const QLocale &locale);

// The first 80 prints of `tape` (newest first), with `buyText` and `sellText` as the side column
// and times in `zone` written with `timeFormat`.
std::vector<TapeRow> tapeRows(const std::vector<TradePrint> &tape, const Instrument &instrument,
                              const QString &buyText, const QString &sellText, const QString &timeFormat,
                              const QLocale &locale, const QTimeZone &zone);

} // namespace vellandor
