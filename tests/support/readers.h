// Real readers of the export formats, run as child processes: Python's csv module, openpyxl and
// "unzip -t". Each returns what the reader saw, or fails the current test when it could not read.
#pragma once

#include <filesystem>
#include <nlohmann/json.hpp>
#include <string>

namespace vnl::test {

// {"bom": bool, "rows": [[text...]...]} as read_csv.py prints it; null when the reader failed.
nlohmann::json readCSVWithPython(const std::filesystem::path& file);
// One object per sheet as read_xlsx.py prints it; null when openpyxl failed.
nlohmann::json readWorkbookWithOpenpyxl(const std::filesystem::path& file);
// "unzip -t" on the file: its exit code (0: every entry tested fine) and its output.
int unzipTest(const std::filesystem::path& file, std::string* output = nullptr);

}  // namespace vnl::test
