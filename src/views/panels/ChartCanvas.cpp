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

QPen dashedPen(const QColor &colour, const QList<qreal> &pattern)
{
    QPen pen(colour, 1);
    pen.setCapStyle(Qt::FlatCap);
    pen.setJoinStyle(Qt::MiterJoin);
    pen.setMiterLimit(10);
    pen.setDashPattern(pattern);
    pen.setDashOffset(0);
    return pen;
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
    QPen lastPen = dashedPen(withAlpha(Theme::white(), 0.45), {4, 3});
    QPen entryPen = QPen(withAlpha(Theme::accent(), 0.8), 1.2);
    QPen takeProfitPen = dashedPen(withAlpha(Palette::bid(), 0.85), {4, 3});
    QPen stopLossPen = dashedPen(withAlpha(Palette::ask(), 0.85), {4, 3});
    QPen limitPen = dashedPen(withAlpha(Theme::yellow(), 0.7), {4, 3});
    QPen gridPen = QPen(Palette::line(), 1);
    QPen crosshairPen = dashedPen(withAlpha(Theme::white(), 0.35), {3, 3});
    QColor labelText = Theme::secondary();
    QColor tagFill = withAlpha(Theme::black(), 0.72);
    QColor tagText = Theme::text();
    QFont lastFont = Theme::mono(9, QFont::DemiBold);
    QFont gridFont = Theme::mono(9, QFont::Medium);
    QFont tagFont = Theme::mono(9, QFont::DemiBold);
};

const ChartStyle &style()
{
    static const ChartStyle s;
    return s;
}

