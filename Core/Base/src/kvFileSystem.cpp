/*
 * Wraps POSIX file calls and does path arithmetic on plain strings. Failures come back as false,
 * an empty string, zero or a null handle, with no exception of its own and no message. The
 * searches build on each other: listFolder reads one folder in sorted order, findFiles filters and
 * recurses over it, and findOnPath matches a name pattern in several folders. Splitting accepts
 * '\\', '/' and ':' as separators, whereas joining and creating folders use '/' alone.
 */
#include "kvFileSystem.h"

#include <dirent.h>
#include <dlfcn.h>
#include <fnmatch.h>
#include <ftw.h>
#include <libgen.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>

namespace Halden {

namespace {

const char* const kSeparators = "\\/:";

std::string::size_type lastSeparator(const std::string& path) {
    return path.find_last_of(kSeparators);
}

// Callback for nftw: a non-zero result ends the walk, so the first entry that cannot be removed
// stops removeTree.
int removeEntry(const char* path, const struct stat*, int, struct FTW*) {
    return std::remove(path) == 0 ? 0 : -1;
}

// Lets callers give "txt" or ".txt". Empty stays empty, which findFiles reads as no filter.
std::string withDot(const std::string& extension) {
    if (extension.empty() || extension[0] == '.') return extension;
    return "." + extension;
}

}  // namespace

// stat follows links, so a link to a regular file counts as a file and a dangling link does not.
bool isFile(const std::string& path) {
    struct stat info;
    return stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode);
}

