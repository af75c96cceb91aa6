#include "views/panels/DomBookView.h"

#include "services/Fmt.h"
#include "views/kit/Theme.h"

#include <QMouseEvent>
#include <QPainter>

namespace vellandor {

std::vector<DOMPaintRow> domPaintRows(const std::vector<DOMRow> &rows, const Instrument &spec)
{
    const PanelFonts &fonts = PanelFonts::get();
    std::vector<DOMPaintRow> out;
    out.reserve(rows.size());
    for (const DOMRow &r : rows) {
        DOMPaintRow p{r, fonts.face11Semibold.figure(Fmt::price(r.price, spec)), {}, {}, 0, 0};
        if (r.bidQty) {
            p.bidText = fonts.face11Medium.figure(Fmt::qty(*r.bidQty, spec));
            p.bidFraction = barFraction(*r.bidQty, r.maxQty);
        }
        if (r.askQty) {
            p.askText = fonts.face11Medium.figure(Fmt::qty(*r.askQty, spec));
            p.askFraction = barFraction(*r.askQty, r.maxQty);
        }
        out.push_back(std::move(p));
    }
    return out;
}

namespace {
constexpr int slotHeight = DomBookView::rowHeight + DomBookView::rowGap;
constexpr int askBlockTop = DomBookView::headerHeight;
constexpr int midTop = askBlockTop + domDepth * slotHeight;
constexpr int bidBlockTop = midTop + DomBookView::midHeight + DomBookView::rowGap;
constexpr int fullHeight = bidBlockTop + domDepth * slotHeight;
} // namespace

DomBookView::DomBookView(Options options, QWidget *parent) : QWidget(parent), m_options(options)
{
    setObjectName(QStringLiteral("domBook"));
    setMouseTracking(true);
    setAttribute(Qt::WA_OpaquePaintEvent, false);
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

void DomBookView::setSource(Source source)
{
    m_source = std::move(source);
    invalidate();
}

void DomBookView::invalidate()
{
    m_stale = true;
    update();
}

const DOMFrame &DomBookView::frame()
{
    if (m_stale) {
        m_frame = m_source ? m_source() : DOMFrame{};
        m_stale = false;
        // The row under the pointer may be gone.
        if (m_hover && m_hover->index >= int((m_hover->side == Side::sell ? m_frame.asks : m_frame.bids).size()))
            m_hover.reset();
    }
    return m_frame;
}

// The ask block keeps room for 12 rows and packs its rows against the mid row, so the mid row and
// the best levels stay in place however deep the book is; empty slots draw nothing.
QRect DomBookView::askRowRect(int index) const
{
    const int shown = int(m_frame.asks.size());
    const int slot = domDepth - shown + index;
    return {0, askBlockTop + slot * slotHeight, width(), rowHeight};
}

QRect DomBookView::bidRowRect(int index) const
{
    return {0, bidBlockTop + index * slotHeight, width(), rowHeight};
}

QRect DomBookView::midRowRect() const { return {0, midTop, width(), midHeight}; }

QSize DomBookView::sizeHint() const { return {300, fullHeight}; }
QSize DomBookView::minimumSizeHint() const { return {230, fullHeight}; }

void DomBookView::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    placeButtons();
}

void DomBookView::setTakeTexts(const QString &lift, const QString &hit)
{
    if (!m_lift || (m_lift->text() == lift && m_hit->text() == hit))
        return;
    m_lift->setText(lift);
    m_hit->setText(hit);
    placeButtons();
}

void DomBookView::placeButtons()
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

std::optional<DomBookView::Hit> DomBookView::hitAt(const QPoint &pos)
{
    const DOMFrame &f = frame();
    for (int i = 0; i < int(f.asks.size()); ++i)
        if (askRowRect(i).contains(pos))
            return Hit{Side::sell, i};
    for (int i = 0; i < int(f.bids.size()); ++i)
        if (bidRowRect(i).contains(pos))
            return Hit{Side::buy, i};
    return std::nullopt;
}

void DomBookView::mousePressEvent(QMouseEvent *event)
{
    m_pressed = event->button() == Qt::LeftButton ? hitAt(event->position().toPoint()) : std::nullopt;
    if (m_pressed) {
        m_pressedPrice = (m_pressed->side == Side::sell ? m_frame.asks : m_frame.bids)[std::size_t(m_pressed->index)].row.price;
        m_pressedMarket = m_frame.market;
    }
    event->accept();
}

void DomBookView::mouseReleaseEvent(QMouseEvent *event)
{
    const auto pressed = std::exchange(m_pressed, std::nullopt);
    if (event->button() != Qt::LeftButton || !pressed)
        return;
    // The book moved to another market between press and release: the click still goes to the
    // owner with the market it was pressed on, so it is refused with a reason, not lost unseen.
    if (frame().market != m_pressedMarket) {
        emit priceClicked(m_pressedPrice, pressed->side, m_pressedMarket);
        return;
    }
    if (hitAt(event->position().toPoint()) != pressed)
        return;
    // The price the trader pressed on, even when a new book arrived before the release.
    emit priceClicked(m_pressedPrice, pressed->side, m_pressedMarket);
}

void DomBookView::mouseMoveEvent(QMouseEvent *event)
{
    const auto hover = hitAt(event->position().toPoint());
    if (hover != m_hover) {
        m_hover = hover;
        setCursor(hover ? Qt::PointingHandCursor : Qt::ArrowCursor);
        update();
    }
}

void DomBookView::leaveEvent(QEvent *event)
{
    QWidget::leaveEvent(event);
    if (m_hover) {
        m_hover.reset();
        update();
    }
}

void DomBookView::paintRow(QPainter &p, const QRect &rect, const DOMPaintRow &row, bool hovered) const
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

QRect DomBookView::midInner() const
{
    QRect inner = midRowRect().adjusted(8, 6, -8, -6);
    if (m_lift && m_hit) // between the take buttons
        inner = QRect(QPoint(m_lift->geometry().right() + 4, inner.top()),
                      QPoint(m_hit->geometry().left() - 4, inner.bottom()));
    return inner;
}

bool DomBookView::midLineShowsWhole()
{
    return QFontMetrics(PanelFonts::get().sans9).horizontalAdvance(frame().midLine) <= midInner().width();
}

void DomBookView::paintEvent(QPaintEvent *)
{
    const DOMFrame &f = frame();
    QPainter p(this);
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
}

} // namespace vellandor
