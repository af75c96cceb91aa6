#include "views/panels/DOMView.h"

#include "app/AppModel.h"
#include "services/Fmt.h"
#include "views/kit/Theme.h"

#include <QMouseEvent>
#include <QPainter>
#include <QVBoxLayout>

namespace vellandor {

namespace {
constexpr int slotHeight = DOMBookView::rowHeight + DOMBookView::rowGap;
constexpr int askBlockTop = DOMBookView::headerHeight;
constexpr int midTop = askBlockTop + domDepth * slotHeight;
constexpr int bidBlockTop = midTop + DOMBookView::midHeight + DOMBookView::rowGap;
constexpr int fullHeight = bidBlockTop + domDepth * slotHeight;
} // namespace

DOMBookView::DOMBookView(Options options, QWidget *parent) : QWidget(parent), m_options(options)
{
    setObjectName(QStringLiteral("domBook"));
    setMouseTracking(true);
    // It sits on a card and paints the card under its rows itself: a repaint of the rows leaves
    // the panels behind it alone.
    setAttribute(Qt::WA_OpaquePaintEvent);
    if (m_options.takeButtons) {
        m_lift = new QPushButton(this);
        m_lift->setObjectName(QStringLiteral("domLift"));
        m_hit = new QPushButton(this);
        m_hit->setObjectName(QStringLiteral("domHit"));
        tintButton(*m_lift, Palette::bid());
        tintButton(*m_hit, Palette::ask());
        for (QPushButton *b : {m_lift, m_hit}) {
            b->setCursor(Qt::PointingHandCursor);
            b->setFocusPolicy(Qt::NoFocus);
        }
    }
}

void DOMBookView::setSource(Source source)
{
    m_source = std::move(source);
    invalidate();
}

void DOMBookView::invalidate()
{
    m_stale = true;
    update();
}

const DOMFrame &DOMBookView::frame()
{
    if (m_stale || !m_frame) {
        m_frame = std::make_shared<const DOMFrame>(m_source ? m_source() : DOMFrame{});
        m_stale = false;
    }
    return *m_frame;
}

const DOMFrame &DOMBookView::shownFrame() const
{
    static const DOMFrame none;
    return m_shown ? *m_shown : none;
}

// The ask block keeps room for 12 rows and packs its rows against the mid row, so the mid row and
// the best levels stay in place however deep the book is; empty slots draw nothing.
QRect DOMBookView::askRowRect(int index) const
{
    // Where the painted frame put it (before the first paint, where the coming one will).
    const DOMFrame *f = m_shown ? m_shown.get() : m_frame.get();
    const int shown = f ? int(f->asks.size()) : 0;
    const int slot = domDepth - shown + index;
    return {0, askBlockTop + slot * slotHeight, width(), rowHeight};
}

QRect DOMBookView::bidRowRect(int index) const
{
    return {0, bidBlockTop + index * slotHeight, width(), rowHeight};
}

QRect DOMBookView::midRowRect() const { return {0, midTop, width(), midHeight}; }

QSize DOMBookView::sizeHint() const { return {300, fullHeight}; }
QSize DOMBookView::minimumSizeHint() const { return {230, fullHeight}; }

void DOMBookView::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    placeButtons();
}

void DOMBookView::setTakeTexts(const QString &lift, const QString &hit)
{
    if (!m_lift || (m_lift->text() == lift && m_hit->text() == hit))
        return;
    m_lift->setText(lift);
    m_hit->setText(hit);
    placeButtons();
}

void DOMBookView::placeButtons()
{
    if (!m_lift)
        return;
    const QRect mid = midRowRect().adjusted(8, 6, -8, -6);
    for (QPushButton *b : {m_lift, m_hit}) {
        // As wide as the label needs, not the style's wide default, so the price and the mid line
        // keep the middle of a narrow pane to themselves.
        const int w = std::max(b->fontMetrics().horizontalAdvance(b->text()) + 14, 44);
        const QSize s(std::min(w, mid.width() / 3), std::min(b->sizeHint().height(), mid.height()));
        const int x = b == m_lift ? mid.left() : mid.right() + 1 - s.width();
        b->setGeometry(QRect(QPoint(x, mid.center().y() - s.height() / 2 + 1), s));
    }
}

