/*
 * Checks that SaveDocumentToPrint writes a document as <dir>/<id>.pdf with owner-only permissions,
 * returning the path or leaving a message in error. It also checks that the call refuses to write
 * over an existing file, to write through a symbolic link planted at that name, or to use an id
 * that is not a print id. The case runs in a fresh mkdtemp directory that is removed at the end.
 */
#include "session/print/QRTCPrintSave.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>

using namespace qrtc;
namespace fs = std::filesystem;

namespace {

// Reads in binary mode so that data holding NUL bytes compares exactly.
std::string Read(const fs::path& p)
{
    std::ifstream in(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

TEST(PrintSave, PrivateFreshFileOnly)
{
    char tmpl[] = "/tmp/print-save-XXXXXX";
    ASSERT_NE(::mkdtemp(tmpl), nullptr);
    const fs::path dir = tmpl;
    const std::string id = "abcdefghijklmnopqr";
    std::string error;
    // The explicit length 11 keeps the NUL and the bytes after it, where a plain literal would
    // stop at the NUL.
    const std::string data("%PDF\0binary", 11);

    const auto path = SaveDocumentToPrint(dir.string(), id, data, error);
    ASSERT_TRUE(path) << error;
    EXPECT_EQ(*path, (dir / (id + ".pdf")).string());
    EXPECT_EQ(Read(*path), data);
    struct stat st {};
    ASSERT_EQ(::stat(path->c_str(), &st), 0);
    // Masking with 0777 drops the file-type bits, so only the permission bits are compared.
    EXPECT_EQ(st.st_mode & 0777, 0600u);

    // Never over an existing file.
    EXPECT_FALSE(SaveDocumentToPrint(dir.string() + "/", id, "other", error));
    EXPECT_EQ(Read(*path), data);

    // Never through a link planted at the name.
    const std::string linked = "zzzzzzzzzzzzzzzzzz";
    const fs::path target = dir / "target";
    std::ofstream(target) << "keep";
    fs::create_symlink(target, dir / (linked + ".pdf"));
    EXPECT_FALSE(SaveDocumentToPrint(dir.string(), linked, "evil", error));
    EXPECT_EQ(Read(target), "keep");

    // An id that is not one never names a file.
    EXPECT_FALSE(SaveDocumentToPrint(dir.string(), "../../../../tmp/xx", "evil", error));
    fs::remove_all(dir);
}

} // namespace
