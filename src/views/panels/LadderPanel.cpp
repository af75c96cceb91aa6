#include "views/panels/LadderPanel.h"

#include "app/AppModel.h"
#include "services/Fmt.h"
#include "views/kit/Theme.h"
#include "views/panels/DOMRows.h"

#include <QMouseEvent>
#include <QPainter>
#include <QScrollArea>
#include <QScrollBar>
#include <QVBoxLayout>

namespace vellandor {

namespace {
constexpr int slotHeight = LadderCanvas::rowHeight + LadderCanvas::rowGap;
constexpr int fullHeight = ladderRowCount * slotHeight - LadderCanvas::rowGap + LadderCanvas::bottomMargin;
const QString buyLabel = QStringLiteral("B"); // the same in every language
const QString sellLabel = QStringLiteral("S");
} // namespace

LadderColumns LadderColumns::forWidth(int width)
{
    const int inner = std::max(0, width - 2 * margin - 4 * spacing);
    int button = buttonWidth, price = priceWidth;
    // What the quantity cells lack at full button and price widths: the buttons give it first, the
    // price column next.
    int lacking = 2 * wantedCellWidth - (inner - 2 * button - price);
    if (lacking > 0) {
        const int give = std::min((lacking + 1) / 2, buttonWidth - minButtonWidth);
        button -= give;
        lacking -= 2 * give;
    }
    if (lacking > 0)
        price -= std::min(lacking, priceWidth - minPriceWidth);
    const int flexible = std::max(0, inner - 2 * button - price);
    const int bidWidth = flexible / 2, askWidth = flexible - bidWidth;
    LadderColumns c;
    int x = margin;
    c.buy = QRect(x, 0, button, 0);
    x += button + spacing;
    c.bid = QRect(x, 0, bidWidth, 0);
    x += bidWidth + spacing;
    c.price = QRect(x, 0, price, 0);
    x += price + spacing;
    c.ask = QRect(x, 0, askWidth, 0);
    x += askWidth + spacing;
    c.sell = QRect(x, 0, button, 0);
    return c;
}

LadderFrame ladderFrame(const OrderBook &book, double last, const Instrument &instrument)
{
    LadderFrame f;
    const auto rows = ladderRows(book, last, instrument);
    f.scale = ladderScale(rows);
    f.rows.reserve(rows.size());
    const PanelFonts &fonts = PanelFonts::get();
    for (const LadderRow &r : rows)
        f.rows.push_back(LadderPaintRow{
            r, (r.isMid ? fonts.face12Bold : fonts.face12Medium).figure(Fmt::price(r.price, instrument)),
            fonts.face11Medium.figure(r.bid > 0 ? Fmt::qty(r.bid, instrument) : QString()),
            fonts.face11Medium.figure(r.ask > 0 ? Fmt::qty(r.ask, instrument) : QString()),
            barFraction(r.bid, f.scale), barFraction(r.ask, f.scale)});
    return f;
}

LadderFrame ladderFrameOf(const AppModel &model)
{
    const OrderBook &book = model.book();
    const double last = model.ticker().last;
    LadderFrame f;
    if (model.liveNotConnected()) {
        f.notice = model.notConnectedText();
    } else if (model.mode() == TradingMode::paper || !book.bids.empty() || !book.asks.empty() || last > 0) {
        f = ladderFrame(book, last, model.instrument());
    }
    f.market = model.bookMarket(); // where the book and last price came from
    return f;
}

// ---- Rows ------------------------------------------------------------------------------------

LadderCanvas::LadderCanvas(QWidget *parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("ladderCanvas"));
    setMouseTracking(true);
    setMinimumHeight(fullHeight);
}

void LadderCanvas::setSource(Source source)
{
    m_source = std::move(source);
    invalidate();
}

void LadderCanvas::invalidate()
{
    m_stale = true;
    update();
}

const LadderFrame &LadderCanvas::frame()
{
    if (m_stale || !m_frame) {
        m_frame = std::make_shared<const LadderFrame>(m_source ? m_source() : LadderFrame{});
        m_stale = false;
    }
    return *m_frame;
}

const LadderFrame &LadderCanvas::shownFrame() const
{
    static const LadderFrame none;
    return m_shown ? *m_shown : none;
}

