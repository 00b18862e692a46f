#pragma once

#include <QString>
#include <QVariantMap>

#include <optional>

namespace platform {

// The application's information dictionary (name, versions, copyright), compiled in from the
// build settings. Tests and tools build one of their own, with any values they like.
class BundleInfo
{
public:
    // A bundle without an information dictionary.
    BundleInfo() = default;
    explicit BundleInfo(QVariantMap info);

    // The running program's own information ("CFBundleName", "CFBundleShortVersionString",
    // "CFBundleVersion", "NSHumanReadableCopyright"), from platform/buildsettings.h.
    [[nodiscard]] static BundleInfo main();

    [[nodiscard]] bool hasInfoDictionary() const { return m_info.has_value(); }
    [[nodiscard]] QVariantMap infoDictionary() const { return m_info.value_or(QVariantMap{}); }

    // The value under `key` when it is text; empty text without a dictionary, for an absent key
    // and for a value of any other type (a number is not text).
    [[nodiscard]] QString infoString(const QString &key) const;

private:
    std::optional<QVariantMap> m_info;
};

} // namespace platform
