/*
 * Turns SIGINT, SIGTERM and SIGHUP into the quitRequested Qt signal through a socket pair. The
 * handler only sets a flag and writes the signal number into one end. A socket notifier on the
 * other end reads that byte in the event loop and emits. Deferred blocks the same three signals
 * for the length of a scope, and the destructor puts back the default actions and closes both
 * ends.
 */
#include "QuitSignals.h"

#include <QSocketNotifier>
#include <csignal>
#include <pthread.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

int wakeFds[2] = {-1, -1};
volatile std::sig_atomic_t signalArrived = 0;

void onSignal(int signalNumber)
{
    signalArrived = 1;
    const auto byte = static_cast<char>(signalNumber);
    // write() may be called from a signal handler, which no Qt call may. Its result is dropped
    // because the handler has nothing to do on failure.
    [[maybe_unused]] const auto n = ::write(wakeFds[0], &byte, 1);
}

constexpr int quitSignals[] = {SIGINT, SIGTERM, SIGHUP};

} // namespace

QuitSignals::QuitSignals(QObject *parent) : QObject(parent)
{
    // Without the pair no handler is installed, so the three signals keep whatever action they had
    // before.
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, wakeFds) != 0)
        return;
    m_notifier = new QSocketNotifier(wakeFds[1], QSocketNotifier::Read, this);
    connect(m_notifier, &QSocketNotifier::activated, this, [this] {
        char byte = 0;
        if (::read(wakeFds[1], &byte, 1) == 1)
            emit quitRequested(static_cast<unsigned char>(byte));
    });
    struct sigaction action
    {
    };
    action.sa_handler = onSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    for (const int signal : quitSignals)
        ::sigaction(signal, &action, nullptr);
}

bool QuitSignals::requested()
{
    return signalArrived != 0;
}

QuitSignals::Deferred::Deferred()
{
    sigset_t held;
    sigemptyset(&held);
    for (const int signal : quitSignals)
        sigaddset(&held, signal);
    ::pthread_sigmask(SIG_BLOCK, &held, &m_previous);
}

QuitSignals::Deferred::~Deferred()
{
    ::pthread_sigmask(SIG_SETMASK, &m_previous, nullptr);
}

QuitSignals::~QuitSignals()
{
    for (const int signal : quitSignals)
        std::signal(signal, SIG_DFL);
    for (int &fd : wakeFds) {
        if (fd >= 0)
            ::close(fd);
        fd = -1;
    }
}
