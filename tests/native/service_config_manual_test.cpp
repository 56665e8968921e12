// The operator manual's table of the configuration's keys against the code's
// table: the same keys in the same order, each integer's range, each word
// key's words, each array's most entries, and every default.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <string>
#include <vector>

#include "tools/contract/service_config.h"

namespace qvignition::service {
namespace {

constexpr char kTableHeader[] = "| Key | Values | Default | Meaning |";

struct ManualRow {
    std::string key;
    std::string values;
    std::string byDefault;
};

std::string Trimmed(const std::string& text) {
    const size_t first = text.find_first_not_of(' ');
    if (first == std::string::npos) return "";
    return text.substr(first, text.find_last_not_of(' ') - first + 1);
}

// The cells of a table row "| a | b |", trimmed, the backticks that mark code dropped.
std::vector<std::string> Cells(const std::string& line) {
    std::vector<std::string> cells;
    size_t start = line.find('|') + 1;
    for (size_t end = line.find('|', start); end != std::string::npos;
         start = end + 1, end = line.find('|', start)) {
        std::string cell = Trimmed(line.substr(start, end - start));
        cell.erase(std::remove(cell.begin(), cell.end(), '`'), cell.end());
        cells.push_back(cell);
    }
    return cells;
}

// The rows of the table that follows kTableHeader in the manual; a fault for
// a manual without that table or a row without four cells.
std::vector<ManualRow> ManualKeyRows(const char* manual) {
    std::ifstream file(manual);
    std::vector<ManualRow> rows;
    std::string line;
    bool found = false;
    while (!found && std::getline(file, line)) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        found = line == kTableHeader;
    }
    EXPECT_TRUE(found) << manual << " has no line " << kTableHeader;
    std::getline(file, line);  // |---|---|---|---|
    while (std::getline(file, line) && line.rfind('|', 0) == 0) {
        const std::vector<std::string> cells = Cells(line);
        EXPECT_EQ(cells.size(), 4u) << line;
        if (cells.size() == 4) rows.push_back({cells[0], cells[1], cells[2]});
    }
    return rows;
}

// The Values cell as the manual writes it for the kinds the code can state:
// "integer 0..600", "boolean", "\"users\", \"administrators\"".
std::string ValuesOf(const ConfigKey& key) {
    switch (key.kind) {
        case ConfigKind::Integer:
            return "integer " + std::to_string(key.min) + ".." + std::to_string(key.max);
        case ConfigKind::Boolean:
            return "boolean";
        case ConfigKind::Word: {
            std::string words;
            for (const std::string& word : key.words) {
                words += (words.empty() ? "\"" : ", \"") + word + "\"";
            }
            return words;
        }
        default:
            return "";  // described in words
    }
}

TEST(ServiceConfig, TheManualListsEveryKeyAsTheCodeReadsIt) {
    const std::vector<ManualRow> rows = ManualKeyRows(QV_OPERATOR_MANUAL);
    const std::vector<ConfigKey> keys = ConfigKeys();
    std::vector<std::string> inManual;
    for (const ManualRow& row : rows) inManual.push_back(row.key);
    std::vector<std::string> inCode;
    for (const ConfigKey& key : keys) inCode.push_back(key.name);
    ASSERT_EQ(inManual, inCode) << QV_OPERATOR_MANUAL;

    for (size_t i = 0; i < keys.size(); ++i) {
        EXPECT_EQ(rows[i].byDefault, keys[i].defaultValue) << "the default of " << keys[i].name;
        const std::string values = ValuesOf(keys[i]);
        if (!values.empty()) {
            EXPECT_EQ(rows[i].values, values) << "the values of " << keys[i].name;
        }
        // An array's words name its most entries.
        if (keys[i].mostEntries > 0) {
            const std::string most =
                "array of at most " + std::to_string(keys[i].mostEntries) + " ";
            EXPECT_NE(rows[i].values.find(most), std::string::npos)
                << "the values of " << keys[i].name << " say \"" << most << "\"";
        }
    }
}

}  // namespace
}  // namespace qvignition::service
