#pragma once

#include <QByteArray>
#include <QFile>
#include <QList>
#include <QTemporaryFile>

#include <cstdio>
#include <unistd.h>

// Sends file descriptor 1 to a temporary file while it lives, so that what the code under test
// prints on standard output can be checked. QtTest's own messages go there too while capturing;
// compare whole lines.
class StdoutCapture
{
public:
    StdoutCapture()
    {
        m_file.open();
        std::fflush(stdout);
        m_saved = ::dup(STDOUT_FILENO);
        ::dup2(m_file.handle(), STDOUT_FILENO);
    }
    ~StdoutCapture() { stop(); }
    StdoutCapture(const StdoutCapture &) = delete;
    StdoutCapture &operator=(const StdoutCapture &) = delete;

    void stop()
    {
        if (m_saved < 0)
            return;
        std::fflush(stdout);
        ::dup2(m_saved, STDOUT_FILENO);
        ::close(m_saved);
        m_saved = -1;
    }

    [[nodiscard]] QByteArray text()
    {
        std::fflush(stdout);
        QFile file(m_file.fileName());
        if (!file.open(QIODevice::ReadOnly))
            return {};
        return file.readAll();
    }
    [[nodiscard]] QList<QByteArray> lines()
    {
        QList<QByteArray> result = text().split('\n');
        if (!result.isEmpty() && result.last().isEmpty())
            result.removeLast();
        return result;
    }
    [[nodiscard]] int count(const QByteArray &line) { return int(lines().count(line)); }
    // Stops capturing first, so that what the test prints afterwards is seen again.
    [[nodiscard]] QList<QByteArray> takeLines()
    {
        stop();
        return lines();
    }

private:
    QTemporaryFile m_file;
    int m_saved = -1;
};
