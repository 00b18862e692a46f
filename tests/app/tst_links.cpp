// The rules for web addresses: which are handed to the browser (the configured links, release
// notes, download pages) and which anything is sent to or fetched from (update feed, telemetry).
#include "apptestsupport.h"
#include "platform/links.h"
#include "xdgfixture.h"

#include <QTest>

class TestLinks : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // Only absolute http(s) addresses with a host count; any other value leaves its row (or menu
    // item) out and is never opened.
    void webAddress_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("accepted");
        QTest::newRow("https") << "https://github.com/ada-example/scheme-switcher" << true;
        QTest::newRow("http") << "http://tessaline.example.org/" << true;
        QTest::newRow("scheme in capitals") << "HTTPS://tessaline.example.org/" << true;
        QTest::newRow("empty") << "" << false;
        QTest::newRow("no host") << "https://" << false;
        QTest::newRow("relative") << "tessaline.example.org" << false;
        QTest::newRow("other scheme") << "ftp://tessaline.example.org/" << false;
        QTest::newRow("script") << "javascript:alert(1)" << false;
        QTest::newRow("file") << "file:///etc/passwd" << false;
        QTest::newRow("not a URL") << "https://exa mple.org/" << false;
    }
    void webAddress()
    {
        QFETCH(QString, text);
        QFETCH(bool, accepted);
        QCOMPARE(platform::Links::webAddress(text).has_value(), accepted);
        QCOMPARE(platform::Links::isWebAddress(QUrl(text, QUrl::StrictMode)), accepted);
        apptest::BrowserRecorder browser;
        QCOMPARE(platform::Links::openInBrowser(QUrl(text)), accepted);
        QCOMPARE(browser.opened.size(), accepted ? 1 : 0);
    }

    // https anywhere, http only to this machine; a name that merely begins like a loopback
    // address is somewhere else.
    void secureOrLoopback_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("allowed");
        QTest::newRow("https") << "https://schemora.example.org/appcast.xml" << true;
        QTest::newRow("https on loopback") << "https://127.0.0.1:8443/" << true;
        QTest::newRow("http elsewhere") << "http://schemora.example.org/appcast.xml" << false;
        QTest::newRow("http localhost") << "http://localhost:8080/appcast.xml" << true;
        QTest::newRow("http LOCALHOST") << "http://LOCALHOST:8080/" << true;
        QTest::newRow("http 127.0.0.1") << "http://127.0.0.1:8080/ingest" << true;
        QTest::newRow("http 127.4.5.6") << "http://127.4.5.6/" << true;
        QTest::newRow("http short form of 127.0.0.1") << "http://127.1/" << true;
        QTest::newRow("http ::1") << "http://[::1]:8080/" << true;
        QTest::newRow("http long form of ::1") << "http://[0:0:0:0:0:0:0:1]/" << true;
        QTest::newRow("http IPv4-mapped loopback") << "http://[::ffff:127.0.0.1]/" << true;
        QTest::newRow("http name beginning with 127.") << "http://127.0.0.1.example.org/" << false;
        QTest::newRow("http name localhost.example") << "http://localhost.example.org/" << false;
        QTest::newRow("http 128.0.0.1") << "http://128.0.0.1/" << false;
        QTest::newRow("http 10.0.0.1") << "http://10.0.0.1/" << false;
        QTest::newRow("http IPv6 elsewhere") << "http://[2001:db8::1]/" << false;
        QTest::newRow("ftp on loopback") << "ftp://127.0.0.1/" << false;
        QTest::newRow("file") << "file:///etc/passwd" << false;
        QTest::newRow("no host") << "https:///appcast.xml" << false;
        QTest::newRow("empty") << "" << false;
    }
    void secureOrLoopback()
    {
        QFETCH(QString, text);
        QFETCH(bool, allowed);
        QCOMPARE(platform::Links::isSecureOrLoopback(QUrl(text, QUrl::StrictMode)), allowed);
    }
};

SCHEMORA_TEST_MAIN(TestLinks)
#include "tst_links.moc"
