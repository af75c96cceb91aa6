#pragma once
// The desk's look, in one place: the five trading colours, the text and surface colours of the
// dark palette, the monospaced number font, the icons, and the shared visual pieces every window
// uses (the titled card `Panel`, the long/short badge `SideTag`, the message bar `Banner`).
//
// Sizes are in device-independent pixels (one point of the design is one pixel here). No view
// writes a colour literal: every colour comes from `Palette` or `Theme`.

#include "models/Enums.h"

#include <QColor>
#include <QFont>
#include <QFrame>
#include <QIcon>
#include <QString>
#include <QWidget>
#include <functional>

class QApplication;
class QLabel;
class QPainter;
class QToolButton;
class QVBoxLayout;

namespace vellandor {

class AppModel;

// The five trading colours. Each is built once, on first use, and shared.
struct Palette {
    static const QColor &bid();      // buy, long, amounts of zero or more
    static const QColor &ask();      // sell, short, amounts below zero, the risk halt
    static const QColor &bidFill();  // bid at 0.16: buy-side bars, long badge background
    static const QColor &askFill();  // ask at 0.16: sell-side bars, short badge background
    static const QColor &line();     // white at 0.08: card borders, grid lines
    // A signed figure's colour by the sign it shows (Fmt::shownSign): bid for gains, ask for
    // losses, the secondary text colour for what reads zero.
    static const QColor &ofSign(int shownSign);
};

namespace Theme {

// Text alpha levels of the "secondary" and "tertiary" label styles, over `text()`.
inline constexpr double secondaryAlpha = 0.55;
inline constexpr double tertiaryAlpha = 0.30;

// Surfaces and text of the dark palette.
const QColor &window();        // window background
const QColor &card();          // a Panel's body (window lifted slightly), already blended
const QColor &control();       // button, field and segment background
const QColor &controlHover();  // the same under the pointer
const QColor &text();          // primary text
const QColor &secondary();     // text at secondaryAlpha
const QColor &tertiary();      // text at tertiaryAlpha
const QColor &separator();     // dividers inside a card
const QColor &accent();        // focus, selection, the current row's check mark
const QColor &yellow();        // "connecting", a watched star
const QColor &gray();          // "disconnected"
const QColor &white();         // text on a coloured badge or bar
const QColor &black();         // dark tags laid over a chart

// `color` with its alpha set to `alpha` (0..1).
QColor withAlpha(const QColor &color, double alpha);
// The opaque colour of translucent `top` laid over opaque `bottom`. Tall or wide fills paint
// much faster in an opaque colour (the raster engine blends translucent fills line by line).
QColor over(const QColor &top, const QColor &bottom);

// The monospaced number font: a monospace family with fixed-width digits, `size` pixels high,
// falling back to an installed CJK monospace font for Chinese, Japanese and Korean text.
QFont mono(double size, QFont::Weight weight = QFont::Normal);
// The system sans font at `size` pixels and `weight` (CJK falls back through fontconfig).
QFont sans(double size, QFont::Weight weight = QFont::Normal);

// Draws a small piece (badge, button face, control background) once into a pixmap kept under
// `key` (with the target's size and pixel ratio), then copies it. Antialiased shapes cost far
// more to draw than to copy; use it for pieces that are painted again and again unchanged.
void paintCached(QPainter &painter, const QRect &target, const QString &key,
                 const std::function<void(QPainter &, const QRect &)> &draw);

// The Fusion style with the desk's one dark palette, for the whole application.
void installDarkPalette(QApplication &app);
// The dark QPalette itself (for tests and for widgets built before the application's style).
QPalette darkPalette();

// Paints the part in `dirty` of a rounded card: `card` filled with `fill`, with a one-pixel
// `stroke` inside its outline when given. Only the rounded top and bottom strips are drawn as
// a path; the straight middle goes as plain fills in bands of under a hundred rows. (The raster
// engine hands a translucent fill or outline of a hundred rows or more to the global thread pool
// and waits for it, which on a busy machine stalls the GUI thread for milliseconds a frame.)
void paintCard(QPainter &painter, const QRect &card, int radius, const QColor &fill, const QColor *stroke,
               const QRect &dirty);

} // namespace Theme

// One of the desk's own SVG icons (":/icons/<name>.svg"), tinted with `color`; by default the
// secondary text colour. An unknown name gives a null icon.
QIcon icon(const QString &name);
QIcon icon(const QString &name, const QColor &color);
// Whether the icon resource holds `name`.
bool hasIcon(const QString &name);

// The titled card that frames a panel: header (upper-cased title left, optional monospaced
// trailing text right), a divider, then the body; rounded corners (radius 8) with a 1 px inner
// stroke of `Palette::line()`. Put the panel's content into `bodyLayout()` or `setBody()`.
class Panel : public QFrame {
    Q_OBJECT
public:
    explicit Panel(const QString &title = {}, QWidget *parent = nullptr);

