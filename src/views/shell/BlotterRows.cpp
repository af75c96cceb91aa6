#include "views/shell/BlotterRows.h"

#include "platform/NumberText.h"
#include "services/Fmt.h"

#include <QDateTime>
#include <QLocale>
#include <cmath>

namespace vellandor::blotter {

std::optional<Instrument> instrumentFor(const QString &symbol, const Instrument &current,
                                        const std::vector<Instrument> &list)
{
    if (symbol == current.symbol)
        return current;
    for (const Instrument &i : list)
        if (i.symbol == symbol)
            return i;
    for (const Instrument &i : Instrument::catalog())
        if (i.symbol == symbol)
            return i;
    return std::nullopt;
}

namespace {

// Up to ten decimals, trailing zeros dropped: a contract nobody lists still shows its digits.
QString plainText(double value)
{
    if (!std::isfinite(value))
        return QStringLiteral("0");
    QString s = fixedText(value, 10);
    if (s.contains(QLatin1Char('.'))) {
        while (s.endsWith(QLatin1Char('0')))
            s.chop(1);
        if (s.endsWith(QLatin1Char('.')))
            s.chop(1);
    }
    return s == QLatin1String("-0") ? QStringLiteral("0") : s;
}

} // namespace

QString priceText(double value, const std::optional<Instrument> &instrument)
{
    return instrument ? Fmt::price(value, *instrument) : plainText(value);
}

QString qtyText(double value, const std::optional<Instrument> &instrument)
{
    return instrument ? Fmt::qty(value, *instrument) : plainText(value);
}

QString protectionText(const Position &p, const std::optional<Instrument> &inst)
{
    static const QString dash = QString(QChar(0x2014));
    QString tp;
    if (p.trailingTPOffset)
        tp = QString(QChar(0x0394)) + priceText(*p.trailingTPOffset, inst);
    else if (p.takeProfit)
        tp = priceText(*p.takeProfit, inst);
    else
        tp = dash;
    QString sl;
    if (p.trailingSLOffset)
        sl = QStringLiteral("~") + priceText(p.stopLoss ? *p.stopLoss : *p.trailingSLOffset, inst);
    else if (p.stopLoss)
        sl = priceText(*p.stopLoss, inst);
    else
        sl = dash;
    return tp + QStringLiteral(" / ") + sl;
}

std::vector<PositionRow> positionRows(const AppModel &model)
{
    const Instrument current = model.instrument();
    const std::vector<Instrument> &list = model.instruments();
    std::vector<PositionRow> rows;
    rows.reserve(model.positions().size());
    for (const Position &p : model.positions()) {
        const auto inst = instrumentFor(p.symbol, current, list);
        PositionRow r;
        r.symbol = p.symbol;
        r.side = p.side;
        r.qty = qtyText(p.qty, inst);
        r.entry = priceText(p.entry, inst);
        r.mark = priceText(p.mark, inst);
        r.liq = priceText(p.liqPrice, inst);
        r.upnl = Fmt::usd(p.upnl, true);
        r.upnlSign = Fmt::shownSign(p.upnl, 2);
        r.realized = Fmt::usd(p.realized, true);
        r.protection = protectionText(p, inst);
        rows.push_back(std::move(r));
    }
    return rows;
}

std::vector<OrderRow> orderRows(const AppModel &model)
{
    const Instrument current = model.instrument();
    const std::vector<Instrument> &list = model.instruments();
    std::vector<OrderRow> rows;
    rows.reserve(model.orders().size());
    // One lookup per contract, not per row: a few hundred orders share a handful of contracts.
    QString lastSymbol;
    std::optional<Instrument> lastInst;
    for (const Order &o : model.orders()) {
        if (o.symbol != lastSymbol || !lastInst) {
            lastSymbol = o.symbol;
            lastInst = instrumentFor(o.symbol, current, list);
        }
        OrderRow r;
        r.id = o.id;
        r.symbol = o.symbol;
        r.side = o.side;
        r.type = model.t(QStringLiteral("order.") + rawValue(o.type));
        r.qty = qtyText(o.qty, lastInst);
        r.price = priceText(o.price, lastInst);
        r.status = model.t(QStringLiteral("status.") + rawValue(o.status));
        rows.push_back(std::move(r));
    }
    return rows;
}

std::vector<FillRow> fillRows(const AppModel &model)
{
    const Instrument current = model.instrument();
    const std::vector<Instrument> &list = model.instruments();
    const QString maker = model.t(QStringLiteral("liq.maker"));
    const QString taker = model.t(QStringLiteral("liq.taker"));
    std::vector<FillRow> rows;
    rows.reserve(model.fills().size());
    QString lastSymbol;
    std::optional<Instrument> lastInst;
    for (const Fill &f : model.fills()) {
        if (f.symbol != lastSymbol || !lastInst) {
            lastSymbol = f.symbol;
            lastInst = instrumentFor(f.symbol, current, list);
        }
        FillRow r;
        r.id = f.id;
        r.symbol = f.symbol;
        r.time = timeOfDay(f.ts);
        r.side = f.side;
        r.qty = qtyText(f.qty, lastInst);
        r.price = priceText(f.price, lastInst);
        r.fee = Fmt::usd(f.fee, false);
        r.liquidity = f.isMaker ? maker : taker;
        rows.push_back(std::move(r));
    }
    return rows;
}

std::vector<KV> balanceRows(const AppModel &model)
{
    const Balance &b = model.balance();
    auto t = [&](const char *key) { return model.t(QString::fromLatin1(key)); };
    // Connected, but the account has not answered yet: its amounts are not known, not 0.
    const bool unread = model.liveAccountUnread();
    const auto usd = [unread](double value, bool sign) { return unread ? QStringLiteral("—") : Fmt::usd(value, sign); };
    return {
        {t("bal.equity"), usd(b.equity, false)},
        {t("bal.available"), usd(b.available, false)},
        {t("bal.used"), usd(b.usedMargin, false)},
        {t("bal.unrealized"), usd(b.upnl, true)},
        {t("bal.session"), usd(b.sessionPnl, true)},
        {t("bal.currency"), b.currency},
        {t("bal.leverage"), QString::number(model.leverage()) + QStringLiteral("x")},
        {t("bal.mode"), model.mode() == TradingMode::live ? t("mode.live") : t("mode.paper")},
        {t("bal.venue"), displayName(model.exchange())},
    };
}

QString timeOfDay(Date ts)
{
    static const QString format = [] {
        QString f = QLocale::system().timeFormat(QLocale::ShortFormat);
        if (!f.contains(QLatin1Char('s'))) {
            const int m = f.lastIndexOf(QStringLiteral("mm"));
            if (m >= 0)
                f.insert(m + 2, QStringLiteral(":ss"));
            else
                f = QStringLiteral("HH:mm:ss");
        }
        return f;
    }();
    if (!std::isfinite(ts))
        return {};
    const QDateTime dt = QDateTime::fromMSecsSinceEpoch(qint64(std::llround(ts * 1000.0)));
    return QLocale::system().toString(dt.time(), format);
}

} // namespace vellandor::blotter
