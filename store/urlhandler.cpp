#include "store/urlhandler.h"

#include "platform/jsonwriter.h"
#include "platform/urlschemeregistry.h"

#include <QHashFunctions>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <array>

namespace store {

namespace {

constexpr std::array<QStringView, 5> kKeyNames{u"id", u"appUrl", u"previousAppUrl",
                                               u"previousAppIdentifier", u"urlScheme"};

QStringView keyName(URLHandler::CodingKeys key)
{
    return kKeyNames[static_cast<size_t>(key)];
}

// Text equality of the platform: canonically equivalent texts are equal, case matters.
bool textEqual(const QString &a, const QString &b)
{
    if (a == b)
        return true;
    return a.normalized(QString::NormalizationForm_C) == b.normalized(QString::NormalizationForm_C);
}

size_t textHash(const QString &text, size_t seed)
{
    return qHash(text.normalized(QString::NormalizationForm_C), seed);
}

// URLs are equal when their texts are: no normalisation beyond what parsing did.
QByteArray urlText(const QUrl &url)
{
    return url.toEncoded();
}

// 8-4-4-4-12 hexadecimal digits, either case; QUuid alone would also take braces.
std::optional<QUuid> parseUuid(const QString &text)
{
    if (text.size() != 36)
        return std::nullopt;
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar c = text[i];
        if (i == 8 || i == 13 || i == 18 || i == 23) {
            if (c != u'-')
                return std::nullopt;
        } else if (!((c >= u'0' && c <= u'9') || (c >= u'a' && c <= u'f') || (c >= u'A' && c <= u'F'))) {
            return std::nullopt;
        }
    }
    return QUuid::fromString(text);
}

std::optional<QUrl> parseUrl(const QString &text)
{
    if (text.isEmpty())
        return std::nullopt;
    QUrl url(text, QUrl::StrictMode);
    if (!url.isValid())
        return std::nullopt;
    return url;
}

// A URL that would not read back is not written.
bool encodableUrl(const QUrl &url)
{
    return url.isValid() && !url.isEmpty();
}

} // namespace

QString URLHandler::stringValue(CodingKeys key)
{
    return keyName(key).toString();
}

std::optional<URLHandler::CodingKeys> URLHandler::codingKeyFromString(QStringView text)
{
    for (size_t i = 0; i < kKeyNames.size(); ++i)
        if (text == kKeyNames[i])
            return static_cast<CodingKeys>(i);
    return std::nullopt;
}

std::optional<int> URLHandler::intValue(CodingKeys)
{
    return std::nullopt;
}

std::optional<URLHandler::CodingKeys> URLHandler::codingKeyFromInt(int)
{
    return std::nullopt;
}

URLHandler::URLHandler(QUuid id, QUrl appUrl, std::optional<QUrl> previousAppUrl,
                       std::optional<QString> previousAppIdentifier, QString urlScheme)
    : m_id(id)
    , m_appUrl(std::move(appUrl))
    , m_previousAppUrl(std::move(previousAppUrl))
    , m_previousAppIdentifier(std::move(previousAppIdentifier))
    , m_urlScheme(std::move(urlScheme))
{
}

QString URLHandler::appName() const
{
    return displayName(m_appUrl);
}

QString URLHandler::appName(const platform::UrlSchemeRegistry &registry) const
{
    return displayName(m_appUrl, registry);
}

bool operator==(const URLHandler &a, const URLHandler &b)
{
    if (a.m_id != b.m_id)
        return false;
    if (urlText(a.m_appUrl) != urlText(b.m_appUrl))
        return false;
    if (a.m_previousAppUrl.has_value() != b.m_previousAppUrl.has_value())
        return false;
    if (a.m_previousAppUrl && urlText(*a.m_previousAppUrl) != urlText(*b.m_previousAppUrl))
        return false;
    if (a.m_previousAppIdentifier.has_value() != b.m_previousAppIdentifier.has_value())
        return false;
    if (a.m_previousAppIdentifier && !textEqual(*a.m_previousAppIdentifier, *b.m_previousAppIdentifier))
        return false;
    return textEqual(a.m_urlScheme, b.m_urlScheme);
}

