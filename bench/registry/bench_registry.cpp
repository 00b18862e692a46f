// Schemora's registry answers beside the plain GIO calls that answer the same questions, on
// generated registries of 100, 1,000 and 3,000 desktop entries (bench/make_registry.py).
//
// GIO reads the XDG environment once per process, so the parent makes the trees and runs one
// child per size (the Google Benchmark suite), and fresh children for the first answers.
//
//   bench_registry [benchmark flags]       the whole run
//   bench_registry --suite  (env set)      one size's suite
//   bench_registry --first KIND (env set)  one first answer, nanoseconds on stdout

// GIO before Qt (built with QT_NO_KEYWORDS).
#include <gio/gdesktopappinfo.h>
#include <gio/gio.h>

#include "platform/urlschemeregistry.h"
#include "store/handlermanager.h"

#include <benchmark/benchmark.h>

#include <QByteArray>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QSaveFile>
#include <QSet>
#include <QStringList>
#include <QTemporaryDir>
#include <QUrl>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <set>
#include <string>
#include <vector>

namespace {

constexpr const char *kTypicalScheme = "ten2"; // ten entries declare it
constexpr const char *kMailto = "mailto";       // a third of all entries declare it

// --- The answers, as the store asks for them -------------------------------------------------

// copySchemes and the store's own sort, as HandlerManager::allUrlSchemes does.
QStringList schemoraAllUrlSchemes(const platform::UrlSchemeRegistry &registry)
{
    return store::HandlerManager::sortSchemes(registry.copySchemes().schemes.value_or(QStringList()));
}

QList<QUrl> schemoraAppUrls(const platform::UrlSchemeRegistry &registry, const char *scheme)
{
    return registry.urlsForApplicationsToOpenUrl(QUrl(QLatin1String(scheme) + QStringLiteral("://test")));
}

// Every x-scheme-handler type of every application, through g_app_info_get_all.
QStringList gioAllUrlSchemes()
{
    std::set<std::string> schemes;
    GList *all = g_app_info_get_all();
    for (GList *l = all; l; l = l->next) {
        const char **types = g_app_info_get_supported_types(G_APP_INFO(l->data));
        for (; types && *types; ++types) {
            if (std::strncmp(*types, "x-scheme-handler/", 17) == 0)
                schemes.insert(*types + 17);
        }
    }
    g_list_free_full(all, g_object_unref);
    QStringList result;
    for (const std::string &s : schemes)
        result << QString::fromStdString(s);
    return store::HandlerManager::sortSchemes(std::move(result));
}

// The default first, then g_app_info_get_all_for_type's list without repeats.
QList<QUrl> gioAppUrls(const char *scheme)
{
    QList<QUrl> urls;
    QSet<QString> seen;
    auto add = [&](GAppInfo *info) {
        const char *file = G_IS_DESKTOP_APP_INFO(info) ? g_desktop_app_info_get_filename(G_DESKTOP_APP_INFO(info)) : nullptr;
        if (file && !seen.contains(QString::fromUtf8(file))) {
            seen.insert(QString::fromUtf8(file));
            urls << QUrl::fromLocalFile(QString::fromUtf8(file));
        }
    };
    if (GAppInfo *def = g_app_info_get_default_for_uri_scheme(scheme)) {
        add(def);
        g_object_unref(def);
    }
    const std::string type = std::string("x-scheme-handler/") + scheme;
    GList *all = g_app_info_get_all_for_type(type.c_str());
    for (GList *l = all; l; l = l->next)
        add(G_APP_INFO(l->data));
    g_list_free_full(all, g_object_unref);
    return urls;
}

// --- The suite ---------------------------------------------------------------------------------

platform::UrlSchemeRegistry &registry()
{
    static platform::UrlSchemeRegistry instance;
    return instance;
}

void checkSame(benchmark::State &state, const QList<QUrl> &ours, const QList<QUrl> &gio)
{
    if (ours.value(0) != gio.value(0) || ours.size() != gio.size())
        state.SkipWithError("Schemora's and GIO's answers differ");
}

void BM_Schemora_AllUrlSchemes(benchmark::State &state)
{
    for (auto _ : state)
        benchmark::DoNotOptimize(schemoraAllUrlSchemes(registry()));
    state.counters["schemes"] = double(schemoraAllUrlSchemes(registry()).size());
}
// The platform's share of allUrlSchemes: the answer without the store's sort.
void BM_Schemora_CopySchemes(benchmark::State &state)
{
    for (auto _ : state)
        benchmark::DoNotOptimize(registry().copySchemes());
}
void BM_Gio_AllUrlSchemes(benchmark::State &state)
{
    for (auto _ : state)
        benchmark::DoNotOptimize(gioAllUrlSchemes());
    state.counters["schemes"] = double(gioAllUrlSchemes().size());
}

void BM_Schemora_AppUrlsForScheme(benchmark::State &state, const char *scheme)
{
    checkSame(state, schemoraAppUrls(registry(), scheme), gioAppUrls(scheme));
    for (auto _ : state)
        benchmark::DoNotOptimize(schemoraAppUrls(registry(), scheme));
    state.counters["apps"] = double(schemoraAppUrls(registry(), scheme).size());
}
void BM_Gio_AppUrlsForScheme(benchmark::State &state, const char *scheme)
{
    for (auto _ : state)
        benchmark::DoNotOptimize(gioAppUrls(scheme));
    state.counters["apps"] = double(gioAppUrls(scheme).size());
}

// One render of the add-entry dialog: every scheme once, the chosen scheme's applications
// three times (caption, list, Add button).
void BM_Schemora_RenderQueries(benchmark::State &state, const char *scheme)
{
    for (auto _ : state) {
        benchmark::DoNotOptimize(schemoraAllUrlSchemes(registry()));
        for (int i = 0; i < 3; ++i)
            benchmark::DoNotOptimize(schemoraAppUrls(registry(), scheme));
    }
}
void BM_Gio_RenderQueries(benchmark::State &state, const char *scheme)
{
    for (auto _ : state) {
        benchmark::DoNotOptimize(gioAllUrlSchemes());
        for (int i = 0; i < 3; ++i)
            benchmark::DoNotOptimize(gioAppUrls(scheme));
    }
}

// Another program rewrites mimeapps.list; the very next answer must show it. Timed: the answer.
void BM_Schemora_AnswerAfterOutsideChange(benchmark::State &state)
{
    const QString mimeapps = qEnvironmentVariable("XDG_CONFIG_HOME") + QStringLiteral("/mimeapps.list");
    QFile original(mimeapps);
    const QByteArray before = original.open(QIODevice::ReadOnly) ? original.readAll() : QByteArray();
    const QList<QUrl> apps = schemoraAppUrls(registry(), kTypicalScheme);
    int turn = 0;
    for (auto _ : state) {
        state.PauseTiming();
        const QUrl wanted = apps.value(turn++ % apps.size());
        QSaveFile file(mimeapps);
        file.open(QIODevice::WriteOnly);
        file.write("[Default Applications]\nx-scheme-handler/" + QByteArray(kTypicalScheme) + '='
                   + wanted.fileName().toUtf8() + ";\n");
        file.commit();
        state.ResumeTiming();
        if (schemoraAppUrls(registry(), kTypicalScheme).value(0) != wanted) {
            state.SkipWithError("an outside change did not show in the next answer");
            break;
        }
    }
    QSaveFile restore(mimeapps);
    restore.open(QIODevice::WriteOnly);
    restore.write(before);
    restore.commit();
}

int runSuite(int argc, char **argv)
{
    auto reg = [](benchmark::internal::Benchmark *b) {
        return b->Unit(benchmark::kMicrosecond)->MinTime(0.2);
    };
    reg(benchmark::RegisterBenchmark("Schemora/allUrlSchemes", BM_Schemora_AllUrlSchemes));
    reg(benchmark::RegisterBenchmark("Schemora/copySchemes(no sort)", BM_Schemora_CopySchemes));
    reg(benchmark::RegisterBenchmark("Gio/allUrlSchemes(get_all)", BM_Gio_AllUrlSchemes));
    for (const char *scheme : {kTypicalScheme, kMailto}) {
        const std::string s(scheme);
        reg(benchmark::RegisterBenchmark(("Schemora/appUrlsForScheme/" + s).c_str(), BM_Schemora_AppUrlsForScheme, scheme));
        reg(benchmark::RegisterBenchmark(("Gio/appUrlsForScheme(default+all_for_type)/" + s).c_str(), BM_Gio_AppUrlsForScheme, scheme));
    }
    for (const char *scheme : {kTypicalScheme, kMailto}) {
        const std::string s(scheme);
        reg(benchmark::RegisterBenchmark(("Schemora/renderQueries/" + s).c_str(), BM_Schemora_RenderQueries, scheme));
        reg(benchmark::RegisterBenchmark(("Gio/renderQueries/" + s).c_str(), BM_Gio_RenderQueries, scheme));
    }
    reg(benchmark::RegisterBenchmark("Schemora/answerAfterOutsideChange", BM_Schemora_AnswerAfterOutsideChange));
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}

// --- First answers, one per fresh process -------------------------------------------------------

int runFirst(const QByteArray &kind)
{
    QElapsedTimer timer;
    timer.start();
    std::size_t size = 0;
    if (kind == "schemora-apps") {
        platform::UrlSchemeRegistry fresh;
        size = std::size_t(schemoraAppUrls(fresh, kTypicalScheme).size());
    } else if (kind == "gio-apps") {
        size = std::size_t(gioAppUrls(kTypicalScheme).size());
    } else if (kind == "schemora-schemes") {
        platform::UrlSchemeRegistry fresh;
        size = std::size_t(schemoraAllUrlSchemes(fresh).size());
    } else if (kind == "gio-schemes") {
        size = std::size_t(gioAllUrlSchemes().size());
    } else {
        return 2;
    }
    const qint64 ns = timer.nsecsElapsed();
    std::printf("%lld %zu\n", static_cast<long long>(ns), size);
    return 0;
}

// --- The parent ----------------------------------------------------------------------------------

QProcessEnvironment treeEnvironment(const QString &root)
{
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("XDG_DATA_DIRS"), root + QStringLiteral("/system"));
    env.insert(QStringLiteral("XDG_DATA_HOME"), root + QStringLiteral("/data"));
    env.insert(QStringLiteral("XDG_CONFIG_HOME"), root + QStringLiteral("/config"));
    env.insert(QStringLiteral("XDG_CONFIG_DIRS"), root + QStringLiteral("/xdg"));
    env.insert(QStringLiteral("XDG_CURRENT_DESKTOP"), QStringLiteral("Bench"));
    env.insert(QStringLiteral("HOME"), root + QStringLiteral("/home"));
    return env;
}

