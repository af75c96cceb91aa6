#include "services/FlowBook.h"

#include "services/LiveCrypto.h"

#include <cmath>

namespace vellandor {

namespace {
constexpr double minimumTick = 1e-12;
// Indices beyond this are not representable as a 64-bit level.
constexpr double maximumLevel = 9.0e18;
// After a trim the seen set keeps this many of the newest ids, far more than the 250 prints an
// adapter can hand over again, so a resent print is never counted twice.
constexpr std::size_t seenKeep = 2000;
} // namespace

// The price of a level. For ticks such as 0.1 or 0.01 it divides by the whole reciprocal, which
// gives the nearest double to the decimal price (901.4 rather than 901.4000000000001).
static double levelPrice(qint64 level, double tick)
{
    const double inverse = std::round(1.0 / tick);
    if (inverse >= 1 && std::fabs(inverse * tick - 1.0) < 1e-12)
        return double(level) / inverse;
    return double(level) * tick;
}

void FlowBook::reset()
{
    m_tape.clear();
    m_clusters.clear();
    m_sessionBuy = 0;
    m_sessionSell = 0;
    m_bucket.clear();
    m_bucketTick = 0;
    m_seen.clear();
    m_seenOrder.clear();
}

bool FlowBook::levelOf(double price, double tick, qint64 &level)
{
    const double ratio = price / tick;
    if (!std::isfinite(ratio) || std::fabs(ratio) >= maximumLevel)
        return false;
    level = std::llround(ratio);
    return true;
}

// A change of tick without a reset moves the volumes onto the new grid instead of showing
// them under prices of the old one.
void FlowBook::regrid(double tick)
{
    if (m_bucketTick == tick)
        return;
    if (!m_bucket.empty()) {
        std::map<qint64, Volume> moved;
        for (const auto &[level, volume] : m_bucket) {
            qint64 to = 0;
            if (!levelOf(levelPrice(level, m_bucketTick), tick, to))
                continue;
            auto &v = moved[to];
            // Levels merged onto a coarser grid whose volume would not be finite are left out.
            const auto buy = LiveCrypto::finiteSum(v.buy, volume.buy);
            const auto sell = LiveCrypto::finiteSum(v.sell, volume.sell);
            if (buy && sell) {
                v.buy = *buy;
                v.sell = *sell;
            }
        }
        m_bucket = std::move(moved);
    }
    m_bucketTick = tick;
}

bool FlowBook::ingest(const std::vector<TradePrint> &prints, double tickSize)
{
    if (prints.empty())
        return false;
    const double tick = std::isfinite(tickSize) && tickSize > minimumTick ? tickSize : minimumTick;
    regrid(tick);

    std::vector<const TradePrint *> fresh;
    for (const auto &p : prints) {
        // A print without a readable price or size cannot be shown or summed.
        if (!std::isfinite(p.price) || !std::isfinite(p.qty))
            continue;
        if (m_seen.contains(p.id))
            continue;
        // Finite sizes can still sum past the largest double (two prints of 1e308): a print
        // that would turn the session's or its level's volume infinite is dropped, never shown.
        double &session = p.isBuy ? m_sessionBuy : m_sessionSell;
        const std::optional<double> sessionAfter = LiveCrypto::finiteSum(session, p.qty);
        qint64 level = 0;
        const bool onGrid = levelOf(p.price, tick, level);
        std::optional<double> levelAfter;
        if (onGrid) {
            const auto it = m_bucket.find(level);
            const double before = it == m_bucket.end() ? 0.0 : (p.isBuy ? it->second.buy : it->second.sell);
            levelAfter = LiveCrypto::finiteSum(before, p.qty);
        }
        if (!sessionAfter || (onGrid && !levelAfter))
            continue;
        m_seen.insert(p.id);
        m_seenOrder.push_back(p.id);
        fresh.push_back(&p);
        session = *sessionAfter;
        if (onGrid) {
            auto &v = m_bucket[level];
            (p.isBuy ? v.buy : v.sell) = *levelAfter;
        }
    }

    if (!fresh.empty()) {
        // Newest first: the batch reversed, then the previous tape.
        std::vector<TradePrint> tape;
        tape.reserve(std::min<std::size_t>(tapeLimit, fresh.size() + m_tape.size()));
        for (auto it = fresh.rbegin(); it != fresh.rend() && tape.size() < std::size_t(tapeLimit); ++it)
            tape.push_back(**it);
        for (const auto &p : m_tape) {
            if (tape.size() >= std::size_t(tapeLimit))
                break;
            tape.push_back(p);
        }
        m_tape = std::move(tape);
    }

    if (m_seen.size() > seenLimit)
        trimSeen(prints);

    if (!fresh.empty())
        rebuildClusters(prints.back().price, tick);
    return !fresh.empty();
}

// Drops the oldest ids, but never one of the batch just handed over: those are exactly the
// prints the adapter can send again.
void FlowBook::trimSeen(const std::vector<TradePrint> &batch)
{
    std::unordered_set<QString> protectedIds;
    protectedIds.reserve(batch.size());
    for (const auto &p : batch)
        protectedIds.insert(p.id);
    std::deque<QString> kept;
    std::size_t toDrop = m_seenOrder.size() > seenKeep ? m_seenOrder.size() - seenKeep : 0;
    for (auto &id : m_seenOrder) {
        if (toDrop > 0 && !protectedIds.contains(id)) {
            m_seen.erase(id);
            --toDrop;
            continue;
        }
        kept.push_back(std::move(id));
    }
    m_seenOrder = std::move(kept);
}

void FlowBook::rebuildClusters(double centre, double tick)
{
    qint64 c = 0;
    if (!(centre > 0) || !levelOf(centre, tick, c)) {
        if (m_bucket.empty()) {
            m_clusters.clear();
            return;
        }
        const double highest = levelPrice(m_bucket.rbegin()->first, tick);
        if (!(highest > 0)) {
            m_clusters.clear();
            return;
        }
        c = m_bucket.rbegin()->first;
    }
    std::vector<ClusterLevel> rows;
    rows.reserve(clusterRows);
    for (qint64 n = clusterRows / 2; n > clusterRows / 2 - clusterRows; --n) {
        const qint64 level = c + n;
        ClusterLevel row;
        row.price = levelPrice(level, tick);
        if (auto it = m_bucket.find(level); it != m_bucket.end()) {
            row.buyQty = it->second.buy;
            row.sellQty = it->second.sell;
        }
        rows.push_back(row);
    }
    m_clusters = std::move(rows);
}

std::pair<double, double> FlowBook::volumeAt(double price) const
{
    qint64 level = 0;
    if (m_bucketTick <= 0 || !levelOf(price, m_bucketTick, level))
        return {0, 0};
    auto it = m_bucket.find(level);
    return it == m_bucket.end() ? std::pair{0.0, 0.0} : std::pair{it->second.buy, it->second.sell};
}

} // namespace vellandor
