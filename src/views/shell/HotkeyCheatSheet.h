#pragma once
// The list of the desk's single-key shortcuts, one line of explanation each. Text only: the
// hotkeys themselves belong to the desk model's key handler, which also acts while this sheet is
// open (Escape there cancels the working orders instead of closing the sheet).

#include <QDialog>
#include <QString>

#include <vector>

class QLabel;
class QPushButton;

namespace vellandor {

class AppModel;

class HotkeyCheatSheet : public QDialog {
    Q_OBJECT
public:
    struct Row {
        QString keys;      // the key names, shown as they are in every language...
        QString actionKey; // message key of the explanation
        QString keysKey{}; // ...unless the row joins them with a word ("or"): its message key
    };
    // The thirteen rows, in order.
    static const std::vector<Row> &rows();
    static constexpr int keyColumnWidth = 120;

    explicit HotkeyCheatSheet(AppModel &model, QWidget *parent = nullptr);

private:
    void retranslate();

    AppModel &m_model;
    QLabel *m_title;
    QLabel *m_hint;
    std::vector<QLabel *> m_keys;
    std::vector<QLabel *> m_actions;
    QPushButton *m_close;
};

} // namespace vellandor
