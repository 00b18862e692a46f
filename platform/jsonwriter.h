#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QJsonValue>
#include <QString>

#include <optional>
#include <utility>
#include <vector>

namespace platform::json {

// Writes compact JSON as the platform's standard encoder does: no whitespace, every solidus in a
// string escaped as "\/", quotation mark, reverse solidus and control characters escaped, other
// characters as UTF-8. Objects keep the order in which members are added.
class Writer
{
public:
    void beginArray();
    void endArray();
    void beginObject();
    void endObject();
    void key(QStringView name);
    void string(QStringView value);
    // A string given as UTF-8 bytes (URLs in their encoded form, say); escaped the same way.
    void utf8String(QByteArrayView value);
    void boolean(bool value);
    void null();
    void reserve(qsizetype size) { m_out.reserve(size); }
    [[nodiscard]] const QByteArray &bytes() const { return m_out; }
    [[nodiscard]] QByteArray take() { return std::exchange(m_out, {}); }

private:
    void separator();
    QByteArray m_out;
    std::vector<bool> m_first; // per open container: no member written yet
    bool m_afterKey = false;
};

// Appends `value` as a JSON string literal with the escaping above. A lone surrogate becomes
// U+FFFD, as in every conversion to UTF-8.
void appendString(QByteArray &out, QStringView value);
void appendUtf8String(QByteArray &out, QByteArrayView utf8);

} // namespace platform::json
