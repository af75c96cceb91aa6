// The order ticket's "take what the fields show": every entry action asks for it before it reads
// the quantity or the price, so an order carries the figures on screen whoever sends it (a book,
// ladder, flow or chart click, a hotkey, the ticket), and a field that does not read refuses it.

#include "HotkeyCases.h"

using namespace vellandor;
using namespace vellandor::test;

namespace {

struct EntryCase {
    const char *what;
    std::function<void(AppModel &)> act;
    bool readsPrice;  // the action asks for the price field too
    int places;       // venue orders it sends
    std::optional<double> price; // the price they carry, where one is set
    bool localTrigger = false;   // armed in the desk instead
};

std::vector<EntryCase> entryCases()
{
    return {
        {"market buy", [](AppModel &m) { m.market(Side::buy); }, false, 1, std::nullopt},
        {"take, sell", [](AppModel &m) { m.take(Side::sell); }, false, 1, std::nullopt},
        {"join the bid", [](AppModel &m) { m.join(Side::buy); }, false, 1, 94999},
        {"limit buy", [](AppModel &m) { m.limit(Side::buy); }, true, 1, 94990},
        {"trigger buy", [](AppModel &m) { m.trigger(Side::buy); }, true, 0, 94990, true},
        // The click's own price replaces the field's once that is taken.
        {"a book click, one-click", [](AppModel &m) { m.setPriceFromBook(94995, Side::sell); }, true, 1, 94995},
        {"buy ladder", [](AppModel &m) { m.placeLadder(Side::buy); }, false, 5, std::nullopt},
        {"hotkey b", [](AppModel &m) { m.handleKey({QStringLiteral("b"), Qt::Key_B, Qt::NoModifier}); }, false, 1,
         std::nullopt},
        {"hotkey q", [](AppModel &m) { m.handleKey({QStringLiteral("q"), Qt::Key_Q, Qt::NoModifier}); }, false, 1,
         94999},
    };
}

} // namespace

TEST(AppModelEntry, EveryEntryActionTakesWhatTheFieldsShowFirst)
{
    for (const EntryCase &c : entryCases()) {
        SCOPED_TRACE(c.what);
        Desk d;
        AppModel &m = buildHotkeyDesk(d);
        auto f = d.last();
        const int calls = tradingCalls(*f);
        // The ticket's fields show 0.05 and 94990, typed and not yet taken.
        int asked = 0;
        bool askedPrice = false;
        m.setEntryCommit([&](bool price) {
            ++asked;
            askedPrice = askedPrice || price;
            m.setQty(0.05);
            if (price)
                m.setLimitPrice(94990);
        });
        c.act(m);
        spinUntil([&] { return tradingCalls(*f) >= calls + c.places && (!c.localTrigger || !m.liveTriggers().empty()); });
        drainEvents();
        EXPECT_GE(asked, 1);
        EXPECT_EQ(askedPrice, c.readsPrice);
        EXPECT_FALSE(m.lastError()) << m.lastError()->toStdString();
        ASSERT_EQ(tradingCalls(*f) - calls, c.places);
        for (const OrderRequest &r : placed(*f)) {
            EXPECT_DOUBLE_EQ(r.qty, 0.05);
            if (c.price) {
                EXPECT_EQ(r.price, c.price);
            }
        }
        if (c.localTrigger) {
            ASSERT_EQ(m.liveTriggers().size(), 1u);
            EXPECT_DOUBLE_EQ(m.liveTriggers().front().qty, 0.05);
            EXPECT_DOUBLE_EQ(m.liveTriggers().front().price, *c.price);
        }
        m.setEntryCommit({});
    }
}

TEST(AppModelEntry, AQuantityFieldThatDoesNotReadRefusesEveryOrder)
{
    for (const EntryCase &c : entryCases()) {
        SCOPED_TRACE(c.what);
        Desk d;
        AppModel &m = buildHotkeyDesk(d);
        auto f = d.last();
        const int calls = tradingCalls(*f);
        const QString line = m.t(QStringLiteral("error.notNumber"));
        // Taking the field finds text that is no number: the field says so, as the ticket does.
        m.setEntryCommit([&](bool) { m.setQtyEntryError(line); });
        c.act(m);
        spinUntil([&] { return m.lastError().has_value(); });
        passesOf(f, 2);
        EXPECT_EQ(tradingCalls(*f), calls);
        EXPECT_TRUE(m.liveTriggers().empty());
        ASSERT_TRUE(m.lastError().has_value());
        EXPECT_TRUE(m.lastError()->contains(m.t(QStringLiteral("ticket.qty")))) << m.lastError()->toStdString();
        EXPECT_TRUE(m.lastError()->contains(line)) << m.lastError()->toStdString();
        m.setEntryCommit({});
    }
}
