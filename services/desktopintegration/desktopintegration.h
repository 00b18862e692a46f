#pragma once

#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>

class QMessageBox;
class QWidget;

namespace platform {
class UserDefaults;
}

namespace services::desktopintegration {

struct Options
{
    QString appId;          // the desktop file's name without ".desktop"
    QString executablePath; // empty: the running executable
    QString appName = QStringLiteral("Schemora");
};

// The Boolean user default that keeps "Don't ask again".
inline constexpr char kSkipPromptKey[] = "skipDesktopIntegrationPrompt";

// One launch's check, prompt and install; deletes itself once it is done.
class DesktopIntegration : public QObject
{
    Q_OBJECT
public:
    enum class Result {
        AlreadyIntegrated, // an installed entry starts this executable
        PromptSuppressed,  // "Don't ask again" was chosen before, or the prompt was shown this run
        Declined,
        Installed,
        EntryExists,       // <appId>.desktop is in the user's folder already: nothing written
        Failed,
    };
    Q_ENUM(Result)

    DesktopIntegration(QWidget *window, platform::UserDefaults &defaults, Options options);
    ~DesktopIntegration() override;

    void start();
    [[nodiscard]] QMessageBox *prompt() const;
    [[nodiscard]] QString installedEntryPath() const;

    // The installed desktop entry, searched in $XDG_DATA_HOME/applications and
    // $XDG_DATA_DIRS/*/applications, that starts `executable`; empty when there is none.
    [[nodiscard]] static QString findEntryStarting(const QString &executable, const QString &appId);

Q_SIGNALS:
    void promptShown(QMessageBox *prompt);
    void finished(services::desktopintegration::DesktopIntegration::Result result);

private:
    void answer(bool add, bool dontAskAgain);
    void finish(Result result);
    void install();

    QPointer<QWidget> m_window;
    platform::UserDefaults &m_defaults; // the application's, outlives us
    Options m_options;
    QString m_executable;
    QPointer<QMessageBox> m_prompt;
};

// When no installed desktop entry starts the running executable (so x-schemora URLs cannot reach
// it), asks once, window-modal over `window`, whether to add Schemora to the user's applications.
// "Don't ask again" is kept in `defaults`. Never moves, replaces or deletes a file. Returns at once,
// with the running check (for tests; it deletes itself when done), or nullptr when there was
// nothing to ask.
DesktopIntegration *moveToApplicationsFolderIfNecessary(QWidget *window, platform::UserDefaults &defaults,
                                                        const Options &options);

// Forgets that the prompt was shown in this process (tests that simulate a restart).
void resetPromptShownThisRun();

} // namespace services::desktopintegration
