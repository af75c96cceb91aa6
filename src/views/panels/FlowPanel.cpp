#include "views/panels/FlowPanel.h"

#include "app/AppModel.h"
#include "services/Fmt.h"
#include "views/kit/Controls.h"
#include "views/kit/Theme.h"
#include "views/panels/LadderRows.h"
#include "views/panels/PanelPaint.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QPushButton>
#include <QScrollArea>
#include <QVBoxLayout>

#include <tuple>

namespace vellandor {

ClusterFrame clusterFrame(const std::vector<ClusterLevel> &levels, ClusterMode mode, const Instrument &instrument)
{
    ClusterFrame f;
    // Levels only mean something on a usable tick grid (an instrument not yet loaded has none).
    if (!usableTick(instrument.tickSize))
        return f;
    f.scales = clusterScales(levels);
    f.rows.reserve(levels.size());
    const PanelFonts &fonts = PanelFonts::get();
    for (const ClusterLevel &l : levels) {
        ClusterCells cells = clusterCells(l, mode, f.scales, instrument);
        Figure left = fonts.face9Medium.figure(cells.leftLabel);
        Figure right = fonts.face9Medium.figure(cells.rightLabel);
        f.rows.push_back({l, fonts.face10Semibold.figure(Fmt::price(l.price, instrument)), std::move(cells),
                          std::move(left), std::move(right)});
    }
    return f;
}

TapeFrame tapeFrame(std::vector<TapeRow> rows, const QString &buyText, const QString &sellText,
                    const TapeFrame *previous)
{
    const PanelFonts &fonts = PanelFonts::get();
    TapeFrame f;
    f.rows.reserve(rows.size());
    // New prints come on top and push the shown ones down: find where the previous top row went.
    // A wrong guess costs only layout, as a row is reused only when its texts are the same.
    const std::vector<TapePaintRow> *old = previous && !previous->rows.empty() ? &previous->rows : nullptr;
    std::size_t shift = 0;
    if (old) {
        while (shift < rows.size() && !(rows[shift] == old->front().row))
            ++shift;
    }
    for (std::size_t i = 0; i < rows.size(); ++i) {
        TapeRow &r = rows[i];
        if (old && i >= shift && i - shift < old->size() && (*old)[i - shift].row == r) {
            f.rows.push_back((*old)[i - shift]);
            continue;
        }
        // Prints of one second share their time figure.
        Figure time = !f.rows.empty() && f.rows.back().row.time == r.time ? f.rows.back().time
                                                                          : fonts.face9Medium.figure(r.time);
        Figure qty = fonts.face10Medium.figure(r.qty);
        Figure price = fonts.face10Semibold.figure(r.price);
        f.rows.push_back({std::move(r), std::move(time), std::move(qty), std::move(price)});
    }
    for (auto [text, out, was] : {std::tuple{&buyText, &f.buy, previous ? &previous->buy : nullptr},
                                  std::tuple{&sellText, &f.sell, previous ? &previous->sell : nullptr}}) {
        if (was && was->text() == *text) {
            *out = *was;
            continue;
        }
        out->setText(*text);
        out->setTextFormat(Qt::PlainText);
        out->setPerformanceHint(QStaticText::AggressiveCaching);
        out->prepare(QTransform(), fonts.sans9Bold);
    }
    return f;
}

namespace {

// A total such as "Buy 12.345": when its share of the row is too narrow the caption is shortened
// (to nothing, at worst) and the figure never is; the whole line is then its tooltip.
class TotalLabel : public QLabel {
public:
    using QLabel::QLabel;
    void setTotal(const QString &line, const QString &figure)
    {
        if (line == m_line && figure == m_figure && !line.isEmpty())
            return; // set again with the same total: no new layout of the row
        m_line = line;
        m_figure = figure;
        updateGeometry();
        // Fitted to the share the row gives the new line now, not to the old line's share.
        if (QLayout *row = parentWidget() ? parentWidget()->layout() : nullptr; row && isVisible())
            row->activate();
        fit();
    }
    QSize sizeHint() const override { return {fontMetrics().horizontalAdvance(m_line) + 1, QLabel::sizeHint().height()}; }
    QSize minimumSizeHint() const override
    {
        return {fontMetrics().horizontalAdvance(m_figure) + 1, QLabel::minimumSizeHint().height()};
    }

protected:
    void resizeEvent(QResizeEvent *event) override
    {
        QLabel::resizeEvent(event);
        fit();
    }

private:
    void fit()
    {
        const QFontMetrics fm = fontMetrics();
        const int room = contentsRect().width();
        QString shown = m_line;
        const qsizetype at = m_line.lastIndexOf(m_figure);
        if (fm.horizontalAdvance(m_line) > room && at >= 0 && !m_figure.isEmpty()) {
            const QString before = m_line.left(at).trimmed(), after = m_line.mid(at);
            const QString caption = fm.elidedText(before, Qt::ElideRight, room - fm.horizontalAdvance(after + QLatin1Char(' ')));
            // An ellipsis alone says nothing: the figure stands by itself then (its colour tells the side).
            shown = caption.isEmpty() || caption == QStringLiteral("…") ? after : caption + QLatin1Char(' ') + after;
        }
        setToolTip(shown == m_line ? QString() : m_line);
        if (shown != text())
            setText(shown);
    }
    QString m_line;
    QString m_figure;
};

const QColor &tintColor(BarTint tint)
{
    static const QColor clear(Qt::transparent);
    return tint == BarTint::bid ? Palette::bidFill() : tint == BarTint::ask ? Palette::askFill() : clear;
}

} // namespace

// ---- Cluster rows ----------------------------------------------------------------------------

ClusterCanvas::ClusterCanvas(QWidget *parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("flowClusters"));
    setMouseTracking(true);
}

