// Where a secret shows that must not: the processes whose arguments or environment hold it,
// the files under a folder that hold it. Each answers a line per place found, for a test's
// message; none found is an empty list.
#pragma once

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <system_error>
#include <vector>

namespace kelo::test {

inline std::string fileContent(const std::filesystem::path& path)
{
    std::ifstream in(path, std::ios::binary);
    return { std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>() };
}

inline std::vector<std::string> processesHolding(const std::string& secret)
{
    std::vector<std::string> found;
    for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
        const auto name = entry.path().filename().string();
        if (name.find_first_not_of("0123456789") != std::string::npos)
            continue;
        for (const char* part : { "cmdline", "environ" }) {
            if (fileContent(entry.path() / part).find(secret) != std::string::npos)
                found.push_back(name + "/" + part + ": " + fileContent(entry.path() / "comm"));
        }
    }
    return found;
}

inline std::vector<std::string> filesHolding(const std::filesystem::path& folder, const std::string& secret)
{
    namespace fs = std::filesystem;
    std::vector<std::string> found;
    std::error_code error;
    for (fs::recursive_directory_iterator entry(folder, fs::directory_options::skip_permission_denied, error), end;
         !error && entry != end; entry.increment(error)) {
        if (entry->is_regular_file() && fileContent(entry->path()).find(secret) != std::string::npos)
            found.push_back(entry->path().string());
    }
    return found;
}

} // namespace kelo::test
