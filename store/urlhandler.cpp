#include "store/urlhandler.h"

#include "platform/jsonwriter.h"
#include "platform/urlschemeregistry.h"

#include <QHashFunctions>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <array>
#include <atomic>
#include <cstring>
#include <string_view>
#include <vector>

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

// The text of a URL made here (a registry's answer, say).
QString urlText(const QUrl &url)
{
    return QString::fromLatin1(url.toEncoded());
}

// 8-4-4-4-12 hexadecimal digits, either case; QUuid alone would also take braces.
std::optional<QUuid> parseUuid(QStringView text)
{
    if (text.size() != 36)
        return std::nullopt;
    std::array<char, 16> bytes{};
    int nibbles = 0;
    for (qsizetype i = 0; i < text.size(); ++i) {
        const char16_t c = text[i].unicode();
        if (i == 8 || i == 13 || i == 18 || i == 23) {
            if (c != u'-')
                return std::nullopt;
            continue;
        }
        int v;
        if (c >= u'0' && c <= u'9')
            v = c - u'0';
        else if (c >= u'a' && c <= u'f')
            v = c - u'a' + 10;
        else if (c >= u'A' && c <= u'F')
            v = c - u'A' + 10;
        else
            return std::nullopt;
        bytes[size_t(nibbles / 2)] = char(bytes[size_t(nibbles / 2)] << 4 | v);
        ++nibbles;
    }
    return QUuid::fromRfc4122(QByteArrayView(bytes.data(), qsizetype(bytes.size())));
}

