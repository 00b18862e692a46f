#include "store/urlhandler.h"

#include "platform/jsonwriter.h"
#include "platform/stretches.h"
#include "platform/urlschemeregistry.h"
#include "platform/wordscan.h"

#include <QHashFunctions>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <algorithm>
#include <array>
#include <atomic>
#include <cstring>
#include <exception>
#include <memory>
#include <string>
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

// The value of each ASCII hexadecimal digit, -1 for any other character.
constexpr std::array<signed char, 128> kHexValues = [] {
    std::array<signed char, 128> values{};
    for (int c = 0; c < 128; ++c)
        values[size_t(c)] = c >= '0' && c <= '9' ? c - '0'
                            : c >= 'a' && c <= 'f' ? c - 'a' + 10
                            : c >= 'A' && c <= 'F' ? c - 'A' + 10
                                                   : -1;
    return values;
}();

inline int hexValue(char16_t c)
{
    return c < 128 ? kHexValues[c] : -1;
}

// 8-4-4-4-12 hexadecimal digits, either case; QUuid alone would also take braces. `Text` is a
// QStringView or a QLatin1StringView.
template <typename Text>
std::optional<QUuid> parseUuid(Text text)
{
    if (text.size() != 36)
        return std::nullopt;
    for (const qsizetype dash : {8, 13, 18, 23})
        if (text[dash] != u'-')
            return std::nullopt;
    // Where each byte's two digits stand.
    static constexpr std::array<unsigned char, 16> kAt{0, 2, 4, 6, 9, 11, 14, 16, 19, 21, 24, 26, 28, 30, 32, 34};
    std::array<char, 16> bytes;
    for (size_t k = 0; k < kAt.size(); ++k) {
        const int high = hexValue(text[kAt[k]].unicode());
        const int low = hexValue(text[kAt[k] + 1].unicode());
        if ((high | low) < 0)
            return std::nullopt;
        bytes[k] = char(high << 4 | low);
    }
    return QUuid::fromRfc4122(QByteArrayView(bytes.data(), qsizetype(bytes.size())));
}

// The characters that a file URL's path may hold as they are, in strict mode.
constexpr std::array<bool, 128> kPlainPathCharacters = [] {
    std::array<bool, 128> plain{};
    for (int c = 0; c < 128; ++c)
        plain[size_t(c)] = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
    for (const char c : std::string_view("-._~!$&'()*+,;=:@/"))
        plain[static_cast<unsigned char>(c)] = true;
    return plain;
}();

// Whether `text` is a file URL that QUrl takes in strict mode for certain: "file:///", then
// characters a path may hold as they are and well-formed percent escapes. The store writes its
// entries this way; anything else is left to QUrl.
bool isPlainFileUrl(QStringView text)
{
    constexpr std::u16string_view prefix(u"file:///");
    const char16_t *const chars = text.utf16();
    const qsizetype size = text.size();
    if (size < qsizetype(prefix.size()) || std::u16string_view(chars, prefix.size()) != prefix
        || (size > qsizetype(prefix.size()) && chars[prefix.size()] == u'/'))
        return false;
    for (qsizetype i = qsizetype(prefix.size()); i < size; ++i) {
        // Eight at a time while all are plain: the path is nearly all of the text.
        while (size - i >= 8) {
            const char16_t *const c = chars + i;
            if (((c[0] | c[1] | c[2] | c[3] | c[4] | c[5] | c[6] | c[7]) & 0xff80) != 0
                || !(kPlainPathCharacters[c[0]] & kPlainPathCharacters[c[1]] & kPlainPathCharacters[c[2]]
                     & kPlainPathCharacters[c[3]] & kPlainPathCharacters[c[4]] & kPlainPathCharacters[c[5]]
                     & kPlainPathCharacters[c[6]] & kPlainPathCharacters[c[7]]))
                break;
            i += 8;
        }
        if (i == size)
            break;
        const char16_t c = chars[i];
        if (c < 128 && kPlainPathCharacters[c])
            continue;
        if (c == u'%' && size - i > 2 && hexValue(chars[i + 1]) >= 0 && hexValue(chars[i + 2]) >= 0) {
            i += 2;
            continue;
        }
        return false;
    }
    return true;
}

