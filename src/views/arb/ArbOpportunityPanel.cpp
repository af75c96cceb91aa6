#include "views/arb/ArbOpportunityPanel.h"

#include "views/arb/ArbViewText.h"
#include "views/kit/Controls.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QListView>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QStackedWidget>
#include <QVBoxLayout>

namespace vellandor {

namespace {

QLabel *label(const QFont &font, const QColor &color, QWidget *parent, const char *name = nullptr)
{
    auto *l = new QLabel(parent);
    if (name)
        l->setObjectName(QString::fromLatin1(name));
    l->setTextFormat(Qt::PlainText); // venue symbols and texts, shown as written
    l->setFont(font);
    QPalette p = l->palette();
    p.setColor(QPalette::WindowText, color);
    l->setPalette(p);
    return l;
}

QString sideText(const ArbModel &model, Side side)
{
    return model.t(QStringLiteral("side.") + rawValue(side));
}

QString marketText(const ArbModel &model, ArbMarket market)
{
    return model.t(textKey(market));
}

} // namespace

// --- List model and row ------------------------------------------------------------------------

QVariant ArbOppListModel::data(const QModelIndex &index, int role) const
{
    const ArbOpportunity *o = rowAt(index.row());
    if (!o)
        return {};
    if (role == Qt::DisplayRole)
        return o->symbol;
    if (role == idRole)
        return o->id;
    return {};
}

ArbOppRowDelegate::ArbOppRowDelegate(ArbModel &model, QObject *parent)
    : QStyledItemDelegate(parent),
      m_model(model),
      m_netFont(Theme::mono(11, QFont::DemiBold)),
      m_scoreFont(Theme::mono(9, QFont::Medium)),
      m_symbolFont(Theme::mono(12, QFont::DemiBold)),
      m_badgeFont(Theme::sans(9, QFont::Bold)),
      m_noteFont(Theme::sans(10))
{
}

QSize ArbOppRowDelegate::sizeHint(const QStyleOptionViewItem &, const QModelIndex &) const
{
    return {200, rowHeight};
}

void ArbOppRowDelegate::paint(QPainter *p, const QStyleOptionViewItem &option, const QModelIndex &index) const
{
    const auto *rows = static_cast<const ArbOppListModel *>(index.model());
    const ArbOpportunity *o = rows->rowAt(index.row());
    if (!o)
        return;
    const AppLanguage lang = m_model.language();
    p->save();
    p->setRenderHint(QPainter::Antialiasing);
    const QRect r = option.rect.adjusted(8, 1, -8, -1);
    if (m_model.selectedOpportunityID() == o->id) {
        p->setPen(Qt::NoPen);
        p->setBrush(Theme::withAlpha(Theme::accent(), 0.12));
        p->drawRoundedRect(QRectF(r), 6, 6);
    }
    const QRect inner = r.adjusted(10, 5, -10, -5);

    // Right column: net rate over the score.
    const QFont &netFont = m_netFont;
    const QFont &scoreFont = m_scoreFont;
    const QString net = arbview::netText(*o, lang);
    const QString score = arbview::scoreText(*o, lang);
    const int rightWidth = std::max(QFontMetrics(netFont).horizontalAdvance(net),
                                    QFontMetrics(scoreFont).horizontalAdvance(score));
    const int half = inner.height() / 2;
    p->setFont(netFont);
    p->setPen(arbview::signColor(o->netApr * 100.0, 0));
    p->drawText(QRect(inner.right() - rightWidth, inner.top(), rightWidth, half), Qt::AlignRight | Qt::AlignBottom, net);
    p->setFont(scoreFont);
    p->setPen(Theme::secondary());
    p->drawText(QRect(inner.right() - rightWidth, inner.top() + half + 2, rightWidth, inner.height() - half - 2),
                Qt::AlignRight | Qt::AlignTop, score);

    // Left column: symbol and kind badge over the note.
    const int leftWidth = std::max(0, inner.width() - rightWidth - 10);
    const QFont &symbolFont = m_symbolFont;
    const QString symbol = arbview::symbolLabel(o->symbol);
    p->setFont(symbolFont);
    p->setPen(Theme::text());
    const QFontMetrics sm(symbolFont);
    const QRect symbolRect(inner.left(), inner.top(), std::min(leftWidth, sm.horizontalAdvance(symbol)), half);
    p->drawText(symbolRect, Qt::AlignLeft | Qt::AlignBottom, symbol);
    const QFont &badgeFont = m_badgeFont;
    const QString kind = m_model.t(textKey(o->kind));
    const QFontMetrics bm(badgeFont);
    const QRect badge(symbolRect.right() + 1 + 6, symbolRect.bottom() - bm.height() - 1, bm.horizontalAdvance(kind) + 10,
                      bm.height() + 2);
    p->setPen(Qt::NoPen);
    p->setBrush(Theme::withAlpha(Theme::secondary(), 0.15));
    p->drawRoundedRect(QRectF(badge), 3, 3);
    p->setFont(badgeFont);
    p->setPen(Theme::secondary());
    p->drawText(badge, Qt::AlignCenter, kind);
    const QFont &noteFont = m_noteFont;
    p->setFont(noteFont);
    p->drawText(QRect(inner.left(), inner.top() + half + 2, leftWidth, inner.height() - half - 2),
                Qt::AlignLeft | Qt::AlignTop, QFontMetrics(noteFont).elidedText(o->note, Qt::ElideRight, leftWidth));
    p->restore();
}

// --- Detail card -------------------------------------------------------------------------------

ArbOppDetail::ArbOppDetail(ArbModel &model, QWidget *parent) : QFrame(parent), m_model(model)
{
    setObjectName(QStringLiteral("oppDetail"));
    auto *l = new QVBoxLayout(this);
    l->setContentsMargins(8, 8, 8, 8);
    l->setSpacing(6);
    auto *header = new QHBoxLayout;
    m_legsTitle = label(Theme::sans(11), Theme::secondary(), this, "legsTitle");
    m_metrics = label(Theme::mono(10, QFont::Medium), Theme::secondary(), this, "detailMetrics");
    header->addWidget(m_legsTitle);
    header->addStretch(1);
    header->addWidget(m_metrics);
    l->addLayout(header);
    m_legs = new QVBoxLayout;
    m_legs->setSpacing(4);
    l->addLayout(m_legs);
    auto *buttons = new QHBoxLayout;
    m_dismiss = new QPushButton(this);
    m_dismiss->setObjectName(QStringLiteral("dismissButton"));
    m_dismiss->setFont(Theme::sans(11));
    m_open = new QPushButton(this);
    m_open->setObjectName(QStringLiteral("openPaperButton"));
    m_open->setFocusPolicy(Qt::NoFocus); // opens a book on the click only
    m_dismiss->setFocusPolicy(Qt::NoFocus);
    m_open->setFont(Theme::sans(11, QFont::DemiBold));
    QPalette op = m_open->palette();
    op.setColor(QPalette::Button, Theme::accent());
    op.setColor(QPalette::ButtonText, Theme::white());
    m_open->setPalette(op);
    buttons->addWidget(m_dismiss);
    buttons->addStretch(1);
    buttons->addWidget(m_open);
    l->addLayout(buttons);

    connect(m_dismiss, &QPushButton::clicked, this, [this] {
        m_model.setSelectedOpportunityID(std::nullopt);
        m_model.setSelectedOpportunity(std::nullopt);
    });
    connect(m_open, &QPushButton::clicked, this, [this] {
        if (m_opp)
            m_model.open(*m_opp);
    });
    retext();
}

void ArbOppDetail::setOpportunity(const ArbOpportunity &opp)
{
    m_opp = opp;
    const QString metrics = arbview::detailText(opp, m_model.language());
    if (m_metrics->text() != metrics)
        m_metrics->setText(metrics);
    QStringList ids;
    for (const ArbLegSpec &leg : opp.legs)
        ids << leg.id;
    if (ids != m_legIDs) {
        m_legIDs = ids;
        rebuildLegs();
    }
}

void ArbOppDetail::retext()
{
    m_legsTitle->setText(m_model.t(QStringLiteral("arb.legs")));
    m_dismiss->setText(m_model.t(QStringLiteral("ui.dismiss")));
    m_open->setText(m_model.t(QStringLiteral("arb.openPaper")));
    if (m_opp) {
        m_metrics->setText(arbview::detailText(*m_opp, m_model.language()));
        rebuildLegs();
    }
}

void ArbOppDetail::rebuildLegs()
{
    while (QLayoutItem *item = m_legs->takeAt(0)) {
        if (QLayout *row = item->layout()) {
            while (QLayoutItem *inner = row->takeAt(0)) {
                delete inner->widget();
                delete inner;
            }
        }
        delete item;
    }
    if (!m_opp)
        return;
    for (const ArbLegSpec &leg : m_opp->legs) {
        auto *row = new QHBoxLayout;
        row->setSpacing(8);
        auto *venue = label(Theme::sans(11), Theme::text(), this, "legVenue");
        venue->setText(displayName(leg.venue));
        venue->setFixedWidth(72);
        auto *market = label(Theme::sans(11), Theme::text(), this, "legMarket");
        market->setText(marketText(m_model, leg.market));
        market->setFixedWidth(40);
        market->setAlignment(Qt::AlignCenter);
        auto *side = label(Theme::sans(11), leg.side == Side::buy ? Palette::bid() : Palette::ask(), this, "legSide");
        side->setText(sideText(m_model, leg.side));
        auto *symbol = label(Theme::mono(11, QFont::Medium), Theme::text(), this, "legSymbol");
        symbol->setText(leg.symbol);
        row->addWidget(venue);
        row->addWidget(market);
        row->addWidget(side);
        row->addWidget(symbol);
        row->addStretch(1);
        m_legs->addLayout(row);
    }
}

int ArbOppDetail::legCount() const
{
    return m_legs->count();
}

QStringList ArbOppDetail::legTexts(int i) const
{
    QStringList out;
    QLayoutItem *item = m_legs->itemAt(i);
    QLayout *row = item ? item->layout() : nullptr;
    if (!row)
        return out;
    for (int k = 0; k < row->count(); ++k)
        if (auto *l = qobject_cast<QLabel *>(row->itemAt(k)->widget()))
            out << l->text();
    return out;
}

void ArbOppDetail::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    p.setBrush(Theme::withAlpha(Theme::secondary(), 0.08));
    p.drawRoundedRect(QRectF(rect()), 6, 6);
}

