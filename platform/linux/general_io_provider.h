// The general-I/O provider on Linux: libQvGeneralIo.so, which exports the
// three functions of the board maker's QvGeneralIo.dll with the same arguments
// and meaning. The library, doctor and the tests find and load it alike.
#pragma once

#include <memory>
#include <string>
#include <vector>

namespace qvignition::platform {

inline constexpr char kProviderFileName[] = "libQvGeneralIo.so";
// The exported NUL-terminated text by which a provider names itself (the desk
// simulator and the port provider do), and the port provider's.
inline constexpr char kProviderDescriptionSymbol[] = "QvGeneralIoDescription";
// A macro, so that the provider's exported array is made from it.
#define QVIGNITION_PORT_PROVIDER_DESCRIPTION \
    "qvignition port provider: reads the I/O ports on /dev/port"
inline constexpr char kPortProviderDescription[] = QVIGNITION_PORT_PROVIDER_DESCRIPTION;

// One place the provider was looked for, and why it was not taken there.
struct ProviderCandidate {
    std::string path;
    std::string refusal;  // empty for the one loaded
};

class GeneralIoProvider {
  public:
    using OpenFunction = int (*)();
    using ReadFunction = int (*)(int, unsigned short, unsigned int*, unsigned char);
    using CloseFunction = int (*)();

    // The provider beside the executable in `executableFolder`, else the one in
    // the installed library folder. When the process runs with AT_SECURE (set
    // uid or gid, or given capabilities), the one beside the executable is
    // taken only if it and its folder are owned by root and writable by no one
    // else. Null when none loads; `candidates` says where it looked and why.
    static std::unique_ptr<GeneralIoProvider> Load(const std::string& executableFolder,
                                                   std::vector<ProviderCandidate>& candidates);
    ~GeneralIoProvider();
    GeneralIoProvider(const GeneralIoProvider&) = delete;
    GeneralIoProvider& operator=(const GeneralIoProvider&) = delete;

    int Open() const { return open_(); }
    int Read(int kind, unsigned short address, unsigned int* value, unsigned char width) const {
        return read_(kind, address, value, width);
    }
    int Close() const { return close_(); }
    const std::string& path() const { return path_; }
    // What the provider says it is; empty when it exports no description.
    std::string Description() const;

  private:
    GeneralIoProvider(void* handle, std::string path);

    void* handle_;
    std::string path_;
    OpenFunction open_ = nullptr;
    ReadFunction read_ = nullptr;
    CloseFunction close_ = nullptr;
};

}  // namespace qvignition::platform
