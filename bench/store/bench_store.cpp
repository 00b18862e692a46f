#include "platform/urlschemeregistry.h"
#include "platform/userdefaults.h"
#include "store/handlermanager.h"
#include "store/urlhandler.h"

#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QJsonDocument>
#include <QTemporaryDir>

#include <cstdlib>

namespace {

constexpr int kEntries = 10000;

QList<store::URLHandler> makeEntries(int count)
{
    QList<store::URLHandler> list;
    list.reserve(count);
    for (int i = 0; i < count; ++i) {
        const QString n = QString::number(i);
        list.append(store::URLHandler(
            QUuid::createUuid(), QUrl(QStringLiteral("file:///usr/share/applications/org.example.App") + n + ".desktop"),
            QUrl(QStringLiteral("file:///usr/share/applications/org.example.Previous%20App") + n + ".desktop"),
            (i % 3) ? std::optional<QString>(QStringLiteral("org.example.Previous") + n + ".desktop") : std::nullopt,
            QStringLiteral("x-scheme-") + n));
    }
    return list;
}

const QByteArray &storedText()
{
    static const QByteArray text = *store::encodeHandlers(makeEntries(kEntries));
    return text;
}

QTemporaryDir &tempDir()
{
    static QTemporaryDir dir;
    return dir;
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

// A settings file at `name` holding the stored list; returns its path.
QString storedFile(const QString &name)
{
    const QString path = tempDir().filePath(name);
    platform::UserDefaults defaults(path);
    defaults.setData(QStringLiteral("URLHandler"), storedText());
    defaults.sync();
    return path;
}

// One start of the store on `defaults` and one save, as the application does.
void loadAndSave(benchmark::State &state, platform::UserDefaults &defaults)
{
    static platform::UrlSchemeRegistry registry;
    store::HandlerManager manager(defaults, registry);
    if (manager.handlers().size() != kEntries)
        state.SkipWithError("the list did not load");
    if (!manager.saveHandlers())
        state.SkipWithError("the list was not saved");
}

// What the application does: a store loads the list from the user defaults, then saves it
// (encode, store, write the settings file).
void BM_StoreLoadAndSave(benchmark::State &state)
{
    platform::UserDefaults defaults(storedFile(QStringLiteral("schemora.conf")));
    for (auto _ : state)
        loadAndSave(state, defaults);
    state.SetBytesProcessed(state.iterations() * storedText().size());
}
BENCHMARK(BM_StoreLoadAndSave)->Unit(benchmark::kMillisecond);

// The same with the settings opened afresh each time, as at start-up.
void BM_StoreOpenLoadAndSave(benchmark::State &state)
{
    const QString path = storedFile(QStringLiteral("fresh.conf"));
    for (auto _ : state) {
        platform::UserDefaults defaults(path);
        loadAndSave(state, defaults);
    }
    state.SetBytesProcessed(state.iterations() * storedText().size());
}
BENCHMARK(BM_StoreOpenLoadAndSave)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char **argv)
{
    // Nothing of the user's own settings or associations is touched.
    const QByteArray root = tempDir().path().toUtf8();
    for (const char *name : {"XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_STATE_HOME", "XDG_CACHE_HOME"})
        setenv(name, root.constData(), 1);
    setenv("XDG_DATA_DIRS", (root + "/system").constData(), 1);
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
