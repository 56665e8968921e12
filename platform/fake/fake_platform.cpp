#include "platform/fake/fake_platform.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "platform/general_io_log.h"
#include "platform/platform.h"

namespace qvignition::fake {

namespace {
std::recursive_mutex stateMutex;
State state;

constexpr uint32_t kWow64_32Key = 0x0200;
constexpr uint32_t kWriteRights = 0x0006;  // KEY_SET_VALUE | KEY_CREATE_SUB_KEY

std::string Hex(uint32_t value) {
    char text[16];
    std::snprintf(text, sizeof text, "0x%x", static_cast<unsigned>(value));
    return text;
}

// An open fake key: which key data it names.
struct OpenKey {
    RegistryKeyData* data;
};
}  // namespace

State& Get() {
    return state;
}
std::unique_lock<std::recursive_mutex> Lock() {
    return std::unique_lock(stateMutex);
}

void Reset() {
    auto lock = Lock();
    state = State();
}

std::vector<uint8_t> Utf16Bytes(const std::u16string& text) {
    std::vector<uint8_t> bytes;
    for (char16_t unit : text) {
        bytes.push_back(static_cast<uint8_t>(unit & 0xFF));
        bytes.push_back(static_cast<uint8_t>(unit >> 8));
    }
    return bytes;
}

std::string Utf8(const std::u16string& text) {
    std::string out;
    for (size_t i = 0; i < text.size(); ++i) {
        uint32_t code = text[i];
        if (code >= 0xD800 && code < 0xDC00 && i + 1 < text.size()) {
            code = 0x10000 + ((code - 0xD800) << 10) + (text[++i] - 0xDC00);
        }
        if (code < 0x80) {
            out += static_cast<char>(code);
        } else if (code < 0x800) {
            out += static_cast<char>(0xC0 | (code >> 6));
            out += static_cast<char>(0x80 | (code & 0x3F));
        } else if (code < 0x10000) {
            out += static_cast<char>(0xE0 | (code >> 12));
            out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (code & 0x3F));
        } else {
            out += static_cast<char>(0xF0 | (code >> 18));
            out += static_cast<char>(0x80 | ((code >> 12) & 0x3F));
            out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (code & 0x3F));
        }
    }
    return out;
}

}  // namespace qvignition::fake

namespace qvignition::platform {

using fake::Get;
using fake::Lock;

int32_t GeneralIoOpen() {
    auto lock = Lock();
    auto& io = Get().io;
    const int32_t result = io.openSucceeds ? 1 : 0;
    if (result) io.isOpen = true;
    if (io.logCalls) io.calls.push_back(general_io_log::OpenCall(result));
    return result;
}

// The arguments are those that the Windows backend passes to QvGetGeneralIoVal.
int32_t GeneralIoRead(uint16_t address, uint32_t* value) {
    auto lock = Lock();
    auto& io = Get().io;
    int32_t result = 0;
    if (value && io.readSucceeds && !(io.strict && !io.isOpen)) {
        const auto port = io.ports.find(address);
        *value = port == io.ports.end() ? 0 : port->second;
        result = 1;
    }
    if (io.logCalls) {
        io.calls.push_back(general_io_log::ReadCall(1, address, value, 1, result));
    }
    return result;
}

void GeneralIoClose() {
    auto lock = Lock();
    auto& io = Get().io;
    if (io.logCalls) io.calls.push_back(general_io_log::CloseCall());
    io.isOpen = false;
}

void RegistryKeyCloser::operator()(void* key) const {
    auto lock = Lock();
    Get().registry.calls.push_back("close");
    delete static_cast<fake::OpenKey*>(key);
}

RegistryKey OpenLocalMachineKey(const char16_t* subkey, uint32_t access) {
    auto lock = Lock();
    auto& registry = Get().registry;
    registry.calls.push_back("open " + fake::Utf8(subkey) + " " + fake::Hex(access));
    auto& keys = (access & fake::kWow64_32Key) ? registry.keys32 : registry.keys64;
    const auto key = keys.find(subkey);
    if (key == keys.end()) return RegistryKey();
    if ((access & fake::kWriteRights) && !key->second.writable) return RegistryKey();
    return RegistryKey(new fake::OpenKey{&key->second});
}

bool QueryRegistryValue(const RegistryKey& key, const char16_t* name, void* data, uint32_t size) {
    auto lock = Lock();
    Get().registry.calls.push_back("query " + fake::Utf8(name) + " " + std::to_string(size));
    const auto& values = static_cast<fake::OpenKey*>(key.get())->data->values;
    const auto value = values.find(name);
    if (value == values.end()) return false;
    const auto& bytes = value->second.bytes;
    // As on Windows, a value too large for the buffer fails and leaves the buffer
    // undefined: here it holds the value's first bytes.
    std::copy_n(bytes.begin(), std::min<size_t>(bytes.size(), size), static_cast<uint8_t*>(data));
    return bytes.size() <= size;
}

bool SetRegistryString(const RegistryKey& key, const char16_t* name, const void* data,
                       uint32_t size) {
    auto lock = Lock();
    Get().registry.calls.push_back("set " + fake::Utf8(name) + " " + std::to_string(size));
    auto* keyData = static_cast<fake::OpenKey*>(key.get())->data;
    if (!keyData->setSucceeds) return false;
    const auto* bytes = static_cast<const uint8_t*>(data);
    keyData->values[name] = fake::RegistryValue{1, std::vector<uint8_t>(bytes, bytes + size)};
    return true;
}

bool ExecutablePath(std::u16string& path) {
    auto lock = Lock();
    if (!Get().files.executablePath) return false;
    path = *Get().files.executablePath;
    return true;
}

bool ReadTextFile(const std::u16string& path, std::string& content) {
    auto lock = Lock();
    auto& files = Get().files;
    files.opened.push_back(path);
    const auto file = files.files.find(path);
    if (file == files.files.end()) return false;
    content = file->second;
    return true;
}

std::string ToAnsiCodePage(const std::u16string& text) {
    // The fake host's code page is Latin-1: other characters become '?'.
    std::string out;
    for (char16_t unit : text) out += unit < 0x100 ? static_cast<char>(unit) : '?';
    return out;
}

std::u16string FromAnsiCodePage(const std::string& text) {
    std::u16string out;
    for (char byte : text) out += static_cast<char16_t>(static_cast<unsigned char>(byte));
    return out;
}

// The fake host runs in the "C" locale: only ASCII converts.
size_t WideToNarrow(char* out, const char16_t* text, size_t size) {
    size_t written = 0;
    for (; text[written] != 0; ++written) {
        if (written == size) return written;
        if (text[written] >= 0x80) return SIZE_MAX;
        out[written] = static_cast<char>(text[written]);
    }
    if (written < size) out[written] = '\0';
    return written;
}

size_t NarrowToWide(char16_t* out, const char* text, size_t size) {
    size_t written = 0;
    for (; text[written] != 0; ++written) {
        if (written == size) return written;
        if (static_cast<unsigned char>(text[written]) >= 0x80) return SIZE_MAX;
        out[written] = static_cast<char16_t>(text[written]);
    }
    if (written < size) out[written] = u'\0';
    return written;
}

}  // namespace qvignition::platform
