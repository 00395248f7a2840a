// The fuzz targets' main where libFuzzer is not available: runs the target
// once on every file named, a folder standing for the files in it (in name
// order), and fails when it was given nothing to run, so that a corpus that
// went missing cannot pass for one that passed.
#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "platform/types.h"

extern "C" int LLVMFuzzerTestOneInput(const u8* data, size_t size);

namespace {

bool is_dir(const std::string& path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

void add_inputs(const std::string& path, std::vector<std::string>* inputs) {
    if (!is_dir(path)) {
        inputs->push_back(path);
        return;
    }
    std::vector<std::string> names;
    if (DIR* d = opendir(path.c_str())) {
        while (struct dirent* e = readdir(d))
            if (e->d_name[0] != '.') names.push_back(path + "/" + e->d_name);
        closedir(d);
    }
    std::sort(names.begin(), names.end());
    inputs->insert(inputs->end(), names.begin(), names.end());
}

}  // namespace

int main(int argc, char** argv) {
    std::vector<std::string> inputs;
    for (int i = 1; i < argc; ++i) add_inputs(argv[i], &inputs);
    if (inputs.empty()) {
        fprintf(stderr, "usage: %s FILE-OR-FOLDER...: no input found\n", argv[0]);
        return 2;
    }
    for (const std::string& name : inputs) {
        std::ifstream in(name, std::ios::binary);
        if (!in) {
            fprintf(stderr, "%s: cannot be read\n", name.c_str());
            return 2;
        }
        std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        fprintf(stderr, "Running: %s\n", name.c_str());
        LLVMFuzzerTestOneInput(reinterpret_cast<const u8*>(bytes.data()), bytes.size());
    }
    fprintf(stderr, "%zu inputs passed\n", inputs.size());
    return 0;
}
