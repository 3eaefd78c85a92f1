/* The image locator of the kit's prebuilt launcher image: no payload yet. `vornix-onefile
 * build` finds it by its marker and writes the RVA of the payload it adds. */
#include "payload/embedded_payload.h"

const struct payload_image_locator payload_image_locator = {PAYLOAD_IMAGE_LOCATOR_MARKER, 0, 0};
