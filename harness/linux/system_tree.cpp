#include "harness/linux/system_tree.h"

#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <stdexcept>

namespace qvignition::harness {

std::string SystemRoot() {
    return QVIGNITION_SYSTEM_ROOT;
}

void ClearSystemTree() {
    // Only a build that set a root of its own lays out a tree: never the system's.
    if (SystemRoot().empty() || SystemRoot() == "/") {
        throw std::logic_error("this build takes the system's own root: no tree to lay out");
    }
    std::filesystem::remove_all(SystemRoot());
    std::filesystem::create_directories(SystemRoot());
}

void MakeSystemFolder(const std::string& path, mode_t mode) {
    const std::string full = SystemRoot() + path;
    std::filesystem::create_directories(full);
    if (chmod(full.c_str(), mode) != 0) throw std::runtime_error("cannot set the mode of " + full);
}

void WriteSystemFile(const std::string& path, const std::string& bytes, mode_t mode) {
    const std::string full = SystemRoot() + path;
    std::filesystem::create_directories(std::filesystem::path(full).parent_path());
    {
        std::ofstream file(full, std::ios::binary | std::ios::trunc);
        file << bytes;
        if (!file) throw std::runtime_error("cannot write " + full);
    }
    if (chmod(full.c_str(), mode) != 0) throw std::runtime_error("cannot set the mode of " + full);
}

std::string SmbiosOptionsEntry(const std::vector<std::string>& strings) {
    // Type 12, a formatted area of 5 bytes, handle 0x0C00, the count.
    std::string raw{'\x0C', '\x05', '\x00', '\x0C', static_cast<char>(strings.size())};
    for (const std::string& text : strings) raw += text + '\0';
    if (strings.empty()) raw += '\0';
    return raw + '\0';
}

void PlaceSmbiosEntry(unsigned instance, const std::string& raw, mode_t mode) {
    WriteSystemFile("/sys/firmware/dmi/entries/12-" + std::to_string(instance) + "/raw", raw, mode);
}

void PlaceProvider(const std::string& file) {
    const std::string folder = SystemRoot() + QVIGNITION_LIBRARY_FOLDER;
    std::filesystem::create_directories(folder);
    // A new file renamed over the old one: a process that has the old one
    // loaded keeps it whole.
    const std::string next = folder + "/.libQvGeneralIo.so.new";
    std::filesystem::copy_file(file, next, std::filesystem::copy_options::overwrite_existing);
    std::filesystem::rename(next, folder + "/libQvGeneralIo.so");
}

void PlaceIdentityValue(const std::string& file, const std::string& bytes) {
    WriteSystemFile(std::string(kIdentityFolder) + "/" + file, bytes);
}

}  // namespace qvignition::harness