std::optional<DOMBookView::Hit> DOMBookView::hitAt(const QPoint &pos)
{
    const DOMFrame &f = shownFrame();
    for (int i = 0; i < int(f.asks.size()); ++i)
        if (askRowRect(i).contains(pos))
            return Hit{Side::sell, i};
    for (int i = 0; i < int(f.bids.size()); ++i)
        if (bidRowRect(i).contains(pos))
            return Hit{Side::buy, i};
    return std::nullopt;
}

void DOMBookView::mousePressEvent(QMouseEvent *event)
{
    m_pressed = event->button() == Qt::LeftButton ? hitAt(event->position().toPoint()) : std::nullopt;
    if (m_pressed) {
        // The level as painted, with the market it was drawn for: a book that arrived since the
        // last paint is not on screen yet.
        const DOMFrame &shown = shownFrame();
        m_pressedPrice = (m_pressed->side == Side::sell ? shown.asks : shown.bids)[std::size_t(m_pressed->index)].row.price;
        m_pressedMarket = shown.market;
    }
    event->accept();
}

void DOMBookView::mouseReleaseEvent(QMouseEvent *event)
{
    const auto pressed = std::exchange(m_pressed, std::nullopt);
    if (event->button() != Qt::LeftButton || !pressed)
        return;
    // The book moved to another market between press and release: the click still goes to the
    // owner with the market it was pressed on, so it is refused with a reason, not lost unseen.
    if (shownFrame().market != m_pressedMarket) {
        emit priceClicked(m_pressedPrice, pressed->side, m_pressedMarket);
        return;
    }
    if (hitAt(event->position().toPoint()) != pressed)
        return;
    // The price the trader pressed on, even when a new book arrived before the release.
    emit priceClicked(m_pressedPrice, pressed->side, m_pressedMarket);
}

void DOMBookView::mouseMoveEvent(QMouseEvent *event)
{
    const auto hover = hitAt(event->position().toPoint());
    if (hover != m_hover) {
        m_hover = hover;
        setCursor(hover ? Qt::PointingHandCursor : Qt::ArrowCursor);
        update();
    }
}

void DOMBookView::leaveEvent(QEvent *event)
{
    QWidget::leaveEvent(event);
    if (m_hover) {
        m_hover.reset();
        update();
    }
}

void DOMBookView::paintRow(QPainter &p, const QRect &rect, const DOMPaintRow &row, bool hovered) const
{
    const int cell = (rect.width() - priceColumn) / 2;
    const QRect bidCell(rect.left(), rect.top(), cell, rect.height());
    const QRect priceCell(bidCell.right() + 1, rect.top(), rect.width() - 2 * cell, rect.height());
    const QRect askCell(priceCell.right() + 1, rect.top(), cell, rect.height());
    const PanelFonts &fonts = PanelFonts::get();

    if (hovered)
        p.fillRect(rect, Theme::withAlpha(Theme::text(), 0.05));
    if (row.row.bidQty) {
        p.fillRect(QRectF(bidCell.left(), bidCell.top(), bidCell.width() * row.bidFraction, bidCell.height()),
                   Palette::bidFill());
        p.setPen(Palette::bid());
        fonts.face11Medium.draw(p, bidCell.adjusted(8, 0, 0, 0), Qt::AlignLeft, row.bidText);
    }
    if (row.row.askQty) {
        const double w = askCell.width() * row.askFraction;
        p.fillRect(QRectF(askCell.right() + 1 - w, askCell.top(), w, askCell.height()), Palette::askFill());
        p.setPen(Palette::ask());
        fonts.face11Medium.draw(p, askCell.adjusted(0, 0, -8, 0), Qt::AlignRight, row.askText);
    }
    p.setPen(row.row.pricedAsAsk() ? Palette::ask() : Palette::bid());
    fonts.face11Semibold.draw(p, priceCell.adjusted(0, 0, -6, 0), Qt::AlignRight, row.price);
}

