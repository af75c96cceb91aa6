#pragma once
// Small painting helpers shared by the market panels: the fonts they draw with (built once, so a
// repaint builds no font), a tinted push button and a painted bordered button.

#include <QColor>
#include <QFont>
#include <QRect>
#include <QString>

class QPainter;
class QPushButton;
class QWidget;

namespace vellandor {

struct PanelFonts {
    QFont mono9Medium, mono10Medium, mono10Semibold, mono11Medium, mono11Semibold;
    QFont mono12Medium, mono12Bold, mono13Medium, mono15Bold, mono16Bold;
    QFont sans9, sans9Medium, sans9Bold, sans10, sans10Medium, sans10Semibold, sans13Bold;
    int mono15BoldHeight = 0, mono16BoldHeight = 0;

    // Built on first use (after the application object exists).
    static const PanelFonts &get();
};

// A push button whose text is drawn in `color` (the platform's tinted button).
void tintButton(QPushButton &button, const QColor &color);
// A label colour: the palette's window text of `widget` set to `color`.
void setTextColor(QWidget &widget, const QColor &color);

// A bordered button drawn by hand inside a painted row: a rounded fill of `color` at low opacity
// (brighter under the pointer), a thin border of `color` and the centred `text` in it.
void paintRowButton(QPainter &p, const QRect &rect, const QString &text, const QColor &color, bool hovered);

} // namespace vellandor