void ClusterCanvas::setSource(Source source)
{
    m_source = std::move(source);
    invalidate();
}

void ClusterCanvas::invalidate()
{
    m_stale = true;
    fitHeight();
    update();
}

void ClusterCanvas::fitHeight()
{
    const int n = int(frame().rows.size());
    const int h = n ? n * (rowHeight + rowGap) - rowGap : 0;
    if (minimumHeight() != h)
        setMinimumHeight(h);
}

const ClusterFrame &ClusterCanvas::frame()
{
    if (m_stale || !m_frame) {
        m_frame = std::make_shared<const ClusterFrame>(m_source ? m_source() : ClusterFrame{});
        m_stale = false;
    }
    return *m_frame;
}

const ClusterFrame &ClusterCanvas::shownFrame() const
{
    static const ClusterFrame none;
    return m_shown ? *m_shown : none;
}

QRect ClusterCanvas::rowRect(int index) const { return {0, index * (rowHeight + rowGap), width(), rowHeight}; }

QSize ClusterCanvas::sizeHint() const { return {264, 28 * (rowHeight + rowGap)}; }

std::optional<int> ClusterCanvas::rowAt(const QPoint &pos)
{
    const int count = int(shownFrame().rows.size());
    const int index = pos.y() / (rowHeight + rowGap);
    if (pos.y() < 0 || index >= count || !rowRect(index).contains(pos)) // the gap belongs to no row
        return std::nullopt;
    return index;
}

void ClusterCanvas::mousePressEvent(QMouseEvent *event)
{
    m_pressed = event->button() == Qt::LeftButton ? rowAt(event->position().toPoint()) : std::nullopt;
    if (m_pressed) {
        // The level as painted, with the market it was drawn for.
        const ClusterFrame &shown = shownFrame();
        m_pressedLevel = shown.rows[std::size_t(*m_pressed)].level;
        m_pressedMarket = shown.market;
    }
    event->accept();
}

void ClusterCanvas::mouseReleaseEvent(QMouseEvent *event)
{
    const auto pressed = std::exchange(m_pressed, std::nullopt);
    if (event->button() != Qt::LeftButton || !pressed || rowAt(event->position().toPoint()) != pressed)
        return;
    // The level the trader pressed on, even when new trades moved the window before the release,
    // with the market it belongs to: after a venue or contract change the model refuses it.
    emit levelClicked(m_pressedLevel, m_pressedMarket);
}

