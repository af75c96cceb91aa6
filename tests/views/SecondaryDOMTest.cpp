// Secondary depth windows: the book feed of one symbol against fake venues on loopback (spinner
// state, errors, restart on another venue, no requests once stopped), focusing the desk on a
// listed contract only, and the window itself on the offscreen platform.

#include "app/DeskFixture.h"
#include "fakes/binance/FakeBinance.h"
#include "fakes/bybit/FakeBybit.h"
#include "platform/Http.h"
#include "views/kit/Controls.h"
#include "views/kit/Theme.h"
#include "views/panels/DOMView.h"
#include "views/panels/SecondaryBookFeed.h"
#include "views/panels/SecondaryDOMView.h"

#include <QApplication>
#include <QDir>
#include <QLabel>
#include <QPushButton>
#include <QTest>
#include <gtest/gtest.h>

using namespace vellandor;
using namespace vellandor::test;
using namespace std::chrono_literals;

namespace {

constexpr int kWait = 30000; // generous: the suite runs on a busy machine

// Fetches from the fake venues: Bybit and Binance on loopback.
struct Venues {
    FakeBybit bybit;
    FakeBinance binance;

    SecondaryBookFeed::Fetch fetch()
    {
        return [this](ExchangeID venue, QString symbol, CancelTokenPtr token) {
            const VenueEndpoints e = venue == ExchangeID::binance ? binance.endpoints() : bybit.endpoints();
            return TickerBook::fetchBook(venue, std::move(symbol), e, std::move(token));
        };
    }
    int bybitBookRequests(const QString &symbol) const
    {
        int n = 0;
        for (const RecordedRequest &r : bybit.requests(QStringLiteral("/v5/market/orderbook")))
            n += r.queryValue(QStringLiteral("symbol")) == symbol;
        return n;
    }
};

} // namespace

TEST(SecondaryBookFeedTest, LoadingThenBookOrErrorAndTheLoopGoesOnAfterFailures)
{
    Venues v;
    SecondaryBookFeed feed(QStringLiteral("ETHUSDT"), v.fetch(), 20ms);
    EXPECT_TRUE(feed.loading());
    EXPECT_TRUE(feed.book().bids.empty());
    EXPECT_EQ(feed.ticker().funding, 0.0001);

    feed.start(ExchangeID::bybit);
    ASSERT_TRUE(spinUntil([&] { return !feed.loading(); }, kWait));
    EXPECT_FALSE(feed.error());
    ASSERT_EQ(feed.book().bids.size(), 3u);
    EXPECT_EQ(feed.book().asks.front().price, 65000.5);
    EXPECT_EQ(feed.ticker().last, 65000.5);
    EXPECT_EQ(feed.bookVenue(), ExchangeID::bybit);
    EXPECT_EQ(v.bybit.requests(QStringLiteral("/v5/market/orderbook")).back().queryValue(QStringLiteral("symbol")),
              QStringLiteral("ETHUSDT"));

    // Failures keep the book and never stop the loop.
    v.bybit.failAlways(QStringLiteral("/v5/market/orderbook"), FakeReply::withStatus(503));
    ASSERT_TRUE(spinUntil([&] { return feed.error().has_value(); }, kWait));
    EXPECT_TRUE(feed.error()->contains(QStringLiteral("503"))) << feed.error()->toStdString();
    EXPECT_EQ(feed.book().bids.size(), 3u);
    const int seen = v.bybitBookRequests(QStringLiteral("ETHUSDT"));
    ASSERT_TRUE(spinUntil([&] { return v.bybitBookRequests(QStringLiteral("ETHUSDT")) >= seen + 3; }, kWait));
    v.bybit.clearFailures();
    ASSERT_TRUE(spinUntil([&] { return !feed.error(); }, kWait));
}

