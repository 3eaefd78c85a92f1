// vornix-onefile build: a launcher executable from an application and its files, or from a
// payload file made by any tool.
#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "packer/command_support.h"
#include "packer/file_access.h"
#include "packer/inputs.h"
#include "packer/first_entry_check.h"
#include "packer/kit.h"
#include "packer/launcher_builder.h"
#include "packer/name_audit.h"
#include "packer/container_inspection.h"
#include "packer/payload_source.h"
#include "packer/run_location.h"
#include "packer/text.h"
#include "format/container.h"
#include "resources/failure.h"
#include "resources/icon_file.h"

namespace vornix::packer {

namespace fs = std::filesystem;

namespace {

// Printed as it stands when parse reports -h or --help. It is a raw string, so backslashes and
// quotes need no escapes, and a closing parenthesis directly followed by a double quote would end
// it early. The defaults it names, such as the company, the product and the version, are typed
// here by hand, so a change to one of the constants has to be made here as well.
const char* const kBuildHelp = R"(Usage: vornix-onefile build APP [INPUT...] -o OUTPUT [OPTIONS]
       vornix-onefile build --payload PAYLOAD -o OUTPUT [OPTIONS]

Builds the launcher executable OUTPUT: a 64-bit Windows GUI program (a console program with
--console) that carries a payload, unpacks it into a fresh folder
under %TEMP% when started (or the folder that --extract-dir names), runs the application
from there and removes the folder at the end. With --cache it unpacks the payload once into
a cache folder and every later start runs from there.

The payload is either packed here from the application library APP and the INPUT folders
and files, exactly as "vornix-onefile pack --help" describes (the same rules, order and
options; OUTPUT is never packed), or taken from the payload file PAYLOAD, which any tool may
have written ("WUZ" and the Zstandard stream). A PAYLOAD without the magic "WUZ" is refused;
other defects are reported as warnings, as verify reports them, and the launcher is built
all the same (it will report them when it runs). Names are checked as verify checks them:
a PAYLOAD with a name that the launcher would refuse or write unsafely (such as "..\x" or
"C:\x", which would leave its folder) is refused, each such name reported, unless
--allow-unsafe-names is given.

Every launcher gets the same header settings: GUI subsystem 6.0 (console with --console, its
CheckSum then set to match), DllCharacteristics 0x8160 (high-entropy ASLR, relocatable,
DEP-compatible, terminal-server aware), a main-thread stack of 0x968000 bytes reserved and
0x1000 committed, no link time stamp; the application
manifest (common controls 6.0, asInvoker, long paths, Windows Vista to 10); an icon group
of seven PNG images of 16 to 256 pixels; and a version block whose CompanyName, ProductName
(also FileDescription) and FileVersion/ProductVersion come from the options below, and
whose OriginalFilename and InternalName are OUTPUT's file name with and without ".exe". The
same company, product and version are what the launcher's {COMPANY}, {PRODUCT} and
{VERSION} template tokens expand to.

A payload of up to 1 GiB (1073741824 bytes) lies in the image's read-only data and is read
in place; a larger one lies after the image, outside it (Windows loads no image of 2 GiB or
more), and the launcher reads it from its own file. Payloads of any size work, but an
executable that ends less than 1 MiB below 4 GiB cannot be signed (the signature's
certificate table lies at its end, at a 32-bit offset): with --sign it is refused before
anything is written, and without, build says so in a note.

The same inputs and options give the same bytes, wherever the files lie (a signature
differs, as it records when it was made); an OUTPUT of another file name changes only the
two names in the version block (and the sizes and offsets that follow from their length,
and the image checksum). OUTPUT is written (and signed) under a temporary name and then
renamed into place: a failed build leaves no file at OUTPUT, and an existing OUTPUT stays
as it was. An existing OUTPUT that is not a regular file (a folder, device, named pipe or
socket) is refused and left as it is, and so is one inside an input folder that is not a
payload or executable that vornix-onefile built. Every file build reads (APP, inputs, icons,
the kit's kit.txt and image, PAYLOAD) is opened without blocking and must be a regular file;
the kit's image must be a launcher that no build has touched ("... is not a launcher kit").
APP must be a 64-bit x86-64 DLL that exports run_code ("... is not a Windows library: ..."
says what it is instead) or, in program mode, a 64-bit x86-64 program whose name ends in
.exe (any case; "... is not a 64-bit Windows program: ..." otherwise), which the launcher
starts as its child in place of itself; a PAYLOAD whose first entry is not what its name
says gets a warning.

Options:
  -o, --output OUTPUT      the executable to write (required), such as MyApp.exe
  --payload PAYLOAD        embed this payload file instead of packing APP and INPUTs
  --declared-length N      with --payload: the bytes after the magic that the launcher may
                           read (default: the rest of the file); at most the file's size
                           minus 3
  --allow-unsafe-names     with --payload: build even when names are unsafe (warnings
                           only), for tests only: such a launcher refuses the name when it
                           runs
  --company TEXT           company name (default "Vornix")
  --product TEXT           product name (default "Vornix Onefile Application")
  --version A.B.C.D        version, four numbers of 0 to 65535 without leading zeros
                           (default 27.1.0.0)
  --icon FILE              the icon: one .ico file, or seven PNG files (give --icon once for
                           each), 8-bit RGBA and square, one each of 16, 24, 32, 48, 64, 128
                           and 256 pixels (default: the project's own icon)
  --console                a console program: started from a console, it keeps it until the
                           application ends, which writes there; Ctrl+C, Ctrl+Break and
                           closing the console still remove the extraction folder
  --error-dialog           when the launcher fails (a damaged payload, a full disk, an
                           application it cannot load) and the standard stream of its
                           message is missing (no handle, or one of no known file type), as
                           when started from the desktop, it also shows the message in a
                           message box titled with the product name, and ends once the box
                           is closed; one box per failed run, none where no one could see
                           it (a service's hidden window station). Needs the kit of this
                           packer
  --sign PKCS12            sign OUTPUT (Authenticode, SHA-256) with the certificate, its
                           chain and private key in the PKCS#12 file, using osslsigncode from
                           the PATH (on Windows, signtool when osslsigncode is missing)
  --sign-password-env VAR  with --sign: the PKCS#12 password is in the environment variable
                           VAR (default: no password); it never goes on a command line
  --sign-timestamp URL     with --sign: have the signature time-stamped by this RFC 3161
                           time-stamp server
  --extract-dir TEMPLATE   the folder each run unpacks into and removes at the end
                           (default "{TEMP}\onefile_{PID}_{TIME_US}_{RANDOM}"): an absolute
                           path that begins with {TEMP}, {HOME}, {CACHE_DIR}, a drive or a
                           share, made of the tokens {TEMP}, {HOME}, {CACHE_DIR}, {PID},
                           {RANDOM}, {TIME_US}, {TIME}, {COMPANY}, {PRODUCT}, {VERSION},
                           {FILE_VERSION}, {PRODUCT_VERSION} and text that Windows allows in
                           paths, with {RANDOM}, or {PID} with {TIME_US} or {TIME}, so that two
                           runs never share a folder; no "." or ".." folder, also once the
                           company, product and version are put in, which may then hold no
                           '\', '/' or ':'
  --cache                  unpack once per payload into a cache folder that every later run
                           checks (each file there with its recorded size) and reuses; the
                           folder is never removed by the launcher. Default folder:
                           "{CACHE_DIR}\{COMPANY}\{PRODUCT}\{VERSION}-<the first 16 hex
                           digits of the payload's SHA-256>"
  --cache-dir TEMPLATE     with --cache: the cache folder instead, a template as for
                           --extract-dir but without {PID}, {RANDOM}, {TIME_US} or {TIME};
                           "-<the first 16 hex digits of the payload's SHA-256>" is added
                           to its end, so that two payloads never share a folder. One that
                           does not begin with {CACHE_DIR} or {HOME} lies outside your own
                           profile: build warns that others may plant a cache there
  --kit DIR                the launcher kit to build from (default: $VORNIX_ONEFILE_KIT, else
                           share/vornix-onefile/kit beside this program's bin folder, else
                           a folder named kit beside this program, else the kit of the
                           build tree this program was built in)
  --level N, --window-log N, --threads N
                           compression, when packing (see "vornix-onefile pack --help")
  -h, --help               show this help

For tests only:
  --payload-placement-threshold N
                           place a payload of more than N bytes after the image instead of
                           1 GiB, so that the placement after the image can be tried on
                           small payloads

The executable is made from the kit's prebuilt launcher image by writing bytes: no
compiler, linker or other program is run, except the signing tool with --sign. With --sign,
a missing signing tool, a PKCS#12 file that cannot be read or opened with the password, or a
failing time-stamp server stops the build before anything is written at OUTPUT. While
compressing, a progress line is shown on standard error if it is a terminal.

Packing takes as much memory as "vornix-onefile pack --help" tells; the payload is then
copied into OUTPUT in pieces, so its size does not add to that. Interrupted (SIGHUP, SIGINT,
SIGQUIT or SIGTERM), build removes its temporary folder and file and exits with status 128
plus the signal's number (129, 130, 131 or 143). With --sign the PKCS#12 password reaches
osslsigncode through a pipe (on Windows, a private file removed right after).

Exit status: 0 built; 1 usage error, including a malformed --company, --product, --version,
--extract-dir or --cache-dir, or a company, product or version that --cache cannot use as a
folder name, or an OUTPUT name, or an option given twice, or an OUTPUT that is APP or an
INPUT, is not a regular file, or lies in an input folder and was not built by vornix-onefile;
2 refused input (a file, one that is not a regular file, an APP that is no such library, a
payload without magic or with
unsafe names, an icon that is not one), a missing or broken kit or one whose image is a built
launcher, --error-dialog with a kit older than the option, a signing tool that fails, or a file that cannot be read or written (with the
system's reason); 3 a fault of vornix-onefile itself; 129, 130, 131 or 143 interrupted.
)";

// Fallbacks that run_build hands to parsed.value for --company and --product. The help text spells
// out the same words.
constexpr const char* kDefaultCompany = "Vornix";
constexpr const char* kDefaultProduct = "Vornix Onefile Application";

// Accepts plain decimal digits only: an empty text, a sign, a space or a unit such as "1M" is a
// usage error. The limit of 19 digits rules out overflow without a check at each step, as the
// largest such number, 9999999999999999999, is below 2^64 (about 1.8 * 10^19). It also leaves room
// for the few bytes of the magic that callers add to a declared length.
std::uint64_t byte_count_option(const std::string& option, const std::string& text) {
  std::uint64_t value = 0;
  bool valid = !text.empty() && text.size() <= 19;
  // Once valid is false it stays false, and value stops growing. "12a" gives 1, then 12, then
  // fails at the letter; a text of 20 digits starts out invalid, so nothing is ever added up that
  // could wrap.
  for (char c : text) {
    valid = valid && c >= '0' && c <= '9';
    if (valid) value = value * 10 + static_cast<std::uint64_t>(c - '0');
  }
  if (!valid) throw Failure(Failure::usage, option + " needs a byte count, not '" + text + "'");
  return value;
}

// The number of files picks the source: none gives the project's own icon, one is judged by its
// content, and several are taken as a set of PNG images. Paths arrive as UTF-8 text, hence u8path.
std::string icon_bytes(const std::vector<std::string>& files) {
  if (files.empty()) return resources::default_icon_ico();
  std::vector<fs::path> paths;
  for (const std::string& file : files) paths.push_back(fs::u8path(file));
  if (paths.size() == 1) {
    // The first eight bytes decide, not the file's extension: anything but the PNG signature goes
    // to the .ico check. substr yields fewer bytes for a shorter file instead of throwing, so an
    // empty or tiny file is handled by that check too. A single PNG falls through and is held to
    // the rules for the set of PNG files.
    const std::string head = read_whole_file(paths[0]).substr(0, 8);
    if (head != "\x89PNG\r\n\x1a\n") return resources::checked_ico(paths[0], read_whole_file);
  }
  return resources::icon_from_pngs(paths, read_whole_file);
}

// What the launcher will meet in a payload from elsewhere: no magic refuses it, and so do
// unsafe names unless allowed; any other defect, a first entry that is no library among
// them, is a warning. Returns the number of
// entries before a defect.
std::uint64_t check_payload_file(const fs::path& path, std::optional<std::uint64_t> declared_length,
                                 bool allow_unsafe_names, Console& console) {
  const PayloadSource source = load_payload_source(path);
  // The loader also takes executables, so this is where one given as PAYLOAD is turned away,
  // before its entries are inspected. PAYLOAD_MAGIC is joined to the text beside it by the
  // compiler, which works only while it is a string literal macro.
  if (source.image) {
    throw Failure(Failure::input, display_path(path), "is an executable; give a payload file (\"" PAYLOAD_MAGIC
                      "\" and the compressed stream)");
  }
  // An empty size means the whole file. The option counts the bytes after the magic while the
  // inspection counts from the start of the file, so with a magic of 3 bytes a declared length of
  // 100 becomes 103.
  std::optional<std::uint64_t> size;
  if (declared_length) size = *declared_length + PAYLOAD_MAGIC_LENGTH;
  // The two visitors form a chain: the inspection is given only library, which was built on
  // auditor, and both are asked for their findings afterwards. One pass over the payload therefore
  // serves the name audit and the check of the first entry.
  NameAuditVisitor auditor(console);  // the report counts the records
  FirstEntryCheck library(auditor);
  const PayloadReport report = inspect_source(source, library, size);
  // defect is null when the payload is sound, so that is tested before strcmp reads it. The
  // messages are compared by content, not by address. Only a missing header ends the build here.
  if (report.defect != nullptr && std::strcmp(report.defect, PAYLOAD_MESSAGE_NO_HEADER) == 0) {
    throw Failure(Failure::input, display_path(path), "is not a payload file: " + report.detail);
  }
  // There is no return after this warning: unsafe names that were met before the defect must still
  // be able to refuse the payload below.
  if (report.defect != nullptr) {
    print_problem(console, "warning: " + display_path(path) + ": the launcher will report \"" +
                               report.defect + "\": " + report.detail);
  }
  // An empty text means that the first entry is what its name says.
  if (const std::string problem = library.problem(); !problem.empty()) {
    print_problem(console, "warning: " + display_path(path) + ": its first entry " + problem +
                               "; the launcher cannot start it");
  }
  // This comes after the whole inspection, so one failure carries the count of every unsafe name
  // met, and the warnings its message points to are already out. With --allow-unsafe-names the
  // count is ignored and the build goes on.
  if (auditor.unsafe_names() != 0 && !allow_unsafe_names) {
    throw Failure(Failure::input, display_path(path), std::to_string(auditor.unsafe_names()) +
                      (auditor.unsafe_names() == 1 ? " name is" : " names are") +
                      " unsafe (see the warnings above); the launcher would refuse it");
  }
  return report.records;
}

// The run location's templates, checked before anything is written; the cache folder's
// hash is filled in once the payload is known.
RunLocation run_location_options(const ParsedArgs& parsed, const resources::ExecutableSettings& settings,
                                 Console& console) {
  // Both templates stay empty unless their option is given. run_build relies on that: an empty
  // cache_template together with --cache is its sign to use the default cache folder.
  RunLocation location;
  const bool cache = parsed.has("cache");
  // Past these two checks --cache-dir implies --cache, and --extract-dir implies that there is no
  // cache, so at most one of the two blocks below runs and neither has to test for --cache again.
  if (parsed.has("cache-dir") && !cache) throw Failure(Failure::usage, "--cache-dir applies only with --cache");
  if (parsed.has("extract-dir") && cache) {
    throw Failure(Failure::usage, "--extract-dir and --cache exclude each other: a cached launcher runs from its "
                     "cache folder (name it with --cache-dir)");
  }
  if (parsed.has("extract-dir")) {
    location.extraction_template = parsed.value("extract-dir");
    // Two stages: the template's own form first, then the result of putting the company, product
    // and version in. The first call is not given the settings, so a template with {PRODUCT} can
    // pass it and still be refused by the second, for instance when the product is "A/B". The
    // second runs only on a well-formed template, so the user sees one problem at a time.
    std::string problem = template_problem(location.extraction_template, TemplateUse::per_run);
    if (problem.empty()) problem = template_expansion_problem(location.extraction_template, settings);
    if (!problem.empty()) throw Failure(Failure::usage, "--extract-dir \"" + location.extraction_template + "\" " + problem);
  }
  if (parsed.has("cache-dir")) {
    location.cache_template = parsed.value("cache-dir");
    // The folder's name gets the payload's hash at its end, as the default's does, so that
    // two payloads never share one folder: the template must have room for it.
    std::string problem = template_problem(location.cache_template, TemplateUse::cache);
    // The payload does not exist yet when packing, so its hash is unknown here. Zeros in the same
    // number stand in for the digits: with 16 of them the tested text is 17 characters longer than
    // the template, just as the final one will be. If the suffix that run_build appends changes,
    // this one must change with it.
    if (problem.empty()) {
      problem = template_problem(location.cache_template + "-" + std::string(kCacheNameHashDigits, '0'), TemplateUse::cache);
    }
    if (problem.empty()) problem = template_expansion_problem(location.cache_template, settings);
    if (!problem.empty()) throw Failure(Failure::usage, "--cache-dir \"" + location.cache_template + "\" " + problem);
    if (!template_in_own_profile(location.cache_template)) {
      print_problem(console, "warning: --cache-dir \"" + location.cache_template +
                                 "\" lies outside your own profile ({CACHE_DIR} or {HOME}): another user "
                                 "who can write there could plant or replace the cache; the launcher then "
                                 "refuses it and unpacks into a folder of its own, so the cache may not be "
                                 "reused");
    }
  }
  return location;
}

// The bytes the launcher may read: the magic and the declared input, at most the whole file.
std::uint64_t hashed_length(const fs::path& payload, std::optional<std::uint64_t> declared_length) {
  // With the error_code form a failure comes back in ec and is turned into a Failure that names
  // the payload; size must not be used before ec has been looked at.
  std::error_code ec;
  const std::uint64_t size = files::file_size(payload, ec);
  if (ec) throw Failure(Failure::input, display_path(payload), "cannot be read: " + ec.message());
  if (!declared_length) return size;
  // For a file of 5000 bytes and a magic of 3, a declared length of 100 gives 103, and one of 9000
  // gives 5000. The sum cannot wrap, because byte_count_option lets through at most 19 digits.
  return std::min<std::uint64_t>(size, *declared_length + PAYLOAD_MAGIC_LENGTH);
}

// --sign and its companions; checked, with the tool looked up, before any work is done.
std::optional<LauncherBuild::Signing> signing_options(const ParsedArgs& parsed, const std::string& product) {
  // No value returned means that the launcher stays unsigned. The companion options are refused
  // without --sign, so that nobody who gave a password variable or a time-stamp server takes an
  // unsigned result for a signed one.
  if (!parsed.has("sign")) {
    for (const char* companion : {"sign-password-env", "sign-timestamp"}) {
      if (parsed.has(companion)) throw Failure(Failure::usage, std::string("--") + companion + " applies only with --sign");
    }
    return std::nullopt;
  }
  if (parsed.value("sign").empty()) throw Failure(Failure::usage, "--sign needs a PKCS#12 file");
  LauncherBuild::Signing signing;
  SigningRequest& request = signing.request;
  std::error_code ec;
  request.pkcs12 = fs::absolute(fs::u8path(parsed.value("sign")), ec);  // the tool runs elsewhere
  // A path that cannot be made absolute is reported as refused input, under the name the user
  // typed, since request.pkcs12 holds nothing useful in that case.
  if (ec) {
    throw Failure(Failure::input, display_path(fs::u8path(parsed.value("sign"))),
                  "cannot be made an absolute path: " + ec.message());
  }
  request.timestamp_url = parsed.value("sign-timestamp");
  request.description = product;
  if (parsed.has("sign-password-env")) {
    const std::string variable = parsed.value("sign-password-env");
    // An empty variable name is treated like a missing variable and never reaches getenv. A
    // variable that exists but is empty is accepted and gives an empty password. The error message
    // names the variable and not its value, so the password does not appear in the output.
    const char* password = variable.empty() ? nullptr : std::getenv(variable.c_str());
    if (password == nullptr) {
      throw Failure(Failure::usage, "--sign-password-env: the environment holds no variable '" + variable + "'");
    }
    request.password = password;
  }
  if (!files::is_regular_file(request.pkcs12)) {
    throw Failure(Failure::input, display_path(request.pkcs12), "cannot be read (the PKCS#12 file to sign with)");
  }
  // The tool is looked up last, once the options and the PKCS#12 file have passed, so a mistake in
  // those is reported even where no signing tool is installed.
  signing.tool = find_signing_tool();
  return signing;
}

}  // namespace

// The steps run from cheap to costly: option rules, settings and templates, signing, the output
// folder, kit and icon, and only then the packing or inspection of the payload, its hash and the
// build itself. A new check on the options belongs before WorkFolder, so that a typing mistake
// does not cost a long compression. Most failures leave as a Failure exception; the return value
// covers success, help and inputs that pack_inputs turned down.
int run_build(const std::vector<std::string>& args, Console& console) {
  // After the name come the short letter (0 for none), a mark for an option that may be given
  // several times, as --icon may, and a mark for one that takes no value, such as --console. An
  // option added here needs its entry in kBuildHelp too.
  std::vector<OptionDefinition> options = {
      {"output", 'o'}, {"payload"}, {"declared-length"}, {"company"}, {"product"},
      {"version"},     {"icon", 0, true}, {"kit"},
      {"console", 0, false, true}, {"sign"}, {"sign-password-env"}, {"sign-timestamp"},
      {"extract-dir"}, {"cache", 0, false, true}, {"cache-dir"},
      {"allow-unsafe-names", 0, false, true}, {"payload-placement-threshold"}, {"error-dialog", 0, false, true}};
  options.insert(options.end(), kCompressionOptions.begin(), kCompressionOptions.end());
  const ParsedArgs parsed = parse(args, options);
  // Help is answered before any required argument is looked for, so "build --help" works without
  // APP or OUTPUT.
  if (parsed.help) {
    console.out << kBuildHelp;
    return kExitSuccess;
  }
  const CompressionSettings compression = compression_settings(parsed);
  const bool from_payload = parsed.has("payload");
  // This check and the next leave exactly one source: APP in parsed.positional, or PAYLOAD. The
  // rest of the function decides by from_payload alone.
  if (from_payload && !parsed.positional.empty()) {
    throw Failure(Failure::usage, "build takes either APP [INPUT...] or --payload PAYLOAD, not both");
  }
  if (!from_payload && parsed.positional.empty()) {
    throw Failure(Failure::usage, "build needs the application library (or --payload PAYLOAD)");
  }
  // An option given with an empty text still counts as present, so without this line an empty path
  // would go on to check_payload_file.
  if (from_payload && parsed.value("payload").empty()) throw Failure(Failure::usage, "--payload needs a file");
  for (const char* packing_only : {"level", "window-log", "threads"}) {
    if (from_payload && parsed.has(packing_only)) {
      throw Failure(Failure::usage, std::string("--") + packing_only + " applies only when packing, not with --payload");
    }
  }
  // Optional, because 0 is a real value: "--declared-length 0" lets the launcher read the magic
  // alone, while leaving the option out means the whole file.
  std::optional<std::uint64_t> declared_length;
  if (parsed.has("declared-length")) {
    if (!from_payload) throw Failure(Failure::usage, "--declared-length applies only with --payload");
    declared_length = byte_count_option("--declared-length", parsed.value("declared-length"));
  }
  if (parsed.has("allow-unsafe-names") && !from_payload) {
    throw Failure(Failure::usage, "--allow-unsafe-names applies only with --payload");
  }
  // One test covers both a missing -o and one with an empty name.
  if (parsed.value("output").empty()) throw Failure(Failure::usage, "build needs the output file (-o OUTPUT)");
  const fs::path output = fs::u8path(parsed.value("output"));
  if (const std::string problem = output_type_problem(output); !problem.empty()) throw Failure(Failure::usage, problem);

  LauncherBuild build;
  build.output = output;
  build.declared_length = declared_length;
  build.settings.company = parsed.value("company", kDefaultCompany);
  build.settings.product = parsed.value("product", kDefaultProduct);
  build.settings.version = parsed.value("version", resources::kDefaultVersion);
  // Only the last component is kept, so the folder that OUTPUT lies in does not enter the
  // launcher's settings.
  build.settings.file_name = output.filename().u8string();
  // From here on the settings must be complete: this call, the template checks and the signing
  // description all read them. Assigning a company, product or version further down would get past
  // those checks.
  resources::version_strings(build.settings);
  build.run_location = run_location_options(parsed, build.settings, console);
  const bool cache = parsed.has("cache");
  if (cache && build.run_location.cache_template.empty()) {
    // Called only for the failure it may raise; the template it returns is dropped, as it holds
    // zeros where the hash belongs. The real one is made after the payload has been written or
    // inspected, by which time a bad company name would have cost the whole compression.
    default_cache_template(build.settings, std::string(kCacheNameHashDigits, '0'));  // refuses unusable names now
  }

  // Without the option the field keeps the default that LauncherBuild gives it.
  if (parsed.has("payload-placement-threshold")) {
    build.payload_placement_threshold =
        byte_count_option("--payload-placement-threshold", parsed.value("payload-placement-threshold"));
  }
  build.console = parsed.has("console");
  build.error_dialog = parsed.has("error-dialog");
  build.signing = signing_options(parsed, build.settings.product);

  // The output's folder is checked before any work, and again when the result is renamed.
  std::error_code ec;
  // A bare name such as "MyApp.exe" has an empty parent path, which names no folder; "." stands
  // for the current one.
  const fs::path output_folder = output.has_parent_path() ? output.parent_path() : fs::path(".");
  if (!files::is_directory(output_folder)) {
    throw Failure(Failure::input, display_path(output), "cannot be written: no folder " + display_path(output_folder));
  }

  // The kit and the icon are read before the payload is touched, so a missing kit or a bad image
  // file ends the build before any packing.
  build.kit = load_kit(parsed.has("kit") ? fs::u8path(parsed.value("kit")) : default_kit_folder());
  // Looked up in the map directly because --icon can hold several files. No entry becomes an empty
  // list, for which icon_bytes returns the default icon.
  const auto icon_files = parsed.values.find("icon");
  build.icon = icon_bytes(icon_files == parsed.values.end() ? std::vector<std::string>{}
                                                            : icon_files->second);

  // When packing, build.payload names a file inside this folder, so work has to live until
  // build_launcher has returned; do not move it into the branch below. It is made with --payload
  // as well, since build_launcher is given its path either way.
  WorkFolder work;
  std::uint64_t entries = 0;
  if (from_payload) {
    build.payload = fs::u8path(parsed.value("payload"));
    entries = check_payload_file(build.payload, declared_length, parsed.has("allow-unsafe-names"), console);
  } else {
    build.payload = work.path() / "payload.wuz";
    PackSummary summary;
    // The output is passed as a file to leave out, so that an earlier result lying in an input
    // folder is not packed into the new one. Unlike most steps here, pack_inputs can turn inputs
    // down by returning false, which becomes the exit status for refused input.
    if (!pack_inputs(parsed.positional, {output}, build.payload, compression, console, summary)) {
      return kExitBadInput;
    }
    entries = summary.files;
  }
  // This has to wait until the payload file is there, as the folder's name depends on its content.
  // The hash covers only the bytes the launcher may read: the same file with two different
  // declared lengths inside its size gives two hashes, and so two cache folders.
  if (cache) {
    RunLocation& location = build.run_location;
    const std::uint64_t length = hashed_length(build.payload, declared_length);
    refuse_cache_file_names(build.payload, length);
    location.payload_hash = payload_content_hash(build.payload, length);
    if (location.cache_template.empty()) {
      location.cache_template = default_cache_template(build.settings, location.payload_hash);
    } else {
      // "{CACHE_DIR}\App" becomes "{CACHE_DIR}\App-" and the first digits of the hash. The
      // template needs no second check, because run_location_options already tried it with a
      // suffix of this length.
      location.cache_template += "-" + location.payload_hash.substr(0, kCacheNameHashDigits);
    }
  }
  // Only the address is handed over; the console belongs to the caller and outlives build.
  build.console_for_notes = &console;
  build_launcher(build, work.path());

  // The launcher is already in place, so a size that cannot be read does not turn success into
  // failure: the line then says 0 bytes. With --payload the entry count stops at the first defect,
  // if there was one.
  const std::uintmax_t size = files::file_size(output, ec);
  console.out << "built " << display_path(output) << ": " << (ec ? 0 : size) << " bytes, "
              << entries << (entries == 1 ? " entry" : " entries") << " in its payload\n";
  return kExitSuccess;
}

}  // namespace vornix::packer
