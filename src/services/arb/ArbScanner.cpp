#include "services/arb/ArbScanner.h"

#include "platform/Clock.h"
#include "platform/NumberText.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <numeric>

namespace vellandor::ArbScanner {

namespace {

struct PerpEntry {
    ExchangeID venue;
    const ArbPerpQuote *quote;
    double funding; // known and finite
    double price;   // reference price; usable only when > 0
};

struct SpotEntry {
    ExchangeID venue;
    const ArbSpotQuote *quote;
    double mid; // > 0
};

bool usable(double price) { return price > 0; }

bool allFinite(const ArbOpportunity &o)
{
    return std::isfinite(o.grossApr) && std::isfinite(o.netApr) && std::isfinite(o.basisBps)
        && std::isfinite(o.fundingSpreadBps) && std::isfinite(o.score);
}

// The venues' display names, made once.
const QString &venueName(ExchangeID venue)
{
    static const auto names = [] {
        std::array<QString, EnumInfo<ExchangeID>::count> out;
        for (ExchangeID v : allCases<ExchangeID>())
            out[std::size_t(v)] = displayName(v);
        return out;
    }();
    return names[std::size_t(venue)];
}

// "<name><middle><number><tail>", the number as "%.Nf" (with "+" before positives when `plus`)
// without the process locale, in one allocation.
QString noteText(const QString &name, QLatin1StringView middle, double value, int decimals, bool plus,
                 QLatin1StringView tail)
{
    const std::string number = fixedString(value, decimals);
    const bool addPlus = plus && (number.empty() || number.front() != '-');
    QString text;
    text.reserve(name.size() + middle.size() + qsizetype(number.size()) + 1 + tail.size());
    text.append(name).append(middle);
    if (addPlus)
        text.append(QLatin1Char('+'));
    text.append(QLatin1StringView(number.data(), qsizetype(number.size()))).append(tail);
    return text;
}

// The leg ids of one symbol, built once per (venue, market, side) and shared by every
// opportunity of the symbol: a scan of a full universe builds thousands of legs, and their
// texts dominated its cost.
class LegIDs {
public:
    explicit LegIDs(const QString &symbol) : m_symbol(symbol) {}
    const QString &get(ExchangeID venue, ArbMarket market, Side side)
    {
        QString &id = m_ids[std::size_t(venue) * 4 + std::size_t(market) * 2 + std::size_t(side)];
        if (id.isEmpty()) {
            static const auto venues = [] {
                std::array<QString, EnumInfo<ExchangeID>::count> out;
                for (ExchangeID v : allCases<ExchangeID>())
                    out[std::size_t(v)] = rawValue(v) + QLatin1Char('-');
                return out;
            }();
            const QLatin1StringView marketText = market == ArbMarket::spot ? QLatin1StringView("spot-") : QLatin1StringView("perp-");
            const QLatin1StringView sideText = side == Side::buy ? QLatin1StringView("-buy") : QLatin1StringView("-sell");
            const QString &v = venues[std::size_t(venue)];
            id.reserve(v.size() + marketText.size() + m_symbol.size() + sideText.size());
            id.append(v).append(marketText).append(m_symbol).append(sideText);
        }
        return id;
    }

private:
    const QString &m_symbol; // upper-cased
    std::array<QString, EnumInfo<ExchangeID>::count * 4> m_ids;
};

// Everything one symbol's builders share.
struct SymbolScan {
    const QString &symbol; // upper-cased
    const std::vector<PerpEntry> &perps;
    const std::vector<SpotEntry> &spots;
    const ArbScanConfig &config;
    Date now;
    std::vector<ArbOpportunity> &out;
    mutable LegIDs ids{symbol};

    ArbLegSpec leg(ExchangeID venue, ArbMarket market, Side side) const
    {
        ArbLegSpec spec;
        spec.id = ids.get(venue, market, side);
        spec.venue = venue;
        spec.market = market;
        spec.symbol = symbol;
        spec.side = side;
        spec.qtyHint = 0;
        return spec;
    }

    // The final keep rule, applied as each opportunity is built so that texts are only made for
    // the ones that survive: net at least the minimum, or a cash-and-carry with enough basis.
    bool survives(ArbStrategyKind kind, double net, double basis) const
    {
        if (net >= config.minNetApr)
            return true;
        return kind == ArbStrategyKind::cashAndCarry && std::abs(basis) >= config.minBasisBps;
    }

