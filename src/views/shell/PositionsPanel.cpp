#include "views/shell/PositionsPanel.h"

#include "views/kit/Controls.h"
#include "views/kit/Theme.h"

#include <QEvent>
#include <QHeaderView>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QStackedWidget>
#include <QStaticText>
#include <QTableView>
#include <QVBoxLayout>

namespace vellandor {

using Tab = AppModel::BlotterTab;

namespace {

constexpr std::array<Tab, 4> kTabs{Tab::positions, Tab::orders, Tab::fills, Tab::balances};
const char *const kTabRaw[] = {"positions", "orders", "fills", "balances"};

constexpr int kRowHeight = 26;
constexpr int kCellPad = 6;

// Columns of each table: header key (or a composed header), right-aligned figure, side badge,
// row action.
struct Column {
    const char *key;
    bool number = false;
    bool side = false;
    bool action = false;
};

const std::vector<Column> &columnsOf(Tab tab)
{
    static const std::vector<Column> positions = {
        {"col.symbol"}, {"col.side", false, true}, {"col.qty", true}, {"col.entry", true},
        {"col.mark", true}, {"col.liq", true}, {"col.upnl", true}, {"col.realized", true},
        {"col.tp", true}, {"col.action", false, false, true},
    };
    static const std::vector<Column> orders = {
        {"col.id"}, {"col.symbol"}, {"col.side", false, true}, {"col.type"}, {"col.qty", true},
        {"col.price", true}, {"col.status"}, {"col.action", false, false, true},
    };
    static const std::vector<Column> fills = {
        {"col.time"}, {"col.symbol"}, {"col.side", false, true}, {"col.qty", true}, {"col.price", true},
        {"col.fee", true}, {"col.liquidity"},
    };
    static const std::vector<Column> balances = {{"col.field"}, {"col.value", true}};
    switch (tab) {
    case Tab::positions: return positions;
    case Tab::orders: return orders;
    case Tab::fills: return fills;
    case Tab::balances: return balances;
    }
    return positions;
}

// Symbol, id and protection texts vary in length: they get what they need, the other columns share
// what is left over.
std::vector<int> fittedColumns(Tab tab)
{
    switch (tab) {
    case Tab::positions: return {0, 8};
    case Tab::orders: return {0, 1};
    case Tab::fills: return {1};
    default: return {};
    }
}

const QFont &cellFont()
{
    static const QFont f = Theme::mono(11, QFont::Medium);
    return f;
}
const QFont &smallCellFont()
{
    static const QFont f = Theme::mono(10, QFont::Medium);
    return f;
}
const QFont &boldCellFont()
{
    static const QFont f = Theme::mono(11, QFont::DemiBold);
    return f;
}
// The compact positions table's figures (see BlotterTableModel::setCompact).
const QFont &compactCellFont()
{
    static const QFont f = Theme::mono(9, QFont::Medium);
    return f;
}
const QFont &compactBoldCellFont()
{
    static const QFont f = Theme::mono(9, QFont::DemiBold);
    return f;
}
const QFont &valueFont()
{
    static const QFont f = Theme::mono(12, QFont::Medium);
    return f;
}
const QFont &keyFont()
{
    static const QFont f = Theme::sans(12);
    return f;
}

// The cell fonts by id (see BlotterTableModel::FontIdRole).
const QFont &cellFontOf(int id)
{
    switch (id) {
    case 1: return smallCellFont();
    case 2: return boldCellFont();
    case 3: return valueFont();
    case 4: return keyFont();
    case 5: return compactBoldCellFont();
    case 6: return compactCellFont();
    default: return cellFont();
    }
}

const QFont &headerFont()
{
    static const QFont f = Theme::sans(10, QFont::DemiBold);
    return f;
}

// A caption on two lines, broken where the narrower of its lines is widest-least: at a space,
// after a "/" or "-", or between two CJK characters. `width` is its wider line; a caption with no
// break point stays on one line.
struct CaptionLines {
    QString first;
    QString second;
    int width = 0;
};

CaptionLines twoLines(const QString &caption, const QFontMetrics &fm)
{
    CaptionLines best{caption, {}, fm.horizontalAdvance(caption)};
    for (qsizetype i = 1; i < caption.size(); ++i) {
        const QChar a = caption[i - 1];
        const QChar b = caption[i];
        const bool cjk = a.unicode() >= 0x2E80 && b.unicode() >= 0x2E80;
        if (!b.isSpace() && a != QLatin1Char('/') && a != QLatin1Char('-') && !cjk)
            continue;
        const QString first = caption.left(i).trimmed();
        const QString second = caption.mid(i).trimmed();
        if (first.isEmpty() || second.isEmpty())
            continue;
        const int w = std::max(fm.horizontalAdvance(first), fm.horizontalAdvance(second));
        if (w < best.width)
            best = {first, second, w};
    }
    return best;
}

const QFont &buttonFont()
{
    static const QFont f = Theme::sans(11, QFont::Medium);
    return f;
}

// The desk's own orders the account read does not show yet, as rows of the Orders tab until each
// is settled: those whose reply was lost, and those a cancel reached on their way. Side, size and
// price as sent; the status says what is true meanwhile (being checked, not checked while the desk
// is away from their venue, the venue cannot be asked, a cancel asked). A row carries the client
// id, so its cancel reaches the order the moment the venue has it.
std::vector<blotter::OrderRow> unknownOrderRows(const AppModel &model)
{
    std::vector<blotter::OrderRow> rows;
    for (const AppModel::UnknownOrderState &u : model.unknownOrderStates()) {
        const OrderRequest &r = u.request;
        const auto inst = blotter::instrumentFor(r.symbol, model.instrument(), model.instruments());
        blotter::OrderRow row;
        row.id = r.clientId;
        row.symbol = r.symbol;
        row.side = r.side;
        row.type = model.t(QStringLiteral("order.") + rawValue(r.type));
        row.qty = blotter::qtyText(r.qty, inst);
        row.price = r.price ? blotter::priceText(*r.price, inst) : QStringLiteral("—");
        if (!u.unknown)
            row.status = model.t(QStringLiteral("order.cancelAsked"));
        else if (!u.checked)
            // Away from its venue, or on it in paper mode (then its live account is what is left).
            row.status = model.t(QStringLiteral("order.unknownAway"),
                                 {u.venue == model.exchange() ? displayName(u.venue) + QLatin1Char(' ')
                                                                    + model.t(QStringLiteral("mode.live"))
                                                              : displayName(u.venue)});
        else if (u.lookupFailure)
            row.status = model.t(QStringLiteral("order.unknownFailing"), {*u.lookupFailure});
        else if (u.cancelAsked)
            row.status = model.t(QStringLiteral("order.unknownCancelAsked"));
        else
            row.status = model.t(QStringLiteral("order.unknownChecking"));
        rows.push_back(std::move(row));
    }
    return rows;
}

} // namespace

// --- BlotterTableModel -----------------------------------------------------------------------

BlotterTableModel::BlotterTableModel(AppModel &model, Tab tab, QObject *parent)
    : QAbstractTableModel(parent), m_model(model), m_tab(tab)
{
    retitle();
    reload();
}

void BlotterTableModel::reload()
{
    beginResetModel();
    // Live mode before its venue answers has no account to list: no row of another one stands in.
    const bool away = m_model.liveNotConnected();
    switch (m_tab) {
    case Tab::positions: m_positions = away ? decltype(m_positions){} : blotter::positionRows(m_model); break;
    case Tab::orders: {
        // Orders whose reply was lost lead, and stay while the venue is away: they are this
        // desk's own, not the account's rows.
        m_orders = unknownOrderRows(m_model);
        if (!away) {
            auto listed = blotter::orderRows(m_model);
            m_orders.insert(m_orders.end(), std::make_move_iterator(listed.begin()),
                            std::make_move_iterator(listed.end()));
        }
        break;
    }
    case Tab::fills: m_fills = away ? decltype(m_fills){} : blotter::fillRows(m_model); break;
    case Tab::balances: m_balances = away ? decltype(m_balances){} : blotter::balanceRows(m_model); break;
    }
    measure();
    endResetModel();
}

void BlotterTableModel::measure()
{
    static const std::array<QFontMetrics, 7> metrics = {
        QFontMetrics(cellFontOf(0)), QFontMetrics(cellFontOf(1)), QFontMetrics(cellFontOf(2)),
        QFontMetrics(cellFontOf(3)), QFontMetrics(cellFontOf(4)), QFontMetrics(cellFontOf(5)),
        QFontMetrics(cellFontOf(6))};
    const std::vector<Column> &columns = columnsOf(m_tab);
    const int rows = rowCount();
    m_widest.assign(columns.size(), 0);
    m_widestCompact.assign(columns.size(), 0);
    for (int look = 0; look < 2; ++look)
    for (int c = 0; c < int(columns.size()); ++c) {
        const bool compact = look == 1;
        const Column &col = columns[std::size_t(c)];
        int &w = (compact ? m_widestCompact : m_widest)[std::size_t(c)];
        if (rows == 0)
            continue;
        if (col.side) {
            for (const QString &tag : m_sideTexts)
                w = std::max(w, SideTag::sizeFor(tag).width());
            continue;
        }
        if (col.action) { // one title for every row
            w = BlotterDelegate::buttonRect(QRect(), text(0, c)).width();
            continue;
        }
        const int font = fontIdIn(c, compact);
        QHash<QString, int> &known = m_textWidths[std::size_t(font)];
        if (known.size() > 8192)
            known.clear();
        for (int r = 0; r < rows; ++r) {
            const QString t = text(r, c);
            auto it = known.constFind(t);
            if (it == known.constEnd())
                it = known.insert(t, metrics[std::size_t(font)].horizontalAdvance(t));
            w = std::max(w, *it);
        }
    }
}

int BlotterTableModel::widestCell(int column) const
{
    return column >= 0 && column < int(m_widest.size()) ? m_widest[std::size_t(column)] : 0;
}

int BlotterTableModel::widestCompactCell(int column) const
{
    return column >= 0 && column < int(m_widestCompact.size()) ? m_widestCompact[std::size_t(column)] : 0;
}

void BlotterTableModel::setCompact(bool compact)
{
    if (compact == m_compact)
        return;
    m_compact = compact;
    if (rowCount() > 0)
        emit dataChanged(index(0, 0), index(rowCount() - 1, columnCount() - 1));
    emit headerDataChanged(Qt::Horizontal, 0, columnCount() - 1);
}

int BlotterTableModel::cellPad() const
{
    return m_compact ? kCellPad / 2 : kCellPad;
}

void BlotterTableModel::retitle()
{
    m_headers.clear();
    for (const Column &c : columnsOf(m_tab)) {
        if (QLatin1String(c.key) == QLatin1String("col.tp"))
            m_headers << m_model.t(QStringLiteral("col.tp")) + QStringLiteral("/") + m_model.t(QStringLiteral("col.sl"));
        else
            m_headers << m_model.t(QString::fromLatin1(c.key));
    }
    m_closeTitle = m_model.t(QStringLiteral("ui.close"));
    m_sideTexts[0] = SideTag::textFor(m_model, Side::buy);
    m_sideTexts[1] = SideTag::textFor(m_model, Side::sell);
    emit headerDataChanged(Qt::Horizontal, 0, int(m_headers.size()) - 1);
}

int BlotterTableModel::rowCount(const QModelIndex &parent) const
{
    if (parent.isValid())
        return 0;
    switch (m_tab) {
    case Tab::positions: return int(m_positions.size());
    case Tab::orders: return int(m_orders.size());
    case Tab::fills: return int(m_fills.size());
    case Tab::balances: return int(m_balances.size());
    }
    return 0;
}

int BlotterTableModel::columnCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : int(columnsOf(m_tab).size());
}

