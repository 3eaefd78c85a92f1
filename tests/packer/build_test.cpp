// `build` as a real process with the real launcher kit: the executables it writes, read back
// with the resources library's PE reader and with an independent one (pefile), the builds it
// refuses, and that it starts no other program.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdio>
#include <sstream>

#include "format/settings_block.h"
#include "resources/icon_file.h"
#include "resources/pe_image.h"
#include "resources/resource_section.h"
#include "pefile_report.h"
#include "support.h"

namespace vornix::test {
namespace {

using resources::PeImage;

// The application library is a sound one with bytes after its image, as a larger one has.
const std::vector<std::pair<std::string, std::string>> kTree = {
    {"app.dll", test_library() + "application library " + std::string(3000, 'a')},
    {"data/readme.txt", "read me\n"},
    {"data/sub/empty.bin", ""},
    {"data/n\xC3\xA4me.txt", "non-ASCII name"},
};

// Writes the library at the root and the other entries under data/, the two arguments that build()
// passes on. Callers hand in roots that do not exist yet, such as two/deeper, so this relies on
// write_file to make missing parent folders.
void make_tree(const fs::path& root) {
  for (const auto& [relative, content] : kTree) write_file(root / relative, content);
}

// Runs the tool's build command on a tree laid out by make_tree and returns the result unjudged,
// so a test of a refusal can use it as well as a test of a success. The options follow the fixed
// arguments unchanged. Tests that start from a payload file or must leave out --kit put their own
// arguments together instead.
RunResult build(const fs::path& tree, const fs::path& output, std::vector<std::string> options = {},
                const RunOptions& run_options = {}) {
  std::vector<std::string> args = {"build", (tree / "app.dll").string(), (tree / "data").string(),
                                   "-o", output.string()};
  // The test's kit unless the options name another (an option is given once).
  if (std::find(options.begin(), options.end(), "--kit") == options.end()) {
    args.insert(args.end(), {"--kit", VORNIX_TEST_KIT_DIR});
  }
  args.insert(args.end(), options.begin(), options.end());
  return run_tool(args, run_options);
}

PeImage read_image(const fs::path& executable) { return resources::read_pe_image(read_file(executable)); }

std::u16string u16(const std::string& ascii) { return std::u16string(ascii.begin(), ascii.end()); }

// Whether the image holds text as a NUL-terminated UTF-16 string outside its resources: the
// strings the launcher's {COMPANY}, {PRODUCT} and {VERSION} tokens expand to live in its
// read-only data, the version block's copies in .rsrc.
bool holds_string_outside_resources(const std::string& bytes, const PeImage& image, const std::u16string& text) {
  // UTF-16 little-endian, low byte first: U+00C9 becomes C9 00, and U+1F600 arrives as the
  // surrogate pair D83D DE00, giving 3D D8 00 DE. Encoding the final 0 unit too keeps a longer
  // string that merely begins with the text from matching.
  std::string encoded;
  for (char16_t unit : text + u'\0') {
    encoded += static_cast<char>(unit & 0xFF);
    encoded += static_cast<char>(unit >> 8);
  }
  for (const resources::PeSection& section : image.sections) {
    // The version block holds the same strings, so searching the resources would report a hit even
    // if the launcher's own data lacked them.
    if (section.name == ".rsrc") continue;
    // Raw offsets index the file, not the loaded image, so the bytes must be those the image was
    // parsed from.
    const std::string data = bytes.substr(section.raw_offset, section.raw_size);
    for (std::size_t at = data.find(encoded); at != std::string::npos; at = data.find(encoded, at + 1)) {
      // A UTF-16 string starts on an even offset; a hit on an odd one is a chance overlap of
      // neighbouring units. The search then goes on one byte further, so an aligned copy after it
      // is still found.
      if (at % 2 == 0) return true;
    }
  }
  return false;
}

std::string png_file(int size) {
  return read_file(fs::path(DEFAULT_ICONS_DIR) / ("icon-" + std::to_string(size) + ".png"));
}

// The data of the RT_ICON resources that the icon group names, in its order.
std::vector<std::string> icon_images(const PeImage& image) {
  // Needs an image that has an icon group, since the optional is dereferenced without a check. An
  // entry whose image is missing adds nothing and a duplicate adds an extra string, so comparing
  // the whole list catches both as well as a wrong order.
  std::vector<std::string> images;
  for (const resources::IconGroupEntry& entry : *image.icon_group) {
    for (const resources::ResourceEntry& resource : image.resources) {
      // Type 3 is RT_ICON. Resources may be named by text or by number, and an icon group refers
      // to its images by number, so an entry with a text name is passed over whatever its id field
      // holds.
      if (resource.type.id == 3 && resource.name.name.empty() && resource.name.id == entry.icon_id) {
        images.push_back(resource.data);
      }
    }
  }
  return images;
}

// One build with awkward settings, checked from several sides: the tool's message, the header
// fields, the version block through pefile, the launcher's own strings, the manifest, the icon and
// the resource languages. The ASSERT lines guard values that later lines dereference or index.
TEST(Build, ExecutableCarriesEveryHeaderSettingAndResource) {
  TempDir dir;
  make_tree(dir / "tree");
  // Quotes, a backslash, a question mark (no trigraph), accents and a character beyond the
  // BMP: every kind of escape in the resource script and in the C strings.
  const std::string company = "Ex \"Q\" \\ Co?? ?\?= \xC3\x89tude \xF0\x9F\x98\x80";
  // The literal is split because a hex escape takes in as many hex digits as follow it: unsplit,
  // the 'd' of "dukt" would become part of \xB6.
  const std::string product = "My Pr\xC3\xB6" "dukt";
  const RunResult result = build(dir / "tree", dir / "MyApp.exe",
                                 {"--company", company, "--product", product, "--version", "1.2.3.65535"});
  ASSERT_EQ(result.exit_code, 0) << result.err;
  // The 4 entries are app.dll and the three files under data/, the empty one included. The byte
  // count is compared with the finished file's size on disk, so a message written from an earlier
  // estimate would fail.
  EXPECT_EQ(result.out, "built " + (dir / "MyApp.exe").string() + ": " +
                            std::to_string(fs::file_size(dir / "MyApp.exe")) + " bytes, 4 entries in its payload\n");

  const std::string bytes = read_file(dir / "MyApp.exe");
  const PeImage image = resources::read_pe_image(bytes);
  // 0x8664 is the PE machine number for x64.
  EXPECT_EQ(image.machine, 0x8664);
  EXPECT_EQ(image.subsystem, 2) << "Windows GUI";
  EXPECT_EQ(image.major_subsystem_version, 6);
  EXPECT_EQ(image.minor_subsystem_version, 0);
  // 0x8160 is the sum of 0x8000 (terminal server aware), 0x0100 (data execution prevention),
  // 0x0040 (movable base) and 0x0020 (high-entropy addresses). A change to the launcher's link
  // options that drops one of them shows up here.
  EXPECT_EQ(image.dll_characteristics, 0x8160);
  EXPECT_EQ(image.stack_reserve, 0x968000u);
  EXPECT_EQ(image.stack_commit, 0x1000u);
  // A real time stamp would make two builds of the same input differ, which the next test forbids.
  EXPECT_EQ(image.time_date_stamp, 0u);

  // The version block, as an independent reader sees it.
  const std::string report = pefile_report(dir / "MyApp.exe");
  // The report's lines are picked by their kind and joined as fixed, strings, string, translation,
  // the order in which expected_version_lines must give them. The expected values also show where
  // each field comes from: the description repeats the product, the original file name is the
  // output's name, and the internal name is that without .exe. 65535 is the largest number a
  // 16-bit version part can hold.
  EXPECT_EQ(report_lines(report, "fixed") + report_lines(report, "strings") + report_lines(report, "string") +
                report_lines(report, "translation"),
            expected_version_lines("1.2.3.65535", {{"CompanyName", company},
                                                   {"ProductName", product},
                                                   {"FileDescription", product},
                                                   {"ProductVersion", "1.2.3.65535"},
                                                   {"FileVersion", "1.2.3.65535"},
                                                   {"OriginalFilename", "MyApp.exe"},
                                                   {"InternalName", "MyApp"}}));
  const std::u16string company16 = u"Ex \"Q\" \\ Co?? ?\?= \u00C9tude \U0001F600";
  const std::u16string product16 = u"My Pr\u00F6dukt";

  // The strings behind the template tokens are the version block's.
  EXPECT_TRUE(holds_string_outside_resources(bytes, image, company16));
  EXPECT_TRUE(holds_string_outside_resources(bytes, image, product16));
  EXPECT_TRUE(holds_string_outside_resources(bytes, image, u"1.2.3.65535"));

  ASSERT_TRUE(image.manifest);
  // Equality alone would accept a manifest that was wrong at its source, since both sides come
  // from this project. The fragments below pin down the content itself.
  EXPECT_EQ(*image.manifest, resources::launcher_manifest());
  for (const char* fragment : {
           R"(type="win32" name="Mini" version="1.0.0.0")",
           "{e2011457-1546-43c5-a5fe-008deee3d3f0}", "{35138b9a-5d96-4fbd-8e2d-a2440225f93a}",
           "{4a2f28e3-53b9-4441-ba9c-d69d4a4a6e38}", "{1f676c76-80e1-4239-95bb-83d0f6d0da78}",
           "{8e0f7a12-bfb3-4fe8-b9a5-48fd50a15a9a}", ">true</longPathAware>",
           R"(name="Microsoft.Windows.Common-Controls" version="6.0.0.0")",
           R"(level="asInvoker" uiAccess="false")"}) {
    EXPECT_NE(image.manifest->find(fragment), std::string::npos) << fragment;
  }

  ASSERT_TRUE(image.icon_group);
  ASSERT_EQ(image.icon_group->size(), resources::kIconSizes.size());
  // Entry i must have size i, so this checks the order of the group as well as its members. The
  // icon format has one byte for a width and stores 256 as 0, so the reader has to turn that back
  // into 256 for the comparison to hold.
  for (std::size_t i = 0; i < resources::kIconSizes.size(); ++i) {
    const resources::IconGroupEntry& entry = (*image.icon_group)[i];
    SCOPED_TRACE(resources::kIconSizes[i]);
    EXPECT_EQ(entry.width, resources::kIconSizes[i]);
    EXPECT_EQ(entry.height, resources::kIconSizes[i]);
    EXPECT_EQ(entry.planes, 1);
    EXPECT_EQ(entry.bit_count, 32);
    EXPECT_TRUE(entry.icon_found);
    EXPECT_TRUE(entry.png);
  }
  std::vector<std::string> default_icon;
  // The icon files are compared byte for byte, which means build must embed the PNGs as they are
  // and not encode them again.
  for (const int size : resources::kIconSizes) default_icon.push_back(png_file(size));
  EXPECT_EQ(icon_images(image), default_icon) << "the project's own icon by default";
  for (const resources::ResourceEntry& resource : image.resources) {
    EXPECT_EQ(resource.language, 0) << "language neutral";
  }
}

// Two builds from different places must agree in each byte, so that no path, time or work folder
// name leaks into the executable. A third build then changes just the output's name.
TEST(Build, SameInputsGiveTheSameBytesAndAnotherNameChangesOnlyTheNames) {
  TempDir dir;
  make_tree(dir / "one");
  // The second set of folders is deeper and has longer names than the first, so an embedded path
  // would change lengths as well as letters.
  make_tree(dir / "two/deeper");
  fs::create_directories(dir / "tmp1");
  fs::create_directories(dir / "tmp2/longer/folder");
  fs::create_directories(dir / "out1");
  fs::create_directories(dir / "out2/elsewhere");
  // Both of the first two builds get these settings and write a file called App.exe. The name has
  // to be the same, because it ends up in the version block.
  const std::vector<std::string> settings = {"--company", "Same Co", "--version", "3.1.4.1"};
  // Different trees, work folders, working folders and output folders.
  const RunResult one = build(dir / "one", dir / "out1/App.exe", settings,
                              {dir / "out1", {{"TMPDIR", (dir / "tmp1").string()}}});
  const RunResult two = build(dir / "two/deeper", dir / "out2/elsewhere/App.exe", settings,
                              {dir / "tmp2", {{"TMPDIR", (dir / "tmp2/longer/folder").string()}}});
  ASSERT_EQ(one.exit_code, 0) << one.err;
  ASSERT_EQ(two.exit_code, 0) << two.err;
  const std::string bytes = read_file(dir / "out1/App.exe");
  // Compared inside EXPECT_TRUE and not with EXPECT_EQ, which would print both executables in full
  // on a mismatch.
  EXPECT_TRUE(bytes == read_file(dir / "out2/elsewhere/App.exe")) << "two builds differ";
  // TMPDIR pointed the first build here. An empty folder afterwards shows that its temporary files
  // went away along with the work folder.
  EXPECT_TRUE(fs::is_empty(dir / "tmp1")) << "the work folder is removed";
  EXPECT_TRUE(fs::is_empty(dir / "tmp2/longer/folder"));

  // A longer name may grow the resource section; the other sections stay as they were.
  const RunResult renamed = build(dir / "one", dir / "Renamed-Application.exe", settings);
  ASSERT_EQ(renamed.exit_code, 0) << renamed.err;
  // The helper reports what differs apart from the new name and its consequences; an empty string
  // means nothing else did.
  EXPECT_EQ(differences_beyond_the_name(dir / "out1/App.exe", dir / "Renamed-Application.exe",
                                        "Renamed-Application.exe"),
            "");
}

// The calls that make processes, as strace logs them for `argv` and every thread and
// process it starts. What is wrong with them for a program that must start no other
// process: a second program image, a fork, or a clone that is not a thread of the same
// process. Empty when nothing is wrong.
std::string processes_started(const fs::path& log_file, const std::vector<std::string>& argv) {
  // -f follows threads and child processes, and together with -o it makes strace put the process
  // id before each call. That is why the searches below look for a space before the call's name.
  // The filter keeps the log to calls that start a program, a process or a thread.
  std::vector<std::string> traced = {STRACE_PROGRAM, "-f", "-qq", "-o", log_file.string(),
                                     "-e", "trace=execve,execveat,fork,vfork,clone,clone3"};
  traced.insert(traced.end(), argv.begin(), argv.end());
  const RunResult result = run(traced);
  // Returned as a problem and not as an empty string, so a traced program that fails cannot pass
  // for one that started nothing.
  if (result.exit_code != 0) return "the traced program failed: " + result.err;
  std::istringstream log(read_file(log_file));
  std::string problems;
  int images = 0;
  for (std::string line; std::getline(log, line);) {
    // strace splits a call in two when another thread's call comes in between. The first half
    // carries the name and the opening bracket and is judged on its own line, so the "<...
    // resumed>" half adds nothing.
    const bool resumed = line.find("<... ") != std::string::npos;
    if (resumed) continue;
    if (line.find(" execve(") != std::string::npos || line.find(" execveat(") != std::string::npos) {
      // The first image is the traced program itself, started by strace. From the second on, each
      // line is a problem, even when the call failed, because the result at the end of the line is
      // not looked at.
      if (++images > 1) problems += line + "\n";
    } else if (line.find(" fork(") != std::string::npos || line.find(" vfork(") != std::string::npos) {
      problems += line + "\n";
    } else if ((line.find(" clone(") != std::string::npos || line.find(" clone3(") != std::string::npos) &&
               line.find("CLONE_THREAD") == std::string::npos) {
      // Threads are also made with clone or clone3, but with the CLONE_THREAD flag in the logged
      // arguments, and those are allowed. Without the flag the call makes a process.
      problems += line + "\n";
    }
  }
  // An empty log would otherwise look like a perfect result. At the least, strace must have seen
  // the program it was told to start.
  if (images == 0) problems += "strace saw no program start at all\n";
  return problems;
}

// Runs build under strace on both of its routes, from a library with data files and from a
// finished payload. Threads are permitted, so the first case asks for two of them.
TEST(Build, StartsNoOtherProgram) {
  TempDir dir;
  make_tree(dir / "tree");
  // The watch itself: a shell that runs one program is caught.
  EXPECT_NE(processes_started(dir / "shell.log", {"/bin/sh", "-c", "/bin/true; /bin/true"}), "");

  // Made outside the trace, because only build is being watched. The payload holds just the
  // library, which is enough for the second route.
  ASSERT_EQ(run_tool({"pack", (dir / "tree/app.dll").string(), "-o", (dir / "app.wuz").string()}).exit_code, 0);
  const std::string tool = VORNIX_ONEFILE_TOOL;
  const struct {
    const char* label;
    std::vector<std::string> argv;
  } cases[] = {
      {"packing with two threads", {tool, "build", (dir / "tree/app.dll").string(), (dir / "tree/data").string(),
                                    "-o", (dir / "Packed.exe").string(), "--threads", "2", "--kit", VORNIX_TEST_KIT_DIR}},
      {"from a payload file", {tool, "build", "--payload", (dir / "app.wuz").string(), "-o",
                               (dir / "FromPayload.exe").string(), "--kit", VORNIX_TEST_KIT_DIR}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    // The log is written afresh by each run, so one name serves both cases.
    EXPECT_EQ(processes_started(dir / "build.log", c.argv), "");
  }
  // A build that did nothing would start no program either, so the outputs have to exist as well.
  EXPECT_TRUE(fs::is_regular_file(dir / "Packed.exe"));
  EXPECT_TRUE(fs::is_regular_file(dir / "FromPayload.exe"));
}

// Reads a little-endian 32-bit number, from the last byte to the first: 78 56 34 12 at `at` gives
// 0x12, 0x1234, 0x123456 and then 0x12345678. The cast stops bytes from 0x80 up being
// sign-extended over the rest. All four bytes must lie inside the string, as nothing is checked.
std::uint32_t field32(const std::string& bytes, std::size_t at) {
  std::uint32_t value = 0;
  for (std::size_t i = 4; i-- > 0;) value = value << 8 | static_cast<unsigned char>(bytes[at + i]);
  return value;
}

// Puts together the complete text that pefile's report should have, from this project's reader,
// the kit's image and the raw headers, and compares it once at the end. An extra section,
// directory, resource or warning therefore fails the test without a check of its own.
TEST(Build, AnIndependentReaderSeesTheImageThatWasMeant) {
  TempDir dir;
  make_tree(dir / "tree");
  const RunResult result = build(dir / "tree", dir / "Checked.exe",
                                 {"--company", "Acme \xC3\x89tudes", "--product", "Checker", "--version", "4.3.2.1"});
  ASSERT_EQ(result.exit_code, 0) << result.err;
  const std::string bytes = read_file(dir / "Checked.exe");
  const PeImage image = read_image(dir / "Checked.exe");
  const std::string report = pefile_report(dir / "Checked.exe");

  // What this project's reader and the kit say the image holds, in the report's form.
  const std::string kit_image = read_file(fs::path(VORNIX_TEST_KIT_DIR) / "launcher.exe");
  // The DOS header holds the offset of the PE signature at 0x3C. The signature takes 4 bytes and
  // the file header 20, so the optional header starts 24 bytes after that offset.
  const std::size_t optional_header = field32(bytes, 0x3C) + 24;
  std::uint64_t added_initialized_data = 0, image_end = 0;
  std::ostringstream expected;
  // pefile computes the checksum itself; the field must hold that.
  expected << "checksum " << image.checksum << " " << image.checksum << "\n";
  // Collected apart because the image line stands before the section lines in the report, while
  // its totals are known only after the loop over the sections.
  std::ostringstream sections;
  for (const resources::PeSection& section : image.sections) {
    sections << "section " << section.name << " " << section.virtual_address << " " << section.virtual_size
             << " " << section.raw_offset << " " << section.raw_size << " " << section.characteristics << "\n";
    // These are the two sections that build adds to the kit's image. The kit's own sections are
    // already counted in the kit's header, which is read below.
    if (section.name == ".payload" || section.name == ".rsrc") added_initialized_data += section.raw_size;
    // The end of a section is rounded up to a whole page of 4096 bytes. With an address of 0x5000
    // and a size of 0x1234 the end is 0x6234; adding 0xFFF gives 0x7233, and clearing the low 12
    // bits gives 0x7000.
    image_end = std::max<std::uint64_t>(image_end, (section.virtual_address + section.virtual_size + 0xFFFu) & ~0xFFFu);
  }
  // Offset 8 of the optional header is SizeOfInitializedData. The finished image must declare the
  // kit's value plus the raw sizes of the added sections; '+' binds tighter than '<<', so the sum
  // is what gets printed.
  expected << "image " << image_end << " "
           << field32(kit_image, field32(kit_image, 0x3C) + 24 + 8) + added_initialized_data << " 4096 4096\n"
           << sections.str();
  // The order is fixed: the kit's sections, then the payload, then the resources. The checks on
  // directory 2 below rely on .rsrc being last.
  EXPECT_EQ(image.sections.at(image.sections.size() - 2).name, ".payload");
  EXPECT_EQ(image.sections.back().name, ".rsrc");
  for (std::size_t index = 0; index < 16; ++index) {
    // In a 64-bit image the data directories begin 112 bytes into the optional header and take 8
    // bytes each, an address and then a size. Index 2, the resource directory, thus lies at offset
    // 128.
    const std::uint32_t rva = field32(bytes, optional_header + 112 + 8 * index);
    const std::uint32_t size = field32(bytes, optional_header + 112 + 8 * index + 4);
    if (index == 2) {
      EXPECT_EQ(rva, image.sections.back().virtual_address) << "the resource directory is the .rsrc section";
      EXPECT_EQ(size, image.sections.back().virtual_size);
    }
    // The report leaves out directories that are entirely zero, so the expected text must do so
    // too.
    if (rva != 0 || size != 0) expected << "directory " << index << " " << rva << " " << size << "\n";
  }
  for (const resources::ResourceEntry& resource : image.resources) {
    expected << "resource " << resource.type.id << " " << resource.name.id << " " << resource.language << " "
             << resource.data.size() << "\n";
  }
  expected << expected_version_lines("4.3.2.1", {{"CompanyName", "Acme \xC3\x89tudes"},
                                                {"ProductName", "Checker"},
                                                {"FileDescription", "Checker"},
                                                {"ProductVersion", "4.3.2.1"},
                                                {"FileVersion", "4.3.2.1"},
                                                {"OriginalFilename", "Checked.exe"},
                                                {"InternalName", "Checked"}});
  EXPECT_EQ(report, expected.str()) << "no warning either";
}

// The text in one slot of the settings block: UTF-16 up to the first 0 unit; `rest_zero`
// tells whether every unit after it is 0 as well.
std::u16string slot_text(const std::string& bytes, std::size_t at, std::size_t units, bool& rest_zero) {
  std::u16string text;
  std::size_t i = 0;
  for (; i < units; ++i) {
    // The low byte comes first: F6 00 is the unit 0x00F6. Both bytes go through unsigned char,
    // since a negative char would set bits that are not in the file.
    const char16_t unit = static_cast<char16_t>(static_cast<unsigned char>(bytes[at + 2 * i]) |
                                                static_cast<unsigned char>(bytes[at + 2 * i + 1]) << 8);
    if (unit == 0) break;
    text += unit;
  }
  // A slot without a 0 unit ends the loop with i equal to units. It is then reported as not
  // zero-terminated, even though no units are left to look at.
  rest_zero = i < units;
  for (; i < units; ++i) rest_zero = rest_zero && bytes[at + 2 * i] == 0 && bytes[at + 2 * i + 1] == 0;
  return text;
}

// Looks up the settings block by its marker and reads each slot at the offset the shared header
// gives. This catches a packer and a launcher that disagree about the layout, and text from the
// kit's defaults that survived behind a shorter value.
TEST(Build, WritesEverySettingIntoItsSlot) {
  TempDir dir;
  make_tree(dir / "tree");
  // A company name that fills its slot to the last unit before the terminator.
  const std::string longest(256, 'C');
  ASSERT_EQ(build(dir / "tree", dir / "Slots.exe", {"--company", longest, "--product", "Pr\xC3\xB6" "duct",
                                                    "--version", "9.8.7.6"}).exit_code, 0);
  const std::string bytes = read_file(dir / "Slots.exe");
  // The length is passed explicitly, so the marker is taken with exactly the length the header
  // states and does not depend on a terminator.
  const std::string marker(BUILD_SETTINGS_MARKER, BUILD_SETTINGS_MARKER_LENGTH);
  const std::size_t block = bytes.find(marker);
  ASSERT_NE(block, std::string::npos);
  // With a second marker it would be unclear which block the launcher reads and which one build
  // filled in.
  EXPECT_EQ(bytes.find(marker, block + 1), std::string::npos) << "one settings block";

// Expands to the first three members of a table row: the field's name for messages, its byte
// offset from the start of the block, and its size in 16-bit units. Rows follow the structure when
// the header changes, as no number is written by hand.
#define SLOT(field) #field, offsetof(build_settings_block, field), sizeof(build_settings_block::field) / 2
  const struct {
    const char* field;
    std::size_t offset;
    std::size_t units;
    std::u16string expected;
  } slots[] = {
      {SLOT(company_name), std::u16string(256, u'C')},
      {SLOT(product_name), u"Pr\u00F6duct"},
      {SLOT(version), u"9.8.7.6"},
      {SLOT(extraction_template), u"{TEMP}\\onefile_{PID}_{TIME_US}_{RANDOM}"},
      {SLOT(cache_template), u""},
      {SLOT(payload_hash), u""},
  };
#undef SLOT
  // The first three rows come from the options above; the extraction template is the default. The
  // cache template and the payload hash stay empty without --cache, and for an empty slot the zero
  // check covers the whole slot.
  for (const auto& slot : slots) {
    SCOPED_TRACE(slot.field);
    bool rest_zero = false;
    EXPECT_EQ(slot_text(bytes, block + slot.offset, slot.units, rest_zero), slot.expected);
    EXPECT_TRUE(rest_zero) << "terminated, and nothing of the kit's defaults left behind";
  }
}

// Builds the same tree twice, with and without --console, and permits a difference in just six
// header bytes: two of Subsystem and four of CheckSum.
TEST(Build, ConsoleLauncherDiffersOnlyInItsSubsystemAndChecksum) {
  TempDir dir;
  make_tree(dir / "tree");
  // The two builds differ in folder and not in file name, because a different name would change
  // the version block and with it many more bytes.
  fs::create_directories(dir / "gui");
  fs::create_directories(dir / "console");
  ASSERT_EQ(build(dir / "tree", dir / "gui/App.exe").exit_code, 0);
  const RunResult console = build(dir / "tree", dir / "console/App.exe", {"--console"});
  ASSERT_EQ(console.exit_code, 0) << console.err;

  const std::string gui_bytes = read_file(dir / "gui/App.exe");
  const std::string console_bytes = read_file(dir / "console/App.exe");
  // Taken from the first image and used for both. If the second had its headers elsewhere, the
  // byte comparison would already fail on that.
  const resources::PeFieldOffsets fields = resources::pe_field_offsets(gui_bytes);
  // Must come first and stop the test, because the loop uses the first file's length to index
  // both.
  ASSERT_EQ(gui_bytes.size(), console_bytes.size());
  for (std::size_t at = 0; at < gui_bytes.size(); ++at) {
    const bool header_field = (at >= fields.subsystem && at < fields.subsystem + 2) ||
                              (at >= fields.checksum && at < fields.checksum + 4);
    // FAIL leaves the test at the first unexpected difference; reporting each one could fill the
    // log with thousands of lines after a shift.
    if (!header_field && gui_bytes[at] != console_bytes[at]) FAIL() << "byte " << at << " differs";
  }
  const PeImage gui_image = resources::read_pe_image(gui_bytes);
  const PeImage console_image = resources::read_pe_image(console_bytes);
  EXPECT_EQ(gui_image.subsystem, 2);
  EXPECT_EQ(console_image.subsystem, 3);
  // The CheckSum that build wrote into each image is the one pefile computes independently.
  const std::string gui_checksum = report_lines(pefile_report(dir / "gui/App.exe"), "checksum");
  const std::string console_checksum = report_lines(pefile_report(dir / "console/App.exe"), "checksum");
  // The report line has the stored value and then the computed one, so repeating the same number
  // in the expected text demands that the two agree.
  EXPECT_EQ(gui_checksum, "checksum " + std::to_string(gui_image.checksum) + " " +
                              std::to_string(gui_image.checksum) + "\n");
  EXPECT_EQ(console_checksum, "checksum " + std::to_string(console_image.checksum) + " " +
                                  std::to_string(console_image.checksum) + "\n");
  // The checksum adds up the file's 16-bit words, and one word went from 2 to 3. Equal values
  // would mean that it was not computed again after the subsystem was set.
  EXPECT_NE(gui_image.checksum, console_image.checksum);

  const RunResult info = run_tool({"info", (dir / "console/App.exe").string()});
  EXPECT_NE(info.out.find("  subsystem:           Windows console (3), version 6.0\n"), std::string::npos) << info.out;
  EXPECT_NE(info.out.find("(correct)"), std::string::npos) << info.out;
  // A CheckSum that no longer matches is told apart.
  std::string changed = console_bytes;
  // Flips the lowest bit of the stored number, so it is off by one. The checksum leaves its own
  // field out of the sum, so the correct value stays the same and info has to notice the mismatch.
  changed[fields.checksum] ^= 0x01;
  write_file(dir / "changed.exe", changed);
  const RunResult changed_info = run_tool({"info", (dir / "changed.exe").string()});
  EXPECT_NE(changed_info.out.find("(not correct: the file's is"), std::string::npos) << changed_info.out;
}

// --error-dialog is one flag after the settings block's slots, behind its own marker
// ("VornixOnefileOpt" at byte 18,456 of the block, then 16 bits of flags and the kit format 1,
// 16 bits, little-endian): the two
// builds differ in that bit and the CheckSum alone, and info tells which. A kit from before
// the options ends its block at the last slot: it still builds without the option, its
// launchers read as having none, and --error-dialog is refused before anything is written.
TEST(Build, TheErrorDialogIsOneFlagAfterTheSlots) {
  TempDir dir;
  make_tree(dir / "tree");
  // Separate folders let both files be called App.exe, which keeps the version blocks identical.
  fs::create_directories(dir / "plain");
  fs::create_directories(dir / "dialog");
  ASSERT_EQ(build(dir / "tree", dir / "plain/App.exe").exit_code, 0);
  const RunResult dialog = build(dir / "tree", dir / "dialog/App.exe", {"--error-dialog"});
  ASSERT_EQ(dialog.exit_code, 0) << dialog.err;

  // The order of the rows matters: the second build is compared with the first, which the loop
  // keeps in `previous`.
  const struct {
    const char* name;
    char flags;
    std::string info;
  } kBuilds[] = {
      {"plain/App.exe", '\0',
       "  error dialog:        no: without a standard stream for its message, the launcher shows nothing\n"},
      {"dialog/App.exe", '\1',
       "  error dialog:        yes: without a standard stream for its message, the launcher shows it in a "
       "message box\n"},
  };
  std::string previous;
  for (const auto& b : kBuilds) {
    SCOPED_TRACE(b.name);
    const std::string bytes = read_file(dir / b.name);
    const std::size_t block = bytes.find("VornixOnefileSet");
    ASSERT_NE(block, std::string::npos);
    EXPECT_EQ(bytes.find("VornixOnefileOpt"), block + 18456);
    // The 16-byte marker at 18,456 puts the flags at 18,472. The four bytes are the flags, 0 or 1,
    // and then the kit format 1, each with its low byte first. The string is built from a list of
    // characters because a plain literal would end at the first zero.
    EXPECT_EQ(bytes.substr(block + 18472, 4), (std::string{b.flags, '\0', '\1', '\0'}));
    const RunResult info = run_tool({"info", (dir / b.name).string()});
    // The expected text begins with the end of the line before it, which also fixes where in
    // info's output the line stands.
    EXPECT_NE(info.out.find("failures\n" + b.info), std::string::npos) << info.out;
    if (!previous.empty()) {
      const resources::PeFieldOffsets fields = resources::pe_field_offsets(bytes);
      ASSERT_EQ(bytes.size(), previous.size());
      for (std::size_t at = 0; at < bytes.size(); ++at) {
        // The single flag is in the low byte of its 16 bits, so one byte of the options may
        // change; the high byte and the kit format may not.
        const bool expected = at == block + 18472 || (at >= fields.checksum && at < fields.checksum + 4);
        if (!expected && bytes[at] != previous[at]) FAIL() << "byte " << at << " differs";
      }
    }
    previous = bytes;
  }

  // An older kit: what follows its last slot is whatever the linker put there.
  std::string image = read_file(fs::path(VORNIX_TEST_KIT_DIR) / "launcher.exe");
  const std::size_t marker = image.find("VornixOnefileOpt");
  ASSERT_NE(marker, std::string::npos);
  // Overwritten in place with as many bytes, so the image keeps its size and its offsets, and only
  // the means of recognising the options is gone.
  image.replace(marker, 16, std::string(16, '\x5A'));
  // The whole folder is copied and just the image replaced, so that whatever the tool objects to
  // must come from the image.
  fs::copy(VORNIX_TEST_KIT_DIR, dir / "old-kit", fs::copy_options::recursive);
  write_file(dir / "old-kit/launcher.exe", image);
  fs::create_directories(dir / "old");
  const RunResult refused =
      build(dir / "tree", dir / "old/App.exe", {"--kit", (dir / "old-kit").string(), "--error-dialog"});
  EXPECT_EQ(refused.exit_code, 2);
  EXPECT_NE(refused.err.find("--error-dialog: this kit's launcher is older than the option and would never show a "
                             "message box; use the kit of this packer, or build without --error-dialog"),
            std::string::npos)
      << refused.err;
  // The later build without the option writes to this same path, so the check that nothing was
  // written has to come before it.
  EXPECT_FALSE(fs::exists(dir / "old/App.exe"));
  const RunResult old = build(dir / "tree", dir / "old/App.exe", {"--kit", (dir / "old-kit").string()});
  ASSERT_EQ(old.exit_code, 0) << old.err;
  const std::string old_bytes = read_file(dir / "old/App.exe");
  EXPECT_EQ(old_bytes.find("VornixOnefileOpt"), std::string::npos);
  // The packer must not write options into a block that has none, since those bytes belong to
  // something else in the image. The filler put in above is therefore expected back unchanged.
  EXPECT_EQ(old_bytes.substr(old_bytes.find("VornixOnefileSet") + 18456, 16), std::string(16, '\x5A'))
      << "what follows the old block is left as it was";
  const RunResult old_info = run_tool({"info", (dir / "old/App.exe").string()});
  EXPECT_NE(old_info.out.find("failures\n  error dialog:        no (made from a kit older than the option)\n"),
            std::string::npos)
      << old_info.out;

  // A kit whose options are set is a launcher that build wrote, not a kit.
  std::string flagged = read_file(fs::path(VORNIX_TEST_KIT_DIR) / "launcher.exe");
  // The marker is 16 bytes long, so this sets the lowest flag. A kit as it is shipped has its
  // flags clear, which is how the packer tells it from a finished launcher.
  flagged[flagged.find("VornixOnefileOpt") + 16] = '\1';
  fs::copy(VORNIX_TEST_KIT_DIR, dir / "flagged-kit", fs::copy_options::recursive);
  write_file(dir / "flagged-kit/launcher.exe", flagged);
  const RunResult from_flagged = build(dir / "tree", dir / "old/Other.exe", {"--kit", (dir / "flagged-kit").string()});
  EXPECT_EQ(from_flagged.exit_code, 2);
  EXPECT_NE(from_flagged.err.find(" is not a launcher kit: it has build options that build wrote"), std::string::npos)
      << from_flagged.err;
}

// Each case ends with exit code 1, the code for arguments that cannot be used, where unusable
// input files and kits give 2 in the tests below.
TEST(Build, RefusesMalformedSettingsAndWritesNothing) {
  TempDir dir;
  make_tree(dir / "tree");
  // The version must have exactly four parts, each from 0 to 65535, without a sign or a leading
  // zero. Company and product must not be empty or hold control characters. The output name goes
  // into the version block, so a ':' in it, or nothing before .exe, is refused too.
  const struct {
    std::vector<std::string> options;
    std::string output;
    const char* expected;  // a fragment of standard error
  } cases[] = {
      {{"--version", "1.2.3"}, "a.exe", "\"1.2.3\""},
      {{"--version", "1.2.3.4.5"}, "a.exe", "\"1.2.3.4.5\""},
      {{"--version", "1.2.3.65536"}, "a.exe", "65536"},
      {{"--version", "01.2.3.4"}, "a.exe", "\"01.2.3.4\""},
      {{"--version", "1.2.-3.4"}, "a.exe", "\"1.2.-3.4\""},
      {{"--company", ""}, "a.exe", "company"},
      {{"--product", "tab\there"}, "a.exe", "product"},
      {{}, "a:b.exe", "a:b.exe"},
      {{}, ".exe", ".exe"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.expected);
    // The folder "out" does not exist beforehand. That makes its absence afterwards a strong
    // check: build must not even have created the folder for its output.
    const RunResult result = build(dir / "tree", dir / "out" / c.output, c.options);
    EXPECT_EQ(result.exit_code, 1) << result.err;
    EXPECT_NE(result.err.find(c.expected), std::string::npos) << result.err;
    EXPECT_FALSE(fs::exists(dir / "out")) << "nothing written";
  }
}

// A wrong template would otherwise show only on the user's machine, when the launcher expands it.
// These cases hold build to finding the mistake first and to naming it precisely.
TEST(Build, RefusesRunLocationsTheLauncherCannotUseAndWritesNothing) {
  TempDir dir;
  make_tree(dir / "tree");
  // 7 characters for "{TEMP}\", 4090 letters and 8 for "{RANDOM}" make 4105, which is over the
  // limit of 4095 by ten. The template is valid in other respects, so nothing but its length can
  // be the reason.
  const std::string too_long = "{TEMP}\\" + std::string(4090, 'a') + "{RANDOM}";
  // The two kinds of folder have opposite rules. A per-run folder must differ between runs: {PID}
  // alone or the time alone is too little, {RANDOM} is enough. A cache folder must stay the same
  // between runs, so {PID} is refused there. Where a value is put into a path, it is the expanded
  // result that is judged, as with a company named "..".
  const struct {
    std::vector<std::string> options;
    const char* expected;  // a fragment of standard error
  } cases[] = {
      {{"--extract-dir", "onefile_{RANDOM}"}, "is not an absolute path"},
      {{"--extract-dir", "C:onefile_{RANDOM}"}, "is not an absolute path"},
      {{"--extract-dir", "{TEMP}\\x_{PID}"}, "could give two runs the same folder"},
      {{"--extract-dir", "{TEMP}\\x_{TIME}_{TIME_US}"}, "could give two runs the same folder"},
      {{"--extract-dir", "{TEMP}\\x_{RANDOM"}, "'{' that is never closed"},
      {{"--extract-dir", "{TEMP}\\x}_{RANDOM}"}, "'}' that closes no token"},
      {{"--extract-dir", "{TEMP}\\{x{RANDOM}}"}, "'{' inside a token"},
      {{"--extract-dir", "{TEMP}\\{USER}_{RANDOM}"}, "unknown token {USER}"},
      {{"--extract-dir", "{TEMP}\\{}_{RANDOM}"}, "unknown token {}"},
      {{"--extract-dir", "{TEMP}\\{program_base}_{RANDOM}"}, "differs between the launcher's two processes"},
      {{"--extract-dir", "{TEMP}\\a|b_{RANDOM}"}, "'|', which Windows forbids"},
      {{"--extract-dir", "C:\\a:b_{RANDOM}"}, "':', which Windows forbids"},
      {{"--extract-dir", "{TEMP}/x_{RANDOM}"}, "holds '/'"},
      {{"--extract-dir", "{TEMP}\\x\ty_{RANDOM}"}, "control character"},
      {{"--extract-dir", "{TEMP}\\x_{RANDOM}\\"}, "ends with '\\'"},
      {{"--extract-dir", too_long}, "at most 4095 fit"},
      {{"--cache-dir", "{CACHE_DIR}\\x"}, "--cache-dir applies only with --cache"},
      {{"--cache", "--extract-dir", "{TEMP}\\{RANDOM}"}, "exclude each other"},
      {{"--cache", "--cache-dir", "{CACHE_DIR}\\app_{PID}"}, "{PID}, which changes from run to run"},
      {{"--cache", "--cache-dir", "{CACHE_DIR}"}, "names no folder of its own"},
      {{"--cache", "--cache-dir", "\\\\server\\share"}, "names no folder of its own"},
      {{"--cache", "--company", "A/B"}, "the company \"A/B\" cannot stand as a folder name"},
      {{"--cache", "--product", "Tool."}, "the product \"Tool.\" cannot stand as a folder name"},
      {{"--cache", "--product", "con"}, "--cache-dir TEMPLATE"},
      {{"--cache=yes"}, "'--cache' takes no value"},
      // Folders that expand to "." or "..", literally or through a value, and values that
      // would add a folder or a drive.
      {{"--extract-dir", "{TEMP}\\{RANDOM}\\.."}, "has a \"..\" folder in its path (\"{TEMP}\\{RANDOM}\\..\" once expanded)"},
      {{"--extract-dir", "{TEMP}\\.\\x_{RANDOM}"}, "has a \".\" folder in its path"},
      {{"--company", "..", "--extract-dir", "{TEMP}\\{COMPANY}\\{RANDOM}"},
       "has a \"..\" folder in its path (\"{TEMP}\\..\\{RANDOM}\" once expanded)"},
      {{"--company", "A\\..\\B", "--extract-dir", "{HOME}\\{COMPANY}_{RANDOM}"},
       "puts {COMPANY} \"A\\..\\B\" into a path, and its '\\' would add a folder"},
      {{"--product", "C:x", "--cache", "--cache-dir", "{CACHE_DIR}\\{PRODUCT}"},
       "puts {PRODUCT} \"C:x\" into a path, and its ':' would add a folder or a drive"},
      {{"--company", "a/b", "--cache", "--cache-dir", "{CACHE_DIR}\\{company}\\x"}, "its '/' would add"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.expected);
    const RunResult result = build(dir / "tree", dir / "out" / "a.exe", c.options);
    EXPECT_EQ(result.exit_code, 1) << result.err;
    // The fragment ties each refusal to its own rule; with the exit code alone, a template turned
    // down for another reason would pass unnoticed.
    EXPECT_NE(result.err.find(c.expected), std::string::npos) << result.err;
    EXPECT_FALSE(fs::exists(dir / "out")) << "nothing written";
  }
  // A payload file named as the cache's own record would be overwritten by it.
  make_tree(dir / "clash");
  write_file(dir / "clash/data/VORNIX-ONEFILE.Cache", "mine");
  // Here the options are fine and the content of the tree is at fault, hence exit code 2. The
  // file's name is reserved only while --cache is on, as the build without it shows below.
  const RunResult clash = build(dir / "clash", dir / "a.exe", {"--cache"});
  EXPECT_EQ(clash.exit_code, 2) << clash.err;
  EXPECT_NE(clash.err.find("holds 'VORNIX-ONEFILE.Cache', a name that --cache keeps"), std::string::npos) << clash.err;
  EXPECT_FALSE(fs::exists(dir / "a.exe"));
  EXPECT_EQ(build(dir / "clash", dir / "a.exe").exit_code, 0) << "without --cache the name is the application's";
}

// Unlike the refusals above, such a place is accepted: the exit code stays 0 and the executable is
// written. The user is told at build time because the launcher may decline the cache later.
TEST(Build, ACacheOutsideTheUsersOwnProfileIsBuiltWithAWarning) {
  TempDir dir;
  make_tree(dir / "tree");
  const std::string warning = "lies outside your own profile ({CACHE_DIR} or {HOME}): another user who can "
                              "write there could plant or replace the cache; the launcher then refuses it "
                              "and unpacks into a folder of its own, so the cache may not be reused\n";
  // Folders under {CACHE_DIR} and {HOME} give no warning; a temporary folder, a fixed path on a
  // drive and a network share do. The {home} row shows that the case of a token's letters makes no
  // difference to this.
  const struct {
    const char* cache_dir;
    bool warned;
  } cases[] = {
      {"{TEMP}\\Caches\\{PRODUCT}", true},  {"C:\\ProgramData\\{PRODUCT}", true},
      {"\\\\server\\share\\x", true},      {"{CACHE_DIR}\\x\\{PRODUCT}", false},
      {"{home}\\Apps\\{PRODUCT}", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.cache_dir);
    const RunResult result = build(dir / "tree", dir / "App.exe", {"--cache", "--cache-dir", c.cache_dir});
    EXPECT_EQ(result.exit_code, 0) << result.err;
    const std::string line = "vornix-onefile: warning: --cache-dir \"" + std::string(c.cache_dir) + "\" " + warning;
    // The whole of standard error is compared, so a second message, or any message at all in the
    // quiet cases, fails as well.
    EXPECT_EQ(result.err, c.warned ? line : "");
  }
}

// Reads the run location back from finished executables with info. Templates must come out as they
// were given, with tokens unexpanded and their letters' case kept, because expansion is the
// launcher's work.
TEST(Build, InfoShowsWhereTheLauncherRunsItsApplication) {
  TempDir dir;
  make_tree(dir / "tree");
  // @16@ and @64@ stand for the first 16 and for all 64 digits of the payload's hash, which is not
  // known until the build has run. A cache folder gets the short form appended even when the
  // template came from the user, so different payloads get different folders.
  const struct {
    std::vector<std::string> options;
    std::vector<std::string> expected;  // lines of info's output
  } cases[] = {
      {{}, {"  extraction folder:   {TEMP}\\onefile_{PID}_{TIME_US}_{RANDOM} (per run, removed at its end)"}},
      {{"--extract-dir", "{HOME}\\Apps\\x_{PID}_{TIME_US}"},
       {"  extraction folder:   {HOME}\\Apps\\x_{PID}_{TIME_US} (per run, removed at its end)"}},
      {{"--extract-dir", "\\\\server\\share\\run_{Random}"},
       {"  extraction folder:   \\\\server\\share\\run_{Random} (per run, removed at its end)"}},
      {{"--cache", "--company", "Co", "--version", "1.2.3.4"},
       {"  cache folder:        {CACHE_DIR}\\{COMPANY}\\{PRODUCT}\\{VERSION}-@16@", "  payload SHA-256:     @64@"}},
      {{"--cache", "--cache-dir", "D:\\Caches\\{PRODUCT} \xC3\xA9"},
       {"  cache folder:        D:\\Caches\\{PRODUCT} \xC3\xA9-@16@", "  payload SHA-256:     @64@"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.expected.front());
    const fs::path output = dir / "App.exe";
    const RunResult built = build(dir / "tree", output, c.options);
    ASSERT_EQ(built.exit_code, 0) << built.err;
    // The hash of the payload as the launcher reads it, by an independent program.
    const std::string bytes = read_file(output);
    // The declared length does not count the payload's 3 magic bytes, so the part to hash is 3
    // bytes longer than it.
    const resources::PayloadLocation location = resources::locate_payload(bytes);
    write_file(dir / "embedded.wuz", bytes.substr(location.offset, location.declared_length + 3));
    // sha256sum prints the 64 hex digits first and then the file's name, which is cut off here.
    const std::string sha256 = run({SHA256SUM_PROGRAM, (dir / "embedded.wuz").string()}).out.substr(0, 64);
    const RunResult info = run_tool({"info", output.string()});
    ASSERT_EQ(info.exit_code, 0) << info.err;
    // Taken by value, because the marks are replaced in the copy.
    for (std::string line : c.expected) {
      for (const auto& [mark, digits] : {std::pair{"@16@", 16}, std::pair{"@64@", 64}}) {
        // Each mark is four characters long, whatever number of digits it stands for; that is the
        // 4 in the replacement. A line without the mark stays as it is.
        const std::size_t at = line.find(mark);
        if (at != std::string::npos) line.replace(at, 4, sha256.substr(0, digits));
      }
      EXPECT_NE(info.out.find(line + "\n"), std::string::npos) << line << "\n" << info.out;
    }
  }
}

// A PNG with a text chunk added after the header, so that its bytes are its own.
std::string marked_png(const std::string& png, const std::string& text) {
  // The table for the CRC-32 that PNG prescribes, one entry for each byte value. Readers may
  // reject a chunk whose CRC is wrong, so the added one needs a real one.
  std::uint32_t crc_table[256];
  for (std::uint32_t n = 0; n < 256; ++n) {
    std::uint32_t c = n;
    for (int k = 0; k < 8; ++k) c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
    crc_table[n] = c;
  }
  // A tEXt chunk is a keyword, a zero byte and the text. The length 8 takes in the 7 letters and
  // the zero, which would be lost if the literal were read as a C string.
  const std::string body = "tEXt" + std::string("Comment\0", 8) + text;
  std::uint32_t crc = 0xFFFFFFFFu;
  // The CRC covers the chunk's type and data but not its length field, and that is exactly what
  // body holds.
  for (const char byte : body) crc = crc_table[(crc ^ static_cast<unsigned char>(byte)) & 0xFF] ^ (crc >> 8);
  crc ^= 0xFFFFFFFFu;
  // PNG stores its numbers with the high byte first, the reverse of the fields of a PE image.
  const auto be32 = [](std::uint32_t value) {
    return std::string{static_cast<char>(value >> 24), static_cast<char>(value >> 16),
                       static_cast<char>(value >> 8), static_cast<char>(value)};
  };
  // 8 + 4 + 4 + 13 + 4 is 33 bytes: the signature, then the header chunk's length, type, data and
  // CRC. The header has to be the first chunk, so this is the earliest place where another may go.
  const std::size_t after_header = 8 + 4 + 4 + 13 + 4;  // signature, then the IHDR chunk
  // The length field counts the data without the type, hence the 4 taken off. For the text "custom
  // 16" the body has 4 + 8 + 9 = 21 bytes and the field says 17.
  return png.substr(0, after_header) + be32(static_cast<std::uint32_t>(body.size() - 4)) + body +
         be32(crc) + png.substr(after_header);
}

TEST(Build, TakesAnIconAsSevenPngsOrAnIcoFile) {
  TempDir dir;
  make_tree(dir / "tree");
  std::vector<std::string> pngs, png_options;
  std::vector<fs::path> png_paths;
  for (const int size : resources::kIconSizes) {
    // The size is part of the text, so no two images are alike and none equals the default icon.
    // Swapped images, or options that were ignored, therefore cannot go unnoticed.
    pngs.push_back(marked_png(png_file(size), "custom " + std::to_string(size)));
    png_paths.push_back(dir / ("icon" + std::to_string(size) + ".png"));
    write_file(png_paths.back(), pngs.back());
  }
  // Given largest first: the icon group still lists the sizes smallest first.
  for (auto path = png_paths.rbegin(); path != png_paths.rend(); ++path) {
    png_options.insert(png_options.end(), {"--icon", path->string()});
  }
  // Made from the same marked files, so both ways of giving an icon must lead to identical images
  // in the executable.
  write_file(dir / "custom.ico", resources::icon_from_pngs(png_paths, read_file));

  for (const auto& options : {png_options, std::vector<std::string>{"--icon", (dir / "custom.ico").string()}}) {
    SCOPED_TRACE(options[1]);
    const RunResult result = build(dir / "tree", dir / "App.exe", options);
    ASSERT_EQ(result.exit_code, 0) << result.err;
    EXPECT_EQ(icon_images(read_image(dir / "App.exe")), pngs);
  }

  write_file(dir / "notes.txt", "not an icon");
  // A file that is no icon, a set with one size missing, and a file that does not exist. The set
  // lacks its first two arguments, which are --icon and the largest image, so the message has to
  // name 256.
  const struct {
    std::vector<std::string> options;
    std::string expected;
  } refusals[] = {
      {{"--icon", (dir / "notes.txt").string()}, (dir / "notes.txt").string()},
      {std::vector<std::string>(png_options.begin() + 2, png_options.end()), "256"},
      {{"--icon", (dir / "missing.ico").string()}, (dir / "missing.ico").string()},
  };
  for (const auto& refusal : refusals) {
    SCOPED_TRACE(refusal.expected);
    const RunResult result = build(dir / "tree", dir / "Refused.exe", refusal.options);
    EXPECT_EQ(result.exit_code, 2);
    EXPECT_NE(result.err.find(refusal.expected), std::string::npos) << result.err;
    // The successful builds above wrote App.exe; this other name lets the check show that a
    // refused build left no file.
    EXPECT_FALSE(fs::exists(dir / "Refused.exe"));
  }
}

// The tree of make_tree and, in other.wuz, a payload of its library and readme that the
// test tool wrote; its bytes, or nothing when the tool failed.
std::string payload_by_another_tool(const fs::path& dir) {
  make_tree(dir / "tree");
  // Each argument is a name in the payload, '=' and the file with its content. The readme gets a
  // docs/ folder it does not have on disk, so later listings show that names come from the
  // payload.
  const RunResult written = run({PYTHON3, WRITE_PAYLOAD_SCRIPT, (dir / "other.wuz").string(),
                                 "app.dll=" + (dir / "tree/app.dll").string(),
                                 "docs/readme.txt=" + (dir / "tree/data/readme.txt").string()});
  // ASSERT cannot be used in a function that returns a value. The failure is recorded here and the
  // empty string lets the caller stop.
  EXPECT_EQ(written.exit_code, 0) << written.err;
  return written.exit_code == 0 ? read_file(dir / "other.wuz") : std::string();
}

// Shows that build takes over a finished payload byte for byte, does not pack it again, and works
// out the declared length from the file unless told otherwise.
TEST(Build, EmbedsAPayloadThatAnotherToolWrote) {
  TempDir dir;
  const std::string payload = payload_by_another_tool(dir.path());
  ASSERT_FALSE(payload.empty());
  write_file(dir / "trailing.wuz", payload + "trailing bytes");

  const auto build_payload = [&](const fs::path& file, std::vector<std::string> options) {
    std::vector<std::string> args = {"build", "--payload", file.string(), "-o", (dir / "App.exe").string(),
                                     "--kit", VORNIX_TEST_KIT_DIR};
    args.insert(args.end(), options.begin(), options.end());
    return run_tool(args);
  };
  // The declared length leaves out the 3 magic bytes, so for the plain file it is the size less 3.
  // The second file has 14 bytes more and they are counted, unless --declared-length limits the
  // payload to its frame, as in the third case.
  const struct {
    const char* label;
    fs::path file;
    std::vector<std::string> options;
    std::uint64_t declared_length;
  } cases[] = {
      {"the rest of the file", dir / "other.wuz", {}, payload.size() - 3},
      {"trailing bytes included", dir / "trailing.wuz", {}, payload.size() - 3 + 14},
      {"the frame only", dir / "trailing.wuz", {"--declared-length", std::to_string(payload.size() - 3)},
       payload.size() - 3},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    const RunResult result = build_payload(c.file, c.options);
    ASSERT_EQ(result.exit_code, 0) << result.err;
    EXPECT_EQ(result.err, "");
    const std::string bytes = read_file(dir / "App.exe");
    const resources::PayloadLocation location = resources::locate_payload(bytes);
    EXPECT_EQ(location.declared_length, c.declared_length);
    // Just the original payload's bytes are compared; what may follow them is covered by the
    // declared length above.
    EXPECT_EQ(bytes.substr(location.offset, payload.size()), payload);
    const RunResult listing = run_tool({"list", (dir / "App.exe").string()});
    // Trailing bytes must not change what is listed, so each case is held against the listing of
    // the untouched file.
    EXPECT_EQ(listing.out, run_tool({"list", (dir / "other.wuz").string()}).out);
    EXPECT_NE(listing.out.find("docs\\readme.txt"), std::string::npos) << listing.out;
  }

  // What the launcher would refuse at once is refused here; other defects are warned about.
  write_file(dir / "no-magic.wuz", "ZUW" + payload.substr(3));
  // The magic is intact and the end is missing, so the defect shows only when the data is decoded.
  // Such a file is still built, with a warning that quotes what the launcher will say.
  write_file(dir / "truncated.wuz", payload.substr(0, payload.size() - 5));
  // In the second row the declared length is the size less 2, one byte more than what follows the
  // magic, which is the smallest excess there can be.
  const struct {
    fs::path file;
    std::vector<std::string> options;
    int exit_code;
    std::string expected;
  } checks[] = {
      {dir / "no-magic.wuz", {}, 2, "no-magic.wuz: is not a payload file"},
      {dir / "other.wuz", {"--declared-length", std::to_string(payload.size() - 2)}, 2,
       "runs past its end (" + std::to_string(payload.size() - 3) + " bytes follow the magic)"},
      {dir / "truncated.wuz", {}, 0, "warning: " + (dir / "truncated.wuz").string() +
                                         ": the launcher will report \"Error, couldn't decode attached data.\""},
  };
  for (const auto& check : checks) {
    SCOPED_TRACE(check.expected);
    // Clears away the previous case's result, so that the file's existence at the end tells about
    // this run alone.
    fs::remove(dir / "App.exe");
    const RunResult result = build_payload(check.file, check.options);
    EXPECT_EQ(result.exit_code, check.exit_code);
    EXPECT_NE(result.err.find(check.expected), std::string::npos) << result.err;
    EXPECT_EQ(fs::exists(dir / "App.exe"), check.exit_code == 0);
  }
}

std::uint64_t field64(const std::string& bytes, std::size_t at) {
  // The high half is widened before it is shifted, because shifting a 32-bit value by 32 is
  // undefined.
  return field32(bytes, at) | std::uint64_t{field32(bytes, at + 4)} << 32;
}

// A payload of P bytes lies in the image up to the placement threshold and after the image
// above it (the test-only option moves the threshold to either side of P): pefile sees no
// payload section and a correct checksum over the whole file, the file ends with the
// payload's header and the payload, and the image locator points there.
TEST(Build, APayloadOverTheThresholdLiesAfterTheImage) {
  TempDir dir;
  const std::string payload = payload_by_another_tool(dir.path());
  ASSERT_FALSE(payload.empty());
  const std::string size = std::to_string(payload.size());
  // The reference for the end of each case: where the payload lies must make no difference to what
  // is read from it.
  const std::string listing = run_tool({"list", (dir / "other.wuz").string()}).out;
  // The limit itself still counts as inside: a threshold equal to the payload's size keeps it in
  // the image, and one byte less moves it behind. These two rows catch a comparison that is off by
  // one.
  const struct {
    const char* label;
    std::vector<std::string> options;
    bool after_image;
    std::string placement;
  } cases[] = {
      {"default threshold", {}, false,
       "in section \".payload\", mapped with the image and read in place (payloads of up to 1 GiB)"},
      {"threshold at the size", {"--payload-placement-threshold", size}, false,
       "in section \".payload\", mapped with the image and read in place (payloads of up to 1 GiB)"},
      {"threshold below the size", {"--payload-placement-threshold", std::to_string(payload.size() - 1)}, true,
       "after the image, read from the file: a payload of at most 1 GiB placed there by a build with a lower "
       "threshold, for tests"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    const fs::path executable = dir / c.label / "App.exe";
    fs::create_directories(executable.parent_path());
    std::vector<std::string> args = {"build", "--payload", (dir / "other.wuz").string(), "-o", executable.string(),
                                     "--kit", VORNIX_TEST_KIT_DIR};
    args.insert(args.end(), c.options.begin(), c.options.end());
    const RunResult result = run_tool(args);
    ASSERT_EQ(result.exit_code, 0) << result.err;
    EXPECT_EQ(result.err, "");
    const std::string bytes = read_file(executable);
    const RunResult report = run({PEFILE_PYTHON3, PEFILE_REPORT_SCRIPT, executable.string()});
    ASSERT_EQ(report.exit_code, 0) << report.err;
    EXPECT_EQ(report.out.find("warning"), std::string::npos) << report.out;
    EXPECT_EQ(report.out.find("section .payload ") == std::string::npos, c.after_image) << report.out;
    std::istringstream lines(report.out);
    std::string word;
    std::uint32_t stored = 0, computed = 0;
    // The report opens with the word "checksum", the stored value and the computed one. For a
    // payload behind the image the sum has to take in those bytes too, although no section covers
    // them.
    lines >> word >> stored >> computed;
    EXPECT_EQ(stored, computed) << "the checksum covers the whole file";

    const std::size_t locator = bytes.find("VornixOnefileLoc");
    ASSERT_NE(locator, std::string::npos);
    EXPECT_EQ(bytes.find("VornixOnefileLoc", locator + 1), std::string::npos);
    // The payload is the last thing in the file, and its header, when there is one, comes directly
    // before it: 16 bytes of marker and 8 of length, 24 in all.
    const std::uint64_t header = bytes.size() - 24 - payload.size();
    EXPECT_EQ(field32(bytes, locator + 20), 1u) << "the locator's version";
    // The locator has the address in the image at byte 16, its version at 20 and a 64-bit file
    // offset at 24. Exactly one of address and offset may be set, because that is how a payload in
    // the image is told from one behind it.
    if (c.after_image) {
      EXPECT_EQ(field32(bytes, locator + 16), 0u) << "no address in the image";
      EXPECT_EQ(field64(bytes, locator + 24), header);
      EXPECT_EQ(bytes.substr(header, 16), "VornixOnefilePld");
      // The header repeats the declared length, which leaves out the 3 magic bytes, while the
      // payload after it is complete.
      EXPECT_EQ(field64(bytes, header + 16), payload.size() - 3);
      EXPECT_EQ(bytes.substr(header + 24), payload);
    } else {
      EXPECT_NE(field32(bytes, locator + 16), 0u);
      EXPECT_EQ(field64(bytes, locator + 24), 0u) << "no file offset";
    }
    EXPECT_EQ(run_tool({"list", executable.string()}).out, listing);
    const RunResult info = run_tool({"info", executable.string()});
    EXPECT_NE(info.out.find("  placement:           " + c.placement + "\n"), std::string::npos) << info.out;
  }
}

// A payload from elsewhere whose names would leave the launcher's folder: the same warnings
// as verify gives, and no launcher unless the test-only switch allows it.
TEST(Build, RefusesUnsafeNamesOfAPayloadUnlessAllowed) {
  TempDir dir;
  make_tree(dir / "tree");
  // The library comes first and is sound. Record 2 climbs out of the folder with "..", and record
  // 3 names a drive, so two different ways out are covered.
  const RunResult written = run({PYTHON3, WRITE_PAYLOAD_SCRIPT, (dir / "unsafe.wuz").string(),
                                 "app.dll=" + (dir / "tree/app.dll").string(),
                                 "../escaped.txt=" + (dir / "tree/data/readme.txt").string(),
                                 "C:x.txt=" + (dir / "tree/data/readme.txt").string()});
  ASSERT_EQ(written.exit_code, 0) << written.err;
  const RunResult verified = run_tool({"verify", (dir / "unsafe.wuz").string()});
  // Checked with ASSERT because these warnings are searched for in build's output below, and an
  // empty text would be found in anything.
  ASSERT_NE(verified.err.find("warning: record 2"), std::string::npos) << verified.err;
  ASSERT_NE(verified.err.find("warning: record 3"), std::string::npos) << verified.err;

  // The same file and the same warnings both times; the switch changes whether an executable is
  // made, not what is reported.
  const struct {
    std::vector<std::string> options;
    int exit_code;
  } cases[] = {{{}, 2}, {{"--allow-unsafe-names"}, 0}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.exit_code);
    fs::remove(dir / "App.exe");
    std::vector<std::string> args = {"build", "--payload", (dir / "unsafe.wuz").string(), "-o",
                                     (dir / "App.exe").string(), "--kit", VORNIX_TEST_KIT_DIR};
    args.insert(args.end(), c.options.begin(), c.options.end());
    const RunResult result = run_tool(args);
    EXPECT_EQ(result.exit_code, c.exit_code) << result.err;
    EXPECT_NE(result.err.find(verified.err), std::string::npos) << "verify's warnings, word for word:\n" << result.err;
    if (c.exit_code != 0) EXPECT_NE(result.err.find("2 names are unsafe"), std::string::npos) << result.err;
    EXPECT_EQ(fs::exists(dir / "App.exe"), c.exit_code == 0);
  }
  // The switch is about a payload from elsewhere; packing refuses such names anyway.
  const RunResult misplaced = run_tool({"build", (dir / "tree/app.dll").string(), "-o", (dir / "Other.exe").string(),
                                        "--kit", VORNIX_TEST_KIT_DIR, "--allow-unsafe-names"});
  // Exit code 1, as for other arguments that do not fit together: the switch was given with a
  // library to pack and without --payload.
  EXPECT_EQ(misplaced.exit_code, 1);
  EXPECT_FALSE(fs::exists(dir / "Other.exe"));
}

// Gives build a series of damaged, foreign or outdated kits while an earlier output is in place.
// Each failure must name its cause and leave that output alone. The last builds show which old
// kits are still accepted.
TEST(Build, ABrokenKitLeavesTheOutputAsItWas) {
  TempDir dir;
  make_tree(dir / "tree");
  // Copies of the kit: with an image that is no PE, one that carries bytes after its last
  // section, one that is a PE but not a launcher (no payload locator), and none at all.
  const std::string image = read_file(fs::path(VORNIX_TEST_KIT_DIR) / "launcher.exe");
  // Copies the real kit under a new name and replaces the image, so the rest of the kit is intact
  // and the refusal must be about the image.
  const auto kit_with = [&](const char* name, const std::string& bytes) {
    fs::copy(VORNIX_TEST_KIT_DIR, dir / name, fs::copy_options::recursive);
    write_file(dir / name / "launcher.exe", bytes);
  };
  kit_with("not-pe-kit", "MZ but nothing more");
  kit_with("symbols-kit", image + std::string(100, 'S'));
  std::string no_locator = image;
  const std::size_t locator = no_locator.find("VornixOnefileLoc");
  ASSERT_NE(locator, std::string::npos);
  // One changed letter is enough for the marker not to be found, while the image remains a valid
  // PE of the same size.
  no_locator[locator] = 'X';
  kit_with("no-locator-kit", no_locator);
  // An executable that build wrote, given as the kit's image, would carry two payloads.
  ASSERT_EQ(build(dir / "tree", dir / "built.exe", {}).exit_code, 0);
  kit_with("built-kit", read_file(dir / "built.exe"));
  std::string located = image;
  // Byte 16 begins the payload's address in the image. A kit must have 0 there, so any other value
  // means that a payload was already placed.
  located[located.find("VornixOnefileLoc") + 16] = '\x01';
  kit_with("located-kit", located);
  std::string located_after = image;
  // Byte 24 begins the file offset, the other way of pointing at a payload, which needs its own
  // check in the packer.
  located_after[located_after.find("VornixOnefileLoc") + 24] = '\x01';
  kit_with("located-after-kit", located_after);
  // A kit from before the payload could lie after the image: its locator's version field is 0.
  std::string old_locator = image;
  old_locator[old_locator.find("VornixOnefileLoc") + 20] = 0;
  kit_with("old-kit", old_locator);
  // Kits of formats this packer does not write: a later settings block (the kit format, 16
  // bits after the options) or a later locator; and one made before the kit format was
  // written, with 0 there, which reads as 1.
  const auto patched = [&](const char* marker, std::size_t after_marker, const std::string& value) {
    // Works on a copy of the image, so each kit differs from the real one in one place. The value
    // replaces as many bytes as it has, and nothing moves.
    std::string bytes = image;
    bytes.replace(bytes.find(marker) + after_marker, value.size(), value);
    return bytes;
  };
  // The length is given because the value ends in a zero byte, which a plain literal would drop;
  // one byte too few would then be replaced.
  kit_with("kit-format-2", patched("VornixOnefileOpt", 18, std::string("\x02\0", 2)));
  kit_with("kit-format-65535", patched("VornixOnefileOpt", 18, "\xFF\xFF"));
  kit_with("locator-2", patched("VornixOnefileLoc", 20, std::string("\x02\0\0\0", 4)));
  kit_with("unversioned-kit", patched("VornixOnefileOpt", 18, std::string(2, '\0')));
  fs::copy(VORNIX_TEST_KIT_DIR, dir / "imageless-kit", fs::copy_options::recursive);
  fs::remove(dir / "imageless-kit/launcher.exe");
  // A folder without kit.txt, where the tool fails before it gets to any image.
  fs::create_directories(dir / "empty-kit");

  // The old kit is refused only when the payload has to lie after the image, which the threshold 0
  // forces. The other rows fail with the ordinary settings.
  const struct {
    const char* kit;
    std::string expected;
    std::vector<std::string> options;
  } cases[] = {
      {"old-kit", "launcher.exe: this kit's launcher reads its payload only from inside its image, and a payload of ",
       {"--payload-placement-threshold", "0"}},
      {"not-pe-kit", "launcher.exe: is not a launcher image: "},
      {"symbols-kit", "launcher.exe: is not a launcher image: the image has 100 bytes after its last section"},
      {"no-locator-kit", "launcher.exe: is not a launcher image: the marker \"VornixOnefileLoc\" occurs 0 times"},
      {"built-kit", (dir / "built-kit/launcher.exe").string() +
                        " is not a launcher kit: it has a section \".payload\", which build adds"},
      {"located-kit", (dir / "located-kit/launcher.exe").string() +
                          " is not a launcher kit: it has a payload locator that points at a payload"},
      {"located-after-kit", (dir / "located-after-kit/launcher.exe").string() +
                                " is not a launcher kit: it has a payload locator that points at a payload after the image"},
      {"imageless-kit", "kit.txt: image names " + (dir / "imageless-kit/launcher.exe").string() +
                            ", which does not exist"},
      {"empty-kit", (dir / "empty-kit/kit.txt").string() + ": cannot be read"},
      {"kit-format-2", "launcher.exe: this kit's launcher has kit format 2, this packer writes 1; use the kit of this "
                       "packer\n"},
      {"kit-format-65535", "launcher.exe: this kit's launcher has kit format 65535, this packer writes 1; use the kit "
                           "of this packer\n"},
      {"locator-2", "launcher.exe: this kit's launcher has payload locator format 2, this packer writes 1; use the "
                    "kit of this packer\n"},
  };
  // Stands for a build that the user already has. It stays in place through all the cases, so one
  // check after the loop covers them together.
  write_file(dir / "out/App.exe", "the previous build");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.kit);
    std::vector<std::string> options = {"--kit", (dir / c.kit).string()};
    options.insert(options.end(), c.options.begin(), c.options.end());
    const RunResult result = build(dir / "tree", dir / "out/App.exe", options);
    EXPECT_EQ(result.exit_code, 2);
    EXPECT_NE(result.err.find(c.expected), std::string::npos) << result.err;
  }
  EXPECT_EQ(read_file(dir / "out/App.exe"), "the previous build");
  // A temporary file that a failed build left beside the output would raise the count above one.
  EXPECT_EQ(files_in(dir / "out").size(), 1u) << "no partial file beside the output";
  // The old kit still makes launchers whose payload lies in the image.
  const RunResult in_image = build(dir / "tree", dir / "out/App.exe", {"--kit", (dir / "old-kit").string()});
  EXPECT_EQ(in_image.exit_code, 0) << in_image.err;
  // A kit from before the kit format was written builds as one of kit format 1.
  const RunResult unversioned = build(dir / "tree", dir / "out/App.exe", {"--kit", (dir / "unversioned-kit").string()});
  EXPECT_EQ(unversioned.exit_code, 0) << unversioned.err;
  // The kit had 0 as its format, and the finished launcher is reported with kit 1, so it is
  // treated as one of the first format.
  EXPECT_NE(run_tool({"verify", (dir / "out/App.exe").string()}).out.find("formats: container 1, payload locator 1, kit 1\n"),
            std::string::npos);
}

// Shows the order of precedence for finding the kit: --kit, then the environment variable
// VORNIX_ONEFILE_KIT, then the kit of the build tree.
TEST(Build, KitComesFromTheOptionTheEnvironmentOrTheBuildTree) {
  TempDir dir;
  make_tree(dir / "tree");
  // Put together by hand, because the build helper would add --kit and hide the other two sources.
  const std::vector<std::string> args = {"build", (dir / "tree/app.dll").string(), "-o",
                                         (dir / "App.exe").string()};
  // Setting the variable to an empty text counts as not setting it. It also shields the test from
  // a value in the environment it is run from.
  const RunResult configured = run_tool(args, {{}, {{"VORNIX_ONEFILE_KIT", ""}}});
  EXPECT_EQ(configured.exit_code, 0) << configured.err;
  const RunResult from_environment =
      run_tool(args, {{}, {{"VORNIX_ONEFILE_KIT", (dir / "nowhere").string()}}});
  // The folder does not exist, so the failure, and the path of its kit.txt in the message, prove
  // that the variable was used and that nothing else was tried in its place.
  EXPECT_EQ(from_environment.exit_code, 2);
  EXPECT_NE(from_environment.err.find((dir / "nowhere/kit.txt").string()), std::string::npos)
      << from_environment.err;
  std::vector<std::string> with_option = args;
  with_option.insert(with_option.end(), {"--kit", VORNIX_TEST_KIT_DIR});
  // The variable still points at the missing folder, so success is possible only if the option
  // comes first.
  const RunResult option_wins = run_tool(with_option, {{}, {{"VORNIX_ONEFILE_KIT", (dir / "nowhere").string()}}});
  EXPECT_EQ(option_wins.exit_code, 0) << option_wins.err;
}

}  // namespace
}  // namespace vornix::test
