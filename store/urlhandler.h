#pragma once

#include <QDebug>
#include <QJsonValue>
#include <QList>
#include <QMetaType>
#include <QSharedData>
#include <QString>
#include <QUrl>
#include <QUuid>

#include <optional>
#include <vector>

namespace platform {
class FolderListings;
class URLSchemeRegistry;
}

namespace store {

// One change of a URL scheme's default application made through Schemora: the application that
// now opens the scheme, the one that opened it before, and the scheme. Immutable.
class URLHandler
{
public:
    // The JSON member names; closed, matched exactly.
    enum class CodingKeys { id, appUrl, previousAppUrl, previousAppIdentifier, urlScheme };
    [[nodiscard]] static QString stringValue(CodingKeys key);
    [[nodiscard]] static std::optional<CodingKeys> codingKeyFromString(QStringView text);
    [[nodiscard]] static std::optional<int> intValue(CodingKeys key);      // always none
    [[nodiscard]] static std::optional<CodingKeys> codingKeyFromInt(int);  // always none

    // URLs made here; their text is their encoded form.
    URLHandler(QUuid id, QUrl appUrl, std::optional<QUrl> previousAppUrl,
               std::optional<QString> previousAppIdentifier, QString urlScheme);
    // URLs as stored: each text is kept exactly (QUrl would lower-case the scheme and rewrite
    // percent escapes). None when a text does not parse as a URL.
    [[nodiscard]] static std::optional<URLHandler> fromUrlTexts(QUuid id, QString appUrlText,
                                                              std::optional<QString> previousAppUrlText,
                                                              std::optional<QString> previousAppIdentifier,
                                                              QString urlScheme);
    URLHandler(const URLHandler &other);
    URLHandler(URLHandler &&other) noexcept;
    URLHandler &operator=(const URLHandler &other);
    URLHandler &operator=(URLHandler &&other) noexcept;
    ~URLHandler();

    [[nodiscard]] const QUuid &id() const;
    // Parsed on first use (shared by copies); the texts are what the entry holds.
    [[nodiscard]] const QUrl &appUrl() const;
    [[nodiscard]] const std::optional<QUrl> &previousAppUrl() const;
    [[nodiscard]] bool hasPreviousAppUrl() const;
    [[nodiscard]] const std::optional<QString> &previousAppIdentifier() const;
    [[nodiscard]] const QString &urlScheme() const;
    // The URLs' texts: what equality, hashing and the stored form use.
    [[nodiscard]] const QString &appUrlText() const;
    [[nodiscard]] const QString &previousAppUrlText() const; // empty when none

    // Display name of `appUrl`, derived on every read: the application's name from the registry
    // (a desktop entry's Name), else the ".app" rule. Without a registry, the ".app" rule only.
    // With `listings`, an entry its folder's listing does not hold is named without a stat.
    [[nodiscard]] QString appName(const platform::URLSchemeRegistry &registry,
                                  platform::FolderListings *listings = nullptr) const;
    [[nodiscard]] QString appName() const;
    // The path of the desktop entry `appUrl` names, when its text is a plain "file://" URL of a
    // ".desktop" file with nothing escaped (as the store writes it): a view of that text.
    [[nodiscard]] std::optional<QStringView> appEntryPath() const;

    friend bool operator==(const URLHandler &a, const URLHandler &b);
    friend bool operator!=(const URLHandler &a, const URLHandler &b) { return !(a == b); }

    // Throws nothing; an entry that cannot be read gives none.
    [[nodiscard]] static std::optional<URLHandler> fromJson(const QJsonValue &value);

private:
    class Url; // a URL's text, and the URL once asked for
    friend std::optional<QByteArray> encodeHandlers(const QList<URLHandler> &handlers);

    struct Data;
    explicit URLHandler(const Data *data);

    // Shared by copies: a list of entries is a list of pointers.
    QExplicitlySharedDataPointer<const Data> d;
};

size_t qHash(const URLHandler &handler, size_t seed = 0) noexcept;
QDebug operator<<(QDebug debug, const URLHandler &handler);

// Display name of an application URL: its last path component (percent-decoded, a trailing "/"
// ignored) with every ".app" removed, exact and case-sensitive.
[[nodiscard]] QString displayName(const QUrl &appUrl);
// The name of an application URL as shown: for a desktop entry, its Name from the registry (or
// its file name without ".desktop" once it cannot be read); any other URL by the rule above.
[[nodiscard]] QString displayName(const QUrl &appUrl, const platform::URLSchemeRegistry &registry);

// The stored form of a list: compact JSON, every solidus escaped, upper-case UUID text,
// absolute URL text. None when the list cannot be encoded.
[[nodiscard]] std::optional<QByteArray> encodeHandlers(const QList<URLHandler> &handlers);
// Any valid JSON text; none unless every element decodes.
[[nodiscard]] std::optional<QList<URLHandler>> decodeHandlers(const QByteArray &json);

namespace detail {
// The two readers behind decodeHandlers, apart for tests: a shortcut for the text the store
// writes (none: not decided, use the other) and the full reader for any JSON text.
[[nodiscard]] std::optional<QList<URLHandler>> decodeStoredForm(const QByteArray &json);
[[nodiscard]] std::optional<QList<URLHandler>> decodeAnyJson(const QByteArray &json);
// The shortcut with the list cut into at most `stretches` stretches, read on up to four threads
// (one stretch: on the calling thread alone); whatever the count, it decides as the serial reader
// does. The shortcut above does so for a long text.
[[nodiscard]] std::optional<QList<URLHandler>> decodeStoredFormInStretches(const QByteArray &json,
                                                                         qsizetype stretches);
// Where the text is cut for `stretches` stretches of about equal length: just after commas
// between the elements of the outer array, in order. Fewer when the elements are fewer.
[[nodiscard]] std::vector<qsizetype> elementCuts(QByteArrayView json, qsizetype stretches);
// The stretches between `cuts` (offsets in (0, size], in order) read on up to four threads. Wherever the cuts
// fall, the result is the serial reader's: a cut that is not between elements costs a serial read.
[[nodiscard]] std::optional<QList<URLHandler>> decodeStoredFormAtCuts(const QByteArray &json,
                                                                    const std::vector<qsizetype> &cuts);
}

} // namespace store

Q_DECLARE_METATYPE(store::URLHandler)
