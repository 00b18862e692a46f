// The main window where the user waits, each beside the toolkit's own floor and as a ratio:
//   DialogRender   the add dialog shown, a choice made, the dialog rendered and painted;
//                  beside the same widgets with the same rows, one ready icon shared by every row
//   OpenAppList    the dialog's application list opened and painted, 1,000 and 10,000 rows;
//                  beside the same list with one ready icon shared by every row
//   SortTable, PaintTable   sorting and painting a table of 10,000 entries
// Registry: bench/make_registry.py with 3,000 entries (mailto has 1,000 applications) and
// 10,000 more user entries for one scheme ("bulk"). Each iteration times Schemora's path and
// its baseline one after the other, so load on the machine hits both alike; the figures are
// medians of those pairs: "ms" and "baseline_ms", and "ratio" of the two.
#include "mainwindow/contentview.h"
#include "mainwindow/newhandlerview.h"
#include "mainwindow/sortorder.h"
#include "platform/urlschemeregistry.h"
#include "platform/userdefaults.h"
#include "store/handlermanager.h"

#include <benchmark/benchmark.h>

#include <QAbstractItemView>
#include <QAbstractListModel>
#include <QApplication>
#include <QComboBox>
#include <QDialog>
#include <QDir>
#include <QFile>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QProcess>
#include <QPushButton>
#include <QTableView>
#include <QTemporaryDir>
#include <QVBoxLayout>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <functional>
#include <memory>
#include <vector>

namespace {

constexpr int bulkApps = 10000;

struct World
{
    std::unique_ptr<platform::UserDefaults> defaults;
    std::unique_ptr<platform::URLSchemeRegistry> registry;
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

double msSince(std::chrono::steady_clock::time_point start)
{
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
}

double median(std::vector<double> values)
{
    if (values.empty())
        return 0;
    std::sort(values.begin(), values.end());
    const size_t mid = values.size() / 2;
    return values.size() % 2 ? values[mid] : (values[mid - 1] + values[mid]) / 2;
}

// Times `path` and `baseline` once per iteration; the benchmark's own time is the path's.
void measurePair(benchmark::State &state, const std::function<void()> &path, const std::function<void()> &baseline)
{
    std::vector<double> ours, floor;
    for (auto _ : state) {
        auto start = std::chrono::steady_clock::now();
        path();
        const double pathMs = msSince(start);
        start = std::chrono::steady_clock::now();
        baseline();
        floor.push_back(msSince(start));
        ours.push_back(pathMs);
        state.SetIterationTime(pathMs / 1000.0);
    }
    const double m = median(ours), b = median(floor);
    state.counters["ms"] = m;
    state.counters["baseline_ms"] = b;
    state.counters["ratio"] = b > 0 ? m / b : 0;
}

// The toolkit's floor: the same rows, each with one ready icon that every row shares.
class ReadyIconModel : public QAbstractListModel
{
public:
    ReadyIconModel(const QList<QUrl> &apps, QObject *parent)
        : QAbstractListModel(parent)
    {
        m_names << QString();
        for (const QUrl &app : apps)
            m_names << store::displayName(app);
        QPixmap pixmap(16, 16);
        pixmap.fill(Qt::transparent);
        QPainter painter(&pixmap);
        painter.fillRect(QRect(2, 2, 12, 12), QColor(70, 90, 120));
        painter.end();
        m_icon = QIcon(pixmap);
    }
    int rowCount(const QModelIndex &parent = {}) const override { return parent.isValid() ? 0 : int(m_names.size()); }
    QVariant data(const QModelIndex &index, int role) const override
    {
        if (role == Qt::DisplayRole)
            return m_names.at(index.row());
        if (role == Qt::DecorationRole && index.row() > 0)
            return m_icon;
        return {};
    }

private:
    QStringList m_names;
    QIcon m_icon;
};

// A dialog laid out as the add dialog, with static rows: what any dialog with these
// widgets costs to paint.
struct BaselineDialog
{
    QDialog dialog;
    QComboBox *schemes = new QComboBox(&dialog);
    QComboBox *apps = new QComboBox(&dialog);
    QLabel *caption = new QLabel(&dialog);

