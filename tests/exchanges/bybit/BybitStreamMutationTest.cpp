// Malformed stream frames: a few thousand mutated copies of recorded Bybit messages go through
// the stream handler. None may crash it or leave a snapshot that breaks the book's or the tape's
// shape.

#include "exchanges/bybit/BybitLiveExchange.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>

using namespace vellandor;
using json = nlohmann::json;

namespace {

const char *const kRecorded[] = {
    R"({"topic":"orderbook.50.BTCUSDT","type":"snapshot","ts":1700000000000,"data":{"s":"BTCUSDT","b":[["65000.0","1.2"],["64999.5","0.8"],["64999.0","3"]],"a":[["65000.5","0.5"],["65001.0","2.1"]],"u":1,"seq":100},"cts":1700000000000})",
    R"({"topic":"orderbook.50.BTCUSDT","type":"delta","ts":1700000000100,"data":{"s":"BTCUSDT","b":[["65000.0","0"],["64998.5","4.4"]],"a":[["65000.5","0.7"],["65002.0","1"]],"u":2,"seq":101},"cts":1700000000100})",
    R"({"topic":"tickers.BTCUSDT","type":"delta","data":{"symbol":"BTCUSDT","lastPrice":"65000.5","markPrice":"65000.2","indexPrice":"64999.9","price24hPcnt":"0.012","fundingRate":"0.0001","nextFundingTime":"1700028800000","volume24h":"1234.5"},"cs":1,"ts":1700000000200})",
    R"({"topic":"publicTrade.BTCUSDT","type":"snapshot","ts":1700000000300,"data":[{"T":1700000000300,"s":"BTCUSDT","S":"Buy","v":"0.01","p":"65000.5","L":"PlusTick","i":"a1","BT":false},{"T":1700000000301,"s":"BTCUSDT","S":"Sell","v":"0.02","p":"65000.0","i":"a2"}]})",
    R"({"success":true,"ret_msg":"pong","conn_id":"x","op":"ping"})",
    R"({"success":true,"ret_msg":"","conn_id":"x","op":"subscribe"})",
};

json randomValue(std::mt19937_64 &rng)
{
    static const json choices[] = {
        nullptr, true, 0, -1, 1e308, -1e308, "", "0", "-5", "1e400", "-1e400", "nan", "inf", "abc", "65000.5x",
        " 1", "99999999999999999999999999999", json::array(), json::object(), json::array({"1"}),
        json::array({json::array({"1", "1"})}), json::array({json::array({1, 1})}), 18446744073709551615ULL,
        -9223372036854775807LL, 0.5, "\xc3\xa9"};
    return choices[rng() % std::size(choices)];
}

// Replaces, removes or retypes one node somewhere in the document.
void mutateTree(json &node, std::mt19937_64 &rng, int depth = 0)
{
    const bool container = node.is_object() || node.is_array();
    if (!container || node.empty() || (depth > 0 && rng() % 4 == 0)) {
        node = randomValue(rng);
        return;
    }
    if (node.is_object()) {
        auto it = node.begin();
        std::advance(it, long(rng() % node.size()));
        if (rng() % 6 == 0) {
            node.erase(it);
            return;
        }
        mutateTree(it.value(), rng, depth + 1);
    } else {
        const std::size_t i = rng() % node.size();
        if (rng() % 6 == 0) {
            node.erase(i);
            return;
        }
        mutateTree(node[i], rng, depth + 1);
    }
}

QByteArray mutateBytes(QByteArray bytes, std::mt19937_64 &rng)
{
    switch (rng() % 4) {
    case 0: // truncate
        return bytes.left(qsizetype(rng() % (bytes.size() + 1)));
    case 1: // flip a byte, possibly into invalid UTF-8
        if (!bytes.isEmpty())
            bytes[qsizetype(rng() % bytes.size())] = char(rng() % 256);
        return bytes;
    case 2: // duplicate a slice
    {
        const auto at = qsizetype(rng() % (bytes.size() + 1));
        return bytes.left(at) + bytes.mid(at, 20) + bytes.mid(at);
    }
    default: // huge number literal
        return bytes.replace("65000", "6500000000000000000000000000000000000000000000000000000000000000000000"
                                      "00000000000000000000000000000000000000000000000000000000000000000000000"
                                      "000000000000000000000000000000000000000000000000000000000000000000000000"
                                      "0000000000000000000000000000000000000000000000000000000000000000000000000");
    }
}

void expectSound(const EngineSnapshot &s)
{
    ASSERT_LE(s.book.bids.size(), 24u);
    ASSERT_LE(s.book.asks.size(), 24u);
    for (std::size_t i = 0; i < s.book.bids.size(); ++i) {
        const auto &l = s.book.bids[i];
        ASSERT_TRUE(std::isfinite(l.price) && l.price > 0 && std::isfinite(l.qty) && l.qty > 0);
        if (i) {
            ASSERT_LT(l.price, s.book.bids[i - 1].price) << "bids best first, no duplicates";
        }
    }
    for (std::size_t i = 0; i < s.book.asks.size(); ++i) {
        const auto &l = s.book.asks[i];
        ASSERT_TRUE(std::isfinite(l.price) && l.price > 0 && std::isfinite(l.qty) && l.qty > 0);
        if (i) {
            ASSERT_GT(l.price, s.book.asks[i - 1].price) << "asks best first, no duplicates";
        }
    }
    ASSERT_LE(s.trades.size(), 250u);
    for (const auto &t : s.trades) {
        ASSERT_TRUE(t.id.startsWith("bb-"));
        ASSERT_TRUE(std::isfinite(t.price) && t.price > 0 && std::isfinite(t.qty) && t.qty > 0);
        ASSERT_TRUE(std::isfinite(t.ts));
    }
    const Ticker &k = s.ticker;
    for (double v : {k.last, k.mark, k.index, k.high24h, k.low24h, k.volume24h, k.change24h, k.funding, k.nextFunding})
        ASSERT_TRUE(std::isfinite(v));
    ASSERT_EQ(s.status, "Bybit idle") << "frames never write the status";
}

} // namespace

