/*
 * The constructor opens a master and slave pty pair and sets the slave raw; if any step fails, it
 * closes the master and throws std::system_error. Because the master is non-blocking, write()
 * polls between partial writes, while writeSome() and readAvailable() return at once. After
 * closeMaster(), every call reports the master as closed.
 */
#include "PseudoTerminal.h"

#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <poll.h>
#include <system_error>
#include <termios.h>
#include <unistd.h>

namespace {

// "what: the system's reason", as strerror() words it, without its shared buffer.
std::system_error systemError(const char *what)
{
    return {errno, std::generic_category(), what};
}

} // namespace

PseudoTerminal::PseudoTerminal()
{
    // With O_NONBLOCK, master reads and writes return EAGAIN instead of waiting.
    m_master = posix_openpt(O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (m_master < 0)
        throw systemError("posix_openpt");
    if (grantpt(m_master) != 0 || unlockpt(m_master) != 0) {
        // The error is built before close(), because close() can overwrite errno.
        const auto error = systemError("grantpt/unlockpt");
        ::close(m_master);
        throw error;
    }
    char name[128] = {};
    if (ptsname_r(m_master, name, sizeof name) != 0) {
        const auto error = systemError("ptsname_r");
        ::close(m_master);
        throw error;
    }
    m_slavePath = QString::fromLocal8Bit(name);

    m_slave = ::open(name, O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (m_slave < 0) {
        const auto error = systemError("open pty slave");
        ::close(m_master);
        throw error;
    }
    termios raw{};
    tcgetattr(m_slave, &raw);
    cfmakeraw(&raw);
    tcsetattr(m_slave, TCSANOW, &raw);
}

PseudoTerminal::~PseudoTerminal()
{
    closeMaster();
}

qint64 PseudoTerminal::write(const QByteArray &bytes)
{
    if (m_master < 0)
        return -1;
    qint64 written = 0;
    while (written < bytes.size()) {
        const ssize_t n = ::write(m_master, bytes.constData() + written, bytes.size() - written);
        if (n > 0) {
            written += n;
        } else if (n < 0 && errno == EAGAIN) {
            pollfd pfd{m_master, POLLOUT, 0};
            ::poll(&pfd, 1, 100);
        } else if (n < 0 && errno == EINTR) {
            continue;
        } else {
            // A zero write or any other error stops here, returning a count that can be short of
            // bytes.size().
            break;
        }
    }
    return written;
}

qint64 PseudoTerminal::writeSome(const QByteArray &bytes)
{
    if (m_master < 0)
        return -1;
    for (;;) {
        const ssize_t n = ::write(m_master, bytes.constData(), bytes.size());
        if (n >= 0)
            return n;
        if (errno == EAGAIN)
            return 0;
        if (errno != EINTR)
            return -1;
    }
}

QByteArray PseudoTerminal::readAvailable()
{
    QByteArray bytes;
    if (m_master < 0)
        return bytes;
    char buffer[4096];
    for (;;) {
        const ssize_t n = ::read(m_master, buffer, sizeof buffer);
        if (n > 0)
            bytes.append(buffer, n);
        else if (n < 0 && errno == EINTR)
            continue;
        else
            break;
    }
    return bytes;
}

bool PseudoTerminal::waitReadable(int timeoutMs)
{
    if (m_master < 0)
        return false;
    pollfd pfd{m_master, POLLIN, 0};
    // A timeout, a poll failure or a hangup without data all give false.
    return ::poll(&pfd, 1, timeoutMs) > 0 && (pfd.revents & POLLIN);
}

void PseudoTerminal::closeMaster()
{
    // Resetting each descriptor to -1 makes a second call, such as the destructor's after a pulled
    // cable, do nothing.
    if (m_slave >= 0) {
        ::close(m_slave);
        m_slave = -1;
    }
    if (m_master >= 0) {
        ::close(m_master);
        m_master = -1;
    }
}
