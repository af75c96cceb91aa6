#include "views/shell/Pickers.h"

#include "views/kit/Theme.h"

#include <QHBoxLayout>
#include <QHelpEvent>
#include <QToolTip>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QMenu>
#include <QMouseEvent>
#include <QPainter>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

namespace vellandor {

std::vector<int> filterInstruments(const std::vector<Instrument> &list, const QString &query)
{
    const QString q = query.trimmed().toUpper();
    std::vector<int> out;
    out.reserve(list.size());
    for (int i = 0; i < int(list.size()); ++i)
        if (q.isEmpty() || list[std::size_t(i)].symbol.contains(q, Qt::CaseSensitive))
            out.push_back(i);
    return out;
}

QString typedSymbol(const QString &query)
{
    QString s = query.trimmed().toUpper();
    if (s.isEmpty() || s.size() > 24)
        return {};
    for (const QChar c : s)
        if (!((c >= QLatin1Char('A') && c <= QLatin1Char('Z')) || (c >= QLatin1Char('0') && c <= QLatin1Char('9'))))
            return {};
    if (!s.endsWith(QLatin1String("USDT")))
        s += QLatin1String("USDT");
    return s;
}

// --- InstrumentListModel ---------------------------------------------------------------------

InstrumentListModel::InstrumentListModel(AppModel &model, QObject *parent) : QAbstractListModel(parent), m_model(model)
{
    refresh();
}

void InstrumentListModel::setQuery(const QString &query)
{
    m_query = query;
    refresh();
}

void InstrumentListModel::refresh()
{
    beginResetModel();
    m_matches = filterInstruments(m_model.instruments(), m_query);
    endResetModel();
}

const Instrument *InstrumentListModel::instrumentAt(int row) const
{
    if (row < 0 || row >= rowCount())
        return nullptr;
    const auto &list = m_model.instruments();
    const int i = m_matches[std::size_t(row)];
    return i < int(list.size()) ? &list[std::size_t(i)] : nullptr;
}

int InstrumentListModel::rowCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : std::min(int(m_matches.size()), rowLimit);
}

QVariant InstrumentListModel::data(const QModelIndex &index, int role) const
{
    const Instrument *inst = instrumentAt(index.row());
    if (!inst)
        return {};
    switch (role) {
    case Qt::DisplayRole: return inst->symbol;
    case CurrentRole: return inst->symbol == m_model.instrument().symbol;
    case WatchedRole: return m_model.watchlist().contains(inst->symbol); // exact comparison
    }
    return {};
}

// --- SymbolRowDelegate -----------------------------------------------------------------------

QRect SymbolRowDelegate::starRect(const QRect &row)
{
    return {row.right() - 26, row.top() + (row.height() - 20) / 2, 20, 20};
}

void SymbolRowDelegate::paint(QPainter *painter, const QStyleOptionViewItem &option, const QModelIndex &index) const
{
    const QRect r = option.rect;
    painter->save();
    painter->setRenderHint(QPainter::Antialiasing);
    if (option.state & (QStyle::State_Selected | QStyle::State_MouseOver)) {
        painter->setPen(Qt::NoPen);
        painter->setBrush(option.state & QStyle::State_Selected ? Theme::withAlpha(Theme::accent(), 0.28)
                                                                : Theme::controlHover());
        painter->drawRoundedRect(QRectF(r).adjusted(2, 1, -2, -1), 5, 5);
    }
    static const QFont font = Theme::mono(12, QFont::Medium);
    painter->setFont(font);
    painter->setPen(Theme::text());
    const QRect star = starRect(r);
    painter->drawText(r.adjusted(10, 0, -60, 0), Qt::AlignLeft | Qt::AlignVCenter, index.data().toString());
    if (index.data(InstrumentListModel::CurrentRole).toBool()) {
        static const QIcon check = icon(QStringLiteral("checkmark"), Theme::accent());
        check.paint(painter, QRect(star.left() - 24, r.top() + (r.height() - 14) / 2, 14, 14));
    }
    static const QIcon filled = icon(QStringLiteral("star.fill"), Theme::yellow());
    static const QIcon hollow = icon(QStringLiteral("star"), Theme::secondary());
    (index.data(InstrumentListModel::WatchedRole).toBool() ? filled : hollow)
        .paint(painter, star.adjusted(3, 3, -3, -3));
    painter->restore();
}

