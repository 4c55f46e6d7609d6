// Plain driver of a fuzz target: hands each file of the given corpus folders
// (or files) to the target once, in name order, in a heap block of exactly
// its size so that a sanitizer build reports any read past it.
#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size);
extern "C" __attribute__((weak)) int LLVMFuzzerInitialize(int *argc, char ***argv);

namespace {

void Collect(const std::string &path, std::vector<std::string> *out)
{
    struct stat st;
    if (stat(path.c_str(), &st) != 0) {
        std::fprintf(stderr, "no such input: %s\n", path.c_str());
        std::exit(2);
    }
    if (!S_ISDIR(st.st_mode)) {
        out->push_back(path);
        return;
    }
    DIR *d = opendir(path.c_str());
    if (d == nullptr) {
        std::exit(2);
    }
    std::vector<std::string> names;
    for (struct dirent *e = readdir(d); e != nullptr; e = readdir(d)) {
        if (e->d_name[0] != '.') {
            names.push_back(path + "/" + e->d_name);
        }
    }
    closedir(d);
    std::sort(names.begin(), names.end());
    for (const std::string &n : names) {
        Collect(n, out);
    }
}

}  // namespace

int main(int argc, char **argv)
{
    if (LLVMFuzzerInitialize != nullptr) {
        (void)LLVMFuzzerInitialize(&argc, &argv);
    }
    std::vector<std::string> files;
    for (int i = 1; i < argc; ++i) {
        Collect(argv[i], &files);
    }
    if (files.empty()) {
        std::fprintf(stderr, "no inputs\n");
        return 2;
    }
    for (const std::string &f : files) {
        std::ifstream in(f, std::ios::binary);
        std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        std::unique_ptr<uint8_t[]> block(new uint8_t[bytes.size() != 0 ? bytes.size() : 1]);
        std::copy(bytes.begin(), bytes.end(), block.get());
        (void)LLVMFuzzerTestOneInput(block.get(), bytes.size());
    }
    std::printf("replayed %zu inputs\n", files.size());
    return 0;
}
