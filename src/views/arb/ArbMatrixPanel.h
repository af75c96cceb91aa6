#pragma once
// The left pane of the arbitrage window: the funding and basis matrix, one row per symbol of the
// model's universe and one column per enabled venue. Each cell shows the venue's funding rate and
// basis for the symbol, coloured by sign and size, dimmed with a red tint while its quote is
// stale, with a tooltip that repeats the figures in a sentence.
//
// The rows are painted in one scrolling widget, only those in view; a refresh of the model keeps
// the scroll position. The header with the venue names stays in place above the rows.

#include "app/ArbModel.h"
#include "views/arb/ArbViewText.h"
#include "views/kit/Theme.h"

#include <QAbstractScrollArea>
#include <QHash>
#include <QStaticText>
#include <QWidget>
#include <functional>

class QLabel;
class QStackedWidget;

namespace vellandor {

// The venue names over the matrix columns.
class ArbMatrixHeader : public QWidget {
    Q_OBJECT
public:
    explicit ArbMatrixHeader(ArbModel &model, QWidget *parent = nullptr);
    QStringList columns() const; // the texts shown, left to right
    QSize sizeHint() const override;
    // The width the rows below share out (without their scroll bar), so columns line up.
    void setContentWidth(std::function<int()> width) { m_contentWidth = std::move(width); }

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    ArbModel &m_model;
    std::function<int()> m_contentWidth;
};

// The painted rows.
class ArbMatrixCanvas : public QAbstractScrollArea {
    Q_OBJECT
public:
    explicit ArbMatrixCanvas(ArbModel &model, QWidget *parent = nullptr);

    // The rows as shown: for each symbol its cells in enabled-venue order.
    const std::vector<std::vector<ArbMatrixCell>> &rows() const;
    const arbview::MatrixGeometry &geometry() const { return m_geometry; }
    // Where cell `column` of row `row` is, in viewport coordinates (scroll applied).
    QRect cellRect(int row, int column) const;
    // The cell's tooltip at a viewport position; empty outside every cell.
    QString tooltipAt(QPoint viewportPos) const;
    // Scrolls so that `row` is the first row in view (as far as the range allows).
    void scrollToRow(int row);

protected:
    void paintEvent(QPaintEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;
    bool viewportEvent(QEvent *event) override;

private:
    void markDirty();
    void updateRange();
    std::optional<std::pair<int, int>> cellAtViewport(QPoint pos) const;
    // The laid-out run of `text` in font `font` (0 symbol, 1 funding, 2 basis). Figures repeat
    // from one refresh to the next, so most runs are laid out once, not once per paint.
    const QStaticText &run(int font, const QString &text);

    ArbModel &m_model;
    arbview::MatrixGeometry m_geometry;
    QFont m_symbolFont, m_fundingFont, m_basisFont;
    mutable std::vector<std::vector<ArbMatrixCell>> m_rows;
    mutable std::vector<int> m_cellsPerRow;
    mutable bool m_dirty = true;
    QHash<QString, QStaticText> m_runs[3];
};

class ArbMatrixPanel : public Panel {
    Q_OBJECT
public:
    explicit ArbMatrixPanel(ArbModel &model, QWidget *parent = nullptr);

    ArbMatrixHeader *header() const { return m_header; }
    ArbMatrixCanvas *canvas() const { return m_canvas; }
    QLabel *loadingText() const { return m_loading; }

private:
    void retext();
    void syncBody();

    ArbModel &m_model;
    ArbMatrixHeader *m_header = nullptr;
    ArbMatrixCanvas *m_canvas = nullptr;
    QLabel *m_loading = nullptr;
    QStackedWidget *m_stack = nullptr;
};

} // namespace vellandor