QRect LadderCanvas::rowRect(int index) const { return {0, index * slotHeight, width(), rowHeight}; }

QRect LadderCanvas::buyButtonRect(int index) const
{
    const QRect r = rowRect(index).adjusted(0, 1, 0, -1);
    const QRect c = LadderColumns::forWidth(width()).buy;
    return {c.left(), r.top(), c.width(), r.height()};
}

QRect LadderCanvas::sellButtonRect(int index) const
{
    const QRect r = rowRect(index).adjusted(0, 1, 0, -1);
    const QRect c = LadderColumns::forWidth(width()).sell;
    return {c.left(), r.top(), c.width(), r.height()};
}

QSize LadderCanvas::sizeHint() const { return {420, fullHeight}; }
QSize LadderCanvas::minimumSizeHint() const { return {LadderColumns::minimumWidth, fullHeight}; }

void LadderCanvas::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    emit resized();
}

std::optional<LadderCanvas::Hit> LadderCanvas::hitAt(const QPoint &pos)
{
    const int count = int(shownFrame().rows.size());
    const int index = pos.y() / slotHeight;
    if (pos.y() < 0 || index >= count)
        return std::nullopt;
    if (buyButtonRect(index).contains(pos))
        return Hit{index, Side::buy};
    if (sellButtonRect(index).contains(pos))
        return Hit{index, Side::sell};
    return std::nullopt;
}

void LadderCanvas::mousePressEvent(QMouseEvent *event)
{
    m_pressed = event->button() == Qt::LeftButton ? hitAt(event->position().toPoint()) : std::nullopt;
    if (m_pressed) {
        // The row as painted, with the market it was drawn for: rows laid out since (a moved
        // centre, another market) are not on screen yet, so the trader did not click them.
        const LadderFrame &shown = shownFrame();
        m_pressedPrice = shown.rows[std::size_t(m_pressed->index)].row.price;
        m_pressedMarket = shown.market;
    }
    event->accept();
}

void LadderCanvas::mouseReleaseEvent(QMouseEvent *event)
{
    const auto pressed = std::exchange(m_pressed, std::nullopt);
    if (event->button() != Qt::LeftButton || !pressed)
        return;
    // The rows moved to another market between press and release: the click still goes to the
    // owner with the market it was pressed on, so it is refused with a reason, not lost unseen.
    if (shownFrame().market != m_pressedMarket) {
        emit trade(m_pressedPrice, pressed->side, m_pressedMarket);
        return;
    }
    if (hitAt(event->position().toPoint()) != pressed)
        return;
    // The price the trader pressed on, even when the centre moved before the release.
    emit trade(m_pressedPrice, pressed->side, m_pressedMarket);
}

void LadderCanvas::mouseMoveEvent(QMouseEvent *event)
{
    const auto hover = hitAt(event->position().toPoint());
    if (hover != m_hover) {
        m_hover = hover;
        setCursor(hover ? Qt::PointingHandCursor : Qt::ArrowCursor);
        update();
    }
}

void LadderCanvas::leaveEvent(QEvent *event)
{
    QWidget::leaveEvent(event);
    if (m_hover) {
        m_hover.reset();
        update();
    }
}

