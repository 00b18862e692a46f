#include "platform/jsonwriter.h"

namespace platform::json {

void Writer::separator()
{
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

void appendString(QByteArray &out, QStringView value)
{
    static constexpr char hex[] = "0123456789abcdef";
    const QByteArray utf8 = value.toUtf8();
    out.reserve(out.size() + utf8.size() + 2);
    out.append('"');
    const char *begin = utf8.constData();
    const char *end = begin + utf8.size();
    const char *run = begin; // start of the bytes that need no escape
    for (const char *p = begin; p != end; ++p) {
        const auto c = static_cast<unsigned char>(*p);
        if (c >= 0x20 && c != '"' && c != '\\' && c != '/')
            continue;
        out.append(run, p - run);
        run = p + 1;
        switch (c) {
        case '"': out.append("\\\"", 2); break;
        case '\\': out.append("\\\\", 2); break;
        case '/': out.append("\\/", 2); break;
        case '\b': out.append("\\b", 2); break;
        case '\f': out.append("\\f", 2); break;
        case '\n': out.append("\\n", 2); break;
        case '\r': out.append("\\r", 2); break;
        case '\t': out.append("\\t", 2); break;
        default: {
            const char escape[] = {'\\', 'u', '0', '0', hex[c >> 4], hex[c & 0xf]};
            out.append(escape, sizeof escape);
        }
        }
    }
    out.append(run, end - run);
    out.append('"');
}

} // namespace platform::json
