// The main window's hot paths: one full render of the add-entry dialog on a registry of 3,000
// desktop entries (bench/make_registry.py), and sorting and painting a table of 10,000 entries.
#include "mainwindow/contentview.h"
#include "mainwindow/newhandlerview.h"
#include "mainwindow/sortorder.h"
#include "platform/urlschemeregistry.h"
#include "platform/userdefaults.h"
#include "store/handlermanager.h"

#include <benchmark/benchmark.h>

#include <QApplication>
#include <QDir>
#include <QProcess>
#include <QTableView>
#include <QTemporaryDir>

#include <cstdlib>
#include <memory>

namespace {

struct World
{
    std::unique_ptr<platform::UserDefaults> defaults;
    std::unique_ptr<platform::UrlSchemeRegistry> registry;
    std::unique_ptr<store::HandlerManager> manager;
    QString root;
};
World *g_world = nullptr;

QList<store::URLHandler> manyEntries(int count)
{
    QList<store::URLHandler> list;
    list.reserve(count);
    for (int i = 0; i < count; ++i) {
        // Names that repeat and carry numbers, as real lists do.
        const QString name = QStringLiteral("/opt/apps/App %1 %2.app/").arg((i * 7919) % 997).arg(i % 13);
        list.append(store::URLHandler(QUuid::createUuid(), QUrl::fromLocalFile(name), std::nullopt, std::nullopt,
                                      QStringLiteral("scheme%1").arg((i * 104729) % count)));
    }
    return list;
}

void flush(const std::function<bool()> &pending)
{
    QCoreApplication::processEvents();
    while (pending())
        QCoreApplication::processEvents();
}

// One render of the dialog with a scheme and an application chosen: all schemes once, the
// scheme's applications three times, every row's icon redrawn.
void dialogRender(benchmark::State &state, const QString &scheme)
{
    mainwindow::NewHandlerView dialog(*g_world->manager);
    dialog.setUrlScheme(scheme);
    flush([&] { return dialog.renderPending(); });
    const QList<QUrl> apps = g_world->manager->appUrlsForScheme(scheme);
    if (apps.size() < 2) {
        state.SkipWithError("the scheme has too few applications");
        return;
    }
    bool flip = false;
    for (auto _ : state) {
        dialog.setAppUrl(apps[flip ? 1 : 0]);
        flip = !flip;
        flush([&] { return dialog.renderPending(); });
    }
    state.counters["apps"] = double(apps.size());
    state.counters["schemes"] = double(g_world->manager->allUrlSchemes().size());
}

void BM_DialogRender_FiveApps(benchmark::State &state) { dialogRender(state, QStringLiteral("grp7")); }
void BM_DialogRender_ThousandApps(benchmark::State &state) { dialogRender(state, QStringLiteral("mailto")); }

void BM_SortTable(benchmark::State &state)
{
    g_world->manager->setHandlers(manyEntries(int(state.range(0))));
    const mainwindow::SortOrder byName = mainwindow::defaultSortOrder();
    const mainwindow::SortOrder byScheme = mainwindow::sortOrderForHeader(
        byName, mainwindow::SortComparator::Key::urlScheme, Qt::AscendingOrder);
    bool flip = false;
    for (auto _ : state) {
        mainwindow::applySortOrder(*g_world->manager, flip ? byName : byScheme);
        flip = !flip;
    }
    state.SetItemsProcessed(state.iterations() * state.range(0));
}

// The window shown with the list, then one paint of the table's visible rows per iteration.
void BM_PaintTable(benchmark::State &state)
{
    g_world->manager->setHandlers(manyEntries(int(state.range(0))));
    mainwindow::ContentView window(*g_world->manager);
    window.resize(800, 600);
    window.show();
    flush([&] { return window.renderPending(); });
    auto *table = window.findChild<QTableView *>(QStringLiteral("handlerTable"));
    for (auto _ : state) {
        QPixmap picture = table->viewport()->grab();
        benchmark::DoNotOptimize(picture);
    }
}

} // namespace

BENCHMARK(BM_DialogRender_FiveApps)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DialogRender_ThousandApps)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SortTable)->Arg(10000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PaintTable)->Arg(10000)->Unit(benchmark::kMillisecond);

int main(int argc, char **argv)
{
    // A registry of 3,000 entries in a tree of its own, set before anything touches GIO.
    QTemporaryDir tree;
    {
        QCoreApplication maker(argc, argv);
        QProcess make;
        make.setProcessChannelMode(QProcess::ForwardedChannels);
        make.start(QStringLiteral("python3"), {QStringLiteral(SCHEMORA_MAKE_REGISTRY), QStringLiteral("--entries"),
                                               QStringLiteral("3000"), QStringLiteral("--out"), tree.path()});
        if (!make.waitForFinished(120000) || make.exitCode() != 0) {
            std::fprintf(stderr, "make_registry.py failed\n");
            return 1;
        }
    }
    ::setenv("XDG_DATA_DIRS", QFile::encodeName(tree.path() + QStringLiteral("/system")).constData(), 1);
    ::setenv("XDG_DATA_HOME", QFile::encodeName(tree.path() + QStringLiteral("/data")).constData(), 1);
    ::setenv("XDG_CONFIG_HOME", QFile::encodeName(tree.path() + QStringLiteral("/config")).constData(), 1);
    ::setenv("QT_QPA_PLATFORM", "offscreen", 0);

    QApplication app(argc, argv);
    World world;
    world.defaults = std::make_unique<platform::UserDefaults>(tree.path() + QStringLiteral("/bench.conf"));
    world.registry = std::make_unique<platform::UrlSchemeRegistry>();
    world.manager = std::make_unique<store::HandlerManager>(*world.defaults, *world.registry);
    g_world = &world;

    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    g_world = nullptr;
    return 0;
}
