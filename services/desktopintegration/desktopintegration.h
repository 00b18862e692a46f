#pragma once

#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>

class QMessageBox;
class QWidget;

namespace platform {
class URLSchemeRegistry;
class UserDefaults;
}

namespace services::desktopintegration {

struct Options
{
    QString appId;          // the desktop file's name without ".desktop"
    QString executablePath; // empty: the running executable
    QString appName = QStringLiteral("Schemora");
    QString iconSource = QStringLiteral(":/icons/schemora.svg"); // the SVG installed as <appId>.svg
};

// The Boolean user default that keeps "Don't ask again".
inline constexpr char kSkipPromptKey[] = "skipDesktopIntegrationPrompt";

class DesktopIntegrator;

// One launch's check, prompt and install; deletes itself once it is done.
//
// The user's <appId>.desktop counts as Schemora's own when it carries the marker key that
// Schemora writes, or when its Exec starts a program of the running executable's file name (an
// entry written by an older copy). Only Schemora's own entry is ever replaced, atomically and
// after the user agreed; any other file of that name, a link or a special file is left alone.
class DesktopIntegration : public QObject
{
    Q_OBJECT
public:
    enum class Result {
        AlreadyIntegrated, // an installed entry starts this executable
        PromptSuppressed,  // "Don't ask again" was chosen before, or the prompt was shown this run
        Declined,
        Installed,
        Updated,           // Schemora's own entry for another path now starts this executable
        EntryExists,       // <appId>.desktop is in the user's folder and is not Schemora's: nothing written
        Failed,
    };
    Q_ENUM(Result)

    // `registry` is the application's and outlives the event loop's run. `owner` remembers
    // across checks that the prompt was shown; none: each check may ask.
    DesktopIntegration(QWidget *window, platform::UserDefaults &defaults, const platform::URLSchemeRegistry &registry,
                       Options options, DesktopIntegrator *owner = nullptr);
    ~DesktopIntegration() override;

    void start();
    [[nodiscard]] QMessageBox *prompt() const;
    [[nodiscard]] QString installedEntryPath() const;
    // $XDG_DATA_HOME/icons/hicolor/scalable/apps/<appId>.svg
    [[nodiscard]] QString installedIconPath() const;

    // The path of the installed desktop entry that the desktop would use to start `executable`
    // (visible and loadable, as the registry reads it); empty when there is none.
    [[nodiscard]] static QString findEntryStarting(const platform::URLSchemeRegistry &registry,
                                                   const QString &executable);

Q_SIGNALS:
    void promptShown(QMessageBox *prompt);
    // "Add" could not add: the window-modal message that says why and what to do.
    void messageShown(QMessageBox *message);
    void finished(services::desktopintegration::DesktopIntegration::Result result);

private:
    void answer(bool add, bool dontAskAgain);
    void finish(Result result);
    void install();
    void tell(const QString &title, const QString &text, const QString &informative);
    [[nodiscard]] QString installIcon() const;

    QPointer<QWidget> m_window;
    platform::UserDefaults &m_defaults; // the application's, outlives us
    const platform::URLSchemeRegistry &m_registry; // likewise
    Options m_options;
    QString m_executable;
    QPointer<DesktopIntegrator> m_owner;
    QPointer<QMessageBox> m_prompt;
};

// The desktop integration of one run, owned by the application: it keeps that the prompt was
// shown, so one run asks at most once.
class DesktopIntegrator : public QObject
{
    Q_OBJECT
public:
    using QObject::QObject;

    // When no installed desktop entry starts the running executable (so x-schemora URLs cannot
    // reach it; the application's `registry` answers that), asks once, window-modal over
    // `window`, whether to add Schemora to the user's applications. "Don't ask again" is kept in
    // `defaults`. Returns at once: nullptr when it is clear already that nothing will be asked
    // ("Don't ask again" was chosen, or this run asked before), else the running check (it
    // deletes itself when done).
    DesktopIntegration *moveToApplicationsFolderIfNecessary(QWidget *window, platform::UserDefaults &defaults,
                                                            const platform::URLSchemeRegistry &registry,
                                                            const Options &options);

    [[nodiscard]] bool promptShown() const { return m_promptShown; }

private:
    friend class DesktopIntegration;
    bool m_promptShown = false;
};

} // namespace services::desktopintegration