void ClusterCanvas::mouseMoveEvent(QMouseEvent *event)
{
    const auto hover = rowAt(event->position().toPoint());
    if (hover != m_hover) {
        m_hover = hover;
        setCursor(hover ? Qt::PointingHandCursor : Qt::ArrowCursor);
        update();
    }
}

void ClusterCanvas::leaveEvent(QEvent *event)
{
    QWidget::leaveEvent(event);
    if (m_hover) {
        m_hover.reset();
        update();
    }
}

void ClusterCanvas::paintEvent(QPaintEvent *event)
{
    frame();
    if (m_shown != m_frame) {
        m_shown = m_frame; // on screen from now on
        if (m_hover && *m_hover >= int(m_shown->rows.size()))
            m_hover.reset();
    }
    const ClusterFrame &f = *m_shown;
    QPainter p(this);
    const PanelFonts &fonts = PanelFonts::get();
    const int cell = (width() - priceColumn) / 2;
    const QRect dirty = event->rect();
    for (int i = 0; i < int(f.rows.size()); ++i) {
        const QRect row = rowRect(i);
        if (!row.intersects(dirty))
            continue;
        const ClusterPaintRow &r = f.rows[std::size_t(i)];
        const QRect left(row.left(), row.top(), cell, row.height());
        const QRect price(left.right() + 1, row.top(), row.width() - 2 * cell, row.height());
        const QRect right(price.right() + 1, row.top(), cell, row.height());
        if (m_hover == i)
            p.fillRect(row, Theme::withAlpha(Theme::text(), 0.05));

        // Sell side: the bar against the price column, the label 4 px from it.
        if (r.cells.leftFraction > 0 && r.cells.leftTint != BarTint::clear) {
            const double w = left.width() * r.cells.leftFraction;
            p.fillRect(QRectF(left.right() + 1 - w, left.top(), w, left.height()), tintColor(r.cells.leftTint));
        }
        if (r.cells.rightFraction > 0 && r.cells.rightTint != BarTint::clear)
            p.fillRect(QRectF(right.left(), right.top(), right.width() * r.cells.rightFraction, right.height()),
                       tintColor(r.cells.rightTint));
        if (!r.left.text.isEmpty()) {
            p.setPen(Palette::ask());
            fonts.face9Medium.draw(p, left.adjusted(0, 0, -4, 0), Qt::AlignRight, r.left);
        }
        if (!r.right.text.isEmpty()) {
            p.setPen(Palette::bid());
            fonts.face9Medium.draw(p, right.adjusted(4, 0, 0, 0), Qt::AlignLeft, r.right);
        }
        p.setPen(Theme::text());
        fonts.face10Semibold.draw(p, price.adjusted(0, 0, -6, 0), Qt::AlignRight, r.price);
    }
}

// ---- Tape rows -------------------------------------------------------------------------------

TapeCanvas::TapeCanvas(QWidget *parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("flowTape"));
}

void TapeCanvas::setSource(Source source)
{
    m_source = std::move(source);
    invalidate();
}

void TapeCanvas::invalidate()
{
    m_stale = true;
    fitHeight();
    update();
}

void TapeCanvas::fitHeight()
{
    const int n = int(rows().size());
    const int h = n ? n * (rowHeight + rowGap) - rowGap : 0;
    if (minimumHeight() != h)
        setMinimumHeight(h);
}

const std::vector<TapePaintRow> &TapeCanvas::rows()
{
    if (m_stale) {
        m_frame = m_source ? m_source(m_frame) : TapeFrame{};
        m_stale = false;
    }
    return m_frame.rows;
}

QRect TapeCanvas::rowRect(int index) const { return {0, index * (rowHeight + rowGap), width(), rowHeight}; }

QSize TapeCanvas::sizeHint() const { return {264, 160}; }