QRect DOMBookView::midInner() const
{
    QRect inner = midRowRect().adjusted(8, 6, -8, -6);
    if (m_lift && m_hit) // between the take buttons
        inner = QRect(QPoint(m_lift->geometry().right() + 4, inner.top()),
                      QPoint(m_hit->geometry().left() - 4, inner.bottom()));
    return inner;
}

bool DOMBookView::midLineShowsWhole()
{
    return QFontMetrics(PanelFonts::get().sans9).horizontalAdvance(frame().midLine) <= midInner().width();
}

void DOMBookView::paintEvent(QPaintEvent *event)
{
    frame();
    if (m_shown != m_frame) {
        m_shown = m_frame; // on screen from now on
        // The row under the pointer may be gone.
        if (m_hover && m_hover->index >= int((m_hover->side == Side::sell ? m_shown->asks : m_shown->bids).size()))
            m_hover.reset();
    }
    const DOMFrame &f = *m_shown;
    QPainter p(this);
    p.fillRect(event->rect(), Theme::card());
    const PanelFonts &fonts = PanelFonts::get();

    // Captions.
    const QRect header = QRect(0, 0, width(), headerHeight).adjusted(10, 4, -10, -4);
    const int cell = (header.width() - priceColumn) / 2;
    p.setFont(fonts.sans10Medium);
    p.setPen(Theme::tertiary());
    p.drawText(QRect(header.left(), header.top(), cell, header.height()), Qt::AlignLeft | Qt::AlignVCenter,
               f.bidCaption);
    p.drawText(QRect(header.left() + cell, header.top(), header.width() - 2 * cell, header.height()),
               Qt::AlignRight | Qt::AlignVCenter, f.priceCaption);
    p.drawText(QRect(header.right() + 1 - cell, header.top(), cell, header.height()),
               Qt::AlignRight | Qt::AlignVCenter, f.askCaption);

    for (int i = 0; i < int(f.asks.size()); ++i)
        paintRow(p, askRowRect(i), f.asks[std::size_t(i)], m_hover == Hit{Side::sell, i});
    for (int i = 0; i < int(f.bids.size()); ++i)
        paintRow(p, bidRowRect(i), f.bids[std::size_t(i)], m_hover == Hit{Side::buy, i});

    // Mid row: the price and the mid line, centred between the take buttons.
    const QRect mid = midRowRect();
    p.fillRect(mid, Theme::withAlpha(Theme::text(), 0.05));
    const QRect inner = midInner();
    const QFont &big = m_options.midPriceSize >= 16 ? fonts.mono16Bold : fonts.mono15Bold;
    const int bigHeight = m_options.midPriceSize >= 16 ? fonts.mono16BoldHeight : fonts.mono15BoldHeight;
    p.setFont(big);
    p.setPen(Theme::text());
    p.drawText(QRect(inner.left(), inner.top(), inner.width(), bigHeight), Qt::AlignHCenter | Qt::AlignVCenter,
               f.midPrice);
    p.setFont(fonts.sans9);
    p.setPen(Theme::secondary());
    // When the line is too long for the gap, its start gives way and the mid price stays whole.
    const QFontMetrics midMetrics(fonts.sans9);
    const QString midLine = midMetrics.horizontalAdvance(f.midLine) > inner.width()
                                ? midMetrics.elidedText(f.midLine, Qt::ElideLeft, inner.width())
                                : f.midLine;
    p.drawText(QRect(inner.left(), inner.top() + bigHeight, inner.width(), inner.height() - bigHeight),
               Qt::AlignHCenter | Qt::AlignTop, midLine);

    // No book to show: the block above the mid row says why.
    if (!f.notice.isEmpty()) {
        p.setFont(fonts.sans10Medium);
        p.setPen(Palette::ask());
        const QRect asks(0, askBlockTop, width(), midTop - askBlockTop);
        p.drawText(asks.adjusted(12, 0, -12, 0), Qt::AlignCenter | Qt::TextWordWrap, f.notice);
    }
}


