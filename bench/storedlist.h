// The stored list the store and start-up benchmarks load: `count` entries of the form the store
// writes, each with its own application, most with a previous one (a third without its ID).
#pragma once

#include "store/urlhandler.h"

#include <QList>
#include <QUrl>
#include <QUuid>

#include <optional>

namespace bench {

inline QList<store::URLHandler> storedListEntries(int count)
{
    QList<store::URLHandler> list;
    list.reserve(count);
    for (int i = 0; i < count; ++i) {
        const QString n = QString::number(i);
        list.append(store::URLHandler(
            QUuid::createUuid(), QUrl(QStringLiteral("file:///usr/share/applications/org.example.App") + n + ".desktop"),
            QUrl(QStringLiteral("file:///usr/share/applications/org.example.Previous%20App") + n + ".desktop"),
            (i % 3) ? std::optional<QString>(QStringLiteral("org.example.Previous") + n + ".desktop") : std::nullopt,
            QStringLiteral("x-scheme-") + n));
    }
    return list;
}

} // namespace bench
