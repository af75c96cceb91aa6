#include "views/panels/SecondaryDOMView.h"

#include "app/AppModel.h"
#include "services/Fmt.h"
#include "views/kit/Controls.h"
#include "views/kit/Theme.h"
#include "views/panels/DOMView.h"
#include "views/panels/PanelPaint.h"
#include "views/panels/SymbolFormat.h"

#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QStackedWidget>
#include <QVBoxLayout>


namespace vellandor {

namespace {

QLabel *label(QWidget *parent, const char *name, const QFont &font, const QColor &colour)
{
    auto *l = new QLabel(parent);
    l->setObjectName(QString::fromLatin1(name));
    l->setTextFormat(Qt::PlainText); // symbols and venue errors, shown as written
    l->setFont(font);
    setTextColor(*l, colour);
    return l;
}

} // namespace

SecondaryDOMView::SecondaryDOMView(AppModel &model, QString symbol, SecondaryBookFeed::Fetch fetch,
                                   std::chrono::milliseconds period, QWidget *parent)
    : QWidget(parent)
    , m_model(model)
    , m_symbol(std::move(symbol))
{
    setObjectName(QStringLiteral("secondaryDom"));
    setMinimumSize(280, 420);
    setAutoFillBackground(true);
    QPalette pal = palette();
    pal.setColor(QPalette::Window, Theme::window());
    setPalette(pal);
    m_feed = new SecondaryBookFeed(m_symbol, std::move(fetch), period, {}, this);

    auto *outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->setSpacing(0);

    // Header.
    auto *header = new QHBoxLayout;
    header->setContentsMargins(12, 10, 12, 10);
    header->setSpacing(10);
    auto *names = new QVBoxLayout;
    names->setSpacing(2);
    m_symbolLabel = label(this, "secondarySymbol", Theme::mono(14, QFont::Bold), Theme::text());
    m_symbolLabel->setText(m_symbol);
    m_venueLabel = label(this, "secondaryVenue", Theme::sans(10), Theme::secondary());
    names->addWidget(m_symbolLabel);
    names->addWidget(m_venueLabel);
    header->addLayout(names);
    header->addStretch(1);
    m_quote = new QWidget(this);
    m_quote->setObjectName(QStringLiteral("secondaryQuote"));
    auto *quote = new QVBoxLayout(m_quote);
    quote->setContentsMargins(0, 0, 0, 0);
    quote->setSpacing(2);
    m_lastLabel = label(m_quote, "secondaryLast", Theme::mono(13, QFont::DemiBold), Theme::text());
    m_changeLabel = label(m_quote, "secondaryChange", Theme::mono(10, QFont::Medium), Palette::bid());
    m_lastLabel->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    m_changeLabel->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    quote->addWidget(m_lastLabel);
    quote->addWidget(m_changeLabel);
    header->addWidget(m_quote);
    m_focus = new QPushButton(this);
    m_focus->setObjectName(QStringLiteral("secondaryFocus"));
    m_focus->setFont(Theme::sans(11));
    m_focus->setFocusPolicy(Qt::NoFocus);
    m_focus->setCursor(Qt::PointingHandCursor);
    header->addWidget(m_focus);
    outer->addLayout(header);

    auto *divider = new QFrame(this);
    divider->setFixedHeight(1);
    divider->setAutoFillBackground(true);
    QPalette dp = divider->palette();
    dp.setColor(QPalette::Window, Theme::separator());
    divider->setPalette(dp);
    outer->addWidget(divider);

    // Why a click or Focus moved nothing: the venue does not list the symbol.
    m_notice = label(this, "secondaryNotice", Theme::sans(11), Palette::ask());
    m_notice->setWordWrap(true);
    m_notice->setContentsMargins(12, 6, 12, 0);
    m_notice->hide();
    outer->addWidget(m_notice);

    // Loading, failed or the depth panel.
    m_stack = new QStackedWidget(this);
    auto *loading = new QWidget(m_stack);
    auto *loadingLayout = new QVBoxLayout(loading);
    m_spinner = new Spinner(20, loading);
    m_spinner->setObjectName(QStringLiteral("secondarySpinner"));
    loadingLayout->addWidget(m_spinner, 0, Qt::AlignCenter);
    m_stack->addWidget(loading);

    auto *failed = new QWidget(m_stack);
    auto *failedLayout = new QVBoxLayout(failed);
    failedLayout->setContentsMargins(16, 16, 16, 16);
    m_error = label(failed, "secondaryError", Theme::sans(12), Palette::ask());
    m_error->setWordWrap(true);
    m_error->setAlignment(Qt::AlignCenter);
    failedLayout->addWidget(m_error, 0, Qt::AlignCenter);
    m_stack->addWidget(failed);

    auto *showing = new QWidget(m_stack);
    auto *showingLayout = new QVBoxLayout(showing);
    showingLayout->setContentsMargins(8, 8, 8, 8);
    m_panel = new Panel(QString(), showing);
    m_panel->setObjectName(QStringLiteral("secondaryPanel"));
    m_book = new DOMBookView(DOMBookView::Options{false, 15}, m_panel->body());
    m_book->setObjectName(QStringLiteral("secondaryBook"));
    m_panel->bodyLayout()->setContentsMargins(0, 0, 0, 0);
    m_panel->bodyLayout()->addWidget(m_book);
    m_panel->bodyLayout()->addStretch(1);
    showingLayout->addWidget(m_panel);
    m_stack->addWidget(showing);
    outer->addWidget(m_stack, 1);

    m_book->setSource([this] { return frame(); });
    connect(m_book, &DOMBookView::priceClicked, this, &SecondaryDOMView::tap);
    connect(m_focus, &QPushButton::clicked, this, &SecondaryDOMView::focusDesk);
    connect(m_feed, &SecondaryBookFeed::changed, this, &SecondaryDOMView::refresh);
    connect(&m_model, &AppModel::instrumentsChanged, this, &SecondaryDOMView::refresh);
    connect(&m_model, &AppModel::languageChanged, this, &SecondaryDOMView::retranslate);
    connect(&m_model, &AppModel::exchangeChanged, this, [this] {
        m_notListed = false; // the new venue may list it
        retranslate();
        if (isVisible())
            startPoll();
    });
    retranslate();
}

SecondaryDOMView::~SecondaryDOMView() = default;

void SecondaryDOMView::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    startPoll();
}

