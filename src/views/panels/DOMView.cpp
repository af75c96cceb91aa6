#include "views/panels/DOMView.h"

#include "app/AppModel.h"
#include "services/Fmt.h"
#include "views/kit/Theme.h"
#include "views/panels/DomBookView.h"

#include <QVBoxLayout>

namespace vellandor {

DOMFrame DOMView::frameOf(const AppModel &model)
{
    const Instrument &spec = model.instrument();
    const DOMBlocks blocks = domBlocks(model.book(), DOMScale::perSide);
    DOMFrame f;
    f.asks = domPaintRows(blocks.asks, spec);
    f.bids = domPaintRows(blocks.bids, spec);
    f.bidCaption = model.t(QStringLiteral("dom.bidQty"));
    f.priceCaption = model.t(QStringLiteral("dom.price"));
    f.askCaption = model.t(QStringLiteral("dom.askQty"));
    f.midPrice = Fmt::price(model.ticker().last, spec);
    f.midLine = model.t(QStringLiteral("dom.lastMid"), {Fmt::price(model.book().mid(), spec)});
    f.market = model.currentMarket();
    return f;
}

DOMView::DOMView(AppModel &model, QWidget *parent) : QWidget(parent), m_model(model)
{
    setObjectName(QStringLiteral("domView"));
    auto *outer = new QVBoxLayout(this);
    outer->setContentsMargins(8, 8, 8, 8);
    m_panel = new Panel(QString(), this);
    m_panel->setObjectName(QStringLiteral("domPanel"));
    outer->addWidget(m_panel);

    m_book = new DomBookView(DomBookView::Options{}, m_panel->body());
    m_panel->bodyLayout()->setContentsMargins(0, 0, 0, 0);
    m_panel->bodyLayout()->addWidget(m_book);
    m_panel->bodyLayout()->addStretch(1);
    m_book->setSource([this] { return frameOf(m_model); });

    // With one-click on, an ask level sells there and a bid level buys there; with it off the
    // click only prices the ticket.
    // The click carries the market its row was drawn for: after a venue or contract change the
    // model refuses it rather than price the new contract from the old book.
    connect(m_book, &DomBookView::priceClicked, this,
            [this](double price, Side side, const std::optional<MarketRef> &market) {
                m_model.setPriceFromBook(price, m_model.oneClick() ? std::optional<Side>(side) : std::nullopt,
                                         market.value_or(MarketRef{}));
            });
    connect(m_book->liftButton(), &QPushButton::clicked, this, [this] { m_model.take(Side::buy); });
    connect(m_book->hitButton(), &QPushButton::clicked, this, [this] { m_model.take(Side::sell); });

    for (auto signal : {&AppModel::bookChanged, &AppModel::tickerChanged, &AppModel::instrumentChanged,
                        &AppModel::exchangeChanged, &AppModel::languageChanged})
        connect(&m_model, signal, this, &DOMView::refresh);
    refresh();
}

void DOMView::refresh()
{
    m_panel->setTitle(m_model.t(QStringLiteral("panel.dom")));
    m_panel->setTrailing(
        m_model.t(QStringLiteral("dom.spr"), {Fmt::price(m_model.book().spread(), m_model.instrument())}));
    m_book->setTakeTexts(m_model.t(QStringLiteral("dom.lift")), m_model.t(QStringLiteral("dom.hit")));
    m_book->invalidate();
}

} // namespace vellandor
