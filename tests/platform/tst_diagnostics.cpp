/*
 * Checks where platform::warn() and platform::printLine() send their text and how a warning reads.
 * Around every test, init() puts in a message handler that records into g_messages, and cleanup()
 * puts the former handler back and clears the filter rules. Warnings are then compared as records,
 * including the line Qt would format from them. Printed text is captured from standard output
 * instead and must leave g_messages empty.
 */
#include "platform/diagnostics.h"

#include "stdoutcapture.h"

#include <QCoreApplication>
#include <QLoggingCategory>
#include <QTest>

namespace {

struct Message
{
    QtMsgType type;
    QString category;
    QString text;
    QString line; // as Qt's default message pattern writes it on standard error
};

// Global because a Qt message handler is a plain function and has no object to record into.
QList<Message> g_messages;

void catchMessage(QtMsgType type, const QMessageLogContext &context, const QString &text)
{
    // The category is copied, since the context is only good during this call. The line follows
    // the pattern set in initTestCase().
    g_messages.append({type, QString::fromUtf8(context.category), text, qFormatLogMessage(type, context, text)});
}

} // namespace

class TestDiagnostics : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void initTestCase();
    void init();
    void cleanup();
    void warningsAreOneLineOfTheSchemoraCategory_data();
    void warningsAreOneLineOfTheSchemoraCategory();
    void oneRuleSilencesEveryWarning();
    void printedLinesStayOnStandardOutput();

private:
    QtMessageHandler m_previous = nullptr;
};

void TestDiagnostics::initTestCase()
{
    // Qt's default, whatever QT_MESSAGE_PATTERN the environment sets.
    qSetMessagePattern(QStringLiteral("%{if-category}%{category}: %{endif}%{message}"));
}

void TestDiagnostics::init()
{
    // init() also runs before each data row, so a count of 1 means one message from that row
    // alone.
    g_messages.clear();
    m_previous = qInstallMessageHandler(catchMessage);
}

void TestDiagnostics::cleanup()
{
    qInstallMessageHandler(m_previous);
    // Runs after a failed test too, so the rule that silences warnings cannot reach the tests that
    // follow.
    QLoggingCategory::setFilterRules(QString());
}

void TestDiagnostics::warningsAreOneLineOfTheSchemoraCategory_data()
{
    QTest::addColumn<QString>("area");
    QTest::addColumn<QString>("message");
    QTest::addColumn<QString>("line");

    QTest::newRow("with an area") << QStringLiteral("telemetry") << QStringLiteral("cannot write /tmp/queue.json")
                                  << QStringLiteral("schemora: telemetry: cannot write /tmp/queue.json");
    QTest::newRow("without an area") << QString() << QStringLiteral("the running instance did not answer (timeout)")
                                     << QStringLiteral("schemora: the running instance did not answer (timeout)");
    // The newline, character 0x0a, comes out as the four characters \x0a, so the rest of the name
    // cannot pass for a second message.
    QTest::newRow("a newline in a file name") << QStringLiteral("desktop integration")
                                              << QStringLiteral("cannot write /tmp/a\nschemora: forged")
                                              << QStringLiteral("schemora: desktop integration: cannot write "
                                                                "/tmp/a\\x0aschemora: forged");
    QTest::newRow("quotes and non-ASCII as they are") << QStringLiteral("crash reports")
                                                      << QStringLiteral("cannot make “/tmp/é”")
                                                      << QStringLiteral("schemora: crash reports: cannot make “/tmp/é”");
}

void TestDiagnostics::warningsAreOneLineOfTheSchemoraCategory()
{
    QFETCH(QString, area);
    QFETCH(QString, message);
    QFETCH(QString, line);

    // An empty area selects the overload without one, so no second colon is expected in the line.
    if (area.isEmpty())
        platform::warn(message);
    else
        platform::warn(area, message);

    // Comes first because front() needs a list that is not empty; a failed comparison ends the
    // test here.
    QCOMPARE(g_messages.size(), 1);
    QCOMPARE(g_messages.front().type, QtWarningMsg);
    QCOMPARE(g_messages.front().category, QStringLiteral("schemora"));
    QCOMPARE(g_messages.front().line, line);
}

void TestDiagnostics::oneRuleSilencesEveryWarning()
{
    // Turns off only the warning level of this one category. Both overloads are called below, so
    // both must log under it.
    QLoggingCategory::setFilterRules(QStringLiteral("schemora.warning=false"));
    platform::warn(QStringLiteral("telemetry"), QStringLiteral("cannot write"));
    platform::warn(QStringLiteral("cannot reach the running instance"));
    QCOMPARE(g_messages.size(), 0);
}

// The store's and the icon renderer's lines are output, not warnings: standard output, as they stand.
void TestDiagnostics::printedLinesStayOnStandardOutput()
{
    StdoutCapture capture;
    platform::printLine(QStringLiteral("Failed to retrieve or decode URLHandler data from UserDefaults."));
    // Ends the capture before the comparisons, which may print to standard output themselves.
    capture.stop();
    QCOMPARE(capture.lines(), QList<QByteArray>{"Failed to retrieve or decode URLHandler data from UserDefaults."});
    QCOMPARE(g_messages.size(), 0);
}

QTEST_GUILESS_MAIN(TestDiagnostics)
#include "tst_diagnostics.moc"