void TapeCanvas::paintEvent(QPaintEvent *event)
{
    const auto &all = rows();
    QPainter p(this);
    const PanelFonts &fonts = PanelFonts::get();
    const QRect dirty = event->rect();
    const QColor buyTint = Theme::withAlpha(Palette::bid(), Palette::bidFill().alphaF() * 0.35);
    const QColor sellTint = Theme::withAlpha(Palette::ask(), Palette::askFill().alphaF() * 0.35);
    const QColor tertiary = Theme::tertiary();
    const QColor primary = Theme::text();
    for (int i = 0; i < int(all.size()); ++i) {
        const QRect row = rowRect(i);
        if (!row.intersects(dirty))
            continue;
        const TapePaintRow &pr = all[std::size_t(i)];
        const TapeRow &r = pr.row;
        p.fillRect(row, r.isBuy ? buyTint : sellTint);
        // Columns: time 62 left, side 28 left, quantity flexible right, price 78 right; 6 apart.
        const QRect inner = row.adjusted(8, 2, -8, -2);
        const QRect time(inner.left(), inner.top(), 62, inner.height());
        const QRect side(time.right() + 1 + 6, inner.top(), 28, inner.height());
        const QRect price(inner.right() + 1 - 78, inner.top(), 78, inner.height());
        const QRect qty(side.right() + 1 + 6, inner.top(), std::max(0, price.left() - 6 - side.right() - 1 - 6),
                        inner.height());
        const QColor &sideColor = r.isBuy ? Palette::bid() : Palette::ask();
        p.setPen(tertiary);
        fonts.face9Medium.draw(p, time, Qt::AlignLeft, pr.time);
        p.setFont(fonts.sans9Bold);
        p.setPen(sideColor);
        const QStaticText &word = r.isBuy ? m_frame.buy : m_frame.sell;
        p.drawStaticText(QPointF(side.left(), side.top() + (side.height() - word.size().height()) / 2), word);
        p.setPen(primary);
        fonts.face10Medium.draw(p, qty, Qt::AlignRight, pr.qty);
        p.setPen(sideColor);
        fonts.face10Semibold.draw(p, price, Qt::AlignRight, pr.price);
    }
}

// ---- Panel -----------------------------------------------------------------------------------

