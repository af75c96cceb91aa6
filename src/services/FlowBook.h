#pragma once
// The trade tape and the footprint clusters of the current contract.

#include "models/Records.h"

#include <QString>
#include <deque>
#include <map>
#include <unordered_set>
#include <vector>

namespace vellandor {

// Folds the public trades of one contract into the tape (newest first), the footprint window
// around the latest trade and the buy and sell volume since the last reset. Main thread only.
class FlowBook {
public:
    static constexpr int tapeLimit = 150;
    static constexpr int clusterRows = 28;
    // Seen ids are trimmed once there are more than this many.
    static constexpr std::size_t seenLimit = 4000;

    // Newest first, at most `tapeLimit` prints.
    const std::vector<TradePrint> &tape() const { return m_tape; }
    // `clusterRows` rows, highest price first, or empty.
    const std::vector<ClusterLevel> &clusters() const { return m_clusters; }
    double sessionBuy() const { return m_sessionBuy; }
    double sessionSell() const { return m_sessionSell; }

    // Forgets everything: tape, clusters, volumes, buckets and seen ids.
    void reset();

    // Counts the prints (oldest first) not seen before and updates tape, volumes and buckets; the
    // clusters are rebuilt around the last print's price when something was new. The whole trade
    // list of a snapshot may be handed over on every pass. Returns whether anything was new.
    bool ingest(const std::vector<TradePrint> &prints, double tickSize);

    // Volume traded at the price level holding `price` (for inspection): {buy, sell}.
    std::pair<double, double> volumeAt(double price) const;
    std::size_t seenCount() const { return m_seen.size(); }

private:
    struct Volume {
        double buy = 0;
        double sell = 0;
    };
    // The level index of a price on the grid of `tick`; false when the price has no level.
    static bool levelOf(double price, double tick, qint64 &level);
    void regrid(double tick);
    void trimSeen(const std::vector<TradePrint> &batch);
    void rebuildClusters(double centre, double tick);

    std::vector<TradePrint> m_tape;
    std::vector<ClusterLevel> m_clusters;
    double m_sessionBuy = 0;
    double m_sessionSell = 0;
    // Keyed by the integer tick index, so every trade lands exactly in the row showing its price.
    std::map<qint64, Volume> m_bucket;
    double m_bucketTick = 0; // the tick the bucket indices refer to (0 while empty)
    std::unordered_set<QString> m_seen;
    std::deque<QString> m_seenOrder; // first-seen order, oldest first
};

} // namespace vellandor
