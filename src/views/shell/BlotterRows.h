#pragma once
// What the blotter's tables show, as plain texts: built from the model's records, with no widget
// in sight, so tests check every cell with tables of cases.
//
// Every price and size of a row is formatted with the row's own contract (from the venue's
// contract list), so a position left on a contract of a finer tick never reads as zero.

#include "app/AppModel.h"
#include "models/Records.h"

#include <QString>
#include <optional>
#include <vector>

namespace vellandor::blotter {

// The contract of `symbol`: the desk's current one when it matches, else the venue's list, else
// the built-in catalog; nothing when none knows it.
std::optional<Instrument> instrumentFor(const QString &symbol, const Instrument &current,
                                        const std::vector<Instrument> &list);

// A price or size of a row: with the contract's precision when known, else the shortest text
// that reads back as the value (never rounded away).
QString priceText(double value, const std::optional<Instrument> &instrument);
QString qtyText(double value, const std::optional<Instrument> &instrument);

// The TP/SL cell: take-profit text, " / ", stop text. "Δ" marks a trailing take-profit's
// distance, "~" a trailing stop's level (or its distance while no stop price exists yet).
QString protectionText(const Position &position, const std::optional<Instrument> &instrument);

struct PositionRow {
    QString symbol;
    Side side = Side::buy;
    QString qty, entry, mark, liq, upnl, realized, protection;
    int upnlSign = 0; // the sign the uPnL text shows (0: reads zero)
};

struct OrderRow {
    QString id;
    QString symbol;
    Side side = Side::buy;
    QString type, qty, price, status;
};

struct FillRow {
    QString id;
    QString symbol;
    QString time;
    Side side = Side::buy;
    QString qty, price, fee, liquidity;
};

struct KV {
    QString key;
    QString value;
};

std::vector<PositionRow> positionRows(const AppModel &model);
std::vector<OrderRow> orderRows(const AppModel &model);
std::vector<FillRow> fillRows(const AppModel &model);
std::vector<KV> balanceRows(const AppModel &model);

// A fill's time of day (hours, minutes, seconds) in the system locale and time zone.
QString timeOfDay(Date ts);

} // namespace vellandor::blotter