DOMFrame DOMView::frameOf(const AppModel &model)
{
    const Instrument &spec = model.instrument();
    if (model.liveNotConnected()) {
        // Live mode before its venue answers: no rows, no price to copy, and no figure of
        // another account's market; the block says it is not connected.
        DOMFrame f;
        f.bidCaption = model.t(QStringLiteral("dom.bidQty"));
        f.priceCaption = model.t(QStringLiteral("dom.price"));
        f.askCaption = model.t(QStringLiteral("dom.askQty"));
        f.midPrice = QStringLiteral("—");
        f.notice = model.notConnectedText();
        return f;
    }
    const DOMBlocks blocks = domBlocks(model.book(), DOMScale::perSide);
    DOMFrame f;
    f.asks = domPaintRows(blocks.asks, spec);
    f.bids = domPaintRows(blocks.bids, spec);
    f.bidCaption = model.t(QStringLiteral("dom.bidQty"));
    f.priceCaption = model.t(QStringLiteral("dom.price"));
    f.askCaption = model.t(QStringLiteral("dom.askQty"));
    f.midPrice = shownPriceOrDash(model.ticker().last, spec);
    f.midLine = model.t(QStringLiteral("dom.lastMid"), {shownPriceOrDash(model.book().mid(), spec)});
    // The market the book's data came from, not the one the desk shows now: during a change the
    // two differ, and a click on the old book must be refused.
    f.market = model.bookMarket();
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

    m_book = new DOMBookView(DOMBookView::Options{}, m_panel->body());
    m_panel->bodyLayout()->setContentsMargins(0, 0, 0, 0);
    m_panel->bodyLayout()->addWidget(m_book);
    m_panel->bodyLayout()->addStretch(1);
    m_book->setSource([this] { return frameOf(m_model); });

    // With one-click on, an ask level sells there and a bid level buys there; with it off the
    // click only prices the ticket.
    // The click carries the market its row was drawn for: after a venue or contract change the
    // model refuses it rather than price the new contract from the old book.
    connect(m_book, &DOMBookView::priceClicked, this,
            [this](double price, Side side, const std::optional<MarketRef> &market) {
                m_model.setPriceFromBook(price, m_model.oneClick() ? std::optional<Side>(side) : std::nullopt,
                                         market.value_or(MarketRef{}));
            });
    connect(m_book->liftButton(), &QPushButton::clicked, this, [this] { m_model.take(Side::buy); });
    connect(m_book->hitButton(), &QPushButton::clicked, this, [this] { m_model.take(Side::sell); });

    for (auto signal : {&AppModel::bookChanged, &AppModel::tickerChanged, &AppModel::instrumentChanged,
                        &AppModel::exchangeChanged, &AppModel::languageChanged, &AppModel::liveNotConnectedChanged,
                        &AppModel::connectionChanged})
        connect(&m_model, signal, this, &DOMView::refresh);
    refresh();
}

void DOMView::refresh()
{
    const bool away = m_model.liveNotConnected();
    m_panel->setTitle(m_model.t(QStringLiteral("panel.dom")));
    m_panel->setTrailing(away ? QString()
                              : m_model.t(QStringLiteral("dom.spr"),
                                          {shownSpread(m_model.book(), m_model.instrument())}));
    m_book->setTakeTexts(m_model.t(QStringLiteral("dom.lift")), m_model.t(QStringLiteral("dom.hit")));
    // Nothing to lift or hit at a venue that has not answered.
    m_book->liftButton()->setEnabled(!away);
    m_book->hitButton()->setEnabled(!away);
    m_book->invalidate();
}

} // namespace vellandor