TEST(SecondaryBookFeedTest, FirstFailureShowsTheVenuesOwnText)
{
    Venues v;
    v.bybit.failAlways(QStringLiteral("/v5/market/tickers"), FakeReply::withStatus(502));
    SecondaryBookFeed feed(QStringLiteral("BTCUSDT"), v.fetch(), 20ms);
    feed.start(ExchangeID::bybit);
    ASSERT_TRUE(spinUntil([&] { return !feed.loading(); }, kWait));
    ASSERT_TRUE(feed.error());
    EXPECT_TRUE(feed.error()->contains(QStringLiteral("502"))) << feed.error()->toStdString();
    EXPECT_TRUE(feed.book().bids.empty());
    EXPECT_FALSE(feed.bookVenue());
}

TEST(SecondaryBookFeedTest, RestartOnAnotherVenueKeepsTheOldBookUntilTheNewOneArrives)
{
    Venues v;
    SecondaryBookFeed feed(QStringLiteral("BTCUSDT"), v.fetch(), 20ms);
    feed.start(ExchangeID::bybit);
    ASSERT_TRUE(spinUntil([&] { return feed.bookVenue() == ExchangeID::bybit; }, kWait));
    const OrderBook bybitBook = feed.book();

    // Binance answers its depth late, then fails once: the Bybit book stays through both.
    v.binance.rest.enqueue("GET", QStringLiteral("/fapi/v1/depth"), FakeReply::withStatus(500).delayed(200));
    feed.start(ExchangeID::binance);
    EXPECT_TRUE(feed.loading());
    EXPECT_EQ(feed.venue(), ExchangeID::binance);
    EXPECT_EQ(feed.book(), bybitBook);
    ASSERT_TRUE(spinUntil([&] { return feed.error().has_value(); }, kWait));
    EXPECT_EQ(feed.book(), bybitBook);
    EXPECT_EQ(feed.bookVenue(), ExchangeID::bybit);

    ASSERT_TRUE(spinUntil([&] { return feed.bookVenue() == ExchangeID::binance; }, kWait));
    EXPECT_NE(feed.book(), bybitBook);
    EXPECT_FALSE(feed.error());
}

TEST(SecondaryBookFeedTest, AStoppedFeedSendsNoMoreRequests)
{
    Venues v;
    SecondaryBookFeed feed(QStringLiteral("ETHUSDT"), v.fetch(), 10ms);
    SecondaryBookFeed control(QStringLiteral("SOLUSDT"), v.fetch(), 10ms);
    feed.start(ExchangeID::bybit);
    ASSERT_TRUE(spinUntil([&] { return v.bybitBookRequests(QStringLiteral("ETHUSDT")) >= 2; }, kWait));
    feed.stop();
    EXPECT_FALSE(feed.isRunning());
    const int stoppedAt = v.bybitBookRequests(QStringLiteral("ETHUSDT"));

    // The control loop's passes are the clock: several full periods go by without a request.
    control.start(ExchangeID::bybit);
    ASSERT_TRUE(spinUntil([&] { return v.bybitBookRequests(QStringLiteral("SOLUSDT")) >= 6; }, kWait));
    EXPECT_EQ(v.bybitBookRequests(QStringLiteral("ETHUSDT")), stoppedAt);

    // Destroying a running feed ends its loop as well.
    {
        SecondaryBookFeed gone(QStringLiteral("XRPUSDT"), v.fetch(), 10ms);
        gone.start(ExchangeID::bybit);
        ASSERT_TRUE(spinUntil([&] { return v.bybitBookRequests(QStringLiteral("XRPUSDT")) >= 1; }, kWait));
    }
    const int goneAt = v.bybitBookRequests(QStringLiteral("XRPUSDT"));
    const int controlAt = v.bybitBookRequests(QStringLiteral("SOLUSDT"));
    ASSERT_TRUE(spinUntil([&] { return v.bybitBookRequests(QStringLiteral("SOLUSDT")) >= controlAt + 5; }, kWait));
    EXPECT_EQ(v.bybitBookRequests(QStringLiteral("XRPUSDT")), goneAt);
}

