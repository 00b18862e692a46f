#pragma once
// Private to platform/: the GIO index behind UrlSchemeRegistry. No GLib header appears here.
