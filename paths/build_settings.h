/* Strings fixed when an executable is built: the company and product names (the same
 * values as CompanyName and ProductName of its version block) and the version string,
 * which serves {VERSION}, {FILE_VERSION} and {PRODUCT_VERSION} alike; and where the
 * application runs from: the per-run extraction-folder template, the cache-folder template
 * (empty: no cache; at most 4095 units each) and the payload's content hash as hex text
 * (empty without a cache; at most 255 units), which a cache's completion record must hold.
 *
 * The definitions are not in any library: every executable that expands templates gets
 * them from the translation unit that vornix_add_build_settings
 * (cmake/VornixBuildSettings.cmake) generates for it, so one build sets them in one place. */
#ifndef VORNIX_PATHS_BUILD_SETTINGS_H
#define VORNIX_PATHS_BUILD_SETTINGS_H

#include <wchar.h>

#ifdef __cplusplus
extern "C" {
#endif

extern const wchar_t build_company_name[];
extern const wchar_t build_product_name[];
extern const wchar_t build_version[];
extern const wchar_t build_extraction_template[];
extern const wchar_t build_cache_template[];
extern const wchar_t build_payload_hash[];

#ifdef __cplusplus
}
#endif

#endif
