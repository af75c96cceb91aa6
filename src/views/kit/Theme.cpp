#include "views/kit/Theme.h"

#include "app/AppModel.h"

#include <QApplication>
#include <QEvent>
#include <QFile>
#include <QHBoxLayout>
#include <QHash>
#include <QIconEngine>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QPaintEvent>
#include <QPalette>
#include <QProxyStyle>
#include <QStyleOptionSlider>
#include <QStyleOptionViewItem>
#include <QPixmapCache>
#include <QStyleFactory>
#include <QSvgRenderer>
#include <QToolButton>
#include <QVBoxLayout>
#include <algorithm>
#include <cmath>
#include <memory>

namespace vellandor {

namespace {

QColor rgbF(double r, double g, double b, double a = 1.0)
{
    return QColor::fromRgbF(float(r), float(g), float(b), float(a));
}

} // namespace

const QColor &Palette::bid()
{
    static const QColor c = rgbF(0.196, 0.843, 0.294);
    return c;
}
const QColor &Palette::ask()
{
    static const QColor c = rgbF(1.0, 0.271, 0.227);
    return c;
}
const QColor &Palette::ofSign(int shownSign)
{
    return shownSign > 0 ? bid() : shownSign < 0 ? ask() : Theme::secondary();
}
const QColor &Palette::bidFill()
{
    static const QColor c = rgbF(0.196, 0.843, 0.294, 0.16);
    return c;
}
const QColor &Palette::askFill()
{
    static const QColor c = rgbF(1.0, 0.271, 0.227, 0.16);
    return c;
}
const QColor &Palette::line()
{
    static const QColor c = rgbF(1.0, 1.0, 1.0, 0.08);
    return c;
}

namespace Theme {

const QColor &window()
{
    static const QColor c(0x11, 0x12, 0x15);
    return c;
}
const QColor &card()
{
    static const QColor c(0x19, 0x1b, 0x1f);
    return c;
}
const QColor &control()
{
    static const QColor c(0x26, 0x29, 0x2f);
    return c;
}
const QColor &controlHover()
{
    static const QColor c(0x31, 0x35, 0x3c);
    return c;
}
const QColor &text()
{
    static const QColor c(0xe8, 0xea, 0xed);
    return c;
}
const QColor &secondary()
{
    static const QColor c = withAlpha(text(), secondaryAlpha);
    return c;
}
const QColor &tertiary()
{
    static const QColor c = withAlpha(text(), tertiaryAlpha);
    return c;
}
const QColor &separator()
{
    static const QColor c = rgbF(1.0, 1.0, 1.0, 0.10);
    return c;
}
const QColor &accent()
{
    static const QColor c(0x3d, 0x8b, 0xfd);
    return c;
}
const QColor &yellow()
{
    static const QColor c(0xff, 0xd6, 0x0a);
    return c;
}
const QColor &gray()
{
    static const QColor c(0x8e, 0x8e, 0x93);
    return c;
}
const QColor &white()
{
    static const QColor c(0xff, 0xff, 0xff);
    return c;
}
const QColor &black()
{
    static const QColor c(0x00, 0x00, 0x00);
    return c;
}

QColor over(const QColor &top, const QColor &bottom)
{
    const double a = top.alphaF();
    auto mix = [a](int t, int b) { return int(std::lround(t * a + b * (1 - a))); };
    return QColor(mix(top.red(), bottom.red()), mix(top.green(), bottom.green()), mix(top.blue(), bottom.blue()));
}

QColor withAlpha(const QColor &color, double alpha)
{
    QColor c = color;
    c.setAlphaF(float(std::clamp(alpha, 0.0, 1.0)));
    return c;
}

namespace {

void setSize(QFont &font, double size)
{
    if (std::abs(size - std::round(size)) < 1e-9)
        font.setPixelSize(int(std::round(size)));
    else
        font.setPointSizeF(size * 0.75); // 96 logical dpi: one point of the design is one pixel
}

} // namespace

QFont mono(double size, QFont::Weight weight)
{
    QFont f;
    f.setFamilies({QStringLiteral("DejaVu Sans Mono"), QStringLiteral("Noto Sans Mono"),
                   QStringLiteral("Noto Sans Mono CJK SC"), QStringLiteral("WenQuanYi Micro Hei Mono")});
    f.setStyleHint(QFont::Monospace, QFont::PreferAntialias);
    f.setFixedPitch(true);
    f.setWeight(weight);
    setSize(f, size);
    return f;
}

QFont sans(double size, QFont::Weight weight)
{
    QFont f = QApplication::font();
    f.setWeight(weight);
    setSize(f, size);
    return f;
}

void paintCached(QPainter &painter, const QRect &target, const QString &key,
                 const std::function<void(QPainter &, const QRect &)> &draw)
{
    if (target.isEmpty())
        return;
    const qreal dpr = painter.device() ? painter.device()->devicePixelRatioF() : 1.0;
    const QString full = key + QLatin1Char('|') + QString::number(target.width()) + QLatin1Char('x')
                         + QString::number(target.height()) + QLatin1Char('@') + QString::number(dpr);
    QPixmap pm;
    if (!QPixmapCache::find(full, &pm)) {
        pm = QPixmap(target.size() * dpr);
        pm.setDevicePixelRatio(dpr);
        pm.fill(Qt::transparent);
        {
            QPainter p(&pm);
            draw(p, QRect(QPoint(0, 0), target.size()));
        }
        QPixmapCache::insert(full, pm);
    }
    painter.drawPixmap(target.topLeft(), pm);
}

QPalette darkPalette()
{
    QPalette p;
    const QColor disabledText = withAlpha(text(), 0.35);
    p.setColor(QPalette::Window, window());
    p.setColor(QPalette::WindowText, text());
    p.setColor(QPalette::Base, QColor(0x15, 0x16, 0x1a));
    p.setColor(QPalette::AlternateBase, card());
    p.setColor(QPalette::ToolTipBase, control());
    p.setColor(QPalette::ToolTipText, text());
    p.setColor(QPalette::PlaceholderText, tertiary());
    p.setColor(QPalette::Text, text());
    p.setColor(QPalette::Button, control());
    p.setColor(QPalette::ButtonText, text());
    p.setColor(QPalette::BrightText, white());
    p.setColor(QPalette::Light, controlHover());
    p.setColor(QPalette::Midlight, QColor(0x2a, 0x2d, 0x33));
    p.setColor(QPalette::Mid, QColor(0x20, 0x22, 0x27));
    p.setColor(QPalette::Dark, QColor(0x0b, 0x0c, 0x0e));
    p.setColor(QPalette::Shadow, QColor(0x00, 0x00, 0x00));
    p.setColor(QPalette::Highlight, accent());
    p.setColor(QPalette::HighlightedText, white());
    p.setColor(QPalette::Link, accent());
    p.setColor(QPalette::LinkVisited, accent());
    p.setColor(QPalette::Disabled, QPalette::WindowText, disabledText);
    p.setColor(QPalette::Disabled, QPalette::Text, disabledText);
    p.setColor(QPalette::Disabled, QPalette::ButtonText, disabledText);
    p.setColor(QPalette::Disabled, QPalette::Highlight, control());
    return p;
}

namespace {

// Fusion with slim, flat scroll bars: a thin handle on the card, no arrow buttons. Flat opaque
// fills also keep long lists cheap to repaint.
class DeskStyle : public QProxyStyle {
public:
    explicit DeskStyle(QStyle *base) : QProxyStyle(base) {}

