// A paper desk runs on the simulated book with millisecond periods while a scripted trader
// trades; after every pass the model shows exactly the engine's state.

#include "DeskFixture.h"

#include <algorithm>

using namespace vellandor;
using namespace vellandor::test;

namespace {

void expectModelMatchesEngine(const AppModel &m, int pass)
{
    const PaperEngine &e = m.paperEngine();
    auto positions = e.positions();
    std::stable_sort(positions.begin(), positions.end(), [](const Position &a, const Position &b) { return a.symbol < b.symbol; });
    ASSERT_EQ(m.positions(), positions) << "pass " << pass;
    ASSERT_EQ(m.balance(), e.balance()) << "pass " << pass;
    std::vector<QString> modelIds, engineIds;
    for (const Order &o : m.orders())
        modelIds.push_back(o.id);
    for (const Order &o : e.workingOrders())
        engineIds.push_back(o.id);
    std::sort(modelIds.begin(), modelIds.end());
    std::sort(engineIds.begin(), engineIds.end());
    ASSERT_EQ(modelIds, engineIds) << "pass " << pass;
}

} // namespace

TEST(AppModelHeadless, PaperDeskTradesOnTheSimulatedBook)
{
    Desk d;
    d.periods.paperPump = 1ms;
    d.periods.flash = 20ms;
    d.factoryGivesNothing = true; // no public feed: the simulated book takes over
    AppModel &m = d.build();
    m.risk().setEnabled(false);
    m.start();
    ASSERT_TRUE(spinUntil([&] { return m.isLoopRunning(AppModel::tickTaskSlot); }));
    EXPECT_EQ(m.status(), QStringLiteral("Paper · Bybit · BTCUSDT  (simulated book)"));

    int passes = 0;
    QObject::connect(&m, &AppModel::tickerChanged, [&] { ++passes; });
    RandomSource script(7);
    int fills = 0;
    while (passes < 300) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 2);
        expectModelMatchesEngine(m, passes);
        if (::testing::Test::HasFatalFailure())
            return;
        d.clock->advance(0.2);
        const double mid = m.book().mid();
        switch (script.integer(0, 9)) {
        case 0: m.market(Side::buy); break;
        case 1: m.market(Side::sell); break;
        case 2: m.setPriceFromBook(mid - script.integer(1, 40) * 0.1, Side::buy); break;
        case 3: m.setPriceFromBook(mid + script.integer(1, 40) * 0.1, Side::sell); break;
        case 4:
            m.setLimitPrice(roundToTick(mid + script.integer(-30, 30) * 0.1, 0.1));
            m.trigger(script.chance(0.5) ? Side::buy : Side::sell);
            break;
        case 5:
            if (!m.orders().empty())
                m.cancelOne(m.orders()[std::size_t(script.integer(0, qint64(m.orders().size()) - 1))].id);
            break;
        case 6: if (script.chance(0.2)) m.cancelAllOrders(); break;
        case 7: if (script.chance(0.2)) m.closeFlat(); break;
        case 8: m.placeLadder(script.chance(0.5) ? Side::buy : Side::sell); break;
        default: break;
        }
        expectModelMatchesEngine(m, passes);
        if (::testing::Test::HasFatalFailure())
            return;
        fills = int(m.fills().size());
    }
    EXPECT_GT(fills, 0);
    EXPECT_EQ(m.escapedFailures(), 0);
    m.stop();
}
