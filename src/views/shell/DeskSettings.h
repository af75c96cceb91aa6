#pragma once
// The settings window's form: interface language, one-click trading, confirmation of live
// orders, leverage, and the risk guard's switch and limits with the day's figures and a resume
// button while trading is halted. Every control is bound both ways: a change in the form writes
// the model or the guard at once, a change made elsewhere shows here at once.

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
    explicit DeskSettings(AppModel &model, QWidget *parent = nullptr);

    static constexpr int formWidth = 420;
    // The daily loss limit as the field shows it: no trailing zeros, at most two decimals.
    static QString limitText(double value);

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
    QLabel *m_maxLossesTitle;
    Stepper *m_maxLosses;
    QLabel *m_dayPnLLabel;
    QLabel *m_dayPnL;
    QLabel *m_streakLabel;
    QLabel *m_streak;
    QLabel *m_halted;
    QPushButton *m_resume;
};

} // namespace vellandor
