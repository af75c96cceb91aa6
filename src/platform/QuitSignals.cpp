#include "platform/QuitSignals.h"

#include <QCoreApplication>
#include <QSocketNotifier>

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

namespace vellandor {

namespace {

// The pair's write end for the handler ([0]) and the read end for the notifier ([1]); -1 when
// no instance is installed. Plain ints: all a signal handler may touch.
volatile sig_atomic_t writeEnd = -1;
int pairFds[2] = {-1, -1};
struct sigaction previousTerm {};
struct sigaction previousInt {};

void onSignal(int number)
{
    const int saved = errno;
    const int fd = writeEnd;
    if (fd >= 0) {
        const unsigned char byte = static_cast<unsigned char>(number);
        // A full pipe already holds a wake-up; the byte may be dropped.
        [[maybe_unused]] const auto written = ::write(fd, &byte, 1);
    }
    errno = saved;
}

bool makeNonBlocking(int fd)
{
    const int flags = ::fcntl(fd, F_GETFL, 0);
    return flags >= 0 && ::fcntl(fd, F_SETFL, flags | O_NONBLOCK) == 0 && ::fcntl(fd, F_SETFD, FD_CLOEXEC) == 0;
}

void closePair()
{
    writeEnd = -1;
    for (int &fd : pairFds) {
        if (fd >= 0)
            ::close(fd);
        fd = -1;
    }
}

} // namespace

QuitSignals::QuitSignals(QObject *parent) : QObject(parent)
{
    if (pairFds[0] >= 0)
        return; // another instance owns the handlers
    if (::socketpair(AF_UNIX, SOCK_STREAM, 0, pairFds) != 0) {
        pairFds[0] = pairFds[1] = -1;
        return;
    }
    if (!makeNonBlocking(pairFds[0]) || !makeNonBlocking(pairFds[1])) {
        closePair();
        return;
    }
    writeEnd = pairFds[0];

    struct sigaction action {};
    action.sa_handler = onSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    if (::sigaction(SIGTERM, &action, &previousTerm) != 0) {
        closePair();
        return;
    }
    if (::sigaction(SIGINT, &action, &previousInt) != 0) {
        ::sigaction(SIGTERM, &previousTerm, nullptr);
        closePair();
        return;
    }
    m_notifier = std::make_unique<QSocketNotifier>(pairFds[1], QSocketNotifier::Read);
    connect(m_notifier.get(), &QSocketNotifier::activated, this, &QuitSignals::drain);
    m_installed = true;
}

QuitSignals::~QuitSignals()
{
    if (!m_installed)
        return;
    ::sigaction(SIGTERM, &previousTerm, nullptr);
    ::sigaction(SIGINT, &previousInt, nullptr);
    m_notifier.reset();
    closePair();
}

void QuitSignals::drain()
{
    unsigned char bytes[16];
    int last = 0;
    for (;;) {
        const auto n = ::read(pairFds[1], bytes, sizeof bytes);
        if (n <= 0)
            break;
        last = bytes[n - 1];
    }
    if (last == 0)
        return;
    emit received(last);
    QCoreApplication::quit();
}

} // namespace vellandor