double medianFirstMs(const QString &self, const QProcessEnvironment &env, const char *kind)
{
    std::vector<double> samples;
    for (int run = 0; run < 9; ++run) {
        QProcess child;
        child.setProcessEnvironment(env);
        child.start(self, {QStringLiteral("--first"), QLatin1String(kind)});
        if (!child.waitForFinished(60000) || child.exitCode() != 0)
            continue;
        samples.push_back(child.readAllStandardOutput().split(' ').value(0).toDouble() / 1e6);
    }
    if (samples.empty())
        return -1;
    std::sort(samples.begin(), samples.end());
    return samples[samples.size() / 2];
}

int runAll(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const QString self = QCoreApplication::applicationFilePath();
    const QStringList passThrough = app.arguments().mid(1);
    struct FirstRow { int entries; double schemoraApps, gioApps, schemoraSchemes, gioSchemes; };
    std::vector<FirstRow> firsts;

    for (int entries : {100, 1000, 3000}) {
        QTemporaryDir tree;
        QProcess make;
        make.setProcessChannelMode(QProcess::ForwardedChannels);
        make.start(QStringLiteral("python3"), {QStringLiteral(SCHEMORA_MAKE_REGISTRY), QStringLiteral("--entries"),
                                               QString::number(entries), QStringLiteral("--out"), tree.path()});
        if (!make.waitForFinished(120000) || make.exitCode() != 0) {
            std::fprintf(stderr, "make_registry.py failed\n");
            return 1;
        }
        const QProcessEnvironment env = treeEnvironment(tree.path());

        std::printf("\n=== %d desktop entries ===\n", entries);
        std::fflush(stdout);
        QProcess suite;
        suite.setProcessEnvironment(env);
        suite.setProcessChannelMode(QProcess::ForwardedChannels);
        suite.start(self, QStringList{QStringLiteral("--suite")} + passThrough);
        suite.waitForFinished(-1);

        firsts.push_back({entries, medianFirstMs(self, env, "schemora-apps"), medianFirstMs(self, env, "gio-apps"),
                          medianFirstMs(self, env, "schemora-schemes"), medianFirstMs(self, env, "gio-schemes")});
    }

    std::printf("\n=== First answer in a fresh process (median of 9, ms) ===\n");
    std::printf("%8s  %16s %16s %7s  %18s %18s\n", "entries", "Schemora apps", "GIO apps", "ratio",
                "Schemora schemes", "GIO get_all");
    for (const FirstRow &r : firsts) {
        std::printf("%8d  %16.2f %16.2f %6.2fx  %18.2f %18.2f\n", r.entries, r.schemoraApps, r.gioApps,
                    r.gioApps > 0 ? r.schemoraApps / r.gioApps : 0.0, r.schemoraSchemes, r.gioSchemes);
    }
    return 0;
}

} // namespace

int main(int argc, char **argv)
{
    if (argc >= 2 && std::strcmp(argv[1], "--suite") == 0) {
        argv[1] = argv[0]; // drop the mode word, keep the benchmark flags
        return runSuite(argc - 1, argv + 1);
    }
    if (argc >= 3 && std::strcmp(argv[1], "--first") == 0)
        return runFirst(argv[2]);
    return runAll(argc, argv);
}
