/* Strings fixed when an executable is built: the company and product names (the same
 * values as CompanyName and ProductName of its version block) and the version string,
 * which serves {VERSION}, {FILE_VERSION} and {PRODUCT_VERSION} alike.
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

#ifdef __cplusplus
}
#endif

#endif
