#include "views/shell/HotkeyCheatSheet.h"

#include "app/AppModel.h"
#include "views/kit/Theme.h"
#include "views/shell/ShellLook.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

namespace vellandor {

const std::vector<HotkeyCheatSheet::Row> &HotkeyCheatSheet::rows()
{
    static const std::vector<Row> list{
        {QStringLiteral("B / S"), QStringLiteral("hot.bs")},
        {QStringLiteral("Q / W"), QStringLiteral("hot.qw")},
        {QStringLiteral("E / R"), QStringLiteral("hot.er")},
        {QStringLiteral("C or F"), QStringLiteral("hot.cf"), QStringLiteral("hot.key.cf")},
        {QStringLiteral("X or Esc"), QStringLiteral("hot.xesc"), QStringLiteral("hot.key.xesc")},
        {QStringLiteral("Z / V"), QStringLiteral("hot.cancelSide")},
        {QStringLiteral("T"), QStringLiteral("hot.trigger")},
        {QStringLiteral("L / K"), QStringLiteral("hot.lk")},
        {QStringLiteral("1\u20135"), QStringLiteral("hot.15")},
        {QStringLiteral("[ / ]"), QStringLiteral("hot.brackets")},
        {QStringLiteral("- / +"), QStringLiteral("hot.plusminus")},
        {QStringLiteral("?"), QStringLiteral("hot.sheet")},
        // The key sheet's command carries Ctrl here, where other desktops put their command key.
        {QStringLiteral("Ctrl+K"), QStringLiteral("hot.cmdk")},
    };
    return list;
}

HotkeyCheatSheet::HotkeyCheatSheet(AppModel &model, QWidget *parent) : QDialog(parent), m_model(model)
{
    setObjectName(QStringLiteral("sheet.hotkeys"));
    setFixedWidth(420);
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(24, 24, 24, 24);
    column->setSpacing(10);

    m_title = new QLabel;
    m_title->setObjectName(QStringLiteral("hotkeys.title"));
    ShellLook::sheetTitle(m_title);
    m_hint = new QLabel;
    m_hint->setObjectName(QStringLiteral("hotkeys.hint"));
    ShellLook::secondary(m_hint);
    column->addWidget(m_title);
    column->addWidget(m_hint);

    int index = 0;
    for (const Row &row : rows()) {
        auto *line = new QHBoxLayout;
        line->setSpacing(0);
        auto *keys = new QLabel(row.keys);
        keys->setObjectName(QStringLiteral("hotkeys.key.%1").arg(index));
        keys->setFont(Theme::mono(12, QFont::DemiBold));
        keys->setFixedWidth(keyColumnWidth);
        keys->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
        auto *action = new QLabel;
        action->setObjectName(QStringLiteral("hotkeys.action.%1").arg(index));
        line->addWidget(keys);
        line->addWidget(action);
        line->addStretch(1);
        column->addLayout(line);
        m_keys.push_back(keys);
        m_actions.push_back(action);
        ++index;
    }

    auto *buttons = new QHBoxLayout;
    m_close = new QPushButton;
    m_close->setObjectName(QStringLiteral("hotkeys.close"));
    m_close->setAutoDefault(false);
    buttons->addStretch(1);
    buttons->addWidget(m_close);
    column->addLayout(buttons);

    connect(m_close, &QPushButton::clicked, this, &QDialog::reject);
    connect(&m_model, &AppModel::languageChanged, this, &HotkeyCheatSheet::retranslate);
    retranslate();
}

void HotkeyCheatSheet::retranslate()
{
    setLocale(vellandor::locale(m_model.language()));
    setWindowTitle(m_model.t(QStringLiteral("hotkeys.title")));
    m_title->setText(m_model.t(QStringLiteral("hotkeys.title")));
    m_hint->setText(m_model.t(QStringLiteral("hotkeys.hint")));
    for (std::size_t i = 0; i < m_actions.size(); ++i) {
        const Row &row = rows()[i];
        if (!row.keysKey.isEmpty())
            m_keys[i]->setText(m_model.t(row.keysKey));
        m_actions[i]->setText(m_model.t(row.actionKey));
    }
    m_close->setText(m_model.t(QStringLiteral("ui.close")));
}

} // namespace vellandor
