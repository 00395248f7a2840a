// A command line as main() receives it: argc, and argv with its final null,
// over strings the object owns.
#pragma once
#include <string>
#include <vector>

namespace testsupport {

class Argv {
public:
    explicit Argv(std::vector<std::string> args) : args_(std::move(args)) {
        for (std::string& a : args_) ptrs_.push_back(&a[0]);
        ptrs_.push_back(nullptr);
    }
    Argv(const Argv&) = delete;
    Argv& operator=(const Argv&) = delete;

    int argc() const { return static_cast<int>(args_.size()); }
    char** argv() { return ptrs_.data(); }

private:
    std::vector<std::string> args_;
    std::vector<char*> ptrs_;
};

}  // namespace testsupport
