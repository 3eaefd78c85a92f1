/* Strings fixed when an executable is built, in one block of read-only data that the
 * packer's `build` fills in a prebuilt launcher image, and that vornix_add_build_settings
 * (cmake/VornixBuildSettings.cmake) defines for the executables this tree links itself.
 *
 * Layout (plain C, shared with the packer, which writes the block where it finds the
 * marker in the image): the 16-byte marker, then one slot per setting in the order of
 * BUILD_SETTINGS_SLOTS, each a fixed number of UTF-16 units holding the text and at
 * least one terminating 0 unit (the rest are zero as well). No padding: every slot is an
 * even number of bytes and the marker 16.
 *
 * Capacities, terminator included: names, version and hash get the 256 units that the
 * packer allows a name in the version block; path templates what a path buffer of the
 * launcher holds (4096 units).
 *
 * After the last slot: the 16-byte options marker, then the options, 16 bits of flags
 * (BUILD_OPTION_*), and the block's version, 16 bits, both little-endian. Images made before
 * the options existed end the block after its last slot: the packer writes options only
 * where it finds their marker there, and reads none elsewhere.
 *
 * The version is that of the block's layout, the kit format: BUILD_SETTINGS_VERSION, 1, is
 * the layout above. It sits where the options word had its upper 16 bits, zero in images
 * made before it was written, which read as version 1, as do images without options (their
 * slots are the same). Every later layout keeps the options marker followed by the options
 * and the version, wherever its slots put them: a packer finds the version by that marker
 * and refuses a kit whose version it does not write, rather than write at offsets of
 * another layout. The launcher reads its own block, linked with it, and needs no check.
 *
 * Adding a setting: one SLOT line and one accessor line here, one row on the packer's side
 * (packer/build_settings_writer.h). */
#ifndef VORNIX_FORMAT_SETTINGS_BLOCK_H
#define VORNIX_FORMAT_SETTINGS_BLOCK_H

#include <stdint.h>
#include <wchar.h>

#ifdef __cplusplus
extern "C" {
#endif

#define BUILD_SETTINGS_MARKER "VornixOnefileSet"
#define BUILD_SETTINGS_MARKER_LENGTH 16
#define BUILD_SETTINGS_NAME_UNITS (256 + 1)
#define BUILD_SETTINGS_TEMPLATE_UNITS 4096
#define BUILD_SETTINGS_OPTIONS_MARKER "VornixOnefileOpt"
#define BUILD_SETTINGS_VERSION 1

/* A failure that no standard stream can show is shown in a message box as well. */
#define BUILD_OPTION_ERROR_DIALOG 1u

/* SLOT(field, capacity in UTF-16 units, terminator included) */
#define BUILD_SETTINGS_SLOTS(SLOT)                           \
  SLOT(company_name, BUILD_SETTINGS_NAME_UNITS)          \
  SLOT(product_name, BUILD_SETTINGS_NAME_UNITS)          \
  SLOT(version, BUILD_SETTINGS_NAME_UNITS)               \
  SLOT(extraction_template, BUILD_SETTINGS_TEMPLATE_UNITS)   \
  SLOT(cache_template, BUILD_SETTINGS_TEMPLATE_UNITS)        \
  SLOT(payload_hash, BUILD_SETTINGS_NAME_UNITS)

struct build_settings_block {
  char marker[BUILD_SETTINGS_MARKER_LENGTH];
#define BUILD_SETTINGS_FIELD(field, units) uint16_t field[units];
  BUILD_SETTINGS_SLOTS(BUILD_SETTINGS_FIELD)
#undef BUILD_SETTINGS_FIELD
  char options_marker[BUILD_SETTINGS_MARKER_LENGTH];
  uint16_t options;
  uint16_t format_version;
};

#ifndef __cplusplus
/* The launcher's view: each setting as a NUL-terminated wide string. (The block is defined
 * in another translation unit, so no value is folded in at compile time: `build` changes
 * them after linking.) */
extern const struct build_settings_block build_settings;
#define build_company_name ((const wchar_t *)build_settings.company_name)
#define build_product_name ((const wchar_t *)build_settings.product_name)
#define build_version ((const wchar_t *)build_settings.version)
/* The path templates of the extraction folder and of the cache folder (empty: no cache). */
#define build_extraction_template ((const wchar_t *)build_settings.extraction_template)
#define build_cache_template ((const wchar_t *)build_settings.cache_template)
/* The payload's hash as hex text; empty when there is no cache. */
#define build_payload_hash ((const wchar_t *)build_settings.payload_hash)
#define build_options (build_settings.options)
#endif

#ifdef __cplusplus
}
#endif

#endif
