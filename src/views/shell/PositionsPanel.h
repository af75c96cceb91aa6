#pragma once
// The blotter: a titled card with a four-way tab control (positions, orders, fills, balances)
// over one read-only table of the chosen tab. It keeps no trading data: every row is built from
// the desk model when the model changes. Close on a position row flattens that row's contract;
// X on an order row cancels that order on its own contract.

#include "app/AppModel.h"
#include "views/shell/BlotterRows.h"

#include <QAbstractTableModel>
#include <QHash>
#include <QStaticText>
#include <QStyledItemDelegate>
#include <QWidget>
#include <array>
#include <functional>

class QLabel;
class QStackedWidget;
class QTableView;

namespace vellandor {

class Panel;
class SegmentedControl;

// One blotter table's rows and columns (texts cached per model change; painting only reads).
class BlotterTableModel : public QAbstractTableModel {
    Q_OBJECT
public:
    enum Role { SideRole = Qt::UserRole + 1, ActionRole, SideTextRole, FontIdRole };

    BlotterTableModel(AppModel &model, AppModel::BlotterTab tab, QObject *parent = nullptr);

    AppModel::BlotterTab tab() const { return m_tab; }
    void reload();    // rows from the model
    void retitle();   // headers in the model's language

    int rowCount(const QModelIndex &parent = {}) const override;
    int columnCount(const QModelIndex &parent = {}) const override;
    QVariant data(const QModelIndex &index, int role) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override;

    // The row action (Close or X) of `row`; nothing when the row has none.
    void act(int row) const;

    // The width the widest cell of `column` needs over every row (its text, side badge or row
    // button, without the cell's padding). Kept as the rows change: each distinct text is
    // measured once, so a long fills list costs a lookup per cell, not a text layout.
    int widestCell(int column) const;
    // The same in the compact look (smaller figures), which a table too wide for its pane takes.
    int widestCompactCell(int column) const;
    // The compact look: figures two pixels smaller and cells padded half as much, so the positions
    // table keeps every column, its Close button included, whole in a narrow pane.
    void setCompact(bool compact);
    bool compact() const { return m_compact; }
    // The padding each side of a cell's content in the current look.
    int cellPad() const;

    const std::vector<blotter::PositionRow> &positions() const { return m_positions; }
    const std::vector<blotter::OrderRow> &orders() const { return m_orders; }
    const std::vector<blotter::FillRow> &fills() const { return m_fills; }
    const std::vector<blotter::KV> &balances() const { return m_balances; }

private:
    QString text(int row, int column) const;
    int fontId(int column) const;
    int fontIdIn(int column, bool compact) const;
    void measure();
    AppModel &m_model;
    AppModel::BlotterTab m_tab;
    QStringList m_headers;
    QString m_closeTitle;
    QString m_sideTexts[2];
    std::vector<blotter::PositionRow> m_positions;
    std::vector<blotter::OrderRow> m_orders;
    std::vector<blotter::FillRow> m_fills;
    std::vector<blotter::KV> m_balances;
    std::vector<int> m_widest;
    std::vector<int> m_widestCompact;
    bool m_compact = false;
    std::array<QHash<QString, int>, 7> m_textWidths; // by font id
};

// Paints the cells (side badges, row buttons, coloured figures) and turns a click on a row
// button into the row's action.
class BlotterDelegate : public QStyledItemDelegate {
    Q_OBJECT
public:
    explicit BlotterDelegate(QObject *parent = nullptr) : QStyledItemDelegate(parent) {}

    void paint(QPainter *painter, const QStyleOptionViewItem &option, const QModelIndex &index) const override;
    QSize sizeHint(const QStyleOptionViewItem &option, const QModelIndex &index) const override;
    bool editorEvent(QEvent *event, QAbstractItemModel *model, const QStyleOptionViewItem &option,
                     const QModelIndex &index) override;

    // The button's rectangle inside a cell whose content is padded `pad` each side.
    static QRect buttonRect(const QRect &cell, const QString &title, int pad = 6);

private:
    mutable QHash<QString, QStaticText> m_texts;
};

class PositionsPanel : public QWidget {
    Q_OBJECT
public:
    explicit PositionsPanel(AppModel &model, QWidget *parent = nullptr);

    Panel *panel() const { return m_panel; }
    SegmentedControl *tabs() const { return m_tabs; }
    QTableView *table(AppModel::BlotterTab tab) const { return m_tables[std::size_t(tab)]; }
    BlotterTableModel *tableModel(AppModel::BlotterTab tab) const { return m_models[std::size_t(tab)]; }
    // The line laid over a tab's empty table: "no orders" or "no fills" on those two tabs, and on
    // every tab that live mode is not connected (hidden when it has nothing to say).
    QLabel *emptyLabel(AppModel::BlotterTab tab) const { return m_empty[std::size_t(tab)]; }

    // Where the action button of `row` in `tab` is, in the table's viewport (for tests).
    QRect actionRect(AppModel::BlotterTab tab, int row) const;
    // The lines a column caption is painted as in a header section of `room` by `height` pixels
    // (inside its padding): one whole line, two whole lines, or one shortened with an ellipsis.
    static QStringList captionLines(const QString &caption, int room, int height);
    // The room the caption of `column` has in `tab`'s header as laid out now (for tests).
    QSize captionRoom(AppModel::BlotterTab tab, int column) const;

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void retext();
    void showTab();
    void reload(AppModel::BlotterTab tab);
    void fitColumns(AppModel::BlotterTab tab);

    AppModel &m_model;
    Panel *m_panel = nullptr;
    SegmentedControl *m_tabs = nullptr;
    QStackedWidget *m_stack = nullptr;
    std::array<QTableView *, 4> m_tables{};
    std::array<BlotterTableModel *, 4> m_models{};
    std::array<QLabel *, 4> m_empty{};
};

} // namespace vellandor