TEST(FocusSymbolTest, OnlyTheExactListedContractMovesTheDesk)
{
    Desk d;
    const Instrument doge{QStringLiteral("DOGEUSDT"), 0.00001, 1, 0, 5, 100, 0.12};
    d.fetch = [doge](ExchangeID) -> QCoro::Task<std::vector<Instrument>> {
        std::vector<Instrument> list = Instrument::catalog();
        list.push_back(doge);
        co_return list;
    };
    AppModel &m = d.build();
    m.start();
    ASSERT_TRUE(spinUntil([&] { return m.instruments().size() == 4; }, kWait));

    EXPECT_EQ(m.listedInstrument(QStringLiteral("DOGEUSDT")), doge);
    EXPECT_FALSE(m.listedInstrument(QStringLiteral("PEPEUSDT")));
    EXPECT_FALSE(m.listedInstrument(QStringLiteral("dogeusdt"))); // exact, as the desk writes it

    EXPECT_TRUE(m.focusSymbol(QStringLiteral("DOGEUSDT")));
    EXPECT_EQ(m.instrument(), doge);
    EXPECT_FALSE(m.lastError());

    const Instrument before = m.instrument();
    EXPECT_FALSE(m.focusSymbol(QStringLiteral("PEPEUSDT")));
    EXPECT_EQ(m.instrument(), before);
    ASSERT_TRUE(m.lastError());
    EXPECT_EQ(*m.lastError(), QStringLiteral("PEPEUSDT is not listed on Bybit"));
    for (AppLanguage lang : {AppLanguage::zhHans, AppLanguage::zhHant, AppLanguage::ja, AppLanguage::ko, AppLanguage::ru}) {
        const QString text = L10n::t(QStringLiteral("error.notListed"), lang, {QStringLiteral("PEPEUSDT"), QStringLiteral("Bybit")});
        EXPECT_TRUE(text.contains(QStringLiteral("PEPEUSDT")) && text.contains(QStringLiteral("Bybit")));
        EXPECT_NE(text, L10n::t(QStringLiteral("error.notListed"), AppLanguage::en, {QStringLiteral("PEPEUSDT"), QStringLiteral("Bybit")}));
    }
}

// ---- the window --------------------------------------------------------------------------------

namespace {

QString grabPath(const QString &name)
{
    const QString dir = QCoreApplication::applicationDirPath() + QStringLiteral("/grabs");
    QDir().mkpath(dir);
    return dir + QLatin1Char('/') + name;
}

const Instrument kEth = Instrument::catalog()[1]; // tick 0.01, step 0.01, default 0.1

// A desk on Bybit's BTCUSDT (tick 0.1) over fake venues, and windows on it.
struct WindowDesk {
    Venues venues;
    Desk desk;
    AppModel *model = nullptr;

    WindowDesk()
    {
        static const bool themed = [] {
            Theme::installDarkPalette(*qApp);
            return true;
        }();
        (void)themed;
        model = &desk.build();
        model->setInstruments(Instrument::catalog());
        // ETH-like levels far from the paper engine's own prices, so limit orders rest.
        venues.bybit.asks = {{3300.37, 4.2}, {3300.38, 1.1}, {3300.41, 8.5}};
        venues.bybit.bids = {{3000.13, 2.0}, {3000.12, 6.4}, {3000.05, 3.3}};
        venues.bybit.tickerRow["lastPrice"] = "3150.25";
        venues.bybit.tickerRow["price24hPcnt"] = "-0.0123";
    }
    AppModel &m() { return *model; }
    std::unique_ptr<SecondaryDOMView> open(const QString &symbol, int periodMs = 15)
    {
        auto w = std::make_unique<SecondaryDOMView>(m(), symbol, venues.fetch(), std::chrono::milliseconds(periodMs));
        w->resize(320, 620);
        w->show();
        return w;
    }
    static DOMBookView *book(SecondaryDOMView &w) { return w.findChild<DOMBookView *>(QStringLiteral("secondaryBook")); }
    static void clickAsk(SecondaryDOMView &w, int index)
    {
        QTest::mouseClick(book(w), Qt::LeftButton, {}, book(w)->askRowRect(index).center());
    }
    static void clickBid(SecondaryDOMView &w, int index)
    {
        QTest::mouseClick(book(w), Qt::LeftButton, {}, book(w)->bidRowRect(index).center());
    }
    std::optional<Order> orderOf(Side side) const
    {
        for (const Order &o : model->orders())
            if (o.side == side)
                return o;
        return std::nullopt;
    }
};

template <typename T> T *child(QWidget &w, const char *name) { return w.findChild<T *>(QString::fromLatin1(name)); }

} // namespace

