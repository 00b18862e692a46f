// A second baseline of the start-up benchmark: a window of the application's kind built from Qt
// alone (a menu bar, a toolbar with icons, a sortable table beside a text pane, all drawing text),
// so that the cost of showing such a window is told apart from what the application adds. Built
// like the application, it reports its first exposure and its painted frame the same way.
#include "exposereporter.h"

#include <QAction>
#include <QApplication>
#include <QHeaderView>
#include <QLabel>
#include <QMainWindow>
#include <QMenuBar>
#include <QSplitter>
#include <QStandardItemModel>
#include <QStyle>
#include <QTableView>
#include <QToolBar>
#include <QVBoxLayout>

int main(int argc, char **argv)
{
    QApplication application(argc, argv);
    QMainWindow window;
    window.setWindowTitle(QStringLiteral("Plain window"));

    QStyle *style = window.style();
    for (const char *title : {"&File", "&Edit", "&View", "&Help"}) {
        QMenu *menu = window.menuBar()->addMenu(QString::fromLatin1(title));
        menu->addAction(QStringLiteral("First Item"));
        menu->addAction(QStringLiteral("Second Item"));
    }
    QToolBar *toolbar = window.addToolBar(QStringLiteral("Toolbar"));
    toolbar->addAction(style->standardIcon(QStyle::SP_FileDialogNewFolder), QStringLiteral("Add"));
    toolbar->addAction(style->standardIcon(QStyle::SP_TrashIcon), QStringLiteral("Remove"));
    toolbar->addAction(style->standardIcon(QStyle::SP_BrowserReload), QStringLiteral("Restore"));

    QStandardItemModel model(0, 2);
    model.setHorizontalHeaderLabels({QStringLiteral("App"), QStringLiteral("URL Scheme")});
    auto *table = new QTableView;
    table->setModel(&model);
    table->setSortingEnabled(true);
    table->setAlternatingRowColors(true);
    table->verticalHeader()->hide();
    table->horizontalHeader()->setSectionResizeMode(0, QHeaderView::Stretch);

    auto *pane = new QWidget;
    auto *paneLayout = new QVBoxLayout(pane);
    paneLayout->addWidget(new QLabel(QStringLiteral("No Selection")));
    paneLayout->addWidget(new QLabel(QStringLiteral("Choose an entry to see its application.")));
    paneLayout->addStretch();

    auto *splitter = new QSplitter;
    splitter->addWidget(table);
    splitter->addWidget(pane);
    splitter->setSizes({420, 260});
    window.setCentralWidget(splitter);

    window.resize(820, 480);
    window.show();
    ExposeReporter reporter(window.windowHandle());
    return QApplication::exec();
}
