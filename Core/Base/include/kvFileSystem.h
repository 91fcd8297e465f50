#pragma once

#include <cstdint>
#include <string>
#include <vector>

// File-system and path helpers over POSIX. None of them raises: a failed
// system call gives false, 0, the empty text or no handle, with errno left as
// the call set it. Path splitting treats '/', '\\' and ':' as separators.
namespace Halden {

bool isFile(const std::string& path);       // a regular file
bool isDirectory(const std::string& path);  // a folder
// One level with the given mode; false when the folder already exists.
bool makeDir(const std::string& path, int mode);
// "/" appended to a non-empty path that does not end in '/'.
std::string ensureTrailingSeparator(const std::string& path);

bool exists(const std::string& path);
bool changeDir(const std::string& path);
std::string currentDir();
std::int64_t fileSize(const std::string& path);
// The folder and every missing parent, outermost first; false at the first
// mkdir that fails.
bool makeDirectories(const std::string& path, int mode);
bool changeMode(const std::string& path, int mode);
bool makeReadWrite(const std::string& path);  // mode 0666
bool removeFile(const std::string& path);
// A folder with everything below it, depth first. Symbolic links are removed
// as links, never followed, so nothing outside the tree is touched.
bool removeTree(const std::string& path);
bool renameFile(const std::string& from, const std::string& to);
bool isReadable(const std::string& path);
bool isWritable(const std::string& path);
bool isReadWritable(const std::string& path);
std::string baseName(const std::string& path);  // POSIX basename of a copy
std::string dirName(const std::string& path);   // POSIX dirname of a copy
std::string realPath(const std::string& path);  // empty when it fails
std::string tempDir();
std::string joinPath(const std::string& folder, const std::string& name);
// Cut after the last '\\', '/' or ':'; folder keeps the separator.
void splitPath(const std::string& path, std::string& folder, std::string& file);
// Cut before the last '.' of the last component (extension keeps the '.');
// a name whose only '.' is its first character has no extension.
void splitExtension(const std::string& path, std::string& stem, std::string& extension);
// The folder `levels` levels above the path's folder, with its separator.
std::string parentFolder(const std::string& path, int levels);
bool endsWith(const std::string& text, const std::string& suffix);
void toForwardSlashes(std::string& path);
void toBackslashes(std::string& path);
// Appends the names in folder (without "." and ".."), sorted, to folders
// (real sub-folders) and files (everything else, symbolic links included).
bool listFolder(const std::string& folder, std::vector<std::string>& files,
                std::vector<std::string>& folders);
// Appends the paths of the files under folder with the given extension
// ("jpg" or ".jpg"; any when empty), descending into sub-folders on request.
bool findFiles(const std::string& folder, std::vector<std::string>& results,
               const std::string& extension, bool recursive);
// Empties results, then adds, folder by folder, the paths of the entries whose
// names match the pattern's last component (fnmatch).
void findOnPath(const std::string& pattern, const std::vector<std::string>& folders,
                std::vector<std::string>& results);
void* openLibrary(const std::string& path);
void* openLibraryOnPath(const std::string& name, const std::vector<std::string>& folders);

}  // namespace Halden