    int pixelMetric(PixelMetric metric, const QStyleOption *option, const QWidget *widget) const override
    {
        if (metric == PM_ScrollBarExtent)
            return 10;
        if (metric == PM_ScrollBarSliderMin)
            return 24;
        return QProxyStyle::pixelMetric(metric, option, widget);
    }

    QRect subControlRect(ComplexControl control, const QStyleOptionComplex *option, SubControl sub,
                         const QWidget *widget) const override
    {
        if (control != CC_ScrollBar)
            return QProxyStyle::subControlRect(control, option, sub, widget);
        const auto *bar = qstyleoption_cast<const QStyleOptionSlider *>(option);
        if (!bar)
            return {};
        const QRect r = bar->rect;
        const bool horizontal = bar->orientation == Qt::Horizontal;
        const int length = horizontal ? r.width() : r.height();
        const qint64 range = qint64(bar->maximum) - bar->minimum;
        int handle = length;
        if (range > 0)
            handle = int(qint64(length) * bar->pageStep / (range + bar->pageStep));
        handle = std::clamp(handle, std::min(length, pixelMetric(PM_ScrollBarSliderMin, option, widget)), length);
        const int pos = sliderPositionFromValue(bar->minimum, bar->maximum, bar->sliderPosition, length - handle,
                                                bar->upsideDown);
        auto span = [&](int from, int size) {
            return horizontal ? QRect(r.left() + from, r.top(), size, r.height())
                              : QRect(r.left(), r.top() + from, r.width(), size);
        };
        switch (sub) {
        case SC_ScrollBarGroove: return r;
        case SC_ScrollBarSlider: return span(pos, handle);
        case SC_ScrollBarSubPage: return span(0, pos);
        case SC_ScrollBarAddPage: return span(pos + handle, length - pos - handle);
        default: return {}; // no arrow buttons
        }
    }

