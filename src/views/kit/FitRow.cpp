#include "views/kit/FitRow.h"

#include <QWidget>

#include <algorithm>

namespace vellandor {

FitRow::FitRow(QWidget *parent) : QLayout(parent)
{
    setContentsMargins(0, 0, 0, 0);
}

FitRow::~FitRow()
{
    while (QLayoutItem *item = takeAt(0))
        delete item;
}

void FitRow::addWidget(QWidget *widget, int stretch)
{
    addChildWidget(widget);
    m_entries.push_back({new QWidgetItemV2(widget), std::max(stretch, 0)});
    invalidate();
}

void FitRow::addItem(QLayoutItem *item)
{
    m_entries.push_back({item, 0});
    invalidate();
}

int FitRow::count() const
{
    return int(m_entries.size());
}

QLayoutItem *FitRow::itemAt(int index) const
{
    return index >= 0 && index < count() ? m_entries[std::size_t(index)].item : nullptr;
}

QLayoutItem *FitRow::takeAt(int index)
{
    if (index < 0 || index >= count())
        return nullptr;
    QLayoutItem *item = m_entries[std::size_t(index)].item;
    m_entries.erase(m_entries.begin() + index);
    invalidate();
    return item;
}

Qt::Orientations FitRow::expandingDirections() const
{
    return Qt::Horizontal;
}

std::vector<FitRow::Entry> FitRow::shown() const
{
    std::vector<Entry> out;
    for (const Entry &e : m_entries)
        if (!e.item->isEmpty())
            out.push_back(e);
    return out;
}

int FitRow::gap() const
{
    const int s = spacing();
    return s >= 0 ? s : 6;
}

int FitRow::rowWidth() const
{
    const std::vector<Entry> items = shown();
    int w = 0;
    for (const Entry &e : items)
        w += e.item->sizeHint().width();
    return w + gap() * std::max(int(items.size()) - 1, 0);
}

bool FitRow::stacksAt(int width) const
{
    const QMargins m = contentsMargins();
    return rowWidth() > width - m.left() - m.right();
}

int FitRow::heightForWidth(int width) const
{
    const QMargins m = contentsMargins();
    const int inner = width - m.left() - m.right();
    const std::vector<Entry> items = shown();
    auto heightOf = [](const Entry &e, int w) {
        return e.item->hasHeightForWidth() ? e.item->heightForWidth(w) : e.item->sizeHint().height();
    };
    int h = 0;
    if (stacksAt(width)) {
        for (const Entry &e : items)
            h += heightOf(e, inner);
        h += gap() * std::max(int(items.size()) - 1, 0);
    } else {
        for (const Entry &e : items)
            h = std::max(h, heightOf(e, e.item->sizeHint().width()));
    }
    return h + m.top() + m.bottom();
}

QSize FitRow::sizeHint() const
{
    const QMargins m = contentsMargins();
    int h = 0;
    for (const Entry &e : shown())
        h = std::max(h, e.item->sizeHint().height());
    return {rowWidth() + m.left() + m.right(), h + m.top() + m.bottom()};
}

QSize FitRow::minimumSize() const
{
    // Stacked, the narrowest the row can be is its widest control's own minimum.
    const QMargins m = contentsMargins();
    int w = 0;
    int h = 0;
    for (const Entry &e : shown()) {
        w = std::max(w, e.item->minimumSize().width());
        h = std::max(h, e.item->minimumSize().height());
    }
    return {w + m.left() + m.right(), h + m.top() + m.bottom()};
}

void FitRow::setGeometry(const QRect &rect)
{
    QLayout::setGeometry(rect);
    const QRect area = rect.marginsRemoved(contentsMargins());
    const std::vector<Entry> items = shown();
    if (items.empty())
        return;
    if (stacksAt(rect.width())) {
        int y = area.top();
        for (const Entry &e : items) {
            const int h = e.item->hasHeightForWidth() ? e.item->heightForWidth(area.width())
                                                      : e.item->sizeHint().height();
            e.item->setGeometry(QRect(area.left(), y, area.width(), h));
            y += h + gap();
        }
        return;
    }
    int stretches = 0;
    for (const Entry &e : items)
        stretches += e.stretch;
    const int spare = std::max(area.width() - rowWidth(), 0);
    int x = area.left();
    int given = 0;
    int seen = 0;
    for (std::size_t i = 0; i < items.size(); ++i) {
        const Entry &e = items[i];
        int w = e.item->sizeHint().width();
        if (stretches > 0 && e.stretch > 0) {
            // The last stretched control takes what rounding left over.
            seen += e.stretch;
            const int share = seen == stretches ? spare - given : spare * e.stretch / stretches;
            given += share;
            w += share;
        }
        const int h = std::min(e.item->sizeHint().height(), area.height());
        e.item->setGeometry(QRect(x, area.top() + (area.height() - h) / 2, w, h));
        x += w + gap();
    }
}

} // namespace vellandor