QString BlotterTableModel::text(int row, int column) const
{
    switch (m_tab) {
    case Tab::positions: {
        const auto &r = m_positions[std::size_t(row)];
        switch (column) {
        case 0: return r.symbol;
        case 2: return r.qty;
        case 3: return r.entry;
        case 4: return r.mark;
        case 5: return r.liq;
        case 6: return r.upnl;
        case 7: return r.realized;
        case 8: return r.protection;
        case 9: return m_closeTitle;
        }
        return {};
    }
    case Tab::orders: {
        const auto &r = m_orders[std::size_t(row)];
        switch (column) {
        case 0: return r.id;
        case 1: return r.symbol;
        case 3: return r.type;
        case 4: return r.qty;
        case 5: return r.price;
        case 6: return r.status;
        case 7: return r.id.isEmpty() ? QString() : QStringLiteral("X"); // a literal, in every language
        }
        return {};
    }
    case Tab::fills: {
        const auto &r = m_fills[std::size_t(row)];
        switch (column) {
        case 0: return r.time;
        case 1: return r.symbol;
        case 3: return r.qty;
        case 4: return r.price;
        case 5: return r.fee;
        case 6: return r.liquidity;
        }
        return {};
    }
    case Tab::balances: {
        const auto &r = m_balances[std::size_t(row)];
        return column == 0 ? r.key : r.value;
    }
    }
    return {};
}