    void drawComplexControl(ComplexControl control, const QStyleOptionComplex *option, QPainter *painter,
                            const QWidget *widget) const override
    {
        if (control != CC_ScrollBar)
            return QProxyStyle::drawComplexControl(control, option, painter, widget);
        static const QColor groove = Theme::card();
        static const QColor handle = Theme::over(Theme::withAlpha(Theme::text(), 0.22), Theme::card());
        static const QColor active = Theme::over(Theme::withAlpha(Theme::text(), 0.36), Theme::card());
        painter->fillRect(option->rect, groove);
        const auto *bar = qstyleoption_cast<const QStyleOptionSlider *>(option);
        if (!bar || bar->maximum <= bar->minimum)
            return;
        QRect h = subControlRect(control, option, SC_ScrollBarSlider, widget);
        h = bar->orientation == Qt::Horizontal ? h.adjusted(0, 3, 0, -3) : h.adjusted(3, 0, -3, 0);
        const bool hot = (option->state & State_MouseOver) && (bar->activeSubControls & SC_ScrollBarSlider);
        painter->fillRect(h, hot || (option->state & State_Sunken) ? active : handle);
    }

    void drawPrimitive(PrimitiveElement element, const QStyleOption *option, QPainter *painter,
                       const QWidget *widget) const override
    {
        // A plain row of a list or table has no background of its own: nothing to draw.
        if (element == PE_PanelItemViewRow)
            if (const auto *item = qstyleoption_cast<const QStyleOptionViewItem *>(option))
                if (!(item->state & State_Selected) && !(item->features & QStyleOptionViewItem::Alternate))
                    return;
        QProxyStyle::drawPrimitive(element, option, painter, widget);
    }

    SubControl hitTestComplexControl(ComplexControl control, const QStyleOptionComplex *option, const QPoint &pos,
                                     const QWidget *widget) const override
    {
        if (control != CC_ScrollBar)
            return QProxyStyle::hitTestComplexControl(control, option, pos, widget);
        for (SubControl sub : {SC_ScrollBarSlider, SC_ScrollBarSubPage, SC_ScrollBarAddPage})
            if (subControlRect(control, option, sub, widget).contains(pos))
                return sub;
        return SC_None;
    }
};

} // namespace

void installDarkPalette(QApplication &app)
{
    if (QStyle *fusion = QStyleFactory::create(QStringLiteral("Fusion")))
        QApplication::setStyle(new DeskStyle(fusion));
    QApplication::setPalette(darkPalette());
    QFont f = app.font();
    f.setPixelSize(13);
    QApplication::setFont(f);
}

} // namespace Theme

// --- icons -----------------------------------------------------------------------------------

namespace {

QString iconPath(const QString &name)
{
    return QStringLiteral(":/icons/") + name + QStringLiteral(".svg");
}

// Renders one monochrome SVG at any size, filled with one colour (the SVGs are drawn in white).
class TintedSvgEngine : public QIconEngine {
public:
    TintedSvgEngine(std::shared_ptr<QSvgRenderer> renderer, QColor color)
        : m_renderer(std::move(renderer)), m_color(std::move(color))
    {
    }

