// The baseline of the start-up benchmark: a bare Qt 6 QMainWindow program, built like the
// application, that reports its first exposure the way the application does.
#include "exposereporter.h"

#include <QApplication>
#include <QMainWindow>

int main(int argc, char **argv)
{
    QApplication application(argc, argv);
    QMainWindow window;
    window.setWindowTitle(QStringLiteral("Bare window"));
    window.resize(820, 480);
    window.show();
    ExposeReporter reporter(window.windowHandle());
    return QApplication::exec();
}