    BaselineDialog(const QString &scheme, const QList<QUrl> &appUrls, const QStringList &allSchemes)
    {
        schemes->addItem(QString());
        schemes->addItems(allSchemes);
        schemes->setCurrentIndex(int(allSchemes.indexOf(scheme)) + 1);
        for (QComboBox *box : {schemes, apps}) {
            box->setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
            box->setMinimumContentsLength(16);
        }
        schemes->setMaxVisibleItems(20);
        apps->setIconSize(QSize(16, 16));
        apps->setModel(new ReadyIconModel(appUrls, apps));
        caption->setWordWrap(true);
        auto *form = new QFormLayout;
        form->addRow(QStringLiteral("URL Scheme:"), schemes);
        form->addRow(QStringLiteral("App:"), apps);
        form->addRow(caption);
        auto *buttons = new QHBoxLayout;
        buttons->addStretch(1);
        buttons->addWidget(new QPushButton(QStringLiteral("Cancel"), &dialog));
        buttons->addWidget(new QPushButton(QStringLiteral("Add"), &dialog));
        auto *layout = new QVBoxLayout(&dialog);
        layout->addLayout(form);
        layout->addStretch(1);
        layout->addLayout(buttons);
        dialog.setMinimumSize(320, 140);
        dialog.show();
    }
};

struct Shown
{
    mainwindow::NewHandlerView dialog{*g_world->manager};
    QList<QUrl> apps;
    QComboBox *picker = nullptr;

