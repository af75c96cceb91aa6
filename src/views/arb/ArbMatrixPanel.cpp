#include "views/arb/ArbMatrixPanel.h"

#include <QEvent>
#include <QHelpEvent>
#include <QLabel>
#include <QPainter>
#include <QScrollBar>
#include <QStackedWidget>
#include <QToolTip>
#include <QVBoxLayout>

namespace vellandor {

using arbview::MatrixGeometry;

// --- Header ----------------------------------------------------------------------------------

ArbMatrixHeader::ArbMatrixHeader(ArbModel &model, QWidget *parent) : QWidget(parent), m_model(model)
{
    setObjectName(QStringLiteral("matrixHeader"));
    setFont(Theme::sans(10, QFont::DemiBold));
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    connect(&m_model, &ArbModel::enabledVenuesChanged, this, qOverload<>(&QWidget::update));
    connect(&m_model, &ArbModel::languageChanged, this, qOverload<>(&QWidget::update));
}

QStringList ArbMatrixHeader::columns() const
{
    QStringList out{m_model.t(QStringLiteral("arb.col.symbol"))};
    for (ExchangeID venue : m_model.enabledVenues())
        out << displayName(venue);
    return out;
}

QSize ArbMatrixHeader::sizeHint() const
{
    return {MatrixGeometry::symbolColumn + 2 * MatrixGeometry::sideInset, fontMetrics().height() + 12};
}

void ArbMatrixHeader::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.setFont(font());
    p.setPen(Theme::secondary());
    const QStringList texts = columns();
    const int inset = MatrixGeometry::sideInset;
    const QRect first(inset, 0, MatrixGeometry::symbolColumn, height());
    p.drawText(first, Qt::AlignLeft | Qt::AlignVCenter, texts.value(0));
    const int left = inset + MatrixGeometry::symbolColumn;
    const int content = m_contentWidth ? std::min(width(), m_contentWidth()) : width();
    const int available = std::max(0, content - left - inset);
    const int n = int(texts.size()) - 1;
    for (int i = 0; i < n; ++i) {
        const int x0 = left + available * i / n;
        const int x1 = left + available * (i + 1) / n;
        p.drawText(QRect(x0, 0, x1 - x0, height()), Qt::AlignCenter,
                   p.fontMetrics().elidedText(texts[i + 1], Qt::ElideRight, x1 - x0));
    }
}

// --- Canvas ----------------------------------------------------------------------------------

ArbMatrixCanvas::ArbMatrixCanvas(ArbModel &model, QWidget *parent) : QAbstractScrollArea(parent), m_model(model)
{
    setObjectName(QStringLiteral("matrixCanvas"));
    setFrameShape(QFrame::NoFrame);
    viewport()->setAutoFillBackground(false);
    setAutoFillBackground(false);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    m_symbolFont = Theme::mono(11, QFont::DemiBold);
    m_fundingFont = Theme::mono(10, QFont::Medium);
    m_basisFont = Theme::mono(9, QFont::Medium);
    m_geometry.fundingLine = QFontMetrics(m_fundingFont).height();
    m_geometry.basisLine = QFontMetrics(m_basisFont).height();
    verticalScrollBar()->setSingleStep(m_geometry.rowHeight() / 2);

    connect(&m_model, &ArbModel::matrixChanged, this, &ArbMatrixCanvas::markDirty);
    connect(&m_model, &ArbModel::symbolsChanged, this, &ArbMatrixCanvas::markDirty);
    connect(&m_model, &ArbModel::enabledVenuesChanged, this, &ArbMatrixCanvas::markDirty);
    updateRange();
}

void ArbMatrixCanvas::markDirty()
{
    // The rows are rebuilt once, when next painted or read, however many of the model's
    // signals one refresh sends.
    m_dirty = true;
    updateRange();
    viewport()->update();
}

const std::vector<std::vector<ArbMatrixCell>> &ArbMatrixCanvas::rows() const
{
    if (m_dirty) {
        m_rows = arbview::matrixRows(m_model.symbols(), m_model.matrix(), m_model.enabledVenues());
        m_cellsPerRow.resize(m_rows.size());
        for (std::size_t i = 0; i < m_rows.size(); ++i)
            m_cellsPerRow[i] = int(m_rows[i].size());
        m_dirty = false;
    }
    return m_rows;
}