void SecondaryDOMView::hideEvent(QHideEvent *event)
{
    QWidget::hideEvent(event);
    m_feed->stop();
}

void SecondaryDOMView::startPoll()
{
    m_feed->start(m_model.exchange());
}

SecondaryDOMView::State SecondaryDOMView::state() const
{
    const OrderBook &book = m_feed->book();
    if (m_feed->loading() && book.bids.empty() && book.asks.empty())
        return State::loading;
    if (m_feed->error() && book.bids.empty())
        return State::failed;
    return State::showing;
}

Instrument SecondaryDOMView::instrument() const
{
    const OrderBook &book = m_feed->book();
    const double sample = !book.asks.empty() ? book.asks.front().price
                          : !book.bids.empty() ? book.bids.front().price
                                               : m_feed->ticker().last;
    return formatInstrument(m_symbol, m_model.listedInstrument(m_symbol), sample);
}

DOMFrame SecondaryDOMView::frame() const
{
    const Instrument spec = instrument();
    const OrderBook &book = m_feed->book();
    const Ticker &ticker = m_feed->ticker();
    const DOMBlocks blocks = domBlocks(book, DOMScale::shared);
    DOMFrame f;
    f.asks = domPaintRows(blocks.asks, spec);
    f.bids = domPaintRows(blocks.bids, spec);
    f.bidCaption = m_model.t(QStringLiteral("dom.bidQty"));
    f.priceCaption = m_model.t(QStringLiteral("dom.price"));
    f.askCaption = m_model.t(QStringLiteral("dom.askQty"));
    f.midPrice = shownPriceOrDash(ticker.last > 0 ? ticker.last : book.mid(), spec);
    f.midLine = m_model.t(QStringLiteral("dom.lastMid"), {shownPriceOrDash(book.mid(), spec)});
    if (const auto venue = m_feed->bookVenue())
        f.market = MarketRef{*venue, m_symbol};
    return f;
}

bool SecondaryDOMView::switchDesk()
{
    if (m_model.focusSymbol(m_symbol)) {
        if (m_notListed) {
            m_notListed = false;
            retranslate();
        }
        return true;
    }
    m_notListed = true;
    retranslate();
    return false;
}

void SecondaryDOMView::focusDesk()
{
    switchDesk();
}

void SecondaryDOMView::tap(double price, Side side, const std::optional<MarketRef> &market)
{
    // A book from the venue the desk has left may stay on screen until the new one arrives, but
    // its prices are not this venue's: they never reach the ticket (the model says why).
    if (!market || market->venue != m_model.exchange() || market->symbol != m_symbol) {
        m_model.setPriceFromBook(price, std::nullopt, market.value_or(MarketRef{}));
        return;
    }
    if (m_model.instrument().symbol != m_symbol && !switchDesk())
        return;
    // Read after the switch: the desk's own one-click setting decides. The click carries the
    // market it was drawn for, so a switch that did not land on it sends nothing.
    m_model.setPriceFromBook(price, m_model.oneClick() ? std::optional<Side>(side) : std::nullopt, *market);
}

QString SecondaryDOMView::notice() const
{
    return m_notListed ? m_model.unlistedText(m_symbol) : QString();
}

void SecondaryDOMView::retranslate()
{
    m_venueLabel->setText(displayName(m_model.exchange()));
    // The window that hosts the view takes this as its title: which book, on which venue.
    setWindowTitle(m_symbol + QStringLiteral(" \u00b7 ") + displayName(m_model.exchange()));
    m_focus->setText(m_model.t(QStringLiteral("watch.focus")));
    m_panel->setTitle(m_model.t(QStringLiteral("panel.dom")));
    const QString text = notice();
    m_notice->setText(text);
    m_notice->setVisible(!text.isEmpty());
    refresh();
}

void SecondaryDOMView::refresh()
{
    const Instrument spec = instrument();
    const Ticker &ticker = m_feed->ticker();
    m_quote->setVisible(ticker.last > 0);
    if (ticker.last > 0) {
        m_lastLabel->setText(Fmt::price(ticker.last, spec));
        m_changeLabel->setText(Fmt::signedPercent(ticker.change24h * 100, 2));
        setTextColor(*m_changeLabel, Palette::ofSign(Fmt::shownSign(ticker.change24h * 100, 2)));
    }
    m_panel->setTrailing(m_model.t(QStringLiteral("dom.spr"), {shownSpread(m_feed->book(), spec)}));
    // The transport's fixed failures ("Host not found") read in the trader's language.
    if (m_feed->error())
        m_error->setText(m_feed->failure() ? m_model.localizeError(m_feed->failure()) : *m_feed->error());
    m_stack->setCurrentIndex(int(state()));
    m_book->invalidate();
}

} // namespace vellandor
