/*
 * Splits text into the scheme and host of an absolute URL, refusing characters that their part may
 * not hold. parse cuts at the first colon, takes fragment, query and authority off the rest in
 * that order, and checks what remains as the path. isComponent applies the character tests to a
 * whole part, with the extra delimiters allowed there. The results are views into the caller's
 * text, which must outlive them.
 */
#include "platform/urlsyntax.h"

#include <QList>

namespace platform {

namespace {

bool isAsciiAlpha(char32_t c)
{
    return (c >= U'a' && c <= U'z') || (c >= U'A' && c <= U'Z');
}

bool isDigit(char32_t c)
{
    return c >= U'0' && c <= U'9';
}

bool isHexDigit(char32_t c)
{
    return isDigit(c) || (c >= U'a' && c <= U'f') || (c >= U'A' && c <= U'F');
}

bool isUnreserved(char32_t c)
{
    return isAsciiAlpha(c) || isDigit(c) || c == U'-' || c == U'.' || c == U'_' || c == U'~';
}

bool isSubDelim(char32_t c)
{
    switch (c) {
    case U'!': case U'$': case U'&': case U'\'': case U'(': case U')':
    case U'*': case U'+': case U',': case U';': case U'=':
        return true;
    default:
        return false;
    }
}

// RFC 3987's ucschar and iprivate, loosely: any code point past Latin-1's controls except
// surrogates and non-characters.
bool isIriChar(char32_t c)
{
    // The mask catches the last two code points of each plane: 0x1FFFE & 0xFFFE is 0xFFFE.
    if (c < 0xA0 || (c >= 0xD800 && c <= 0xDFFF) || (c >= 0xFDD0 && c <= 0xFDEF) || (c & 0xFFFE) == 0xFFFE)
        return false;
    return c <= 0x10FFFD;
}

// Walks the code points of one component; `extra` names the delimiters that it may hold besides
// unreserved characters, sub-delims and percent-escapes.
bool isComponent(QStringView text, QStringView extra)
{
    // Whole code points are needed because isIriChar refuses surrogates, which would fail a valid
    // pair taken as halves. Empty text passes.
    const QList<uint> points = text.toUcs4();
    for (qsizetype i = 0; i < points.size(); ++i) {
        const char32_t c = points[i];
        if (c == U'%') {
            // Both digits must be present: "%4" at the end has i + 2 equal to the size and fails.
            if (i + 2 >= points.size() || !isHexDigit(points[i + 1]) || !isHexDigit(points[i + 2]))
                return false;
            i += 2;
        } else if (!(isUnreserved(c) || isSubDelim(c) || isIriChar(c)
                     || (c < 0x80 && extra.contains(QChar(char16_t(c)))))) {
            return false;
        }
    }
    // toUcs4 turns an unpaired surrogate into U+FFFD, which is no IRI character either.
    return true;
}

// Checks characters only, not the form of an address: "::1" passes, and so would "zz".
bool isIpLiteral(QStringView inside)
{
    if (inside.isEmpty())
        return false;
    for (const QChar c : inside) {
        const char16_t u = c.unicode();
        if (!(isUnreserved(u) || isSubDelim(u) || u == u':'))
            return false;
    }
    return true;
}

} // namespace

std::optional<UrlSyntax> UrlSyntax::parse(QStringView text)
{
    const qsizetype colon = text.indexOf(u':');
    // Covers a missing colon (-1) and a leading one (0); past that test the text is not empty, so
    // front() may be called.
    if (colon <= 0 || !isAsciiAlpha(text.front().unicode()))
        return std::nullopt;
    for (const QChar c : text.left(colon)) {
        const char16_t u = c.unicode();
        if (!(isAsciiAlpha(u) || isDigit(u) || u == u'+' || u == u'-' || u == u'.'))
            return std::nullopt;
    }
    UrlSyntax url;
    url.scheme = text.left(colon);

    QStringView rest = text.mid(colon + 1);
    // The fragment goes first because it may hold a "?": "a:b#c?d" has the fragment "c?d" and no
    // query.
    if (const qsizetype hash = rest.indexOf(u'#'); hash >= 0) {
        // One "#" only, by the letter; later ones are taken as part of the fragment, as QUrl does.
        if (!isComponent(rest.mid(hash + 1), u":@/?#"))
            return std::nullopt;
        rest = rest.left(hash);
    }
    if (const qsizetype question = rest.indexOf(u'?'); question >= 0) {
        if (!isComponent(rest.mid(question + 1), u":@/?"))
            return std::nullopt;
        rest = rest.left(question);
    }
    // Without "//" the host stays unset: in "mailto:a@b" the text "a@b" is all path.
    if (rest.startsWith(u"//")) {
        rest = rest.mid(2);
        const qsizetype slash = rest.indexOf(u'/');
        QStringView authority = slash >= 0 ? rest.left(slash) : rest;
        rest = slash >= 0 ? rest.mid(slash) : QStringView();
        // Cuts at the first "@"; in "a@b@c" the second stays in the host, whose check then refuses
        // it.
        if (const qsizetype at = authority.indexOf(u'@'); at >= 0) {
            if (!isComponent(authority.left(at), u":"))
                return std::nullopt;
            authority = authority.mid(at + 1);
        }
        QStringView host = authority;
        QStringView port;
        // Brackets are handled before looking for a port, since the address has colons of its own.
        // "[::1]:80" gives the host "::1", without brackets, and the port "80".
        if (authority.startsWith(u'[')) {
            const qsizetype close = authority.indexOf(u']');
            if (close < 0 || !isIpLiteral(authority.mid(1, close - 1)))
                return std::nullopt;
            host = authority.mid(1, close - 1);
            const QStringView after = authority.mid(close + 1);
            if (!after.isEmpty() && !after.startsWith(u':'))
                return std::nullopt;
            port = after.mid(1);
        } else {
            // The last colon starts the port, so "a:b:80" leaves the host "a:b", which fails
            // because no colon is allowed there.
            if (const qsizetype portColon = authority.lastIndexOf(u':'); portColon >= 0) {
                host = authority.left(portColon);
                port = authority.mid(portColon + 1);
            }
            if (!isComponent(host, {}))
                return std::nullopt;
        }
        // An empty port passes, as in "host:", and the number's range is not checked.
        for (const QChar c : port) {
            if (!isDigit(c.unicode()))
                return std::nullopt;
        }
        url.host = host;
    }
    if (!isComponent(rest, u":@/"))
        return std::nullopt;
    return url;
}

} // namespace platform
