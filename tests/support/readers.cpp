#include "support/readers.h"

#include <gtest/gtest.h>

#include <chrono>
#include <vector>

#include "support/process.h"
#include "support/temp_dir.h"

namespace vnl::test {
namespace {

// Runs program with args to the end; its standard output, or null after a failure (recorded).
nlohmann::json runReader(const std::string& program, const std::vector<std::string>& args) {
  TempDir cwd;
  Process p(program, args, {{"PYTHONIOENCODING", "utf-8"}}, cwd.path());
  const int code = p.wait(std::chrono::seconds(120));
  if (code != 0) {
    ADD_FAILURE() << program << " exited with " << code << ": " << p.stderrText();
    return nullptr;
  }
  try {
    return nlohmann::json::parse(p.stdoutText());
  } catch (const nlohmann::json::exception& e) {
    ADD_FAILURE() << program << " printed no JSON: " << e.what();
    return nullptr;
  }
}

std::string reader(const char* name) { return std::string(VNL_SOURCE_DIR) + "/tests/readers/" + name; }

}  // namespace

nlohmann::json readCSVWithPython(const std::filesystem::path& file, char separator) {
  return runReader(VNL_PYTHON3, {reader("read_csv.py"), file.string(), std::string(1, separator)});
}

nlohmann::json readWorkbookWithOpenpyxl(const std::filesystem::path& file) {
  return runReader(VNL_PYTHON3, {reader("read_xlsx.py"), file.string()});
}

nlohmann::json readWorkbookParts(const std::filesystem::path& file, const std::string& column) {
  return runReader(VNL_PYTHON3, {reader("read_xlsx_parts.py"), file.string(), column});
}

int unzipTest(const std::filesystem::path& file, std::string* output) {
  TempDir cwd;
  Process p("/usr/bin/unzip", {"-t", file.string()}, {}, cwd.path());
  const int code = p.wait(std::chrono::seconds(60));
  if (output) *output = p.stdoutText() + p.stderrText();
  return code;
}

}  // namespace vnl::test
