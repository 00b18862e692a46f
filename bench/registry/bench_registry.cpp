// Schemora's registry answers beside the plain GIO calls that answer the same questions, on
// generated registries of 100, 1,000, 3,000 and 30,000 desktop entries (bench/make_registry.py):
// the answers warm, a whole render of the add dialog right after another program rewrote
// mimeapps.list, a change of default to its completion on the main thread beside GIO's own
// setter, and the first answers in fresh processes. Each size's suite ends with a table of its
// figures beside their baselines, as ratios.
//
// GIO reads the XDG environment once per process, so the parent makes the trees and runs one
// child per size (the Google Benchmark suite), and fresh children for the first answers.
//
//   bench_registry [benchmark flags]       the whole run
//   bench_registry --suite  (env set)      one size's suite
//   bench_registry --first KIND (env set)  one first answer, nanoseconds on stdout
//   bench_registry --profile-set-default N (env set)
//                                          N changes of mailto's default after a warm-up, inside
//                                          profiledSetDefaults: for
//                                          valgrind --tool=callgrind --toggle-collect='*profiledSetDefaults*'

// GIO before Qt (built with QT_NO_KEYWORDS).
#include <gio/gdesktopappinfo.h>
#include <gio/gio.h>

#include "platform/urlschemeregistry.h"
#include "store/handlermanager.h"

#include <benchmark/benchmark.h>

#include <QByteArray>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QMetaObject>
#include <QFile>
#include <QProcess>
#include <QSaveFile>
#include <QSet>
#include <QStringList>
#include <QTemporaryDir>
#include <QUrl>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

constexpr const char *kTypicalScheme = "ten2"; // ten entries declare it
constexpr const char *kMailto = "mailto";       // a third of all entries declare it
constexpr int kLargestGioTree = 3000;           // beyond it, no GIO call that reads every entry

// --- The answers, as the store asks for them -------------------------------------------------

// copySchemes and the store's own sort, as HandlerManager::allUrlSchemes does.
QStringList schemoraAllUrlSchemes(const platform::URLSchemeRegistry &registry)
{
    platform::URLSchemeRegistry::SchemesAnswer answer = registry.copySchemes();
    if (answer.inNormalisedOrder)
        return answer.schemes.value_or(QStringList());
    return store::HandlerManager::sortSchemes(answer.schemes.value_or(QStringList()));
}

QList<QUrl> schemoraAppUrls(const platform::URLSchemeRegistry &registry, const char *scheme)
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