bool SymbolRowDelegate::helpEvent(QHelpEvent *event, QAbstractItemView *view, const QStyleOptionViewItem &option,
                                  const QModelIndex &index)
{
    if (event && starRect(option.rect).contains(event->pos()) && !m_starTip.isEmpty()) {
        QToolTip::showText(event->globalPos(), m_starTip, view);
        return true;
    }
    return QStyledItemDelegate::helpEvent(event, view, option, index);
}

QSize SymbolRowDelegate::sizeHint(const QStyleOptionViewItem &, const QModelIndex &) const
{
    return {240, 26};
}

bool SymbolRowDelegate::editorEvent(QEvent *event, QAbstractItemModel *, const QStyleOptionViewItem &option,
                                    const QModelIndex &index)
{
    if (event->type() != QEvent::MouseButtonRelease)
        return false;
    auto *me = static_cast<QMouseEvent *>(event);
    if (me->button() != Qt::LeftButton || !option.rect.contains(me->position().toPoint()))
        return false;
    if (starRect(option.rect).contains(me->position().toPoint()))
        emit starClicked(index.row());
    else
        emit rowClicked(index.row());
    return true;
}

// --- SymbolPopup -----------------------------------------------------------------------------

SymbolPopup::SymbolPopup(AppModel &model, QWidget *parent) : QFrame(parent, Qt::Popup), m_model(model)
{
    setObjectName(QStringLiteral("symbolPopup"));
    setFrameShape(QFrame::StyledPanel);
    auto *l = new QVBoxLayout(this);
    l->setContentsMargins(10, 10, 10, 10);
    l->setSpacing(8);
    auto *row = new QHBoxLayout;
    m_search = new QLineEdit(this);
    m_search->setObjectName(QStringLiteral("symbolSearch"));
    m_search->setClearButtonEnabled(true);
    m_search->installEventFilter(this);
    m_reload = new QToolButton(this);
    m_reload->setObjectName(QStringLiteral("symbolReload"));
    m_reload->setIcon(icon(QStringLiteral("arrow.clockwise"), Theme::text()));
    m_reload->setAutoRaise(true);
    m_reload->setFocusPolicy(Qt::NoFocus); // the search keeps the keys
    row->addWidget(m_search, 1);
    row->addWidget(m_reload);
    l->addLayout(row);

    m_listModel = new InstrumentListModel(model, this);
    m_list = new QListView(this);
    m_list->setObjectName(QStringLiteral("symbolList"));
    m_list->setModel(m_listModel);
    auto *delegate = new SymbolRowDelegate(m_list);
    m_delegate = delegate;
    m_list->setItemDelegate(delegate);
    m_list->setUniformItemSizes(true);
    m_list->setFixedSize(260, 320);
    m_list->setMouseTracking(true);
    m_list->setFocusPolicy(Qt::NoFocus); // the search keeps the keys; arrows are forwarded
    m_list->setSelectionMode(QAbstractItemView::SingleSelection);
    m_list->setFrameShape(QFrame::NoFrame);
    m_list->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    QPalette lp = m_list->palette();
    lp.setColor(QPalette::Base, Theme::card());
    m_list->setPalette(lp);
    l->addWidget(m_list);

    m_count = new QLabel(this);
    m_count->setObjectName(QStringLiteral("symbolCount"));
    m_count->setTextFormat(Qt::PlainText);
    m_count->setFont(Theme::sans(11));
    QPalette cp = m_count->palette();
    cp.setColor(QPalette::WindowText, Theme::secondary());
    m_count->setPalette(cp);
    l->addWidget(m_count);

    // Without the venue's own list only the built-in contracts are offered: the popup says so,
    // and a contract typed into the search can still go on the watchlist (one removed from it
    // would otherwise never come back).
    m_unread = new QLabel(this);
    m_unread->setObjectName(QStringLiteral("symbolListUnread"));
    m_unread->setTextFormat(Qt::PlainText);
    m_unread->setWordWrap(true);
    m_unread->setFont(Theme::sans(11));
    m_unread->setMaximumWidth(260);
    QPalette up = m_unread->palette();
    up.setColor(QPalette::WindowText, Palette::ask());
    m_unread->setPalette(up);
    l->addWidget(m_unread);
    m_watchTyped = new QPushButton(this);
    m_watchTyped->setObjectName(QStringLiteral("symbolWatchTyped"));
    m_watchTyped->setIcon(icon(QStringLiteral("star"), Theme::yellow()));
    m_watchTyped->setAutoDefault(false);
    m_watchTyped->setFocusPolicy(Qt::NoFocus); // the search keeps the keys
    l->addWidget(m_watchTyped);
    connect(m_watchTyped, &QPushButton::clicked, this, [this] {
        const QString symbol = typedSymbol(m_search->text());
        if (!symbol.isEmpty())
            m_model.addWatch(symbol);
    });

    connect(m_search, &QLineEdit::textChanged, this, [this](const QString &text) {
        m_listModel->setQuery(text);
        refresh();
        if (m_listModel->rowCount() > 0)
            m_list->setCurrentIndex(m_listModel->index(0));
    });
    connect(m_reload, &QToolButton::clicked, &m_model, &AppModel::reloadInstruments);
    connect(delegate, &SymbolRowDelegate::rowClicked, this, &SymbolPopup::pick);
    connect(delegate, &SymbolRowDelegate::starClicked, this, &SymbolPopup::toggleStar);
    for (auto signal : {&AppModel::instrumentsChanged, &AppModel::instrumentChanged, &AppModel::watchlistChanged})
        connect(&m_model, signal, this, [this] {
            m_listModel->refresh();
            refresh();
        });
    for (auto signal : {&AppModel::instrumentsLoadingChanged, &AppModel::exchangeChanged})
        connect(&m_model, signal, this, &SymbolPopup::refresh);
    connect(&m_model, &AppModel::languageChanged, this, &SymbolPopup::retext);
    retext();
}

