// GIO before Qt: GIO declares a member named `signals` (the target builds with QT_NO_KEYWORDS).
#include <glib.h>

#include "platform/mimelistreader.h"

#include "platform/regularfile.h"

#include <memory>

namespace platform {

namespace {

// A key must be longer than this prefix to count: "x-scheme-handler/mailto" is filed under
// "mailto", while "text/html" and the bare prefix are skipped.
constexpr QByteArrayView kSchemeTypePrefix = "x-scheme-handler/";

struct GKeyFileFree { void operator()(GKeyFile *k) const { if (k) g_key_file_unref(k); } };
// Frees the strings along with the array, so parse() copies each ID into its own QByteArray before
// the pointer goes out of scope.
struct GStrvFree { void operator()(gchar **v) const { g_strfreev(v); } };
using GStrvPtr = std::unique_ptr<gchar *, GStrvFree>;

} // namespace

MimeList MimeList::parse(const QByteArray &text, Kind kind)
{
    MimeList result;
    std::unique_ptr<GKeyFile, GKeyFileFree> keys(g_key_file_new());
    if (!g_key_file_load_from_data(keys.get(), text.constData(), gsize(text.size()), G_KEY_FILE_NONE, nullptr))
        return result;
    result.m_valid = true;
    // For the other two kinds the added and removed maps stay empty, even if the text has such
    // groups.
    const bool tweaks = kind == Kind::Mimeapps || kind == Kind::Cache;
    auto take = [&](const char *group, Map &into) {
        GStrvPtr types(g_key_file_get_keys(keys.get(), group, nullptr, nullptr));
        // A group the text lacks yields a null array, which leaves the map as it is.
        for (gchar **type = types.get(); type && *type; ++type) {
            const QByteArrayView name(*type);
            if (name.size() <= kSchemeTypePrefix.size() || !name.startsWith(kSchemeTypePrefix))
                continue;
            // NULL for a value that is no valid list (a bad escape): GIO skips that key.
            GStrvPtr ids(g_key_file_get_string_list(keys.get(), group, *type, nullptr, nullptr));
            if (!ids)
                continue;
            // A list that comes back with no IDs is still inserted, so ids() then returns a
            // pointer to an empty list, not null.
            IdList list;
            for (gchar **id = ids.get(); *id; ++id)
                list.emplace_back(*id);
            // A key given twice: the key-file reader answers the last value for both.
            into.insert(name.sliced(kSchemeTypePrefix.size()).toByteArray(), std::move(list));
        }
    };
    if (tweaks) {
        take(kind == Kind::Cache ? "MIME Cache" : "Added Associations", result.m_added);
        take("Removed Associations", result.m_removed);
    }
    take("Default Applications", result.m_defaults);
    return result;
}

const MimeList::Map &MimeList::map(Group group) const
{
    switch (group) {
    case Group::Defaults:
        return m_defaults;
    case Group::Added:
        return m_added;
    case Group::Removed:
        break;
    }
    return m_removed;
}

// The pointer leads into the map itself: it is good only until this list is assigned to or
// destroyed, as MimeListFile::refresh() does with its own.
const IdList *MimeList::ids(Group group, const QByteArray &scheme) const
{
    const Map &m = map(group);
    const auto it = m.constFind(scheme);
    return it == m.cend() ? nullptr : &*it;
}

QList<QByteArray> MimeList::schemes(Group group) const
{
    return map(group).keys();
}

int MimeList::groupsNaming(const QByteArray &scheme) const
{
    return int(m_defaults.contains(scheme)) + int(m_added.contains(scheme)) + int(m_removed.contains(scheme));
}

void MimeList::differences(const MimeList &before, const MimeList &after, QSet<QByteArray> &defaults,
                           QSet<QByteArray> &associations)
{
    // The first pass finds keys dropped or changed, the second those only `b` has. Order counts:
    // "a;b" against "b;a" differs. The sets are added to, not cleared.
    auto compare = [](const Map &a, const Map &b, QSet<QByteArray> &into) {
        for (auto it = a.cbegin(); it != a.cend(); ++it) {
            const auto other = b.constFind(it.key());
            if (other == b.cend() || *other != *it)
                into.insert(it.key());
        }
        for (auto it = b.cbegin(); it != b.cend(); ++it) {
            if (!a.contains(it.key()))
                into.insert(it.key());
        }
    };
    compare(before.m_defaults, after.m_defaults, defaults);
    compare(before.m_added, after.m_added, associations);
    compare(before.m_removed, after.m_removed, associations);
}

bool MimeListFile::refresh()
{
    // Taken before the read: if the file changes in between, the older stamp is kept and the next
    // call can notice.
    const FileStamp now = FileStamp::of(path);
    if (read && now == stamp)
        return false;
    // Must be worked out before the stamp is overwritten. A file missing at the first look reports
    // no change; one that has since vanished does.
    const bool wasEmpty = !read || !stamp.exists;
    stamp = now;
    read = true;
    list = {};
    if (!now.exists || !now.isRegular)
        return !wasEmpty;
    // If the read fails, the list stays empty and invalid, and the call still reports a change.
    if (const std::optional<QByteArray> text = readRegularFile(path))
        list = MimeList::parse(*text, kind);
    return true;
}

} // namespace platform