    explicit Shown(const QString &scheme)
    {
        dialog.show();
        flush([&] { return dialog.renderPending(); });
        dialog.setUrlScheme(scheme);
        flush([&] { return dialog.renderPending(); });
        apps = g_world->manager->appUrlsForScheme(scheme);
        picker = dialog.findChild<QComboBox *>(QStringLiteral("appPicker"));
    }
};

// The dialog shown with a scheme chosen; each iteration chooses another application, and the
// dialog renders (all schemes once, the scheme's applications three times) and is painted.
void dialogRender(benchmark::State &state, const QString &scheme)
{
    Shown shown(scheme);
    if (shown.apps.size() < 2) {
        state.SkipWithError("the scheme has too few applications");
        return;
    }
    BaselineDialog baseline(scheme, shown.apps, g_world->manager->allUrlSchemes());
    baseline.dialog.resize(shown.dialog.size());
    bool flip = false;
    measurePair(
        state,
        [&] {
            shown.dialog.setAppUrl(shown.apps[flip ? 1 : 0]);
            flush([&] { return shown.dialog.renderPending(); });
            QPixmap picture = shown.dialog.grab();
            benchmark::DoNotOptimize(picture);
        },
        [&] {
            baseline.apps->setCurrentIndex(flip ? 2 : 1);
            baseline.caption->setText(flip ? QStringLiteral("This app already handles the scheme.")
                                           : platform::URLSchemeRegistry::pathText(shown.apps[1]));
            QCoreApplication::processEvents();
            QPixmap picture = baseline.dialog.grab();
            benchmark::DoNotOptimize(picture);
            flip = !flip;
        });
    state.counters["apps"] = double(shown.apps.size());
}

// Opens a combo box's list, paints it and closes it again.
void openAndPaint(QComboBox *box)
{
    box->showPopup();
    QWidget *popup = box->view()->window();
    QPixmap picture = popup->grab();
    benchmark::DoNotOptimize(picture);
    box->hidePopup();
}

// The application list opened and painted, as a click on the picker does.
void openAppList(benchmark::State &state, const QString &scheme)
{
    Shown shown(scheme);
    if (shown.apps.isEmpty() || !shown.picker) {
        state.SkipWithError("the scheme has no applications");
        return;
    }
    BaselineDialog baseline(scheme, shown.apps, g_world->manager->allUrlSchemes());
    baseline.dialog.resize(shown.dialog.size());
    measurePair(state, [&] { openAndPaint(shown.picker); }, [&] { openAndPaint(baseline.apps); });
    state.counters["apps"] = double(shown.apps.size());
}

void BM_DialogRender_FiveApps(benchmark::State &state) { dialogRender(state, QStringLiteral("grp7")); }
void BM_DialogRender_ThousandApps(benchmark::State &state) { dialogRender(state, QStringLiteral("mailto")); }
void BM_OpenAppList_ThousandApps(benchmark::State &state) { openAppList(state, QStringLiteral("mailto")); }
void BM_OpenAppList_TenThousandApps(benchmark::State &state) { openAppList(state, QStringLiteral("bulk")); }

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
    g_world->manager->setHandlers({});
}

// 10,000 user entries for one scheme, with the cache that update-desktop-database writes.
bool writeBulkEntries(const QString &dataHome)
{
    const QString dir = dataHome + QStringLiteral("/applications");
    if (!QDir().mkpath(dir))
        return false;
    QByteArray cache = "[MIME Cache]\nx-scheme-handler/bulk=";
    for (int i = 0; i < bulkApps; ++i) {
        const QByteArray id = "org.example.bulk.App" + QByteArray::number(i) + ".desktop";
        QFile file(dir + QLatin1Char('/') + QString::fromLatin1(id));
        if (!file.open(QIODevice::WriteOnly))
            return false;
        file.write("[Desktop Entry]\nType=Application\nName=Bulk Application " + QByteArray::number(i)
                   + "\nExec=true %u\nIcon=org.example.bulk.App" + QByteArray::number(i)
                   + "\nMimeType=x-scheme-handler/bulk;\n");
        cache += id + ';';
    }
    QFile file(dir + QStringLiteral("/mimeinfo.cache"));
    return file.open(QIODevice::WriteOnly) && file.write(cache + '\n') > 0;
}

} // namespace

BENCHMARK(BM_DialogRender_FiveApps)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DialogRender_ThousandApps)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_OpenAppList_ThousandApps)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_OpenAppList_TenThousandApps)->UseManualTime()->Unit(benchmark::kMillisecond);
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
        if (!writeBulkEntries(tree.path() + QStringLiteral("/data"))) {
            std::fprintf(stderr, "could not write the bulk entries\n");
            return 1;
        }
    }
    ::setenv("XDG_DATA_DIRS", QFile::encodeName(tree.path() + QStringLiteral("/system")).constData(), 1);
    ::setenv("XDG_DATA_HOME", QFile::encodeName(tree.path() + QStringLiteral("/data")).constData(), 1);
    ::setenv("XDG_CONFIG_HOME", QFile::encodeName(tree.path() + QStringLiteral("/config")).constData(), 1);
    ::setenv("QT_QPA_PLATFORM", "offscreen", 0);

    // The offscreen platform's notes on what it cannot do would bury the figures.
    qInstallMessageHandler([](QtMsgType type, const QMessageLogContext &, const QString &message) {
        if (!message.startsWith(QLatin1String("This plugin does not support")))
            std::fprintf(stderr, "%s%s\n", type == QtDebugMsg ? "" : "warning: ", qPrintable(message));
    });
    QApplication app(argc, argv);
    World world;
    world.defaults = std::make_unique<platform::UserDefaults>(tree.path() + QStringLiteral("/bench.conf"));
    world.registry = std::make_unique<platform::URLSchemeRegistry>();
    world.manager = std::make_unique<store::HandlerManager>(*world.defaults, *world.registry);
    g_world = &world;

    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    g_world = nullptr;
    return 0;
}