// --- Panel -------------------------------------------------------------------------------------

int ArbOpportunityPanel::segmentOf(const std::optional<ArbStrategyKind> &kind)
{
    return kind ? int(*kind) + 1 : 0;
}

std::optional<ArbStrategyKind> ArbOpportunityPanel::kindOf(int segment)
{
    if (segment <= 0 || segment > int(EnumInfo<ArbStrategyKind>::count))
        return std::nullopt;
    return allCases<ArbStrategyKind>()[std::size_t(segment - 1)];
}

ArbOpportunityPanel::ArbOpportunityPanel(ArbModel &model, QWidget *parent) : Panel(QString(), parent), m_model(model)
{
    setObjectName(QStringLiteral("opportunityPanel"));
    auto *pickerRow = new QWidget(this);
    auto *pl = new QHBoxLayout(pickerRow);
    pl->setContentsMargins(8, 8, 8, 8);
    m_picker = new SegmentedControl(pickerRow);
    m_picker->setObjectName(QStringLiteral("kindPicker"));
    m_picker->setFocusPolicy(Qt::NoFocus);
    pl->addWidget(m_picker);
    connect(m_picker, &SegmentedControl::activated, this, [this](int segment) {
        m_model.setKindFilter(kindOf(segment));
        m_picker->setCurrentIndex(segmentOf(m_model.kindFilter()));
    });

    m_stack = new QStackedWidget(this);
    auto *listPage = new QWidget(this);
    auto *ll = new QVBoxLayout(listPage);
    ll->setContentsMargins(0, 0, 0, 0);
    ll->setSpacing(0);
    m_rows = new ArbOppListModel(this);
    m_list = new QListView(listPage);
    m_list->setObjectName(QStringLiteral("oppList"));
    m_list->setModel(m_rows);
    m_list->setItemDelegate(new ArbOppRowDelegate(m_model, m_list));
    m_list->setSelectionMode(QAbstractItemView::NoSelection); // the model holds the selection
    m_list->setFocusPolicy(Qt::NoFocus);
    m_list->setUniformItemSizes(true);
    m_list->setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    m_list->setFrameShape(QFrame::NoFrame);
    m_list->viewport()->setAutoFillBackground(false);
    m_list->setAutoFillBackground(false);
    m_list->setStyleSheet(QString()); // the dark palette's own look
    connect(m_list, &QListView::clicked, this, [this](const QModelIndex &index) {
        const ArbOpportunity *o = m_rows->rowAt(index.row());
        if (!o)
            return;
        const ArbOpportunity chosen = *o; // the row may change under the model's signals
        m_model.setSelectedOpportunityID(chosen.id);
        m_model.setSelectedOpportunity(chosen);
    });
    m_detailBox = new QWidget(listPage);
    auto *dl = new QVBoxLayout(m_detailBox);
    dl->setContentsMargins(8, 8, 8, 8);
    m_detail = new ArbOppDetail(m_model, m_detailBox);
    dl->addWidget(m_detail);
    // The card keeps its full height (set with each opportunity); the list takes what is left.
    m_list->setMinimumHeight(ArbOppRowDelegate::rowHeight);
    ll->addWidget(m_list, 1);
    ll->addWidget(m_detailBox);

    m_empty = new ContentUnavailable(QStringLiteral("chart.line.uptrend.xyaxis"), QString(), QString(), this);
    m_empty->setObjectName(QStringLiteral("oppEmpty"));
    m_stack->addWidget(listPage);
    m_stack->addWidget(m_empty);

    bodyLayout()->addWidget(pickerRow);
    bodyLayout()->addWidget(m_stack, 1);

    connect(&m_model, &ArbModel::languageChanged, this, &ArbOpportunityPanel::retext);
    connect(&m_model, &ArbModel::opportunitiesChanged, this, &ArbOpportunityPanel::syncList);
    connect(&m_model, &ArbModel::kindFilterChanged, this, &ArbOpportunityPanel::syncList);
    connect(&m_model, &ArbModel::selectedOpportunityIDChanged, this, [this] { m_list->viewport()->update(); });
    connect(&m_model, &ArbModel::selectedOpportunityChanged, this, &ArbOpportunityPanel::syncSelection);
    retext();
    syncList();
    syncSelection();
}

