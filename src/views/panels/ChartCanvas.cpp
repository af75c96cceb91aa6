#include "views/panels/ChartCanvas.h"

#include "app/AppModel.h"
#include "services/Fmt.h"
#include "views/kit/Theme.h"

#include <QMouseEvent>
#include <QPainter>
#include <QVarLengthArray>

#include <algorithm>
#include <cmath>

namespace vellandor {

namespace {

using Theme::withAlpha;

constexpr double volumeBand = 24; // padBottom - 4
constexpr double labelGap = 6;    // from the plot's right edge to the labels

// A horizontal rule of the plot. Drawn as filled rectangles rather than stroked: Qt's stroker
// hands a 1-pixel line to the rasterizer pixel by pixel, and a long run of such spans goes to
// its fill threads, whose wake-ups cost more than the drawing itself.
struct Rule {
    QColor colour;
    double width = 1;      // line width
    double dash = 0;       // dash and gap lengths (butt caps, phase 0); 0: solid
    double gap = 0;
};

void drawRule(QPainter &p, const Rule &rule, double left, double right, double y)
{
    const double top = y - rule.width / 2;
    p.setBrush(rule.colour);
    if (rule.dash <= 0) {
        p.drawRect(QRectF(left, top, right - left, rule.width));
        return;
    }
    QVarLengthArray<QRectF, 256> dashes;
    for (double x = left; x < right; x += rule.dash + rule.gap)
        dashes.append(QRectF(x, top, std::min(rule.dash, right - x), rule.width));
    p.drawRects(dashes.constData(), int(dashes.size()));
}

// Colours and fonts of the chart, built once: a frame only looks them up.
struct ChartStyle {
    QColor up = Palette::bid();
    QColor down = Palette::ask();
    QColor upVolume = withAlpha(Palette::bid(), 0.22);
    QColor downVolume = withAlpha(Palette::ask(), 0.22);
    QColor upWick = withAlpha(Palette::bid(), 0.9);
    QColor downWick = withAlpha(Palette::ask(), 0.9);
    QColor upBody = withAlpha(Palette::bid(), 0.15);
    Rule last{withAlpha(Theme::white(), 0.45), 1, 4, 3};
    Rule entry{withAlpha(Theme::accent(), 0.8), 1.2};
    Rule takeProfit{withAlpha(Palette::bid(), 0.85), 1, 4, 3};
    Rule stopLoss{withAlpha(Palette::ask(), 0.85), 1, 4, 3};
    Rule limit{withAlpha(Theme::yellow(), 0.7), 1, 4, 3};
    Rule grid{Palette::line(), 1};
    Rule crosshair{withAlpha(Theme::white(), 0.35), 1, 3, 3};
    QColor labelText = Theme::secondary();
    QColor tagFill = withAlpha(Theme::black(), 0.72);
    QColor tagText = Theme::text();
    QFont lastFont = Theme::mono(9, QFont::DemiBold);
    QFont gridFont = Theme::mono(9, QFont::Medium);
    QFont tagFont = Theme::mono(9, QFont::DemiBold);
    double labelAscent = 0;
    double labelDescent = 0;

