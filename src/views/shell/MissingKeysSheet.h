#pragma once
// The prompt shown when live trading finds no usable keys for the desk's venue: it names the
// venue, links its sign-up and API-key pages, repeats the venue's help line and leads to the
// key sheet. Venue and language follow the desk while the prompt is open.

#include <QDialog>

class QLabel;
class QPushButton;

namespace vellandor {

class AppModel;

class MissingKeysSheet : public QDialog {
    Q_OBJECT
public:
    explicit MissingKeysSheet(AppModel &model, QWidget *parent = nullptr);

private:
    void refresh();
    static QString linkText(const QString &url);

    AppModel &m_model;
    QLabel *m_title;
    QLabel *m_body;
    QLabel *m_register;
    QLabel *m_signupLink;
    QLabel *m_createApi;
    QLabel *m_apiLink;
    QLabel *m_help;
    QPushButton *m_openSignup;
    QPushButton *m_openApi;
    QPushButton *m_addKeys;
    QPushButton *m_cancel;
};

} // namespace vellandor
