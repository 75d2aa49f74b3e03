// Writes the terminal e2e test's fixture into a folder: picvu.lst with three
// entries (a missing picture, a picture, a hidden entry) and GRAD.SCA, a
// one-frame loop animation of vertical colour bands, so that every half-block
// cell shows two different colours and the picture stays until a key.
#include <cstdio>
#include <string>
#include <vector>

#include "picture.h"

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s DIR\n", argv[0]);
        return 2;
    }
    const std::string dir = argv[1];
    const std::string list = "nosuch   Missing picture\n"
                             "GRAD     Gradient picture\n"
                             ".hidden  Hidden entry\n"
                             "*\n";
    std::vector<unsigned char> pic;
    const int w = picture::screen_width, h = picture::screen_height;
    pic.push_back((w - 1) & 0xFF);
    pic.push_back((w - 1) >> 8);
    pic.push_back(h - 1);
    pic.push_back(picture::flag_of(picture::kind::loop));
    for (int i = 0; i < 256; ++i) { // red rises, blue falls, green in steps
        pic.push_back((unsigned char)(i / 4));
        pic.push_back((unsigned char)((i % 4) * 21));
        pic.push_back((unsigned char)(63 - i / 4));
    }
    for (int x = 0; x < w; ++x)
        for (int y = 0; y < h; ++y)
            pic.push_back((unsigned char)(y)); // a new colour every row
    const struct {
        std::string name;
        const void* data;
        size_t size;
    } files[] = {{"picvu.lst", list.data(), list.size()}, {"GRAD.SCA", pic.data(), pic.size()}};
    for (const auto& f : files) {
        const std::string path = dir + "/" + f.name;
        std::FILE* out = std::fopen(path.c_str(), "wb");
        if (!out || std::fwrite(f.data, 1, f.size, out) != f.size || std::fclose(out) != 0) {
            std::perror(path.c_str());
            return 1;
        }
    }
    return 0;
}
