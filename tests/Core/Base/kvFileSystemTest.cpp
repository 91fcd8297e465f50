/*
 * Tests the file system functions and the path text helpers. The FileSystemTest cases work on real
 * files, folders and symbolic links below root, a temporary folder made before each test and
 * removed after it; the PathText cases compare strings and create no files. The clean-up relies on
 * removeTree, which is itself tested here: it must delete links without following them, or it
 * would reach outside the folder.
 */
#include "kvFileSystem.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>

using namespace Halden;

namespace {

// A fresh folder per test, removed afterwards.
class FileSystemTest : public ::testing::Test {
protected:
    void SetUp() override {
        const char* tmp = std::getenv("TMPDIR");
        // An unset and an empty TMPDIR both fall back to /tmp.
        std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/kvfs-XXXXXX";
        // mkdtemp replaces the six X characters in place, so it needs a writable, null-terminated
        // copy. The real folder name is read back from that buffer.
        std::vector<char> buffer(pattern.begin(), pattern.end());
        buffer.push_back('\0');
        ASSERT_NE(mkdtemp(buffer.data()), nullptr);
        root = buffer.data();
    }
    void TearDown() override { removeTree(root); }

    std::string path(const std::string& name) const { return root + "/" + name; }
    // The stream is a temporary that closes at the end of the statement, so the content is written
    // out before the caller goes on. The parent folder must exist already, as a failed open isn't
    // reported.
    void writeFile(const std::string& name, const std::string& content = "x") const {
        std::ofstream(path(name)) << content;
    }

    std::string root;
};

}  // namespace