int BlotterTableModel::fontId(int col) const
{
    return fontIdIn(col, m_compact);
}

int BlotterTableModel::fontIdIn(int col, bool compact) const
{
    // The compact positions table: its figures at 9 px (the uPnL still semibold).
    if (compact && m_tab == Tab::positions) {
        if (col == 6)
            return 5;
        if (fontIdIn(col, false) == 0)
            return 6;
    }
    if ((m_tab == Tab::orders && col == 0) || (m_tab == Tab::fills && col == 0))
        return 1; // ids and times: 10 px
    if (m_tab == Tab::positions && col == 6)
        return 2; // uPnL: semibold
    if (m_tab == Tab::balances)
        return col == 0 ? 4 : 3;
    return 0;
}

QVariant BlotterTableModel::data(const QModelIndex &index, int role) const
{
    if (!index.isValid() || index.row() >= rowCount() || index.column() >= columnCount())
        return {};
    const int row = index.row();
    const int col = index.column();
    const Column &c = columnsOf(m_tab)[std::size_t(col)];
    switch (role) {
    case Qt::DisplayRole:
        return text(row, col);
    case Qt::ForegroundRole:
        if (m_tab == Tab::positions && col == 6)
            return Palette::ofSign(m_positions[std::size_t(row)].upnlSign);
        if ((m_tab == Tab::positions && col == 5) || (m_tab == Tab::fills && col == 6)
            || (m_tab == Tab::balances && col == 0))
            return Theme::secondary();
        return Theme::text();
    case Qt::FontRole:
        return cellFontOf(fontId(col));
    case FontIdRole:
        return fontId(col);
    case Qt::TextAlignmentRole:
        return int((c.number ? Qt::AlignRight : Qt::AlignLeft) | Qt::AlignVCenter);
    case SideRole:
        if (!c.side)
            return {};
        if (m_tab == Tab::positions)
            return int(m_positions[std::size_t(row)].side);
        if (m_tab == Tab::orders)
            return int(m_orders[std::size_t(row)].side);
        if (m_tab == Tab::fills)
            return int(m_fills[std::size_t(row)].side);
        return {};
    case ActionRole:
        return c.action && !(m_tab == Tab::orders && m_orders[std::size_t(row)].id.isEmpty());
    case SideTextRole:
        if (!c.side)
            return {};
        return m_sideTexts[data(index, SideRole).toInt() == int(Side::buy) ? 0 : 1];
    }
    return {};
}

