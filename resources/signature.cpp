/*
 * Names the signer of a PE image from its certificate table, without checking the signature
 * itself. read_signature finds the table, copies it and checks the first entry's header, then
 * signer_subject walks the PKCS#7 data to the first signer's issuer and serial number. subject_of
 * looks for the certificate carrying both, and name_text turns its subject into text. The take
 * functions consume their view from the front, so the calls must follow the order in which the
 * fields are stored. A Failure during the walk ends up in `problem`, while a table outside the
 * file throws to the caller.
 */
#include "resources/signature.h"

#include <cstdint>
#include <cstdio>
#include <optional>

#include "resources/failure.h"
#include "resources/pe_image.h"

namespace vornix::resources {
namespace {

constexpr std::uint16_t kWinCertificatePkcsSignedData = 0x0002;
// 1.2.840.113549.1.7.2, pkcs7-signedData, as its DER content bytes.
constexpr std::string_view kSignedDataOid("\x2A\x86\x48\x86\xF7\x0D\x01\x07\x02", 9);

// Tags are compared as whole bytes, so the constructed bit 0x20 is part of the value: SEQUENCE is
// number 0x10 and appears as 0x30, SET is 0x11 and appears as 0x31.
constexpr std::uint8_t kInteger = 0x02;
constexpr std::uint8_t kOid = 0x06;
constexpr std::uint8_t kSequence = 0x30;
constexpr std::uint8_t kSet = 0x31;
constexpr std::uint8_t kContext0 = 0xA0;  // [0], constructed

// Both views point into the buffer being walked, so an Element is valid only as long as that
// buffer; read_signature keeps it alive for the whole walk.
struct Element {
  std::uint8_t tag = 0;
  std::string_view content;
  std::string_view whole;  // tag, length and content, for comparing names byte for byte
};

// Takes the DER element at the front of `in`. Only what Authenticode signatures use is
// accepted: one-byte tags and definite lengths of up to four bytes.
Element take(std::string_view& in, const char* what) {
  if (in.size() < 2) throw Failure(Failure::input, std::string(what) + " is cut off");
  Element element;
  element.tag = static_cast<std::uint8_t>(in[0]);
  // Five set low bits mean that the tag number continues in further bytes, which would shift the
  // length byte read below.
  if ((element.tag & 0x1F) == 0x1F) throw Failure(Failure::input, std::string(what) + " has a multi-byte tag");
  std::uint64_t length = static_cast<std::uint8_t>(in[1]);
  std::size_t header = 2;
  // With the high bit set, the low seven bits count the length bytes that follow: 82 01 0A gives
  // count 2, length 0x010A = 266 and header 4. A count of 0 would be BER's indefinite form.
  if (length & 0x80) {
    const std::size_t count = length & 0x7F;
    if (count == 0 || count > 4 || in.size() < 2 + count) {
      throw Failure(Failure::input, std::string(what) + " has a length that DER does not allow");
    }
    length = 0;
    for (std::size_t i = 0; i < count; ++i) length = length << 8 | static_cast<std::uint8_t>(in[2 + i]);
    header += count;
  }
  // The checks above guarantee that `header` is at most in.size(), so this subtraction cannot
  // wrap.
  if (length > in.size() - header) throw Failure(Failure::input, std::string(what) + " runs past its end");
  element.content = in.substr(header, length);
  element.whole = in.substr(0, header + length);
  // The view advances only after every check has passed, so a throw leaves it where it was.
  in.remove_prefix(header + length);
  return element;
}

// For a field that must be there. The element is already consumed when a wrong tag throws, so this
// cannot be used to probe for an optional field; take_if does that.
Element take(std::string_view& in, std::uint8_t tag, const char* what) {
  Element element = take(in, what);
  if (element.tag != tag) {
    char text[8];
    std::snprintf(text, sizeof text, "0x%02X", element.tag);
    throw Failure(Failure::input, std::string(what) + " has the tag " + text);
  }
  return element;
}

// Looks at the tag before consuming anything, so an absent field leaves `in` untouched for the
// next take. An empty view counts as absent, but a matching tag with a bad length still throws.
std::optional<Element> take_if(std::string_view& in, std::uint8_t tag, const char* what) {
  if (in.empty() || static_cast<std::uint8_t>(in[0]) != tag) return std::nullopt;
  return take(in, what);
}

// Each number is stored in groups of seven bits, and a set high bit means that more follow: 86 F7
// 0D is 6 * 16384 + 119 * 128 + 13 = 113549.
std::string dotted_oid(std::string_view content) {
  std::string text;
  std::uint64_t value = 0;
  bool first = true;
  for (const char c : content) {
    value = value << 7 | (static_cast<std::uint8_t>(c) & 0x7F);
    if (static_cast<std::uint8_t>(c) & 0x80) continue;
    if (first) {
      // The first number packs two parts as 40 * first + second. Only a first part of 2 may have a
      // second part above 39, so everything from 80 up belongs to it: 0x55 = 85 gives "2.5".
      const std::uint64_t top = value < 40 ? 0 : value < 80 ? 1 : 2;
      text = std::to_string(top) + "." + std::to_string(value - 40 * top);
      first = false;
    } else {
      text += "." + std::to_string(value);
    }
    value = 0;
  }
  return text;
}

std::string attribute_name(const std::string& oid) {
  static const struct {
    const char* oid;
    const char* name;
  } kNames[] = {
      {"2.5.4.3", "CN"},  {"2.5.4.6", "C"},   {"2.5.4.7", "L"},
      {"2.5.4.8", "ST"},  {"2.5.4.10", "O"},  {"2.5.4.11", "OU"},
      {"2.5.4.5", "serialNumber"}, {"1.2.840.113549.1.9.1", "emailAddress"},
  };
  for (const auto& known : kNames) {
    if (oid == known.oid) return known.name;
  }
  // An attribute type without a short name keeps its dotted number, so it still shows in the
  // subject.
  return oid;
}

// Appends one code point as UTF-8. Controls up to 0xFF become an escape, so a line feed is written
// as "\x0A"; surrogates and values above U+10FFFF become "?".
void append_code_point(std::string& out, char32_t c) {
  if (c < 0x20 || c == 0x7F || (c >= 0x80 && c < 0xA0) || c > 0x10FFFF || (c >= 0xD800 && c < 0xE000)) {
    char escape[12];
    std::snprintf(escape, sizeof escape, "\\x%02X", static_cast<unsigned>(c & 0xFF));
    out += c > 0xFF ? "?" : escape;
  } else if (c < 0x80) {
    out += static_cast<char>(c);
  } else if (c < 0x800) {
    // The shift binds tighter than the or: U+00E9 gives 0xC0 | 3 = C3, then 0x80 | 0x29 = A9.
    out += static_cast<char>(0xC0 | c >> 6);
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    out += static_cast<char>(0xE0 | c >> 12);
    out += static_cast<char>(0x80 | (c >> 6 & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | c >> 18);
    out += static_cast<char>(0x80 | (c >> 12 & 0x3F));
    out += static_cast<char>(0x80 | (c >> 6 & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  }
}

// A directory string as UTF-8: UTF8String is taken as it is, BMPString and UniversalString
// are big-endian code units, and the older string types are read one byte per character.
std::string attribute_value(const Element& value) {
  std::string text;
  const std::string_view bytes = value.content;
  switch (value.tag) {
    case 0x0C:  // UTF8String
      for (const char c : bytes) {
        // Without the cast, bytes from 0x80 up would be negative where char is signed and would be
        // escaped as controls.
        if (static_cast<std::uint8_t>(c) < 0x20 || c == 0x7F) {
          append_code_point(text, static_cast<std::uint8_t>(c));
        } else {
          text += c;
        }
      }
      return text;
    case 0x1E:  // BMPString
      // Stepping by whole pairs drops an odd last byte. Each unit is converted alone, so a
      // surrogate half comes out as "?".
      for (std::size_t i = 0; i + 1 < bytes.size(); i += 2) {
        append_code_point(text, static_cast<char32_t>(static_cast<std::uint8_t>(bytes[i]) << 8 |
                                                      static_cast<std::uint8_t>(bytes[i + 1])));
      }
      return text;
    case 0x1C:  // UniversalString
      for (std::size_t i = 0; i + 3 < bytes.size(); i += 4) {
        char32_t c = 0;
        for (std::size_t k = 0; k < 4; ++k) c = c << 8 | static_cast<std::uint8_t>(bytes[i + k]);
        append_code_point(text, c);
      }
      return text;
    default:  // PrintableString, IA5String, TeletexString and the like
      // A byte such as 0xE9 is read as U+00E9 and becomes two bytes of UTF-8. The cast prevents
      // sign extension, which would turn it into a huge value and so into "?".
      for (const char c : bytes) append_code_point(text, static_cast<std::uint8_t>(c));
      return text;
  }
}

// A Name in the order the certificate stores it: "KEY=value" joined by ", ".
std::string name_text(std::string_view name) {
  std::string text;
  while (!name.empty()) {
    std::string_view rdn = take(name, kSet, "a name's part").content;
    // One part of a name is a SET that may hold several attributes; they are joined with the same
    // ", " as separate parts.
    while (!rdn.empty()) {
      std::string_view pair = take(rdn, kSequence, "a name's attribute").content;
      const std::string oid = dotted_oid(take(pair, kOid, "a name's attribute type").content);
      const Element value = take(pair, "a name's attribute value");
      if (!text.empty()) text += ", ";
      text += attribute_name(oid) + "=" + attribute_value(value);
    }
  }
  return text;
}

// The subject of the certificate in `certificates` whose issuer and serial number are these.
std::string subject_of(std::string_view certificates, std::string_view issuer, std::string_view serial) {
  while (!certificates.empty()) {
    const Element certificate = take(certificates, "a certificate");
    if (certificate.tag != kSequence) continue;  // other certificate choices carry no subject here
    std::string_view outer = certificate.content;
    std::string_view tbs = take(outer, kSequence, "a certificate's body").content;
    // The version is optional and sits before the serial number. It has to be stepped over when
    // present, or the next take would meet the wrong tag.
    take_if(tbs, kContext0, "a certificate's version");
    const Element serial_number = take(tbs, kInteger, "a certificate's serial number");
    take(tbs, kSequence, "a certificate's signature algorithm");
    const Element certificate_issuer = take(tbs, kSequence, "a certificate's issuer");
    take(tbs, kSequence, "a certificate's validity");
    const Element subject = take(tbs, kSequence, "a certificate's subject");
    // Tag, length and content must all match byte for byte, so the same name encoded with another
    // string type does not match.
    if (serial_number.whole != serial || certificate_issuer.whole != issuer) continue;
    const std::string text = name_text(subject.content);
    // An empty text would leave both `signer` and `problem` empty for an image that is signed.
    if (text.empty()) throw Failure(Failure::input, "the signer's certificate has an empty subject");
    return text;
  }
  throw Failure(Failure::input, "the signature holds no certificate of its signer");
}

// Bytes after the outer SEQUENCE are not looked at, so padding at the end of the table entry does
// no harm.
std::string signer_subject(std::string_view pkcs7) {
  std::string_view content_info = take(pkcs7, kSequence, "the signature").content;
  if (take(content_info, kOid, "the signature's content type").content != kSignedDataOid) {
    throw Failure(Failure::input, "the signature is not a PKCS#7 SignedData");
  }
  // The [0] tag is an explicit wrapper around the SignedData SEQUENCE, hence two takes for one
  // value.
  std::string_view explicit_content = take(content_info, kContext0, "the signed data").content;
  std::string_view signed_data = take(explicit_content, kSequence, "the signed data").content;
  take(signed_data, kInteger, "the signed data's version");
  take(signed_data, kSet, "the digest algorithms");
  take(signed_data, kSequence, "the signed content");
  const std::optional<Element> certificates = take_if(signed_data, kContext0, "the certificates");
  // 0xA1 is [1], constructed. The lists are not used, but must be consumed to reach the signer
  // infos.
  take_if(signed_data, 0xA1, "the revocation lists");
  std::string_view signers = take(signed_data, kSet, "the signer infos").content;
  std::string_view signer = take(signers, kSequence, "the first signer info").content;
  take(signer, kInteger, "the signer info's version");
  // A signer named by key identifier has a context tag here instead of a SEQUENCE, which take_if
  // reports as absent, allowing a clearer message than a wrong tag.
  std::optional<Element> issuer_and_serial = take_if(signer, kSequence, "the signer's issuer and serial number");
  if (!issuer_and_serial) throw Failure(Failure::input, "the signer is named by key identifier, not by issuer and serial number");
  std::string_view id = issuer_and_serial->content;
  const Element issuer = take(id, kSequence, "the signer's issuer");
  const Element serial = take(id, kInteger, "the signer's serial number");
  if (!certificates) throw Failure(Failure::input, "the signature carries no certificates");
  return subject_of(certificates->content, issuer.whole, serial.whole);
}

}  // namespace

// The temporary MemoryImageBytes lives until the end of the full expression, so it outlasts the
// call that reads from it.
SignatureInfo read_signature(std::string_view bytes) { return read_signature(MemoryImageBytes(bytes)); }

SignatureInfo read_signature(const ImageBytes& bytes) {
  const PeFieldOffsets offsets = pe_field_offsets(bytes);
  SignatureInfo info;
  // An unsigned image is an ordinary result: `present` stays false and `problem` stays empty.
  if (offsets.certificate_table_offset == 0 || offsets.certificate_table_size == 0) return info;
  // The sum is made in 64 bits because two large 32-bit header values could wrap and pass the
  // check.
  if (std::uint64_t{offsets.certificate_table_offset} + offsets.certificate_table_size > bytes.size()) {
    throw Failure(Failure::input, "the certificate table (" + std::to_string(offsets.certificate_table_size) +
                        " bytes at byte " + std::to_string(offsets.certificate_table_offset) +
                        ") runs past the end of the file (" + std::to_string(bytes.size()) + " bytes)");
  }
  info.present = true;
  // This string owns the bytes that every view of the walk refers to. The result holds its own
  // strings, so nothing points here after the return.
  const std::string table_bytes = bytes.read(offsets.certificate_table_offset, offsets.certificate_table_size);
  const std::string_view table = table_bytes;
  // WIN_CERTIFICATE: dwLength (header included), wRevision, wCertificateType, the data.
  const auto le = [&](std::size_t at, std::size_t count) {
    std::uint32_t value = 0;
    for (std::size_t i = count; i-- > 0;) value = value << 8 | static_cast<std::uint8_t>(table[at + i]);
    return value;
  };
  // The size test comes first because `le` does not check its range. A length of at least 8 also
  // keeps the subtraction below from wrapping.
  if (table.size() < 8 || le(0, 4) < 8 || le(0, 4) > table.size()) {
    info.problem = "the certificate table's first entry does not fit in it";
  } else if (le(6, 2) != kWinCertificatePkcsSignedData) {
    info.problem = "the first certificate is of type " + std::to_string(le(6, 2)) + ", not PKCS#7 SignedData";
  } else {
    try {
      info.signer = signer_subject(table.substr(8, le(0, 4) - 8));
    } catch (const Failure& unreadable) {  // a structure the walk cannot follow
      info.problem = unreadable.what();
    }
  }
  return info;
}

}  // namespace vornix::resources
