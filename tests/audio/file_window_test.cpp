#include <gtest/gtest.h>

#include <string>

#include "audio/file_window.h"
#include "support/temp_dir.h"

// Bytes and stretches read through the window, across its boundaries and at
// the file's end, are the file's bytes.
TEST(FileWindow, ReadsTheFileAcrossWindows) {
    const int64_t w = static_cast<int64_t>(CFileWindow::kWindowSize);
    std::string bytes(static_cast<size_t>(2 * w + 100), '\0');
    for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>((i * 7 + i / 251) & 0xFF);
    CTempDir dir;
    CFileWindow file(dir.Write("data.bin", bytes).c_str());
    ASSERT_TRUE(file.IsOpen());
    EXPECT_EQ(file.StatSize(), static_cast<int64_t>(bytes.size()));
    EXPECT_EQ(file.EndOffset(), static_cast<int64_t>(bytes.size()));

    const int64_t size = static_cast<int64_t>(bytes.size());
    for (const int64_t at : {int64_t{0}, w - 1, w, 2 * w + 99, int64_t{5}, w + 17}) {
        EXPECT_EQ(file.Byte(at), static_cast<unsigned char>(bytes[static_cast<size_t>(at)])) << at;
    }
    EXPECT_EQ(file.Byte(size), -1);
    EXPECT_EQ(file.Byte(size + w), -1);

    struct Case {
        int64_t offset;
        size_t count, expected;
    } cases[] = {
        {w - 3, 10, 10},                     // across a boundary
        {0, bytes.size(), bytes.size()},     // the whole file
        {size - 3, 10, 3},                   // cut at the end
        {size, 4, 0},
        {size + 5, 4, 0},
    };
    for (const Case& c : cases) {
        std::string out(c.count, '?');
        EXPECT_EQ(file.Read(c.offset, out.data(), c.count), c.expected) << c.offset;
        EXPECT_EQ(out.substr(0, c.expected), bytes.substr(static_cast<size_t>(std::min(c.offset, size)), c.expected));
    }

    CFileWindow missing(dir.File("missing.bin").c_str());
    EXPECT_FALSE(missing.IsOpen());
    EXPECT_EQ(missing.Byte(0), -1);
    EXPECT_EQ(missing.StatSize(), 0);
}
