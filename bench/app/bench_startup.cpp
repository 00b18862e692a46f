// Start-up to the first shown window, as a user meets it: the built schemora binary, offscreen,
// timed until its first frame is painted (the program's "main window painted" line),
// on a private session bus (the benchmark runs itself under dbus-run-session), with no stored
// list and with stored lists of 10 and 10,000 entries, beside a bare Qt 6 QMainWindow program
// built the same way (bench_bare_window), and beside a window of the same kind built from Qt alone
// (bench_plain_window: menus, a toolbar, a table and a text pane, all drawing text). Also the
// resident memory of each at that moment.
//
// Every round starts each program once, in turn, so the load of the machine falls on all alike;
// the figures are medians over the rounds and ratios to the bare window's median.
//
//   bench_app_startup [--rounds=N] [--compare=OTHER_SCHEMORA_BINARY]
//                                      (Google Benchmark flags are accepted and ignored); with
//                                      --compare another build runs in the same rounds
//
//   bench_app_startup --write-home N DIR
//                                      writes a scratch home as the runs use it: DIR/config with
//                                      a stored list of N entries (none when N < 0) and DIR/data
//                                      with the desktop entry (to profile one start)
#include "bench/storedlist.h"
#include "platform/userdefaults.h"
#include "store/handlermanager.h"
#include "store/urlhandler.h"

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDeadlineTimer>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

constexpr const char *kOnPrivateBus = "SCHEMORA_BENCH_PRIVATE_BUS";

struct Variant
{
    std::string name;
    QString program;
    int storedEntries; // -1: no stored list
    std::unique_ptr<QTemporaryDir> root;
    std::vector<double> ms;
    std::vector<double> rssMiB;
};

// The settings file the application reads at start, holding `count` entries.
bool writeStoredList(const QString &configHome, int count)
{
    if (!QDir().mkpath(configHome + QStringLiteral("/schemora")))
        return false;
    platform::UserDefaults defaults(configHome + QStringLiteral("/schemora/schemora.conf"));
    const std::optional<QByteArray> text = store::encodeHandlers(bench::storedListEntries(count));
    if (!text)
        return false;
    defaults.setData(QString::fromLatin1(store::HandlerManager::storageKey), *text);
    return defaults.sync();
}

// Schemora as a user has it installed: its desktop entry in the user's applications folder, so
// start-up does not stop to offer adding one (that prompt comes once, on a first start).
bool writeDesktopEntry(const QString &dataHome, const QString &program = QStringLiteral(SCHEMORA_BINARY))
{
    const QString folder = dataHome + QStringLiteral("/applications");
    QFile entry(folder + QStringLiteral("/" SCHEMORA_APP_ID ".desktop"));
    if (!QDir().mkpath(folder) || !entry.open(QIODevice::WriteOnly))
        return false;
    const QByteArray text = "[Desktop Entry]\nType=Application\nName=Schemora\nExec=" + QFile::encodeName(program)
                            + " %u\nMimeType=x-scheme-handler/x-schemora;\n";
    return entry.write(text) == text.size();
}

QProcessEnvironment scratchEnvironment(const QString &root)
{
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    env.insert(QStringLiteral("QT_LOGGING_RULES"), QStringLiteral("schemora.app.debug=true"));
    env.insert(QStringLiteral("HOME"), root);
    env.insert(QStringLiteral("XDG_CONFIG_HOME"), root + QStringLiteral("/config"));
    env.insert(QStringLiteral("XDG_DATA_HOME"), root + QStringLiteral("/data"));
    env.insert(QStringLiteral("XDG_STATE_HOME"), root + QStringLiteral("/state"));
    env.insert(QStringLiteral("XDG_CACHE_HOME"), root + QStringLiteral("/cache"));
    return env;
}

// Resident set of a running process, in MiB; -1 when it cannot be read.
double residentMiB(qint64 pid)
{
    QFile status(QStringLiteral("/proc/%1/status").arg(pid));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray &line : status.readAll().split('\n')) {
        if (line.startsWith("VmRSS:"))
            return line.mid(6).trimmed().split(' ').value(0).toDouble() / 1024.0;
    }
    return -1;
}

// The single-instance name of a killed run must be gone before the next run claims it.
void waitForNameReleased()
{
    QDBusConnectionInterface *bus = QDBusConnection::sessionBus().interface();
    if (!bus)
        return;
    const QString name = QStringLiteral(SCHEMORA_APP_ID);
    const QDeadlineTimer deadline(5000);
    while (bus->isServiceRegistered(name).value() && !deadline.hasExpired())
        QThread::msleep(2);
}

// One start to the first shown window; false when the window was never reported.
bool runOnce(Variant &variant)
{
    QProcess process;
    process.setProcessEnvironment(scratchEnvironment(variant.root->path()));
    process.setProcessChannelMode(QProcess::MergedChannels);
    QElapsedTimer timer;
    timer.start();
    process.start(variant.program, QStringList{});
    QByteArray log;
    bool shown = false;
    while (!shown && process.waitForReadyRead(20000)) {
        log += process.readAll();
        shown = log.contains("main window painted");
    }
    const double ms = timer.nsecsElapsed() / 1e6;
    const double rss = shown ? residentMiB(process.processId()) : -1; // with the first frame drawn
    process.kill();
    process.waitForFinished(5000);
    waitForNameReleased();
    // A run that quits leaves no instance lock; the killed run's would make every start take over
    // a stale one, which a user meets only after a crash.
    const QString lockFolder = variant.root->path() + QStringLiteral("/config/schemora/");
    QFile::remove(lockFolder + QStringLiteral("schemora.instance.lock"));
    QFile::remove(lockFolder + QStringLiteral("schemora.instance.lock.rmlock"));
    if (!shown) {
        std::fprintf(stderr, "%s: the window was not reported painted; its output:\n%s\n", variant.name.c_str(),
                     log.constData());
        return false;
    }
    variant.ms.push_back(ms);
    variant.rssMiB.push_back(rss);
    return true;
}

