// The service's event log under Wine: its source registered and removed in
// the prefix's registry, and the message table the service program is built
// with.
#include <gtest/gtest.h>
#include <windows.h>

#include <set>

#include "tests/windows/test_folder.h"
#include "tools/common/windows/event_log_source.h"
#include "tools/common/windows/unique_handle.h"
#include "tools/service/windows/service_log.h"

namespace qvignition::test {
namespace {

TEST(EventLogSource, RegistersTheServiceAsTheMessageFileAndIsRemovedAgain) {
    const std::wstring messageFile = L"C:\\Program Files\\qvignition\\qvignition-service.exe";
    ASSERT_EQ(tools::RegisterEventLogSource(messageFile), static_cast<DWORD>(ERROR_SUCCESS));
    wchar_t value[MAX_PATH] = {};
    DWORD size = sizeof value;
    // The type filter makes the read fail unless the value is stored as REG_EXPAND_SZ, and
    // RRF_NOEXPAND returns the text as stored, so the comparison below sees the registered path
    // itself.
    EXPECT_EQ(RegGetValueW(HKEY_LOCAL_MACHINE, tools::kEventSourceKey, L"EventMessageFile",
                           RRF_RT_REG_EXPAND_SZ | RRF_NOEXPAND, nullptr, value, &size),
              ERROR_SUCCESS);
    EXPECT_EQ(std::wstring(value), messageFile);
    DWORD types = 0;
    // RegGetValueW takes the buffer's size and overwrites it with the bytes it read, so the length
    // left by the path must be set back to 4 here.
    size = sizeof types;
    EXPECT_EQ(RegGetValueW(HKEY_LOCAL_MACHINE, tools::kEventSourceKey, L"TypesSupported",
                           RRF_RT_REG_DWORD, nullptr, &types, &size),
              ERROR_SUCCESS);
    // The bits for errors (1), warnings (2) and information (4) together: 1 + 2 + 4 = 7.
    EXPECT_EQ(types, 7u);

    EXPECT_EQ(tools::RemoveEventLogSource(), static_cast<DWORD>(ERROR_SUCCESS));
    HKEY key = nullptr;
    EXPECT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, tools::kEventSourceKey, 0, KEY_READ, &key),
              ERROR_FILE_NOT_FOUND);
    // Removing a source that is already gone counts as success.
    EXPECT_EQ(tools::RemoveEventLogSource(), static_cast<DWORD>(ERROR_SUCCESS)) << "a second time";
}

// The IDs of qvignition-service.exe's message table, read from its resource.
std::set<DWORD> MessageTableIds(HMODULE module) {
    std::set<DWORD> ids;
    const HRSRC found =
        FindResourceW(module, MAKEINTRESOURCEW(1), MAKEINTRESOURCEW(11));  // RT_MESSAGETABLE
    if (!found) return ids;
    // The table lies in the module's own mapping: it is not freed here, and the caller must keep
    // the module loaded during the walk.
    const auto* table =
        static_cast<const MESSAGE_RESOURCE_DATA*>(LockResource(LoadResource(module, found)));
    // Each block covers a run of IDs with both ends included, so one with equal ends still adds
    // one ID. The set makes the grouping into blocks irrelevant.
    for (DWORD block = 0; block < table->NumberOfBlocks; ++block) {
        for (DWORD id = table->Blocks[block].LowId; id <= table->Blocks[block].HighId; ++id) {
            ids.insert(id);
        }
    }
    return ids;
}

// Fleets filter by these IDs: the table the service is built with holds each
// kind's message with its level's severity, and nothing else, and each reads
// as the line itself.
TEST(EventMessages, TheServiceHoldsAMessageForEachKindWithItsLevel) {
    // Loaded as data, the program's resources can be read without running any of its code.
    const tools::UniqueModule service(
        LoadLibraryExW(Wide(QV_SERVICE_EXE).c_str(), nullptr,
                       LOAD_LIBRARY_AS_DATAFILE | LOAD_LIBRARY_AS_IMAGE_RESOURCE));
    ASSERT_TRUE(service) << QV_SERVICE_EXE << ": " << GetLastError();

    // The severity in the top two bits: 1 information, 2 warning, 3 error.
    const struct {
        service::LogKind kind;
        // For example, 0xC000012D has the top bits 11, severity 3, and ends in 0x12D, which is
        // 301.
        DWORD messageId;
    } known[] = {
        {service::LogKind::Started, 0x40000065},
        {service::LogKind::Resumed, 0x40000075},
        {service::LogKind::OtherWarning, 0x800000C8},
        {service::LogKind::PowerLostEarly, 0x800000C9},
        {service::LogKind::DeskSimulatorWithoutDryRun, 0x800000CD},
        {service::LogKind::StoppedWithError, 0xC000012D},
        {service::LogKind::AbortFailed, 0xC0000133},
    };
    for (const auto& entry : known) {
        EXPECT_EQ(service::EventMessageId(entry.kind), entry.messageId)
            << service::EventIdOf(entry.kind);
    }

    std::set<DWORD> expected;
    for (const service::LogKind kind : service::kEventLogKinds) {
        const DWORD id = service::EventMessageId(kind);
        EXPECT_NE(service::LevelOf(kind), service::Notice::None) << service::EventIdOf(kind);
        EXPECT_TRUE(expected.insert(id).second) << "twice: " << service::EventIdOf(kind);
        // With FORMAT_MESSAGE_ARGUMENT_ARRAY the inserts come from an array of DWORD_PTR, not a
        // real va_list, hence the casts.
        DWORD_PTR line[] = {reinterpret_cast<DWORD_PTR>(L"stopped with exit code 4")};
        wchar_t text[128] = {};
        const DWORD length =
            FormatMessageW(FORMAT_MESSAGE_FROM_HMODULE | FORMAT_MESSAGE_ARGUMENT_ARRAY,
                           service.get(), id, MAKELANGID(LANG_ENGLISH, SUBLANG_ENGLISH_US), text,
                           128, reinterpret_cast<va_list*>(line));
        // The line passed in has no line end, so the "\r\n" comes from the formatted message. A
        // failed lookup gives length 0 and so an empty text, which fails here.
        EXPECT_EQ(std::wstring(text, length), L"stopped with exit code 4\r\n")
            << std::hex << id << ": " << std::dec << GetLastError();
    }
    // Equality of the sets catches both a kind without a message and a message without a kind.
    EXPECT_EQ(MessageTableIds(service.get()), expected);
}

}  // namespace
}  // namespace qvignition::test
