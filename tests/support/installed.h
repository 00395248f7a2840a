// Installs a platform for as long as the object lives and puts the one
// before it back.
#pragma once
#include "platform/platform.h"

namespace testsupport {

class Installed {
public:
    explicit Installed(const platform::Platform& p) : previous_(platform::install(p)) {}
    ~Installed() { platform::install(previous_); }
    Installed(const Installed&) = delete;
    Installed& operator=(const Installed&) = delete;

private:
    platform::Platform previous_;
};

}  // namespace testsupport