QVariant BlotterTableModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (orientation != Qt::Horizontal || section < 0 || section >= int(m_headers.size()))
        return {};
    if (role == Qt::DisplayRole)
        return m_headers[section];
    if (role == Qt::TextAlignmentRole)
        return int((columnsOf(m_tab)[std::size_t(section)].number ? Qt::AlignRight : Qt::AlignLeft) | Qt::AlignVCenter);
    return {};
}

void BlotterTableModel::act(int row) const
{
    if (row < 0 || row >= rowCount())
        return;
    // Each row acts on its own contract: Close flattens the row's symbol, X cancels the row's
    // order on the row's symbol. The model runs both as tasks and returns at once.
    if (m_tab == Tab::positions)
        m_model.closePositionOf(m_positions[std::size_t(row)].symbol);
    else if (m_tab == Tab::orders && !m_orders[std::size_t(row)].id.isEmpty())
        m_model.cancelOrderOf(m_orders[std::size_t(row)].id, m_orders[std::size_t(row)].symbol);
}

// --- BlotterDelegate -------------------------------------------------------------------------

QRect BlotterDelegate::buttonRect(const QRect &cell, const QString &title, int pad)
{
    const QFontMetrics fm(buttonFont());
    const int w = std::max(fm.horizontalAdvance(title) + 16, 24);
    const int h = 18;
    return {cell.left() + pad, cell.top() + (cell.height() - h) / 2, w, h};
}

namespace {
// The padding of the cells of `model`'s table in its current look.
int padOf(const QAbstractItemModel *model)
{
    const auto *tm = qobject_cast<const BlotterTableModel *>(model);
    return tm ? tm->cellPad() : kCellPad;
}
} // namespace