    void push(ArbOpportunity o) const
    {
        if (!allFinite(o))
            return;
        o.symbol = symbol;
        // As ArbOpportunity::stableID, with one allocation.
        static const auto kinds = [] {
            std::array<QString, EnumInfo<ArbStrategyKind>::count> out;
            for (ArbStrategyKind k : allCases<ArbStrategyKind>())
                out[std::size_t(k)] = rawValue(k) + QLatin1Char('-');
            return out;
        }();
        const QString &kind = kinds[std::size_t(o.kind)];
        qsizetype size = kind.size() + symbol.size() + 1 + qsizetype(o.legs.size());
        for (const ArbLegSpec &l : o.legs)
            size += l.id.size();
        o.id.reserve(size);
        o.id.append(kind).append(symbol).append(QLatin1Char('-'));
        for (std::size_t i = 0; i < o.legs.size(); ++i) {
            if (i > 0)
                o.id.append(QLatin1Char('|'));
            o.id.append(o.legs[i].id);
        }
        o.staleAt = now + 30;
        out.push_back(std::move(o));
    }

    void fundingCarry() const
    {
        const double H = config.fundingIntervalHours;
        for (const PerpEntry &p : perps) {
            const double f = p.funding;
            if (f == 0 || std::isnan(f))
                continue;
            const double gross = std::abs(fundingApr(f, H));
            const Side perpSide = f > 0 ? Side::sell : Side::buy;
            const SpotEntry *spot = nullptr;
            for (const SpotEntry &s : spots)
                if (s.venue == p.venue) {
                    spot = &s;
                    break;
                }
            const int n = spot && spot->mid > 0 ? 2 : 1;
            const double net = gross - tradingCost(n, config);
            if (!(net >= config.minNetApr) || !survives(ArbStrategyKind::fundingCarry, net, 0))
                continue;
            ArbOpportunity o;
            o.kind = ArbStrategyKind::fundingCarry;
            o.legs.push_back(leg(p.venue, ArbMarket::perp, perpSide));
            if (n == 2)
                o.legs.push_back(leg(p.venue, ArbMarket::spot, opposite(perpSide)));
            o.grossApr = gross;
            o.netApr = net;
            o.basisBps = 0;
            o.fundingSpreadBps = f * 10000;
            o.nextEventAt = p.quote->nextFunding;
            o.score = net * (n == 2 ? 0.9 : 0.55);
            o.note = noteText(venueName(p.venue), QLatin1StringView(" fund "), f * 100, 4, true, QLatin1StringView("%"));
            push(std::move(o));
        }
    }

    void cashAndCarry() const
    {
        const double H = config.fundingIntervalHours;
        for (const PerpEntry &p : perps) {
            const SpotEntry *spot = nullptr;
            for (const SpotEntry &s : spots)
                if (s.venue == p.venue) {
                    spot = &s;
                    break;
                }
            if (!spot || !(spot->mid > 0) || !usable(p.price))
                continue;
            const double basis = (p.price - spot->mid) / spot->mid * 10000;
            if (!(std::abs(basis) >= config.minBasisBps))
                continue;
            const bool perpDear = basis > 0;
            const double basisApr = std::abs(basis) / 10000 * weeksPerYear;
            const double fundApr = perpDear ? fundingApr(p.funding, H) : -fundingApr(p.funding, H);
            const double net = basisApr + fundApr - tradingCost(2, config);
            if (!survives(ArbStrategyKind::cashAndCarry, net, basis))
                continue;
            ArbOpportunity o;
            o.kind = ArbStrategyKind::cashAndCarry;
            o.legs.push_back(leg(p.venue, ArbMarket::spot, perpDear ? Side::buy : Side::sell));
            o.legs.push_back(leg(p.venue, ArbMarket::perp, perpDear ? Side::sell : Side::buy));
            o.grossApr = basisApr + std::max(fundApr, 0.0);
            o.netApr = net;
            o.basisBps = basis;
            o.fundingSpreadBps = p.funding * 10000;
            o.nextEventAt = p.quote->nextFunding;
            o.score = 0.85 * net - 0.0001 * std::abs(basis);
            o.note = noteText(venueName(p.venue), QLatin1StringView(" basis "), basis, 1, false, QLatin1StringView(" bps"));
            push(std::move(o));
        }
    }

