// The baseline programs of the start-up benchmark report their first frame as the application
// does: "main window shown" at the first exposure, "main window painted" once it is handled.
#pragma once

#include <QEvent>
#include <QObject>
#include <QWindow>

#include <cstdio>

class ExposeReporter : public QObject
{
public:
    explicit ExposeReporter(QWindow *window)
        : m_window(window)
    {
        window->installEventFilter(this);
    }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (!m_reported && event->type() == QEvent::Expose && watched == m_window && m_window->isExposed()) {
            m_reported = true;
            std::fputs("main window shown\n", stderr);
            std::fflush(stderr);
            // The window paints its first frame while it handles this event; a queued call runs after.
            QMetaObject::invokeMethod(
                this,
                [] {
                    std::fputs("main window painted\n", stderr);
                    std::fflush(stderr);
                },
                Qt::QueuedConnection);
        }
        return QObject::eventFilter(watched, event);
    }

private:
    QWindow *m_window;
    bool m_reported = false;
};
