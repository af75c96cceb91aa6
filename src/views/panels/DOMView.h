#pragma once
// The desk's depth-of-market panel for the current contract: the 12 best asks above a mid row
// with the last price, the mid and the Lift and Hit buttons, and the 12 best bids below it. A
// click on a level prices the ticket there, and with one-click trading on sends a limit order at
// once. Holds nothing but the model.
//
// DOMBookView is the painted depth block shared by every depth-of-market view: captions, up to
// 12 ask rows with the best ask at the bottom, a mid row, and up to 12 bid rows with the best bid
// at the top. It knows nothing of the desk model: its owner hands it a source of frames (the
// desk's own book, or a per-symbol window's) and answers its clicks.

#include "views/panels/DOMRows.h"
#include "views/panels/PanelPaint.h"

#include <QPushButton>
#include <QString>
#include <QWidget>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace vellandor {

class AppModel;
class Panel;

class DOMBookView : public QWidget {
    Q_OBJECT
public:
    struct Options {
        bool takeButtons = true;  // Lift and Hit on the mid row
        double midPriceSize = 16; // pixel size of the mid row's price
    };
    using Source = std::function<DOMFrame()>;

    explicit DOMBookView(Options options, QWidget *parent = nullptr);

    void setSource(Source source);
    // The source has news: the frame is rebuilt before the next paint or click.
    void invalidate();
    // The frame as of the source now (built again when it has news).
    const DOMFrame &frame();
    // The frame last painted: what the trader sees, and what a click lands on. Empty before the
    // first paint.
    const DOMFrame &shownFrame() const;

    // Where rows sit (widget coordinates). Asks: 0 is the top row; bids: 0 is the best bid.
    QRect askRowRect(int index) const;
    QRect bidRowRect(int index) const;
    QRect midRowRect() const;

    // The mid row's buttons; null without take buttons.
    QPushButton *liftButton() const { return m_lift; }
    QPushButton *hitButton() const { return m_hit; }
    // Captions of the take buttons (their size follows).
    void setTakeTexts(const QString &lift, const QString &hit);
    // Whether the small line under the mid price shows whole between the take buttons.
    bool midLineShowsWhole();

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

    static constexpr int headerHeight = 21;
    static constexpr int rowHeight = 18;
    static constexpr int rowGap = 1;
    static constexpr int midHeight = 46;
    static constexpr int priceColumn = 92;

signals:
    // A level row was clicked: its price, sell for an ask row and buy for a bid row, and the
    // market of the frame the press landed on.
    void priceClicked(double price, Side side, const std::optional<MarketRef> &market);

protected:
    void paintEvent(QPaintEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;
    void leaveEvent(QEvent *event) override;

private:
    QRect midInner() const; // the mid row between the take buttons
    struct Hit {
        Side side;
        int index;
        bool operator==(const Hit &) const = default;
    };
    std::optional<Hit> hitAt(const QPoint &pos);
    void paintRow(QPainter &p, const QRect &rect, const DOMPaintRow &row, bool hovered) const;
    void placeButtons();

    Options m_options;
    Source m_source;
    // Built from the source's latest news; painted at the next paint.
    std::shared_ptr<const DOMFrame> m_frame;
    // Painted last. Rows sit where this frame put them and a press lands on its levels: a book
    // that moved since is not on screen yet, so the trader did not click it.
    std::shared_ptr<const DOMFrame> m_shown;
    bool m_stale = true;
    std::optional<Hit> m_hover;
    std::optional<Hit> m_pressed;
    double m_pressedPrice = 0; // the price under the press, as it was shown then
    std::optional<MarketRef> m_pressedMarket; // the market that price was drawn for
    QPushButton *m_lift = nullptr;
    QPushButton *m_hit = nullptr;
};

class DOMView : public QWidget {
    Q_OBJECT
public:
    explicit DOMView(AppModel &model, QWidget *parent = nullptr);

    Panel *panel() const { return m_panel; }
    DOMBookView *book() const { return m_book; }

    // The frame of the desk's current book, ticker and instrument in the model's language.
    static DOMFrame frameOf(const AppModel &model);

private:
    void refresh();
    AppModel &m_model;
    Panel *m_panel = nullptr;
    DOMBookView *m_book = nullptr;
};

} // namespace vellandor