void SymbolPopup::retext()
{
    m_search->setPlaceholderText(m_model.t(QStringLiteral("ui.symbolSearch")));
    m_reload->setToolTip(m_model.t(QStringLiteral("ui.symbolReload")));
    m_delegate->setStarTip(m_model.t(QStringLiteral("watch.toggle")));
    refresh();
}

void SymbolPopup::refresh()
{
    m_reload->setEnabled(!m_model.instrumentsLoading());
    m_count->setText(m_model.t(QStringLiteral("ui.symbolCount"),
                               {m_listModel->matchCount(), qint64(m_model.instruments().size())}));
    const bool unread = !m_model.instrumentsLoading() && !m_model.instrumentListRead();
    const QString venue = displayName(m_model.exchange());
    m_unread->setText(m_model.t(QStringLiteral("picker.listUnread"), {venue}));
    m_unread->setVisible(unread);
    // A typed contract the built-in list lacks and the watchlist does not hold yet.
    const QString typed = typedSymbol(m_search->text());
    bool listed = false;
    for (const Instrument &i : m_model.instruments())
        listed = listed || i.symbol == typed;
    const bool offer = unread && !typed.isEmpty() && !listed && !m_model.watchlist().contains(typed);
    m_watchTyped->setText(offer ? m_model.t(QStringLiteral("picker.watchTyped"), {typed}) : QString());
    m_watchTyped->setVisible(offer);
    if (isVisible())
        adjustSize();
}