size_t qHash(const URLHandler &handler, size_t seed) noexcept
{
    QtPrivate::QHashCombine combine;
    seed = combine(seed, handler.id());
    seed = combine(seed, urlText(handler.appUrl()));
    if (const auto &url = handler.previousAppUrl()) {
        seed = combine(seed, quint8(1));
        seed = combine(seed, urlText(*url));
    } else {
        seed = combine(seed, quint8(0));
    }
    if (const auto &identifier = handler.previousAppIdentifier()) {
        seed = combine(seed, quint8(1));
        seed = textHash(*identifier, seed);
    } else {
        seed = combine(seed, quint8(0));
    }
    return textHash(handler.urlScheme(), seed);
}

QDebug operator<<(QDebug debug, const URLHandler &handler)
{
    QDebugStateSaver saver(debug);
    debug.nospace() << "URLHandler(" << handler.id().toString(QUuid::WithoutBraces) << ", "
                    << handler.appUrl().toString() << ", "
                    << (handler.previousAppUrl() ? handler.previousAppUrl()->toString() : QStringLiteral("none"))
                    << ", " << handler.previousAppIdentifier().value_or(QStringLiteral("none")) << ", "
                    << handler.urlScheme() << ')';
    return debug;
}

QString displayName(const QUrl &appUrl, const platform::UrlSchemeRegistry &registry)
{
    if (std::optional<QString> name = registry.applicationName(appUrl))
        return *std::move(name);
    return displayName(appUrl);
}

QString displayName(const QUrl &appUrl)
{
    const QString path = appUrl.path(QUrl::FullyDecoded);
    qsizetype end = path.size();
    while (end > 0 && path[end - 1] == u'/')
        --end;
    QString last;
    if (end > 0) {
        const qsizetype start = path.lastIndexOf(u'/', end - 1) + 1;
        last = path.mid(start, end - start);
    } else if (!path.isEmpty()) {
        last = QStringLiteral("/"); // the root's last component is itself
    }
    return last.remove(QStringLiteral(".app"), Qt::CaseSensitive);
}

std::optional<URLHandler> URLHandler::fromJson(const QJsonValue &value)
{
    if (!value.isObject())
        return std::nullopt;
    const QJsonObject object = value.toObject();

    const QJsonValue id = object.value(keyName(CodingKeys::id));
    if (!id.isString())
        return std::nullopt;
    auto uuid = parseUuid(id.toString());
    if (!uuid)
        return std::nullopt;

    const QJsonValue appUrl = object.value(keyName(CodingKeys::appUrl));
    if (!appUrl.isString())
        return std::nullopt;
    auto url = parseUrl(appUrl.toString());
    if (!url)
        return std::nullopt;

    // Optionals: missing or null is none; anything else must be of the right kind.
    std::optional<QUrl> previousUrl;
    const QJsonValue previous = object.value(keyName(CodingKeys::previousAppUrl));
    if (!previous.isUndefined() && !previous.isNull()) {
        if (!previous.isString())
            return std::nullopt;
        previousUrl = parseUrl(previous.toString());
        if (!previousUrl)
            return std::nullopt;
    }

    std::optional<QString> previousIdentifier;
    const QJsonValue identifier = object.value(keyName(CodingKeys::previousAppIdentifier));
    if (!identifier.isUndefined() && !identifier.isNull()) {
        if (!identifier.isString())
            return std::nullopt;
        previousIdentifier = identifier.toString();
    }

    const QJsonValue scheme = object.value(keyName(CodingKeys::urlScheme));
    if (!scheme.isString())
        return std::nullopt;

    return URLHandler(*uuid, std::move(*url), std::move(previousUrl), std::move(previousIdentifier),
                      scheme.toString());
}

