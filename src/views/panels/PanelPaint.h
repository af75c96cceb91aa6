#pragma once
// Small painting helpers shared by the market panels: the fonts they draw with (built once, so a
// repaint builds no font), a tinted push button and a painted bordered button.

#include <QColor>
#include <QFont>
#include <QGlyphRun>
#include <QRawFont>
#include <QRect>
#include <QString>

#include <array>

class QPainter;
class QPushButton;
class QScrollArea;
class QWidget;

namespace vellandor {

// A figure (price, quantity, time) ready to draw: its text and, when every character is plain
// ASCII that the font holds, its glyph run laid out once, so painting it needs no text shaping.
struct Figure {
    QString text;
    QGlyphRun run; // empty: drawn through the text engine
    qreal width = 0;
    bool operator==(const QString &other) const { return text == other; }
};

// A monospaced font prepared for figures.
class MonoFace {
public:
    MonoFace() = default;
    explicit MonoFace(const QFont &font);

    Figure figure(const QString &text) const;
    // Draws `figure` in `rect` with the painter's pen, aligned left, right or centred, and
    // centred vertically.
    void draw(QPainter &p, const QRectF &rect, Qt::Alignment align, const Figure &figure) const;
    const QFont &font() const { return m_font; }

private:
    QFont m_font;
    QRawFont m_raw;
    std::array<quint32, 128> m_glyph{};
    std::array<qreal, 128> m_advance{};
    qreal m_ascent = 0, m_descent = 0;
};

struct PanelFonts {
    QFont mono9Medium, mono10Medium, mono10Semibold, mono11Medium, mono11Semibold;
    QFont mono12Medium, mono12Bold, mono13Medium, mono15Bold, mono16Bold;
    QFont sans9, sans9Medium, sans9Bold, sans10, sans10Medium, sans10Semibold, sans13Bold;
    int mono15BoldHeight = 0, mono16BoldHeight = 0;
    MonoFace face9Medium, face10Medium, face10Semibold, face11Medium, face11Semibold, face12Medium, face12Bold;

    // Built on first use (after the application object exists).
    static const PanelFonts &get();
};

// A push button whose text is drawn in `color` (the platform's tinted button).
void tintButton(QPushButton &button, const QColor &color);
// A label colour: the palette's window text of `widget` set to `color`.
void setTextColor(QWidget &widget, const QColor &color);

// A frameless vertical scroll area over a painted list (visible scroll bar when it overflows, no
// horizontal scrolling, the content as wide as the viewport).
QScrollArea *rowScrollArea(QWidget *content, QWidget *parent);

// A bordered button drawn by hand inside a painted row: a rounded fill of `color` at low opacity
// (brighter under the pointer), a thin border of `color` and the centred `text` in it. The look
// is drawn once per size, text, colour and state and then copied, so a row of buttons is cheap.
void paintRowButton(QPainter &p, const QRect &rect, const QString &text, const QColor &color, bool hovered);

} // namespace vellandor
