// Reading a file whole, whatever its length says.
#include "platform/regularfile.h"

#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include <sys/stat.h>

class TestRegularFile : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void readsTheWholeFile_data()
    {
        QTest::addColumn<qsizetype>("size");
        // The sizes sit on and next to 4096 and 65536, where a reader working in blocks is
        // likeliest to go wrong. The last one, 3145735, is a multiple of neither, and 0 must give
        // empty contents, not a failure.
        for (const qsizetype size : {0, 1, 4095, 4096, 65536, 65537, 3 * 1024 * 1024 + 7})
            QTest::addRow("%lld bytes", static_cast<long long>(size)) << size;
    }
    void readsTheWholeFile()
    {
        QFETCH(qsizetype, size);
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        QByteArray bytes(size, Qt::Uninitialized);
        // Seven times i alone repeats every 256 bytes; i / 251 shifts the pattern, so byte 0 is 0
        // but byte 256 is 1. A block that is lost, doubled or swapped therefore shows up.
        for (qsizetype i = 0; i < size; ++i)
            bytes[i] = char(i * 7 + i / 251);
        QFile file(dir.filePath(QStringLiteral("f")));
        QVERIFY(file.open(QIODevice::WriteOnly));
        QCOMPARE(file.write(bytes), size);
        // Closing flushes what QFile still buffers, so the reader finds every byte.
        file.close();
        const std::optional<QByteArray> read = platform::readRegularFile(QFile::encodeName(file.fileName()));
        QVERIFY(read);
        QCOMPARE(*read, bytes);
    }

    // The kernel's files say they are empty and are not.
    void fileLongerThanItsLength()
    {
        QFile reference(QStringLiteral("/proc/self/cmdline"));
        QVERIFY(reference.open(QIODevice::ReadOnly));
        const QByteArray expected = reference.readAll();
        // Were this empty, a reader that trusted the reported length of zero would pass.
        QVERIFY(!expected.isEmpty());
        const std::optional<QByteArray> read = platform::readRegularFile("/proc/self/cmdline");
        QVERIFY(read);
        QCOMPARE(*read, expected);
    }

    void notARegularFile()
    {
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        // Linux lets a folder be opened for reading, so a successful open proves nothing about the
        // type.
        QVERIFY(!platform::readRegularFile(QFile::encodeName(dir.path())));
        const QByteArray fifo = QFile::encodeName(dir.filePath(QStringLiteral("fifo")));
        QCOMPARE(::mkfifo(fifo.constData(), 0600), 0);
        QVERIFY(!platform::readRegularFile(fifo)); // and returns at once: nobody writes to it
        QVERIFY(!platform::readRegularFile(QFile::encodeName(dir.filePath(QStringLiteral("gone")))));
    }
};

QTEST_GUILESS_MAIN(TestRegularFile)
#include "tst_regularfile.moc"