bool isDirectory(const std::string& path) {
    struct stat info;
    return stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

bool makeDir(const std::string& path, int mode) {
    return mkdir(path.c_str(), static_cast<mode_t>(mode)) == 0;
}

std::string ensureTrailingSeparator(const std::string& path) {
    // An empty path stays empty; adding a slash would turn it into the root folder.
    if (path.empty() || path.back() == '/') return path;
    return path + "/";
}

bool exists(const std::string& path) {
    struct stat info;
    return stat(path.c_str(), &info) == 0;
}

bool changeDir(const std::string& path) {
    return chdir(path.c_str()) == 0;
}

std::string currentDir() {
    // getcwd with a null buffer allocates what the path needs: no length cap.
    char* found = getcwd(nullptr, 0);
    if (!found) return std::string();
    std::string result(found);
    // The buffer came from malloc inside getcwd, so it is released with free once copied.
    std::free(found);
    return result;
}

std::int64_t fileSize(const std::string& path) {
    struct stat info;
    // A failed stat also gives 0, so the result alone does not tell a missing file from an empty
    // one.
    if (stat(path.c_str(), &info) != 0) return 0;
    return static_cast<std::int64_t>(info.st_size);
}

// Creates missing parents, then the folder itself. For "/a/b/c" it checks "/a", "/a/b" and then
// the full path. Folders already made stay in place when a later level fails.
bool makeDirectories(const std::string& path, int mode) {
    if (path.empty()) return false;
    // Every '/' after the first character ends a parent, outermost first.
    for (std::string::size_type cut = path.find('/', 1); cut != std::string::npos;
         cut = path.find('/', cut + 1)) {
        std::string level = path.substr(0, cut);
        if (!isDirectory(level) && !makeDir(level, mode)) return false;
    }
    // With a trailing slash the loop has already handled the last folder: "a/b/" yields "a" and
    // "a/b".
    if (path.back() == '/') return true;
    return isDirectory(path) || makeDir(path, mode);
}

bool changeMode(const std::string& path, int mode) {
    return chmod(path.c_str(), static_cast<mode_t>(mode)) == 0;
}

bool makeReadWrite(const std::string& path) {
    // Replaces the whole permission set, so execute bits are dropped. Unlike the mode given to
    // mkdir, this one is not reduced by the umask.
    return changeMode(path, 0666);
}

bool removeFile(const std::string& path) {
    return std::remove(path.c_str()) == 0;
}

// Deletes a folder and everything below it. FTW_DEPTH visits contents before their folder, which
// must be empty to be removed. After a failure, entries already deleted stay deleted.
bool removeTree(const std::string& path) {
    // FTW_PHYS: a link is reported as a link and removed as one, so a link to
    // a folder outside the tree never leads the walk out of it.
    return nftw(path.c_str(), removeEntry, 10240, FTW_DEPTH | FTW_PHYS) == 0;
}

bool renameFile(const std::string& from, const std::string& to) {
    return std::rename(from.c_str(), to.c_str()) == 0;
}

bool isReadable(const std::string& path) {
    return access(path.c_str(), R_OK) == 0;
}
bool isWritable(const std::string& path) {
    return access(path.c_str(), W_OK) == 0;
}
bool isReadWritable(const std::string& path) {
    return access(path.c_str(), R_OK | W_OK) == 0;
}

std::string baseName(const std::string& path) {
    // basename may write into its argument and return a pointer into it, so it gets a writable,
    // terminated copy that lives until the string is built. "a/b/" gives "b".
    std::vector<char> copy(path.begin(), path.end());
    copy.push_back('\0');
    return basename(copy.data());
}

std::string dirName(const std::string& path) {
    std::vector<char> copy(path.begin(), path.end());
    copy.push_back('\0');
    return dirname(copy.data());
}

std::string realPath(const std::string& path) {
    char* resolved = realpath(path.c_str(), nullptr);
    if (!resolved) return std::string();
    std::string result(resolved);
    std::free(resolved);
    return result;
}

std::string tempDir() {
    return "/var/tmp/";
}

std::string joinPath(const std::string& folder, const std::string& name) {
    if (!folder.empty() && folder.back() == '/') return folder + name;
    return folder + "/" + name;
}

// The separator stays with the folder: "a/b.txt" gives "a/" and "b.txt". Without a separator the
// folder is empty.
void splitPath(const std::string& path, std::string& folder, std::string& file) {
    std::string::size_type cut = lastSeparator(path);
    if (cut == std::string::npos) {
        folder.clear();
        file = path;
        return;
    }
    folder = path.substr(0, cut + 1);
    file = path.substr(cut + 1);
}

void splitExtension(const std::string& path, std::string& stem, std::string& extension) {
    std::string::size_type sep = lastSeparator(path);
    std::string::size_type nameStart = sep == std::string::npos ? 0 : sep + 1;
    std::string::size_type dot = path.rfind('.');
    // The dot must lie after the first character of the name. In "dir.d/name" it belongs to the
    // folder, and in ".profile" it starts the name, so neither has an extension. "a.tar.gz" gives
    // ".gz".
    if (dot == std::string::npos || dot <= nameStart) {
        stem = path;
        extension.clear();
        return;
    }
    stem = path.substr(0, dot);
    extension = path.substr(dot);
}

// Level 0 is the folder holding the path, and each level goes one up: "/a/b/c.txt" gives "/a/b/"
// for 0 and "/a/" for 1. It ends empty when the levels run out.
std::string parentFolder(const std::string& path, int levels) {
    std::string folder, file;
    splitPath(path, folder, file);
    for (int i = 0; i < levels && !folder.empty(); ++i) {
        // Drops the trailing separator, without which splitPath would return the same folder
        // again.
        std::string trimmed = folder.substr(0, folder.size() - 1);
        splitPath(trimmed, folder, file);
    }
    return folder;
}

bool endsWith(const std::string& text, const std::string& suffix) {
    // The size test comes first because the unsigned subtraction would wrap for a longer suffix.
    return text.size() >= suffix.size() &&
           text.compare(text.size() - suffix.size(), suffix.size(), suffix) == 0;
}

void toForwardSlashes(std::string& path) {
    std::replace(path.begin(), path.end(), '\\', '/');
}

void toBackslashes(std::string& path) {
    std::replace(path.begin(), path.end(), '/', '\\');
}

// Appends bare names, not paths, and leaves both lists alone if the folder cannot be opened. Only
// the new names are sorted; readdir gives no useful order.
bool listFolder(const std::string& folder, std::vector<std::string>& files,
                std::vector<std::string>& folders) {
    DIR* dir = opendir(folder.c_str());
    if (!dir) return false;
    std::vector<std::string> newFiles, newFolders;
    while (const dirent* entry = readdir(dir)) {
        std::string name(entry->d_name);
        if (name == "." || name == "..") continue;
        bool isFolder = entry->d_type == DT_DIR;
        // Some file systems do not report a type, so it is looked up. lstat keeps a link to a
        // folder among the files, as DT_LNK does.
        if (entry->d_type == DT_UNKNOWN) {
            struct stat info;
            isFolder = lstat(joinPath(folder, name).c_str(), &info) == 0 && S_ISDIR(info.st_mode);
        }
        (isFolder ? newFolders : newFiles).push_back(name);
    }
    closedir(dir);
    std::sort(newFiles.begin(), newFiles.end());
    std::sort(newFolders.begin(), newFolders.end());
    files.insert(files.end(), newFiles.begin(), newFiles.end());
    folders.insert(folders.end(), newFolders.begin(), newFolders.end());
    return true;
}

// Appends full paths to results without clearing them. An unreadable subfolder is skipped
// silently; only the top folder decides the return value.
bool findFiles(const std::string& folder, std::vector<std::string>& results,
               const std::string& extension, bool recursive) {
    std::vector<std::string> files, folders;
    if (!listFolder(folder, files, folders)) return false;
    const std::string wanted = withDot(extension);
    for (const std::string& name : files) {
        std::string path = joinPath(folder, name);
        // Drops sockets, devices and links to folders. Since such links are never in folders, the
        // recursion does not follow them.
        if (!isFile(path)) continue;
        std::string stem, found;
        splitExtension(name, stem, found);
        if (wanted.empty() || found == wanted) results.push_back(path);
    }
    if (recursive)
        for (const std::string& name : folders)
            findFiles(joinPath(folder, name), results, extension, true);
    return true;
}

void findOnPath(const std::string& pattern, const std::vector<std::string>& folders,
                std::vector<std::string>& results) {
    // Starts afresh, unlike findFiles.
    results.clear();
    std::string::size_type cut = pattern.rfind('/');
    const std::string namePattern = cut == std::string::npos ? pattern : pattern.substr(cut + 1);
    for (const std::string& folder : folders) {
        std::vector<std::string> files, subFolders;
        if (!listFolder(folder, files, subFolders)) continue;
        // Subfolders can match too, so both kinds are merged and sorted again.
        files.insert(files.end(), subFolders.begin(), subFolders.end());
        std::sort(files.begin(), files.end());
        for (const std::string& name : files)
            if (fnmatch(namePattern.c_str(), name.c_str(), 0) == 0)
                results.push_back(joinPath(folder, name));
    }
}

void* openLibrary(const std::string& path) {
    // RTLD_NOW resolves undefined symbols at once, so a missing function fails here and not at its
    // first call.
    return dlopen(path.c_str(), RTLD_NOW);
}

void* openLibraryOnPath(const std::string& name, const std::vector<std::string>& folders) {
    // The first folder whose library loads wins. The joined path contains a '/', so dlopen takes
    // it as a path and does not search its own library folders.
    for (const std::string& folder : folders)
        if (void* handle = openLibrary(joinPath(folder, name))) return handle;
    return nullptr;
}

}  // namespace Halden
