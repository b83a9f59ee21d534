#pragma once

// A folder of the test's own under the temporary directory, removed with
// everything in it when the holder goes.

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>
#include <string_view>
#include <system_error>

namespace calvento::testing {

struct TempFolder {
    // A fresh name every time (mkdtemp), so that tests running at once never share one.
    explicit TempFolder(std::string_view prefix = "calvento-test")
    {
        std::string pattern = (std::filesystem::temp_directory_path() / (std::string(prefix) + "-XXXXXX")).string();
        if (!::mkdtemp(pattern.data()))
            throw std::runtime_error("cannot make a temporary folder from " + pattern);
        path = pattern;
    }
    ~TempFolder()
    {
        std::error_code ec;
        std::filesystem::remove_all(path, ec);
    }
    TempFolder(const TempFolder&) = delete;
    TempFolder& operator=(const TempFolder&) = delete;

    // Writes `text` to `name` below the folder, making the folders on the way.
    std::filesystem::path write(const std::filesystem::path& name, std::string_view text) const
    {
        auto file = path / name;
        std::filesystem::create_directories(file.parent_path());
        std::ofstream(file, std::ios::binary) << text;
        return file;
    }

    std::filesystem::path path;
};

} // namespace calvento::testing
