// The program's icon on Windows: the icon group compiled into this test program as the program's
// is (configuration/program.rc), read back at each of its sizes and at the system's icon size.
#include <gtest/gtest.h>

#include <set>

#include "platform/program_icon.h"
#include "platform/windows/icon_image.h"

namespace larkspire::platform {
namespace {

#pragma pack(push, 2)
// One entry of an RT_GROUP_ICON resource, packed to two bytes so each entry is 14 bytes as the
// resource lays them out.
struct GroupEntry {
    BYTE width;  // 0 stands for 256
    BYTE height;
    BYTE colours;
    BYTE reserved;
    WORD planes;
    WORD bits;
    DWORD bytes;
    WORD id;
};
#pragma pack(pop)

struct Pixel {
    std::uint8_t red, green, blue, alpha;
};

Pixel pixel_at(const IconImage& image, int x, int y) {
    // Pixels are stored one row after another at four bytes each: in a 16-wide image, (2, 5)
    // starts at byte (5 * 16 + 2) * 4 = 328.
    const auto* p = &image.rgba[(static_cast<std::size_t>(y) * static_cast<std::size_t>(image.width) + x) * 4];
    return {p[0], p[1], p[2], p[3]};
}

// The picture: a violet square with rounded, transparent corners (and a white letter).
void expect_the_program_icon(const IconImage& image, int size) {
    ASSERT_EQ(image.width, size);
    ASSERT_EQ(image.height, size);
    ASSERT_EQ(image.rgba.size(), static_cast<std::size_t>(size) * size * 4);
    // The corner pixel is fully transparent because the corners are rounded.
    EXPECT_EQ(pixel_at(image, 0, 0).alpha, 0) << size;
    // An eighth of the way in at half height lies inside the violet square, away from the rounded
    // corners.
    const Pixel violet = pixel_at(image, size / 8, size / 2);
    EXPECT_EQ(violet.alpha, 255) << size;
    // Red and blue in their places: violet is far more blue than red.
    EXPECT_GT(violet.blue, violet.red + 60) << size;
}

TEST(ProgramIcon, is_a_group_of_six_sizes_at_32_bits_a_pixel) {
    HRSRC found = FindResourceW(nullptr, MAKEINTRESOURCEW(program_icon_resource), RT_GROUP_ICON);
    ASSERT_NE(found, nullptr) << "no icon group " << program_icon_resource;
    // The group begins with three WORDs: reserved, type and the count of entries, and the entries
    // follow.
    const auto* group = static_cast<const WORD*>(LockResource(LoadResource(nullptr, found)));
    ASSERT_NE(group, nullptr);
    const WORD count = group[2];
    const auto* entries = reinterpret_cast<const GroupEntry*>(group + 3);
    std::set<int> sizes;
    for (WORD i = 0; i < count; ++i) {
        const int width = entries[i].width == 0 ? 256 : entries[i].width;
        EXPECT_EQ(entries[i].width, entries[i].height);
        EXPECT_EQ(entries[i].bits, 32) << width;
        sizes.insert(width);
    }
    // Six entries, each with equal width and height, at 32 bits a pixel.
    EXPECT_EQ(count, 6);
    EXPECT_EQ(sizes, (std::set<int>{16, 24, 32, 48, 64, 256}));
}

TEST(ProgramIcon, reads_at_each_size_of_its_group) {
    for (int size : {16, 24, 32, 48, 64, 256}) {
        auto image = icon_resource_pixels(GetModuleHandleW(nullptr), program_icon_resource, size, size);
        ASSERT_TRUE(image) << size;
        expect_the_program_icon(*image, size);
    }
}

TEST(ProgramIcon, is_read_at_the_system_icon_size) {
    auto image = program_icon();
    ASSERT_TRUE(image);
    // program_icon reads at the system's large icon width, whatever that is on this machine.
    expect_the_program_icon(*image, GetSystemMetrics(SM_CXICON));
}

TEST(ProgramIcon, is_none_when_the_resource_is_missing) {
    // This program has no icon group with id 1, so nothing is read.
    EXPECT_FALSE(icon_resource_pixels(GetModuleHandleW(nullptr), 1, 32, 32));
}

TEST(IconPixels, take_an_icon_without_alpha_as_opaque_where_its_mask_is_clear) {
    constexpr int size = 16;
    std::vector<std::uint32_t> red(size * size, 0x00ff0000);  // blue, green, red, alpha 0
    std::vector<std::uint8_t> mask;
    // Each mask row is two bytes, 16 bits: 0x00 marks the left eight pixels as drawn and 0xff the
    // right eight as transparent.
    for (int row = 0; row < size; ++row) mask.insert(mask.end(), {0x00, 0xff});  // left half drawn
    HBITMAP colour = CreateBitmap(size, size, 1, 32, red.data());
    HBITMAP and_mask = CreateBitmap(size, size, 1, 1, mask.data());
    ICONINFO info{TRUE, 0, 0, and_mask, colour};
    HICON icon = CreateIconIndirect(&info);
    ASSERT_NE(icon, nullptr);
    auto image = icon_pixels(icon, size, size);
    // The icon and both bitmaps are freed before the assertion, so a failure leaves no GDI objects
    // behind.
    DestroyIcon(icon);
    DeleteObject(colour);
    DeleteObject(and_mask);
    ASSERT_TRUE(image);
    // x 2 falls in the drawn left half and x 13 in the masked right half.
    const Pixel left = pixel_at(*image, 2, 5);
    const Pixel right = pixel_at(*image, 13, 5);
    // Although the colour bitmap's alpha is 0, the drawn half comes out opaque red.
    EXPECT_EQ(left.alpha, 255);
    EXPECT_EQ(left.red, 255);
    EXPECT_EQ(left.blue, 0);
    EXPECT_EQ(right.alpha, 0);
}

TEST(IconPixels, are_none_for_a_monochrome_icon) {
    constexpr int size = 16;
    std::vector<std::uint8_t> and_bits(size * 2, 0x00);
    std::vector<std::uint8_t> xor_bits(size * 2, 0xf0);
    // One plane at one bit a pixel gives an icon without colour; each 16-pixel row takes two
    // bytes.
    HICON icon = CreateIcon(nullptr, size, size, 1, 1, and_bits.data(), xor_bits.data());
    ASSERT_NE(icon, nullptr);
    // An icon with no colour bitmap gives no pixels.
    EXPECT_FALSE(icon_pixels(icon, size, size));
    DestroyIcon(icon);
}

}  // namespace
}  // namespace larkspire::platform
