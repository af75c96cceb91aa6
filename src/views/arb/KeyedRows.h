#pragma once
// An item model over a list of rows that each carry a key, updated by key rather than reset:
// rows that left are removed, rows that came are inserted, rows that moved are moved by a layout
// change, and rows whose content changed report dataChanged. The view's scroll position, its
// persistent indexes and any widgets placed in its cells follow their rows through a refresh.

#include <QAbstractTableModel>
#include <QHash>
#include <QString>

#include <algorithm>
#include <vector>

namespace vellandor {

template <typename Row> class KeyedRowsModel : public QAbstractTableModel {
public:
    using QAbstractTableModel::QAbstractTableModel;

    int rowCount(const QModelIndex &parent = {}) const override { return parent.isValid() ? 0 : int(m_rows.size()); }

    const std::vector<Row> &rows() const { return m_rows; }
    const Row *rowAt(int row) const
    {
        return row >= 0 && row < int(m_rows.size()) ? &m_rows[std::size_t(row)] : nullptr;
    }
    int indexOfKey(const QString &key) const
    {
        for (std::size_t i = 0; i < m_rows.size(); ++i)
            if (keyOf(m_rows[i]) == key)
                return int(i);
        return -1;
    }

    // Brings the rows to `next`. Rows that left are removed and rows that came are inserted;
    // when the kept rows changed order, one layout change moves them all (persistent indexes
    // follow); otherwise only the rows whose content changed report dataChanged. Linear in the
    // number of rows. A key repeated within `next` keeps its first row.
    void apply(std::vector<Row> next)
    {
        QHash<QString, int> wanted;
        wanted.reserve(qsizetype(next.size()));
        {
            std::vector<Row> unique;
            unique.reserve(next.size());
            for (Row &row : next)
                if (!wanted.contains(keyOf(row))) {
                    wanted.insert(keyOf(row), int(unique.size()));
                    unique.push_back(std::move(row));
                }
            next = std::move(unique);
        }

        // Rows that left, from the back so the indexes stay valid, a run at a time.
        for (int i = int(m_rows.size()) - 1; i >= 0; --i) {
            if (wanted.contains(keyOf(m_rows[std::size_t(i)])))
                continue;
            int first = i;
            while (first > 0 && !wanted.contains(keyOf(m_rows[std::size_t(first - 1)])))
                --first;
            beginRemoveRows({}, first, i);
            m_rows.erase(m_rows.begin() + first, m_rows.begin() + i + 1);
            endRemoveRows();
            i = first;
        }

        // Rows that came: appended in the order of `next`; the layout step below puts them in place.
        QHash<QString, int> present;
        present.reserve(qsizetype(m_rows.size()));
        for (std::size_t i = 0; i < m_rows.size(); ++i)
            present.insert(keyOf(m_rows[i]), int(i));
        std::vector<int> fresh;
        for (std::size_t i = 0; i < next.size(); ++i)
            if (!present.contains(keyOf(next[i])))
                fresh.push_back(int(i));
        if (!fresh.empty()) {
            const int first = int(m_rows.size());
            beginInsertRows({}, first, first + int(fresh.size()) - 1);
            for (int i : fresh)
                m_rows.push_back(next[std::size_t(i)]);
            endInsertRows();
        }

        bool inOrder = true;
        for (std::size_t i = 0; i < next.size() && inOrder; ++i)
            inOrder = keyOf(m_rows[i]) == keyOf(next[i]);
        if (!inOrder) {
            emit layoutAboutToBeChanged({}, QAbstractItemModel::VerticalSortHint);
            const QModelIndexList from = persistentIndexList();
            QModelIndexList to;
            to.reserve(from.size());
            for (const QModelIndex &index : from) {
                const int row = wanted.value(keyOf(m_rows[std::size_t(index.row())]), -1);
                to << (row < 0 ? QModelIndex() : this->index(row, index.column()));
            }
            changePersistentIndexList(from, to);
            m_rows = std::move(next);
            emit layoutChanged({}, QAbstractItemModel::VerticalSortHint); // every row is drawn again
            return;
        }

        int changedFirst = -1, changedLast = -1;
        for (std::size_t i = 0; i < next.size(); ++i) {
            if (m_rows[i] == next[i])
                continue;
            m_rows[i] = std::move(next[i]);
            changedFirst = changedFirst < 0 ? int(i) : changedFirst;
            changedLast = int(i);
        }
        if (changedFirst >= 0)
            emit dataChanged(index(changedFirst, 0), index(changedLast, std::max(0, columnCount() - 1)));
    }

    // Every row's look changed (a language switch): one dataChanged over all rows.
    void restyle()
    {
        if (!m_rows.empty())
            emit dataChanged(index(0, 0), index(int(m_rows.size()) - 1, std::max(0, columnCount() - 1)));
        emit headerDataChanged(Qt::Horizontal, 0, std::max(0, columnCount() - 1));
    }

protected:
    virtual QString keyOf(const Row &row) const = 0;

private:
    std::vector<Row> m_rows;
};

} // namespace vellandor
