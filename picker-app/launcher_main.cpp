// ltfpicker: what the desktop runs for every link.  While LTFPicker runs,
// this hands the links over and ends at once, without loading Qt; otherwise
// it becomes LTFPicker (ltfpicker-app beside it), which takes them itself.
#include "picker/keys.h"
#include "platform/single_instance.h"

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include <unistd.h>

namespace {

constexpr const char* kProgramName = "ltfpicker-app";
constexpr int kForwardTimeoutMs = 5000;

// The folder of this program.
std::string ownFolder()
{
    char path[PATH_MAX];
    const ssize_t n = ::readlink("/proc/self/exe", path, sizeof path - 1);
    if (n <= 0)
        return ".";
    const std::string self(path, std::size_t(n));
    return self.substr(0, self.rfind('/'));
}

} // namespace

int main(int argc, char** argv)
{
    namespace instance = ltf::single_instance;
    const std::string folder = instance::runtimeFolder();
    if (!folder.empty()) {
        const std::string socket = folder + '/' + ltf::kPickerSocketName;
        if (instance::isLocked(socket + ".lock")) {
            const std::vector<std::string> urls(argv + 1, argv + argc);
            if (instance::send(socket, instance::encode(urls), kForwardTimeoutMs))
                return 0;
            std::fprintf(stderr, "LTFPicker is running but did not take the opened links\n");
            return 1;
        }
    }
    // LTFPicker itself sorts out a launch that raced this one.
    const std::string program = ownFolder() + '/' + kProgramName;
    argv[0] = const_cast<char*>(program.c_str());
    ::execv(program.c_str(), argv);
    std::fprintf(stderr, "Cannot start %s: %s\n", program.c_str(), std::strerror(errno));
    return 127;
}
