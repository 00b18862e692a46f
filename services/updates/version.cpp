#include "services/updates/version.h"

#include <QList>
#include <QString>

#include <algorithm>
#include <limits>

namespace services::updates {

namespace {

struct Token
{
    bool number = false;
    quint64 value = 0; // for numbers; saturates instead of wrapping
    QString text;      // for words, lower-cased
};

struct Parsed
{
    QList<quint64> release; // the numeric segments before any suffix
    QList<Token> suffix;    // empty for a release
};

quint64 addDigit(quint64 value, QChar digit)
{
    const quint64 d = quint64(digit.digitValue());
    constexpr quint64 max = std::numeric_limits<quint64>::max();
    if (value > (max - d) / 10)
        return max;
    return value * 10 + d;
}

Parsed parse(QStringView text)
{
    text = text.trimmed();
    if (const qsizetype plus = text.indexOf(u'+'); plus >= 0)
        text = text.first(plus);
    if (!text.isEmpty() && (text.front() == u'v' || text.front() == u'V'))
        text = text.sliced(1);

    Parsed parsed;
    qsizetype i = 0;
    // Release segments: digits separated by dots.
    while (i < text.size() && text[i].isDigit()) {
        quint64 value = 0;
        while (i < text.size() && text[i].isDigit())
            value = addDigit(value, text[i++]);
        parsed.release.append(value);
        if (i + 1 < text.size() && text[i] == u'.' && text[i + 1].isDigit())
            ++i;
        else
            break;
    }
    // The rest is a pre-release suffix: runs of digits and of letters, separators dropped.
    while (i < text.size()) {
        const QChar c = text[i];
        if (c.isDigit()) {
            Token token{true, 0, {}};
            while (i < text.size() && text[i].isDigit())
                token.value = addDigit(token.value, text[i++]);
            parsed.suffix.append(token);
        } else if (c.isLetter()) {
            Token token{false, 0, {}};
            while (i < text.size() && text[i].isLetter())
                token.text.append(text[i++].toLower());
            parsed.suffix.append(token);
        } else {
            ++i;
        }
    }
    return parsed;
}

template <typename T>
int threeWay(const T &a, const T &b)
{
    return a < b ? -1 : (b < a ? 1 : 0);
}

} // namespace

int compareVersions(QStringView a, QStringView b)
{
    const Parsed pa = parse(a);
    const Parsed pb = parse(b);

    const qsizetype segments = std::max(pa.release.size(), pb.release.size());
    for (qsizetype i = 0; i < segments; ++i) {
        const quint64 x = i < pa.release.size() ? pa.release[i] : 0;
        const quint64 y = i < pb.release.size() ? pb.release[i] : 0;
        if (const int c = threeWay(x, y))
            return c;
    }

    // Same release: the one without a suffix is the release and so the newer.
    if (pa.suffix.isEmpty() || pb.suffix.isEmpty())
        return threeWay(pa.suffix.isEmpty(), pb.suffix.isEmpty());

    const qsizetype tokens = std::min(pa.suffix.size(), pb.suffix.size());
    for (qsizetype i = 0; i < tokens; ++i) {
        const Token &x = pa.suffix[i];
        const Token &y = pb.suffix[i];
        if (x.number != y.number)
            return x.number ? -1 : 1; // as in SemVer: numbers rank below words
        if (const int c = x.number ? threeWay(x.value, y.value) : threeWay(x.text, y.text))
            return c;
    }
    // "beta" is older than "beta.1"
    return threeWay(pa.suffix.size(), pb.suffix.size());
}

} // namespace services::updates
