// The launcher's executable file as Windows sees it: a 64-bit GUI program that needs no
// DLL beyond the system's, carrying the committed icon as its only resource.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <map>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

using Bytes = std::string;

// Binary mode keeps line-end bytes as they are. A file that cannot be opened gives an empty
// string, and the first le call on it throws.
Bytes readFile(const char* path)
{
    std::ifstream in(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), {});
}

// Reads a little-endian number of up to four bytes, starting from the highest: 64 86 gives 0x8664.
// The cast to uint8_t keeps bytes above 0x7f from being sign-extended. A read past the end throws,
// which fails the test.
uint32_t le(const Bytes& b, size_t at, int size)
{
    if (at + size > b.size())
        throw std::out_of_range("read past the end of the file");
    uint32_t v = 0;
    for (int i = size - 1; i >= 0; --i)
        v = v << 8 | uint8_t(b[at + i]);
    return v;
}

// PNG stores its numbers big-endian. There is no bounds check here, so the caller must check the
// length first.
uint32_t be32(const Bytes& b, size_t at)
{
    return uint32_t(uint8_t(b[at])) << 24 | uint32_t(uint8_t(b[at + 1])) << 16
         | uint32_t(uint8_t(b[at + 2])) << 8 | uint8_t(b[at + 3]);
}

struct Image {
    Bytes file;
    size_t optional = 0;  // offset of the optional header
    std::vector<std::array<uint32_t, 3>> sections;  // virtual address, size, file offset

    // Turns an address in the loaded image into a file offset. With a section at 0x3000 stored at
    // 0x1400, address 0x3010 gives 0x1410.
    size_t offsetOf(uint32_t rva) const
    {
        for (const auto& s : sections)
            if (rva >= s[0] && rva < s[0] + s[1])
                return rva - s[0] + s[2];
        throw std::out_of_range("address outside every section");
    }

    // In a PE32+ header the data directories start at byte 112, eight bytes each: field 0 is the
    // address and field 1 the size. The tests use index 1 for imports, 2 for resources and 13 for
    // delay-loaded imports.
    uint32_t directory(int index, int field = 0) const
    {
        return le(file, optional + 112 + 8 * index + 4 * field, 4);
    }

    std::string text(uint32_t rva) const
    {
        return std::string(file.c_str() + offsetOf(rva));
    }
};

Image load()
{
    Image image;
    image.file = readFile(LAUNCHER_EXE);
    const Bytes& f = image.file;
    // The four bytes at 0x3c give the offset of the PE signature.
    size_t pe = le(f, 0x3c, 4);
    EXPECT_EQ(f.substr(pe, 4), Bytes("PE\0\0", 4));
    size_t sectionCount = le(f, pe + 6, 2);
    size_t optionalSize = le(f, pe + 20, 2);
    // The signature takes 4 bytes and the file header 20, so the optional header starts at 24.
    image.optional = pe + 24;
    size_t table = image.optional + optionalSize;
    for (size_t i = 0; i < sectionCount; ++i) {
        size_t s = table + 40 * i;
        // The size in memory and the size in the file can differ either way, so the larger one
        // bounds the section.
        uint32_t size = std::max(le(f, s + 8, 4), le(f, s + 16, 4));
        image.sections.push_back({le(f, s + 12, 4), size, le(f, s + 20, 4)});
    }
    return image;
}

// One resource directory level: entry id to the offset of what it leads to, relative to
// the start of the resource section. Named entries do not occur in the launcher.
std::map<uint32_t, uint32_t> entries(const Image& image, uint32_t at)
{
    size_t base = image.offsetOf(image.directory(2));
    size_t dir = base + at;
    size_t named = le(image.file, dir + 12, 2);
    size_t ids = le(image.file, dir + 14, 2);
    EXPECT_EQ(named, 0u);
    std::map<uint32_t, uint32_t> out;
    // A directory has a 16-byte header and then 8-byte entries. The top bit of the second field
    // only marks a subdirectory, so it is masked off to leave the offset.
    for (size_t i = 0; i < named + ids; ++i)
        out[le(image.file, dir + 16 + 8 * i, 4)] = le(image.file, dir + 20 + 8 * i, 4) & 0x7fffffff;
    return out;
}

// The bytes of resource type/id/language, or nothing when there is no such resource.
Bytes resource(const Image& image, uint32_t type, uint32_t id, uint32_t language)
{
    // Resources form three levels: type, id and language. Each key is looked up with count first,
    // because operator[] would insert a missing key with offset 0, which is the root directory.
    auto types = entries(image, 0);
    if (!types.count(type))
        return {};
    auto ids = entries(image, types[type]);
    if (!ids.count(id))
        return {};
    auto languages = entries(image, ids[id]);
    if (!languages.count(language))
        return {};
    // The language entry leads to a data entry, whose first field is an image address and not an
    // offset into the section, so it goes through offsetOf again.
    size_t data = image.offsetOf(image.directory(2)) + languages[language];
    return image.file.substr(image.offsetOf(le(image.file, data, 4)), le(image.file, data + 4, 4));
}

