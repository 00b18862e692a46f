/*
 * Reduces schemes to a plain form and compares them. sanitizeScheme() splits the text into
 * clusters with ICU, asks keeps() about the start of each, and passes what remains to lowerRoot().
 * canonicallyEqual() works on its own and changes neither text.
 */
#include "mainwindow/schemesanitizer.h"

#include <unicode/brkiter.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>
#include <unicode/ustring.h>

#include <memory>
#include <vector>

namespace mainwindow {

namespace {

bool keeps(UChar32 first)
{
    return u_hasBinaryProperty(first, UCHAR_ALPHABETIC)
        || u_getIntPropertyValue(first, UCHAR_NUMERIC_TYPE) != U_NT_NONE;
}

QString lowerRoot(const QString &text)
{
    if (text.isEmpty())
        return text;
    const auto *src = reinterpret_cast<const UChar *>(text.utf16());
    // Lowering can lengthen a text (İ gives i + combining dot); ask for the length first.
    UErrorCode status = U_ZERO_ERROR;
    const int32_t needed = u_strToLower(nullptr, 0, src, int32_t(text.size()), "", &status);
    if (status != U_BUFFER_OVERFLOW_ERROR && U_FAILURE(status))
        return text;
    std::vector<UChar> out(size_t(needed) + 1);
    // ICU calls return at once on a failed status, so the overflow must be cleared first.
    status = U_ZERO_ERROR;
    const int32_t written = u_strToLower(out.data(), int32_t(out.size()), src, int32_t(text.size()), "", &status);
    if (U_FAILURE(status))
        return text;
    return QString(reinterpret_cast<const QChar *>(out.data()), written);
}

} // namespace

QString sanitizeScheme(const QString &scheme)
{
    if (scheme.isEmpty())
        return scheme;
    // Aliases the string's buffer without copying, so scheme must outlive text.
    const icu::UnicodeString text(false, reinterpret_cast<const UChar *>(scheme.utf16()), int32_t(scheme.size()));
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<icu::BreakIterator> clusters(icu::BreakIterator::createCharacterInstance(icu::Locale::getRoot(), status));
    QString kept;
    if (U_FAILURE(status) || !clusters) {
        // Without a break iterator every scalar counts as its own character.
        for (int32_t i = 0; i < text.length(); i = text.moveIndex32(i, 1)) {
            const UChar32 c = text.char32At(i);
            if (keeps(c))
                kept += QString::fromUcs4(reinterpret_cast<const char32_t *>(&c), 1);
        }
        return lowerRoot(kept);
    }
    clusters->setText(text);
    int32_t start = clusters->first();
    for (int32_t end = clusters->next(); end != icu::BreakIterator::DONE; start = end, end = clusters->next()) {
        // Boundaries count UTF-16 units, as QString does, so they fit mid() directly. "Web+App 2"
        // loses the plus and the space, then lowers to "webapp2".
        if (keeps(text.char32At(start)))
            kept += QStringView(scheme).mid(start, end - start);
    }
    return lowerRoot(kept);
}

bool canonicallyEqual(const QString &a, const QString &b)
{
    if (a == b)
        return true;
    // Decomposing makes é as one code point equal to e with a combining accent.
    return a.normalized(QString::NormalizationForm_D) == b.normalized(QString::NormalizationForm_D);
}

} // namespace mainwindow