TEST(SecondaryDOMViewTest, SpinnerThenTheBookWithItsHeader)
{
    WindowDesk d;
    d.venues.bybit.http.enqueue("", QStringLiteral("/v5/market/orderbook"),
                                FakeReply::json(R"({"retCode":0,"result":{"b":[],"a":[]}})").delayed(300));
    auto w = d.open(QStringLiteral("ETHUSDT"));
    EXPECT_EQ(w->state(), SecondaryDOMView::State::loading);
    EXPECT_TRUE(child<Spinner>(*w, "secondarySpinner")->isVisible());
    EXPECT_EQ(child<QLabel>(*w, "secondarySymbol")->text(), QStringLiteral("ETHUSDT"));
    EXPECT_EQ(child<QLabel>(*w, "secondaryVenue")->text(), QStringLiteral("Bybit"));
    EXPECT_FALSE(child<QWidget>(*w, "secondaryQuote")->isVisible()); // no last price yet

    // The first (delayed) answer is an empty book: the panel with captions and no rows.
    ASSERT_TRUE(spinUntil([&] { return w->state() == SecondaryDOMView::State::showing; }, kWait));
    // Then the full book.
    ASSERT_TRUE(spinUntil([&] { return !w->feed().book().asks.empty(); }, kWait));
    QApplication::processEvents();
    const DOMFrame f = w->frame();
    ASSERT_EQ(f.asks.size(), 3u);
    ASSERT_EQ(f.bids.size(), 3u);
    EXPECT_EQ(f.asks.back().price, QStringLiteral("3300.37")); // best ask right above the mid row
    EXPECT_EQ(f.bids.front().price, QStringLiteral("3000.13"));
    // One scale for both sides: the largest shown level, 8.5.
    EXPECT_EQ(f.asks.front().row.maxQty, 8.5);
    EXPECT_EQ(f.bids.front().row.maxQty, 8.5);
    EXPECT_EQ(f.midPrice, QStringLiteral("3150.25"));
    EXPECT_EQ(child<Panel>(*w, "secondaryPanel")->trailing(), QStringLiteral("spr 300.24"));
    EXPECT_TRUE(child<QWidget>(*w, "secondaryQuote")->isVisible());
    EXPECT_EQ(child<QLabel>(*w, "secondaryLast")->text(), QStringLiteral("3150.25"));
    auto *change = child<QLabel>(*w, "secondaryChange");
    EXPECT_EQ(change->text(), QStringLiteral("-1.23%"));
    EXPECT_EQ(change->palette().color(QPalette::WindowText), Palette::ask());
    ASSERT_TRUE(w->grab().save(grabPath(QStringLiteral("secondary_dom.png"))));

    // A change that reads zero is zero: no sign, the neutral colour.
    d.venues.bybit.tickerRow["price24hPcnt"] = "-0.00001";
    ASSERT_TRUE(spinUntil([&] { return change->text() == QStringLiteral("0.00%"); }, kWait));
    EXPECT_EQ(change->palette().color(QPalette::WindowText), Theme::secondary());
}

