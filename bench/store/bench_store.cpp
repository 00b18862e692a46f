// The stored list of 10,000 entries: its coding in memory beside a bare QJsonDocument round trip,
// and its decoding alone beside a bare parse; and the load and save that start-up does, each in a
// fresh process so the settings file is really read (a settings object keeps the parsed file per
// path for the life of the process), beside a bare read of the same file, a JSON parse and
// serialise of the list and an atomic write; the load alone, as start-up does it, beside the bare
// read and JSON parse, and its two halves (the settings read, the decoding) beside theirs; and the
// heap that the loaded list holds beside a bare QJsonDocument of it.
//
//   bench_store [benchmark flags]        the whole run
//   bench_store --child KIND DIR         one timed step (nanoseconds) or heap figure (bytes) on stdout
#include "bench/storedlist.h"
#include "platform/urlschemeregistry.h"
#include "platform/userdefaults.h"
#include "store/handlermanager.h"
#include "store/urlhandler.h"

#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QProcess>
#include <QSaveFile>
#include <QTemporaryDir>

#include <malloc.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string_view>
#include <vector>

namespace {

constexpr int kEntries = 10000;
constexpr int kProcesses = 11;

const QByteArray &storedText()
{
    static const QByteArray text = *store::encodeHandlers(bench::storedListEntries(kEntries));
    return text;
}

// The bare JSON work: parse the stored text into a document and write it back, compact.
void BM_QJsonDocumentParseAndSerialise(benchmark::State &state)
{
    const QByteArray &text = storedText();
    for (auto _ : state) {
        const QJsonDocument document = QJsonDocument::fromJson(text);
        QByteArray out = document.toJson(QJsonDocument::Compact);
        benchmark::DoNotOptimize(out);
    }
    state.SetBytesProcessed(state.iterations() * text.size());
}
BENCHMARK(BM_QJsonDocumentParseAndSerialise)->Unit(benchmark::kMillisecond);

// The store's own coding of the list: decode into entries and encode the stored form.
void BM_DecodeAndEncodeHandlers(benchmark::State &state)
{
    const QByteArray &text = storedText();
    for (auto _ : state) {
        auto list = store::decodeHandlers(text);
        auto out = store::encodeHandlers(*list);
        benchmark::DoNotOptimize(out);
    }
    state.SetBytesProcessed(state.iterations() * text.size());
}
BENCHMARK(BM_DecodeAndEncodeHandlers)->Unit(benchmark::kMillisecond);

// The bare JSON parse alone.
void BM_QJsonDocumentParse(benchmark::State &state)
{
    const QByteArray &text = storedText();
    for (auto _ : state) {
        const QJsonDocument document = QJsonDocument::fromJson(text);
        benchmark::DoNotOptimize(document);
    }
    state.SetBytesProcessed(state.iterations() * text.size());
}
BENCHMARK(BM_QJsonDocumentParse)->Unit(benchmark::kMillisecond);

// The store's decoding alone, as its constructor does it.
void BM_DecodeHandlers(benchmark::State &state)
{
    const QByteArray &text = storedText();
    for (auto _ : state) {
        auto list = store::decodeHandlers(text);
        benchmark::DoNotOptimize(list);
    }
    state.SetBytesProcessed(state.iterations() * text.size());
}
BENCHMARK(BM_DecodeHandlers)->Unit(benchmark::kMillisecond);

// --- One load and save in a fresh process --------------------------------------------------------

QString settingsPath(const QString &dir) { return dir + QStringLiteral("/schemora.conf"); }
QString listPath(const QString &dir) { return dir + QStringLiteral("/list.json"); }

ino_t inodeOf(const QString &path)
{
    struct stat st {};
    return ::stat(QFile::encodeName(path).constData(), &st) == 0 ? st.st_ino : 0;
}

// As at start-up: the settings file opened and read, the store loading the list from it, then one
// save (encode, store, atomic write of the settings file).
bool storeLoadAndSave(const QString &dir, platform::URLSchemeRegistry &registry)
{
    platform::UserDefaults defaults(settingsPath(dir));
    store::HandlerManager manager(defaults, registry);
    return manager.handlers().size() == kEntries && manager.saveHandlers();
}

// Start-up itself saves nothing: the settings file opened and read, the store loading the list.
bool storeLoad(const QString &dir, platform::URLSchemeRegistry &registry)
{
    platform::UserDefaults defaults(settingsPath(dir));
    store::HandlerManager manager(defaults, registry);
    return manager.handlers().size() == kEntries;
}

// Its floor: the same settings file read and the list's JSON parsed.
bool bareReadParse(const QString &dir)
{
    QFile settings(settingsPath(dir));
    QFile json(listPath(dir));
    if (!settings.open(QIODevice::ReadOnly) || !json.open(QIODevice::ReadOnly))
        return false;
    const QByteArray settingsBytes = settings.readAll();
    const QJsonDocument document = QJsonDocument::fromJson(json.readAll());
    return !settingsBytes.isEmpty() && document.isArray() && document.array().size() == kEntries;
}

// The floor: the same settings file read, the list's JSON parsed and serialised, and the result
// written atomically beside it.
bool bareReadParseWrite(const QString &dir)
{
    QFile settings(settingsPath(dir));
    QFile json(listPath(dir));
    if (!settings.open(QIODevice::ReadOnly) || !json.open(QIODevice::ReadOnly))
        return false;
    const QByteArray settingsBytes = settings.readAll();
    const QJsonDocument document = QJsonDocument::fromJson(json.readAll());
    if (settingsBytes.isEmpty() || !document.isArray() || document.array().size() != kEntries)
        return false;
    QSaveFile out(dir + QStringLiteral("/bare.json"));
    if (!out.open(QIODevice::WriteOnly))
        return false;
    out.write(document.toJson(QJsonDocument::Compact));
    return out.commit();
}

// Bytes of heap in use.
size_t heapInUse()
{
    const struct mallinfo2 info = mallinfo2();
    return info.uordblks + info.hblkhd;
}

// The halves of the load and the heap it holds, each beside its bare counterpart; the figure on
// stdout, -1 for a kind this does not know.
qint64 childFigure(const QByteArray &kind, const QString &dir)
{
    constexpr std::string_view kKinds[] = {"settings-read", "bare-read", "decode", "bare-parse", "store-heap", "bare-heap"};
    if (std::find(std::begin(kKinds), std::end(kKinds), std::string_view(kind.constData())) == std::end(kKinds))
        return -2;
    QFile listFile(listPath(dir));
    if (!listFile.open(QIODevice::ReadOnly))
        return -1;
    const QByteArray list = listFile.readAll();
    QElapsedTimer timer;
    if (kind == "settings-read") {
        timer.start();
        platform::UserDefaults defaults(settingsPath(dir));
        const auto data = defaults.dataForKey(QString::fromLatin1(store::HandlerManager::storageKey));
        const qint64 ns = timer.nsecsElapsed();
        return data && data->size() == list.size() ? ns : -1;
    }
    if (kind == "bare-read") {
        timer.start();
        QFile settings(settingsPath(dir));
        const QByteArray bytes = settings.open(QIODevice::ReadOnly) ? settings.readAll() : QByteArray();
        const qint64 ns = timer.nsecsElapsed();
        return bytes.size() > list.size() ? ns : -1;
    }
    if (kind == "decode") {
        timer.start();
        const auto handlers = store::decodeHandlers(list);
        const qint64 ns = timer.nsecsElapsed();
        return handlers && handlers->size() == kEntries ? ns : -1;
    }
    if (kind == "bare-parse") {
        timer.start();
        const QJsonDocument document = QJsonDocument::fromJson(list);
        const qint64 ns = timer.nsecsElapsed();
        return document.array().size() == kEntries ? ns : -1;
    }
    if (kind == "store-heap") {
        platform::URLSchemeRegistry registry;
        const size_t before = heapInUse();
        platform::UserDefaults defaults(settingsPath(dir));
        store::HandlerManager manager(defaults, registry);
        const size_t after = heapInUse();
        return manager.handlers().size() == kEntries ? qint64(after - before) : -1;
    }
    if (kind == "bare-heap") {
        const size_t before = heapInUse();
        const QJsonDocument document = QJsonDocument::fromJson(list);
        const size_t after = heapInUse();
        return document.array().size() == kEntries ? qint64(after - before) : -1;
    }
    return -1;
}

int runChild(const QByteArray &kind, const QString &dir)
{
    if (const qint64 figure = childFigure(kind, dir); figure != -2) {
        if (figure < 0)
            return 1;
        std::printf("%lld\n", static_cast<long long>(figure));
        return 0;
    }
    if (kind == "store-load" || kind == "bare-load") {
        platform::URLSchemeRegistry registry;
        QElapsedTimer timer;
        timer.start();
        const bool ok = kind == "store-load" ? storeLoad(dir, registry) : bareReadParse(dir);
        const qint64 ns = timer.nsecsElapsed();
        if (!ok)
            return 1;
        std::printf("%lld\n", static_cast<long long>(ns));
        return 0;
    }
    const QString written = kind == "store" ? settingsPath(dir) : dir + QStringLiteral("/bare.json");
    const ino_t before = inodeOf(written);
    platform::URLSchemeRegistry registry; // not the store's work
    QElapsedTimer timer;
    timer.start();
    const bool ok = kind == "store" ? storeLoadAndSave(dir, registry) : bareReadParseWrite(dir);
    const qint64 ns = timer.nsecsElapsed();
    // An atomic write puts a new file in place; the same inode means nothing was written.
    if (!ok || inodeOf(written) == before)
        return 1;
    std::printf("%lld\n", static_cast<long long>(ns));
    return 0;
}

double median(std::vector<double> values)
{
    if (values.empty())
        return -1;
    std::sort(values.begin(), values.end());
    const size_t n = values.size();
    return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

double childFigure(const QString &self, const char *kind, const QString &dir)
{
    QProcess child;
    child.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    child.start(self, {QStringLiteral("--child"), QLatin1String(kind), dir});
    if (!child.waitForFinished(60000) || child.exitStatus() != QProcess::NormalExit || child.exitCode() != 0)
        return -1;
    return child.readAllStandardOutput().trimmed().toDouble();
}

double childMs(const QString &self, const char *kind, const QString &dir)
{
    const double ns = childFigure(self, kind, dir);
    return ns < 0 ? -1 : ns / 1e6;
}

int runFreshProcesses(const QString &self, const QString &dir)
{
    {
        platform::UserDefaults defaults(settingsPath(dir));
        defaults.setData(QString::fromLatin1(store::HandlerManager::storageKey), storedText());
        if (!defaults.sync())
            return 1;
    }
    QFile json(listPath(dir));
    if (!json.open(QIODevice::WriteOnly) || json.write(storedText()) != storedText().size())
        return 1;
    json.close();

    std::vector<double> ours, bare, oursLoad, bareLoad, settingsRead, bareRead, decode, bareParse, heap, bareHeap;
    for (int run = 0; run < kProcesses; ++run) {
        const double a = childMs(self, "store", dir);
        const double b = childMs(self, "bare", dir);
        const double c = childMs(self, "store-load", dir);
        const double d = childMs(self, "bare-load", dir);
        const double e = childMs(self, "settings-read", dir);
        const double f = childMs(self, "bare-read", dir);
        const double g = childMs(self, "decode", dir);
        const double h = childMs(self, "bare-parse", dir);
        const double i = childFigure(self, "store-heap", dir);
        const double j = childFigure(self, "bare-heap", dir);
        if (a < 0 || b < 0 || c < 0 || d < 0 || e < 0 || f < 0 || g < 0 || h < 0 || i < 0 || j < 0) {
            std::fprintf(stderr, "bench_store: a fresh load and save failed\n");
            return 1;
        }
        ours.push_back(a);
        bare.push_back(b);
        oursLoad.push_back(c);
        bareLoad.push_back(d);
        settingsRead.push_back(e);
        bareRead.push_back(f);
        decode.push_back(g);
        bareParse.push_back(h);
        heap.push_back(i);
        bareHeap.push_back(j);
    }
    const double o = median(ours), b = median(bare), ol = median(oursLoad), bl = median(bareLoad);
    const double sr = median(settingsRead), br = median(bareRead), de = median(decode), bp = median(bareParse);
    const double he = median(heap), bh = median(bareHeap);
    double load[1] = {0};
    getloadavg(load, 1);
    std::printf("\n=== Load and save of %d entries as at start-up, fresh process each (median of %d, ms) ===\n",
                kEntries, kProcesses);
    std::printf("settings file %.1f KiB, load average %.1f\n", QFile(settingsPath(dir)).size() / 1024.0, load[0]);
    std::printf("%-58s %9.2f\n", "store: open settings, load list, save (file read, written)", o);
    std::printf("%-58s %9.2f\n", "bare: read same file, JSON parse+serialise, atomic write", b);
    std::printf("%-58s %8.2fx\n", "ratio", b > 0 ? o / b : 0.0);
    std::printf("%-58s %9.2f\n", "store: open settings, load list (start-up, no save)", ol);
    std::printf("%-58s %9.2f\n", "bare: read same file, JSON parse", bl);
    std::printf("%-58s %8.2fx\n", "ratio", bl > 0 ? ol / bl : 0.0);
    std::printf("%-58s %9.2f\n", "store: open settings, read the list's value", sr);
    std::printf("%-58s %9.2f\n", "bare: read same file", br);
    std::printf("%-58s %8.2fx\n", "ratio", br > 0 ? sr / br : 0.0);
    std::printf("%-58s %9.2f\n", "store: decode the list", de);
    std::printf("%-58s %9.2f\n", "bare: JSON parse of the list", bp);
    std::printf("%-58s %8.2fx\n", "ratio", bp > 0 ? de / bp : 0.0);
    std::printf("\n=== Heap held after the load of %d entries, fresh process each (median of %d) ===\n", kEntries,
                kProcesses);
    std::printf("%-58s %9.2f MiB %6.0f B an entry\n", "store: settings open, list loaded", he / 1048576.0,
                he / kEntries);
    std::printf("%-58s %9.2f MiB %6.0f B an entry\n", "bare: JSON document of the list", bh / 1048576.0,
                bh / kEntries);
    std::printf("%-58s %8.2fx\n", "ratio", bh > 0 ? he / bh : 0.0);
    return 0;
}

} // namespace

int main(int argc, char **argv)
{
    // A child works in its parent's scratch folder, under the environment the parent set.
    if (argc == 4 && std::strcmp(argv[1], "--child") == 0) {
        QCoreApplication app(argc, argv);
        return runChild(argv[2], QString::fromLocal8Bit(argv[3]));
    }
    // Nothing of the user's own settings or associations is touched.
    QTemporaryDir scratch;
    const QByteArray root = scratch.path().toUtf8();
    for (const char *name : {"XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_STATE_HOME", "XDG_CACHE_HOME"})
        setenv(name, root.constData(), 1);
    setenv("XDG_DATA_DIRS", (root + "/system").constData(), 1);
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return runFreshProcesses(QCoreApplication::applicationFilePath(), scratch.path());
}