// Whether `text` is a file URL that QUrl takes in strict mode for certain: "file:///", then
// characters a path may hold as they are and well-formed percent escapes. The store writes its
// entries this way; anything else is left to QUrl.
bool isPlainFileUrl(QStringView text)
{
    constexpr QLatin1StringView prefix("file:///");
    if (!text.startsWith(prefix) || (text.size() > prefix.size() && text[prefix.size()] == u'/'))
        return false;
    const auto isHex = [](char16_t c) {
        return (c >= u'0' && c <= u'9') || (c >= u'a' && c <= u'f') || (c >= u'A' && c <= u'F');
    };
    for (qsizetype i = prefix.size(); i < text.size(); ++i) {
        const char16_t c = text[i].unicode();
        if ((c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z') || (c >= u'0' && c <= u'9'))
            continue;
        switch (c) {
        case u'-': case u'.': case u'_': case u'~': case u'!': case u'$': case u'&': case u'\'': case u'(':
        case u')': case u'*': case u'+': case u',': case u';': case u'=': case u':': case u'@': case u'/':
            continue;
        case u'%':
            if (i + 2 < text.size() && isHex(text[i + 1].unicode()) && isHex(text[i + 2].unicode())) {
                i += 2;
                continue;
            }
            return false;
        default:
            return false;
        }
    }
    return true;
}

} // namespace

// Copies of an entry share it, so a URL is parsed at most once, on first use, from any thread.
class URLHandler::Url
{
public:
    // A URL made here: its text is its encoded form.
    explicit Url(QUrl url)
        : m_text(urlText(url))
        , m_encodable(url.isValid() && !url.isEmpty())
        , m_url(new std::optional<QUrl>(std::move(url)))
    {
    }
    // A text that parses (the caller checked), with the URL when it is already made.
    Url(QString text, std::optional<QUrl> url)
        : m_text(std::move(text))
        , m_encodable(true)
        , m_url(url ? new std::optional<QUrl>(std::move(url)) : nullptr)
    {
    }
    ~Url() { delete m_url.load(std::memory_order_acquire); }
    Url(const Url &) = delete;
    Url &operator=(const Url &) = delete;

    // None when the text does not parse as a URL; else the URL if it had to be made to tell.
    static std::optional<std::optional<QUrl>> parse(const QString &text)
    {
        if (text.isEmpty())
            return std::nullopt;
        if (isPlainFileUrl(text))
            return std::optional<QUrl>();
        QUrl url(text, QUrl::StrictMode);
        if (!url.isValid())
            return std::nullopt;
        return std::optional<QUrl>(std::move(url));
    }

    [[nodiscard]] const QString &text() const { return m_text; }
    // Valid and not empty, so that it reads back.
    [[nodiscard]] bool encodable() const { return m_encodable; }

    [[nodiscard]] const std::optional<QUrl> &url() const
    {
        if (const std::optional<QUrl> *url = m_url.load(std::memory_order_acquire))
            return *url;
        auto made = std::make_unique<const std::optional<QUrl>>(QUrl(m_text, QUrl::StrictMode));
        const std::optional<QUrl> *expected = nullptr;
        if (m_url.compare_exchange_strong(expected, made.get(), std::memory_order_acq_rel))
            return *made.release();
        return *expected; // another thread was first
    }

    // `use` applied to the URL, parsed for this call only unless it already is: the names of
    // every entry are asked for by a sort, their URLs rarely.
    template <typename Use>
    auto withUrl(Use use) const
    {
        if (const std::optional<QUrl> *url = m_url.load(std::memory_order_acquire))
            return use(**url);
        return use(QUrl(m_text, QUrl::StrictMode));
    }

private:
    QString m_text;
    bool m_encodable;
    mutable std::atomic<const std::optional<QUrl> *> m_url;
};

struct URLHandler::Data : QSharedData
{
    Data(QUuid id, QUrl appUrl, std::optional<QUrl> previousAppUrl, std::optional<QString> previousAppIdentifier,
         QString urlScheme)
        : id(id)
        , appUrl(std::move(appUrl))
        , previousAppIdentifier(std::move(previousAppIdentifier))
        , urlScheme(std::move(urlScheme))
    {
        if (previousAppUrl)
            this->previousAppUrl.emplace(*std::move(previousAppUrl));
    }
    Data(QUuid id, QString appUrlText, std::optional<QUrl> appUrl, std::optional<QString> previousAppUrlText,
         std::optional<QUrl> previousAppUrl, std::optional<QString> previousAppIdentifier, QString urlScheme)
        : id(id)
        , appUrl(std::move(appUrlText), std::move(appUrl))
        , previousAppIdentifier(std::move(previousAppIdentifier))
        , urlScheme(std::move(urlScheme))
    {
        if (previousAppUrlText)
            this->previousAppUrl.emplace(*std::move(previousAppUrlText), std::move(previousAppUrl));
    }

    QUuid id;
    Url appUrl;
    std::optional<Url> previousAppUrl;
    std::optional<QString> previousAppIdentifier;
    QString urlScheme;
};

namespace {

const std::optional<QUrl> &noUrl()
{
    static const std::optional<QUrl> none;
    return none;
}

const QString &noText()
{
    static const QString none;
    return none;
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
    : d(new Data(id, std::move(appUrl), std::move(previousAppUrl), std::move(previousAppIdentifier),
                 std::move(urlScheme)))
{
}

URLHandler::URLHandler(const Data *data)
    : d(data)
{
}

URLHandler::URLHandler(const URLHandler &other) = default;
URLHandler::URLHandler(URLHandler &&other) noexcept = default;
URLHandler &URLHandler::operator=(const URLHandler &other) = default;
URLHandler &URLHandler::operator=(URLHandler &&other) noexcept = default;
URLHandler::~URLHandler() = default;

std::optional<URLHandler> URLHandler::fromUrlTexts(QUuid id, QString appUrlText,
                                                   std::optional<QString> previousAppUrlText,
                                                   std::optional<QString> previousAppIdentifier, QString urlScheme)
{
    auto appUrl = Url::parse(appUrlText);
    if (!appUrl)
        return std::nullopt;
    std::optional<QUrl> previousUrl;
    if (previousAppUrlText) {
        auto parsed = Url::parse(*previousAppUrlText);
        if (!parsed)
            return std::nullopt;
        previousUrl = *std::move(parsed);
    }
    return URLHandler(new Data(id, std::move(appUrlText), *std::move(appUrl), std::move(previousAppUrlText),
                               std::move(previousUrl), std::move(previousAppIdentifier), std::move(urlScheme)));
}

const QUuid &URLHandler::id() const
{
    return d->id;
}

const QUrl &URLHandler::appUrl() const
{
    return *d->appUrl.url();
}

const std::optional<QUrl> &URLHandler::previousAppUrl() const
{
    return d->previousAppUrl ? d->previousAppUrl->url() : noUrl();
}

bool URLHandler::hasPreviousAppUrl() const
{
    return d->previousAppUrl.has_value();
}

const std::optional<QString> &URLHandler::previousAppIdentifier() const
{
    return d->previousAppIdentifier;
}

const QString &URLHandler::urlScheme() const
{
    return d->urlScheme;
}

const QString &URLHandler::appUrlText() const
{
    return d->appUrl.text();
}

const QString &URLHandler::previousAppUrlText() const
{
    return d->previousAppUrl ? d->previousAppUrl->text() : noText();
}

QString URLHandler::appName() const
{
    return d->appUrl.withUrl([](const QUrl &url) { return displayName(url); });
}

QString URLHandler::appName(const platform::URLSchemeRegistry &registry) const
{
    return d->appUrl.withUrl([&](const QUrl &url) { return displayName(url, registry); });
}

bool operator==(const URLHandler &a, const URLHandler &b)
{
    if (a.d == b.d)
        return true; // copies of one another
    if (a.id() != b.id())
        return false;
    // URLs compare by their texts, unnormalised.
    if (a.appUrlText() != b.appUrlText())
        return false;
    if (a.hasPreviousAppUrl() != b.hasPreviousAppUrl())
        return false;
    if (a.hasPreviousAppUrl() && a.previousAppUrlText() != b.previousAppUrlText())
        return false;
    const auto &identifierA = a.previousAppIdentifier();
    const auto &identifierB = b.previousAppIdentifier();
    if (identifierA.has_value() != identifierB.has_value())
        return false;
    if (identifierA && !textEqual(*identifierA, *identifierB))
        return false;
    return textEqual(a.urlScheme(), b.urlScheme());
}

size_t qHash(const URLHandler &handler, size_t seed) noexcept
{
    QtPrivate::QHashCombine combine;
    seed = combine(seed, handler.id());
    seed = combine(seed, handler.appUrlText());
    if (handler.hasPreviousAppUrl()) {
        seed = combine(seed, quint8(1));
        seed = combine(seed, handler.previousAppUrlText());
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
                    << handler.appUrlText() << ", "
                    << (handler.hasPreviousAppUrl() ? handler.previousAppUrlText() : QStringLiteral("none"))
                    << ", " << handler.previousAppIdentifier().value_or(QStringLiteral("none")) << ", "
                    << handler.urlScheme() << ')';
    return debug;
}

QString displayName(const QUrl &appUrl, const platform::URLSchemeRegistry &registry)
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

    // Optionals: missing or null is none; anything else must be of the right kind.
    std::optional<QString> previousUrl;
    const QJsonValue previous = object.value(keyName(CodingKeys::previousAppUrl));
    if (!previous.isUndefined() && !previous.isNull()) {
        if (!previous.isString())
            return std::nullopt;
        previousUrl = previous.toString();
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

    return fromUrlTexts(*uuid, appUrl.toString(), std::move(previousUrl), std::move(previousIdentifier),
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
        if (!handler.d->appUrl.encodable())
            return std::nullopt;
        if (handler.d->previousAppUrl && !handler.d->previousAppUrl->encodable())
            return std::nullopt;
        if (handler.previousAppIdentifier() && !handler.previousAppIdentifier()->isValidUtf16())
            return std::nullopt;
        if (!handler.urlScheme().isValidUtf16())
            return std::nullopt;

        writer.beginObject();
        writer.key(keyName(URLHandler::CodingKeys::id));
        writer.utf8String(handler.id().toByteArray(QUuid::WithoutBraces).toUpper());
        writer.key(keyName(URLHandler::CodingKeys::appUrl));
        writer.string(handler.appUrlText());
        if (handler.hasPreviousAppUrl()) {
            writer.key(keyName(URLHandler::CodingKeys::previousAppUrl));
            writer.string(handler.previousAppUrlText());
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
        handlers.reserve((m_end - m_p) / 160); // the stored form takes 200 to 350 bytes an entry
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
        qsizetype escapes = 0;
        const char *p = start;
        while (p != m_end && *p != '"') {
            const auto c = static_cast<unsigned char>(*p);
            if (c < 0x20 || c >= 0x80)
                return std::nullopt;
            if (c == '\\') {
                ++escapes;
                if (++p == m_end)
                    return std::nullopt;
            }
            ++p;
        }
        if (p == m_end)
            return std::nullopt;
        m_p = p + 1;
        if (!escapes)
            return QString::fromLatin1(start, p - start);

        // Each escape takes two characters or more and gives one: the size for "\/", the one
        // the store writes, and never too small (texts are kept for good, so sized to fit).
        QString text(p - start - escapes, Qt::Uninitialized);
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

    // A member's name, one of the five; compared as it stands unless it holds an escape.
    std::optional<URLHandler::CodingKeys> readName()
    {
        if (m_p == m_end || *m_p != '"')
            return std::nullopt;
        const char *start = m_p + 1;
        const char *close = static_cast<const char *>(std::memchr(start, '"', size_t(m_end - start)));
        if (close && !std::memchr(start, '\\', size_t(close - start))) {
            const QLatin1StringView name(start, close - start);
            for (size_t i = 0; i < kKeyNames.size(); ++i) {
                if (name == kKeyNames[i]) {
                    m_p = close + 1;
                    return static_cast<URLHandler::CodingKeys>(i);
                }
            }
            return std::nullopt;
        }
        const auto name = readString();
        return name ? URLHandler::codingKeyFromString(*name) : std::nullopt;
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
            const auto key = readName();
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
        auto &id = values[size_t(K::id)];
        auto &app = values[size_t(K::appUrl)];
        auto &scheme = values[size_t(K::urlScheme)];
        if (!id || !app || !scheme)
            return std::nullopt;
        const auto uuid = parseUuid(*id);
        if (!uuid)
            return std::nullopt;
        return URLHandler::fromUrlTexts(*uuid, std::move(*app), std::move(values[size_t(K::previousAppUrl)]),
                                        std::move(values[size_t(K::previousAppIdentifier)]), std::move(*scheme));
    }

    const char *m_p;
    const char *m_end;
};

// Whether `text` is JSON as RFC 8259 has it, checked before QJsonDocument, which also takes raw
// control characters in strings, unknown escapes ("\q" as "q"), lone surrogate escapes and
// numbers such as "1.". A leading UTF-8 byte order mark is allowed, as standard decoders do.
// Iterative, so that deep nesting costs memory, not stack.
class StrictJsonValidator
{
public:
    explicit StrictJsonValidator(QByteArrayView text)
        : m_p(reinterpret_cast<const unsigned char *>(text.data()))
        , m_end(m_p + text.size())
    {
        if (m_end - m_p >= 3 && m_p[0] == 0xef && m_p[1] == 0xbb && m_p[2] == 0xbf)
            m_p += 3;
    }

    bool valid()
    {
        // Containers still open: '[' or '{'.
        std::vector<char> open;
        skipSpace();
        for (;;) {
            // A value is expected here.
            if (m_p == m_end)
                return false;
            if (*m_p == '[' || *m_p == '{') {
                const char kind = char(*m_p++);
                skipSpace();
                const char close = kind == '[' ? ']' : '}';
                if (m_p != m_end && *m_p == close) {
                    ++m_p;
                } else {
                    open.push_back(kind);
                    if (kind == '{' && !member())
                        return false;
                    continue;
                }
            } else if (!scalar()) {
                return false;
            }
            // After a value: a separator, the end of containers, or the end of the text.
            for (;;) {
                skipSpace();
                if (open.empty())
                    return m_p == m_end;
                if (m_p == m_end)
                    return false;
                const char kind = open.back();
                if (*m_p == ',') {
                    ++m_p;
                    skipSpace();
                    if (kind == '{' && !member())
                        return false;
                    break;
                }
                if (*m_p != (kind == '[' ? ']' : '}'))
                    return false;
                ++m_p;
                open.pop_back();
            }
        }
    }

private:
    void skipSpace()
    {
        while (m_p != m_end && (*m_p == ' ' || *m_p == '\n' || *m_p == '\r' || *m_p == '\t'))
            ++m_p;
    }

    // A member's name and colon; its value follows.
    bool member()
    {
        if (!string())
            return false;
        skipSpace();
        if (m_p == m_end || *m_p != ':')
            return false;
        ++m_p;
        skipSpace();
        return true;
    }

    bool scalar()
    {
        switch (*m_p) {
        case '"': return string();
        case 't': return literal("true");
        case 'f': return literal("false");
        case 'n': return literal("null");
        default: return number();
        }
    }

    bool literal(std::string_view word)
    {
        if (size_t(m_end - m_p) < word.size() || std::memcmp(m_p, word.data(), word.size()) != 0)
            return false;
        m_p += word.size();
        return true;
    }

    bool digits()
    {
        const unsigned char *start = m_p;
        while (m_p != m_end && *m_p >= '0' && *m_p <= '9')
            ++m_p;
        return m_p != start;
    }

    bool number()
    {
        if (m_p != m_end && *m_p == '-')
            ++m_p;
        if (m_p == m_end)
            return false;
        if (*m_p == '0')
            ++m_p;
        else if (!digits())
            return false;
        if (m_p != m_end && *m_p == '.') {
            ++m_p;
            if (!digits())
                return false;
        }
        if (m_p != m_end && (*m_p == 'e' || *m_p == 'E')) {
            ++m_p;
            if (m_p != m_end && (*m_p == '+' || *m_p == '-'))
                ++m_p;
            if (!digits())
                return false;
        }
        return true;
    }

    // Four hexadecimal digits after "\u"; none when they are not there.
    std::optional<char16_t> unicodeEscape()
    {
        if (m_end - m_p < 4)
            return std::nullopt;
        char16_t unit = 0;
        for (int i = 0; i < 4; ++i) {
            const unsigned char c = *m_p++;
            int v = -1;
            if (c >= '0' && c <= '9')
                v = c - '0';
            else if (c >= 'a' && c <= 'f')
                v = c - 'a' + 10;
            else if (c >= 'A' && c <= 'F')
                v = c - 'A' + 10;
            if (v < 0)
                return std::nullopt;
            unit = char16_t(unit << 4 | v);
        }
        return unit;
    }

    // One UTF-8 sequence that starts with `lead` (already consumed): shortest form, no
    // surrogates, nothing above U+10FFFF.
    bool utf8Sequence(unsigned char lead)
    {
        int more = 0;
        unsigned char low = 0x80, high = 0xbf;
        if (lead >= 0xc2 && lead <= 0xdf) {
            more = 1;
        } else if (lead >= 0xe0 && lead <= 0xef) {
            more = 2;
            if (lead == 0xe0)
                low = 0xa0;
            else if (lead == 0xed)
                high = 0x9f;
        } else if (lead >= 0xf0 && lead <= 0xf4) {
            more = 3;
            if (lead == 0xf0)
                low = 0x90;
            else if (lead == 0xf4)
                high = 0x8f;
        } else {
            return false;
        }
        for (int i = 0; i < more; ++i, low = 0x80, high = 0xbf) {
            if (m_p == m_end || *m_p < low || *m_p > high)
                return false;
            ++m_p;
        }
        return true;
    }

    bool string()
    {
        if (m_p == m_end || *m_p != '"')
            return false;
        ++m_p;
        while (m_p != m_end) {
            const unsigned char c = *m_p++;
            if (c == '"')
                return true;
            if (c < 0x20)
                return false;
            if (c >= 0x80) {
                if (!utf8Sequence(c))
                    return false;
                continue;
            }
            if (c != '\\')
                continue;
            if (m_p == m_end)
                return false;
            switch (*m_p++) {
            case '"': case '\\': case '/': case 'b': case 'f': case 'n': case 'r': case 't':
                break;
            case 'u': {
                const auto unit = unicodeEscape();
                if (!unit || (*unit >= 0xdc00 && *unit < 0xe000))
                    return false;
                if (*unit >= 0xd800 && *unit < 0xdc00) {
                    // A high surrogate only as the first half of a pair.
                    if (m_end - m_p < 2 || m_p[0] != '\\' || m_p[1] != 'u')
                        return false;
                    m_p += 2;
                    const auto second = unicodeEscape();
                    if (!second || *second < 0xdc00 || *second >= 0xe000)
                        return false;
                }
                break;
            }
            default:
                return false;
            }
        }
        return false;
    }

    const unsigned char *m_p;
    const unsigned char *m_end;
};

} // namespace

std::optional<QList<URLHandler>> decodeStoredForm(const QByteArray &json)
{
    return StoredFormReader(json).read();
}

std::optional<QList<URLHandler>> decodeAnyJson(const QByteArray &json)
{
    if (!StrictJsonValidator(json).valid())
        return std::nullopt;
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
