#pragma once

#include <QCoreApplication>
#include <QMetaObject>

#include <coroutine>

namespace mainwindow {

// Awaiting it resumes the coroutine on the main thread at the next turn of the event loop, as a
// task started from a view runs after the code that started it has returned.
struct NextTurn
{
    [[nodiscard]] bool await_ready() const noexcept { return false; }
    void await_suspend(std::coroutine_handle<> handle) const
    {
        // The application object is the context: it outlives every window, so the coroutine is
        // always resumed and its frame freed; the coroutine checks its own object afterwards.
        QMetaObject::invokeMethod(QCoreApplication::instance(), [handle] { handle.resume(); }, Qt::QueuedConnection);
    }
    void await_resume() const noexcept {}
};

[[nodiscard]] inline NextTurn nextTurn() { return {}; }

} // namespace mainwindow
