// The update check as the user meets it: "Check for Updates…" against a feed served on loopback,
// until the answer's dialog is painted. The figure is the longest time the main thread went
// without returning to its event loop (the window's longest freeze), beside an ordinary feed.
#include "hostilefeeds.h"
#include "loopbackhttpserver.h"

#include "services/updates/updatercontroller.h"

#include <benchmark/benchmark.h>

#include <QApplication>
#include <QDialog>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QTimer>
#include <QWidget>

#include <algorithm>
#include <memory>
#include <vector>

namespace {

class NoChannels : public services::updates::UpdaterDelegate
{
public:
    [[nodiscard]] QSet<QString> allowedUpdateChannels() const override { return {}; }
};

struct CheckFigures
{
    double blockedMs = 0; // longest stretch without a turn of the event loop
    double totalMs = 0;   // from the request to the painted answer
};

CheckFigures runCheck(const QByteArray &feed)
{
    LoopbackHttpServer server;
    server.setResponse("/appcast.xml", LoopbackHttpServer::Response::with(200, feed));
    QWidget window;
    window.resize(820, 480);
    window.show();
    NoChannels delegate;
    services::updates::UpdaterOptions options;
    options.feedUrl = server.url(QStringLiteral("/appcast.xml"));
    options.currentVersion = QStringLiteral("1.0");
    options.timeout = std::chrono::minutes(10);
    options.window = [&window] { return &window; };
    services::updates::UpdaterController controller(&delegate, options);

    QEventLoop loop;
    QElapsedTimer sinceTurn;
    QElapsedTimer total;
    qint64 longest = 0;
    // Fires on every turn of the event loop: the gap between two calls is time spent elsewhere.
    QTimer ticker;
    ticker.setInterval(0);
    QObject::connect(&ticker, &QTimer::timeout, &loop, [&] {
        longest = std::max(longest, sinceTurn.nsecsElapsed());
        sinceTurn.restart();
    });
    QObject::connect(&controller, &services::updates::UpdaterController::checkEnded, &loop, [&] {
        // The answer is painted on a later turn, as the window system would have it drawn.
        QTimer::singleShot(0, &loop, [&] {
            for (QDialog *dialog : window.findChildren<QDialog *>()) {
                if (dialog->isVisible())
                    (void)dialog->grab();
            }
            QTimer::singleShot(0, &loop, &QEventLoop::quit);
        });
    });
    total.start();
    sinceTurn.start();
    ticker.start();
    controller.checkForUpdates();
    loop.exec();
    ticker.stop();
    longest = std::max(longest, sinceTurn.nsecsElapsed());
    return {double(longest) / 1e6, double(total.nsecsElapsed()) / 1e6};
}

double g_ordinaryBlockedMs = 0;

void BM_Check(benchmark::State &state, const QByteArray &feed)
{
    CheckFigures last;
    for (auto _ : state) {
        last = runCheck(feed);
        state.SetIterationTime(last.blockedMs / 1e3);
    }
    state.counters["blocked_ms"] = last.blockedMs;
    state.counters["total_ms"] = last.totalMs;
    state.counters["x_ordinary"] = g_ordinaryBlockedMs > 0 ? last.blockedMs / g_ordinaryBlockedMs : 0;
    state.counters["feed_bytes"] = double(feed.size());
}

QByteArray ordinaryFeed()
{
    return hostilefeeds::notes("<h2>Schemora 9.0</h2><ul><li>Restore asks <b>once</b> for a batch.</li>"
                               "<li>Fixed the add dialog's icons.</li></ul>"
                               "<p>See <a href=\"https://schemora.example.org/\">the web site</a>.</p>");
}

} // namespace

int main(int argc, char **argv)
{
    qputenv("QT_QPA_PLATFORM", qgetenv("QT_QPA_PLATFORM").isEmpty() ? "offscreen" : qgetenv("QT_QPA_PLATFORM"));
    QApplication app(argc, argv);
    const QByteArray ordinary = ordinaryFeed();
    runCheck(ordinary); // warm up fonts and the network stack
    std::vector<double> baseline;
    for (int i = 0; i < 5; ++i)
        baseline.push_back(runCheck(ordinary).blockedMs);
    std::sort(baseline.begin(), baseline.end());
    g_ordinaryBlockedMs = baseline[baseline.size() / 2];

    benchmark::RegisterBenchmark("BM_Check/ordinary", BM_Check, ordinary)
        ->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);
    for (const hostilefeeds::Case &c : hostilefeeds::all()) {
        benchmark::RegisterBenchmark((std::string("BM_Check/") + c.name).c_str(), BM_Check, c.feed)
            ->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(1);
    }
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
