#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QList>
#include <QString>
#include <QStringList>

#include <optional>

namespace services::telemetry {

struct CrashFrame
{
    quint64 address = 0;
    QString module; // empty when the address lay in no known object
    quint64 offset = 0;

    friend bool operator==(const CrashFrame &, const CrashFrame &) = default;
};

struct CrashReport
{
    int signal = 0;
    int code = 0;
    quint64 faultAddress = 0;
    quint64 threadId = 0;
    QList<CrashFrame> frames; // innermost first
    QString appVersion;
    QDateTime time;
    quint32 processId = 0;

    QString filePath; // where it waits for sending
    QByteArray bytes; // as stored, sent unchanged
};

// The reports that the crash handler left in its directory (crash-*.pb).
class CrashReportStore
{
public:
    explicit CrashReportStore(QString directory);

    // Decodes a stored report with protobuf-c; none when it does not decode or is incomplete.
    [[nodiscard]] static std::optional<CrashReport> decode(const QByteArray &bytes);

    struct LoadResult
    {
        QList<CrashReport> pending; // oldest first
        QStringList rejected;       // the new paths of reports set aside in rejected/
    };
    // Decodes every stored report. One that does not decode is moved into rejected/, never
    // deleted there; beyond `maximumPending` the oldest decoded reports are dropped, and beyond
    // `maximumRejected` the oldest rejected ones, so a crash loop cannot fill the disk.
    LoadResult load(int maximumPending = 20, int maximumRejected = 20);

    // Deletes a report once the server accepted it.
    bool remove(const CrashReport &report);

    [[nodiscard]] QString directory() const { return m_directory; }
    [[nodiscard]] QString rejectedDirectory() const;

private:
    QString m_directory;
};

} // namespace services::telemetry