// A part of `whole` as a string of its own on the same buffer: it holds a reference to the
// buffer, as a copy would, so it lives on with it, and a change to it copies it first. A NUL must
// follow it, as one follows every string Qt makes. The texts of a decoded entry are kept this
// way: one allocation instead of four.
QString sharedPart(QString &whole, qsizetype offset, qsizetype size)
{
    QString::DataPointer &data = whole.data_ptr();
    Q_ASSERT(data.d_ptr() && offset >= 0 && offset + size < whole.size() && whole.at(offset + size) == u'\0');
    data.d_ptr()->ref();
    return QString(QString::DataPointer(data.d_ptr(), data.data() + offset, size));
}

} // namespace

// Copies of an entry share it, so a URL is parsed at most once, on first use, from any thread.
class URLHandler::Url
{
public:
    // None.
    Url()
        : m_url(nullptr)
    {
    }
    // A URL made here: its text is its encoded form.
    explicit Url(QUrl url)
        : m_text(urlText(url))
        , m_url(new std::optional<QUrl>(std::move(url)))
    {
    }
    // A text that parses (the caller checked), with the URL when it is already made.
    Url(QString text, std::optional<QUrl> url)
        : m_text(std::move(text))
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
    mutable std::atomic<const std::optional<QUrl> *> m_url;
};

struct URLHandler::Data : QSharedData
{
    Data(QUuid id, QUrl appUrl, std::optional<QUrl> previousAppUrl, std::optional<QString> previousAppIdentifier,
         QString urlScheme)
        : appUrlEncodable(encodable(appUrl))
        , hasPreviousAppUrl(previousAppUrl.has_value())
        , previousAppUrlEncodable(!previousAppUrl || encodable(*previousAppUrl))
        , id(id)
        , appUrl(std::move(appUrl))
        , previousAppUrl(previousAppUrl ? Url(*std::move(previousAppUrl)) : Url())
        , previousAppIdentifier(std::move(previousAppIdentifier))
        , urlScheme(std::move(urlScheme))
    {
    }
    // Texts that parse (the caller checked).
    Data(QUuid id, QString appUrlText, std::optional<QUrl> appUrl, std::optional<QString> previousAppUrlText,
         std::optional<QUrl> previousAppUrl, std::optional<QString> previousAppIdentifier, QString urlScheme)
        : hasPreviousAppUrl(previousAppUrlText.has_value())
        , id(id)
        , appUrl(std::move(appUrlText), std::move(appUrl))
        , previousAppUrl(previousAppUrlText ? Url(*std::move(previousAppUrlText), std::move(previousAppUrl)) : Url())
        , previousAppIdentifier(std::move(previousAppIdentifier))
        , urlScheme(std::move(urlScheme))
    {
    }

    // Valid and not empty, so that it reads back.
    static bool encodable(const QUrl &url) { return url.isValid() && !url.isEmpty(); }

    // In the room beside the reference count: a list holds thousands of records.
    bool appUrlEncodable = true;
    bool hasPreviousAppUrl;
    bool previousAppUrlEncodable = true;
    QUuid id;
    Url appUrl;
    Url previousAppUrl; // none unless hasPreviousAppUrl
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
    return d->hasPreviousAppUrl ? d->previousAppUrl.url() : noUrl();
}

bool URLHandler::hasPreviousAppUrl() const
{
    return d->hasPreviousAppUrl;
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
    return d->hasPreviousAppUrl ? d->previousAppUrl.text() : noText();
}

QString URLHandler::appName() const
{
    return d->appUrl.withUrl([](const QUrl &url) { return displayName(url); });
}

std::optional<QStringView> URLHandler::appEntryPath() const
{
    const QString &text = d->appUrl.text();
    if (text.endsWith(QLatin1String(".desktop")) && !text.contains(u'%') && isPlainFileUrl(text))
        return QStringView(text).sliced(7);
    return std::nullopt;
}

