#pragma once
// An item model over a list of rows that each carry a key, updated by key rather than reset:
// rows that left are removed, rows that came are inserted where they belong, rows that moved are
// moved, and rows whose content changed report dataChanged. The view's scroll position, its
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

    // Brings the rows to `next` (keys unique within it).
    void apply(std::vector<Row> next)
    {
        QHash<QString, int> wanted;
        wanted.reserve(qsizetype(next.size()));
        for (std::size_t i = 0; i < next.size(); ++i)
            wanted.insert(keyOf(next[i]), int(i));

        // Rows that left, from the back so the indexes stay valid.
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

        int changedFirst = -1, changedLast = -1;
        auto changed = [&](int row) {
            changedFirst = changedFirst < 0 ? row : std::min(changedFirst, row);
            changedLast = std::max(changedLast, row);
        };
        for (std::size_t i = 0; i < next.size(); ++i) {
            const QString key = keyOf(next[i]);
            if (i < m_rows.size() && keyOf(m_rows[i]) == key) {
                if (!(m_rows[i] == next[i])) {
                    m_rows[i] = std::move(next[i]);
                    changed(int(i));
                }
                continue;
            }
            int from = -1;
            for (std::size_t j = i + 1; j < m_rows.size(); ++j)
                if (keyOf(m_rows[j]) == key) {
                    from = int(j);
                    break;
                }
            if (from >= 0) {
                beginMoveRows({}, from, from, {}, int(i));
                Row moved = std::move(m_rows[std::size_t(from)]);
                m_rows.erase(m_rows.begin() + from);
                m_rows.insert(m_rows.begin() + std::ptrdiff_t(i), std::move(moved));
                endMoveRows();
                if (!(m_rows[i] == next[i])) {
                    m_rows[i] = std::move(next[i]);
                    changed(int(i));
                }
            } else {
                beginInsertRows({}, int(i), int(i));
                m_rows.insert(m_rows.begin() + std::ptrdiff_t(i), std::move(next[i]));
                endInsertRows();
            }
        }
        if (m_rows.size() > next.size()) { // only with repeated keys in `next`
            beginRemoveRows({}, int(next.size()), int(m_rows.size()) - 1);
            m_rows.resize(next.size());
            endRemoveRows();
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