void LadderCanvas::paintEvent(QPaintEvent *event)
{
    frame();
    if (m_shown != m_frame) {
        m_shown = m_frame; // what is on screen from now on
        if (m_hover && m_hover->index >= int(m_shown->rows.size()))
            m_hover.reset();
    }
    const LadderFrame &f = *m_shown;
    QPainter p(this);
    const PanelFonts &fonts = PanelFonts::get();
    const LadderColumns cols = LadderColumns::forWidth(width());
    const QRect dirty = event->rect();
    const QColor midRowTint = Theme::withAlpha(Theme::text(), 0.04);
    const QColor midPriceTint = Theme::withAlpha(Theme::accent(), 0.18);

    for (int i = 0; i < int(f.rows.size()); ++i) {
        const QRect row = rowRect(i);
        if (!row.intersects(dirty))
            continue;
        const LadderPaintRow &r = f.rows[std::size_t(i)];
        const QRect inner = row.adjusted(0, 1, 0, -1);
        if (r.row.isMid)
            p.fillRect(row, midRowTint);

        paintRowButton(p, buyButtonRect(i), buyLabel, Palette::bid(), m_hover == Hit{i, Side::buy});
        paintRowButton(p, sellButtonRect(i), sellLabel, Palette::ask(), m_hover == Hit{i, Side::sell});

        // Bid cell: bar against its right edge, the quantity 4 px in from it.
        const QRect bid(cols.bid.left(), inner.top(), cols.bid.width(), inner.height());
        if (r.bidFraction > 0) {
            const double w = bid.width() * r.bidFraction;
            p.fillRect(QRectF(bid.right() + 1 - w, bid.top(), w, bid.height()), Palette::bidFill());
        }
        if (!r.bidText.text.isEmpty()) {
            p.setPen(Palette::bid());
            fonts.face11Medium.draw(p, bid.adjusted(0, 0, -4, 0), Qt::AlignRight, r.bidText);
        }
        // Ask cell, the mirror image.
        const QRect ask(cols.ask.left(), inner.top(), cols.ask.width(), inner.height());
        if (r.askFraction > 0)
            p.fillRect(QRectF(ask.left(), ask.top(), ask.width() * r.askFraction, ask.height()), Palette::askFill());
        if (!r.askText.text.isEmpty()) {
            p.setPen(Palette::ask());
            fonts.face11Medium.draw(p, ask.adjusted(4, 0, 0, 0), Qt::AlignLeft, r.askText);
        }
        // Price, bold on the accent background on the mid row.
        const QRect price(cols.price.left(), inner.top(), cols.price.width(), inner.height());
        if (r.row.isMid) {
            p.save();
            p.setRenderHint(QPainter::Antialiasing, true);
            p.setPen(Qt::NoPen);
            p.setBrush(midPriceTint);
            p.drawRoundedRect(QRectF(price), 4, 4);
            p.restore();
        }
        p.setPen(Theme::text());
        (r.row.isMid ? fonts.face12Bold : fonts.face12Medium).draw(p, price, Qt::AlignHCenter, r.price);
    }
    if (f.rows.empty() && !f.notice.isEmpty()) {
        // Where the mid row stands, the part of the rows the trader sees.
        const QRect mid = rowRect(ladderHalfSpan).adjusted(12, -2 * slotHeight, -12, 2 * slotHeight);
        if (mid.intersects(dirty)) {
            p.setFont(PanelFonts::get().sans10Medium);
            p.setPen(Palette::ask());
            p.drawText(mid, Qt::AlignCenter | Qt::TextWordWrap, f.notice);
        }
    }
}

// ---- Column captions -------------------------------------------------------------------------

class LadderPanel::Header : public QWidget {
public:
    Header(LadderPanel &owner, QWidget *parent) : QWidget(parent), m_owner(owner)
    {
        setObjectName(QStringLiteral("ladderHeader"));
        setFixedHeight(4 + QFontMetrics(PanelFonts::get().sans10Medium).height() + 4);
    }

protected:
    void paintEvent(QPaintEvent *) override
    {
        // The captions stand over the canvas's columns, whatever the scroll bar takes.
        const LadderColumns c = LadderColumns::forWidth(m_owner.m_canvas->width());
        const QList<QRect> cols = {c.buy, c.bid, c.price, c.ask, c.sell};
        QPainter p(this);
        p.setFont(PanelFonts::get().sans10Medium);
        p.setPen(Theme::tertiary());
        const QFontMetrics fm(p.font());
        for (int i = 0; i < cols.size() && i < m_owner.m_captions.size(); ++i) {
            const QString &caption = m_owner.m_captions[i];
            QRect r(cols[i].left(), 0, cols[i].width(), height());
            // A Buy or Sell caption longer than its narrowed button column reaches from the panel's
            // edge inwards, over the quantity cell's free side, rather than being cut at both ends.
            const int over = fm.horizontalAdvance(caption) - r.width();
            if (over > 0 && i == 0)
                r.setRight(r.right() + over);
            else if (over > 0 && i == cols.size() - 1)
                r.setLeft(r.left() - over);
            p.drawText(r, Qt::AlignCenter, caption);
        }
    }

private:
    LadderPanel &m_owner;
};

