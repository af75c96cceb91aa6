#pragma once
// The lower part of the arbitrage window's right pane: every paper book of the model, newest
// first, with symbol, strategy, phase, notional, unrealized and realized P&L, and a Close button
// for each open or orphan book. Rows follow the model's books by id, so a refresh that marks the
// books repaints their figures without moving the table.

#include "app/ArbModel.h"
#include "views/arb/KeyedRows.h"
#include "views/kit/Theme.h"

class QLabel;
class QPushButton;
class QStackedWidget;
class QTableView;

namespace vellandor {

class ArbBookTableModel : public KeyedRowsModel<ArbBook> {
public:
    enum Column { symbol, kind, phase, notional, upnl, rpnl, action, columnCount_ };
    explicit ArbBookTableModel(ArbModel &model, QObject *parent = nullptr)
        : KeyedRowsModel(parent), m_model(model) {}
    int columnCount(const QModelIndex &parent = {}) const override { return parent.isValid() ? 0 : columnCount_; }
    QVariant data(const QModelIndex &index, int role) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override;

protected:
    QString keyOf(const ArbBook &row) const override { return row.id; }

private:
    ArbModel &m_model;
};

class ArbBookPanel : public Panel {
    Q_OBJECT
public:
    explicit ArbBookPanel(ArbModel &model, QWidget *parent = nullptr);

    QTableView *table() const { return m_table; }
    ArbBookTableModel *rows() const { return m_rows; }
    QLabel *emptyText() const { return m_empty; }
    bool showsEmptyText() const;
    // The Close button of a book's row; null when its phase has none.
    QPushButton *closeButton(const QString &bookID) const;

private:
    void retext();
    void syncBooks();
    void syncButtons();

    ArbModel &m_model;
    QStackedWidget *m_stack = nullptr;
    QTableView *m_table = nullptr;
    ArbBookTableModel *m_rows = nullptr;
    QLabel *m_empty = nullptr;
};

} // namespace vellandor
