// Real readers of the export formats, run as child processes: Python's csv module, openpyxl, the
// workbook's parts through Python's zipfile and ElementTree, and "unzip -t". Each returns what the reader
// saw, or fails the current test when it could not read.
#pragma once

#include <filesystem>
#include <nlohmann/json.hpp>
#include <string>

namespace vnl::test {

// {"bom": bool, "rows": [[text...]...]} as read_csv.py prints it, fields separated by separator;
// null when the reader failed.
nlohmann::json readCSVWithPython(const std::filesystem::path& file, char separator = ';');
// One object per sheet as read_xlsx.py prints it; null when openpyxl failed.
nlohmann::json readWorkbookWithOpenpyxl(const std::filesystem::path& file);
// What counts against Excel's limits in each worksheet part, as read_xlsx_parts.py prints it
// ({"sheets": [...]}, column: the letters of the column whose values it lists); null when the
// reader failed.
nlohmann::json readWorkbookParts(const std::filesystem::path& file, const std::string& column = "C");
// "unzip -t" on the file: its exit code (0: every entry tested fine) and its output.
int unzipTest(const std::filesystem::path& file, std::string* output = nullptr);

}  // namespace vnl::test
