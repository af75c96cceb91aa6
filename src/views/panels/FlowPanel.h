#pragma once
// The order-flow panel: buy and sell totals since the last reset, a footprint of the price levels
// around the latest trade in footprint, delta or volume mode, and the tape of the latest prints.
// A click on a cluster level prices the ticket there, and with one-click on sends a limit order.
// Both lists are painted, each in one widget inside a scroll area.

#include "views/panels/FlowRows.h"
#include "views/panels/PanelPaint.h"

#include <QStaticText>

#include <QWidget>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

class QLabel;
class QPushButton;
class QScrollArea;

namespace vellandor {

class AppModel;
class Panel;
class SegmentedControl;

struct ClusterPaintRow {
    ClusterLevel level;
    Figure price;
    ClusterCells cells;
    Figure left;  // the cells' labels, ready to draw
    Figure right;
};

// What the cluster list paints. No rows while the tick cannot lay out price levels.
struct ClusterFrame {
    std::vector<ClusterPaintRow> rows;
    ClusterScales scales;
    MarketRef market; // the venue and contract the levels came from; a click carries it
};
ClusterFrame clusterFrame(const std::vector<ClusterLevel> &levels, ClusterMode mode, const Instrument &instrument);

// The painted cluster rows.
class ClusterCanvas : public QWidget {
    Q_OBJECT
public:
    using Source = std::function<ClusterFrame()>;
    explicit ClusterCanvas(QWidget *parent = nullptr);

    void setSource(Source source);
    void invalidate();
    // The levels as of the source now (laid out again when it has news).
    const ClusterFrame &frame();
    // The levels last painted: what the trader sees, and what a click lands on. Empty before the
    // first paint.
    const ClusterFrame &shownFrame() const;
    QRect rowRect(int index) const;

    QSize sizeHint() const override;

    static constexpr int rowHeight = 16;
    static constexpr int rowGap = 1;
    static constexpr int priceColumn = 78;

signals:
    // The level pressed and released on, with the market it was drawn for at the press.
    void levelClicked(const ClusterLevel &level, const MarketRef &market);

protected:
    void paintEvent(QPaintEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;
    void leaveEvent(QEvent *event) override;

private:
    std::optional<int> rowAt(const QPoint &pos);
    void fitHeight();
    Source m_source;
    // Laid out from the source's latest news (its height is fitted at once); painted next.
    std::shared_ptr<const ClusterFrame> m_frame;
    // Painted last: a press lands on these levels, never on ones laid out since (new prints move
    // the window of levels before the screen shows it).
    std::shared_ptr<const ClusterFrame> m_shown;
    bool m_stale = true;
    std::optional<int> m_hover;
    std::optional<int> m_pressed;
    ClusterLevel m_pressedLevel; // the level at the press, as it was shown then
    MarketRef m_pressedMarket;   // the market that level was drawn for
};

struct TapePaintRow {
    TapeRow row;
    Figure time, qty, price;
};

// What the tape paints: its rows and the two side words, laid out once.
struct TapeFrame {
    std::vector<TapePaintRow> rows;
    QStaticText buy, sell;
};
// The rows laid out for painting. Rows already laid out in `previous` (the same texts, usually
// moved down by the prints that came since) keep their figures: a pass lays out only new prints.
TapeFrame tapeFrame(std::vector<TapeRow> rows, const QString &buyText, const QString &sellText,
                    const TapeFrame *previous = nullptr);

// The painted tape rows.
class TapeCanvas : public QWidget {
    Q_OBJECT
public:
    // Given the frame shown so far, to lay out only what changed.
    using Source = std::function<TapeFrame(const TapeFrame &previous)>;
    explicit TapeCanvas(QWidget *parent = nullptr);

    void setSource(Source source);
    void invalidate();
    const std::vector<TapePaintRow> &rows();
    QRect rowRect(int index) const;

    QSize sizeHint() const override;

    static constexpr int rowHeight = 17; // 2 above and below the text
    static constexpr int rowGap = 1;

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    void fitHeight();
    Source m_source;
    TapeFrame m_frame;
    bool m_stale = true;
};

class FlowPanel : public QWidget {
    Q_OBJECT
public:
    explicit FlowPanel(AppModel &model, QWidget *parent = nullptr);

    Panel *panel() const { return m_panel; }
    SegmentedControl *modePicker() const { return m_mode; }
    ClusterCanvas *clusters() const { return m_clusters; }
    TapeCanvas *tape() const { return m_tape; }

    // A click on a cluster level drawn for `drawnFor`: the model refuses it once the desk shows
    // another market.
    void onLevel(const ClusterLevel &level, const MarketRef &drawnFor);

private:
    void refreshTexts();
    void refreshTotals();
    AppModel &m_model;
    Panel *m_panel = nullptr;
    QLabel *m_modeLabel = nullptr;
    SegmentedControl *m_mode = nullptr;
    QLabel *m_buy = nullptr;
    QLabel *m_sell = nullptr;
    QPushButton *m_reset = nullptr;
    QLabel *m_sellCaption = nullptr;
    QLabel *m_priceCaption = nullptr;
    QLabel *m_buyCaption = nullptr;
    QScrollArea *m_clusterScroll = nullptr;
    ClusterCanvas *m_clusters = nullptr;
    QLabel *m_tapeTitle = nullptr;
    QLabel *m_tapeCount = nullptr;
    QScrollArea *m_tapeScroll = nullptr;
    TapeCanvas *m_tape = nullptr;
};

} // namespace vellandor
