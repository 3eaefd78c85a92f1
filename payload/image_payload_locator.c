/* The image locator of the kit's prebuilt launcher image: no payload yet. `vornix-onefile
 * build` finds it by its marker and writes where the payload it adds lies. */
#include "format/payload_locator.h"

const struct payload_image_locator payload_image_locator = {
    PAYLOAD_IMAGE_LOCATOR_MARKER, 0, PAYLOAD_LOCATOR_VERSION, 0};