TEST(SecondaryDOMViewTest, AFailureBeforeAnyBookShowsTheErrorText)
{
    WindowDesk d;
    d.venues.bybit.failAlways(QStringLiteral("/v5/market/orderbook"), FakeReply::withStatus(503));
    auto w = d.open(QStringLiteral("ETHUSDT"));
    ASSERT_TRUE(spinUntil([&] { return w->state() == SecondaryDOMView::State::failed; }, kWait));
    QApplication::processEvents();
    auto *error = child<QLabel>(*w, "secondaryError");
    EXPECT_TRUE(error->isVisible());
    EXPECT_TRUE(error->text().contains(QStringLiteral("503"))) << error->text().toStdString();
    EXPECT_EQ(error->palette().color(QPalette::WindowText), Palette::ask());
    // Recovery shows the book.
    d.venues.bybit.clearFailures();
    ASSERT_TRUE(spinUntil([&] { return w->state() == SecondaryDOMView::State::showing; }, kWait));
}

// A venue that cannot be reached is said in the trader's language, in each of the six, and the
// line follows a change of language while it stands.
TEST(SecondaryDOMViewTest, ATransportFailureReadsInTheTradersLanguage)
{
    WindowDesk d;
    const SecondaryBookFeed::Fetch unreachable = [](ExchangeID, QString,
                                                    CancelTokenPtr) -> QCoro::Task<TickerBook::BookAndTicker> {
        throw ExchangeError::network(QString::fromLatin1(Http::hostNotFoundText));
        co_return TickerBook::BookAndTicker{};
    };
    SecondaryDOMView w(d.m(), QStringLiteral("ETHUSDT"), unreachable, std::chrono::milliseconds(15));
    w.resize(320, 620);
    w.show();
    ASSERT_TRUE(spinUntil([&] { return w.state() == SecondaryDOMView::State::failed; }, kWait));
    auto *error = child<QLabel>(w, "secondaryError");
    for (AppLanguage lang : allCases<AppLanguage>()) {
        d.m().setLanguage(lang);
        QApplication::processEvents();
        EXPECT_EQ(error->text(), L10n::t(QStringLiteral("net.hostNotFound"), lang)) << rawValue(lang).toStdString();
    }
    ASSERT_TRUE(w.grab().save(grabPath(QStringLiteral("secondary_dom_host_not_found_ru.png"))));
}

