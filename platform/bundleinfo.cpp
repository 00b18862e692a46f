/*
 * Wraps an optional key-value dictionary and gives out its text values; the running program's one
 * is filled from build constants read as UTF-8.
 */
#include "platform/bundleinfo.h"

#include "platform/buildsettings.h"

#include <utility>

namespace platform {

BundleInfo::BundleInfo(QVariantMap info)
    : m_info(std::move(info))
{
}

BundleInfo BundleInfo::main()
{
    return BundleInfo(QVariantMap{
        {QStringLiteral("CFBundleName"), QString::fromUtf8(build::bundleName)},
        {QStringLiteral("CFBundleShortVersionString"), QString::fromUtf8(build::shortVersion)},
        {QStringLiteral("CFBundleVersion"), QString::fromUtf8(build::buildVersion)},
        {QStringLiteral("NSHumanReadableCopyright"), QString::fromUtf8(build::copyright)},
    });
}

QString BundleInfo::infoString(const QString &key) const
{
    if (!m_info)
        return {};
    const auto it = m_info->constFind(key);
    // The type is checked first because QVariant's toString() would turn a number into text: an
    // int 7 would come back as "7".
    if (it == m_info->constEnd() || it->typeId() != QMetaType::QString)
        return {};
    return it->toString();
}

} // namespace platform
