#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "audio/file_window.h"
#include "support/temp_dir.h"

// Bytes and stretches read through the window, across block boundaries, the
// cache's wrap and at the file's end, are the file's bytes; a small file
// (one block) and a large one (more blocks than the cache holds) alike.
TEST(FileWindow, ReadsTheFileAcrossWindows) {
    const int64_t w = static_cast<int64_t>(CFileWindow::kBlockSize);
    const auto cached = static_cast<int64_t>(CFileWindow::kBlockSize * CFileWindow::kBlockCount);
    CTempDir dir;
    for (const int64_t size : {int64_t{3000}, 2 * cached + 2 * w + 100}) {
        SCOPED_TRACE(size);
        std::string bytes(static_cast<size_t>(size), '\0');
        for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>((i * 7 + i / 251) & 0xFF);
        CFileWindow file(dir.Write("data" + std::to_string(size) + ".bin", bytes).c_str());
        ASSERT_TRUE(file.IsOpen());
        EXPECT_EQ(file.StatSize(), size);
        EXPECT_EQ(file.EndOffset(), size);

        for (const int64_t at : {int64_t{0}, w - 1, w, size - 1, int64_t{5}, w + 17, size / 2, cached + w + 3, w}) {
            const int64_t in = std::min(at, size - 1);
            EXPECT_EQ(file.Byte(in), static_cast<unsigned char>(bytes[static_cast<size_t>(in)])) << in;
        }
        EXPECT_EQ(file.Byte(size), -1);
        EXPECT_EQ(file.Byte(size + w), -1);
        // A scan from the start to the end, as the stream scan passes over a tag.
        int64_t wrong = -1;
        for (int64_t at = 0; at < size && wrong < 0; ++at)
            if (file.Byte(at) != static_cast<unsigned char>(bytes[static_cast<size_t>(at)])) wrong = at;
        EXPECT_EQ(wrong, -1);
        // A search finds what a look byte by byte finds, across blocks and up to the end.
        for (const int64_t from : {int64_t{0}, w - 2, cached + 5, size - 3, size}) {
            for (const char value : {'\xFF', bytes[0], bytes.back()}) {
                const size_t at = from < size ? bytes.find(value, static_cast<size_t>(from)) : std::string::npos;
                EXPECT_EQ(file.Find(from, static_cast<uint8_t>(value)),
                          at == std::string::npos ? -1 : static_cast<int64_t>(at))
                    << from << " " << int(static_cast<uint8_t>(value));
            }
        }

        struct Case {
            int64_t offset;
            size_t count;
        } cases[] = {
            {w - 3, 10},            // across a block boundary (past the end of the small file)
            {0, bytes.size()},      // the whole file (straight into the buffer when large)
            {cached - w - 7, CFileWindow::kDirectRead},  // through the cache, across its wrap
            {w + 1, 3 * w},         // blocks partly cached
            {size - 3, 10},         // cut at the end
            {size, 4},
            {size + 5, 4},
        };
        for (const Case& c : cases) {
            const size_t expected = static_cast<size_t>(std::clamp<int64_t>(size - c.offset, 0, c.count));
            std::string out(c.count, '?');
            EXPECT_EQ(file.Read(c.offset, out.data(), c.count), expected) << c.offset;
            EXPECT_EQ(out.substr(0, expected), bytes.substr(static_cast<size_t>(std::min(c.offset, size)), expected));
        }
    }

    CFileWindow missing(dir.File("missing.bin").c_str());
    EXPECT_FALSE(missing.IsOpen());
    EXPECT_EQ(missing.Byte(0), -1);
    EXPECT_EQ(missing.Find(0, 0), -1);
    EXPECT_EQ(missing.StatSize(), 0);
}
