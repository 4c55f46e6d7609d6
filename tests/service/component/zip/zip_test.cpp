// The zip writer's archives as tools we did not write read them.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdio>
#include <string>

#include "http_peer.h"
#include "zip_interface.h"

namespace {

// Runs the command through the shell and returns its standard output only. The exit status is
// dropped and a failed popen gives an empty string, so a failure shows up as text that does not
// match.
std::string Shell(const std::string &cmd)
{
    std::string out;
    FILE *p = popen(cmd.c_str(), "r");
    if (p == nullptr) {
        return out;
    }
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof(buf), p)) > 0) {
        out.append(buf, n);
    }
    pclose(p);
    return out;
}

// "name size" per entry, after Python's zipfile checked every CRC.
std::string Listing(const std::string &zip)
{
    // A CRC failure trips the assert before the print, so the result is an empty string. An intact
    // archive with no entries prints a bare newline instead. The path sits in single quotes and
    // must not contain one.
    return Shell("python3 -c \"import zipfile,sys; z=zipfile.ZipFile(sys.argv[1]); assert z.testzip() is None; "
               "print(';'.join('%s %d %d' % (i.filename, i.file_size, i.compress_type) for i in z.infolist()))\" '" +
               zip + "'");
}

class ZipTest : public ::testing::Test {
protected:
    void SetUp() override { dir_ = MakeTempDir("zip"); }
    void TearDown() override { RemoveTree(dir_); }
    std::string dir_;
};

TEST_F(ZipTest, OpenNameRulesTable)
{
    struct Case { std::string name; u32 want; } cases[] = {
        {"a.zip", 0}, {"a.zip.part", 0}, {"a.ZIP", 1}, {"a.tar", 1},
    };
    for (const auto &c : cases) {
        YOL_ZIP_HANDLE z = nullptr;
        EXPECT_EQ(yol_zip_open((dir_ + "/" + c.name).c_str(), 0, &z), c.want) << c.name;
        // The handle is reset for each name and closed only if the open produced one.
        if (z != nullptr) {
            EXPECT_EQ(yol_zip_close(z), 0);
        }
    }
    YOL_ZIP_HANDLE z = nullptr;
    EXPECT_EQ(yol_zip_open(nullptr, 0, &z), 1u);
    // The name itself passes the rule; it is the directory that does not exist.
    EXPECT_EQ(yol_zip_open((dir_ + "/missing/a.zip").c_str(), 0, &z), 1u);
}

TEST_F(ZipTest, EntriesAreBareNamesDeflatedAndIntact)
{
    ASSERT_EQ(mkdir((dir_ + "/sub").c_str(), 0700), 0);
    WriteFile(dir_ + "/empty.log", "");
    WriteFile(dir_ + "/exact.log", GenBytes(16384));
    WriteFile(dir_ + "/big.log", GenBytes(100000));
    WriteFile(dir_ + "/sub/exact.log", "other");
    std::string zip = dir_ + "/out.zip";
    YOL_ZIP_HANDLE z = nullptr;
    ASSERT_EQ(yol_zip_open(zip.c_str(), 0, &z), 0u);
    // Entries are expected back in the order they are added here.
    for (const char *f : {"/empty.log", "/exact.log", "/big.log", "/sub/exact.log"}) {
        EXPECT_EQ(yol_zip_add(z, (dir_ + f).c_str()), 0) << f;
    }
    EXPECT_EQ(yol_zip_close(z), 0);
    // Method 8 is deflate, expected even for the empty file. Directories are dropped, so
    // sub/exact.log becomes a second exact.log, told apart by its 5 bytes ("other").
    EXPECT_EQ(Listing(zip), "empty.log 0 8;exact.log 16384 8;big.log 100000 8;exact.log 5 8\n");
    EXPECT_NE(Shell("unzip -t '" + zip + "' 2>&1").find("No errors detected"), std::string::npos);
}

TEST_F(ZipTest, RefusesWhatIsNoRegularFile)
{
    ASSERT_EQ(symlink("/etc/hostname", (dir_ + "/link.log").c_str()), 0);
    ASSERT_EQ(mkdir((dir_ + "/dir.log").c_str(), 0700), 0);
    YOL_ZIP_HANDLE z = nullptr;
    ASSERT_EQ(yol_zip_open((dir_ + "/out.zip").c_str(), 0, &z), 0u);
    EXPECT_NE(yol_zip_add(z, (dir_ + "/link.log").c_str()), 0);
    EXPECT_NE(yol_zip_add(z, (dir_ + "/dir.log").c_str()), 0);
    EXPECT_NE(yol_zip_add(z, (dir_ + "/none.log").c_str()), 0);
    // Without a handle the result is exactly 1; the refusals above need only be non-zero.
    EXPECT_EQ(yol_zip_add(nullptr, (dir_ + "/none.log").c_str()), 1);
    EXPECT_EQ(yol_zip_close(z), 0);
    // The refused files left no entry behind, yet the archive still opens as a valid one.
    EXPECT_EQ(Listing(dir_ + "/out.zip"), "\n");
}

}  // namespace