std::optional<QByteArray> encodeHandlers(const QList<URLHandler> &handlers)
{
    platform::json::Writer writer;
    writer.reserve(handlers.size() * 320);
    writer.beginArray();
    for (const URLHandler &handler : handlers) {
        // Never store what cannot be read back: an invalid URL, or text that is not valid UTF-16
        // (it would turn into replacement characters on the way to UTF-8).
        if (!encodableUrl(handler.appUrl()))
            return std::nullopt;
        if (handler.previousAppUrl() && !encodableUrl(*handler.previousAppUrl()))
            return std::nullopt;
        if (handler.previousAppIdentifier() && !handler.previousAppIdentifier()->isValidUtf16())
            return std::nullopt;
        if (!handler.urlScheme().isValidUtf16())
            return std::nullopt;

        writer.beginObject();
        writer.key(keyName(URLHandler::CodingKeys::id));
        writer.utf8String(handler.id().toByteArray(QUuid::WithoutBraces).toUpper());
        writer.key(keyName(URLHandler::CodingKeys::appUrl));
        writer.utf8String(urlText(handler.appUrl()));
        if (const auto &url = handler.previousAppUrl()) {
            writer.key(keyName(URLHandler::CodingKeys::previousAppUrl));
            writer.utf8String(urlText(*url));
        }
        if (const auto &identifier = handler.previousAppIdentifier()) {
            writer.key(keyName(URLHandler::CodingKeys::previousAppIdentifier));
            writer.string(*identifier);
        }
        writer.key(keyName(URLHandler::CodingKeys::urlScheme));
        writer.string(handler.urlScheme());
        writer.endObject();
    }
    writer.endArray();
    return writer.take();
}

namespace detail {

namespace {

// A reader for the subset of JSON that the store writes: an array of objects whose members are
// the five known names with string values, ASCII only. It gives up (none) on anything else,
// leaving the decision to QJsonDocument, so it can only ever be a shortcut, never a second
// dialect.
class StoredFormReader
{
public:
    explicit StoredFormReader(QByteArrayView text)
        : m_p(text.data())
        , m_end(text.data() + text.size())
    {
    }

    std::optional<QList<URLHandler>> read()
    {
        QList<URLHandler> handlers;
        skipSpace();
        if (!consume('['))
            return std::nullopt;
        skipSpace();
        if (consume(']'))
            return atEnd() ? std::optional(handlers) : std::nullopt;
        for (;;) {
            auto handler = readObject();
            if (!handler)
                return std::nullopt;
            handlers.append(std::move(*handler));
            skipSpace();
            if (consume(','))
                continue;
            if (consume(']'))
                break;
            return std::nullopt;
        }
        return atEnd() ? std::optional(std::move(handlers)) : std::nullopt;
    }

private:
    bool atEnd()
    {
        skipSpace();
        return m_p == m_end;
    }

    void skipSpace()
    {
        while (m_p != m_end && (*m_p == ' ' || *m_p == '\n' || *m_p == '\r' || *m_p == '\t'))
            ++m_p;
    }

    bool consume(char c)
    {
        if (m_p == m_end || *m_p != c)
            return false;
        ++m_p;
        return true;
    }

    static int hexValue(char c)
    {
        if (c >= '0' && c <= '9')
            return c - '0';
        if (c >= 'a' && c <= 'f')
            return c - 'a' + 10;
        if (c >= 'A' && c <= 'F')
            return c - 'A' + 10;
        return -1;
    }

