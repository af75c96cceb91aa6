#pragma once
// The one-click price ladder: 33 prices one tick apart around the tick-rounded mid, each row with
// the bid and ask resting at exactly that price, a depth bar, and a buy ("B") and a sell ("S")
// button. With one-click on a button sends a limit order at the row's price; with it off it arms
// the ticket with that price as a limit order. The rows are painted in one widget.

#include "views/panels/LadderRows.h"
#include "views/panels/PanelPaint.h"

#include <QString>
#include <QWidget>
#include <memory>
#include <optional>
#include <vector>

class QScrollArea;

namespace vellandor {

class AppModel;
class Panel;

// Where the five columns of a ladder row sit in a row `width` wide. The buttons are 64 wide and the
// price 100 while the bid and ask cells keep room for a six-figure quantity; in a narrower pane
// the buttons, then the price column give way (down to 32 and 76) so no column is ever cut off.
struct LadderColumns {
    QRect buy, bid, price, ask, sell; // x and width only (top 0, height 0)
    static LadderColumns forWidth(int width);
    static constexpr int margin = 6, spacing = 4, buttonWidth = 64, priceWidth = 100;
    static constexpr int minButtonWidth = 32, minPriceWidth = 76, wantedCellWidth = 52, minCellWidth = 36;
    // The narrowest row that shows every column whole.
    static constexpr int minimumWidth = 2 * margin + 4 * spacing + 2 * minButtonWidth + minPriceWidth + 2 * minCellWidth;
};

struct LadderPaintRow {
    LadderRow row;
    Figure price;   // bold on the mid row
    Figure bidText; // empty when there is no bid at this price
    Figure askText;
    double bidFraction = 0;
    double askFraction = 0;
};

// Everything the ladder paints, rebuilt only when the model has news.
struct LadderFrame {
    std::vector<LadderPaintRow> rows;
    double scale = ladderMinScale;
    MarketRef market; // the venue and contract the rows were drawn for; a click carries it
    // Said where the mid row would be when there are no rows to show (live mode without an
    // answer from its venue); empty otherwise.
    QString notice;
};
LadderFrame ladderFrame(const OrderBook &book, double last, const Instrument &instrument);
// The frame of the desk's book, last price and contract. Live mode lays out no rows before its
// venue answers (it says so instead) and never centres on a made-up price: without a book or a
// last trade of the venue there is nothing to click.
LadderFrame ladderFrameOf(const AppModel &model);

// The painted rows.
class LadderCanvas : public QWidget {
    Q_OBJECT
public:
    using Source = std::function<LadderFrame()>;
    explicit LadderCanvas(QWidget *parent = nullptr);

    void setSource(Source source);
    void invalidate();
    // The rows as of the model now (laid out again when it has news).
    const LadderFrame &frame();
    // The rows last painted: what the trader sees, and what a click lands on. Empty before the
    // first paint.
    const LadderFrame &shownFrame() const;

    // The row's rectangle, and its B and S buttons, in canvas coordinates.
    QRect rowRect(int index) const;
    QRect buyButtonRect(int index) const;
    QRect sellButtonRect(int index) const;

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

    static constexpr int rowHeight = 22; // 20 and a margin of 1 above and below
    static constexpr int rowGap = 1;
    static constexpr int bottomMargin = 8;

signals:
    void trade(double price, Side side, const MarketRef &market);
    void resized();

protected:
    void paintEvent(QPaintEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;
    void leaveEvent(QEvent *event) override;

private:
    struct Hit {
        int index;
        Side side;
        bool operator==(const Hit &) const = default;
    };
    std::optional<Hit> hitAt(const QPoint &pos);

    Source m_source;
    // Laid out from the model's latest news; painted at the next paint.
    std::shared_ptr<const LadderFrame> m_frame;
    // Painted last. A press lands on these rows: the model may have moved since (a new book
    // re-centres the rows), but the trader clicked the price on screen, never one laid out after.
    std::shared_ptr<const LadderFrame> m_shown;
    bool m_stale = true;
    std::optional<Hit> m_hover;
    std::optional<Hit> m_pressed;
    double m_pressedPrice = 0; // the row's price at the press, as it was shown then
    MarketRef m_pressedMarket;  // the market that price was drawn for
};

class LadderPanel : public QWidget {
    Q_OBJECT
public:
    explicit LadderPanel(AppModel &model, QWidget *parent = nullptr);

    Panel *panel() const { return m_panel; }
    LadderCanvas *canvas() const { return m_canvas; }
    QScrollArea *scrollArea() const { return m_scroll; }
    // The column captions as shown: Buy, Bid, Price, Ask, Sell.
    QStringList captions() const { return m_captions; }

    // A click on a row's B (buy) or S (sell) button.
    void onTrade(double price, Side side, const MarketRef &market);
    // Scrolls the mid row into the middle of the visible rows.
    void centreRows();

private:
    class Header;
    void refreshTexts();
    AppModel &m_model;
    Panel *m_panel = nullptr;
    Header *m_header = nullptr;
    QScrollArea *m_scroll = nullptr;
    LadderCanvas *m_canvas = nullptr;
    QStringList m_captions;
    bool m_scrolledByHand = false;
};

} // namespace vellandor