TEST(BybitStreamMutation, MutatedRecordedFramesNeverCorruptTheSnapshot)
{
    auto adapter = std::make_shared<BybitLiveExchange>(VenueEndpoints::loopback(ExchangeID::bybit, 1, 1));
    std::mt19937_64 rng(20240611);
    std::vector<json> recorded;
    for (const char *r : kRecorded)
        recorded.push_back(json::parse(r));

    for (int round = 0; round < 4000; ++round) {
        const std::size_t pick = rng() % std::size(kRecorded);
        QByteArray frame;
        if (rng() % 2) {
            json doc = recorded[pick];
            const int edits = 1 + int(rng() % 3);
            for (int e = 0; e < edits; ++e)
                mutateTree(doc, rng);
            frame = QByteArray::fromStdString(doc.dump(-1, ' ', false, json::error_handler_t::replace));
        } else {
            frame = mutateBytes(QByteArray(kRecorded[pick]), rng);
        }
        adapter->handleStreamMessage(frame);
        // Untouched frames in between keep the book and tape moving.
        if (round % 7 == 0)
            adapter->handleStreamMessage(QByteArray(kRecorded[rng() % 4]));
        auto s = adapter->currentSnapshot();
        expectSound(s);
        if (::testing::Test::HasFatalFailure()) {
            ADD_FAILURE() << "after frame: " << frame.toStdString();
            return;
        }
    }
    // The stream still works after all that.
    adapter->handleStreamMessage(kRecorded[0]);
    auto s = adapter->currentSnapshot();
    ASSERT_EQ(s.book.bids.size(), 3u);
    EXPECT_EQ(s.book.bids[0], (BookLevel{65000, 1.2}));
    EXPECT_EQ(s.book.asks[1], (BookLevel{65001, 2.1}));
}