void BlotterDelegate::paint(QPainter *painter, const QStyleOptionViewItem &option, const QModelIndex &index) const
{
    const QRect cell = option.rect;
    const int pad = padOf(index.model());
    const QString text = index.data(Qt::DisplayRole).toString();
    const QVariant side = index.data(BlotterTableModel::SideRole);
    if (side.isValid()) {
        const Side s = Side(side.toInt());
        const QString tag = index.data(BlotterTableModel::SideTextRole).toString();
        const QSize sz = SideTag::sizeFor(tag);
        SideTag::paint(*painter, QRect(cell.left() + pad, cell.top() + (cell.height() - sz.height()) / 2,
                                       sz.width(), sz.height()),
                       s, tag);
        return;
    }
    if (index.data(BlotterTableModel::ActionRole).toBool()) {
        const QRect b = buttonRect(cell, text, pad);
        const bool hover = option.state & QStyle::State_MouseOver;
        Theme::paintCached(*painter, b, QStringLiteral("rowButton|%1|").arg(int(hover)) + text,
                           [hover, &text](QPainter &p, const QRect &r) {
                               p.setRenderHint(QPainter::Antialiasing);
                               p.setPen(QPen(Theme::separator(), 1));
                               p.setBrush(hover ? Theme::controlHover() : Theme::control());
                               p.drawRoundedRect(QRectF(r).adjusted(0.5, 0.5, -0.5, -0.5), 4, 4);
                               p.setFont(buttonFont());
                               p.setPen(Theme::text());
                               p.drawText(r, Qt::AlignCenter, text);
                           });
        return;
    }
    const int fontId = index.data(BlotterTableModel::FontIdRole).toInt();
    const QFont &font = cellFontOf(fontId);
    painter->setFont(font);
    painter->setPen(index.data(Qt::ForegroundRole).value<QColor>());
    const int align = index.data(Qt::TextAlignmentRole).toInt();
    const QRect r = cell.adjusted(pad, 0, -pad, 0); // as the header's padding
    // Cell texts are laid out once and kept: shaping every text on every repaint is most of a
    // table's paint cost.
    const QString cacheKey = QChar(u'0' + fontId) + text;
    auto it = m_texts.find(cacheKey);
    if (it == m_texts.end()) {
        if (m_texts.size() > 8192)
            m_texts.clear();
        QStaticText st(text);
        st.setTextFormat(Qt::PlainText);
        st.setPerformanceHint(QStaticText::AggressiveCaching);
        st.prepare(QTransform(), font);
        it = m_texts.insert(cacheKey, st);
    }
    const QSizeF size = it->size();
    if (size.width() > r.width()) {
        painter->drawText(r, align, QFontMetrics(font).elidedText(text, Qt::ElideRight, r.width()));
        return;
    }
    const qreal x = (align & Qt::AlignRight) ? r.right() + 1 - size.width() : r.left();
    const qreal y = r.top() + (r.height() - size.height()) / 2;
    painter->drawStaticText(QPointF(x, y), *it);
}

QSize BlotterDelegate::sizeHint(const QStyleOptionViewItem &, const QModelIndex &index) const
{
    const QFontMetrics fm(index.data(Qt::FontRole).value<QFont>());
    return {fm.horizontalAdvance(index.data(Qt::DisplayRole).toString()) + 3 * kCellPad + 8, kRowHeight};
}

bool BlotterDelegate::editorEvent(QEvent *event, QAbstractItemModel *model, const QStyleOptionViewItem &option,
                                  const QModelIndex &index)
{
    if (event->type() != QEvent::MouseButtonRelease || !index.data(BlotterTableModel::ActionRole).toBool())
        return QStyledItemDelegate::editorEvent(event, model, option, index);
    auto *me = static_cast<QMouseEvent *>(event);
    if (me->button() != Qt::LeftButton)
        return false;
    const QRect b = buttonRect(option.rect, index.data(Qt::DisplayRole).toString(), padOf(model));
    if (!b.contains(me->position().toPoint()))
        return false;
    if (auto *tm = qobject_cast<BlotterTableModel *>(model))
        tm->act(index.row());
    return true;
}

// --- PositionsPanel --------------------------------------------------------------------------

namespace {

// Column headers in the card's colours: secondary 10 px semibold captions over a divider.
class BlotterHeader : public QHeaderView {
public:
    explicit BlotterHeader(QWidget *parent) : QHeaderView(Qt::Horizontal, parent)
    {
        setHighlightSections(false);
        setSectionsClickable(false);
        setFixedHeight(24);
    }

protected:
    void paintEvent(QPaintEvent *event) override
    {
        QPainter p(viewport());
        p.fillRect(event->rect(), Theme::card());
        static const QColor line = Theme::over(Theme::separator(), Theme::card());
        p.fillRect(QRect(0, height() - 1, viewport()->width(), 1), line);
        QHeaderView::paintEvent(event);
    }

