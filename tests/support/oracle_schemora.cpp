// Schemora's side of the registry's differential tests: what platform::URLSchemeRegistry answers
// on the tree the XDG variables name, in the form schemora_oracle_gio prints.
//
//   schemora_oracle_schemora SCHEME...   answers once
//   schemora_oracle_schemora --serve     answers each line of standard input (schemes separated
//                                        by spaces) with one line, from one registry, so a test
//                                        can change the tree between two answers
#include "platform/urlschemeregistry.h"

#include <QCoreApplication>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <cstdio>
#include <iostream>
#include <string>

namespace {

QByteArray answer(const platform::URLSchemeRegistry &registry, const QStringList &queries)
{
    QJsonObject answers;
    for (const QString &scheme : queries) {
        QJsonObject one;
        const auto def = registry.defaultHandlerForUrlScheme(scheme);
        one.insert(QStringLiteral("default"), def ? QJsonValue(*def) : QJsonValue());
        QJsonArray apps;
        for (const QUrl &url : registry.urlsForApplicationsToOpenUrl(QUrl(scheme + QStringLiteral("://test"))))
            apps.append(url.isLocalFile() ? url.toLocalFile() : url.toString());
        one.insert(QStringLiteral("apps"), apps);
        answers.insert(scheme, one);
    }
    const auto schemes = registry.copySchemes();
    QJsonObject result;
    result.insert(QStringLiteral("answers"), answers);
    result.insert(QStringLiteral("status"), schemes.status);
    if (schemes.schemes)
        result.insert(QStringLiteral("schemes"), QJsonArray::fromStringList(*schemes.schemes));
    return QJsonDocument(result).toJson(QJsonDocument::Compact) + '\n';
}

void write(const QByteArray &line)
{
    std::fwrite(line.constData(), 1, size_t(line.size()), stdout);
    std::fflush(stdout);
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    QStringList args = app.arguments().mid(1);
    platform::URLSchemeRegistry registry;
    if (args.value(0) != QLatin1String("--serve")) {
        write(answer(registry, args));
        return 0;
    }
    std::string line;
    while (std::getline(std::cin, line))
        write(answer(registry, QString::fromStdString(line).split(QLatin1Char(' '), Qt::SkipEmptyParts)));
    return 0;
}
