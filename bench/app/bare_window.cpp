// The baseline of the start-up benchmark: a bare Qt 6 QMainWindow program, built like the
// application, that reports its first exposure the way the application does.
#include <QApplication>
#include <QEvent>
#include <QMainWindow>
#include <QWindow>

#include <cstdio>

namespace {

class ExposeReporter : public QObject
{
public:
    explicit ExposeReporter(QWindow *window)
        : m_window(window)
    {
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

} // namespace

int main(int argc, char **argv)
{
    QApplication application(argc, argv);
    QMainWindow window;
    window.setWindowTitle(QStringLiteral("Bare window"));
    window.resize(820, 480);
    window.show();
    ExposeReporter reporter(window.windowHandle());
    window.windowHandle()->installEventFilter(&reporter);
    return QApplication::exec();
}
