/*
 * Drives crash reporting and event upload from a crashing process to a server's answer. The binary
 * has two roles: started with --crash, a signal number and a state folder, it starts telemetry and
 * dies in crashWith, while the normal run executes the tests and reads what such a child left
 * behind. Tests that touch the disk take a separate folder from freshStateDir, and those that need
 * a ready report write the bytes that encode makes of sampleReport. A CrashReportStore or
 * TelemetryClient then runs over that folder, with a loopback server where sending matters, and
 * the tests check both its answers and the files that remain.
 */
#include "loopbackhttpserver.h"
#include "xdgfixture.h"

#include "services/telemetry/crashencoder.h"
#include "services/telemetry/crashstore.h"
#include "services/telemetry/telemetry.h"
#include "services/telemetry/telemetryclient.h"

#include "crashreport.pb-c.h"

#include <QDeadlineTimer>
#include <QApplication>
#include <QDir>
#include <QDirIterator>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QProcess>
#include <QRandomGenerator>
#include <QScopeGuard>
#include <QSignalSpy>
#include <QTcpServer>
#include <QThread>
#include <QTest>

#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace services::telemetry;

namespace {

// Long and distinctive, so that a byte search through the state files finds it only if the secret
// itself was written there.
constexpr char kSecret[] = "0b6e7f1a-2c3d-4e5f-8a9b-0c1d2e3f4a5b";
constexpr char kVersion[] = "4.5.6-test";

// Each signal raised the way real faults raise it.
__attribute__((noinline, no_sanitize("address", "undefined"))) void crashWith(int signal)
{
    // The faults are real ones, so the handler sees a genuine faulting context instead of one made
    // by raise(). The sanitizers are switched off for this function because their checks would
    // otherwise step in at the null write and the division. A case that ends in break has survived
    // its fault, and the raise() after the switch then still kills the process with the requested
    // signal.
    switch (signal) {
    case SIGSEGV: {
        // volatile keeps the compiler from dropping the store or reasoning from the null pointer;
        // the test later expects 0 as the fault address.
        volatile int *nowhere = nullptr;
        *nowhere = 1;
        break;
    }
    case SIGBUS: {
        // A page of a file that ends before it.
        char path[] = "/tmp/schemora-sigbus-XXXXXX";
        // The new file stays empty, so the whole 4096-byte mapping lies past its end. Touching
        // page[0] then gives SIGBUS, where an unmapped address would give SIGSEGV. Unlinking at
        // once leaves nothing in /tmp after the crash, and the open descriptor keeps the file
        // usable.
        const int fd = ::mkstemp(path);
        ::unlink(path);
        auto *page = static_cast<volatile char *>(::mmap(nullptr, 4096, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0));
        page[0] = 1;
        break;
    }
    // The trap does not return, so this case needs no break before the next one.
    case SIGILL:
        __builtin_trap();
    case SIGFPE: {
        // Both variables are volatile, so the division happens at run time and is neither folded
        // nor removed. On processors where an integer division by zero does not trap, the closing
        // raise() delivers the signal.
        volatile int zero = 0;
        volatile int result = 1 / zero;
        (void)result;
        break;
    }
    case SIGABRT:
        std::abort();
    }
    ::raise(signal);
}

// Takes the signal number from argv[2] and the state folder from argv[3], in the order in which
// the parent passes them. The return is reached only if crashWith comes back, and the parent would
// then see a normal exit and fail.
int crashChild(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    Options options;
    options.appVersion = QString::fromLatin1(kVersion);
    options.stateDir = QString::fromLocal8Bit(argv[3]);
    // Has to come before the crash, since a fault raised before telemetry runs would leave no
    // report.
    Telemetry::start(QString::fromLatin1(kSecret), {Service::Analytics, Service::Crashes}, options);
    crashWith(std::atoi(argv[2]));
    return 0;
}

// Lists hidden files as well, at any depth, so that a search for leaked data does not miss a dot
// file.
QStringList filesUnder(const QString &dir)
{
    QStringList files;
    QDirIterator it(dir, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
    while (it.hasNext())
        files << it.next();
    return files;
}

// A file that cannot be opened is skipped and counts as not containing the bytes. Files are read
// whole, which suits the small ones of a test folder.
bool anyFileContains(const QString &dir, const QByteArray &needle)
{
    for (const QString &path : filesUnder(dir)) {
        QFile file(path);
        if (file.open(QIODevice::ReadOnly) && file.readAll().contains(needle))
            return true;
    }
    return false;
}

} // namespace

class TestTelemetry : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // The test binary starts itself with an argument that starts telemetry and then crashes.
    void crashLeavesADecodableReport_data()
    {
        // Each row has its own case in crashWith; a signal added here needs a fault there too, or
        // it is merely raised.
        QTest::addColumn<int>("signal");
        QTest::newRow("SIGSEGV") << SIGSEGV;
        QTest::newRow("SIGBUS") << SIGBUS;
        QTest::newRow("SIGILL") << SIGILL;
        QTest::newRow("SIGFPE") << SIGFPE;
        QTest::newRow("SIGABRT") << SIGABRT;
    }
    void crashLeavesADecodableReport()
    {
        QFETCH(int, signal);
        const QString state = freshStateDir();

        /* 1. a child that really crashes dies of that signal */
        QProcess child;
        child.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        // The child inherits the environment, but ASAN_OPTIONS is replaced. In a sanitizer build
        // AddressSanitizer would otherwise take these signals for itself, and the leak check is of
        // no use in a process that is meant to die.
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("ASAN_OPTIONS"), QStringLiteral("handle_segv=0:handle_sigbus=0:handle_sigill=0:"
                                                                  "handle_sigfpe=0:handle_abort=0:detect_leaks=0"));
        child.setProcessEnvironment(env);
        child.start(QCoreApplication::applicationFilePath(),
                    {QStringLiteral("--crash"), QString::number(signal), state});
        QVERIFY(child.waitForFinished(30000));
        QCOMPARE(child.exitStatus(), QProcess::CrashExit);
        // After a crash QProcess on Unix gives the number of the killing signal as the exit code.
        // This shows that the handler let the original signal end the process and did not turn it
        // into an ordinary exit.
        QCOMPARE(child.exitCode(), signal);

