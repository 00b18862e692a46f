#pragma once

#include <QCoreApplication>
#include <QTemporaryFile>

#include <cstdio>
#include <functional>
#include <unistd.h>

// Sends standard output to a temporary file while it lives, to check the lines the code prints.
class StdoutLines
{
public:
    StdoutLines()
    {
        m_file.open();
        std::fflush(stdout);
        m_saved = ::dup(STDOUT_FILENO);
        ::dup2(m_file.handle(), STDOUT_FILENO);
    }
    ~StdoutLines() { stop(); }
    StdoutLines(const StdoutLines &) = delete;
    StdoutLines &operator=(const StdoutLines &) = delete;

    void stop()
    {
        if (m_saved < 0)
            return;
        std::fflush(stdout);
        ::dup2(m_saved, STDOUT_FILENO);
        ::close(m_saved);
        m_saved = -1;
    }
    [[nodiscard]] QList<QByteArray> lines()
    {
        stop();
        QFile file(m_file.fileName());
        if (!file.open(QIODevice::ReadOnly))
            return {};
        QList<QByteArray> result = file.readAll().split('\n');
        if (!result.isEmpty() && result.last().isEmpty())
            result.removeLast();
        return result;
    }

private:
    QTemporaryFile m_file;
    int m_saved = -1;
};

// Lets queued work (renders, tasks started on showing) run until `pending` says nothing waits.
inline void settle(const std::function<bool()> &pending = {})
{
    for (int i = 0; i < 8; ++i)
        QCoreApplication::processEvents();
    for (int i = 0; pending && pending() && i < 100; ++i)
        QCoreApplication::processEvents();
}