FlowPanel::FlowPanel(AppModel &model, QWidget *parent) : QWidget(parent), m_model(model)
{
    setObjectName(QStringLiteral("flowPanel"));
    auto *outer = new QVBoxLayout(this);
    outer->setContentsMargins(8, 8, 8, 8);
    m_panel = new Panel(QString(), this);
    m_panel->setObjectName(QStringLiteral("flowCard"));
    outer->addWidget(m_panel);
    QWidget *body = m_panel->body();
    QVBoxLayout *col = m_panel->bodyLayout();
    col->setContentsMargins(0, 0, 0, 0);
    col->setSpacing(0);
    const PanelFonts &fonts = PanelFonts::get();

    // 1. Mode picker.
    auto *modeRow = new QHBoxLayout;
    modeRow->setContentsMargins(8, 6, 8, 6);
    modeRow->setSpacing(8);
    m_modeLabel = new QLabel(body);
    m_modeLabel->setObjectName(QStringLiteral("flowModeLabel"));
    m_modeLabel->setFont(fonts.sans10);
    setTextColor(*m_modeLabel, Theme::secondary());
    m_mode = new SegmentedControl(body);
    m_mode->setObjectName(QStringLiteral("flowMode"));
    modeRow->addWidget(m_modeLabel);
    modeRow->addWidget(m_mode, 1);
    col->addLayout(modeRow);
    connect(m_mode, &SegmentedControl::activated, this, [this](int index) {
        const auto modes = allCases<ClusterMode>();
        if (index >= 0 && index < int(modes.size()))
            m_model.setClusterMode(modes[std::size_t(index)]);
        m_mode->setCurrentIndex(int(m_model.clusterMode()));
    });

    // 2. Totals and Reset.
    auto *totals = new QHBoxLayout;
    totals->setContentsMargins(10, 0, 10, 4);
    totals->setSpacing(10);
    m_buy = new TotalLabel(body);
    m_buy->setObjectName(QStringLiteral("flowBuy"));
    m_sell = new TotalLabel(body);
    m_sell->setObjectName(QStringLiteral("flowSell"));
    for (QLabel *l : {m_buy, m_sell})
        l->setFont(fonts.mono10Medium);
    setTextColor(*m_buy, Palette::bid());
    setTextColor(*m_sell, Palette::ask());
    m_reset = new QPushButton(body);
    m_reset->setObjectName(QStringLiteral("flowReset"));
    m_reset->setFont(fonts.sans9);
    m_reset->setFixedHeight(18);
    m_reset->setFocusPolicy(Qt::NoFocus);
    totals->addWidget(m_buy);
    totals->addWidget(m_sell);
    totals->addStretch(1);
    totals->addWidget(m_reset);
    col->addLayout(totals);
    connect(m_reset, &QPushButton::clicked, this, [this] { m_model.resetFlow(); });

    // 3. Cluster captions and rows.
    auto *captions = new QHBoxLayout;
    captions->setContentsMargins(8, 0, 8, 1);
    captions->setSpacing(0);
    m_sellCaption = new QLabel(body);
    m_priceCaption = new QLabel(body);
    m_buyCaption = new QLabel(body);
    m_sellCaption->setObjectName(QStringLiteral("flowSellCaption"));
    m_priceCaption->setObjectName(QStringLiteral("flowPriceCaption"));
    m_buyCaption->setObjectName(QStringLiteral("flowBuyCaption"));
    for (QLabel *l : {m_sellCaption, m_priceCaption, m_buyCaption}) {
        l->setFont(fonts.sans9Medium);
        setTextColor(*l, Theme::tertiary());
    }
    m_sellCaption->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    m_priceCaption->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    m_priceCaption->setFixedWidth(ClusterCanvas::priceColumn);
    m_buyCaption->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    captions->addWidget(m_sellCaption, 1);
    captions->addWidget(m_priceCaption);
    captions->addWidget(m_buyCaption, 1);
    col->addLayout(captions);

    m_clusters = new ClusterCanvas;
    m_clusterScroll = rowScrollArea(m_clusters, body);
    m_clusterScroll->setObjectName(QStringLiteral("flowClusterScroll"));
    m_clusterScroll->setMinimumHeight(160);
    col->addWidget(m_clusterScroll, 220);
    m_clusters->setSource([this] {
        ClusterFrame f = clusterFrame(m_model.clusters(), m_model.clusterMode(), m_model.instrument());
        f.market = m_model.bookMarket();
        return f;
    });
    connect(m_clusters, &ClusterCanvas::levelClicked, this, &FlowPanel::onLevel);

    // 4. Divider.
    auto *divider = new QWidget(body);
    divider->setObjectName(QStringLiteral("flowDivider"));
    divider->setFixedHeight(1);
    divider->setAutoFillBackground(true);
    QPalette dp = divider->palette();
    dp.setColor(QPalette::Window, Theme::separator());
    divider->setPalette(dp);
    col->addWidget(divider);

    // 5. Tape header.
    auto *tapeHeader = new QHBoxLayout;
    tapeHeader->setContentsMargins(10, 6, 10, 6);
    m_tapeTitle = new QLabel(body);
    m_tapeTitle->setObjectName(QStringLiteral("flowTapeTitle"));
    m_tapeTitle->setFont(fonts.sans10Semibold);
    setTextColor(*m_tapeTitle, Theme::secondary());
    m_tapeCount = new QLabel(body);
    m_tapeCount->setObjectName(QStringLiteral("flowTapeCount"));
    m_tapeCount->setFont(fonts.mono10Medium);
    setTextColor(*m_tapeCount, Theme::tertiary());
    tapeHeader->addWidget(m_tapeTitle);
    tapeHeader->addStretch(1);
    tapeHeader->addWidget(m_tapeCount);
    col->addLayout(tapeHeader);

    // 6. Tape rows.
    m_tape = new TapeCanvas;
    m_tapeScroll = rowScrollArea(m_tape, body);
    m_tapeScroll->setObjectName(QStringLiteral("flowTapeScroll"));
    m_tapeScroll->setMinimumHeight(120);
    col->addWidget(m_tapeScroll, 160);
    m_tape->setSource([this](const TapeFrame &previous) {
        const QLocale locale = QLocale::system();
        const QString buy = m_model.t(QStringLiteral("side.buy")), sell = m_model.t(QStringLiteral("side.sell"));
        return tapeFrame(tapeRows(m_model.tape(), m_model.instrument(), buy, sell, tapeTimeFormat(locale), locale,
                                  QTimeZone::systemTimeZone()),
                         buy, sell, &previous);
    });

    for (auto signal : {&AppModel::clustersChanged, &AppModel::clusterModeChanged, &AppModel::instrumentChanged})
        connect(&m_model, signal, m_clusters, &ClusterCanvas::invalidate);
    for (auto signal : {&AppModel::tapeChanged, &AppModel::instrumentChanged, &AppModel::languageChanged})
        connect(&m_model, signal, m_tape, &TapeCanvas::invalidate);
    for (auto signal : {&AppModel::flowBuyChanged, &AppModel::flowSellChanged, &AppModel::flowDeltaChanged,
                        &AppModel::tapeChanged, &AppModel::instrumentChanged, &AppModel::liveNotConnectedChanged})
        connect(&m_model, signal, this, &FlowPanel::refreshTotals);
    connect(&m_model, &AppModel::clusterModeChanged, this,
            [this] { m_mode->setCurrentIndex(int(m_model.clusterMode())); });
    connect(&m_model, &AppModel::languageChanged, this, &FlowPanel::refreshTexts);
    refreshTexts();
}