    void crossFunding() const
    {
        if (perps.size() < 2)
            return;
        const double H = config.fundingIntervalHours;
        for (std::size_t i = 0; i < perps.size(); ++i) {
            for (std::size_t j = i + 1; j < perps.size(); ++j) {
                const PerpEntry &a = perps[i];
                const PerpEntry &b = perps[j];
                if (!usable(a.price) || !usable(b.price))
                    continue;
                const double d = a.funding - b.funding;
                const double gapBps = std::abs(d) * 10000;
                if (!(gapBps >= config.minFundingSpreadBps))
                    continue;
                const PerpEntry &high = d > 0 ? a : b;
                const PerpEntry &low = d > 0 ? b : a;
                const double priceGap = (high.price - low.price) / low.price * 10000;
                const double gross = H > 0 ? 24 / H * std::abs(d) * 365 : 0;
                const double net = gross - tradingCost(2, config) - std::abs(priceGap) / 10000 * (365.0 / 3.0);
                if (!(net >= 0.5 * config.minNetApr) || !survives(ArbStrategyKind::crossFunding, net, priceGap))
                    continue;
                ArbOpportunity o;
                o.kind = ArbStrategyKind::crossFunding;
                o.legs.push_back(leg(low.venue, ArbMarket::perp, Side::buy));
                o.legs.push_back(leg(high.venue, ArbMarket::perp, Side::sell));
                o.grossApr = gross;
                o.netApr = net;
                o.basisBps = priceGap;
                o.fundingSpreadBps = gapBps;
                const auto &ha = high.quote->nextFunding;
                const auto &la = low.quote->nextFunding;
                if (ha && la)
                    o.nextEventAt = std::min(*ha, *la);
                else
                    o.nextEventAt = ha ? ha : la;
                o.score = 0.8 * net - 0.002 * std::abs(priceGap);
                o.note = venueName(high.venue) + QChar(0x2212) + venueName(low.venue) + QStringLiteral(" Δfund");
                push(std::move(o));
            }
        }
    }

