// tunelark-mklist: the station list producer. Enciphers a plain list into
// the form the program reads. The program itself holds no enciphering code.
//
//   tunelark-mklist [--key KEY] [--per-line] PLAIN OUT
//
// Without --key the build's ListKey is used.
#include "tools/ListProducer.h"

#include "TunelarkConfig.h"

#include <cstdio>
#include <fstream>
#include <iostream>
#include <iterator>
#include <string>

int main(int argc, char** argv) {
    std::string key = tunelark::config::ListKey;
    auto form = tunelark::tools::ListForm::Whole;
    std::string in;
    std::string out;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--key" && i + 1 < argc) {
            key = argv[++i];
        } else if (arg == "--per-line") {
            form = tunelark::tools::ListForm::PerLine;
        } else if (in.empty()) {
            in = arg;
        } else if (out.empty()) {
            out = arg;
        } else {
            in.clear();
            break;
        }
    }
    if (in.empty() || out.empty() || key.empty()) {
        std::cerr << "usage: tunelark-mklist [--key KEY] [--per-line] PLAIN OUT\n";
        return 2;
    }
    std::ifstream src(in, std::ios::binary);
    if (!src) {
        std::cerr << "tunelark-mklist: cannot read " << in << "\n";
        return 1;
    }
    const std::string plain{std::istreambuf_iterator<char>(src), {}};
    const std::string cipher = tunelark::tools::EncipherList(plain, key, form);
    const std::string tmp = out + ".tmp";
    {
        std::ofstream dst(tmp, std::ios::binary | std::ios::trunc);
        dst << cipher;
        if (!dst.flush()) {
            std::cerr << "tunelark-mklist: cannot write " << tmp << "\n";
            return 1;
        }
    }
    if (std::rename(tmp.c_str(), out.c_str()) != 0) {
        std::cerr << "tunelark-mklist: cannot replace " << out << "\n";
        return 1;
    }
    return 0;
}
