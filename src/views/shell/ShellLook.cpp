#include "views/shell/ShellLook.h"

#include "views/kit/Theme.h"

#include <QLabel>
#include <QLayout>

#include <algorithm>

namespace vellandor::ShellLook {

void sheetTitle(QLabel *label)
{
    label->setTextFormat(Qt::PlainText);
    label->setFont(Theme::sans(17, QFont::DemiBold));
}

void secondary(QLabel *label)
{
    label->setTextFormat(Qt::PlainText);
    colour(label, Tone::secondary);
}

void callout(QLabel *label)
{
    label->setTextFormat(Qt::PlainText);
    label->setFont(Theme::sans(12));
    colour(label, Tone::secondary);
}

void colour(QWidget *widget, Tone tone)
{
    QColor color;
    switch (tone) {
    case Tone::primary: color = Theme::text(); break;
    case Tone::secondary: color = Theme::secondary(); break;
    case Tone::bid: color = Palette::bid(); break;
    case Tone::ask: color = Palette::ask(); break;
    }
    QPalette palette = widget->palette();
    palette.setColor(QPalette::WindowText, color);
    palette.setColor(QPalette::Text, color);
    widget->setPalette(palette);
}

void fitHeight(QWidget *sheet)
{
    if (QLayout *column = sheet->layout()) {
        column->activate();
        if (column->hasHeightForWidth())
            sheet->resize(sheet->width(),
                          std::max(column->totalHeightForWidth(sheet->width()), column->totalMinimumSize().height()));
    }
}

} // namespace vellandor::ShellLook