// ---- Panel -----------------------------------------------------------------------------------

LadderPanel::LadderPanel(AppModel &model, QWidget *parent) : QWidget(parent), m_model(model)
{
    setObjectName(QStringLiteral("ladderPanel"));
    auto *outer = new QVBoxLayout(this);
    outer->setContentsMargins(8, 8, 8, 8);
    m_panel = new Panel(QString(), this);
    m_panel->setObjectName(QStringLiteral("ladderCard"));
    outer->addWidget(m_panel);

    QVBoxLayout *body = m_panel->bodyLayout();
    body->setContentsMargins(0, 0, 0, 0);
    body->setSpacing(0);
    m_canvas = new LadderCanvas;
    m_header = new Header(*this, m_panel->body());
    body->addWidget(m_header);

    m_scroll = rowScrollArea(m_canvas, m_panel->body());
    m_scroll->setObjectName(QStringLiteral("ladderScroll"));
    body->addWidget(m_scroll, 1);

    m_canvas->setSource([this] { return ladderFrameOf(m_model); });
    connect(m_canvas, &LadderCanvas::trade, this, &LadderPanel::onTrade);
    connect(m_canvas, &LadderCanvas::resized, m_header, qOverload<>(&QWidget::update));
    // The rows are always centred on the mid, so the mid row sits in the middle of the visible
    // rows at one fixed scroll position; it is kept there as the pane changes height until the
    // trader scrolls by hand. The rows never move with the price.
    QScrollBar *bar = m_scroll->verticalScrollBar();
    connect(bar, &QScrollBar::rangeChanged, this, [this] {
        if (!m_scrolledByHand)
            centreRows();
    });
    connect(bar, &QScrollBar::actionTriggered, this, [this] { m_scrolledByHand = true; });

    for (auto signal : {&AppModel::bookChanged, &AppModel::tickerChanged, &AppModel::instrumentChanged,
                        &AppModel::exchangeChanged, &AppModel::liveNotConnectedChanged, &AppModel::connectionChanged,
                        &AppModel::languageChanged, &AppModel::modeChanged})
        connect(&m_model, signal, m_canvas, &LadderCanvas::invalidate);
    for (auto signal : {&AppModel::oneClickChanged, &AppModel::languageChanged})
        connect(&m_model, signal, this, &LadderPanel::refreshTexts);
    refreshTexts();
}

void LadderPanel::centreRows()
{
    const int midCentre = ladderHalfSpan * slotHeight + LadderCanvas::rowHeight / 2;
    m_scroll->verticalScrollBar()->setValue(midCentre - m_scroll->viewport()->height() / 2);
}

void LadderPanel::refreshTexts()
{
    m_panel->setTitle(m_model.t(QStringLiteral("panel.ladder")));
    m_panel->setTrailing(m_model.t(m_model.oneClick() ? QStringLiteral("ladder.clickSend")
                                                      : QStringLiteral("ladder.clickArm")));
    m_captions = {m_model.t(QStringLiteral("ladder.buy")), m_model.t(QStringLiteral("ladder.bid")),
                  m_model.t(QStringLiteral("ladder.price")), m_model.t(QStringLiteral("ladder.ask")),
                  m_model.t(QStringLiteral("ladder.sell"))};
    m_header->update();
}

void LadderPanel::onTrade(double price, Side side, const MarketRef &market)
{
    // A row drawn for a market the desk has left, a tick that cannot round (no grid) or a price
    // that is no number above 0: the model refuses the click and says why; nothing is armed.
    if (market != m_model.currentMarket() || !usableTick(m_model.instrument().tickSize) || !(price > 0)
        || !std::isfinite(price)) {
        m_model.setPriceFromBook(price, std::nullopt, market);
        return;
    }
    const bool send = m_model.oneClick();
    m_model.setPriceFromBook(price, send ? std::optional<Side>(side) : std::nullopt, market);
    if (!send) {
        // Armed as a limit order at the row's price, even when the ticket was set to trigger.
        m_model.setLimitPrice(price);
        m_model.setOrderType(OrderType::limit);
    }
}

} // namespace vellandor
