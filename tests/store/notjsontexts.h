#pragma once

#include <QByteArray>
#include <QFile>
#include <QTest>

// Stored values that are not JSON although a lenient reader takes them (tests/store/fixtures):
// each holds one otherwise valid entry. Adds a "json" column and one row per text.
inline void addNotJsonRows()
{
    QTest::addColumn<QByteArray>("json");
    for (const char *name : {"raw-tab-in-string", "raw-newline-in-string", "raw-nul-in-string", "unknown-escape",
                             "upper-case-u-escape", "lone-high-surrogate", "lone-low-surrogate",
                             "high-surrogate-then-letter", "surrogates-reversed", "lone-surrogate-in-identifier",
                             "surrogate-as-utf8", "overlong-utf8", "number-without-fraction-digits",
                             "number-with-leading-zero", "number-with-plus", "raw-tab-in-ignored-member"}) {
        const QString path = QFINDTESTDATA(QStringLiteral("fixtures/not-json/%1.json").arg(QLatin1String(name)));
        QFile file(path);
        if (!file.open(QIODevice::ReadOnly))
            QFAIL(qPrintable(QStringLiteral("missing fixture %1").arg(QLatin1String(name))));
        QTest::newRow(name) << file.readAll();
    }
}
