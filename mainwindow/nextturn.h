#pragma once

#include <QCoreApplication>
#include <QMetaObject>

#include <coroutine>
#include <memory>

namespace mainwindow {

// Awaiting it resumes the coroutine on the main thread at the next turn of the event loop, as a
// task started from a view runs after the code that started it has returned.
//
// The turn may never come: events still posted when the application object goes away are
// dropped. The frame is then destroyed without being resumed, by the rule a QCoro task follows at
// its own end (whichever of the task object and the finished coroutine goes last frees the frame),
// so nothing leaks and nothing is freed twice.
struct NextTurn
{
    [[nodiscard]] bool await_ready() const noexcept { return false; }

    template<typename Promise>
    void await_suspend(std::coroutine_handle<Promise> handle) const
    {
        struct Resumer
        {
            std::coroutine_handle<Promise> handle;
            bool resumed = false;
            ~Resumer()
            {
                if (!resumed && handle && handle.promise().setDestroyHandle())
                    handle.destroy();
            }
        };
        // Shared, so that the copies Qt makes of the functor do not each own the frame.
        auto resumer = std::make_shared<Resumer>();
        resumer->handle = handle;
        QMetaObject::invokeMethod(QCoreApplication::instance(), [resumer] {
            resumer->resumed = true;
            resumer->handle.resume();
        }, Qt::QueuedConnection);
    }
    void await_resume() const noexcept {}
};

[[nodiscard]] inline NextTurn nextTurn() { return {}; }

} // namespace mainwindow
