// What `info` tells about an Authenticode signature: whether the image's certificate table
// holds one, and who signed. Read with a small DER walk; nothing is verified here (that is
// the signing tools' job).
#ifndef VORNIX_RESOURCES_SIGNATURE_H
#define VORNIX_RESOURCES_SIGNATURE_H

#include <string>
#include <string_view>

#include "resources/pe_image.h"

namespace vornix::resources {

struct SignatureInfo {
  bool present = false;  // the certificate table holds at least one entry
  std::string signer;    // the signing certificate's subject, such as "C=DE, O=Example, CN=Me"
  std::string problem;   // why `signer` is empty: what could not be read
};

// Reads the first entry of the certificate table: for a PKCS#7 SignedData, the subject of
// the certificate that its first signer names by issuer and serial number. A signature that
// cannot be read is still `present`, with `problem` saying what stopped the walk. Throws
// an input Failure when the bytes are not a PE32+ image or the table lies outside the file.
SignatureInfo read_signature(const ImageBytes& bytes);
SignatureInfo read_signature(std::string_view bytes);

}  // namespace vornix::resources

#endif