    // A string literal; none for anything outside printable ASCII and the plain escapes.
    std::optional<QString> readString()
    {
        if (!consume('"'))
            return std::nullopt;
        const char *start = m_p;
        bool escaped = false;
        const char *p = start;
        while (p != m_end && *p != '"') {
            const auto c = static_cast<unsigned char>(*p);
            if (c < 0x20 || c >= 0x80)
                return std::nullopt;
            if (c == '\\') {
                escaped = true;
                if (++p == m_end)
                    return std::nullopt;
            }
            ++p;
        }
        if (p == m_end)
            return std::nullopt;
        m_p = p + 1;
        if (!escaped)
            return QString::fromLatin1(start, p - start);

        // Escapes never make the text longer than its literal.
        QString text(p - start, Qt::Uninitialized);
        char16_t *out = reinterpret_cast<char16_t *>(text.data());
        char16_t *const begin = out;
        for (const char *q = start; q != p;) {
            const char c = *q++;
            if (c != '\\') {
                *out++ = char16_t(c);
                continue;
            }
            switch (*q++) {
            case '"': *out++ = u'"'; break;
            case '\\': *out++ = u'\\'; break;
            case '/': *out++ = u'/'; break;
            case 'b': *out++ = u'\b'; break;
            case 'f': *out++ = u'\f'; break;
            case 'n': *out++ = u'\n'; break;
            case 'r': *out++ = u'\r'; break;
            case 't': *out++ = u'\t'; break;
            case 'u': {
                if (p - q < 4)
                    return std::nullopt;
                char16_t unit = 0;
                for (int i = 0; i < 4; ++i) {
                    const int v = hexValue(*q++);
                    if (v < 0)
                        return std::nullopt;
                    unit = char16_t(unit << 4 | v);
                }
                if (unit >= 0xd800 && unit < 0xe000)
                    return std::nullopt; // surrogates: leave pairing rules to the full reader
                *out++ = unit;
                break;
            }
            default:
                return std::nullopt;
            }
        }
        text.truncate(out - begin);
        return text;
    }

    std::optional<URLHandler> readObject()
    {
        skipSpace();
        if (!consume('{'))
            return std::nullopt;
        std::array<std::optional<QString>, 5> values;
        skipSpace();
        if (consume('}'))
            return std::nullopt;
        for (;;) {
            skipSpace();
            const auto name = readString();
            if (!name)
                return std::nullopt;
            const auto key = URLHandler::codingKeyFromString(*name);
            if (!key)
                return std::nullopt;
            auto &slot = values[static_cast<size_t>(*key)];
            if (slot)
                return std::nullopt; // a repeated member
            skipSpace();
            if (!consume(':'))
                return std::nullopt;
            skipSpace();
            slot = readString();
            if (!slot)
                return std::nullopt;
            skipSpace();
            if (consume(','))
                continue;
            if (consume('}'))
                break;
            return std::nullopt;
        }
        using K = URLHandler::CodingKeys;
        const auto &id = values[size_t(K::id)];
        const auto &app = values[size_t(K::appUrl)];
        const auto &previous = values[size_t(K::previousAppUrl)];
        const auto &scheme = values[size_t(K::urlScheme)];
        if (!id || !app || !scheme)
            return std::nullopt;
        const auto uuid = parseUuid(*id);
        auto url = parseUrl(*app);
        std::optional<QUrl> previousUrl;
        if (previous) {
            previousUrl = parseUrl(*previous);
            if (!previousUrl)
                return std::nullopt;
        }
        if (!uuid || !url)
            return std::nullopt;
        return URLHandler(*uuid, std::move(*url), std::move(previousUrl),
                          std::move(values[size_t(K::previousAppIdentifier)]), std::move(*values[size_t(K::urlScheme)]));
    }

    const char *m_p;
    const char *m_end;
};

} // namespace

std::optional<QList<URLHandler>> decodeStoredForm(const QByteArray &json)
{
    return StoredFormReader(json).read();
}

std::optional<QList<URLHandler>> decodeAnyJson(const QByteArray &json)
{
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(json, &error);
    if (error.error != QJsonParseError::NoError || !document.isArray())
        return std::nullopt;
    const QJsonArray array = document.array();
    QList<URLHandler> handlers;
    handlers.reserve(array.size());
    for (const QJsonValue &element : array) {
        auto handler = URLHandler::fromJson(element);
        if (!handler)
            return std::nullopt;
        handlers.append(std::move(*handler));
    }
    return handlers;
}

} // namespace detail

std::optional<QList<URLHandler>> decodeHandlers(const QByteArray &json)
{
    // The stored form itself takes the shortcut; any other JSON text is read in full.
    if (auto handlers = detail::decodeStoredForm(json))
        return handlers;
    return detail::decodeAnyJson(json);
}

} // namespace store