    ChartStyle()
    {
        const QFontMetricsF fm(gridFont);
        labelAscent = fm.ascent();
        labelDescent = fm.descent();
    }
};

const ChartStyle &style()
{
    static const ChartStyle s;
    return s;
}

// Text with its left edge at x and its vertical centre at y.
void drawLabel(QPainter &p, const ChartStyle &s, const QFont &font, double x, double y, const QString &text)
{
    p.setFont(font);
    p.setPen(s.labelText);
    p.drawText(QPointF(x, y + (s.labelAscent - s.labelDescent) / 2), text);
    p.setPen(Qt::NoPen);
}

} // namespace

void paintChart(QPainter &p, const ChartFrame &f)
{
    const ChartStyle &s = style();
    const ChartLayout &l = f.layout;
    const double width = l.size().width();
    const double height = l.size().height();
    const double left = l.padLeft();
    const double right = width - l.padRight();
    const auto candles = l.candles();
    const auto [min, max] = l.scale();
    const double span = std::max(max - min, 1e-12);
    p.setPen(Qt::NoPen);

    if (!candles.empty()) {
        const double slot = l.slot();
        const double body = std::max(0.7 * slot, 2.0);
        double maxVolume = 1e-12;
        for (const Candle &c : candles)
            maxVolume = std::max(maxVolume, std::isfinite(c.volume) ? c.volume : 0.0);

        // Batched per colour (candles never overlap, so the order between them does not show);
        // every shape is a filled rectangle (see Rule).
        QVarLengthArray<QRectF, 256> upVolume, downVolume, upWick, downWick, upBody, upEdge, downBody;
        for (int i = 0; i < int(candles.size()); ++i) {
            const Candle &c = candles[std::size_t(i)];
            const bool up = c.close >= c.open;
            const double x = l.x(i);
            const double vh = std::isfinite(c.volume) ? std::max(c.volume, 0.0) / maxVolume * volumeBand : 0;
            (up ? upVolume : downVolume).append(QRectF(x - body / 2, height - vh, body, vh));
            const double yh = l.y(c.high);
            (up ? upWick : downWick).append(QRectF(x - 0.5, yh, 1, std::max(l.y(c.low) - yh, 1.0)));
            const double yo = l.y(c.open);
            const double yc = l.y(c.close);
            const QRectF r(x - body / 2, std::min(yo, yc), body, std::max(std::abs(yo - yc), 1.0));
            if (up) {
                upBody.append(r);
                // The 1-point outline, inside the body's rectangle.
                upEdge.append(QRectF(r.left(), r.top(), r.width(), 1));
                upEdge.append(QRectF(r.left(), r.bottom() - 1, r.width(), 1));
                upEdge.append(QRectF(r.left(), r.top(), 1, r.height()));
                upEdge.append(QRectF(r.right() - 1, r.top(), 1, r.height()));
            } else {
                downBody.append(r);
            }
        }
        const auto fill = [&p](const QColor &colour, const QVarLengthArray<QRectF, 256> &rects) {
            p.setBrush(colour);
            p.drawRects(rects.constData(), int(rects.size()));
        };
        fill(s.upVolume, upVolume);
        fill(s.downVolume, downVolume);
        fill(s.upWick, upWick);
        fill(s.downWick, downWick);
        // Up bodies are outlined, then lightly filled; down bodies are filled.
        fill(s.up, upEdge);
        fill(s.upBody, upBody);
        fill(s.down, downBody);

        for (const ChartPriceLine &line : f.lines) {
            const double y = l.y(line.price);
            switch (line.kind) {
            case ChartLineKind::last:
                drawRule(p, s.last, left, right, y);
                drawLabel(p, s, s.lastFont, right + labelGap, y, Fmt::price(line.price, f.instrument));
                break;
            case ChartLineKind::entry:
                drawRule(p, s.entry, left, right, y);
                break;
            case ChartLineKind::takeProfit:
                drawRule(p, s.takeProfit, left, right, y);
                break;
            case ChartLineKind::stopLoss:
                drawRule(p, s.stopLoss, left, right, y);
                break;
            case ChartLineKind::limit:
                drawRule(p, s.limit, left, right, y);
                break;
            }
        }

        // The grid goes last, over everything else.
        for (int k = 0; k <= 4; ++k) {
            const double g = max - span * k / 4;
            const double y = l.y(g);
            drawRule(p, s.grid, left, right, y);
            drawLabel(p, s, s.gridFont, right + labelGap, y, Fmt::price(g, f.instrument));
        }
    }

    if (f.hoverY) {
        const double y = *f.hoverY;
        drawRule(p, s.crosshair, left, right, y);
        if (f.hoverPrice) {
            const QString text = Fmt::price(*f.hoverPrice, f.instrument);
            const QFontMetricsF fm(s.tagFont);
            const QSizeF box(fm.horizontalAdvance(text) + 8, fm.height() + 4);
            const QRectF tag(QPointF(width - l.padRight() / 2 - box.width() / 2, y - box.height() / 2), box);
            const bool aa = p.testRenderHint(QPainter::Antialiasing);
            p.setRenderHint(QPainter::Antialiasing, true);
            p.setBrush(s.tagFill);
            p.drawRoundedRect(tag, 3, 3);
            p.setRenderHint(QPainter::Antialiasing, aa);
            p.setFont(s.tagFont);
            p.setPen(s.tagText);
            p.drawText(tag, Qt::AlignCenter, text);
        }
    }
    p.setBrush(Qt::NoBrush);
}

// ---- widget ------------------------------------------------------------------------------------

ChartCanvas::ChartCanvas(AppModel &model, QWidget *parent)
    : QWidget(parent)
    , m_model(model)
{
    setObjectName(QStringLiteral("chartCanvas"));
    setMinimumHeight(140);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
    setMouseTracking(false);
    const auto repaint = [this] { update(); };
    connect(&m_model, &AppModel::candlesChanged, this, repaint);
    connect(&m_model, &AppModel::tickerChanged, this, repaint);
    connect(&m_model, &AppModel::instrumentChanged, this, repaint);
    connect(&m_model, &AppModel::positionsChanged, this, repaint);
    connect(&m_model, &AppModel::limitPriceChanged, this, repaint);
}

ChartLayout ChartCanvas::layout() const
{
    const double last = m_model.ticker().last;
    return ChartLayout(m_model.candles(), last > 0 ? std::optional<double>(last) : std::nullopt,
                       m_model.instrument().tickSize, QSizeF(size()));
}

void ChartCanvas::setBackdrop(Backdrop backdrop)
{
    m_backdrop = std::move(backdrop);
    setAttribute(Qt::WA_OpaquePaintEvent, bool(m_backdrop));
    update();
}

void ChartCanvas::paintEvent(QPaintEvent *event)
{
    // Kept for the pointer: the candles are copied into storage reused from paint to paint.
    const auto &candles = m_model.candles();
    m_shownCandles.assign(candles.begin(), candles.end());
    const double last = m_model.ticker().last;
    m_shown.emplace(m_shownCandles, last > 0 ? std::optional<double>(last) : std::nullopt,
                    m_model.instrument().tickSize, QSizeF(size()));
    m_shownMarket = m_model.currentMarket();
    const ChartLayout &l = *m_shown;
    // The limit line sits where the order would rest: the ticket's price rounded to the tick.
    const std::vector<ChartPriceLine> lines = chartPriceLines(l, m_model.positions(), m_model.instrument().symbol,
                                                              roundToTick(m_model.limitPrice(), l.tickSize()));
    QPainter p(this);
    if (m_backdrop) {
        p.save();
        m_backdrop(p, event->rect());
        p.restore();
    }
    paintChart(p, ChartFrame{l, lines, m_model.instrument(), m_hoverY, m_hoverPrice});
}

void ChartCanvas::setHover(std::optional<double> y, std::optional<double> price)
{
    if (y == m_hoverY && price == m_hoverPrice)
        return;
    m_hoverY = y;
    m_hoverPrice = price;
    update();
    emit hoverChanged();
}

void ChartCanvas::mousePressEvent(QMouseEvent *event)
{
    if (event->button() != Qt::LeftButton)
        return;
    if (!m_shown)
        return; // nothing on screen to press on
    m_pressed = true;
    m_pressedOn = m_shownMarket;
    const double y = event->position().y();
    setHover(y, m_shown->priceAtY(y));
}

void ChartCanvas::mouseMoveEvent(QMouseEvent *event)
{
    if (!m_pressed || !m_shown)
        return;
    const double y = event->position().y();
    setHover(y, m_shown->priceAtY(y));
}

void ChartCanvas::mouseReleaseEvent(QMouseEvent *event)
{
    if (event->button() != Qt::LeftButton || !m_pressed || !m_shown)
        return;
    m_pressed = false;
    const double y = event->position().y();
    // The price at that height on screen: the scale painted last (a repaint during the drag has
    // already put the newest one there). Candles cleared since that paint (a venue, contract or
    // mode change) leave the chart without prices of its own: the old scale prices nothing.
    const std::optional<ChartRelease> r =
        m_model.candles().empty() ? std::nullopt : chartRelease(*m_shown, y, m_model.oneClick());
    if (!r) {
        setHover(std::nullopt, std::nullopt);
        // A chart with no prices of its own prices nothing; the banner says why.
        const Instrument &spec = m_model.instrument();
        if (m_shown->candles().empty() || m_model.candles().empty())
            m_model.setLastError(m_model.t(QStringLiteral("error.noChartPrices"), {spec.symbol}));
        else if (!usableIncrement(m_shown->tickSize()))
            m_model.setLastError(m_model.t(QStringLiteral("error.noTick"), {spec.symbol}));
        return;
    }
    setHover(y, r->price);
    m_model.setPriceFromBook(r->price, r->side, m_pressedOn);
}

} // namespace vellandor