void ArbMatrixCanvas::updateRange()
{
    const int content = int(m_model.symbols().size()) * m_geometry.rowHeight();
    QScrollBar *bar = verticalScrollBar();
    const int height = viewport()->height();
    bar->setPageStep(std::max(1, height));
    bar->setRange(0, std::max(0, content - height)); // a shorter list clamps; the value stays otherwise
}

void ArbMatrixCanvas::resizeEvent(QResizeEvent *event)
{
    QAbstractScrollArea::resizeEvent(event);
    updateRange();
}

QRect ArbMatrixCanvas::cellRect(int row, int column) const
{
    const auto &r = rows();
    const int count = row >= 0 && row < int(r.size()) ? int(r[std::size_t(row)].size()) : 0;
    return m_geometry.cellRect(row, column, count, viewport()->width()).translated(0, -verticalScrollBar()->value());
}

std::optional<std::pair<int, int>> ArbMatrixCanvas::cellAtViewport(QPoint pos) const
{
    const auto &r = rows();
    return m_geometry.cellAt(pos + QPoint(0, verticalScrollBar()->value()), int(r.size()), m_cellsPerRow,
                             viewport()->width());
}

QString ArbMatrixCanvas::tooltipAt(QPoint viewportPos) const
{
    const auto hit = cellAtViewport(viewportPos);
    if (!hit)
        return {};
    return arbview::cellTooltip(rows()[std::size_t(hit->first)][std::size_t(hit->second)], m_model.language());
}

void ArbMatrixCanvas::scrollToRow(int row)
{
    verticalScrollBar()->setValue(row * m_geometry.rowHeight());
}

bool ArbMatrixCanvas::viewportEvent(QEvent *event)
{
    if (event->type() == QEvent::ToolTip) {
        auto *help = static_cast<QHelpEvent *>(event);
        const QString tip = tooltipAt(help->pos());
        if (tip.isEmpty()) {
            QToolTip::hideText();
            event->ignore();
        } else {
            const auto hit = cellAtViewport(help->pos());
            QToolTip::showText(help->globalPos(), tip, viewport(), cellRect(hit->first, hit->second));
        }
        return true;
    }
    return QAbstractScrollArea::viewportEvent(event);
}

void ArbMatrixCanvas::paintEvent(QPaintEvent *event)
{
    const auto &r = rows();
    QPainter p(viewport());
    const int width = viewport()->width();
    const int rowH = m_geometry.rowHeight();
    const int scroll = verticalScrollBar()->value();
    const QRect dirty = event->rect();
    const int first = std::max(0, (dirty.top() + scroll) / rowH);
    const int last = std::min(int(r.size()) - 1, (dirty.bottom() + scroll) / rowH);
    const QStringList &symbols = m_model.symbols();
    const int textInset = MatrixGeometry::cellInset;
    const QFontMetrics symbolMetrics(m_symbolFont);
    const int symbolOffset = (m_geometry.cellHeight() - symbolMetrics.height()) / 2;
    for (int row = first; row <= last; ++row) {
        const int top = row * rowH - scroll;
        const int cellTop = top + MatrixGeometry::rowInsetV;
        p.setFont(m_symbolFont);
        p.setPen(Theme::text());
        p.drawStaticText(QPoint(MatrixGeometry::sideInset, cellTop + symbolOffset),
                         run(0, arbview::symbolLabel(symbols.value(row))));
        const auto &cells = r[std::size_t(row)];
        const int count = int(cells.size());
        for (int c = 0; c < count; ++c) {
            const arbview::CellLook look = arbview::cellLook(cells[std::size_t(c)]);
            const QRect cell = m_geometry.cellRect(row, c, count, width).translated(0, -scroll);
            if (look.opacity != 1.0)
                p.setOpacity(look.opacity);
            if (look.background.alpha() > 0)
                p.fillRect(cell, look.background);
            const int x = cell.left() + textInset;
            const int y = cell.top() + textInset;
            p.setFont(m_fundingFont);
            p.setPen(look.fundingColor);
            p.drawStaticText(QPoint(x, y), run(1, look.funding));
            p.setFont(m_basisFont);
            p.setPen(look.basisColor);
            p.drawStaticText(QPoint(x, y + m_geometry.fundingLine + MatrixGeometry::lineGap), run(2, look.basis));
            if (look.opacity != 1.0)
                p.setOpacity(1.0);
        }
        p.fillRect(QRect(0, top + rowH - 1, width, 1), Theme::separator());
    }
}

