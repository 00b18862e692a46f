#include "services/telemetry/crashstore.h"

#include "services/telemetry/crashencoder.h"

#include "crashreport.pb-c.h"

#include "platform/diagnostics.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <memory>

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace services::telemetry {

namespace {

const QString kArea = QStringLiteral("crash reports");

constexpr qint64 kMaximumReportSize = 1024 * 1024;

QString fromProtobufString(const char *text)
{
    return text ? QString::fromUtf8(text) : QString();
}

QStringList reportNames(const QString &directory)
{
    // The name holds the time with fixed-width digits only to the second, so sort by the numbers.
    // System too: a FIFO or a dangling link of that name is listed, so that it is set aside.
    // The pattern "crash-*.pb", matched as QDir matches it (ignoring case) but without the
    // regular-expression engine, which costs half a megabyte at every launch.
    QStringList names = QDir(directory).entryList(QDir::Files | QDir::System | QDir::Hidden);
    names.removeIf([](const QString &name) {
        return name.size() < 9 || !name.startsWith(QLatin1String("crash-"), Qt::CaseInsensitive)
               || !name.endsWith(QLatin1String(".pb"), Qt::CaseInsensitive);
    });
    std::sort(names.begin(), names.end(), [](const QString &a, const QString &b) {
        const QStringList pa = a.mid(6).chopped(3).split(QLatin1Char('-'));
        const QStringList pb = b.mid(6).chopped(3).split(QLatin1Char('-'));
        for (qsizetype i = 0; i < std::min(pa.size(), pb.size()); ++i) {
            const qulonglong x = pa[i].toULongLong();
            const qulonglong y = pb[i].toULongLong();
            if (x != y)
                return x < y;
        }
        return a < b;
    });
    return names;
}

// The crash handler writes regular files only. Anything else is refused without waiting: a FIFO
// is not waited on, and a link is not followed (it is no report, and could point anywhere).
std::optional<QByteArray> readReportFile(const QString &path)
{
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0)
        return std::nullopt;
    QFile file;
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_size > kMaximumReportSize
        || !file.open(fd, QIODevice::ReadOnly, QFile::AutoCloseHandle)) {
        ::close(fd);
        return std::nullopt;
    }
    return file.read(kMaximumReportSize + 1);
}

} // namespace

CrashReportStore::CrashReportStore(QString directory)
    : m_directory(std::move(directory))
{
}

QString CrashReportStore::rejectedDirectory() const
{
    return m_directory + QStringLiteral("/rejected");
}

std::optional<CrashReport> CrashReportStore::decode(const QByteArray &bytes)
{
    const std::unique_ptr<Schemora__CrashReport, void (*)(Schemora__CrashReport *)> message(
        schemora__crash_report__unpack(nullptr, std::size_t(bytes.size()),
                                       reinterpret_cast<const uint8_t *>(bytes.constData())),
        [](Schemora__CrashReport *m) { schemora__crash_report__free_unpacked(m, nullptr); });
    if (!message)
        return std::nullopt;
    if (message->end != crash::kEndMarker || message->signal == 0 || message->signal > 64)
        return std::nullopt;

    CrashReport report;
    report.signal = int(message->signal);
    report.code = message->has_code ? message->code : 0;
    report.faultAddress = message->has_fault_address ? message->fault_address : 0;
    report.threadId = message->has_thread_id ? message->thread_id : 0;
    report.frames.reserve(qsizetype(message->n_frames));
    for (std::size_t i = 0; i < message->n_frames; ++i) {
        const Schemora__CrashFrame *frame = message->frames[i];
        report.frames.append(
            {frame->address, fromProtobufString(frame->module), frame->has_offset ? frame->offset : 0});
    }
    report.appVersion = fromProtobufString(message->app_version);
    if (message->has_time)
        report.time = QDateTime::fromSecsSinceEpoch(message->time, Qt::UTC);
    report.processId = message->has_process_id ? message->process_id : 0;
    report.bytes = bytes;
    return report;
}

CrashReportStore::LoadResult CrashReportStore::load(int maximumPending, int maximumRejected)
{
    LoadResult result;
    for (const QString &name : reportNames(m_directory)) {
        const QString path = m_directory + QLatin1Char('/') + name;
        std::optional<CrashReport> report;
        if (const std::optional<QByteArray> bytes = readReportFile(path); bytes && bytes->size() <= kMaximumReportSize)
            report = decode(*bytes);
        if (report) {
            report->filePath = path;
            result.pending.append(std::move(*report));
            continue;
        }

        // Set aside, not deleted: it may tell why the handler itself went wrong.
        const QString rejected = rejectedDirectory();
        if (::mkdir(QFile::encodeName(rejected).constData(), 0700) != 0 && errno != EEXIST) {
            platform::warn(kArea, QStringLiteral("cannot make %1").arg(rejected));
            continue;
        }
        QString target = rejected + QLatin1Char('/') + name;
        for (int n = 1; QFileInfo::exists(target) || QFileInfo(target).isSymLink(); ++n)
            target = rejected + QLatin1Char('/') + name.chopped(3) + QLatin1Char('.') + QString::number(n)
                + QStringLiteral(".pb");
        // rename(2) moves a link itself; QFile::rename would look through it.
        if (::rename(QFile::encodeName(path).constData(), QFile::encodeName(target).constData()) == 0)
            result.rejected.append(target);
        else
            platform::warn(kArea, QStringLiteral("cannot set aside %1").arg(path));
    }

    while (result.pending.size() > maximumPending) {
        QFile::remove(result.pending.front().filePath);
        result.pending.removeFirst();
    }
    const QStringList setAside = reportNames(rejectedDirectory());
    for (qsizetype i = 0; i + maximumRejected < setAside.size(); ++i)
        QFile::remove(rejectedDirectory() + QLatin1Char('/') + setAside[i]);
    return result;
}

bool CrashReportStore::remove(const CrashReport &report)
{
    return !report.filePath.isEmpty() && QFile::remove(report.filePath);
}

} // namespace services::telemetry