    void paintSection(QPainter *painter, const QRect &rect, int section) const override
    {
        painter->setFont(headerFont());
        painter->setPen(Theme::secondary());
        const int align = model()->headerData(section, Qt::Horizontal, Qt::TextAlignmentRole).toInt();
        const int pad = padOf(model());
        const QRect r = rect.adjusted(pad, 0, -pad, -1);
        const QString caption = model()->headerData(section, Qt::Horizontal, Qt::DisplayRole).toString();
        const QStringList lines = PositionsPanel::captionLines(caption, r.width(), r.height());
        if (lines.size() < 2) {
            painter->drawText(r, align, lines.value(0));
            return;
        }
        // Too long for its column on one line: on two, in the taller header.
        const int line = QFontMetrics(headerFont()).lineSpacing();
        const int h = int(align & Qt::AlignHorizontal_Mask);
        const int top = r.top() + (r.height() - 2 * line) / 2;
        painter->drawText(QRect(r.left(), top, r.width(), line), h | Qt::AlignVCenter, lines[0]);
        painter->drawText(QRect(r.left(), top + line, r.width(), line), h | Qt::AlignVCenter, lines[1]);
    }
};

} // namespace

PositionsPanel::PositionsPanel(AppModel &model, QWidget *parent) : QWidget(parent), m_model(model)
{
    setObjectName(QStringLiteral("blotter"));
    auto *outer = new QVBoxLayout(this);
    outer->setContentsMargins(8, 8, 8, 8);
    m_panel = new Panel(QString(), this);
    m_panel->setObjectName(QStringLiteral("blotterPanel"));
    outer->addWidget(m_panel);

    auto *tabsRow = new QWidget(m_panel->body());
    auto *tl = new QHBoxLayout(tabsRow);
    tl->setContentsMargins(8, 8, 8, 8);
    m_tabs = new SegmentedControl(tabsRow);
    m_tabs->setObjectName(QStringLiteral("blotterTabs"));
    m_tabs->setFont(Theme::sans(11, QFont::Medium));
    m_tabs->setFocusPolicy(Qt::NoFocus); // keys on the desk are hotkeys
    m_tabs->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    tl->addWidget(m_tabs);
    m_panel->bodyLayout()->addWidget(tabsRow);

    m_stack = new QStackedWidget(m_panel->body());
    m_panel->bodyLayout()->addWidget(m_stack, 1);

    static const char *names[] = {"positionsTable", "ordersTable", "fillsTable", "balancesTable"};
    auto *delegate = new BlotterDelegate(this);
    for (Tab tab : kTabs) {
        const auto i = std::size_t(tab);
        auto *tm = new BlotterTableModel(model, tab, this);
        auto *view = new QTableView(m_stack);
        view->setObjectName(QString::fromLatin1(names[i]));
        view->setModel(tm);
        view->setItemDelegate(delegate);
        view->setShowGrid(false);
        view->setSelectionMode(QAbstractItemView::NoSelection);
        view->setFocusPolicy(Qt::NoFocus);
        view->setEditTriggers(QAbstractItemView::NoEditTriggers);
        view->setFrameShape(QFrame::NoFrame);
        view->setWordWrap(false);
        view->setMouseTracking(true);
        view->setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
        view->setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded); // only when the figures need more than the width
        view->verticalHeader()->hide();
        view->verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
        view->verticalHeader()->setDefaultSectionSize(kRowHeight);
        view->setHorizontalHeader(new BlotterHeader(view));
        // Every column is at least as wide as its caption and its widest figure (fitColumns).
        view->horizontalHeader()->setSectionResizeMode(QHeaderView::Fixed);
        view->horizontalHeader()->setStretchLastSection(false);
        view->horizontalHeader()->setMinimumSectionSize(24);
        view->viewport()->setAutoFillBackground(false);
        view->setAutoFillBackground(false);
        view->viewport()->installEventFilter(this);
        {
            // Orders and fills say when they are empty; every tab says when live mode is not
            // connected.
            static const char *emptyNames[] = {"emptyPositions", "emptyOrders", "emptyFills", "emptyBalances"};
            auto *empty = new QLabel(view->viewport());
            empty->setObjectName(QString::fromLatin1(emptyNames[i]));
            empty->setAlignment(Qt::AlignCenter);
            empty->setWordWrap(true);
            empty->setForegroundRole(QPalette::WindowText); // not the viewport's Text role
            QPalette p = empty->palette();
            p.setColor(QPalette::WindowText, Theme::tertiary());
            empty->setPalette(p);
            empty->setAttribute(Qt::WA_TransparentForMouseEvents);
            m_empty[i] = empty;
        }
        m_tables[i] = view;
        m_models[i] = tm;
        m_stack->addWidget(view);
    }

    connect(m_tabs, &SegmentedControl::activated, this, [this](int index) {
        m_model.setBlotterTab(Tab(index));
        showTab(); // the model's tab, whatever it made of the choice
    });
    connect(&m_model, &AppModel::blotterTabChanged, this, &PositionsPanel::showTab);
    connect(&m_model, &AppModel::positionsChanged, this, [this] { reload(Tab::positions); });
    connect(&m_model, &AppModel::ordersChanged, this, [this] { reload(Tab::orders); });
    connect(&m_model, &AppModel::unknownOrdersChanged, this, [this] { reload(Tab::orders); });
    connect(&m_model, &AppModel::fillsChanged, this, [this] { reload(Tab::fills); });
    for (auto signal : {&AppModel::balanceChanged, &AppModel::leverageChanged, &AppModel::modeChanged,
                        &AppModel::exchangeChanged, &AppModel::liveAccountUnreadChanged})
        connect(&m_model, signal, this, [this] { reload(Tab::balances); });
    // The contract and its list give the rows their precisions.
    for (auto signal : {&AppModel::instrumentChanged, &AppModel::instrumentsChanged})
        connect(&m_model, signal, this, [this] {
            reload(Tab::positions);
            reload(Tab::orders);
            reload(Tab::fills);
        });
    connect(&m_model, &AppModel::languageChanged, this, &PositionsPanel::retext);
    for (auto signal : {&AppModel::liveNotConnectedChanged, &AppModel::connectionChanged})
        connect(&m_model, signal, this, [this] {
            for (Tab tab : kTabs)
                reload(tab);
        });
    retext();
    showTab();
}

