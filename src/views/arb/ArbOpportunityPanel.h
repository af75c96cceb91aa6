#pragma once
// The upper part of the arbitrage window's right pane: the opportunities of the latest scan,
// filtered by strategy kind, one row each (symbol, kind, note, net annual rate, score); a click
// selects one, and the card under the list shows its legs and figures with Dismiss and Open
// paper. The selection and the filter live in the model; the list follows each refresh by key,
// so the highlighted row, the scroll position and the card survive it.

#include "app/ArbModel.h"
#include "views/arb/KeyedRows.h"
#include "views/kit/Theme.h"

#include <QFrame>
#include <QStyledItemDelegate>

class QLabel;
class QListView;
class QPushButton;
class QStackedWidget;
class QVBoxLayout;

namespace vellandor {

class ContentUnavailable;
class SegmentedControl;

// The rows of the list: the model's filtered opportunities, keyed by id.
class ArbOppListModel : public KeyedRowsModel<ArbOpportunity> {
public:
    static constexpr int idRole = Qt::UserRole + 1;
    using KeyedRowsModel::KeyedRowsModel;
    int columnCount(const QModelIndex &parent = {}) const override { return parent.isValid() ? 0 : 1; }
    QVariant data(const QModelIndex &index, int role) const override;

protected:
    QString keyOf(const ArbOpportunity &row) const override { return row.id; }
};

// Paints one opportunity row.
class ArbOppRowDelegate : public QStyledItemDelegate {
public:
    ArbOppRowDelegate(ArbModel &model, QObject *parent);
    void paint(QPainter *painter, const QStyleOptionViewItem &option, const QModelIndex &index) const override;
    QSize sizeHint(const QStyleOptionViewItem &option, const QModelIndex &index) const override;
    static constexpr int rowHeight = 44;

private:
    ArbModel &m_model;
    QFont m_netFont, m_scoreFont, m_symbolFont, m_badgeFont, m_noteFont;
};

// The card of the selected opportunity.
class ArbOppDetail : public QFrame {
    Q_OBJECT
public:
    explicit ArbOppDetail(ArbModel &model, QWidget *parent = nullptr);
    // Shows `opp` (a refreshed copy of the same opportunity updates the card in place).
    void setOpportunity(const ArbOpportunity &opp);
    const std::optional<ArbOpportunity> &opportunity() const { return m_opp; }

    QLabel *metrics() const { return m_metrics; }
    QPushButton *dismissButton() const { return m_dismiss; }
    QPushButton *openButton() const { return m_open; }
    // The texts of leg line `i`: venue, market, side, symbol.
    QStringList legTexts(int i) const;
    int legCount() const;

    void retext();

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    void rebuildLegs();
    ArbModel &m_model;
    std::optional<ArbOpportunity> m_opp;
    QStringList m_legIDs;
    QLabel *m_legsTitle = nullptr;
    QLabel *m_metrics = nullptr;
    QVBoxLayout *m_legs = nullptr;
    QPushButton *m_dismiss = nullptr;
    QPushButton *m_open = nullptr;
};

class ArbOpportunityPanel : public Panel {
    Q_OBJECT
public:
    explicit ArbOpportunityPanel(ArbModel &model, QWidget *parent = nullptr);

    SegmentedControl *kindPicker() const { return m_picker; }
    QListView *list() const { return m_list; }
    ArbOppListModel *rows() const { return m_rows; }
    ArbOppDetail *detail() const { return m_detail; }
    ContentUnavailable *emptyState() const { return m_empty; }
    bool showsEmptyState() const;

    // Picker segment of a filter: 0 for all, then the kinds in declared order.
    static int segmentOf(const std::optional<ArbStrategyKind> &kind);
    static std::optional<ArbStrategyKind> kindOf(int segment);

private:
    void retext();
    void syncList();
    void syncSelection();
    void syncStack();

    ArbModel &m_model;
    SegmentedControl *m_picker = nullptr;
    QStackedWidget *m_stack = nullptr;
    QListView *m_list = nullptr;
    ArbOppListModel *m_rows = nullptr;
    ArbOppDetail *m_detail = nullptr;
    QWidget *m_detailBox = nullptr; // the card with its inset
    ContentUnavailable *m_empty = nullptr;
};

} // namespace vellandor
