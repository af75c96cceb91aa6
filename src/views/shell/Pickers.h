#pragma once
// The two compact pickers of the toolbar. The contract picker is a button that opens a popup with
// a search field, a reload button, the venue's contracts (the current one checked, a watchlist
// star per row) and a count line; the keyboard works as expected there (type to filter, arrows
// move, Return picks, Escape closes). The language picker is a button with a menu of the six
// languages, each in its own name.

#include "app/AppModel.h"

#include <QAbstractListModel>
#include <QFrame>
#include <QPushButton>
#include <QStyledItemDelegate>
#include <vector>

class QLabel;
class QLineEdit;
class QListView;
class QMenu;
class QToolButton;

namespace vellandor {

// The contracts whose symbol contains `query` (trimmed, upper-cased), in list order; the whole
// list for an empty query. Returns indices into `list`.
std::vector<int> filterInstruments(const std::vector<Instrument> &list, const QString &query);

// The contract symbol a search names: trimmed, upper-cased, "USDT" added when it lacks it
// ("xrp" gives XRPUSDT). Empty unless it is letters and digits only.
QString typedSymbol(const QString &query);

// The first `limit` matches of the picker's list, with what each row shows.
class InstrumentListModel : public QAbstractListModel {
    Q_OBJECT
public:
    enum Role { CurrentRole = Qt::UserRole + 1, WatchedRole };
    static constexpr int rowLimit = 400;

    explicit InstrumentListModel(AppModel &model, QObject *parent = nullptr);

    void setQuery(const QString &query);
    QString query() const { return m_query; }
    void refresh(); // after the list, the current contract or the watchlist changed
    int matchCount() const { return int(m_matches.size()); }
    const Instrument *instrumentAt(int row) const;

    int rowCount(const QModelIndex &parent = {}) const override;
    QVariant data(const QModelIndex &index, int role) const override;

private:
    AppModel &m_model;
    QString m_query;
    std::vector<int> m_matches; // every match; the list shows the first rowLimit
};

class SymbolRowDelegate : public QStyledItemDelegate {
    Q_OBJECT
public:
    explicit SymbolRowDelegate(QObject *parent = nullptr) : QStyledItemDelegate(parent) {}
    void paint(QPainter *painter, const QStyleOptionViewItem &option, const QModelIndex &index) const override;
    QSize sizeHint(const QStyleOptionViewItem &option, const QModelIndex &index) const override;
    bool editorEvent(QEvent *event, QAbstractItemModel *model, const QStyleOptionViewItem &option,
                     const QModelIndex &index) override;
    bool helpEvent(QHelpEvent *event, QAbstractItemView *view, const QStyleOptionViewItem &option,
                   const QModelIndex &index) override;
    static QRect starRect(const QRect &row);
    void setStarTip(const QString &tip) { m_starTip = tip; }
    QString starTip() const { return m_starTip; }

signals:
    void starClicked(int row);
    void rowClicked(int row);

private:
    QString m_starTip;
};

// The popup of the contract picker.
class SymbolPopup : public QFrame {
    Q_OBJECT
public:
    SymbolPopup(AppModel &model, QWidget *parent = nullptr);

    QLineEdit *search() const { return m_search; }
    QToolButton *reloadButton() const { return m_reload; }
    QListView *list() const { return m_list; }
    QLabel *countLabel() const { return m_count; }
    // The line saying the venue's own list could not be read (only the built-in contracts show).
    QLabel *unreadLabel() const { return m_unread; }
    // While that list is missing: puts the searched contract on the watchlist, as its star would.
    QPushButton *watchTypedButton() const { return m_watchTyped; }
    InstrumentListModel *listModel() const { return m_listModel; }
    SymbolRowDelegate *rowDelegate() const { return m_delegate; }

    void openBelow(QWidget *anchor); // clears the search, shows, focuses the search
    void pick(int row);              // changes the desk's contract, closes
    void toggleStar(int row);        // adds or removes the row's symbol on the watchlist

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;

private:
    void retext();
    void refresh();
    AppModel &m_model;
    QLineEdit *m_search = nullptr;
    QToolButton *m_reload = nullptr;
    QListView *m_list = nullptr;
    QLabel *m_count = nullptr;
    QLabel *m_unread = nullptr;
    QPushButton *m_watchTyped = nullptr;
    InstrumentListModel *m_listModel = nullptr;
    SymbolRowDelegate *m_delegate = nullptr;
};

class SymbolPicker : public QPushButton {
    Q_OBJECT
public:
    explicit SymbolPicker(AppModel &model, QWidget *parent = nullptr);

    SymbolPopup *popup() const { return m_popup; }
    QString symbolText() const;
    bool isLoadingShown() const;

private:
    void refresh();
    AppModel &m_model;
    QWidget *m_spinner = nullptr;
    QLabel *m_symbol = nullptr;
    SymbolPopup *m_popup = nullptr;
};

class LanguagePicker : public QPushButton {
    Q_OBJECT
public:
    explicit LanguagePicker(AppModel &model, QWidget *parent = nullptr);

    QMenu *languageMenu() const { return m_menu; }
    QString languageText() const;

private:
    void refresh();
    AppModel &m_model;
    QLabel *m_name = nullptr;
    QMenu *m_menu = nullptr;
};

} // namespace vellandor