bool ArbOpportunityPanel::showsEmptyState() const
{
    return m_stack->currentWidget() == m_empty;
}

void ArbOpportunityPanel::retext()
{
    setTitle(m_model.t(QStringLiteral("arb.opps")));
    QStringList titles{m_model.t(QStringLiteral("arb.filter.all"))};
    for (ArbStrategyKind kind : allCases<ArbStrategyKind>())
        titles << m_model.t(textKey(kind));
    m_picker->setTitles(titles);
    m_picker->setCurrentIndex(segmentOf(m_model.kindFilter()));
    m_empty->setTitle(m_model.t(QStringLiteral("arb.opps.empty")));
    m_empty->setDescription(m_model.t(QStringLiteral("arb.opps.emptyHint")));
    m_detail->retext();
    m_rows->restyle();
    syncSelection();
}

void ArbOpportunityPanel::syncList()
{
    m_picker->setCurrentIndex(segmentOf(m_model.kindFilter()));
    m_rows->apply(m_model.filteredOpportunities());
    setTrailing(QString::number(m_rows->rowCount()));
    syncStack();
}

void ArbOpportunityPanel::syncSelection()
{
    const auto &selected = m_model.selectedOpportunity();
    if (selected) {
        m_detail->setOpportunity(*selected);
        // Legs come and go with the opportunity: the card takes the height they need now.
        m_detail->layout()->activate();
        m_detailBox->layout()->activate();
        m_detailBox->setFixedHeight(m_detailBox->sizeHint().height());
    }
    m_detailBox->setVisible(selected.has_value());
    m_list->viewport()->update();
    syncStack();
}

void ArbOpportunityPanel::syncStack()
{
    const bool content = m_rows->rowCount() > 0 || m_model.selectedOpportunity().has_value();
    m_stack->setCurrentWidget(content ? m_stack->widget(0) : static_cast<QWidget *>(m_empty));
}

} // namespace vellandor
