// Start-up to the first shown window: spawns the built binary offscreen, on a scratch XDG tree
// and without a session bus, and times until it reports its main window exposed.
#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QProcess>
#include <QTemporaryDir>

namespace {

QProcessEnvironment scratchEnvironment(const QTemporaryDir &dir)
{
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    const QString root = dir.path();
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    env.insert(QStringLiteral("QT_LOGGING_RULES"), QStringLiteral("schemora.app.debug=true"));
    env.insert(QStringLiteral("HOME"), root);
    env.insert(QStringLiteral("XDG_CONFIG_HOME"), root + QStringLiteral("/config"));
    env.insert(QStringLiteral("XDG_DATA_HOME"), root + QStringLiteral("/data"));
    env.insert(QStringLiteral("XDG_STATE_HOME"), root + QStringLiteral("/state"));
    env.insert(QStringLiteral("XDG_CACHE_HOME"), root + QStringLiteral("/cache"));
    env.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), QStringLiteral("unix:path=%1/no-bus").arg(root));
    return env;
}

void BM_StartupToFirstWindow(benchmark::State &state)
{
    QTemporaryDir dir;
    const QProcessEnvironment env = scratchEnvironment(dir);
    for (auto _ : state) {
        QProcess process;
        process.setProcessEnvironment(env);
        process.setProcessChannelMode(QProcess::MergedChannels);
        QElapsedTimer timer;
        timer.start();
        process.start(QStringLiteral(SCHEMORA_BINARY), QStringList{});
        QByteArray log;
        bool shown = false;
        while (!shown && process.waitForReadyRead(10000)) {
            log += process.readAll();
            shown = log.contains("main window shown");
        }
        const double seconds = timer.nsecsElapsed() / 1e9;
        process.kill();
        process.waitForFinished(5000);
        if (!shown) {
            state.SkipWithError("the window was not reported shown");
            break;
        }
        state.SetIterationTime(seconds);
    }
}
BENCHMARK(BM_StartupToFirstWindow)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(20);

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