platform::URLSchemeRegistry &registry()
{
    static platform::URLSchemeRegistry instance;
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

// One render of the add dialog: every scheme once, the chosen scheme's applications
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

// --- After an outside change ------------------------------------------------------------------

QString mimeappsPath()
{
    return qEnvironmentVariable("XDG_CONFIG_HOME") + QStringLiteral("/mimeapps.list");
}

QByteArray readAll(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

void writeAtomically(const QString &path, const QByteArray &text)
{
    QSaveFile file(path);
    if (file.open(QIODevice::WriteOnly)) {
        file.write(text);
        file.commit();
    }
}

// The list as another program would write it: `original` with the scheme's default replaced.
QByteArray withDefault(const QByteArray &original, const char *scheme, const QString &desktopId)
{
    const QByteArray key = "x-scheme-handler/" + QByteArray(scheme) + '=';
    QByteArray out = "[Default Applications]\n" + key + desktopId.toUtf8() + ";\n";
    for (const QByteArray &line : original.split('\n')) {
        if (!line.isEmpty() && line != "[Default Applications]" && !line.startsWith(key))
            out += line + '\n';
    }
    return out;
}

// The original list is put back when the benchmark ends.
struct MimeappsRestorer
{
    QString path = mimeappsPath();
    QByteArray before = readAll(path);
    ~MimeappsRestorer() { writeAtomically(path, before); }
};

// Another program rewrites mimeapps.list, changing the scheme's default; timed: the whole render
// that follows (every scheme, the scheme's applications three times), whose answers must show it.
void BM_Schemora_RenderAfterOutsideChange(benchmark::State &state, const char *scheme)
{
    const MimeappsRestorer restorer;
    const QList<QUrl> apps = schemoraAppUrls(registry(), scheme);
    if (apps.size() < 3) {
        state.SkipWithError("the scheme has too few applications");
        return;
    }
    int turn = 0;
    for (auto _ : state) {
        state.PauseTiming();
        const QUrl wanted = apps.value(1 + turn++ % 2);
        writeAtomically(restorer.path, withDefault(restorer.before, scheme, wanted.fileName()));
        state.ResumeTiming();
        benchmark::DoNotOptimize(schemoraAllUrlSchemes(registry()));
        QList<QUrl> answer;
        for (int i = 0; i < 3; ++i)
            answer = schemoraAppUrls(registry(), scheme);
        if (answer.value(0) != wanted) {
            state.SkipWithError("an outside change did not show in the next answer");
            break;
        }
    }
}

// The same for GIO: its answers come from its own caches, which it refreshes when its file
// monitors fire, so this is the cost of its render, not a check that it shows the change.
void BM_Gio_RenderAfterOutsideChange(benchmark::State &state, const char *scheme)
{
    const MimeappsRestorer restorer;
    const QList<QUrl> apps = gioAppUrls(scheme);
    int turn = 0;
    for (auto _ : state) {
        state.PauseTiming();
        writeAtomically(restorer.path, withDefault(restorer.before, scheme, apps.value(1 + turn++ % 2).fileName()));
        state.ResumeTiming();
        benchmark::DoNotOptimize(gioAllUrlSchemes());
        for (int i = 0; i < 3; ++i)
            benchmark::DoNotOptimize(gioAppUrls(scheme));
    }
}

// --- Setting a default ---------------------------------------------------------------------------

// What the store does for a new entry, without the settings save: the scheme's applications and
// its present default are asked, the change is made on a worker, and its completion is handed to
// the main thread. Done when the main thread runs it; the failure's message, or none.
std::optional<QString> setDefaultAsTheStoreDoes(const QUrl &appUrl, const char *scheme)
{
    const QString schemeText = QLatin1String(scheme);
    const QList<QUrl> apps = schemoraAppUrls(registry(), scheme);
    if (apps.isEmpty() || apps.first() == appUrl)
        return QStringLiteral("the application was already the default");
    benchmark::DoNotOptimize(registry().defaultHandlerForUrlScheme(schemeText));
    bool done = false;
    std::optional<platform::SetDefaultFailure> failure;
    registry().setDefaultApplication(appUrl, schemeText, [&done, &failure](std::optional<platform::SetDefaultFailure> error) {
        QMetaObject::invokeMethod(
            QCoreApplication::instance(),
            [&done, &failure, error] {
                failure = error;
                done = true;
            },
            Qt::QueuedConnection);
    });
    while (!done)
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    if (failure)
        return failure->message;
    return std::nullopt;
}

// Timed to the moment the main thread runs the completion.
void BM_Schemora_SetDefault(benchmark::State &state, const char *scheme)
{
    const MimeappsRestorer restorer;
    const QList<QUrl> initial = schemoraAppUrls(registry(), scheme);
    if (initial.size() < 3) {
        state.SkipWithError("the scheme has too few applications");
        return;
    }
    const QUrl targets[2] = {initial[1], initial[2]};
    int turn = 0;
    for (auto _ : state) {
        if (const std::optional<QString> failure = setDefaultAsTheStoreDoes(targets[turn++ % 2], scheme)) {
            state.SkipWithError(qPrintable(*failure));
            break;
        }
    }
}

// GIO's own setter for the same changes, on application objects made beforehand.
void BM_Gio_SetDefault(benchmark::State &state, const char *scheme)
{
    const MimeappsRestorer restorer;
    const QList<QUrl> initial = schemoraAppUrls(registry(), scheme);
    if (initial.size() < 3) {
        state.SkipWithError("the scheme has too few applications");
        return;
    }
    GDesktopAppInfo *targets[2] = {
        g_desktop_app_info_new_from_filename(QFile::encodeName(initial[1].toLocalFile()).constData()),
        g_desktop_app_info_new_from_filename(QFile::encodeName(initial[2].toLocalFile()).constData())};
    if (!targets[0] || !targets[1]) {
        state.SkipWithError("GIO did not load the applications");
        return;
    }
    const std::string type = std::string("x-scheme-handler/") + scheme;
    int turn = 0;
    for (auto _ : state) {
        GError *error = nullptr;
        if (!g_app_info_set_as_default_for_type(G_APP_INFO(targets[turn++ % 2]), type.c_str(), &error)) {
            state.SkipWithError(error ? error->message : "the default was not set");
            g_clear_error(&error);
            break;
        }
    }
    g_object_unref(targets[0]);
    g_object_unref(targets[1]);
}

// Both, in turns: each round one change as the store makes it, then one by GIO's own setter,
// so that both meet the same moment of a busy disk (their fsync dominates and swings by 2x
// from one second to the next). GIO writes a third application, so that every change is one;
// Schemora's side then also reads the list GIO wrote, as after any outside change.
// Timed: the pair; the counters give each side's median and the median of the pairs' ratios.
void BM_Paired_SetDefault(benchmark::State &state, const char *scheme)
{
    const MimeappsRestorer restorer;
    const QList<QUrl> initial = schemoraAppUrls(registry(), scheme);
    if (initial.size() < 4) {
        state.SkipWithError("the scheme has too few applications");
        return;
    }
    const QUrl targets[2] = {initial[1], initial[2]};
    GDesktopAppInfo *gioTarget = g_desktop_app_info_new_from_filename(QFile::encodeName(initial[3].toLocalFile()).constData());
    if (!gioTarget) {
        state.SkipWithError("GIO did not load the application");
        return;
    }
    const std::string type = std::string("x-scheme-handler/") + scheme;
    std::vector<double> ours, theirs, ratios;
    int turn = 0;
    for (auto _ : state) {
        QElapsedTimer timer;
        timer.start();
        if (const std::optional<QString> failure = setDefaultAsTheStoreDoes(targets[turn++ % 2], scheme)) {
            state.SkipWithError(qPrintable(*failure));
            break;
        }
        const double schemoraNs = double(timer.nsecsElapsed());
        timer.restart();
        GError *error = nullptr;
        if (!g_app_info_set_as_default_for_type(G_APP_INFO(gioTarget), type.c_str(), &error)) {
            state.SkipWithError(error ? error->message : "the default was not set");
            g_clear_error(&error);
            break;
        }
        const double gioNs = double(timer.nsecsElapsed());
        ours.push_back(schemoraNs);
        theirs.push_back(gioNs);
        ratios.push_back(schemoraNs / gioNs);
    }
    g_object_unref(gioTarget);
    auto median = [](std::vector<double> v) {
        if (v.empty())
            return 0.0;
        std::sort(v.begin(), v.end());
        return v[v.size() / 2];
    };
    state.counters["schemora_ms"] = median(ours) / 1e6;
    state.counters["gio_ms"] = median(theirs) / 1e6;
    state.counters["ratio"] = median(ratios);
}

// --- Figures beside their baselines ----------------------------------------------------------------

// Prints as usual and keeps each benchmark's real time per iteration (the median when repeated).
class CapturingReporter : public benchmark::ConsoleReporter
{
public:
    CapturingReporter()
        : ConsoleReporter(isatty(fileno(stdout)) ? OO_Defaults : OO_Tabular)
    {
    }

    std::map<std::string, double> seconds;
    std::map<std::string, benchmark::UserCounters> counters; // the same way, for the paired runs

    void ReportRuns(const std::vector<Run> &runs) override
    {
        for (const Run &run : runs) {
            if (run.error_occurred)
                continue;
            const bool median = run.run_type == Run::RT_Aggregate && run.aggregate_name == "median";
            if (run.run_type == Run::RT_Aggregate && !median)
                continue;
            const std::string name = run.run_name.function_name;
            if (median || !seconds.count(name)) {
                seconds[name] = run.GetAdjustedRealTime() / benchmark::GetTimeUnitMultiplier(run.time_unit);
                counters[name] = run.counters;
            }
        }
        ConsoleReporter::ReportRuns(runs);
    }
};

void printBesideBaselines(const std::map<std::string, double> &s,
                          const std::map<std::string, benchmark::UserCounters> &counters)
{
    struct Row { const char *what; std::string ours, base; const char *baseline; };
    const std::vector<Row> rows = {
        {"allUrlSchemes", "Schemora/allUrlSchemes", "Gio/allUrlSchemes(get_all)", "GIO get_all"},
        {"appUrlsForScheme, ten2", "Schemora/appUrlsForScheme/ten2", "Gio/appUrlsForScheme(default+all_for_type)/ten2",
         "GIO default+all_for_type"},
        {"appUrlsForScheme, mailto", "Schemora/appUrlsForScheme/mailto",
         "Gio/appUrlsForScheme(default+all_for_type)/mailto", "GIO default+all_for_type"},
        {"render, ten2 (warm)", "Schemora/renderQueries/ten2", "Gio/renderQueries/ten2", "GIO render"},
        {"render, mailto (warm)", "Schemora/renderQueries/mailto", "Gio/renderQueries/mailto", "GIO render"},
        {"render after outside change, ten2", "Schemora/renderAfterOutsideChange/ten2", "Schemora/renderQueries/ten2",
         "warm render"},
        {"render after outside change, mailto", "Schemora/renderAfterOutsideChange/mailto",
         "Schemora/renderQueries/mailto", "warm render"},
        {"render after outside change, ten2", "Schemora/renderAfterOutsideChange/ten2",
         "Gio/renderAfterOutsideChange/ten2", "GIO render"},
        {"render after outside change, mailto", "Schemora/renderAfterOutsideChange/mailto",
         "Gio/renderAfterOutsideChange/mailto", "GIO render"},
        {"set default to main-thread completion, ten2", "Schemora/setDefault/ten2", "Gio/setDefault/ten2",
         "g_app_info_set_as_default_for_type"},
        {"set default to main-thread completion, mailto", "Schemora/setDefault/mailto", "Gio/setDefault/mailto",
         "g_app_info_set_as_default_for_type"},
    };
    std::printf("\n%-46s %12s  %-36s %12s %10s\n", "figure", "ms", "baseline", "ms", "ratio");
    for (const Row &row : rows) {
        const auto a = s.find(row.ours), b = s.find(row.base);
        if (a == s.end() || b == s.end())
            continue;
        std::printf("%-46s %12.4f  %-36s %12.4f %9.3fx\n", row.what, a->second * 1e3, row.baseline, b->second * 1e3,
                    a->second / b->second);
    }
    // Timed in turns with their baseline: the medians of each side and of the pairs' ratios.
    for (const char *scheme : {kTypicalScheme, kMailto}) {
        const auto found = counters.find(std::string("Paired/setDefault/") + scheme);
        if (found == counters.end() || !found->second.count("ratio"))
            continue;
        const benchmark::UserCounters &c = found->second;
        const std::string what = std::string("set default, in turns with GIO's, ") + scheme;
        std::printf("%-46s %12.4f  %-36s %12.4f %9.3fx\n", what.c_str(), double(c.at("schemora_ms")),
                    "g_app_info_set_as_default_for_type", double(c.at("gio_ms")), double(c.at("ratio")));
    }
    std::fflush(stdout);
}

int runSuite(int argc, char **argv)
{
    auto reg = [](benchmark::internal::Benchmark *b) {
        return b->Unit(benchmark::kMicrosecond)->MinTime(0.2);
    };
    // On the largest tree one g_app_info_get_all takes many seconds (about 20 at 30,000 entries
    // on a loaded machine), so the GIO calls that read every entry are left to the smaller trees.
    const bool slowGio = qEnvironmentVariableIntValue("SCHEMORA_BENCH_ENTRIES") > kLargestGioTree;
    reg(benchmark::RegisterBenchmark("Schemora/allUrlSchemes", BM_Schemora_AllUrlSchemes));
    reg(benchmark::RegisterBenchmark("Schemora/copySchemes(no sort)", BM_Schemora_CopySchemes));
    if (!slowGio)
        reg(benchmark::RegisterBenchmark("Gio/allUrlSchemes(get_all)", BM_Gio_AllUrlSchemes));
    for (const char *scheme : {kTypicalScheme, kMailto}) {
        const std::string s(scheme);
        reg(benchmark::RegisterBenchmark(("Schemora/appUrlsForScheme/" + s).c_str(), BM_Schemora_AppUrlsForScheme, scheme));
        if (!slowGio || scheme == kTypicalScheme)
            reg(benchmark::RegisterBenchmark(("Gio/appUrlsForScheme(default+all_for_type)/" + s).c_str(),
                                             BM_Gio_AppUrlsForScheme, scheme));
    }
    for (const char *scheme : {kTypicalScheme, kMailto}) {
        const std::string s(scheme);
        reg(benchmark::RegisterBenchmark(("Schemora/renderQueries/" + s).c_str(), BM_Schemora_RenderQueries, scheme));
        if (!slowGio)
            reg(benchmark::RegisterBenchmark(("Gio/renderQueries/" + s).c_str(), BM_Gio_RenderQueries, scheme));
    }
    for (const char *scheme : {kTypicalScheme, kMailto}) {
        const std::string s(scheme);
        reg(benchmark::RegisterBenchmark(("Schemora/renderAfterOutsideChange/" + s).c_str(),
                                         BM_Schemora_RenderAfterOutsideChange, scheme));
        if (!slowGio)
            reg(benchmark::RegisterBenchmark(("Gio/renderAfterOutsideChange/" + s).c_str(),
                                             BM_Gio_RenderAfterOutsideChange, scheme));
    }
    for (const char *scheme : {kTypicalScheme, kMailto}) {
        const std::string s(scheme);
        reg(benchmark::RegisterBenchmark(("Schemora/setDefault/" + s).c_str(), BM_Schemora_SetDefault, scheme));
        reg(benchmark::RegisterBenchmark(("Gio/setDefault/" + s).c_str(), BM_Gio_SetDefault, scheme));
        reg(benchmark::RegisterBenchmark(("Paired/setDefault/" + s).c_str(), BM_Paired_SetDefault, scheme));
    }
    QCoreApplication app(argc, argv); // the completions of changes come to its thread
    benchmark::Initialize(&argc, argv);
    CapturingReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    printBesideBaselines(reporter.seconds, reporter.counters);
    return 0;
}

// --- First answers, one per fresh process -------------------------------------------------------

int runFirst(const QByteArray &kind)
{
    QElapsedTimer timer;
    timer.start();
    std::size_t size = 0;
    if (kind == "schemora-apps") {
        platform::URLSchemeRegistry fresh;
        size = std::size_t(schemoraAppUrls(fresh, kTypicalScheme).size());
    } else if (kind == "gio-apps") {
        size = std::size_t(gioAppUrls(kTypicalScheme).size());
    } else if (kind == "schemora-schemes") {
        platform::URLSchemeRegistry fresh;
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

// --- The set-default path alone, for a profiler ------------------------------------------------

// Not inlined, so that a profiler can collect this function alone.
[[gnu::noinline]] int profiledSetDefaults(const QUrl targets[2], int changes)
{
    for (int i = 0; i < changes; ++i) {
        if (const std::optional<QString> failure = setDefaultAsTheStoreDoes(targets[i % 2], kMailto)) {
            std::fprintf(stderr, "%s\n", qPrintable(*failure));
            return 1;
        }
    }
    return 0;
}

int runProfile(int argc, char **argv, int changes)
{
    QCoreApplication app(argc, argv);
    const MimeappsRestorer restorer;
    const QList<QUrl> initial = schemoraAppUrls(registry(), kMailto);
    if (initial.size() < 3)
        return 1;
    const QUrl targets[2] = {initial[1], initial[2]};
    // The first changes make GIO's objects and fill every cache.
    for (int i = 0; i < 4; ++i) {
        if (setDefaultAsTheStoreDoes(targets[i % 2], kMailto))
            return 1;
    }
    return profiledSetDefaults(targets, changes);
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
        if (!child.waitForFinished(600000) || child.exitCode() != 0)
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

    for (int entries : {100, 1000, 3000, 30000}) {
        QTemporaryDir tree;
        QProcess make;
        make.setProcessChannelMode(QProcess::ForwardedChannels);
        make.start(QStringLiteral("python3"), {QStringLiteral(SCHEMORA_MAKE_REGISTRY), QStringLiteral("--entries"),
                                               QString::number(entries), QStringLiteral("--out"), tree.path()});
        if (!make.waitForFinished(600000) || make.exitCode() != 0) {
            std::fprintf(stderr, "make_registry.py failed\n");
            return 1;
        }
        QProcessEnvironment env = treeEnvironment(tree.path());
        env.insert(QStringLiteral("SCHEMORA_BENCH_ENTRIES"), QString::number(entries));

        std::printf("\n=== %d desktop entries ===\n", entries);
        std::fflush(stdout);
        QProcess suite;
        suite.setProcessEnvironment(env);
        suite.setProcessChannelMode(QProcess::ForwardedChannels);
        suite.start(self, QStringList{QStringLiteral("--suite")} + passThrough);
        suite.waitForFinished(-1);

        firsts.push_back({entries, medianFirstMs(self, env, "schemora-apps"), medianFirstMs(self, env, "gio-apps"),
                          medianFirstMs(self, env, "schemora-schemes"),
                          entries > kLargestGioTree ? -1 : medianFirstMs(self, env, "gio-schemes")});
    }

    std::printf("\n=== First answer in a fresh process (median of 9, ms) ===\n");
    std::printf("%8s  %16s %16s %7s  %18s %18s %7s\n", "entries", "Schemora apps", "GIO apps", "ratio",
                "Schemora schemes", "GIO get_all", "ratio");
    for (const FirstRow &r : firsts) {
        std::printf("%8d  %16.2f %16.2f %6.2fx  %18.2f ", r.entries, r.schemoraApps, r.gioApps,
                    r.gioApps > 0 ? r.schemoraApps / r.gioApps : 0.0, r.schemoraSchemes);
        if (r.gioSchemes > 0)
            std::printf("%18.2f %6.3fx\n", r.gioSchemes, r.schemoraSchemes / r.gioSchemes);
        else
            std::printf("%18s\n", "(not run)");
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
    if (argc >= 3 && std::strcmp(argv[1], "--profile-set-default") == 0)
        return runProfile(argc, argv, std::atoi(argv[2]));
    return runAll(argc, argv);
}