    void paint(QPainter *painter, const QRect &rect, QIcon::Mode mode, QIcon::State state) override
    {
        const qreal dpr = painter->device() ? painter->device()->devicePixelRatioF() : 1.0;
        const QSize px = (QSizeF(rect.size()) * dpr).toSize();
        QPixmap pm = render(px, mode, state);
        pm.setDevicePixelRatio(dpr);
        painter->drawPixmap(rect, pm);
    }

    QPixmap pixmap(const QSize &size, QIcon::Mode mode, QIcon::State state) override
    {
        return render(size, mode, state);
    }

    QIconEngine *clone() const override { return new TintedSvgEngine(m_renderer, m_color); }
    QString key() const override { return QStringLiteral("vellandor-tinted-svg"); }

private:
    QPixmap render(const QSize &size, QIcon::Mode mode, QIcon::State) const
    {
        if (size.isEmpty())
            return {};
        const quint64 cacheKey = (quint64(size.width()) << 32) | (quint64(size.height()) << 2) | quint64(mode);
        auto it = m_cache.constFind(cacheKey);
        if (it != m_cache.constEnd())
            return *it;
        QImage img(size, QImage::Format_ARGB32_Premultiplied);
        img.fill(Qt::transparent);
        {
            QPainter p(&img);
            p.setRenderHint(QPainter::Antialiasing);
            // Keep the drawing's aspect, centred.
            QSizeF def = m_renderer->defaultSize();
            QSizeF fit = def.scaled(QSizeF(size), Qt::KeepAspectRatio);
            QRectF target(QPointF((size.width() - fit.width()) / 2, (size.height() - fit.height()) / 2), fit);
            m_renderer->render(&p, target);
            p.setCompositionMode(QPainter::CompositionMode_SourceIn);
            QColor c = m_color;
            if (mode == QIcon::Disabled)
                c.setAlphaF(c.alphaF() * 0.35f);
            p.fillRect(img.rect(), c);
        }
        QPixmap pm = QPixmap::fromImage(std::move(img));
        m_cache.insert(cacheKey, pm);
        return pm;
    }