void drawLabel(QPainter &p, const QFont &font, const QColor &colour, double x, double y, const QString &text)
{
    p.setFont(font);
    p.setPen(colour);
    const QFontMetricsF fm(font);
    // Left edge at x, vertical centre at y.
    p.drawText(QPointF(x, y + (fm.ascent() - fm.descent()) / 2), text);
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

    if (!candles.empty()) {
        const double slot = l.slot();
        const double body = std::max(0.7 * slot, 2.0);
        double maxVolume = 1e-12;
        for (const Candle &c : candles)
            maxVolume = std::max(maxVolume, c.volume);

        // Batched per colour: candles never overlap, so the order between them does not show.
        QVarLengthArray<QRectF, 256> upVolume, downVolume, upBody, downBody;
        QVarLengthArray<QLineF, 256> upWick, downWick;
        for (int i = 0; i < int(candles.size()); ++i) {
            const Candle &c = candles[std::size_t(i)];
            const bool up = c.close >= c.open;
            const double x = l.x(i);
            const double vh = std::isfinite(c.volume) ? std::max(c.volume, 0.0) / maxVolume * volumeBand : 0;
            (up ? upVolume : downVolume).append(QRectF(x - body / 2, height - vh, body, vh));
            (up ? upWick : downWick).append(QLineF(x, l.y(c.high), x, l.y(c.low)));
            const double yo = l.y(c.open);
            const double yc = l.y(c.close);
            (up ? upBody : downBody).append(QRectF(x - body / 2, std::min(yo, yc), body, std::max(std::abs(yo - yc), 1.0)));
        }
        p.setPen(Qt::NoPen);
        p.setBrush(s.upVolume);
        p.drawRects(upVolume.constData(), int(upVolume.size()));
        p.setBrush(s.downVolume);
        p.drawRects(downVolume.constData(), int(downVolume.size()));
        p.setBrush(Qt::NoBrush);
        p.setPen(QPen(s.upWick, 1));
        p.drawLines(upWick.constData(), int(upWick.size()));
        p.setPen(QPen(s.downWick, 1));
        p.drawLines(downWick.constData(), int(downWick.size()));
        // Up bodies: stroked, then filled lightly; down bodies: filled.
        p.setPen(QPen(s.up, 1));
        p.drawRects(upBody.constData(), int(upBody.size()));
        p.setPen(Qt::NoPen);
        p.setBrush(s.upBody);
        p.drawRects(upBody.constData(), int(upBody.size()));
        p.setBrush(s.down);
        p.drawRects(downBody.constData(), int(downBody.size()));
        p.setBrush(Qt::NoBrush);

        for (const ChartPriceLine &line : f.lines) {
            const double y = l.y(line.price);
            switch (line.kind) {
            case ChartLineKind::last:
                p.setPen(s.lastPen);
                break;
            case ChartLineKind::entry:
                p.setPen(s.entryPen);
                break;
            case ChartLineKind::takeProfit:
                p.setPen(s.takeProfitPen);
                break;
            case ChartLineKind::stopLoss:
                p.setPen(s.stopLossPen);
                break;
            case ChartLineKind::limit:
                p.setPen(s.limitPen);
                break;
            }
            p.drawLine(QPointF(left, y), QPointF(right, y));
            if (line.kind == ChartLineKind::last)
                drawLabel(p, s.lastFont, s.labelText, right + labelGap, y, Fmt::price(line.price, f.instrument));
        }

        // The grid goes last, over everything else. Each line is filled as the one-pixel row a
        // 1-wide line from left to right covers (row floor(y), columns floor(left) to
        // floor(right)): the raster engine strokes a translucent line pixel by pixel, and a
        // stroke of a hundred pixels or more goes to the global thread pool while the GUI thread
        // waits, which on a busy machine costs milliseconds a frame.
        const int gridLeft = int(std::floor(left));
        const int gridWidth = int(std::floor(right)) - gridLeft + 1;
        for (int k = 0; k <= 4; ++k) {
            const double g = max - span * k / 4;
            const double y = l.y(g);
            p.fillRect(QRect(gridLeft, int(std::floor(y)), gridWidth, 1), s.gridPen.color());
            drawLabel(p, s.gridFont, s.labelText, right + labelGap, y, Fmt::price(g, f.instrument));
        }
    }

    if (f.hoverY) {
        const double y = *f.hoverY;
        p.setPen(s.crosshairPen);
        p.drawLine(QPointF(left, y), QPointF(right, y));
        if (f.hoverPrice) {
            const QString text = Fmt::price(*f.hoverPrice, f.instrument);
            const QFontMetricsF fm(s.tagFont);
            const QSizeF box(fm.horizontalAdvance(text) + 8, fm.height() + 4);
            const QRectF tag(QPointF(width - l.padRight() / 2 - box.width() / 2, y - box.height() / 2), box);
            const bool aa = p.testRenderHint(QPainter::Antialiasing);
            p.setRenderHint(QPainter::Antialiasing, true);
            p.setPen(Qt::NoPen);
            p.setBrush(s.tagFill);
            p.drawRoundedRect(tag, 3, 3);
            p.setRenderHint(QPainter::Antialiasing, aa);
            p.setBrush(Qt::NoBrush);
            p.setFont(s.tagFont);
            p.setPen(s.tagText);
            p.drawText(tag, Qt::AlignCenter, text);
        }
    }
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

void ChartCanvas::paintEvent(QPaintEvent *)
{
    const ChartLayout l = layout();
    const std::vector<ChartPriceLine> lines =
        chartPriceLines(l, m_model.positions(), m_model.instrument().symbol, m_model.limitPrice());
    QPainter p(this);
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
    m_pressed = true;
    const double y = event->position().y();
    setHover(y, layout().priceAtY(y));
}

void ChartCanvas::mouseMoveEvent(QMouseEvent *event)
{
    if (!m_pressed)
        return;
    const double y = event->position().y();
    setHover(y, layout().priceAtY(y));
}

void ChartCanvas::mouseReleaseEvent(QMouseEvent *event)
{
    if (event->button() != Qt::LeftButton || !m_pressed)
        return;
    m_pressed = false;
    const double y = event->position().y();
    const std::optional<ChartRelease> r = chartRelease(layout(), y, m_model.oneClick());
    if (!r) {
        setHover(std::nullopt, std::nullopt);
        return;
    }
    setHover(y, r->price);
    m_model.setPriceFromBook(r->price, r->side);
}

} // namespace vellandor
