/*
 * Provides a stdio stream whose writes land in write_both, which puts the bytes on out_, flushes
 * it and then passes the same bytes to the keep_ callback.
 */
#include "platform/report_tee.h"

#include <utility>

namespace platform {

ReportTee::ReportTee(std::FILE* out, Keep keep) : out_(out), keep_(std::move(keep)) {
    cookie_io_functions_t io = {};
    io.write = &ReportTee::write_both;
    stream_ = fopencookie(this, "w", io);
    if (stream_) setvbuf(stream_, nullptr, _IONBF, 0);
}

ReportTee::~ReportTee() {
    // Closes only the stream made here; out_ stays open for its owner.
    if (stream_) std::fclose(stream_);
}

ssize_t ReportTee::write_both(void* self, const char* text, size_t n) {
    ReportTee* t = static_cast<ReportTee*>(self);
    std::fwrite(text, 1, n, t->out_);
    std::fflush(t->out_);
    if (t->keep_) t->keep_(text, n);
    return static_cast<ssize_t>(n);
}

}  // namespace platform
