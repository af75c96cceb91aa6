#pragma once
// Helpers of the shell's widget tests: finding children by name, clicking buttons, saving grabs.

#include "views/kit/Theme.h"

#include <QAbstractButton>
#include <QApplication>
#include <QDir>
#include <QTest>
#include <QWidget>
#include <gtest/gtest.h>

namespace vellandor::test {

template <typename T = QWidget> T *child(const QObject *root, const char *name)
{
    T *found = root->findChild<T *>(QString::fromLatin1(name));
    EXPECT_NE(found, nullptr) << "no child named " << name;
    return found;
}

inline void click(const QObject *root, const char *name)
{
    auto *button = child<QAbstractButton>(root, name);
    ASSERT_NE(button, nullptr);
    ASSERT_TRUE(button->isEnabled()) << name << " is disabled";
    QTest::mouseClick(button, Qt::LeftButton);
}

// The desk's dark look, as the application installs it (once per test binary).
inline void darkLook()
{
    static const bool installed = [] {
        Theme::installDarkPalette(*qApp);
        return true;
    }();
    (void)installed;
}

// Deletes what deleteLater() left for the event loop (the tests spin without one).
inline void flushDeletes()
{
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

// Saves a grab of `widget` as grabs/<name>.png under the test's working folder (for eyes).
inline void saveGrab(QWidget *widget, const QString &name)
{
    darkLook();
    QCoreApplication::processEvents(); // pending layout requests first
    QDir().mkpath(QStringLiteral("grabs"));
    widget->grab().save(QStringLiteral("grabs/%1.png").arg(name));
}

} // namespace vellandor::test
