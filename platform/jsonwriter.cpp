/*
 * Builds JSON text by appending to one byte array. Each value, opening bracket and key first
 * passes through separator(), which decides on a comma from the stack of open containers and from
 * whether a key was just written. Nesting is the caller's duty: nothing checks that ends match
 * beginnings or that an object's members have keys. Strings get worst-case room first and are
 * trimmed afterwards.
 */
#include "platform/jsonwriter.h"

namespace platform::json {

void Writer::separator()
{
    // The comma, if due, went before the key, so the value after it takes none: key a, true, key
    // b, null gives "a":true,"b":null.
    if (m_afterKey) {
        m_afterKey = false;
        return;
    }
    if (m_first.empty())
        return;
    if (!m_first.back())
        m_out.append(',');
    m_first.back() = false;
}

void Writer::beginArray()
{
    // Must run before the push, so that the comma and the cleared flag belong to the parent, not
    // to the new array.
    separator();
    m_out.append('[');
    m_first.push_back(true);
}

void Writer::endArray()
{
    m_out.append(']');
    if (!m_first.empty())
        m_first.pop_back();
}

void Writer::beginObject()
{
    separator();
    m_out.append('{');
    m_first.push_back(true);
}

void Writer::endObject()
{
    m_out.append('}');
    if (!m_first.empty())
        m_first.pop_back();
}

void Writer::key(QStringView name)
{
    separator();
    appendString(m_out, name);
    m_out.append(':');
    m_afterKey = true;
}

void Writer::string(QStringView value)
{
    separator();
    appendString(m_out, value);
}

void Writer::utf8String(QByteArrayView value)
{
    separator();
    appendUtf8String(m_out, value);
}

void Writer::boolean(bool value)
{
    separator();
    m_out.append(value ? "true" : "false");
}

void Writer::null()
{
    separator();
    m_out.append("null");
}

namespace {

constexpr char kHex[] = "0123456789abcdef";

// Writes the escaped form of one ASCII character at `p`; returns the position after it.
inline char *putAscii(char *p, unsigned char c)
{
    if (c >= 0x20 && c != '"' && c != '\\' && c != '/') {
        *p++ = char(c);
        return p;
    }
    *p++ = '\\';
    switch (c) {
    case '"': *p++ = '"'; break;
    case '\\': *p++ = '\\'; break;
    case '/': *p++ = '/'; break;
    case '\b': *p++ = 'b'; break;
    case '\f': *p++ = 'f'; break;
    case '\n': *p++ = 'n'; break;
    case '\r': *p++ = 'r'; break;
    case '\t': *p++ = 't'; break;
    default:
        *p++ = 'u';
        *p++ = '0';
        *p++ = '0';
        *p++ = kHex[c >> 4];
        *p++ = kHex[c & 0xf];
    }
    return p;
}

// Makes room for `maxBytes` more bytes and returns where to write them; `finish` trims.
inline char *grow(QByteArray &out, qsizetype maxBytes)
{
    const qsizetype used = out.size();
    out.resize(used + maxBytes);
    return out.data() + used;
}

inline void finish(QByteArray &out, const char *end)
{
    // `end` must point into the buffer that grow() returned; an append in between could move it.
    out.truncate(end - out.constData());
}

} // namespace

void appendString(QByteArray &out, QStringView value)
{
    // At most six bytes per UTF-16 unit ("\u001f"), plus the quotation marks.
    char *p = grow(out, value.size() * 6 + 2);
    *p++ = '"';
    const char16_t *s = value.utf16();
    const char16_t *end = s + value.size();
    while (s != end) {
        char32_t c = *s++;
        if (c < 0x80) {
            p = putAscii(p, static_cast<unsigned char>(c));
            continue;
        }
        // A high surrogate joins the low one after it: d83d de00 gives 0x10000 + (0x3d << 10) +
        // 0x200 = 0x1f600.
        if (c >= 0xd800 && c < 0xdc00 && s != end && *s >= 0xdc00 && *s < 0xe000)
            c = 0x10000 + ((c - 0xd800) << 10) + (*s++ - 0xdc00);
        else if (c >= 0xd800 && c < 0xe000)
            c = 0xfffd;
        // Each branch writes the bytes before the last, which has the same form for all and
        // follows them: U+00E9 becomes c3 a9.
        if (c < 0x800) {
            *p++ = char(0xc0 | (c >> 6));
        } else if (c < 0x10000) {
            *p++ = char(0xe0 | (c >> 12));
            *p++ = char(0x80 | ((c >> 6) & 0x3f));
        } else {
            *p++ = char(0xf0 | (c >> 18));
            *p++ = char(0x80 | ((c >> 12) & 0x3f));
            *p++ = char(0x80 | ((c >> 6) & 0x3f));
        }
        *p++ = char(0x80 | (c & 0x3f));
    }
    *p++ = '"';
    finish(out, p);
}

void appendUtf8String(QByteArray &out, QByteArrayView utf8)
{
    char *p = grow(out, utf8.size() * 6 + 2);
    *p++ = '"';
    for (const char c : utf8) {
        const auto u = static_cast<unsigned char>(c);
        // Bytes from 0x80 up are copied as they are, so the output is valid UTF-8 only if the
        // input was.
        if (u >= 0x80)
            *p++ = c;
        else
            p = putAscii(p, u);
    }
    *p++ = '"';
    finish(out, p);
}

} // namespace platform::json
