#include "models/ArbRecords.h"
#include "platform/NumberText.h"

#include <QStringList>
#include <QUuid>

#include <cmath>

namespace vellandor {

QString textKey(ArbMarket market) { return QStringLiteral("arb.market.") + rawValue(market); }
QString textKey(ArbStrategyKind kind) { return QStringLiteral("arb.kind.") + rawValue(kind); }
QString textKey(ArbBookPhase phase) { return QStringLiteral("arb.phase.") + rawValue(phase); }

QString fundingText(std::optional<double> rate)
{
    if (!rate)
        return QStringLiteral("\u2014");
    return signedFixedText(*rate * 100.0, 4) + QLatin1Char('%');
}

double ArbPerpQuote::referencePrice() const
{
    if (mark > 0)
        return mark;
    if (last > 0)
        return last;
    return index;
}

double ArbSpotQuote::mid() const
{
    if (bid > 0 && ask > 0) {
        // Halved first when the sum would overflow: two finite quotes always have a finite mid.
        const double sum = bid + ask;
        return std::isfinite(sum) ? sum / 2 : bid / 2 + ask / 2;
    }
    return last;
}

QString ArbMatrixCell::id() const { return rawValue(venue) + QLatin1Char('-') + symbol; }

QString ArbLegSpec::makeID(ExchangeID venue, ArbMarket market, const QString &symbol, Side side)
{
    return rawValue(venue) + QLatin1Char('-') + rawValue(market) + QLatin1Char('-') + symbol.toUpper()
        + QLatin1Char('-') + rawValue(side);
}

QString ArbOpportunity::stableID(ArbStrategyKind kind, const QString &symbol, const std::vector<ArbLegSpec> &legs)
{
    QStringList ids;
    ids.reserve(qsizetype(legs.size()));
    for (const ArbLegSpec &leg : legs)
        ids << leg.id;
    return rawValue(kind) + QLatin1Char('-') + symbol.toUpper() + QLatin1Char('-') + ids.join(QLatin1Char('|'));
}

ArbBook ArbBook::make(const ArbOpportunity &opportunity, double notional, QString id, Date now)
{
    ArbBook book;
    book.id = std::move(id);
    book.opportunity = opportunity;
    book.phase = ArbBookPhase::planned;
    book.legs.reserve(opportunity.legs.size());
    for (const ArbLegSpec &spec : opportunity.legs)
        book.legs.push_back(ArbLegRuntime{spec.id, spec, ArbLegPhase::planned, 0, 0, 0, now});
    book.entryBasisBps = opportunity.basisBps;
    book.entryFundingSpreadBps = opportunity.fundingSpreadBps;
    book.notional = notional;
    return book;
}

ArbBook ArbBook::make(const ArbOpportunity &opportunity, double notional)
{
    return make(opportunity, notional, QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper(),
                Clock::system()->now());
}

} // namespace vellandor
