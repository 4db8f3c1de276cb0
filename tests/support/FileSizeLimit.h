#pragma once
// A file size limit for the life of the object. It binds root as well, and fails a write
// the way a full disk does (EFBIG, with SIGXFSZ ignored meanwhile).

#include <csignal>
#include <sys/resource.h>

namespace wanolog::test {

class FileSizeLimit {
public:
    explicit FileSizeLimit(rlim_t bytes) {
        getrlimit(RLIMIT_FSIZE, &xSaved);
        xOldHandler = std::signal(SIGXFSZ, SIG_IGN);
        rlimit small = xSaved;
        small.rlim_cur = bytes;
        fOk = setrlimit(RLIMIT_FSIZE, &small) == 0;
    }
    FileSizeLimit(const FileSizeLimit&) = delete;
    FileSizeLimit& operator=(const FileSizeLimit&) = delete;
    ~FileSizeLimit() { Lift(); }
    void Lift() {
        if (fLifted)
            return;
        fLifted = true;
        setrlimit(RLIMIT_FSIZE, &xSaved);
        std::signal(SIGXFSZ, xOldHandler);
    }
    bool fOk = false;

private:
    rlimit xSaved{};
    void (*xOldHandler)(int) = nullptr;
    bool fLifted = false;
};

} // namespace wanolog::test