void FlowPanel::refreshTexts()
{
    m_panel->setTitle(m_model.t(QStringLiteral("panel.flow")));
    m_modeLabel->setText(m_model.t(QStringLiteral("flow.mode")));
    QStringList titles;
    for (ClusterMode mode : allCases<ClusterMode>())
        titles << m_model.t(QStringLiteral("flow.mode.") + rawValue(mode));
    m_mode->setTitles(titles);
    m_mode->setCurrentIndex(int(m_model.clusterMode()));
    m_reset->setText(m_model.t(QStringLiteral("flow.reset")));
    // A mini button: as wide as its caption, not the platform's minimum push-button width.
    m_reset->setFixedWidth(m_reset->fontMetrics().horizontalAdvance(m_reset->text()) + 20);
    m_sellCaption->setText(m_model.t(QStringLiteral("flow.sellQty")));
    m_priceCaption->setText(m_model.t(QStringLiteral("flow.price")));
    m_buyCaption->setText(m_model.t(QStringLiteral("flow.buyQty")));
    m_tapeTitle->setText(m_model.t(QStringLiteral("flow.tape")));
    refreshTotals();
}

void FlowPanel::refreshTotals()
{
    const Instrument &spec = m_model.instrument();
    // Live mode before its venue answers has read no trade: the totals are no zeros but unknown.
    const bool read = !m_model.liveNotConnected();
    const QString none = QStringLiteral("—");
    m_panel->setTrailing(m_model.t(QStringLiteral("flow.delta"), {read ? Fmt::qty(m_model.flowDelta(), spec) : none}));
    const QString buy = read ? Fmt::qty(m_model.flowBuy(), spec) : none;
    const QString sell = read ? Fmt::qty(m_model.flowSell(), spec) : none;
    static_cast<TotalLabel *>(m_buy)->setTotal(m_model.t(QStringLiteral("flow.buy"), {buy}), buy);
    static_cast<TotalLabel *>(m_sell)->setTotal(m_model.t(QStringLiteral("flow.sell"), {sell}), sell);
    m_tapeCount->setText(m_model.t(QStringLiteral("flow.tapeCount"), {qint64(m_model.tape().size())}));
}

void FlowPanel::onLevel(const ClusterLevel &level, const MarketRef &drawnFor)
{
    // No grid, no level to trade at (the list is empty then; a stale click sends nothing either).
    if (!usableTick(m_model.instrument().tickSize) || !std::isfinite(level.price) || !(level.price > 0))
        return;
    m_model.setPriceFromBook(level.price,
                             m_model.oneClick() ? std::optional<Side>(clusterClickSide(level)) : std::nullopt,
                             drawnFor);
}

} // namespace vellandor