    std::shared_ptr<QSvgRenderer> m_renderer;
    QColor m_color;
    mutable QHash<quint64, QPixmap> m_cache;
};

std::shared_ptr<QSvgRenderer> rendererFor(const QString &name)
{
    static QHash<QString, std::shared_ptr<QSvgRenderer>> renderers;
    auto it = renderers.find(name);
    if (it != renderers.end())
        return *it;
    std::shared_ptr<QSvgRenderer> r;
    if (QFile::exists(iconPath(name))) {
        r = std::make_shared<QSvgRenderer>(iconPath(name));
        if (!r->isValid())
            r.reset();
    }
    renderers.insert(name, r);
    return r;
}

} // namespace

bool hasIcon(const QString &name)
{
    return rendererFor(name) != nullptr;
}

QIcon icon(const QString &name)
{
    return icon(name, Theme::secondary());
}

QIcon icon(const QString &name, const QColor &color)
{
    auto r = rendererFor(name);
    if (!r)
        return {};
    return QIcon(new TintedSvgEngine(std::move(r), color));
}

void Theme::paintCard(QPainter &p, const QRect &card, int radius, const QColor &fill, const QColor *stroke,
                      const QRect &dirty)
{
    const QRect area = card & dirty;
    if (area.isEmpty())
        return;
    const QRectF outline = QRectF(card);
    // The rounded strips, clipped to the dirty part: a few rows each.
    for (const QRect &strip : {QRect(card.left(), card.top(), card.width(), radius),
                               QRect(card.left(), card.bottom() + 1 - radius, card.width(), radius)}) {
        const QRect part = strip & area;
        if (part.isEmpty())
            continue;
        p.save();
        p.setClipRect(part, Qt::IntersectClip);
        p.setRenderHint(QPainter::Antialiasing);
        QPainterPath path;
        path.addRoundedRect(outline, radius, radius);
        p.fillPath(path, fill);
        if (stroke) {
            p.setPen(QPen(*stroke, 1));
            p.setBrush(Qt::NoBrush);
            p.drawRoundedRect(outline.adjusted(0.5, 0.5, -0.5, -0.5), radius - 0.5, radius - 0.5);
        }
        p.restore();
    }
    // The straight middle: every pixel fully inside, the stroke on the outermost columns.
    const QRect middle = QRect(card.left(), card.top() + radius, card.width(), card.height() - 2 * radius) & area;
    constexpr int band = 64;
    for (int y = middle.top(); y <= middle.bottom(); y += band) {
        const QRect piece(middle.left(), y, middle.width(), std::min(band, middle.bottom() + 1 - y));
        p.fillRect(piece, fill);
        if (stroke) {
            if (piece.left() == card.left())
                p.fillRect(QRect(card.left(), piece.top(), 1, piece.height()), *stroke);
            if (piece.right() == card.right())
                p.fillRect(QRect(card.right(), piece.top(), 1, piece.height()), *stroke);
        }
    }
}

// --- Panel -----------------------------------------------------------------------------------

namespace {

QPainterPath cardPath(const QRectF &rect, qreal radius)
{
    QPainterPath path;
    path.addRoundedRect(rect, radius, radius);
    return path;
}

// A tiny rounded card (window around it, card inside, line on the edge), drawn once per pixel
// ratio; the panels take their four corners from it.
const QPixmap &cornerSheet(qreal dpr)
{
    static QHash<int, QPixmap> sheets;
    const int key = int(std::lround(dpr * 100));
    auto it = sheets.find(key);
    if (it != sheets.end())
        return *it;
    const int size = 2 * Panel::radius + 2;
    QPixmap pm(QSize(size, size) * dpr);
    pm.setDevicePixelRatio(dpr);
    pm.fill(Theme::window());
    {
        QPainter p(&pm);
        p.setRenderHint(QPainter::Antialiasing);
        const QRectF r(0, 0, size, size);
        p.fillPath(cardPath(r, Panel::radius), Theme::card());
        p.setPen(QPen(Palette::line(), 1));
        p.setBrush(Qt::NoBrush);
        p.drawPath(cardPath(r.adjusted(0.5, 0.5, -0.5, -0.5), Panel::radius - 0.5));
    }
    return *sheets.insert(key, pm);
}

} // namespace

// Lies over the panel's children: rounds the corners (window colour outside the card) and draws
// the card's edge on the inside. Only opaque rectangles and four small corner pieces are drawn.
class Panel::Frame : public QWidget {
public:
    explicit Frame(QWidget *parent) : QWidget(parent)
    {
        setAttribute(Qt::WA_TransparentForMouseEvents);
        setAttribute(Qt::WA_NoSystemBackground);
        setFocusPolicy(Qt::NoFocus);
    }

protected:
    void paintEvent(QPaintEvent *event) override
    {
        // Only the rim: a repaint of a child's inside area touches nothing here.
        const int r = Panel::radius;
        const QRect inner = rect().adjusted(r, r, -r, -r);
        if (inner.contains(event->rect()))
            return;
        static const QColor edge = Theme::over(Palette::line(), Theme::card());
        QPainter p(this);
        const QPixmap &sheet = cornerSheet(devicePixelRatioF());
        const int s = 2 * r + 2;
        const int w = width();
        const int h = height();
        const qreal k = sheet.devicePixelRatio();
        auto source = [k](int x, int y, int side) { return QRectF(x * k, y * k, side * k, side * k); };
        p.drawPixmap(QRectF(0, 0, r, r), sheet, source(0, 0, r));
        p.drawPixmap(QRectF(w - r, 0, r, r), sheet, source(s - r, 0, r));
        p.drawPixmap(QRectF(0, h - r, r, r), sheet, source(0, s - r, r));
        p.drawPixmap(QRectF(w - r, h - r, r, r), sheet, source(s - r, s - r, r));
        p.fillRect(QRect(r, 0, w - 2 * r, 1), edge);
        p.fillRect(QRect(r, h - 1, w - 2 * r, 1), edge);
        p.fillRect(QRect(0, r, 1, h - 2 * r), edge);
        p.fillRect(QRect(w - 1, r, 1, h - 2 * r), edge);
    }
};

Panel::Panel(const QString &title, QWidget *parent) : QFrame(parent)
{
    setObjectName(QStringLiteral("panel"));
    setAttribute(Qt::WA_StyledBackground, false);
    auto *outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->setSpacing(0);

    auto *header = new QWidget(this);
    header->setObjectName(QStringLiteral("panelHeader"));
    auto *hl = new QHBoxLayout(header);
    hl->setContentsMargins(10, 7, 10, 7);
    hl->setSpacing(8);
    m_titleLabel = new QLabel(header);
    m_titleLabel->setObjectName(QStringLiteral("panelTitle"));
    m_titleLabel->setTextFormat(Qt::PlainText); // titles may carry a symbol
    QFont tf = Theme::sans(10, QFont::DemiBold);
    tf.setLetterSpacing(QFont::AbsoluteSpacing, 0.6);
    m_titleLabel->setFont(tf);
    QPalette lp = m_titleLabel->palette();
    lp.setColor(QPalette::WindowText, Theme::secondary());
    m_titleLabel->setPalette(lp);
    m_trailingLabel = new QLabel(header);
    m_trailingLabel->setObjectName(QStringLiteral("panelTrailing"));
    m_trailingLabel->setTextFormat(Qt::PlainText);
    m_trailingLabel->setFont(Theme::mono(10));
    m_trailingLabel->setPalette(lp);
    m_trailingLabel->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    m_trailingLabel->hide();
    hl->addWidget(m_titleLabel);
    hl->addStretch(1);
    hl->addWidget(m_trailingLabel);
    outer->addWidget(header);

    auto *divider = new QWidget(this);
    divider->setObjectName(QStringLiteral("panelDivider"));
    divider->setFixedHeight(1);
    divider->setAutoFillBackground(true);
    QPalette dp = divider->palette();
    dp.setColor(QPalette::Window, Theme::over(Theme::separator(), Theme::card()));
    divider->setPalette(dp);
    outer->addWidget(divider);

    m_body = new QWidget(this);
    m_body->setObjectName(QStringLiteral("panelBody"));
    m_bodyLayout = new QVBoxLayout(m_body);
    m_bodyLayout->setContentsMargins(0, 0, 0, 0);
    m_bodyLayout->setSpacing(0);
    outer->addWidget(m_body, 1);

    m_frame = new Frame(this);
    m_frame->setGeometry(rect());
    m_frame->raise();
    setTitle(title);
}

void Panel::setTitle(const QString &title)
{
    m_title = title;
    // Plain upper-casing, no locale rules: CJK titles stay as they are.
    m_titleLabel->setText(title.toUpper());
}

void Panel::setTrailing(const QString &text)
{
    m_trailingLabel->setText(text);
    m_trailingLabel->setVisible(!text.isEmpty());
}

QString Panel::trailing() const
{
    return m_trailingLabel->isHidden() ? QString() : m_trailingLabel->text();
}

void Panel::setBody(QWidget *content)
{
    while (QLayoutItem *item = m_bodyLayout->takeAt(0)) {
        if (QWidget *w = item->widget())
            w->deleteLater();
        delete item;
    }
    if (content)
        m_bodyLayout->addWidget(content);
}

void Panel::paintEvent(QPaintEvent *event)
{
    // A plain fill: the frame over the children rounds the corners.
    QPainter p(this);
    p.fillRect(event->rect(), Theme::card());
}

void Panel::resizeEvent(QResizeEvent *event)
{
    QFrame::resizeEvent(event);
    m_frame->setGeometry(rect());
    m_frame->raise();
}

bool Panel::event(QEvent *event)
{
    if (event->type() == QEvent::ChildAdded && m_frame)
        m_frame->raise();
    return QFrame::event(event);
}

// --- SideTag ---------------------------------------------------------------------------------

SideTag::SideTag(AppModel &model, Side side, QWidget *parent) : QWidget(parent), m_model(model), m_side(side)
{
    setObjectName(QStringLiteral("sideTag"));
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    connect(&m_model, &AppModel::languageChanged, this, &SideTag::retext);
    retext();
}

void SideTag::setSide(Side side)
{
    if (side == m_side)
        return;
    m_side = side;
    retext();
}

QString SideTag::textFor(const AppModel &model, Side side)
{
    return model.t(side == Side::buy ? QStringLiteral("side.long") : QStringLiteral("side.short")).toUpper();
}

QFont SideTag::font()
{
    static const QFont f = Theme::sans(10, QFont::Bold);
    return f;
}

QSize SideTag::sizeFor(const QString &text)
{
    const QFontMetrics fm(font());
    return {fm.horizontalAdvance(text) + 12, fm.height() + 4};
}

void SideTag::paint(QPainter &painter, const QRect &rect, Side side, const QString &text)
{
    const QString key = QStringLiteral("sideTag|") + (side == Side::buy ? QLatin1Char('b') : QLatin1Char('s')) + text;
    Theme::paintCached(painter, rect, key, [side, &text](QPainter &p, const QRect &r) {
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(Qt::NoPen);
        p.setBrush(side == Side::buy ? Palette::bidFill() : Palette::askFill());
        p.drawRoundedRect(QRectF(r), 4, 4);
        p.setFont(font());
        p.setPen(side == Side::buy ? Palette::bid() : Palette::ask());
        p.drawText(r, Qt::AlignCenter, text);
    });
}

QSize SideTag::sizeHint() const
{
    return sizeFor(m_text);
}

void SideTag::retext()
{
    m_text = textFor(m_model, m_side);
    updateGeometry();
    update();
}

void SideTag::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    const QSize s = sizeHint();
    QRect r(QPoint(0, (height() - s.height()) / 2), s);
    paint(p, r, m_side, m_text);
}