        /* 2. it left one private report */
        const QString crashes = state + QStringLiteral("/crashes");
        struct stat info{};
        QCOMPARE(::stat(QFile::encodeName(crashes).constData(), &info), 0);
        // The mask drops the file type bits and leaves the permissions: the folder is open to its
        // owner alone, and the report below is readable and writable by its owner alone.
        QCOMPARE(info.st_mode & 0777, 0700u);
        const QStringList reports = QDir(crashes).entryList({QStringLiteral("crash-*.pb")}, QDir::Files);
        QCOMPARE(reports.size(), 1);
        QCOMPARE(::stat(QFile::encodeName(crashes + QLatin1Char('/') + reports.front()).constData(), &info), 0);
        QCOMPARE(info.st_mode & 0777, 0600u);

        /* 3. the next start decodes it with protobuf-c */
        TelemetryClient client(QString::fromLatin1(kSecret), {Service::Analytics, Service::Crashes}, stateOptions(state));
        // stateOptions sets no endpoint, so this run loads the report but sends nothing, and the
        // report stays pending for the checks below.
        client.run();
        QCOMPARE(client.rejectedReports(), QStringList());
        QCOMPARE(client.pendingReports().size(), 1);
        const CrashReport report = client.pendingReports().front();
        QCOMPARE(report.signal, signal);
        QCOMPARE(report.appVersion, QString::fromLatin1(kVersion));
        QVERIFY(report.threadId > 0);
        QVERIFY(report.processId > 0);
        // Two minutes either way allow for a slow machine while still catching a wrong unit or
        // time zone.
        QVERIFY(qAbs(report.time.secsTo(QDateTime::currentDateTimeUtc())) < 120);
        QVERIFY(report.frames.size() >= 3);
        // Some frame lies in this very executable, with its offset from the load address.
        const QString self = QFileInfo(QCoreApplication::applicationFilePath()).canonicalFilePath();
        // Modules are compared by canonical path, so a build folder reached through a symbolic
        // link still matches.
        const auto inSelf = std::find_if(report.frames.cbegin(), report.frames.cend(),
                                         [&self](const CrashFrame &frame) { return frame.module == self; });
        QVERIFY2(inSelf != report.frames.cend(), qPrintable(report.frames.front().module));
        // The offset is the address less the load base, so it has to be the smaller of the two in
        // an executable that is loaded above zero.
        QVERIFY(inSelf->offset < inSelf->address);
        // Only the null write has an address known beforehand.
        if (signal == SIGSEGV)
            QCOMPARE(report.faultAddress, 0u);
    }

    void truncatedReportIsSetAside()
    {
        const QString state = freshStateDir();
        const QString crashes = state + QStringLiteral("/crashes");
        QVERIFY(QDir().mkpath(crashes));
        const QByteArray whole = encode(sampleReport());
        // Shows first that the uncut bytes decode; otherwise the refusals below would prove
        // nothing.
        QVERIFY(CrashReportStore::decode(whole));

        // Cut at every length: none may decode, each is moved aside and kept.
        for (qsizetype cut = 0; cut < whole.size(); ++cut) {
            // The cut length goes into the name, so every length from 0 to size - 1 gets its own
            // file. Length 0 is an empty file, which is valid protobuf for a message without
            // required fields, as is a cut that falls between two fields. Such files must be
            // refused all the same.
            QFile file(crashes + QStringLiteral("/crash-100-%1-1.pb").arg(cut));
            QVERIFY(file.open(QIODevice::WriteOnly));
            file.write(whole.left(cut));
        }
        QFile good(crashes + QStringLiteral("/crash-200-0-1.pb"));
        QVERIFY(good.open(QIODevice::WriteOnly));
        good.write(whole);
        // Closing writes out what QFile still buffers; the store opens the file by its path and
        // would otherwise find it short.
        good.close();

        CrashReportStore store(crashes);
        const CrashReportStore::LoadResult loaded = store.load(20, 1000);
        QCOMPARE(loaded.pending.size(), 1);
        QCOMPARE(loaded.pending.front().filePath, good.fileName());
        // One rejection for each cut length. The whole report is the only one left under a report
        // name in the folder.
        QCOMPARE(loaded.rejected.size(), whole.size());
        for (const QString &path : loaded.rejected) {
            QVERIFY(path.startsWith(store.rejectedDirectory() + QLatin1Char('/')));
            QVERIFY(QFileInfo::exists(path));
        }
        QCOMPARE(QDir(crashes).entryList({QStringLiteral("crash-*.pb")}, QDir::Files).size(), 1);
    }

    // The store takes the files named "crash-*.pb" (any case, as the folder's name filter took
    // them) and leaves every other file alone.
    void onlyReportNamesAreTaken_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<bool>("taken");
        QTest::addRow("report") << QStringLiteral("crash-300-1-1.pb") << true;
        QTest::addRow("upper case") << QStringLiteral("CRASH-300-1-1.PB") << true;
        // The shortest name that is taken: six characters of prefix and three of suffix, nine in
        // all. The eight characters of "crash-pb" in the next row begin rightly but do not end in
        // ".pb".
        QTest::addRow("nothing between") << QStringLiteral("crash-.pb") << true;
        QTest::addRow("prefix and suffix overlap") << QStringLiteral("crash-pb") << false;
        QTest::addRow("no dash") << QStringLiteral("crash.pb") << false;
        QTest::addRow("other suffix") << QStringLiteral("crash-300-1-1.pbx") << false;
        QTest::addRow("other prefix") << QStringLiteral("xcrash-300-1-1.pb") << false;
        QTest::addRow("other file") << QStringLiteral("notes.txt") << false;
    }
    void onlyReportNamesAreTaken()
    {
        QFETCH(QString, name);
        QFETCH(bool, taken);
        const QString crashes = freshStateDir() + QStringLiteral("/crashes");
        QVERIFY(QDir().mkpath(crashes));
        QFile file(crashes + QLatin1Char('/') + name);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(encode(sampleReport()));
        file.close();

        CrashReportStore store(crashes);
        const CrashReportStore::LoadResult loaded = store.load();
        QCOMPARE(loaded.pending.size(), taken ? 1 : 0);
        // A name that does not match is neither pending nor rejected, and its file stays where it
        // was, although its content is a good report.
        QVERIFY(loaded.rejected.isEmpty());
        QVERIFY(QFileInfo::exists(file.fileName()));
    }

    // Hostile files in the report folder: the handler writes regular files only, so anything else
    // is set aside (the node itself, never what a link points at) without the load waiting on it.
    void nonRegularReportsAreRefusedWithoutBlocking_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::newRow("symlinkToFifo") << "symlinkToFifo";
        QTest::newRow("fifo") << "fifo";
        QTest::newRow("symlinkToReport") << "symlinkToReport";
        QTest::newRow("danglingSymlink") << "danglingSymlink";
    }
    void nonRegularReportsAreRefusedWithoutBlocking()
    {
        QFETCH(QString, kind);
        const QString state = freshStateDir();
        const QString crashes = state + QStringLiteral("/crashes");
        QVERIFY(QDir().mkpath(crashes));
        const QByteArray whole = encode(sampleReport());
        const QString fifo = state + QStringLiteral("/fifo");
        const QString elsewhere = state + QStringLiteral("/elsewhere.pb");
        // Sits outside the report folder, so that only a link can lead the store to it. With no
        // writer at the other end, a plain blocking open for reading would hang.
        QCOMPARE(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
        // Later tests read every file below the fixture; no FIFO may stay for them.
        const auto removeFifos = qScopeGuard([&] { QDir(state).removeRecursively(); });
        {
            QFile target(elsewhere);
            QVERIFY(target.open(QIODevice::WriteOnly));
            target.write(whole);
        }
        const QString hostile = crashes + QStringLiteral("/crash-100-0-1.pb");
        const QByteArray hostileName = QFile::encodeName(hostile);
        if (kind == QLatin1String("symlinkToFifo"))
            QCOMPARE(::symlink(QFile::encodeName(fifo).constData(), hostileName.constData()), 0);
        else if (kind == QLatin1String("fifo"))
            QCOMPARE(::mkfifo(hostileName.constData(), 0600), 0);
        else if (kind == QLatin1String("symlinkToReport"))
            QCOMPARE(::symlink(QFile::encodeName(elsewhere).constData(), hostileName.constData()), 0);
        else
            QCOMPARE(::symlink("/nonexistent/crash.pb", hostileName.constData()), 0);
        // A good report with a later number shows that the load carries on past the refused entry.
        QFile good(crashes + QStringLiteral("/crash-200-0-1.pb"));
        QVERIFY(good.open(QIODevice::WriteOnly));
        good.write(whole);
        good.close();

        CrashReportStore store(crashes);
        CrashReportStore::LoadResult loaded;
        // The load runs in its own thread so that a hang becomes a failed test instead of a stuck
        // test run. The worker writes `loaded` and the test reads it only after wait() has
        // returned, so the two never touch it at once.
        std::unique_ptr<QThread> worker(QThread::create([&] { loaded = store.load(); }));
        worker->start();
        // QThread::wait, not a spy: the thread may be done before any spy would start waiting.
        if (!worker->wait(QDeadlineTimer(60000))) {
            // Stuck opening a FIFO: a writer that comes and goes lets it go, then fail.
            for (const QString &path : {fifo, hostile}) {
                // On Linux, opening a FIFO for both reading and writing succeeds without a partner
                // and wakes a reader blocked in open(); closing it then gives that reader end of
                // file. Both paths are tried because the hostile entry may itself be the FIFO.
                const int fd = ::open(QFile::encodeName(path).constData(), O_RDWR | O_NONBLOCK);
                if (fd >= 0)
                    ::close(fd);
            }
            // The thread has to be finished before the test returns, because it still refers to
            // local variables.
            worker->wait();
            QFAIL("loading the reports blocked on a FIFO");
        }

        QCOMPARE(loaded.pending.size(), 1);
        QCOMPARE(loaded.pending.front().filePath, good.fileName());
        QCOMPARE(loaded.rejected.size(), 1);
        const QFileInfo setAside(loaded.rejected.front());
        QVERIFY(setAside.path() == store.rejectedDirectory());
        // A link is expected to arrive in the rejected folder still as a link, which shows that
        // the node was moved and not a copy of its target.
        QCOMPARE(setAside.isSymLink(), kind.startsWith(QLatin1String("symlink")) || kind == QLatin1String("danglingSymlink"));
        // exists() follows links and is false for a dangling one, so isSymLink() is asked as well
        // to be sure that the entry itself is gone.
        QVERIFY(!QFileInfo(hostile).exists() && !QFileInfo(hostile).isSymLink());
        // what the links pointed at is untouched
        QVERIFY(QFileInfo(fifo).exists());
        QFile target(elsewhere);
        QVERIFY(target.open(QIODevice::ReadOnly));
        QCOMPARE(target.readAll(), whole);
    }

    // The signal-safe encoder against protobuf-c's own unpacking, on random values.
    void encoderRoundTripsThroughProtobufC()
    {
        // The fixed seed makes each run use the same values, so the iteration number in a failure
        // message is enough to find the case again.
        QRandomGenerator random(20260303);
        for (int iteration = 0; iteration < 2000; ++iteration) {
            // Shifting right by 0 to 63 bits spreads the values over all magnitudes. Unshifted
            // random numbers would nearly all need the longest varints, and the short encodings
            // would hardly be tried.
            const auto any64 = [&random] { return random.generate64() >> random.bounded(64); };
            crash::ReportFields fields;
            fields.signal = 1 + random.bounded(64u);
            // The shift comes after the conversion to a signed type, so negative values stay
            // negative; the same holds for the time below. Protobuf writes negative int32 and
            // int64 values as ten-byte varints.
            fields.code = int(random.generate()) >> random.bounded(32);
            fields.faultAddress = any64();
            fields.threadId = any64();
            fields.time = qint64(random.generate64()) >> random.bounded(64);
            fields.processId = random.generate();
            QByteArray version(random.bounded(40), Qt::Uninitialized);
            // Stays within 0x20 to 0x7e, so no zero byte can cut the text short when it is read
            // back as a C string.
            for (char &c : version)
                c = char(0x20 + random.bounded(0x5f));
            fields.appVersion = version.constData();
            fields.appVersionLength = std::size_t(version.size());

            std::vector<crash::FrameFields> frames(random.bounded(65));
            // Sized once, before any pointer is taken: the frames point into these arrays, which
            // must stay in place until the encoding is done.
            std::vector<QByteArray> modules(frames.size());
            for (std::size_t i = 0; i < frames.size(); ++i) {
                frames[i].address = any64();
                frames[i].offset = any64();
                // About one frame in four keeps a null module, which has to come back as an empty
                // string.
                if (random.bounded(4)) {
                    // Lengths run from 0 to 299, so some pass 127, where the length prefix of a
                    // protobuf string grows from one byte to two.
                    modules[i] = QByteArray(random.bounded(300), 'm');
                    for (char &c : modules[i])
                        c = char('a' + random.bounded(26));
                    frames[i].module = modules[i].constData();
                    frames[i].moduleLength = std::size_t(modules[i].size());
                }
            }
            fields.frames = frames.data();
            fields.frameCount = frames.size();

            std::vector<std::uint8_t> buffer(64 * 1024);
            const std::size_t length = crash::encodeReport(fields, buffer.data(), buffer.size());
            QVERIFY(length > 0);
            // With one byte too few the encoder has to give 0 and not a shortened report. The call
            // uses the buffer that is unpacked next, so whatever it writes before giving up must
            // equal what the first call wrote.
            QCOMPARE(crash::encodeReport(fields, buffer.data(), length - 1), std::size_t(0)); // never overruns

            Schemora__CrashReport *m = schemora__crash_report__unpack(nullptr, length, buffer.data());
            QVERIFY2(m, qPrintable(QString::number(iteration)));
            // A failing QCOMPARE returns from the test at once; the guard frees the message on
            // that path too.
            const auto cleanup = qScopeGuard([m] { schemora__crash_report__free_unpacked(m, nullptr); });
            QCOMPARE(m->signal, fields.signal);
            QCOMPARE(m->code, fields.code);
            QCOMPARE(m->fault_address, fields.faultAddress);
            QCOMPARE(m->thread_id, fields.threadId);
            QCOMPARE(m->time, fields.time);
            QCOMPARE(m->process_id, fields.processId);
            QCOMPARE(m->end, crash::kEndMarker);
            QCOMPARE(QByteArray(m->app_version), version);
            QCOMPARE(m->n_frames, frames.size());
            for (std::size_t i = 0; i < frames.size(); ++i) {
                QCOMPARE(m->frames[i]->address, frames[i].address);
                QCOMPARE(m->frames[i]->offset, frames[i].offset);
                QCOMPARE(QByteArray(m->frames[i]->module), modules[i]);
            }
        }
    }

    // With an ingestion address: the session event and the report arrive with the secret, and
    // are deleted only once the server said yes.
    void uploadsKeepWhatTheServerRefused_data()
    {
        QTest::addColumn<int>("status");
        QTest::addColumn<bool>("kept");
        QTest::newRow("accepted") << 202 << false;
        QTest::newRow("serverError") << 500 << true;
        // The 307 names another address. Following it would carry the secret there, so the
        // redirect counts as a refusal and everything is kept.
        QTest::newRow("redirectNotFollowed") << 307 << true;
    }
    void uploadsKeepWhatTheServerRefused()
    {
        QFETCH(int, status);
        QFETCH(bool, kept);
        const QString state = freshStateDir();
        const QString crashes = state + QStringLiteral("/crashes");
        QVERIFY(QDir().mkpath(crashes));
        const QByteArray report = encode(sampleReport());
        QFile file(crashes + QStringLiteral("/crash-300-0-7.pb"));
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(report);
        file.close();

        LoopbackHttpServer server;
        LoopbackHttpServer::Response answer = LoopbackHttpServer::Response::with(status, "{}", "application/json");
        if (status == 307)
            answer.location = "http://127.0.0.1:1/elsewhere";
        server.setDefaultResponse(answer);
        Options options = stateOptions(state);
        options.endpoint = server.url(QStringLiteral("/ingest"));

        TelemetryClient client(QString::fromLatin1(kSecret), {Service::Analytics, Service::Crashes}, options);
        QSignalSpy finished(&client, &TelemetryClient::uploadsFinished);
        client.run();
        QVERIFY(finished.wait());
        // The signal carries true only when the server accepted what was sent.
        QCOMPARE(finished.front().front().toBool(), !kept);

        // Exactly two requests, events before crashes: nothing is repeated after a refusal, and
        // the indexing below relies on this order.
        QCOMPARE(server.requests().size(), 2);
        const LoopbackHttpServer::Request &events = server.requests()[0];
        const LoopbackHttpServer::Request &crash = server.requests()[1];
        QCOMPARE(events.path, QByteArray("/ingest/events"));
        QCOMPARE(crash.path, QByteArray("/ingest/crashes"));
        for (const auto &request : server.requests()) {
            QCOMPARE(request.method, QByteArray("POST"));
            // The test server is asked with a lower-case header name, since HTTP header names do
            // not depend on case.
            QCOMPARE(request.headers.value(QByteArray(kSecretHeader).toLower()), QByteArray(kSecret));
        }
        const QJsonArray sent = QJsonDocument::fromJson(events.body).array();
        QCOMPARE(sent.size(), 1);
        QCOMPARE(sent[0].toObject().value(QStringLiteral("event")).toString(), QStringLiteral("sessionStart"));
        QCOMPARE(sent[0].toObject().value(QStringLiteral("appVersion")).toString(), QString::fromLatin1(kVersion));
        QCOMPARE(crash.body, report);

        QCOMPARE(QFileInfo::exists(file.fileName()), kept);
        QCOMPARE(QFileInfo::exists(client.eventQueuePath()), kept);
        // The secret travels in the header only; neither the kept queue nor a kept report may hold
        // it.
        QVERIFY(!anyFileContains(state, kSecret));
        QCOMPARE(server.connectionCount() > 0, true);
    }

    void queuedEventsAreCapped()
    {
        const QString state = freshStateDir();
        LoopbackHttpServer server;
        server.setDefaultResponse(LoopbackHttpServer::Response::with(503, {}, "text/plain"));
        Options options = stateOptions(state);
        options.endpoint = server.url(QStringLiteral("/"));
        // Five runs more than the queue may hold, so the cap has to take effect whatever its
        // value.
        const int runs = TelemetryClient::kMaximumQueuedEvents + 5;
        QString queue;
        for (int i = 0; i < runs; ++i) {
            // Each round is a new client on the same state folder, like a program started again
            // and again. It adds one session event, and the 503 keeps that event in the queue.
            TelemetryClient client(QString::fromLatin1(kSecret), {Service::Analytics}, options);
            QSignalSpy finished(&client, &TelemetryClient::uploadsFinished);
            client.run();
            QVERIFY(finished.wait());
            queue = client.eventQueuePath();
        }
        QFile file(queue);
        QVERIFY(file.open(QIODevice::ReadOnly));
        // The queue holds one event a line, so counting line ends counts events.
        QCOMPARE(file.readAll().count('\n'), TelemetryClient::kMaximumQueuedEvents);
    }

    // Without an ingestion address nothing leaves the machine and no analytics are kept.
    void emptyAddressSendsNothing()
    {
        const QString state = freshStateDir();
        QTcpServer wouldBe;
        QVERIFY(wouldBe.listen(QHostAddress::LocalHost));
        const QString crashes = state + QStringLiteral("/crashes");
        QVERIFY(QDir().mkpath(crashes));
        QFile file(crashes + QStringLiteral("/crash-400-0-9.pb"));
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(encode(sampleReport()));
        file.close();

        // The second address is plain http to a host that is not this machine, and it is treated
        // like having no address at all.
        for (const QUrl &endpoint : {QUrl(), QUrl(QStringLiteral("http://schemora.example.org/ingest"))}) {
            Options options = stateOptions(state);
            options.endpoint = endpoint;
            TelemetryClient client(QString::fromLatin1(kSecret), {Service::Analytics, Service::Crashes}, options);
            QSignalSpy finished(&client, &TelemetryClient::uploadsFinished);
            client.run();
            QVERIFY(!client.sending());
            QCOMPARE(client.pendingReports().size(), 1); // kept locally, waiting
            // Passes when no signal comes within 300 ms; the absence of a network manager then
            // shows that no request was even prepared.
            QVERIFY(!finished.wait(300));
            QVERIFY(!client.findChild<QNetworkAccessManager *>());
            QVERIFY(!QFileInfo::exists(client.eventQueuePath()));
        }
        QVERIFY(!wouldBe.hasPendingConnections());
        QVERIFY(!wouldBe.waitForNewConnection(100));
        // Searches the whole fixture and not just this test's folder, so it also covers what
        // earlier tests left.
        QVERIFY(!anyFileContains(xdgFixture()->root(), kSecret));
    }

    void pendingReportsAreCapped()
    {
        const QString crashes = freshStateDir() + QStringLiteral("/crashes");
        QVERIFY(QDir().mkpath(crashes));
        const QByteArray report = encode(sampleReport());
        // Names run from crash-1000 to crash-1029. A cap of 20 drops the ten lowest, so crash-1010
        // is the first that remains.
        for (int i = 0; i < 30; ++i) {
            QFile file(crashes + QStringLiteral("/crash-%1-0-1.pb").arg(1000 + i));
            QVERIFY(file.open(QIODevice::WriteOnly));
            file.write(report);
        }
        CrashReportStore store(crashes);
        const CrashReportStore::LoadResult loaded = store.load(20);
        QCOMPARE(loaded.pending.size(), 20);
        QVERIFY(loaded.pending.front().filePath.endsWith(QStringLiteral("crash-1010-0-1.pb"))); // the oldest went
        QCOMPARE(QDir(crashes).entryList({QStringLiteral("crash-*.pb")}, QDir::Files).size(), 20);
    }

private:
    // Gives a path that no earlier test has used, because m_runs goes up with each call. The
    // folder itself is not created: a test that needs it makes it, while the crashing child has to
    // cope with its absence.
    QString freshStateDir()
    {
        const QString dir = xdgFixture()->stateHome() + QStringLiteral("/run-%1").arg(++m_runs);
        QDir(dir).removeRecursively();
        return dir + QStringLiteral("/schemora");
    }

    // Leaves the endpoint unset; the upload tests add their own.
    static Options stateOptions(const QString &state)
    {
        Options options;
        options.appVersion = QString::fromLatin1(kVersion);
        options.stateDir = state;
        return options;
    }

    static crash::ReportFields sampleReport()
    {
        // Static because the returned fields only point at these frames, and a local array would
        // be gone when the caller encodes them. The 22 is the length of the path without its final
        // zero. The second frame has no module, and there the offset equals the address.
        static const crash::FrameFields frames[] = {
            {0x7f0000001234, "/usr/lib/libexample.so", 22, 0x1234},
            {0x55550000abcd, nullptr, 0, 0x55550000abcd},
        };
        crash::ReportFields fields;
        fields.signal = SIGSEGV;
        fields.code = -6;
        fields.faultAddress = 0x10;
        fields.threadId = 4242;
        fields.frames = frames;
        fields.frameCount = 2;
        fields.appVersion = kVersion;
        // Takes the final zero off, leaving the 10 characters of the version.
        fields.appVersionLength = sizeof kVersion - 1;
        fields.time = 1772532000;
        fields.processId = 4242;
        return fields;
    }

    static QByteArray encode(const crash::ReportFields &fields)
    {
        QByteArray out(8192, Qt::Uninitialized);
        // The encoder's result becomes the size. Should the fields not fit into 8192 bytes it
        // returns 0, and the array ends up empty.
        out.resize(qsizetype(crash::encodeReport(fields, reinterpret_cast<std::uint8_t *>(out.data()), 8192)));
        return out;
    }

    int m_runs = 0;
};

int main(int argc, char **argv)
{
    // Decided before the fixture and QApplication exist, so the child works only in the folder
    // named on its command line and builds no test environment of its own.
    if (argc == 4 && qstrcmp(argv[1], "--crash") == 0)
        return crashChild(argc, argv);
    // Falls back to the offscreen platform so that the tests run without a display, but respects a
    // platform chosen from outside.
    qputenv("QT_QPA_PLATFORM", qgetenv("QT_QPA_PLATFORM").isEmpty() ? "offscreen" : qgetenv("QT_QPA_PLATFORM"));
    // Built before the application and destroyed after it, so the tests can reach it through
    // xdgFixture() for their whole run.
    XdgFixture fixture;
    setXdgFixture(&fixture);
    QApplication app(argc, argv);
    TestTelemetry tc;
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&tc, argc, argv);
}

#include "tst_telemetry.moc"
