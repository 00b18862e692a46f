#pragma once

#include <cstddef>
#include <cstdint>

// Encodes a crash report in the wire format of crashreport.proto without allocating, locking or
// calling anything but plain arithmetic: safe inside a fatal-signal handler.
namespace services::telemetry::crash {

inline constexpr std::uint32_t kEndMarker = 0x53434852; // "SCHR"

struct FrameFields
{
    std::uint64_t address = 0;
    const char *module = nullptr; // not NUL-terminated; nullptr: unknown module
    std::size_t moduleLength = 0;
    std::uint64_t offset = 0;
};

struct ReportFields
{
    std::uint32_t signal = 0;
    std::int32_t code = 0;
    std::uint64_t faultAddress = 0;
    std::uint64_t threadId = 0;
    const FrameFields *frames = nullptr;
    std::size_t frameCount = 0;
    const char *appVersion = nullptr;
    std::size_t appVersionLength = 0;
    std::int64_t time = 0;
    std::uint32_t processId = 0;
};

// Writes the report into `out`; returns its length, or 0 when it does not fit in `capacity`.
std::size_t encodeReport(const ReportFields &report, std::uint8_t *out, std::size_t capacity) noexcept;

} // namespace services::telemetry::crash
