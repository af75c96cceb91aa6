#pragma once
// SIGTERM and SIGINT (a session logout, Ctrl+C in a terminal) end the application the way closing
// its window does: QCoreApplication::quit() on the thread that owns this object, so aboutToQuit
// runs (feeds stopped, settings written) and exec() returns 0.
//
// A signal handler may do almost nothing safely, so it only writes one byte to one end of a
// socket pair; a QSocketNotifier on the other end wakes the event loop, which does the rest.

#include <QObject>

#include <memory>

class QSocketNotifier;

namespace vellandor {

class QuitSignals : public QObject {
    Q_OBJECT
public:
    // Installs the handlers for SIGTERM and SIGINT. One instance at a time per process; its
    // destructor puts the previous handlers back.
    explicit QuitSignals(QObject *parent = nullptr);
    ~QuitSignals() override;
    QuitSignals(const QuitSignals &) = delete;
    QuitSignals &operator=(const QuitSignals &) = delete;

    // Whether the handlers are in place (the socket pair or a handler could not be set up).
    bool isInstalled() const { return m_installed; }

signals:
    // A signal arrived; quit() has been asked for right after.
    void received(int signalNumber);

private:
    void drain();

    bool m_installed = false;
    std::unique_ptr<QSocketNotifier> m_notifier;
};

} // namespace vellandor