    void setTitle(const QString &title);   // already translated; shown upper-cased
    QString title() const { return m_title; }
    void setTrailing(const QString &text); // empty: no trailing text
    QString trailing() const;

    QWidget *body() const { return m_body; }
    QVBoxLayout *bodyLayout() const { return m_bodyLayout; }
    // Puts `content` as the body's only child (the previous ones are deleted).
    void setBody(QWidget *content);

    QLabel *titleLabel() const { return m_titleLabel; }
    QLabel *trailingLabel() const { return m_trailingLabel; }

    static constexpr int radius = 8;

protected:
    void paintEvent(QPaintEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;
    bool event(QEvent *event) override;

private:
    class Frame;
    QString m_title;
    QLabel *m_titleLabel = nullptr;
    QLabel *m_trailingLabel = nullptr;
    QWidget *m_body = nullptr;
    QVBoxLayout *m_bodyLayout = nullptr;
    QWidget *m_frame = nullptr; // paints the rounded clip and the stroke over the children
};

// The LONG / SHORT badge. Reads the model only for its language and follows it at once.
class SideTag : public QWidget {
    Q_OBJECT
public:
    SideTag(AppModel &model, Side side, QWidget *parent = nullptr);

    void setSide(Side side);
    Side side() const { return m_side; }
    QString text() const { return m_text; }

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }

    // The badge text for `side` in the model's language (upper-cased), and a painter for
    // views that draw rows themselves (tables, the blotter).
    static QString textFor(const AppModel &model, Side side);
    static QFont font();
    static QSize sizeFor(const QString &text);
    static void paint(QPainter &painter, const QRect &rect, Side side, const QString &text);

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    void retext();
    AppModel &m_model;
    Side m_side;
    QString m_text;
};

// The message bar laid over the top of a window: red for an error, green for a confirmation,
// white text and a plain dismiss button at the right end.
class Banner : public QWidget {
    Q_OBJECT
public:
    enum class Kind { error, ok };

    Banner(const QString &text, Kind kind, const QString &dismissLabel,
           std::function<void()> onClose, QWidget *parent = nullptr);

    void setText(const QString &text);
    QString text() const;
    void setKind(Kind kind);
    Kind kind() const { return m_kind; }
    void setDismissLabel(const QString &label);
    void setOnClose(std::function<void()> onClose) { m_onClose = std::move(onClose); }
    QToolButton *dismissButton() const { return m_button; }

    // The bar's background colour for `kind` (ask at 0.9, bid at 0.85).
    static QColor background(Kind kind);
    // Where the bar sits in a host of `host` size: 44 px below the top, 24 px in from each side.
    static QRect placement(const QSize &host, int height);
    static constexpr int topInset = 44;
    static constexpr int sideInset = 24;

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    Kind m_kind;
    QLabel *m_label = nullptr;
    QToolButton *m_button = nullptr;
    std::function<void()> m_onClose;
};

} // namespace vellandor
