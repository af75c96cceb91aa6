#pragma once
// A row of controls that stands them one under the other when the row is too narrow to show each
// of them whole: a long translation ("Шаг в тиках: 2") then costs a line of height, never the
// words of a label. Side by side, each control gets the width it asks for and the spare width
// goes to the controls with a stretch, by their stretch; stacked, each takes the full width.

#include <QLayout>
#include <vector>

namespace vellandor {

class FitRow : public QLayout {
public:
    explicit FitRow(QWidget *parent = nullptr);
    ~FitRow() override;

    void addWidget(QWidget *widget, int stretch = 0);
    // Whether a row `width` wide (margins included) stands its controls one under the other.
    bool stacksAt(int width) const;

    void addItem(QLayoutItem *item) override;
    int count() const override;
    QLayoutItem *itemAt(int index) const override;
    QLayoutItem *takeAt(int index) override;
    Qt::Orientations expandingDirections() const override;
    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;
    QSize sizeHint() const override;
    QSize minimumSize() const override;
    void setGeometry(const QRect &rect) override;

private:
    struct Entry {
        QLayoutItem *item;
        int stretch;
    };
    std::vector<Entry> shown() const; // the entries of visible controls
    int gap() const;
    int rowWidth() const; // side by side, each at its asked width, without margins
    std::vector<Entry> m_entries;
};

} // namespace vellandor
