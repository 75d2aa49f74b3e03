// Helpers shared by the tests: a private current folder, whole files in and
// out, and a video mode set through the BIOS.
#pragma once

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <string>

#include "pc.h"

namespace testsupport {

namespace fs = std::filesystem;

// A temporary folder that is the current folder while it lives.
class folder {
  public:
    folder() {
        std::string t = (fs::temp_directory_path() / "pc-test-XXXXXX").string();
        if (!mkdtemp(t.data())) throw std::runtime_error("mkdtemp failed");
        path_ = t;
        back_ = fs::current_path();
        fs::current_path(path_);
    }
    ~folder() {
        std::error_code ec;
        fs::current_path(back_, ec);
        fs::remove_all(path_, ec);
    }
    folder(const folder&) = delete;
    folder& operator=(const folder&) = delete;
    const fs::path& path() const { return path_; }

  private:
    fs::path path_, back_;
};

inline void put(const fs::path& name, const std::string& content) {
    std::ofstream out(name, std::ios::binary | std::ios::trunc);
    out.write(content.data(), std::streamsize(content.size()));
}

inline std::string slurp(const fs::path& name) {
    std::ifstream in(name, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// Interrupt 10h AH=00h.
inline void set_mode(std::uint8_t mode) {
    pc::REGS r{};
    r.h.ah = 0;
    r.h.al = mode;
    pc::int86(0x10, &r, &r);
}

} // namespace testsupport
