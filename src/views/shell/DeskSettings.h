#pragma once
// The settings window's form: interface language, one-click trading, confirmation of live
// orders, leverage, and the risk guard's switch and limits with the day's figures and a resume
// button while trading is halted. Every control is bound both ways: a change in the form writes
// the model or the guard at once, a change made elsewhere shows here at once.

#include <QLocale>
#include <QWidget>

class QCheckBox;
class QComboBox;
class QGroupBox;
class QLabel;
class QPushButton;

namespace vellandor {

class AppModel;
class NumberField;
class Stepper;

class DeskSettings : public QWidget {
    Q_OBJECT
public:
    // `moneyLocale` is the locale of every money figure on screen (the system's): the daily loss
    // field shows and reads amounts in it.
    explicit DeskSettings(AppModel &model, QWidget *parent = nullptr, const QLocale &moneyLocale = QLocale::system());

    static constexpr int formWidth = 420;
    // How many decimals the daily loss limit shows: none for whole amounts, else one or two.
    static int limitDecimals(double value);

signals:
    // The close button was pressed: the window hosting the form closes.
    void closeRequested();

private:
    void retranslate();
    void showPreferences();
    void showRisk();
    void showLimit();

    AppModel &m_model;
    QLabel *m_languageLabel;
    QComboBox *m_language;
    QCheckBox *m_oneClick;
    QCheckBox *m_confirmLive;
    QLabel *m_leverageTitle;
    Stepper *m_leverage;
    QGroupBox *m_riskBox;
    QCheckBox *m_riskEnabled;
    QLabel *m_dailyLossLabel;
    NumberField *m_dailyLoss;
    QLabel *m_dailyLossUnit;
    QLabel *m_dailyLossError;
    QLabel *m_maxLossesTitle;
    Stepper *m_maxLosses;
    QLabel *m_dayPnLLabel;
    QLabel *m_dayPnL;
    QLabel *m_streakLabel;
    QLabel *m_streak;
    QLabel *m_halted;
    QPushButton *m_resume;
    QPushButton *m_close;
    QLocale m_moneyLocale;
};

} // namespace vellandor