QRect PositionsPanel::actionRect(Tab tab, int row) const
{
    QTableView *view = table(tab);
    const int col = int(columnsOf(tab).size()) - 1;
    const QRect cell = view->visualRect(view->model()->index(row, col));
    return BlotterDelegate::buttonRect(cell, view->model()->index(row, col).data().toString(),
                                       m_models[std::size_t(tab)]->cellPad());
}

void PositionsPanel::retext()
{
    m_panel->setTitle(m_model.t(QStringLiteral("panel.blotter")));
    QStringList titles;
    for (Tab tab : kTabs)
        titles << m_model.t(QStringLiteral("blotter.") + QLatin1String(kTabRaw[std::size_t(tab)]));
    m_tabs->setTitles(titles);
    m_tabs->setAccessibleName(m_model.t(QStringLiteral("blotter.tab")));
    // Status, type, liquidity and balance captions are texts of the language too.
    for (Tab tab : kTabs) {
        m_models[std::size_t(tab)]->retitle();
        reload(tab);
    }
}

bool PositionsPanel::eventFilter(QObject *watched, QEvent *event)
{
    if (event->type() == QEvent::Resize)
        for (std::size_t i = 0; i < m_tables.size(); ++i)
            if (m_tables[i] && watched == m_tables[i]->viewport()) {
                if (m_empty[i])
                    m_empty[i]->setGeometry(m_tables[i]->viewport()->rect());
                fitColumns(Tab(i));
            }
    return QWidget::eventFilter(watched, event);
}

void PositionsPanel::showTab()
{
    const int i = int(m_model.blotterTab());
    m_tabs->setCurrentIndex(i);
    m_stack->setCurrentIndex(i);
}

void PositionsPanel::reload(Tab tab)
{
    const auto i = std::size_t(tab);
    m_models[i]->reload();
    if (QLabel *empty = m_empty[i]) {
        const bool away = m_model.liveNotConnected();
        QString text;
        if (away)
            text = m_model.notConnectedText();
        else if (tab == Tab::orders)
            text = m_model.t(QStringLiteral("empty.orders"));
        else if (tab == Tab::fills)
            text = m_model.t(QStringLiteral("empty.fills"));
        if (empty->text() != text)
            empty->setText(text);
        const QColor &colour = away ? Palette::ask() : Theme::tertiary();
        if (empty->palette().color(QPalette::WindowText) != colour) {
            QPalette p = empty->palette();
            p.setColor(QPalette::WindowText, colour);
            empty->setPalette(p);
        }
        empty->setVisible(m_models[i]->rowCount() == 0 && !text.isEmpty());
        empty->setGeometry(m_tables[i]->viewport()->rect());
    }
    fitColumns(tab);
}

