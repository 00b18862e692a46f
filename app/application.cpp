#include "app/application.h"

#include "app/logging.h"
#include "app/schemoraapp.h"
#include "platform/buildsettings.h"
#include "platform/instancelock.h"
#include "platform/messagebox.h"
#include "platform/singleinstance.h"
#include "platform/stretches.h"
#include "platform/urlschemeregistry.h"
#include "platform/urlsyntax.h"
#include "platform/userdefaults.h"

#include <QApplication>
#include <QCommandLineParser>
#include <QFontDatabase>
#include <QImageReader>
#include <QMessageBox>
#include <QPointer>
#include <QTimer>

#include <cstdio>
#include <memory>

namespace app {

namespace {

// A launch tells why nothing shows after this long, and gives up waiting for an instance that
// never answers after the longer time (the call is then dropped there: its caller is gone).
constexpr int handOverNoticeMs = 10 * 1000;
constexpr int handOverLimitMs = 10 * 60 * 1000;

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
    // No window icon yet: SchemoraApp::ensureWindowIcon() gives it after the first frame.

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

    // Reading the fonts' configuration is the longest single step before the first frame. It runs
    // here, beside claiming the bus name and reading the settings; Qt's font database is guarded
    // by a lock, so the window's first text waits for it rather than reading it again. (After the
    // command line: --help and --version exit at once.) Beside it, Qt's image format plugins are
    // loaded, behind a lock of their own: the style's first icon asks every one of them. Without
    // a thread, the window loads it all itself, as it would anyway.
    const std::jthread fonts = platform::startThreadIfAny([] { (void)QFontDatabase::families(); });
    const std::jthread imageFormats = platform::startThreadIfAny([] { (void)QImageReader::supportedImageFormats(); });

    platform::SingleInstance instance(QString::fromUtf8(platform::build::appId));
    const QString request = urls.isEmpty() ? QStringLiteral("its window") : urls.join(QStringLiteral(", "));
    // Three tries: an owner that quits while we call leaves the name to us.
    for (int attempt = 0; attempt < 3 && instance.claim() == platform::SingleInstance::Role::Secondary; ++attempt) {
        // Never served here as well: a second process on the settings loses entries, and the
        // request would be handled twice once the running instance answers. So wait for it, and
        // say why nothing shows meanwhile.
        QTimer notice;
        notice.setSingleShot(true);
        QPointer<QMessageBox> box;
        QObject::connect(&notice, &QTimer::timeout, &notice, [&instance, &request, &box, &urls] {
            platform::warn(QStringLiteral("Schemora (process %1) is not responding; %2 will open there once it "
                                          "responds. Waiting for it; no second instance is started.")
                               .arg(instance.primaryPid())
                               .arg(request));
            // Launched from the desktop, nobody reads standard error.
            SchemoraApp::ensureWindowIcon();
            box = platform::openMessageBox(
                nullptr,
                {.objectName = QStringLiteral("handOverNotice"),
                 .icon = QMessageBox::Information,
                 .title = QApplication::translate("main", "Schemora Is Not Responding"),
                 .text = QApplication::translate("main", "Schemora is running but not responding."),
                 .informativeText = urls.isEmpty()
                     ? QApplication::translate("main", "Its window comes up once it responds.")
                     : QApplication::translate("main", "%1 opens there once it responds.").arg(request)});
        });
        notice.start(handOverNoticeMs);
        platform::SingleInstance::HandOver result = platform::SingleInstance::HandOver::NoAnswer;
        QString error;
        instance.forwardToPrimary(urls, handOverLimitMs,
                                  [&result, &error](platform::SingleInstance::HandOver r, const QString &message) {
                                      result = r;
                                      error = message;
                                      QCoreApplication::exit(0);
                                  });
        // Until the answer: nothing else runs in this process yet. Closing the notice must not end
        // the wait, or the request would be reported lost while the hand-over is still under way.
        QGuiApplication::setQuitOnLastWindowClosed(false);
        QApplication::exec();
        QGuiApplication::setQuitOnLastWindowClosed(true);
        notice.stop();
        delete box.data();
        switch (result) {
        case platform::SingleInstance::HandOver::Delivered:
            qCDebug(lcSchemoraApp) << "handed over to the running instance";
            return 0;
        case platform::SingleInstance::HandOver::OwnerGone:
            continue;
        case platform::SingleInstance::HandOver::NoAnswer:
            platform::warn(QStringLiteral("Schemora (process %1) did not respond; %2 was not opened.")
                               .arg(instance.primaryPid())
                               .arg(request));
            return 1;
        case platform::SingleInstance::HandOver::Refused:
            platform::warn(QStringLiteral("the running Schemora refused the request (%1); %2 was not opened.")
                               .arg(error, request));
            return 1;
        }
    }
    if (instance.role() == platform::SingleInstance::Role::Secondary) {
        platform::warn(QStringLiteral("could not reach the running Schemora; %1 was not opened.").arg(request));
        return 1;
    }

    // One process on the settings file, whatever bus it is on; released before the bus name, so
    // that the next owner of the name finds the settings free.
    platform::InstanceLock lock(platform::UserDefaults::standardFilePath());
    switch (lock.tryLock(2000)) {
    case platform::InstanceLock::Result::Acquired:
        break;
    case platform::InstanceLock::Result::HeldElsewhere: {
        const std::optional<platform::InstanceLock::Holder> holder = lock.holder();
        platform::warn(QStringLiteral("another Schemora (process %1) is using %2, so this one does not start; %3 was "
                                      "not opened.")
                           .arg(holder ? static_cast<long long>(holder->pid) : 0LL)
                           .arg(platform::UserDefaults::standardFilePath(), request));
        return 1;
    }
    case platform::InstanceLock::Result::Unavailable:
        // A folder that cannot hold the lock cannot hold the settings either; nothing to guard.
        platform::warn(
            QStringLiteral("cannot create %1; running without a guard against a second instance").arg(lock.path()));
        break;
    }

    platform::UserDefaults defaults;
    platform::URLSchemeRegistry registry;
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