double median(std::vector<double> values)
{
    if (values.empty())
        return 0;
    std::sort(values.begin(), values.end());
    const size_t n = values.size();
    return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

double loadAverage()
{
    double load[1] = {0};
    return getloadavg(load, 1) == 1 ? load[0] : -1;
}

} // namespace

int main(int argc, char **argv)
{
    if (argc == 4 && std::strcmp(argv[1], "--write-home") == 0) {
        QCoreApplication app(argc, argv);
        const QString root = QString::fromLocal8Bit(argv[3]);
        const int entries = std::atoi(argv[2]);
        return (entries < 0 || writeStoredList(root + QStringLiteral("/config"), entries))
                       && writeDesktopEntry(root + QStringLiteral("/data"))
                   ? 0
                   : 1;
    }
    // A private session bus of its own: start-up claims the single-instance name on it.
    if (!std::getenv(kOnPrivateBus)) {
        setenv(kOnPrivateBus, "1", 1);
        std::vector<char *> args{const_cast<char *>("dbus-run-session"), const_cast<char *>("--")};
        for (int i = 0; i < argc; ++i)
            args.push_back(argv[i]);
        args.push_back(nullptr);
        execvp("dbus-run-session", args.data());
        std::perror("bench_app_startup: dbus-run-session");
        return 1;
    }

    QCoreApplication app(argc, argv);
    int rounds = 15;
    QString other; // another build of schemora, timed in the same rounds (before and after a change)
    for (const QString &argument : app.arguments().mid(1)) {
        if (argument.startsWith(QLatin1String("--rounds=")))
            rounds = std::max(1, argument.mid(9).toInt());
        else if (argument.startsWith(QLatin1String("--compare=")))
            other = argument.mid(10);
    }
    if (!QDBusConnection::sessionBus().isConnected()) {
        std::fprintf(stderr, "bench_app_startup: no session bus\n");
        return 1;
    }

    std::vector<Variant> variants;
    variants.push_back({"bare QMainWindow", QStringLiteral(BARE_WINDOW_BINARY), -1, nullptr, {}, {}});
    variants.push_back({"same kind of window, Qt alone", QStringLiteral(PLAIN_WINDOW_BINARY), -1, nullptr, {}, {}});
    for (const QString &program : {QStringLiteral(SCHEMORA_BINARY), other}) {
        if (program.isEmpty())
            continue;
        const std::string name = program == other ? "--compare build" : "Schemora";
        variants.push_back({name + ", no stored list", program, -1, nullptr, {}, {}});
        variants.push_back({name + ", 10 stored entries", program, 10, nullptr, {}, {}});
        variants.push_back({name + ", 10,000 stored entries", program, 10000, nullptr, {}, {}});
    }
    for (Variant &v : variants) {
        v.root = std::make_unique<QTemporaryDir>();
        if ((v.storedEntries >= 0 && !writeStoredList(v.root->path() + QStringLiteral("/config"), v.storedEntries))
            || !writeDesktopEntry(v.root->path() + QStringLiteral("/data"), v.program)) {
            std::fprintf(stderr, "bench_app_startup: could not write the scratch home\n");
            return 1;
        }
    }

    // One start of each, untimed, so the binaries and their libraries are in the page cache.
    for (Variant &v : variants) {
        if (!runOnce(v))
            return 1;
        v.ms.clear();
        v.rssMiB.clear();
    }
    const double loadBefore = loadAverage();
    for (int round = 0; round < rounds; ++round) {
        // The order turns every round, so no program always follows the same one.
        for (size_t k = 0; k < variants.size(); ++k) {
            if (!runOnce(variants[(k + size_t(round)) % variants.size()]))
                return 1;
        }
    }
    const double loadAfter = loadAverage();

    const double bareMs = median(variants[0].ms);
    const double bareRss = median(variants[0].rssMiB);
    const double plainMs = median(variants[1].ms);
    const double plainRss = median(variants[1].rssMiB);
    std::printf("\n=== Start-up to the first painted window, private session bus, offscreen (median of %d) ===\n", rounds);
    std::printf("load average %.1f before, %.1f after, %ld cores\n", loadBefore, loadAfter, sysconf(_SC_NPROCESSORS_ONLN));
    std::printf("%-40s %8s %8s %10s %10s   %8s %10s %11s\n", "program", "ms", "min ms", "vs bare", "vs kind", "RSS MiB",
                "over bare", "over kind");
    for (const Variant &v : variants) {
        const double ms = median(v.ms);
        const double rss = median(v.rssMiB);
        std::printf("%-40s %8.1f %8.1f %9.2fx %9.2fx   %8.1f %+10.1f %+11.1f\n", v.name.c_str(), ms,
                    *std::min_element(v.ms.begin(), v.ms.end()), bareMs > 0 ? ms / bareMs : 0.0,
                    plainMs > 0 ? ms / plainMs : 0.0, rss, rss - bareRss, rss - plainRss);
    }
    std::printf("(vs kind, over kind: beside the same kind of window built from Qt alone)\n");
    return 0;
}
