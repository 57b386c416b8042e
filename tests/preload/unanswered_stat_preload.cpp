// A file on a network share whose server stopped answering, for the program under test: loaded
// with LD_PRELOAD, it makes every stat of one path wait for ever, as the share's client does,
// and says so by creating a file. Every other call goes through.
//   QUORVANE_TEST_UNANSWERED_PATH  the absolute path whose stat never answers
//   QUORVANE_TEST_UNANSWERED_SEEN  the file created once a stat of it waits

#include <dlfcn.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>

struct stat;

namespace {

bool unanswered(const char* path) {
    const char* held = std::getenv("QUORVANE_TEST_UNANSWERED_PATH");
    return held != nullptr && path != nullptr && std::strcmp(path, held) == 0;
}

[[noreturn]] void wait_for_ever() {
    if (const char* seen = std::getenv("QUORVANE_TEST_UNANSWERED_SEEN")) {
        const int fd = ::open(seen, O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
        if (fd >= 0) ::close(fd);
    }
    for (;;) ::pause();
}

template <class Call>
Call next(const char* name) {
    return reinterpret_cast<Call>(::dlsym(RTLD_NEXT, name));
}

}  // namespace

extern "C" int stat(const char* path, struct stat* info) {
    if (unanswered(path)) wait_for_ever();
    static const auto real = next<int (*)(const char*, struct stat*)>("stat");
    return real(path, info);
}

extern "C" int lstat(const char* path, struct stat* info) {
    if (unanswered(path)) wait_for_ever();
    static const auto real = next<int (*)(const char*, struct stat*)>("lstat");
    return real(path, info);
}

extern "C" int fstatat(int folder, const char* path, struct stat* info, int flags) {
    if (path != nullptr && path[0] == '/' && unanswered(path)) wait_for_ever();
    static const auto real = next<int (*)(int, const char*, struct stat*, int)>("fstatat");
    return real(folder, path, info, flags);
}
