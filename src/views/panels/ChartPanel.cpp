#include "views/panels/ChartPanel.h"

#include "app/AppModel.h"
#include "services/Fmt.h"
#include "views/kit/Controls.h"
#include "views/kit/Theme.h"
#include "views/panels/ChartCanvas.h"

#include <QAbstractButton>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPaintEvent>
#include <QPainterPath>
#include <QPushButton>
#include <QToolButton>
#include <QVBoxLayout>

#include <algorithm>

namespace vellandor {

namespace {

QString colourCss(const QColor &c)
{
    return QStringLiteral("rgba(%1,%2,%3,%4)").arg(c.red()).arg(c.green()).arg(c.blue()).arg(c.alphaF());
}

void styleLabel(QLabel *label, const QFont &font, const QColor &colour)
{
    // Inside a button a label would take the button's text role; it keeps its own.
    if (label->foregroundRole() != QPalette::WindowText)
        label->setForegroundRole(QPalette::WindowText);
    if (label->font() != font)
        label->setFont(font);
    if (label->palette().color(QPalette::WindowText) != colour) {
        QPalette pal = label->palette();
        pal.setColor(QPalette::WindowText, colour);
        label->setPalette(pal);
    }
}

QFrame *divider(QWidget *parent)
{
    auto *line = new QFrame(parent);
    line->setFixedHeight(1);
    line->setStyleSheet(QStringLiteral("background: %1; border: none;").arg(colourCss(Theme::separator())));
    return line;
}

// The header's wide click target: its children draw the label, it draws nothing itself.
class HeaderButton : public QAbstractButton {
public:
    using QAbstractButton::QAbstractButton;

protected:
    void paintEvent(QPaintEvent *) override {}
};

const std::array<ChartInterval, 4> &intervals()
{
    static const std::array<ChartInterval, 4> all = {ChartInterval::m1, ChartInterval::m5, ChartInterval::m15,
                                                     ChartInterval::h1};
    return all;
}

} // namespace

ChartPanel::ChartPanel(AppModel &model, QWidget *parent)
    : QWidget(parent)
    , m_model(model)
{
    setObjectName(QStringLiteral("chartPanel"));
    setAttribute(Qt::WA_TranslucentBackground, false);
    auto *outer = new QVBoxLayout(this);
    outer->setContentsMargins(margin, margin, margin, margin);
    outer->setSpacing(0);

    // Header: one wide button (chevron, title, click-mode caption) and the Show/Hide button.
    auto *headerRow = new QWidget(this);
    auto *headerLayout = new QHBoxLayout(headerRow);
    headerLayout->setContentsMargins(10, 7, 10, 7);
    headerLayout->setSpacing(8);
    m_header = new HeaderButton(headerRow);
    m_header->setObjectName(QStringLiteral("chartHeader"));
    m_header->setFocusPolicy(Qt::NoFocus);
    m_header->setCursor(Qt::PointingHandCursor);
    m_header->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    auto *label = new QHBoxLayout(m_header);
    label->setContentsMargins(0, 0, 0, 0);
    label->setSpacing(8);
    m_chevron = new QLabel(m_header);
    m_chevron->setObjectName(QStringLiteral("chartChevron"));
    m_chevron->setFixedWidth(10);
    m_title = new QLabel(m_header);
    m_title->setObjectName(QStringLiteral("chartTitle"));
    QFont titleFont = Theme::sans(10, QFont::DemiBold);
    titleFont.setLetterSpacing(QFont::AbsoluteSpacing, 0.6);
    styleLabel(m_title, titleFont, Theme::secondary());
    m_caption = new QLabel(m_header);
    m_caption->setObjectName(QStringLiteral("chartCaption"));
    for (QLabel *l : {m_chevron, m_title, m_caption})
        l->setAttribute(Qt::WA_TransparentForMouseEvents);
    label->addWidget(m_chevron);
    label->addWidget(m_title);
    label->addWidget(m_caption);
    label->addStretch(1);
    m_header->setMinimumHeight(16);
    headerLayout->addWidget(m_header, 1);
    m_toggle = new QPushButton(headerRow);
    m_toggle->setObjectName(QStringLiteral("chartToggle"));
    m_toggle->setFocusPolicy(Qt::NoFocus);
    m_toggle->setFont(Theme::sans(10));
    m_toggle->setCursor(Qt::PointingHandCursor);
    headerLayout->addWidget(m_toggle);
    outer->addWidget(headerRow);

    // Body: only while expanded.
    m_body = new QWidget(this);
    m_body->setObjectName(QStringLiteral("chartBody"));
    auto *body = new QVBoxLayout(m_body);
    body->setContentsMargins(0, 0, 0, 0);
    body->setSpacing(0);
    body->addWidget(divider(m_body));

    auto *toolbar = new QHBoxLayout;
    toolbar->setContentsMargins(10, 6, 10, 6);
    toolbar->setSpacing(8);
    m_tfLabel = new QLabel(m_body);
    m_tfLabel->setObjectName(QStringLiteral("chartTfLabel"));
    styleLabel(m_tfLabel, Theme::sans(10), Theme::secondary());
    toolbar->addWidget(m_tfLabel);
    QStringList titles;
    for (ChartInterval i : intervals())
        titles << rawValue(i);
    m_interval = new SegmentedControl(titles, m_body);
    m_interval->setObjectName(QStringLiteral("chartInterval"));
    m_interval->setMaximumWidth(220);
    toolbar->addWidget(m_interval);
    m_readout = new QLabel(m_body);
    m_readout->setObjectName(QStringLiteral("chartReadout"));
    m_readout->setMinimumWidth(80);
    toolbar->addWidget(m_readout);
    toolbar->addStretch(1);
    m_spinner = new Spinner(12, m_body);
    m_spinner->setObjectName(QStringLiteral("chartSpinner"));
    toolbar->addWidget(m_spinner);
    m_refresh = new QToolButton(m_body);
    m_refresh->setObjectName(QStringLiteral("chartRefresh"));
    m_refresh->setFocusPolicy(Qt::NoFocus);
    m_refresh->setAutoRaise(true);
    m_refresh->setFont(Theme::sans(10, QFont::DemiBold));
    m_refresh->setCursor(Qt::PointingHandCursor);
    toolbar->addWidget(m_refresh);
    body->addLayout(toolbar);
    body->addWidget(divider(m_body));

    m_canvas = new ChartCanvas(m_model, m_body);
    // Under the canvas: the desk's window colour and the middle of this card.
    m_canvas->setBackdrop([this](QPainter &p, const QRect &dirty) {
        const QPoint at = m_canvas->mapTo(this, QPoint(0, 0));
        const QRect area = dirty.translated(at);
        p.translate(-at);
        paintCard(p, area, true);
    });
    body->addWidget(m_canvas, 1);

    m_hint = new QLabel(m_body);
    m_hint->setObjectName(QStringLiteral("chartHint"));
    m_hint->setContentsMargins(10, 3, 10, 6);
    styleLabel(m_hint, Theme::sans(9), Theme::tertiary());
    body->addWidget(m_hint);
    outer->addWidget(m_body, 1);

    connect(m_header, &QAbstractButton::clicked, this, [this] { m_model.toggleChartExpanded(); });
    connect(m_toggle, &QPushButton::clicked, this, [this] { m_model.toggleChartExpanded(); });
    connect(m_refresh, &QToolButton::clicked, this, [this] { m_model.reloadCandles(); });
    connect(m_interval, &SegmentedControl::activated, this, [this](int index) {
        if (index >= 0 && index < int(intervals().size()))
            m_model.setChartInterval(intervals()[std::size_t(index)]);
        syncInterval();
    });

    connect(&m_model, &AppModel::chartExpandedChanged, this, &ChartPanel::syncExpanded);
    connect(&m_model, &AppModel::oneClickChanged, this, &ChartPanel::retranslate);
    connect(&m_model, &AppModel::languageChanged, this, &ChartPanel::retranslate);
    connect(&m_model, &AppModel::candlesLoadingChanged, this, &ChartPanel::syncLoading);
    connect(&m_model, &AppModel::candlesChanged, this, &ChartPanel::syncReadout);
    connect(&m_model, &AppModel::instrumentChanged, this, &ChartPanel::syncReadout);
    connect(m_canvas, &ChartCanvas::hoverChanged, this, &ChartPanel::syncReadout);
    // An interval change (not the first showing) reloads, and only while expanded.
    connect(&m_model, &AppModel::chartIntervalChanged, this, [this] {
        syncInterval();
        if (m_model.chartExpanded())
            m_model.reloadCandles();
    });

    syncInterval();
    syncLoading();
    syncReadout();
    syncExpanded();
}

void ChartPanel::retranslate()
{
    const bool expanded = m_model.chartExpanded();
    m_title->setText(m_model.t(QStringLiteral("panel.chart")).toUpper());
    if (expanded) {
        m_caption->setText(m_model.t(m_model.oneClick() ? QStringLiteral("chart.clickSend") : QStringLiteral("chart.clickArm")));
        styleLabel(m_caption, Theme::mono(10), Theme::secondary());
        m_toggle->setText(m_model.t(QStringLiteral("chart.hide")));
        m_toggle->setToolTip(m_model.t(QStringLiteral("chart.hide")));
    } else {
        m_caption->setText(m_model.t(QStringLiteral("chart.show")));
        styleLabel(m_caption, Theme::sans(10, QFont::Medium), Theme::tertiary());
        m_toggle->setText(m_model.t(QStringLiteral("chart.show")));
        m_toggle->setToolTip(QString());
    }
    m_chevron->setPixmap(icon(expanded ? QStringLiteral("chevron.down") : QStringLiteral("chevron.right"), Theme::secondary())
                             .pixmap(QSize(10, 10), devicePixelRatioF()));
    m_tfLabel->setText(m_model.t(QStringLiteral("chart.tf")));
    m_refresh->setText(m_model.t(QStringLiteral("chart.refresh")));
    m_hint->setText(m_model.t(QStringLiteral("chart.hint")));
}

void ChartPanel::syncExpanded()
{
    m_body->setVisible(m_model.chartExpanded());
    retranslate();
    // Collapsed, the panel is one header line; the desk's layout gives the height back.
    setSizePolicy(QSizePolicy::Preferred, m_model.chartExpanded() ? QSizePolicy::Expanding : QSizePolicy::Maximum);
    updateGeometry();
    update();
}

void ChartPanel::syncInterval()
{
    const auto &all = intervals();
    const auto it = std::find(all.begin(), all.end(), m_model.chartInterval());
    m_interval->setCurrentIndex(it == all.end() ? -1 : int(it - all.begin()));
}

void ChartPanel::syncLoading()
{
    const bool loading = m_model.candlesLoading();
    m_spinner->setVisible(loading);
    m_refresh->setVisible(!loading);
}

void ChartPanel::syncReadout()
{
    if (const auto hover = m_canvas->hoverPrice()) {
        setTextIfChanged(m_readout, Fmt::price(*hover, m_model.instrument()));
        styleLabel(m_readout, Theme::mono(11, QFont::DemiBold), Theme::secondary());
    } else if (!m_model.candles().empty()) {
        const Candle &newest = m_model.candles().back();
        setTextIfChanged(m_readout, Fmt::price(newest.close, m_model.instrument()));
        styleLabel(m_readout, Theme::mono(11, QFont::Medium), newest.close >= newest.open ? Palette::bid() : Palette::ask());
    } else {
        m_readout->clear();
    }
}

void ChartPanel::paintEvent(QPaintEvent *event)
{
    QPainter p(this);
    paintCard(p, event->rect(), false);
}

void ChartPanel::paintCard(QPainter &p, const QRect &dirty, bool withWindow) const
{
    // The card with its border inside the outline; a repaint of the middle draws only that.
    const QRect card = rect().adjusted(margin, margin, -margin, -margin);
    const QColor border = Palette::line();
    const QColor fill = Theme::withAlpha(Theme::window(), 0.6);
    if (!withWindow) {
        Theme::paintCard(p, card, radius, fill, &border, dirty);
        return;
    }
    // The desk's window colour under the card too. Within the straight middle the card's fill
    // over it is one opaque colour: a plain fill instead of a blend.
    const QRect middle(card.left(), card.top() + radius, card.width(), card.height() - 2 * radius);
    if (middle.contains(dirty & card) && card.contains(dirty)) {
        Theme::paintCard(p, card, radius, Theme::over(fill, Theme::window()), &border, dirty);
        return;
    }
    p.fillRect(dirty, Theme::window());
    Theme::paintCard(p, card, radius, fill, &border, dirty);
}

} // namespace vellandor