void SymbolPopup::openBelow(QWidget *anchor)
{
    m_search->clear(); // opening always starts with an empty search
    m_listModel->setQuery(QString());
    refresh();
    // The current contract is the selected row, in view.
    for (int r = 0; r < m_listModel->rowCount(); ++r)
        if (m_listModel->data(m_listModel->index(r), InstrumentListModel::CurrentRole).toBool()) {
            m_list->setCurrentIndex(m_listModel->index(r));
            m_list->scrollTo(m_listModel->index(r), QAbstractItemView::PositionAtCenter);
            break;
        }
    adjustSize();
    if (anchor)
        move(anchor->mapToGlobal(QPoint(0, anchor->height() + 4)));
    show();
    m_search->setFocus(Qt::PopupFocusReason);
}

void SymbolPopup::pick(int row)
{
    const Instrument *inst = m_listModel->instrumentAt(row);
    if (!inst)
        return;
    const Instrument chosen = *inst; // the list may be rebuilt by the change
    m_model.changeSymbol(chosen);
    hide(); // the search text stays until the button opens the popup again
}

void SymbolPopup::toggleStar(int row)
{
    const Instrument *inst = m_listModel->instrumentAt(row);
    if (!inst)
        return;
    const QString s = inst->symbol.toUpper();
    if (m_model.watchlist().contains(s))
        m_model.removeWatch(s);
    else
        m_model.addWatch(s);
}

bool SymbolPopup::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == m_search && event->type() == QEvent::KeyPress) {
        auto *ke = static_cast<QKeyEvent *>(event);
        const int rows = m_listModel->rowCount();
        const int cur = m_list->currentIndex().isValid() ? m_list->currentIndex().row() : -1;
        auto go = [&](int r) {
            if (rows == 0)
                return;
            r = std::clamp(r, 0, rows - 1);
            m_list->setCurrentIndex(m_listModel->index(r));
            m_list->scrollTo(m_listModel->index(r));
        };
        switch (ke->key()) {
        case Qt::Key_Down: go(cur + 1); return true;
        case Qt::Key_Up: go(cur - 1); return true;
        case Qt::Key_PageDown: go(cur + 10); return true;
        case Qt::Key_PageUp: go(cur - 10); return true;
        case Qt::Key_Return:
        case Qt::Key_Enter:
            if (cur >= 0)
                pick(cur);
            else if (rows > 0)
                pick(0);
            return true;
        case Qt::Key_Escape: hide(); return true;
        default: break;
        }
    }
    return QFrame::eventFilter(watched, event);
}

void SymbolPopup::keyPressEvent(QKeyEvent *event)
{
    if (event->key() == Qt::Key_Escape) {
        hide();
        return;
    }
    QFrame::keyPressEvent(event);
}

// --- SymbolPicker ----------------------------------------------------------------------------

namespace {

// A small busy indicator: a turning arc, animated only while shown.
class Spinner : public QWidget {
public:
    explicit Spinner(QWidget *parent) : QWidget(parent)
    {
        setFixedSize(12, 12);
        m_timer.setInterval(80);
        connect(&m_timer, &QTimer::timeout, this, [this] {
            m_angle = (m_angle + 30) % 360;
            update();
        });
    }

protected:
    void showEvent(QShowEvent *) override { m_timer.start(); }
    void hideEvent(QHideEvent *) override { m_timer.stop(); }
    void paintEvent(QPaintEvent *) override
    {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(QPen(Theme::secondary(), 1.6, Qt::SolidLine, Qt::RoundCap));
        p.drawArc(QRectF(rect()).adjusted(1.5, 1.5, -1.5, -1.5), -m_angle * 16, 270 * 16);
    }

private:
    QTimer m_timer;
    int m_angle = 0;
};

QLabel *chevron(QWidget *parent)
{
    auto *l = new QLabel(parent);
    l->setPixmap(icon(QStringLiteral("chevron.up.chevron.down"), Theme::secondary()).pixmap(10, 10));
    l->setFixedSize(10, 12);
    l->setAttribute(Qt::WA_TransparentForMouseEvents);
    return l;
}

} // namespace