TEST(SecondaryDOMViewTest, AClickSwitchesTheDeskToTheWindowsContractThenPricesWithItsTick)
{
    WindowDesk d;
    AppModel &m = d.m();
    ASSERT_EQ(m.instrument().symbol, QStringLiteral("BTCUSDT"));
    auto w = d.open(QStringLiteral("ETHUSDT"));
    ASSERT_TRUE(spinUntil([&] { return !w->feed().book().asks.empty(); }, kWait));
    QApplication::processEvents();

    // One-click off: the desk moves to ETHUSDT and only arms 3300.37 (with BTC's tick it would
    // have become 3300.4).
    m.setOneClick(false);
    WindowDesk::clickAsk(*w, 2);
    EXPECT_EQ(m.instrument(), kEth);
    EXPECT_DOUBLE_EQ(m.limitPrice(), 3300.37);
    EXPECT_EQ(m.orderType(), OrderType::limit);
    EXPECT_TRUE(m.orders().empty());

    // One-click on: a sell at the ask level and a buy at the bid level, both ETH orders sized
    // with ETH's own step.
    m.setOneClick(true);
    WindowDesk::clickAsk(*w, 2);
    ASSERT_TRUE(spinUntil([&] { return d.orderOf(Side::sell).has_value(); }, kWait));
    const Order sell = *d.orderOf(Side::sell);
    EXPECT_EQ(sell.symbol, QStringLiteral("ETHUSDT"));
    EXPECT_DOUBLE_EQ(sell.price, 3300.37);
    EXPECT_DOUBLE_EQ(sell.qty, 0.1);
    WindowDesk::clickBid(*w, 0);
    ASSERT_TRUE(spinUntil([&] { return d.orderOf(Side::buy).has_value(); }, kWait));
    EXPECT_EQ(d.orderOf(Side::buy)->symbol, QStringLiteral("ETHUSDT"));
    EXPECT_DOUBLE_EQ(d.orderOf(Side::buy)->price, 3000.13);

    // Back on BTC, a window click first switches to ETH, then sends at ETH's tick.
    m.changeSymbol(Instrument::catalog()[0]);
    const auto before = m.orders().size();
    WindowDesk::clickAsk(*w, 1); // 3300.38
    EXPECT_EQ(m.instrument(), kEth);
    ASSERT_TRUE(spinUntil([&] { return m.orders().size() > before; }, kWait));
    bool found = false;
    for (const Order &o : m.orders())
        found = found || (o.symbol == QStringLiteral("ETHUSDT") && std::abs(o.price - 3300.38) < 1e-9);
    EXPECT_TRUE(found);

    // Focus while the desk already shows ETH changes nothing (the ticket keeps its quantity).
    m.setQty(0.37);
    QTest::mouseClick(child<QPushButton>(*w, "secondaryFocus"), Qt::LeftButton);
    EXPECT_EQ(m.instrument(), kEth);
    EXPECT_DOUBLE_EQ(m.qty(), 0.37);
}

TEST(SecondaryDOMViewTest, AnUnlistedSymbolSwitchesNothingSendsNothingAndSaysWhy)
{
    WindowDesk d;
    AppModel &m = d.m();
    const Instrument btc = m.instrument();
    // The venue's list is read (as at start): only then is a contract it lacks "not listed".
    m.reloadInstruments();
    ASSERT_TRUE(spinUntil([&] { return m.unlistedText(QStringLiteral("PEPEUSDT")).contains(QStringLiteral("not listed")); }, kWait));
    d.venues.bybit.asks = {{0.0000123, 1000000}};
    d.venues.bybit.bids = {{0.0000122, 2000000}};
    d.venues.bybit.tickerRow["lastPrice"] = "0.0000123";
    auto w = d.open(QStringLiteral("PEPEUSDT"));
    ASSERT_TRUE(spinUntil([&] { return !w->feed().book().asks.empty(); }, kWait));
    QApplication::processEvents();
    // Its prices are its own, not formatted as another contract's.
    EXPECT_EQ(w->frame().asks.back().price, QStringLiteral("0.0000123"));

    m.setLimitPrice(95000);
    WindowDesk::clickAsk(*w, 0);
    EXPECT_EQ(m.instrument(), btc);
    EXPECT_DOUBLE_EQ(m.limitPrice(), 95000);
    auto *notice = child<QLabel>(*w, "secondaryNotice");
    EXPECT_TRUE(notice->isVisible());
    EXPECT_EQ(notice->text(), QStringLiteral("PEPEUSDT is not listed on Bybit"));
    QTest::mouseClick(child<QPushButton>(*w, "secondaryFocus"), Qt::LeftButton);
    EXPECT_EQ(m.instrument(), btc);
    m.setLanguage(AppLanguage::ja);
    EXPECT_EQ(notice->text(), QStringLiteral("PEPEUSDT は Bybit に上場していません"));
    spinFor(30);
    EXPECT_TRUE(m.orders().empty());
    EXPECT_TRUE(m.fills().empty());
}

