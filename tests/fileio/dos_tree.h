// A drive to attack: a folder (TOP/drive) holding files under several
// spellings, a FIFO, and links that stay inside, lead out (with and without
// a target, relative and absolute), loop, or lead to nothing inside yet;
// beside it, in TOP, the files a way out would reach.
#pragma once

#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>
#include <sys/stat.h>

namespace dostree {

namespace fs = std::filesystem;

inline void put(const fs::path& p, const std::string& text) {
    std::ofstream out(p, std::ios::binary | std::ios::trunc);
    out << text;
    if (!out) throw std::runtime_error("cannot write " + p.string());
}

inline std::string slurp(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// Makes TOP/drive and what is around it; returns the drive's folder.
inline fs::path make(const fs::path& top) {
    const fs::path d = top / "drive";
    fs::create_directories(d / "SUB" / "DEEP");
    fs::create_directories(d / "EMPTY");
    fs::create_directories(top / "secret");
    put(top / "outside.txt", "outside");
    put(top / "secret" / "key.txt", "key");
    put(d / "README.TXT", "readme");
    put(d / "lower.txt", "lower");
    put(d / "MIXED.TXT", "upper spelling");
    put(d / "Mixed.Txt", "mixed spelling");
    put(d / "a long name.txt", "no DOS name");
    put(d / "longfile.tex", "long");
    put(d / "SUB" / "FILE.TXT", "file");
    if (::mkfifo((d / "FIFO.DAT").c_str(), 0600) != 0) throw std::runtime_error("mkfifo");
    fs::create_symlink("../outside.txt", d / "OUT.TXT");             // out, to a file
    fs::create_symlink("../nowhere.txt", d / "GONE.TXT");            // out, to nothing
    fs::create_symlink(top / "abs.txt", d / "ABS.TXT");              // out, absolute, to nothing
    fs::create_directory_symlink("..", d / "ESC");                   // out, a folder
    fs::create_directory_symlink("../secret", d / "SECRET");         // out, a folder
    fs::create_symlink("SUB/FILE.TXT", d / "IN.TXT");                // inside
    fs::create_symlink("SUB/NEW.TXT", d / "NEW.TXT");                // inside, to nothing yet
    fs::create_symlink("SUB/../README.TXT", d / "UP.TXT");           // inside, through ..
    fs::create_directory_symlink("SUB", d / "SUBLINK");              // inside, a folder
    fs::create_symlink("../README.TXT", d / "SUB" / "BACK.TXT");     // inside, from below
    fs::create_symlink("../../outside.txt", d / "SUB" / "OUT2.TXT"); // out, from below
    fs::create_symlink("LOOP", d / "LOOP");                          // itself
    return d;
}

} // namespace dostree
