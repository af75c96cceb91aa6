#include "views/panels/PanelPaint.h"

#include "views/kit/Theme.h"

#include <QFontMetrics>
#include <QPaintDevice>
#include <QPainter>
#include <QPixmap>
#include <QPushButton>
#include <QScrollArea>

#include <vector>

namespace vellandor {

MonoFace::MonoFace(const QFont &font) : m_font(font), m_raw(QRawFont::fromFont(font))
{
    const QFontMetricsF metrics(font);
    m_ascent = metrics.ascent();
    m_descent = metrics.descent();
    if (!m_raw.isValid())
        return;
    QString printable;
    for (int c = 32; c < 127; ++c)
        printable.append(QChar(c));
    const QList<quint32> glyphs = m_raw.glyphIndexesForString(printable);
    if (glyphs.size() != printable.size())
        return;
    const QList<QPointF> advances = m_raw.advancesForGlyphIndexes(glyphs);
    for (int c = 32; c < 127; ++c) {
        m_glyph[std::size_t(c)] = glyphs[c - 32];
        m_advance[std::size_t(c)] = advances.value(c - 32).x();
    }
}

Figure MonoFace::figure(const QString &text) const
{
    Figure f{text, {}, 0};
    if (text.isEmpty() || !m_raw.isValid())
        return f;
    QList<quint32> glyphs;
    QList<QPointF> positions;
    glyphs.reserve(text.size());
    positions.reserve(text.size());
    qreal x = 0;
    for (const QChar ch : text) {
        const char16_t u = ch.unicode();
        // Anything but printable ASCII the font holds goes through the text engine.
        if (u < 32 || u >= 127 || m_glyph[u] == 0)
            return f;
        glyphs.append(m_glyph[u]);
        positions.append(QPointF(x, 0));
        x += m_advance[u];
    }
    f.run.setRawFont(m_raw);
    f.run.setGlyphIndexes(glyphs);
    f.run.setPositions(positions);
    f.width = x;
    return f;
}

void MonoFace::draw(QPainter &p, const QRectF &rect, Qt::Alignment align, const Figure &figure) const
{
    if (figure.text.isEmpty())
        return;
    if (figure.run.isEmpty()) {
        p.setFont(m_font);
        p.drawText(rect, int(align | Qt::AlignVCenter), figure.text);
        return;
    }
    qreal x = rect.left();
    if (align & Qt::AlignRight)
        x = rect.right() - figure.width;
    else if (align & Qt::AlignHCenter)
        x = rect.left() + (rect.width() - figure.width) / 2;
    const qreal baseline = rect.top() + (rect.height() - (m_ascent + m_descent)) / 2 + m_ascent;
    p.drawGlyphRun(QPointF(x, baseline), figure.run);
}

const PanelFonts &PanelFonts::get()
{
    // Built once and kept for the life of the process: fonts and raw fonts must not be torn down
    // in static destruction, after the application's font database is gone.
    static const PanelFonts *fonts = new PanelFonts([] {
        PanelFonts f;
        f.mono9Medium = Theme::mono(9, QFont::Medium);
        f.mono10Medium = Theme::mono(10, QFont::Medium);
        f.mono10Semibold = Theme::mono(10, QFont::DemiBold);
        f.mono11Medium = Theme::mono(11, QFont::Medium);
        f.mono11Semibold = Theme::mono(11, QFont::DemiBold);
        f.mono12Medium = Theme::mono(12, QFont::Medium);
        f.mono12Bold = Theme::mono(12, QFont::Bold);
        f.mono13Medium = Theme::mono(13, QFont::Medium);
        f.mono15Bold = Theme::mono(15, QFont::Bold);
        f.mono16Bold = Theme::mono(16, QFont::Bold);
        f.sans9 = Theme::sans(9);
        f.sans9Medium = Theme::sans(9, QFont::Medium);
        f.sans9Bold = Theme::sans(9, QFont::Bold);
        f.sans10 = Theme::sans(10);
        f.sans10Medium = Theme::sans(10, QFont::Medium);
        f.sans10Semibold = Theme::sans(10, QFont::DemiBold);
        f.sans13Bold = Theme::sans(13, QFont::Bold);
        f.mono15BoldHeight = QFontMetrics(f.mono15Bold).height();
        f.mono16BoldHeight = QFontMetrics(f.mono16Bold).height();
        f.face9Medium = MonoFace(f.mono9Medium);
        f.face10Medium = MonoFace(f.mono10Medium);
        f.face10Semibold = MonoFace(f.mono10Semibold);
        f.face11Medium = MonoFace(f.mono11Medium);
        f.face11Semibold = MonoFace(f.mono11Semibold);
        f.face12Medium = MonoFace(f.mono12Medium);
        f.face12Bold = MonoFace(f.mono12Bold);
        return f;
    }());
    return *fonts;
}

void tintButton(QPushButton &button, const QColor &color)
{
    QPalette p = button.palette();
    p.setColor(QPalette::Active, QPalette::ButtonText, color);
    p.setColor(QPalette::Inactive, QPalette::ButtonText, color);
    // Switched off, it must not look as ready as when on.
    p.setColor(QPalette::Disabled, QPalette::ButtonText, Theme::withAlpha(color, 0.35));
    button.setPalette(p);
}

void setTextColor(QWidget &widget, const QColor &color)
{
    QPalette p = widget.palette();
    p.setColor(QPalette::WindowText, color);
    p.setColor(QPalette::Text, color);
    widget.setPalette(p);
}

QScrollArea *rowScrollArea(QWidget *content, QWidget *parent)
{
    auto *scroll = new QScrollArea(parent);
    scroll->setFrameShape(QFrame::NoFrame);
    // Scrolled by the wheel and its bar; a click in it never takes the keyboard from a field.
    scroll->setFocusPolicy(Qt::NoFocus);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    scroll->setWidgetResizable(true);
    scroll->viewport()->setAutoFillBackground(false);
    content->setAutoFillBackground(false);
    scroll->setWidget(content);
    return scroll;
}

namespace {

void drawRowButton(QPainter &p, const QRectF &rect, const QString &text, const QColor &color, bool hovered)
{
    p.setRenderHint(QPainter::Antialiasing, true);
    p.setPen(QPen(Theme::withAlpha(color, hovered ? 0.75 : 0.45), 1));
    p.setBrush(Theme::withAlpha(color, hovered ? 0.30 : 0.16));
    p.drawRoundedRect(rect.adjusted(0.5, 0.5, -0.5, -0.5), 4, 4);
    p.setPen(color);
    p.setFont(PanelFonts::get().mono11Semibold);
    p.drawText(rect, Qt::AlignCenter, text);
}

struct ButtonLook {
    QSize size;
    QString text;
    QRgb color;
    bool hovered;
    qreal dpr;
    QPixmap pixmap;
};

} // namespace

void paintRowButton(QPainter &p, const QRect &rect, const QString &text, const QColor &color, bool hovered)
{
    // A handful of looks exist (B and S, plain and under the pointer, per row size); keep each
    // drawn once.
    // Kept for the life of the process, like the fonts (no pixmap outlives the application in
    // static destruction).
    static auto *looksPtr = new std::vector<ButtonLook>;
    std::vector<ButtonLook> &looks = *looksPtr;
    const qreal dpr = p.device() ? p.device()->devicePixelRatioF() : 1.0;
    const QRgb rgba = color.rgba();
    for (const ButtonLook &look : looks)
        if (look.size == rect.size() && look.color == rgba && look.hovered == hovered && look.dpr == dpr
            && look.text == text) {
            p.drawPixmap(rect.topLeft(), look.pixmap);
            return;
        }
    if (looks.size() > 64)
        looks.clear();
    QPixmap pm(rect.size() * dpr);
    pm.setDevicePixelRatio(dpr);
    pm.fill(Qt::transparent);
    {
        QPainter q(&pm);
        drawRowButton(q, QRectF(QPointF(0, 0), QSizeF(rect.size())), text, color, hovered);
    }
    looks.push_back({rect.size(), text, rgba, hovered, dpr, pm});
    p.drawPixmap(rect.topLeft(), pm);
}

} // namespace vellandor
