// A stream for reports that must be seen twice: each text is written to
// `out` at once (unbuffered, so that it interleaves with the screen) and
// handed to `keep`, so that the end of the run can repeat it below the
// screen that has cleared it away.
#pragma once
#include <cstdio>
#include <functional>

namespace platform {

class ReportTee {
public:
    using Keep = std::function<void(const char* text, size_t n)>;
    ReportTee(std::FILE* out, Keep keep);
    ~ReportTee();
    ReportTee(const ReportTee&) = delete;
    ReportTee& operator=(const ReportTee&) = delete;

    // The stream to write to; `out` itself when the system has no such
    // streams (nothing is kept then).
    std::FILE* stream() const { return stream_ ? stream_ : out_; }

private:
    static ssize_t write_both(void* self, const char* text, size_t n);
    std::FILE* out_;
    Keep keep_;
    std::FILE* stream_ = nullptr;
};

}  // namespace platform
