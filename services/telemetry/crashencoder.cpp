/*
 * Serializes a crash report into a caller's buffer as protobuf wire data, one byte at a time.
 * encodeReport passes the fields in ascending number to a Sink, which turns them into tags,
 * varints and raw bytes. Each frame is a nested message whose length precedes its content, so
 * frameSize works it out first and must stay in step with what encodeReport writes for a frame.
 */
#include "services/telemetry/crashencoder.h"

namespace services::telemetry::crash {

namespace {

enum WireType : std::uint8_t {
    Varint = 0,
    Fixed64 = 1,
    LengthDelimited = 2,
    Fixed32 = 5,
};

// Seven bits of the value go in each byte: 127 takes one byte, 128 takes two, the largest 64-bit
// value ten.
std::size_t varintSize(std::uint64_t value) noexcept
{
    std::size_t size = 1;
    while (value >= 0x80) {
        value >>= 7;
        ++size;
    }
    return size;
}

// The wire type only fills the three bits the shift leaves zero, so it cannot change the size:
// field 15 needs one byte, field 16 (16 << 3 = 128) two.
std::size_t tagSize(std::uint32_t field) noexcept
{
    return varintSize(std::uint64_t(field) << 3);
}

class Sink
{
public:
    Sink(std::uint8_t *out, std::size_t capacity) noexcept
        : m_out(out)
        , m_capacity(capacity)
    {
    }

    void byte(std::uint8_t b) noexcept
    {
        if (m_length < m_capacity)
            m_out[m_length] = b;
        else
            m_overflow = true;
        // Counts bytes that did not fit too, without storing them.
        ++m_length;
    }
    void varint(std::uint64_t value) noexcept
    {
        while (value >= 0x80) {
            // Low seven bits first, the top bit meaning that more follow: 300 becomes 0xAC 0x02.
            byte(std::uint8_t(value | 0x80));
            value >>= 7;
        }
        byte(std::uint8_t(value));
    }
    void tag(std::uint32_t field, WireType type) noexcept { varint((std::uint64_t(field) << 3) | type); }
    void varintField(std::uint32_t field, std::uint64_t value) noexcept
    {
        tag(field, Varint);
        varint(value);
    }
    void bytesField(std::uint32_t field, const char *data, std::size_t length) noexcept
    {
        tag(field, LengthDelimited);
        varint(length);
        for (std::size_t i = 0; i < length; ++i)
            byte(std::uint8_t(data[i]));
    }
    void fixed32Field(std::uint32_t field, std::uint32_t value) noexcept
    {
        tag(field, Fixed32);
        for (int i = 0; i < 4; ++i)
            byte(std::uint8_t(value >> (8 * i)));
    }

    [[nodiscard]] std::size_t length() const noexcept { return m_length; }
    [[nodiscard]] bool overflow() const noexcept { return m_overflow; }

private:
    std::uint8_t *m_out;
    std::size_t m_capacity;
    std::size_t m_length = 0;
    bool m_overflow = false;
};

std::size_t frameSize(const FrameFields &frame) noexcept
{
    std::size_t size = tagSize(1) + varintSize(frame.address);
    if (frame.module)
        size += tagSize(2) + varintSize(frame.moduleLength) + frame.moduleLength;
    size += tagSize(3) + varintSize(frame.offset);
    return size;
}

// Keeps small negative codes short: 0, -1, 1, -2 become 0, 1, 2, 3, and -6 becomes 11.
std::uint32_t zigzag(std::int32_t value) noexcept
{
    return (std::uint32_t(value) << 1) ^ std::uint32_t(value >> 31);
}

} // namespace

std::size_t encodeReport(const ReportFields &report, std::uint8_t *out, std::size_t capacity) noexcept
{
    Sink sink(out, capacity);
    sink.varintField(1, report.signal);
    sink.varintField(2, zigzag(report.code));
    sink.varintField(3, report.faultAddress);
    sink.varintField(4, report.threadId);
    for (std::size_t i = 0; i < report.frameCount; ++i) {
        const FrameFields &frame = report.frames[i];
        sink.tag(5, LengthDelimited);
        sink.varint(frameSize(frame));
        sink.varintField(1, frame.address);
        if (frame.module)
            sink.bytesField(2, frame.module, frame.moduleLength);
        sink.varintField(3, frame.offset);
    }
    if (report.appVersion)
        sink.bytesField(6, report.appVersion, report.appVersionLength);
    // int64 travels as its two's complement in a varint
    sink.varintField(7, std::uint64_t(report.time));
    sink.varintField(8, report.processId);
    // Written last, so a truncated report lacks it and CrashReportStore::decode refuses the file.
    sink.fixed32Field(15, kEndMarker);
    return sink.overflow() ? 0 : sink.length();
}

} // namespace services::telemetry::crash