TEST(SecondaryDOMViewTest, AVenueChangeRenamesAtOnceAndTheOldBookNoLongerTrades)
{
    WindowDesk d;
    AppModel &m = d.m();
    auto w = d.open(QStringLiteral("ETHUSDT"));
    ASSERT_TRUE(spinUntil([&] { return w->feed().bookVenue() == ExchangeID::bybit; }, kWait));
    QApplication::processEvents();
    const OrderBook bybitBook = w->feed().book();

    // Binance answers slowly: the Bybit book stays on screen meanwhile, with no spinner.
    d.venues.binance.rest.enqueue("GET", QStringLiteral("/fapi/v1/depth"), FakeReply::withStatus(500).delayed(400));
    m.changeExchange(ExchangeID::binance);
    EXPECT_EQ(child<QLabel>(*w, "secondaryVenue")->text(), QStringLiteral("Binance"));
    EXPECT_EQ(w->feed().venue(), ExchangeID::binance);
    EXPECT_EQ(w->state(), SecondaryDOMView::State::showing);
    EXPECT_EQ(w->feed().book(), bybitBook);

    // A click on the old venue's level reaches neither the ticket nor an order.
    m.setOneClick(true);
    const double limitBefore = m.limitPrice();
    const Instrument deskBefore = m.instrument();
    WindowDesk::clickAsk(*w, 2);
    EXPECT_EQ(m.limitPrice(), limitBefore);
    EXPECT_EQ(m.instrument(), deskBefore);

    // The new venue's failure leaves the old book on screen; its success replaces it.
    ASSERT_TRUE(spinUntil([&] { return w->feed().error().has_value(); }, kWait));
    EXPECT_EQ(w->state(), SecondaryDOMView::State::showing);
    EXPECT_EQ(w->feed().book(), bybitBook);
    ASSERT_TRUE(spinUntil([&] { return w->feed().bookVenue() == ExchangeID::binance; }, kWait));
    QApplication::processEvents();
    EXPECT_NE(w->feed().book(), bybitBook);
    spinFor(30);
    EXPECT_TRUE(m.orders().empty());
    EXPECT_TRUE(m.fills().empty());

    // The new venue's book trades again.
    m.setOneClick(false);
    ASSERT_TRUE(spinUntil([&] { return m.listedInstrument(QStringLiteral("ETHUSDT")).has_value(); }, kWait));
    const double bestAsk = w->feed().book().asks.front().price;
    WindowDesk::clickAsk(*w, int(w->frame().asks.size()) - 1);
    EXPECT_EQ(m.instrument().symbol, QStringLiteral("ETHUSDT"));
    EXPECT_NEAR(m.limitPrice(), roundToTick(bestAsk, m.instrument().tickSize), 1e-9);
}

TEST(SecondaryDOMViewTest, ClosingStopsThePollAndANewWindowStartsAfresh)
{
    WindowDesk d;
    auto w = d.open(QStringLiteral("ETHUSDT"), 10);
    ASSERT_TRUE(spinUntil([&] { return d.venues.bybitBookRequests(QStringLiteral("ETHUSDT")) >= 2; }, kWait));
    w->close();
    EXPECT_FALSE(w->feed().isRunning());
    const int closedAt = d.venues.bybitBookRequests(QStringLiteral("ETHUSDT"));

    // Another window's passes are the clock: several of its periods go by without a request.
    auto other = d.open(QStringLiteral("SOLUSDT"), 10);
    ASSERT_TRUE(spinUntil([&] { return d.venues.bybitBookRequests(QStringLiteral("SOLUSDT")) >= 6; }, kWait));
    EXPECT_EQ(d.venues.bybitBookRequests(QStringLiteral("ETHUSDT")), closedAt);

    // Reopened: a new window starts from the defaults with the spinner.
    d.venues.bybit.http.enqueue("", QStringLiteral("/v5/market/orderbook"),
                                FakeReply::json(R"({"retCode":0,"result":{"b":[],"a":[]}})").delayed(300));
    auto again = d.open(QStringLiteral("ETHUSDT"), 10);
    EXPECT_EQ(again->state(), SecondaryDOMView::State::loading);
}