TEST_F(FileSystemTest, KindTestsTellFilesFoldersAndMissingPathsApart) {
    writeFile("file.txt", "12345");
    ASSERT_TRUE(makeDir(path("folder"), 0755));
    struct Case {
        std::string name;
        bool exists, isFile, isDirectory;
    };
    const Case cases[] = {
        {"file.txt", true, true, false},
        {"folder", true, false, true},
        {"missing", false, false, false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(exists(path(c.name)), c.exists) << c.name;
        EXPECT_EQ(isFile(path(c.name)), c.isFile) << c.name;
        EXPECT_EQ(isDirectory(path(c.name)), c.isDirectory) << c.name;
    }
    EXPECT_FALSE(isFile("/dev/null"));  // a device is no regular file
    EXPECT_EQ(fileSize(path("file.txt")), 5);
    // A missing file has size 0 as well, so the size alone can't tell it from an empty file.
    EXPECT_EQ(fileSize(path("missing")), 0);
}

TEST_F(FileSystemTest, MakeDirMakesOneLevelAndRefusesExistingFolders) {
    EXPECT_TRUE(makeDir(path("a"), 0770));
    struct stat info;
    ASSERT_EQ(stat(path("a").c_str(), &info), 0);
    // Only the owner's bits are checked, because the umask of the process may clear the group bits
    // of 0770.
    EXPECT_EQ(info.st_mode & 0700, 0700u);
    EXPECT_FALSE(makeDir(path("a"), 0770));
    EXPECT_FALSE(makeDir(path("x/y"), 0770));  // one level only

    EXPECT_TRUE(makeDirectories(path("b/c/d"), 0770));
    EXPECT_TRUE(isDirectory(path("b/c/d")));
    // Unlike makeDir, which fails on an existing folder, this counts one as success.
    EXPECT_TRUE(makeDirectories(path("b/c/d"), 0770));  // nothing left to make

    writeFile("plain");
    // A regular file stands where a parent folder is needed, so the path can't be completed.
    EXPECT_FALSE(makeDirectories(path("plain/sub"), 0770));
}

TEST_F(FileSystemTest, RemoveTreeRemovesLinksWithoutFollowingThem) {
    ASSERT_TRUE(makeDirectories(path("outside/keep"), 0755));
    writeFile("outside/keep/precious.txt");
    ASSERT_TRUE(makeDirectories(path("tree/sub/deeper"), 0755));
    writeFile("tree/sub/deeper/file.txt");
    writeFile("tree/top.txt");
    // One link leads to a folder and lies deep in the tree, the other leads to a file and lies at
    // its top. Descending through the folder link would reach keep/precious.txt, which must
    // survive.
    ASSERT_EQ(symlink(path("outside").c_str(), path("tree/sub/link").c_str()), 0);
    ASSERT_EQ(symlink(path("outside/keep/precious.txt").c_str(), path("tree/filelink").c_str()), 0);

    EXPECT_TRUE(removeTree(path("tree")));
    EXPECT_FALSE(exists(path("tree")));
    EXPECT_TRUE(isFile(path("outside/keep/precious.txt")));

    EXPECT_FALSE(removeTree(path("tree")));  // already gone
}

TEST_F(FileSystemTest, CurrentDirAndRealPathHaveNoLengthCap) {
    // Deeper than the 1024-byte buffers these calls are often given.
    std::string deep = root;
    const std::string component(200, 'd');
    // Seven components of 201 characters with their slash add 1407 to the length of root. Each
    // name stays below the usual limit of 255, and the whole stays under the usual Linux path
    // limit of 4096.
    for (int i = 0; i < 7; ++i) deep += "/" + component;
    ASSERT_TRUE(makeDirectories(deep, 0755));
    ASSERT_GT(deep.size(), 1400u);

    const std::string resolved = realPath(deep);
    // Measured from the resolved root and not from root itself, since the temporary folder may be
    // reached through a link and resolve to a path of another length.
    EXPECT_EQ(resolved.size(), realPath(root).size() + 7 * 201);
    EXPECT_EQ(realPath(deep + "/../" + component), resolved);
    EXPECT_EQ(realPath(path("missing")), "");

    // The current folder belongs to the whole process. It is saved and restored, or the tests that
    // follow would start inside a folder that TearDown has removed.
    const std::string before = currentDir();
    ASSERT_FALSE(before.empty());
    ASSERT_TRUE(changeDir(deep));
    EXPECT_EQ(currentDir(), resolved);
    ASSERT_TRUE(changeDir(before));
    EXPECT_FALSE(changeDir(path("missing")));
}

TEST(PathText, SeparatorsAndJoins) {
    // An empty path stays empty; adding a slash would turn "here" into the root folder.
    EXPECT_EQ(ensureTrailingSeparator(""), "");
    EXPECT_EQ(ensureTrailingSeparator("fonts"), "fonts/");
    EXPECT_EQ(ensureTrailingSeparator("fonts/"), "fonts/");
    // A backslash doesn't count as a separator here, so a slash is still added. splitPath, by
    // contrast, splits at slashes, backslashes and colons.
    EXPECT_EQ(ensureTrailingSeparator("fonts\\"), "fonts\\/");

    EXPECT_EQ(joinPath("a", "b"), "a/b");
    EXPECT_EQ(joinPath("a/", "b"), "a/b");

    std::string p = "a\\b/c";
    toForwardSlashes(p);
    EXPECT_EQ(p, "a/b/c");
    toBackslashes(p);
    EXPECT_EQ(p, "a\\b\\c");

    EXPECT_TRUE(endsWith("image.jpg", ".jpg"));
    // The suffix is longer than the text, which must give false and not a read before its start.
    EXPECT_FALSE(endsWith("jpg", ".jpg"));
    EXPECT_TRUE(endsWith("x", ""));
}

TEST(PathText, SplitPathAndExtension) {
    struct Case {
        std::string path, folder, file, stem, extension;
    };
    // In each row folder plus file gives back the path, and so does stem plus extension. Only the
    // last dot splits, so pic.tar.gz has the extension .gz. A dot that begins the file name
    // doesn't count: .hidden has no extension, while .hidden.txt has .txt.
    const Case cases[] = {
        {"/a/b/name.txt", "/a/b/", "name.txt", "/a/b/name", ".txt"},
        {"C:\\dir\\pic.tar.gz", "C:\\dir\\", "pic.tar.gz", "C:\\dir\\pic.tar", ".gz"},
        {"vol:file", "vol:", "file", "vol:file", ""},
        {"plain", "", "plain", "plain", ""},
        {"/a.d/.hidden", "/a.d/", ".hidden", "/a.d/.hidden",
         ""},  // dot of a folder is no extension
        {"/a/.hidden.txt", "/a/", ".hidden.txt", "/a/.hidden", ".txt"},
        {"/a/b/", "/a/b/", "", "/a/b/", ""},
    };
    for (const Case& c : cases) {
        // Start values that no row expects, so an empty result must really have been written and
        // can't be a leftover.
        std::string folder = "?", file = "?", stem = "?", extension = "?";
        splitPath(c.path, folder, file);
        splitExtension(c.path, stem, extension);
        EXPECT_EQ(folder, c.folder) << c.path;
        EXPECT_EQ(file, c.file) << c.path;
        EXPECT_EQ(stem, c.stem) << c.path;
        EXPECT_EQ(extension, c.extension) << c.path;
    }
}

TEST(PathText, ParentFolderAndPosixNames) {
    // Level 0 drops the file name and each further level drops one more folder. Three levels from
    // /a/b/c/ end at the root, and going beyond it gives an empty string.
    EXPECT_EQ(parentFolder("/a/b/c/file.txt", 0), "/a/b/c/");
    EXPECT_EQ(parentFolder("/a/b/c/file.txt", 1), "/a/b/");
    EXPECT_EQ(parentFolder("/a/b/c/file.txt", 3), "/");
    EXPECT_EQ(parentFolder("/a/b/c/file.txt", 9), "");

    // A trailing slash is ignored, as in the POSIX functions, so the last component is lib and not
    // empty.
    EXPECT_EQ(baseName("/usr/lib/"), "lib");
    EXPECT_EQ(dirName("/usr/lib/"), "/usr");
    EXPECT_EQ(dirName("file"), ".");
    EXPECT_EQ(tempDir(), "/var/tmp/");
}

TEST_F(FileSystemTest, ListingAndSearching) {
    ASSERT_TRUE(makeDirectories(path("pics/sub"), 0755));
    writeFile("pics/b.jpg");
    writeFile("pics/a.jpg");
    writeFile("pics/notes.txt");
    writeFile("pics/sub/c.jpg");
    // This link points from sub back to its parent, so a recursive search that followed it would
    // list the same files again and again.
    ASSERT_EQ(symlink(path("pics").c_str(), path("pics/sub/loop").c_str()), 0);

    // The entry already in files must survive, which shows that listFolder appends. New names come
    // sorted and without their folder.
    std::vector<std::string> files{"kept"}, folders;
    EXPECT_TRUE(listFolder(path("pics"), files, folders));
    EXPECT_EQ(files, (std::vector<std::string>{"kept", "a.jpg", "b.jpg", "notes.txt"}));
    EXPECT_EQ(folders, (std::vector<std::string>{"sub"}));
    EXPECT_FALSE(listFolder(path("missing"), files, folders));

    // The link back up is not a folder, so the recursion ends.
    std::vector<std::string> found;
    // The extension may be given with or without its dot, "jpg" here and ".txt" below. Results are
    // full paths, and the files of a folder come before those of its subfolders.
    EXPECT_TRUE(findFiles(path("pics"), found, "jpg", true));
    EXPECT_EQ(found, (std::vector<std::string>{path("pics/a.jpg"), path("pics/b.jpg"),
                                               path("pics/sub/c.jpg")}));
    found.clear();
    EXPECT_TRUE(findFiles(path("pics"), found, ".txt", false));
    EXPECT_EQ(found, (std::vector<std::string>{path("pics/notes.txt")}));
    found.clear();
    // An empty extension matches all files. Without recursion those are the three directly in
    // pics, and the folder sub is not counted.
    EXPECT_TRUE(findFiles(path("pics"), found, "", false));
    EXPECT_EQ(found.size(), 3u);

    std::vector<std::string> matches{"stale"};
    // The folder part of the pattern is dropped and only *.jpg is looked for in each listed
    // folder. Results replace the stale entry and follow the order of the list, missing folders
    // are passed over, and subfolders aren't searched, so c.jpg appears once.
    findOnPath("some/where/*.jpg", {path("pics/sub"), path("missing"), path("pics")}, matches);
    EXPECT_EQ(matches, (std::vector<std::string>{path("pics/sub/c.jpg"), path("pics/a.jpg"),
                                                 path("pics/b.jpg")}));
}

TEST_F(FileSystemTest, ModesAccessAndRenames) {
    writeFile("f");
    // Read permission for the owner only; makeReadWrite below has to bring the write permission
    // back.
    EXPECT_TRUE(changeMode(path("f"), 0400));
    EXPECT_TRUE(isReadable(path("f")));
    if (geteuid() != 0) {  // root may write anyway
        EXPECT_FALSE(isWritable(path("f")));
    }
    EXPECT_TRUE(makeReadWrite(path("f")));
    EXPECT_TRUE(isReadWritable(path("f")));

    EXPECT_TRUE(renameFile(path("f"), path("g")));
    EXPECT_FALSE(exists(path("f")));
    EXPECT_TRUE(removeFile(path("g")));
    EXPECT_FALSE(removeFile(path("g")));
    EXPECT_FALSE(changeMode(path("g"), 0600));
    // The folder exists but holds no such library, and the failure is reported as a null handle.
    EXPECT_EQ(openLibraryOnPath("no-such-library.so", {root}), nullptr);
}
