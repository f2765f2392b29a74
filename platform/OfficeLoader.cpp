#include "OfficeLayer.h"

#include <csignal>
#include <dlfcn.h>
#include <string>

#include <QCoreApplication>

namespace platform::office {

namespace {

// Beside the program, where the build puts it; the tests, built elsewhere, find it where it was built.
Layer* LoadFrom(const std::string& path)
{
    void* module = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!module)
        return nullptr;
    using Entry = Layer* (*)();
    const auto entry = reinterpret_cast<Entry>(dlsym(module, "vantorin_office_layer"));
    if (!entry) {
        dlclose(module); // not the office module: nothing of it was run
        return nullptr;
    }
    return entry();
}

} // namespace

Layer* LoadOfficeLayer()
{
    static Layer* const layer = [] {
        // The connection to the office writes to a pipe that the office may close at any moment:
        // it dies, or it is no office at all. That write must fail and give Gone, not end the
        // program with SIGPIPE, which UNO's pipes leave to the process. Nothing in the program
        // wants the signal; a disposition set by someone else stays.
        struct sigaction current = {};
        if (sigaction(SIGPIPE, nullptr, &current) == 0 && current.sa_handler == SIG_DFL &&
            !(current.sa_flags & SA_SIGINFO))
            std::signal(SIGPIPE, SIG_IGN);
        const char* const name = "/" VANTORIN_OFFICE_MODULE_NAME;
        if (QCoreApplication::instance()) {
            if (Layer* found = LoadFrom(QCoreApplication::applicationDirPath().toStdString() + name))
                return found;
        }
        return LoadFrom(VANTORIN_OFFICE_MODULE_BUILT);
    }();
    return layer;
}

} // namespace platform::office
