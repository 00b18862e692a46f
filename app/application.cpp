#include "app/application.h"

#include "app/logging.h"
#include "app/schemoraapp.h"
#include "platform/buildsettings.h"
#include "platform/singleinstance.h"
#include "platform/urlschemeregistry.h"
#include "platform/urlsyntax.h"
#include "platform/userdefaults.h"

#include <QApplication>
#include <QCommandLineParser>
#include <QIcon>

#include <cstdio>

namespace app {

namespace {

// The arguments that are absolute URLs, as written; anything else (a file name, say) is no URL.
QStringList urlArguments(const QStringList &arguments)
{
    QStringList urls;
    for (const QString &argument : arguments) {
        if (platform::UrlSyntax::isUrl(argument))
            urls.append(argument);
    }
    return urls;
}

} // namespace

int runSchemora(int argc, char **argv)
{
    QApplication application(argc, argv);
    QApplication::setApplicationName(QStringLiteral("schemora"));
    QApplication::setApplicationDisplayName(QString::fromUtf8(platform::build::bundleName));
    QApplication::setApplicationVersion(QString::fromUtf8(platform::build::shortVersion));
    QGuiApplication::setDesktopFileName(QString::fromUtf8(platform::build::appId));
    QApplication::setWindowIcon(QIcon(QStringLiteral(":/icons/schemora.svg")));

    QCommandLineParser parser;
    parser.setApplicationDescription(QApplication::translate("main", "Choose which application opens each kind of link."));
    parser.addHelpOption();
    parser.addVersionOption();
    // Given by the D-Bus service file; the URLs then come over the bus.
    QCommandLineOption dbusActivated(QStringLiteral("dbus-activated"));
    dbusActivated.setFlags(QCommandLineOption::HiddenFromHelp);
    parser.addOption(dbusActivated);
    parser.addPositionalArgument(QStringLiteral("url"),
                                 QApplication::translate("main", "x-schemora:// addresses to open."),
                                 QStringLiteral("[url...]"));
    parser.process(application);
    const QStringList urls = urlArguments(parser.positionalArguments());

    platform::SingleInstance instance(QString::fromUtf8(platform::build::appId));
    if (instance.claim() == platform::SingleInstance::Role::Secondary) {
        QString error;
        if (instance.forwardToPrimary(urls, &error)) {
            qCDebug(lcSchemoraApp) << "handed over to the running instance";
            return 0;
        }
        // The running instance does not answer: rather than lose the request, serve it here.
        std::fprintf(stderr, "schemora: the running instance did not answer (%s); starting on its own\n",
                     qUtf8Printable(error));
    }

    platform::UserDefaults defaults;
    platform::UrlSchemeRegistry registry;
    SchemoraApp schemora(defaults, registry);
    QObject::connect(&instance, &platform::SingleInstance::openRequested, &schemora,
                     [&schemora](const QStringList &uris) { schemora.openUrls(uris); });
    QObject::connect(&instance, &platform::SingleInstance::activateRequested, &schemora,
                     [&schemora] { schemora.activate(); });
    QObject::connect(&instance, &platform::SingleInstance::actionRequested, &schemora,
                     [&schemora] { schemora.activate(); });
    schemora.start(urls);
    return QApplication::exec();
}

} // namespace app