const QStaticText &ArbMatrixCanvas::run(int font, const QString &text)
{
    QHash<QString, QStaticText> &runs = m_runs[font];
    auto it = runs.find(text);
    if (it != runs.end())
        return *it;
    if (runs.size() > 4096) // a long session's old figures
        runs.clear();
    QString shown = text;
    if (font == 0) { // a long symbol ends in an ellipsis inside its column
        const QFontMetrics fm(m_symbolFont);
        if (fm.horizontalAdvance(shown) > MatrixGeometry::symbolColumn - 4)
            shown = fm.elidedText(shown, Qt::ElideRight, MatrixGeometry::symbolColumn - 4);
    }
    QStaticText st(shown);
    st.setTextFormat(Qt::PlainText);
    st.setPerformanceHint(QStaticText::AggressiveCaching);
    st.prepare(QTransform(), font == 0 ? m_symbolFont : font == 1 ? m_fundingFont : m_basisFont);
    return *runs.insert(text, st);
}

// --- Panel -----------------------------------------------------------------------------------

ArbMatrixPanel::ArbMatrixPanel(ArbModel &model, QWidget *parent) : Panel(QString(), parent), m_model(model)
{
    setObjectName(QStringLiteral("matrixPanel"));
    m_header = new ArbMatrixHeader(model, this);
    auto *divider = new QWidget(this);
    divider->setFixedHeight(1);
    divider->setAutoFillBackground(true);
    QPalette dp = divider->palette();
    dp.setColor(QPalette::Window, Theme::separator());
    divider->setPalette(dp);

    m_stack = new QStackedWidget(this);
    m_loading = new QLabel(this);
    m_loading->setObjectName(QStringLiteral("matrixLoading"));
    m_loading->setTextFormat(Qt::PlainText);
    m_loading->setAlignment(Qt::AlignCenter);
    QPalette lp = m_loading->palette();
    lp.setColor(QPalette::WindowText, Theme::secondary());
    m_loading->setPalette(lp);
    m_canvas = new ArbMatrixCanvas(model, this);
    m_header->setContentWidth([this] { return m_canvas->isVisible() ? m_canvas->viewport()->width() : width(); });
    m_stack->addWidget(m_loading);
    m_stack->addWidget(m_canvas);

    bodyLayout()->addWidget(m_header);
    bodyLayout()->addWidget(divider);
    bodyLayout()->addWidget(m_stack, 1);

    connect(&m_model, &ArbModel::languageChanged, this, &ArbMatrixPanel::retext);
    connect(&m_model, &ArbModel::symbolsChanged, this, &ArbMatrixPanel::retext);
    connect(&m_model, &ArbModel::symbolsLoadingChanged, this, &ArbMatrixPanel::retext);
    connect(&m_model, &ArbModel::unreachableVenuesChanged, this, &ArbMatrixPanel::retext);
    connect(&m_model, &ArbModel::symbolsChanged, this, &ArbMatrixPanel::syncBody);
    retext();
    syncBody();
}

void ArbMatrixPanel::retext()
{
    setTitle(m_model.t(QStringLiteral("arb.matrix")));
    // Waiting is said only while an answer may still come: once no venue answers, the panel
    // names them instead.
    const QString loading = m_model.nothingArrives() ? m_model.t(QStringLiteral("arb.noAnswer"), m_model.unreachableNames())
                                                     : m_model.t(QStringLiteral("arb.loadingSymbols"));
    setTrailing(m_model.symbolsLoading()
                    ? loading
                    : L10n::t(QStringLiteral("arb.symbolCount"), m_model.language(), {int(m_model.symbols().size())}));
    if (m_loading->text() != loading)
        m_loading->setText(loading);
    m_canvas->viewport()->update(); // tooltips and nothing else change with the language
}

void ArbMatrixPanel::syncBody()
{
    m_stack->setCurrentWidget(m_model.symbols().isEmpty() ? static_cast<QWidget *>(m_loading) : m_canvas);
}

} // namespace vellandor
