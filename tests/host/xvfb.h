/*
 * Starts Xvfb on a display number that the server picks itself and reports through a pipe, and
 * stops it on destruction, waiting up to five seconds. The constructor blocks until the number
 * arrives; display() stays empty if none does.
 */
#pragma once

#include <QProcess>
#include <QString>

#include <unistd.h>

namespace veldra::test {

// A private X server for one test program; the display it chose is in display().
class Xvfb {
public:
    Xvfb()
    {
        int fds[2];
        if (pipe(fds) != 0)
            return;
        m_process.setProgram(QStringLiteral("Xvfb"));
        m_process.setArguments({QStringLiteral("-displayfd"), QString::number(fds[1]), QStringLiteral("-screen"),
                                QStringLiteral("0"), QStringLiteral("2560x1600x24"), QStringLiteral("-nolisten"),
                                QStringLiteral("tcp")});
        m_process.setChildProcessModifier([fd = fds[0]] { ::close(fd); });
        m_process.start();
        ::close(fds[1]);
        QByteArray number;
        char c;
        // A reply of 99 and a newline becomes ":99". The parent's write end is already closed, so
        // a server that exits early ends the loop.
        while (::read(fds[0], &c, 1) == 1 && c != '\n')
            number.append(c);
        ::close(fds[0]);
        if (!number.isEmpty())
            m_display = QStringLiteral(":") + QString::fromLatin1(number);
    }
    ~Xvfb()
    {
        m_process.terminate();
        m_process.waitForFinished(5000);
    }
    QString display() const { return m_display; }

private:
    QProcess m_process;
    QString m_display;
};

} // namespace veldra::test