// Windows' own numbers for the icon and icon group resource types and for US English.
const uint32_t kIcon = 3;
const uint32_t kGroupIcon = 14;
const uint32_t kEnglishUs = 1033;

TEST(LauncherFile, IsA64BitWindowsGuiProgram)
{
    Image image = load();
    // The machine field is the first of the 20-byte file header, just before the optional header.
    EXPECT_EQ(le(image.file, image.optional - 20, 2), 0x8664u);  // machine: x86-64
    EXPECT_EQ(le(image.file, image.optional, 2), 0x20bu);        // PE32+
    EXPECT_EQ(le(image.file, image.optional + 68, 2), 2u);       // subsystem: Windows GUI
}

TEST(LauncherFile, ImportsOnlyFromKernel32User32AndTheCRuntime)
{
    Image image = load();
    std::set<std::string> dlls;
    // Import descriptors are 20 bytes long with the address of the DLL's name at byte 12; a zero
    // there ends the list.
    for (size_t d = image.offsetOf(image.directory(1)); le(image.file, d + 12, 4); d += 20) {
        std::string name = image.text(le(image.file, d + 12, 4));
        // Windows ignores case in DLL names, so they are compared in upper case.
        for (char& c : name)
            c = char(std::toupper(uint8_t(c)));
        dlls.insert(name);
    }
    EXPECT_EQ(dlls, (std::set<std::string>{"KERNEL32.DLL", "MSVCRT.DLL", "USER32.DLL"}));
    // Delay-loaded DLLs have a directory of their own and would not show up in the list above.
    EXPECT_EQ(image.directory(13), 0u) << "delay-loaded imports";
}

TEST(LauncherFile, CarriesTheCommittedIconAsItsOnlyResource)
{
    Image image = load();
    std::set<uint32_t> types;
    for (const auto& [type, at] : entries(image, 0))
        types.insert(type);
    EXPECT_EQ(types, (std::set<uint32_t>{kIcon, kGroupIcon}));
    ASSERT_EQ(entries(image, entries(image, 0)[kGroupIcon]).size(), 1u) << "one icon group";

    Bytes group = resource(image, kGroupIcon, 1, kEnglishUs);
    ASSERT_GE(group.size(), 6u) << "no icon group 1 in language 1033";
    EXPECT_EQ(le(group, 0, 2), 0u);
    EXPECT_EQ(le(group, 2, 2), 1u);
    ASSERT_EQ(le(group, 4, 2), 6u);
    // A 6-byte header and six entries of 14 bytes make 90.
    ASSERT_EQ(group.size(), 6u + 6 * 14);

    Bytes ico = readFile(ICON_FILE);
    ASSERT_EQ(le(ico, 4, 2), 6u);
    const uint32_t sizes[] = {16, 24, 32, 48, 64, 256};
    for (int i = 0; i < 6; ++i) {
        SCOPED_TRACE(sizes[i]);
        size_t e = 6 + 14 * i;
        // The side is stored in one byte, so 256 is written as 0.
        uint32_t side = le(group, e, 1) ? le(group, e, 1) : 256;
        EXPECT_EQ(side, sizes[i]);
        EXPECT_EQ(le(group, e + 1, 1) ? le(group, e + 1, 1) : 256, sizes[i]);
        EXPECT_EQ(le(group, e + 4, 2), 1u);   // planes
        EXPECT_EQ(le(group, e + 6, 2), 32u);  // bits per pixel

        // The last two bytes of a group entry are the id of the icon resource that holds the
        // image.
        Bytes png = resource(image, kIcon, le(group, e + 12, 2), kEnglishUs);
        ASSERT_EQ(png.size(), le(group, e + 8, 4));
        // The 8-byte signature and the 25-byte IHDR chunk make 33, so the fixed offsets read below
        // are within the data.
        ASSERT_GE(png.size(), 33u);
        EXPECT_EQ(png.substr(0, 8), Bytes("\x89PNG\r\n\x1a\n", 8));
        EXPECT_EQ(png.substr(12, 4), "IHDR");
        EXPECT_EQ(be32(png, 16), sizes[i]);
        EXPECT_EQ(be32(png, 20), sizes[i]);
        EXPECT_EQ(int(png[24]), 8);  // bits per channel
        EXPECT_EQ(int(png[25]), 6);  // RGBA

        // Entries in an .ico file are 16 bytes, not 14, because they end in a four-byte file
        // offset instead of a two-byte resource id.
        size_t entry = 6 + 16 * i;
        EXPECT_TRUE(png == ico.substr(le(ico, entry + 12, 4), le(ico, entry + 8, 4)))
            << "the image differs from the one in kestro.ico";
    }
}

}
