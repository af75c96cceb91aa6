#include "views/arb/ArbBookPanel.h"

#include "views/arb/ArbViewText.h"

#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QPushButton>
#include <QStackedWidget>
#include <QTableView>
#include <QVBoxLayout>

namespace vellandor {

QVariant ArbBookTableModel::data(const QModelIndex &index, int role) const
{
    const ArbBook *b = rowAt(index.row());
    if (!b)
        return {};
    const int column = index.column();
    switch (role) {
    case Qt::DisplayRole:
        switch (column) {
        case symbol: return b->opportunity.symbol;
        case kind: return m_model.t(textKey(b->opportunity.kind));
        case phase: return m_model.t(textKey(b->phase));
        case notional: return arbview::notionalText(b->notional);
        case upnl: return arbview::pnlText(b->unrealizedPnL);
        case rpnl: return arbview::pnlText(b->realizedPnL);
        case action: return arbview::closable(b->phase) ? QString() : QStringLiteral("\u2014");
        }
        return {};
    case Qt::ForegroundRole:
        switch (column) {
        case phase: return arbview::phaseColor(b->phase);
        case upnl: return arbview::signColor(b->unrealizedPnL, 2);
        case action: return Theme::secondary();
        default: return Theme::text();
        }
    case Qt::FontRole: {
        static const QFont figures = Theme::mono(11, QFont::Medium);
        static const QFont words = Theme::sans(11);
        switch (column) {
        case symbol:
        case notional:
        case upnl:
        case rpnl: return figures;
        default: return words;
        }
    }
    case Qt::TextAlignmentRole:
        if (column == action)
            return int(Qt::AlignCenter);
        return int(Qt::AlignLeft | Qt::AlignVCenter);
    case Qt::UserRole:
        return b->id;
    default:
        return {};
    }
}

QVariant ArbBookTableModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (orientation != Qt::Horizontal)
        return {};
    if (role == Qt::DisplayRole) {
        static const char *const keys[] = {"arb.col.symbol", "arb.col.kind", "arb.col.phase", "arb.col.notional",
                                           "arb.col.upnl",   "arb.col.rpnl", "ui.action"};
        if (section >= 0 && section < columnCount_)
            return m_model.t(QString::fromLatin1(keys[section]));
    }
    if (role == Qt::TextAlignmentRole)
        return int((section == action ? Qt::AlignHCenter : Qt::AlignLeft) | Qt::AlignVCenter);
    return {};
}

ArbBookPanel::ArbBookPanel(ArbModel &model, QWidget *parent) : Panel(QString(), parent), m_model(model)
{
    setObjectName(QStringLiteral("bookPanel"));
    m_stack = new QStackedWidget(this);
    m_empty = new QLabel(this);
    m_empty->setObjectName(QStringLiteral("booksEmpty"));
    m_empty->setTextFormat(Qt::PlainText);
    m_empty->setAlignment(Qt::AlignCenter);
    QPalette ep = m_empty->palette();
    ep.setColor(QPalette::WindowText, Theme::secondary());
    m_empty->setPalette(ep);

    m_rows = new ArbBookTableModel(m_model, this);
    m_table = new QTableView(this);
    m_table->setObjectName(QStringLiteral("bookTable"));
    m_table->setModel(m_rows);
    m_table->setSelectionMode(QAbstractItemView::NoSelection);
    m_table->setFocusPolicy(Qt::NoFocus);
    m_table->setSortingEnabled(false);
    m_table->setShowGrid(false);
    m_table->setFrameShape(QFrame::NoFrame);
    m_table->setWordWrap(false);
    m_table->setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    m_table->viewport()->setAutoFillBackground(false);
    m_table->verticalHeader()->hide();
    m_table->verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    m_table->verticalHeader()->setDefaultSectionSize(24);
    QHeaderView *h = m_table->horizontalHeader();
    h->setFont(Theme::sans(10, QFont::DemiBold));
    h->setHighlightSections(false);
    h->setSectionResizeMode(QHeaderView::Fixed);
    h->setSectionResizeMode(ArbBookTableModel::kind, QHeaderView::Stretch);
    h->setMinimumSectionSize(60);
    h->resizeSection(ArbBookTableModel::symbol, 100);
    h->resizeSection(ArbBookTableModel::phase, 90);
    h->resizeSection(ArbBookTableModel::notional, 70);
    h->resizeSection(ArbBookTableModel::upnl, 80);
    h->resizeSection(ArbBookTableModel::rpnl, 80);
    h->resizeSection(ArbBookTableModel::action, 70);
    m_stack->addWidget(m_empty);
    m_stack->addWidget(m_table);
    bodyLayout()->addWidget(m_stack, 1);

    connect(&m_model, &ArbModel::languageChanged, this, &ArbBookPanel::retext);
    connect(&m_model, &ArbModel::booksChanged, this, &ArbBookPanel::syncBooks);
    retext();
    syncBooks();
}

bool ArbBookPanel::showsEmptyText() const
{
    return m_stack->currentWidget() == m_empty;
}

QPushButton *ArbBookPanel::closeButton(const QString &bookID) const
{
    const int row = m_rows->indexOfKey(bookID);
    if (row < 0)
        return nullptr;
    QWidget *holder = m_table->indexWidget(m_rows->index(row, ArbBookTableModel::action));
    return holder ? holder->findChild<QPushButton *>(QStringLiteral("closeBook")) : nullptr;
}

void ArbBookPanel::retext()
{
    setTitle(m_model.t(QStringLiteral("arb.books")));
    m_empty->setText(m_model.t(QStringLiteral("arb.books.empty")));
    m_rows->restyle();
    const QString close = m_model.t(QStringLiteral("arb.close"));
    for (int r = 0; r < m_rows->rowCount(); ++r)
        if (QPushButton *b = closeButton(m_rows->rowAt(r)->id))
            b->setText(close);
}

void ArbBookPanel::syncBooks()
{
    m_rows->apply(m_model.books());
    syncButtons();
    setTrailing(QString::number(m_model.openBookCount()));
    m_stack->setCurrentWidget(m_model.books().empty() ? static_cast<QWidget *>(m_empty) : m_table);
}

void ArbBookPanel::syncButtons()
{
    const QString close = m_model.t(QStringLiteral("arb.close"));
    for (int r = 0; r < m_rows->rowCount(); ++r) {
        const ArbBook &book = *m_rows->rowAt(r);
        const QModelIndex at = m_rows->index(r, ArbBookTableModel::action);
        QWidget *existing = m_table->indexWidget(at);
        const bool want = arbview::closable(book.phase);
        if (existing && (!want || existing->property("bookID").toString() != book.id)) {
            existing->hide(); // gone at once; the view deletes it later
            m_table->setIndexWidget(at, nullptr);
            existing = nullptr;
        }
        if (want && !existing) {
            // A small button centred in its cell.
            auto *holder = new QWidget;
            holder->setProperty("bookID", book.id);
            auto *hl = new QHBoxLayout(holder);
            hl->setContentsMargins(4, 2, 4, 2);
            auto *button = new QPushButton(close, holder);
            button->setObjectName(QStringLiteral("closeBook"));
            button->setFocusPolicy(Qt::NoFocus); // closes on the click only
            button->setFont(Theme::sans(10));
            button->setFixedHeight(18);
            hl->addWidget(button);
            const QString id = book.id;
            // Queued: closing the book removes this very button, which must not happen while it
            // is still delivering its click.
            connect(button, &QPushButton::clicked, this, [this, id] { m_model.closeBook(id); }, Qt::QueuedConnection);
            m_table->setIndexWidget(at, holder);
        }
    }
}

} // namespace vellandor