// --- Banner ----------------------------------------------------------------------------------

Banner::Banner(const QString &text, Kind kind, const QString &dismissLabel, std::function<void()> onClose,
               QWidget *parent)
    : QWidget(parent), m_kind(kind), m_onClose(std::move(onClose))
{
    setObjectName(QStringLiteral("banner"));
    auto *l = new QHBoxLayout(this);
    l->setContentsMargins(14, 8, 14, 8);
    m_label = new QLabel(text, this);
    m_label->setObjectName(QStringLiteral("bannerText"));
    m_label->setTextFormat(Qt::PlainText); // a venue's refusal is shown as written, never as markup
    m_label->setFont(Theme::sans(12, QFont::Medium));
    m_label->setWordWrap(true);
    QPalette p = m_label->palette();
    p.setColor(QPalette::WindowText, Theme::white());
    p.setColor(QPalette::ButtonText, Theme::white());
    m_label->setPalette(p);
    m_button = new QToolButton(this);
    m_button->setObjectName(QStringLiteral("bannerDismiss"));
    m_button->setAutoRaise(true);
    m_button->setFocusPolicy(Qt::NoFocus); // a click closes it; the desk keeps its keys
    m_button->setText(dismissLabel);
    m_button->setFont(Theme::sans(12, QFont::DemiBold));
    m_button->setPalette(p);
    m_button->setCursor(Qt::PointingHandCursor);
    connect(m_button, &QToolButton::clicked, this, [this] {
        if (m_onClose)
            m_onClose();
    });
    l->addWidget(m_label, 1);
    l->addWidget(m_button);
}

void Banner::setText(const QString &text)
{
    m_label->setText(text);
}

QString Banner::text() const
{
    return m_label->text();
}

void Banner::setKind(Kind kind)
{
    if (kind == m_kind)
        return;
    m_kind = kind;
    update();
}

void Banner::setDismissLabel(const QString &label)
{
    m_button->setText(label);
}

QColor Banner::background(Kind kind)
{
    return kind == Kind::ok ? Theme::withAlpha(Palette::bid(), 0.85) : Theme::withAlpha(Palette::ask(), 0.9);
}

QRect Banner::placement(const QSize &host, int height)
{
    return {sideInset, topInset, std::max(0, host.width() - 2 * sideInset), height};
}

void Banner::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.fillRect(rect(), background(m_kind));
}

} // namespace vellandor