    void fundingBasisCombo() const
    {
        if (spots.empty() || perps.empty())
            return;
        const SpotEntry *spot = &spots.front();
        for (const SpotEntry &s : spots)
            if (s.mid > spot->mid)
                spot = &s;
        const PerpEntry *high = &perps.front();
        const PerpEntry *low = &perps.front();
        for (const PerpEntry &p : perps) {
            if (p.funding > high->funding)
                high = &p;
            if (p.funding < low->funding)
                low = &p;
        }
        if (!(spot->mid > 0) || !usable(high->price))
            return;
        const double H = config.fundingIntervalHours;
        const double basis = (high->price - spot->mid) / spot->mid * 10000;
        const double spread = high->funding - low->funding;
        const double halfSpread = spread > 0 ? 0.5 * spread : 0;
        const double fundTerm = H > 0 ? 24 / H * 365 * (std::max(high->funding, 0.0) + halfSpread) : 0;
        const bool thirdLeg = low->venue != high->venue && low->venue != spot->venue;
        const int n = thirdLeg ? 3 : 2;
        const double gross = fundTerm + std::max(basis, 0.0) / 10000 * weeksPerYear;
        const double net = gross - tradingCost(n, config);
        if (!(net > 0) || !(net >= 0.4 * config.minNetApr || std::abs(basis) >= config.minBasisBps))
            return;
        if (!survives(ArbStrategyKind::fundingBasisCombo, net, basis))
            return;
        ArbOpportunity o;
        o.kind = ArbStrategyKind::fundingBasisCombo;
        o.legs.push_back(leg(spot->venue, ArbMarket::spot, Side::buy));
        o.legs.push_back(leg(high->venue, ArbMarket::perp, Side::sell));
        if (thirdLeg)
            o.legs.push_back(leg(low->venue, ArbMarket::perp, Side::buy));
        o.grossApr = gross;
        o.netApr = net;
        o.basisBps = basis;
        o.fundingSpreadBps = spread * 10000;
        o.nextEventAt = high->quote->nextFunding;
        o.score = 0.75 * net - 0.02 * n;
        o.note = QStringLiteral("combo ") + QString::number(n) + QStringLiteral(" legs");
        push(std::move(o));
    }
};

} // namespace

double fundingApr(double rate, double intervalHours)
{
    return intervalHours > 0 ? 24 / intervalHours * rate * 365 : 0;
}

double tradingCost(int legs, const ArbScanConfig &config)
{
    const double slippage = config.slipBps / 10000;
    return legs * config.feeRatePerLeg * weeksPerYear + legs * slippage * weeksPerYear;
}

std::vector<ArbOpportunity> scan(const ArbSnapshotMap &snapshots, const QStringList &symbols,
                                 const std::vector<ExchangeID> &venues, const ArbScanConfig &config)
{
    return scan(snapshots, symbols, venues, config, Clock::system()->now());
}

std::vector<ArbOpportunity> scan(const ArbSnapshotMap &snapshots, const QStringList &symbols,
                                 const std::vector<ExchangeID> &venues, const ArbScanConfig &config, Date now)
{
    std::vector<ArbOpportunity> out;
    // The snapshots of the scanned venues, looked up once.
    std::vector<std::pair<ExchangeID, const ArbVenueSnapshot *>> served;
    served.reserve(venues.size());
    for (ExchangeID venue : venues) {
        auto it = snapshots.find(venue);
        if (it != snapshots.end())
            served.emplace_back(venue, &it->second);
    }
    std::vector<PerpEntry> perps;
    std::vector<SpotEntry> spots;
    perps.reserve(served.size());
    spots.reserve(served.size());
    const auto fresh = [&](Date updatedAt) { return now - updatedAt <= config.maxDataAge; };

    for (const QString &symbol : symbols) {
        if (config.blacklist.contains(symbol))
            continue;
        perps.clear();
        spots.clear();
        for (const auto &[venue, snapshot] : served) {
            if (auto p = snapshot->perps.find(symbol); p != snapshot->perps.end()) {
                const ArbPerpQuote &quote = p->second;
                // A rate not fetched yet is unknown, not 0: such a perpetual takes no part, so no
                // edge is ever computed against it.
                if (fresh(quote.updatedAt) && quote.funding && std::isfinite(*quote.funding))
                    perps.push_back({venue, &quote, *quote.funding, quote.referencePrice()});
            }
            if (auto s = snapshot->spots.find(symbol); s != snapshot->spots.end()) {
                const ArbSpotQuote &quote = s->second;
                const double mid = quote.mid();
                if (fresh(quote.updatedAt) && mid > 0)
                    spots.push_back({venue, &quote, mid});
            }
        }
        if (perps.empty() && spots.empty())
            continue;
        const QString upper = symbol.toUpper();
        const SymbolScan builder{upper, perps, spots, config, now, out};
        builder.fundingCarry();
        builder.cashAndCarry();
        builder.crossFunding();
        builder.fundingBasisCombo();
    }
    rank(out);
    return out;
}

void rank(std::vector<ArbOpportunity> &list)
{
    const std::size_t n = list.size();
    if (n < 2)
        return;
    // Order of positions by net return, highest first; numbers only, so `>` is a strict weak
    // order. Entries without a numeric net or score go last.
    std::vector<std::size_t> byNet(n);
    std::iota(byNet.begin(), byNet.end(), std::size_t{0});
    const auto numeric = [&](std::size_t i) { return !std::isnan(list[i].netApr) && !std::isnan(list[i].score); };
    const auto tail = std::stable_partition(byNet.begin(), byNet.end(), numeric);
    std::stable_sort(byNet.begin(), tail, [&](std::size_t a, std::size_t b) { return list[a].netApr > list[b].netApr; });

    // Runs of neighbours within the tolerance share a run number.
    struct Key {
        std::size_t run;
        double score;
        std::size_t position;
    };
    std::vector<Key> keys;
    keys.reserve(n);
    std::size_t run = 0;
    for (auto it = byNet.begin(); it != byNet.end(); ++it) {
        const std::size_t i = *it;
        if (it != byNet.begin()) {
            const std::size_t prev = *(it - 1);
            const bool bothNumeric = it < tail;
            if (!bothNumeric || list[prev].netApr - list[i].netApr > rankTolerance)
                ++run;
        }
        keys.push_back({run, numeric(i) ? list[i].score : 0.0, i});
    }
    std::sort(keys.begin(), keys.end(), [](const Key &a, const Key &b) {
        if (a.run != b.run)
            return a.run < b.run;
        if (a.score != b.score)
            return a.score > b.score;
        return a.position < b.position;
    });
    std::vector<ArbOpportunity> ranked;
    ranked.reserve(n);
    for (const Key &k : keys)
        ranked.push_back(std::move(list[k.position]));
    list = std::move(ranked);
}

} // namespace vellandor::ArbScanner
