#include "views/panels/PanelPaint.h"

#include "views/kit/Theme.h"

#include <QFontMetrics>
#include <QPainter>
#include <QPushButton>

namespace vellandor {

const PanelFonts &PanelFonts::get()
{
    static const PanelFonts fonts = [] {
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
        return f;
    }();
    return fonts;
}

void tintButton(QPushButton &button, const QColor &color)
{
    QPalette p = button.palette();
    p.setColor(QPalette::ButtonText, color);
    button.setPalette(p);
}

void setTextColor(QWidget &widget, const QColor &color)
{
    QPalette p = widget.palette();
    p.setColor(QPalette::WindowText, color);
    p.setColor(QPalette::Text, color);
    widget.setPalette(p);
}

void paintRowButton(QPainter &p, const QRect &rect, const QString &text, const QColor &color, bool hovered)
{
    p.save();
    p.setRenderHint(QPainter::Antialiasing, true);
    p.setPen(QPen(Theme::withAlpha(color, hovered ? 0.75 : 0.45), 1));
    p.setBrush(Theme::withAlpha(color, hovered ? 0.30 : 0.16));
    p.drawRoundedRect(QRectF(rect).adjusted(0.5, 0.5, -0.5, -0.5), 4, 4);
    p.setPen(color);
    p.setFont(PanelFonts::get().mono11Semibold);
    p.drawText(rect, Qt::AlignCenter, text);
    p.restore();
}

} // namespace vellandor