QStringList PositionsPanel::captionLines(const QString &caption, int room, int height)
{
    const QFontMetrics fm(headerFont());
    if (fm.horizontalAdvance(caption) <= room)
        return {caption};
    const CaptionLines lines = twoLines(caption, fm);
    if (!lines.second.isEmpty() && lines.width <= room && height >= 2 * fm.lineSpacing())
        return {lines.first, lines.second};
    return {fm.elidedText(caption, Qt::ElideRight, room)};
}

QSize PositionsPanel::captionRoom(Tab tab, int column) const
{
    const QTableView *view = m_tables[std::size_t(tab)];
    if (!view)
        return {};
    const QHeaderView *header = view->horizontalHeader();
    return {header->sectionSize(column) - 2 * m_models[std::size_t(tab)]->cellPad(), header->height() - 1};
}

void PositionsPanel::fitColumns(Tab tab)
{
    const auto i = std::size_t(tab);
    QTableView *view = m_tables[i];
    const BlotterTableModel *tm = m_models[i];
    if (!view || !tm)
        return;
    // Each column needs its caption and its widest cell with the cell padding on both sides; what
    // the viewport has over that goes to the columns of figures in equal parts, so no figure is
    // ever elided while there is room. Every row counts: the model keeps each column's widest.
    static const QFontMetrics headerMetrics(headerFont());
    const int columns = tm->columnCount();
    std::vector<int> need(std::size_t(columns), 0), cellNeed(std::size_t(columns), 0);
    // What every column needs in one look; with two-line captions where a caption is the widest
    // part of its column and the table would not fit otherwise.
    const auto measureLook = [&](bool compact, bool wrapCaptions) {
        const int pad = 2 * (compact ? kCellPad / 2 : kCellPad) + 2;
        int total = 0;
        for (int c = 0; c < columns; ++c) {
            const int w = compact ? tm->widestCompactCell(c) : tm->widestCell(c);
            const QString caption = tm->headerData(c, Qt::Horizontal, Qt::DisplayRole).toString();
            cellNeed[std::size_t(c)] = w + pad;
            need[std::size_t(c)] = std::max(w, headerMetrics.horizontalAdvance(caption)) + pad;
            if (wrapCaptions)
                need[std::size_t(c)] = std::min(need[std::size_t(c)],
                                                std::max(cellNeed[std::size_t(c)], twoLines(caption, headerMetrics).width + pad));
            total += need[std::size_t(c)];
        }
        return total;
    };
    // The positions table takes the compact look when even two-line captions leave it wider than
    // its pane: a table that scrolls sideways cuts its last column, the Close button, at the edge.
    const int room = view->viewport()->width();
    const bool compact = tab == Tab::positions && measureLook(false, false) > room && measureLook(false, true) > room;
    if (tm->compact() != compact)
        m_models[i]->setCompact(compact);
    // Too narrow for every caption on one line (long captions in some languages): the captions
    // go onto two lines in a taller header, never shortened. Should even that be too wide, the
    // table scrolls sideways rather than cut a caption or a figure.
    int total = measureLook(compact, false);
    const int pad = 2 * tm->cellPad() + 2;
    bool twoLineCaptions = false;
    if (total > view->viewport()->width()) {
        for (int c = 0; c < columns; ++c) {
            const QString caption = tm->headerData(c, Qt::Horizontal, Qt::DisplayRole).toString();
            const int wrapped = std::max(cellNeed[std::size_t(c)], twoLines(caption, headerMetrics).width + pad);
            if (wrapped < need[std::size_t(c)]) {
                need[std::size_t(c)] = wrapped;
                twoLineCaptions = true;
            }
        }
    }
    const int headerHeight = twoLineCaptions ? 2 * headerMetrics.lineSpacing() + 8 : 24;
    if (view->horizontalHeader()->height() != headerHeight)
        view->horizontalHeader()->setFixedHeight(headerHeight);
    const std::vector<int> fitted = fittedColumns(tab);
    std::vector<int> sharing;
    for (int c = 0; c < columns; ++c)
        if (std::find(fitted.begin(), fitted.end(), c) == fitted.end())
            sharing.push_back(c);
    int spare = view->viewport()->width();
    for (int w : need)
        spare -= w;
    if (spare > 0 && !sharing.empty()) {
        const int share = spare / int(sharing.size());
        int rest = spare - share * int(sharing.size());
        for (int c : sharing)
            need[std::size_t(c)] += share + (rest-- > 0 ? 1 : 0);
    }
    QHeaderView *header = view->horizontalHeader();
    for (int c = 0; c < columns; ++c)
        if (header->sectionSize(c) != need[std::size_t(c)])
            header->resizeSection(c, need[std::size_t(c)]);
}

} // namespace vellandor