QString URLHandler::appName(const platform::URLSchemeRegistry &registry, platform::FolderListings *listings) const
{
    // A desktop entry's URL as the store writes it, with nothing escaped, is "file://" and the
    // entry's path: its name needs no URL parsed (a sort asks for every entry's name).
    if (const std::optional<QStringView> path = appEntryPath()) {
        if (std::optional<QString> name = registry.applicationNameAtPath(path->toString(), listings))
            return *std::move(name);
    }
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
    auto uuid = parseUuid(QStringView(id.toString()));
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
        if (!handler.d->appUrlEncodable)
            return std::nullopt;
        if (handler.d->hasPreviousAppUrl && !handler.d->previousAppUrlEncodable)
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
    // How the reading of a stretch of the list ended.
    enum class StretchEnd {
        failed,    // not the stored form: the serial reader gives up on it as well
        atStop,    // after the comma that ends just at the stop
        elsewhere, // the stop was not where an element starts: the cut is not to be trusted
        done,      // the list and the text ended, as they should
    };

    // Reading from `from`: the text's start, or where an element starts.
    explicit StoredFormReader(QByteArrayView text, qsizetype from = 0)
        : m_p(text.data() + from)
        , m_end(text.data() + text.size())
    {
    }

    std::optional<QList<URLHandler>> read()
    {
        QList<URLHandler> handlers;
        handlers.reserve((m_end - m_p) / 160); // the stored form takes 200 to 350 bytes an entry
        if (readStretch(true, nullptr, handlers) != StretchEnd::done)
            return std::nullopt;
        // The list lives for the whole run: not the room reserved from the text's size.
        if (handlers.capacity() - handlers.size() > handlers.size() / 8)
            handlers.squeeze();
        return handlers;
    }

    // The elements from here, appended to `out`: from the text's start (the array opens) when
    // `first`, else from where an element starts; up to the comma that ends at `stop`, or with no
    // stop to the list's end and the text's. An element is read to its end wherever it ends, so
    // what each element gives is what the serial reader gives for it.
    StretchEnd readStretch(bool first, const char *stop, QList<URLHandler> &out)
    {
        if (first) {
            skipSpace();
            if (!consume('['))
                return StretchEnd::failed;
            skipSpace();
            if (consume(']'))
                return stop ? StretchEnd::elsewhere : atEnd() ? StretchEnd::done : StretchEnd::failed;
        }
        for (;;) {
            auto handler = readObject();
            if (!handler)
                return StretchEnd::failed;
            out.append(std::move(*handler));
            skipSpace();
            if (consume(',')) {
                if (stop && m_p >= stop)
                    return m_p == stop ? StretchEnd::atStop : StretchEnd::elsewhere;
                continue;
            }
            if (consume(']'))
                return stop ? StretchEnd::elsewhere : atEnd() ? StretchEnd::done : StretchEnd::failed;
            return StretchEnd::failed;
        }
    }

private:
    bool atEnd()
    {
        skipSpace();
        return m_p == m_end;
    }

    void skipSpace()
    {
        // The stored form has none: one test for the common case.
        if (m_p != m_end && static_cast<unsigned char>(*m_p) > ' ')
            return;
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

    // The bytes that end a run of plain characters in a string: its end, an escape, and what
    // this reader leaves to the full one (control characters, bytes above ASCII).
    static bool endsRun(char c)
    {
        const auto u = static_cast<unsigned char>(c);
        return u < 0x20 || u >= 0x80 || c == '"' || c == '\\';
    }

    static uint64_t runEnds(uint64_t word)
    {
        using namespace platform::wordscan;
        return below(word, 0x20) | nonAscii(word) | equal(word, '"') | equal(word, '\\');
    }

    // Bytes written one after another, with room made a run at a time.
    class Bytes
    {
    public:
        void clear() { m_size = 0; }
        [[nodiscard]] qsizetype size() const { return m_size; }
        [[nodiscard]] const char *data() const { return m_bytes.get(); }
        // Room for `n` more bytes at the end, written from the pointer returned.
        char *room(qsizetype n)
        {
            if (m_capacity - m_size < n) {
                const qsizetype capacity = std::max(m_capacity * 2, m_size + n + 256);
                auto bytes = std::make_unique_for_overwrite<char[]>(size_t(capacity));
                if (m_size)
                    std::memcpy(bytes.get(), m_bytes.get(), size_t(m_size));
                m_bytes = std::move(bytes);
                m_capacity = capacity;
            }
            return m_bytes.get() + m_size;
        }
        // Where the bytes written from room() end.
        void setEnd(const char *end) { m_size = end - m_bytes.get(); }
        void append(char c)
        {
            *room(1) = c;
            ++m_size;
        }

    private:
        std::unique_ptr<char[]> m_bytes;
        qsizetype m_size = 0;
        qsizetype m_capacity = 0;
    };

    // The end of the run of plain characters in a string that starts at `p`.
    const char *runEnd(const char *p) const
    {
        for (;;) {
            if (m_end - p < 8) {
                while (p != m_end && !endsRun(*p))
                    ++p;
                return p;
            }
            if (const uint64_t ends = runEnds(platform::wordscan::load(p)))
                return p + platform::wordscan::first(ends);
            p += 8;
        }
    }

    // A string literal, its escapes undone, appended to `out` as Latin-1 bytes (ASCII, and what
    // "\u" escapes give up to U+00FF); false for anything else. Works on copies of the positions:
    // every byte written could otherwise be the reader's own.
    bool appendString(Bytes &out)
    {
        if (!consume('"'))
            return false;
        const char *p = m_p;
        const char *const end = m_end;
        char *o = out.room(16);
        char *limit = o + 16;
        const auto done = [&](bool ok) {
            m_p = p;
            out.setEnd(o);
            return ok;
        };
        for (;;) {
            // Room for a word and the character of an escape after it.
            if (limit - o < 9) {
                out.setEnd(o);
                o = out.room(64);
                limit = o + 64;
            }
            if (end - p >= 8) {
                // Plain bytes, a word at a time: the whole word is written, its plain part kept.
                const uint64_t word = platform::wordscan::load(p);
                std::memcpy(o, &word, 8);
                const uint64_t ends = runEnds(word);
                if (!ends) {
                    p += 8;
                    o += 8;
                    continue;
                }
                const int plain = platform::wordscan::first(ends);
                p += plain;
                o += plain;
            } else {
                while (p != end && !endsRun(*p) && o != limit)
                    *o++ = *p++;
                if (o == limit)
                    continue;
            }
            if (p == end)
                return done(false);
            const char c = *p++;
            if (c == '"')
                return done(true);
            if (c != '\\' || p == end)
                return done(false);
            switch (*p++) {
            case '"': *o++ = '"'; break;
            case '\\': *o++ = '\\'; break;
            case '/': *o++ = '/'; break;
            case 'b': *o++ = '\b'; break;
            case 'f': *o++ = '\f'; break;
            case 'n': *o++ = '\n'; break;
            case 'r': *o++ = '\r'; break;
            case 't': *o++ = '\t'; break;
            case 'u': {
                if (end - p < 4)
                    return done(false);
                int unit = 0;
                for (int i = 0; i < 4; ++i) {
                    const int v = hexValue(static_cast<unsigned char>(*p++));
                    if (v < 0)
                        return done(false);
                    unit = unit << 4 | v;
                }
                if (unit > 0xff)
                    return done(false); // beyond Latin-1, surrogates included: the full reader's
                *o++ = char(unit);
                break;
            }
            default:
                return done(false);
            }
        }
    }

    // A member's name, one of the five; compared as it stands unless it holds an escape.
    std::optional<URLHandler::CodingKeys> readName()
    {
        if (m_p == m_end || *m_p != '"')
            return std::nullopt;
        const char *start = m_p + 1;
        const char *end = runEnd(start);
        if (end != m_end && *end == '"') {
            m_p = end + 1;
            return keyFromName(std::string_view(start, size_t(end - start)));
        }
        m_name.clear();
        return appendString(m_name) ? keyFromName(std::string_view(m_name.data(), size_t(m_name.size())))
                                    : std::nullopt;
    }

    static std::optional<URLHandler::CodingKeys> keyFromName(std::string_view name)
    {
        static constexpr std::array<std::string_view, 5> kNames{"id", "appUrl", "previousAppUrl",
                                                                "previousAppIdentifier", "urlScheme"};
        for (size_t i = 0; i < kNames.size(); ++i)
            if (name == kNames[i])
                return static_cast<URLHandler::CodingKeys>(i);
        return std::nullopt;
    }

    std::optional<URLHandler> readObject()
    {
        skipSpace();
        if (!consume('{'))
            return std::nullopt;
        // The texts other than the id, one after another in m_texts, each followed by a NUL: they
        // become parts of one string.
        struct Part
        {
            qsizetype offset = -1;
            qsizetype size = 0;
        };
        std::array<Part, 5> parts;
        m_texts.clear();
        skipSpace();
        if (consume('}'))
            return std::nullopt;
        for (;;) {
            skipSpace();
            const auto key = readName();
            if (!key)
                return std::nullopt;
            Part &part = parts[static_cast<size_t>(*key)];
            if (part.offset >= 0)
                return std::nullopt; // a repeated member
            skipSpace();
            if (!consume(':'))
                return std::nullopt;
            skipSpace();
            const bool isId = *key == URLHandler::CodingKeys::id;
            Bytes &out = isId ? m_id : m_texts;
            if (isId)
                m_id.clear();
            part.offset = out.size();
            if (!appendString(out))
                return std::nullopt;
            part.size = out.size() - part.offset;
            if (!isId)
                m_texts.append('\0');
            skipSpace();
            if (consume(','))
                continue;
            if (consume('}'))
                break;
            return std::nullopt;
        }
        using K = URLHandler::CodingKeys;
        const Part &app = parts[size_t(K::appUrl)];
        const Part &previous = parts[size_t(K::previousAppUrl)];
        const Part &identifier = parts[size_t(K::previousAppIdentifier)];
        const Part &scheme = parts[size_t(K::urlScheme)];
        if (parts[size_t(K::id)].offset < 0 || app.offset < 0 || scheme.offset < 0)
            return std::nullopt;
        const auto uuid = parseUuid(QLatin1StringView(m_id.data(), m_id.size()));
        if (!uuid)
            return std::nullopt;
        QString texts = QString::fromLatin1(m_texts.data(), m_texts.size());
        const auto text = [&texts](const Part &part) { return sharedPart(texts, part.offset, part.size); };
        const auto optionalText = [&text](const Part &part) {
            return part.offset < 0 ? std::nullopt : std::optional<QString>(text(part));
        };
        return URLHandler::fromUrlTexts(*uuid, text(app), optionalText(previous), optionalText(identifier),
                                        text(scheme));
    }

    const char *m_p;
    const char *m_end;
    Bytes m_texts; // the entry's texts, reused from one entry to the next
    Bytes m_id;
    Bytes m_name;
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

// The closing quote of the string whose text starts at `p`, or `end` when there is none. The
// stored form escapes every solidus, so a quote is looked for first and only then the backslashes
// before it counted: an odd run escapes it.
const char *stringEnd(const char *p, const char *end)
{
    using namespace platform::wordscan;
    const char *const start = p;
    for (;;) {
        while (end - p >= 8) {
            if (const uint64_t marks = equal(load(p), '"')) {
                p += first(marks);
                break;
            }
            p += 8;
        }
        while (p != end && *p != '"')
            ++p;
        if (p == end)
            return end;
        const char *run = p;
        while (run != start && run[-1] == '\\')
            --run;
        if ((p - run) % 2 == 0)
            return p;
        ++p;
    }
}

// A list shorter than this (about 2,700 entries) is read on the calling thread alone: measured,
// the threads' start and the scan for cuts cost about what they save at 512 KiB, and less from
// here on. Two threads never paid, three or four did.
constexpr qsizetype kShortestInStretches = 768 * 1024;
constexpr unsigned kFewestThreads = 3;
// Stretches for each thread, taken in turn: a thread that starts late (a busy machine) finds the
// others, the calling one among them, have read its share.
constexpr unsigned kStretchesPerThread = 4;

} // namespace

std::optional<QList<URLHandler>> decodeStoredForm(const QByteArray &json)
{
    static const unsigned threads = platform::stretchThreads();
    if (json.size() < kShortestInStretches || threads < kFewestThreads)
        return StoredFormReader(json).read();
    return decodeStoredFormInStretches(json, threads * kStretchesPerThread);
}

// Strings (with their escapes) and nesting are followed from the text's start, so no cut falls
// inside a string or a nested value. Nothing is checked: the readers of the stretches do that.
std::vector<qsizetype> elementCuts(QByteArrayView text, qsizetype count)
{
    if (count < 2)
        return {};
    std::vector<qsizetype> cuts;
    const char *const begin = text.data();
    const char *const end = begin + text.size();
    const auto nextTarget = [&] { return text.size() / count * qsizetype(cuts.size() + 1); };
    qsizetype target = nextTarget();
    qsizetype depth = 0;
    for (const char *p = begin; p != end && qsizetype(cuts.size()) + 1 < count;) {
        switch (*p++) {
        case '"':
            p = stringEnd(p, end);
            if (p != end)
                ++p;
            break;
        case '[':
        case '{':
            ++depth;
            break;
        case ']':
        case '}':
            if (--depth <= 0)
                return cuts; // the array is closed
            break;
        case ',':
            if (depth == 1 && p - begin >= target) {
                cuts.push_back(p - begin);
                target = nextTarget();
            }
            break;
        default:
            break;
        }
    }
    return cuts;
}

std::optional<QList<URLHandler>> decodeStoredFormInStretches(const QByteArray &json, qsizetype stretches)
{
    return decodeStoredFormAtCuts(json, elementCuts(json, stretches));
}

std::optional<QList<URLHandler>> decodeStoredFormAtCuts(const QByteArray &json, const std::vector<qsizetype> &cuts)
{
    using StretchEnd = StoredFormReader::StretchEnd;
    Q_ASSERT(std::is_sorted(cuts.begin(), cuts.end())
             && (cuts.empty() || (cuts.front() > 0 && cuts.back() <= json.size())));
    if (cuts.empty())
        return StoredFormReader(json).read();

    struct Stretch
    {
        QList<URLHandler> handlers;
        StretchEnd end = StretchEnd::failed;
        std::exception_ptr error; // rethrown on the calling thread
    };
    const size_t count = cuts.size() + 1;
    std::vector<Stretch> done(count);
    // Each thread takes the next stretch not yet taken until none is left.
    std::atomic<size_t> next = 0;
    const size_t threads = std::min<size_t>(count, platform::kMostStretchThreads);
    platform::runInStretches(threads, threads, [&](size_t, size_t) {
        for (size_t i; (i = next.fetch_add(1, std::memory_order_relaxed)) < count;) {
            Stretch &stretch = done[i];
            try {
                const qsizetype start = i == 0 ? 0 : cuts[i - 1];
                const qsizetype stop = i + 1 < count ? cuts[i] : json.size();
                StoredFormReader reader(json, start);
                stretch.handlers.reserve((stop - start) / 160);
                stretch.end = reader.readStretch(i == 0, i + 1 < count ? json.constData() + stop : nullptr,
                                                 stretch.handlers);
            } catch (...) {
                stretch.error = std::current_exception();
            }
        }
    });

    // Each stretch's reader started where the serial one would be only if the stretch before it
    // ended at its stop, the first always: in that order, its failure is the serial one's.
    qsizetype total = 0;
    for (const Stretch &stretch : done) {
        if (stretch.error)
            std::rethrow_exception(stretch.error);
        if (stretch.end == StretchEnd::failed)
            return std::nullopt;
        if (stretch.end == StretchEnd::elsewhere)
            return StoredFormReader(json).read(); // a cut off an element's start: never so in the stored form
        total += stretch.handlers.size();
    }
    QList<URLHandler> handlers;
    handlers.reserve(total);
    for (Stretch &stretch : done) {
        handlers.append(std::move(stretch.handlers));
        stretch.handlers = {}; // its room, before the next is moved
    }
    return handlers;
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