SymbolPicker::SymbolPicker(AppModel &model, QWidget *parent) : QPushButton(parent), m_model(model)
{
    setObjectName(QStringLiteral("symbolPicker"));
    setMinimumHeight(26);
    setFocusPolicy(Qt::NoFocus); // opens on a click; the desk keeps its keys
    auto *l = new QHBoxLayout(this);
    l->setContentsMargins(10, 0, 8, 0);
    l->setSpacing(6);
    m_spinner = new Spinner(this);
    m_spinner->setObjectName(QStringLiteral("symbolLoading"));
    m_spinner->setAttribute(Qt::WA_TransparentForMouseEvents);
    m_symbol = new QLabel(this);
    m_symbol->setObjectName(QStringLiteral("symbolText"));
    m_symbol->setTextFormat(Qt::PlainText); // a venue's symbol name, shown as written
    m_symbol->setFont(Theme::mono(12, QFont::DemiBold));
    m_symbol->setAttribute(Qt::WA_TransparentForMouseEvents);
    l->addWidget(m_spinner);
    l->addWidget(m_symbol);
    l->addStretch(1);
    l->addWidget(chevron(this));
    m_popup = new SymbolPopup(model, this);
    connect(this, &QPushButton::clicked, this, [this] {
        if (m_popup->isVisible())
            m_popup->hide();
        else
            m_popup->openBelow(this);
    });
    for (auto signal : {&AppModel::instrumentChanged, &AppModel::instrumentsChanged,
                        &AppModel::instrumentsLoadingChanged, &AppModel::languageChanged})
        connect(&m_model, signal, this, &SymbolPicker::refresh);
    refresh();
}

QString SymbolPicker::symbolText() const
{
    return m_symbol->text();
}

bool SymbolPicker::isLoadingShown() const
{
    return !m_spinner->isHidden();
}

void SymbolPicker::refresh()
{
    m_symbol->setText(m_model.instrument().symbol);
    m_spinner->setVisible(m_model.instrumentsLoading());
    setToolTip(m_model.t(QStringLiteral("ui.symbolHelp"), {qint64(m_model.instruments().size())}));
}

// --- LanguagePicker --------------------------------------------------------------------------

LanguagePicker::LanguagePicker(AppModel &model, QWidget *parent) : QPushButton(parent), m_model(model)
{
    setObjectName(QStringLiteral("languagePicker"));
    setMinimumHeight(26);
    setFocusPolicy(Qt::NoFocus); // opens on a click; the desk keeps its keys
    auto *l = new QHBoxLayout(this);
    l->setContentsMargins(10, 0, 8, 0);
    l->setSpacing(6);
    m_name = new QLabel(this);
    m_name->setObjectName(QStringLiteral("languageText"));
    m_name->setTextFormat(Qt::PlainText);
    m_name->setAttribute(Qt::WA_TransparentForMouseEvents);
    l->addWidget(m_name);
    l->addStretch(1);
    l->addWidget(chevron(this));

    m_menu = new QMenu(this);
    m_menu->setObjectName(QStringLiteral("languageMenu"));
    m_menu->setMinimumWidth(160);
    for (AppLanguage lang : allCases<AppLanguage>()) {
        QAction *a = m_menu->addAction(nativeName(lang));
        a->setObjectName(QStringLiteral("lang.") + rawValue(lang));
        a->setCheckable(true);
        connect(a, &QAction::triggered, this, [this, lang] {
            m_model.setLanguage(lang); // the model ignores the language already chosen
            refresh();
        });
    }
    connect(this, &QPushButton::clicked, this, [this] {
        refresh();
        m_menu->popup(mapToGlobal(QPoint(0, height() + 4)));
    });
    connect(&m_model, &AppModel::languageChanged, this, &LanguagePicker::refresh);
    refresh();
}

QString LanguagePicker::languageText() const
{
    return m_name->text();
}

void LanguagePicker::refresh()
{
    m_name->setText(nativeName(m_model.language()));
    const QString tip = m_model.t(QStringLiteral("ui.language"));
    setToolTip(tip);
    setAccessibleName(tip);
    const auto langs = allCases<AppLanguage>();
    const auto actions = m_menu->actions();
    for (int i = 0; i < actions.size() && i < int(langs.size()); ++i)
        actions[i]->setChecked(langs[std::size_t(i)] == m_model.language());
}

} // namespace vellandor
